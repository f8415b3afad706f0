#include "chunkregistry.h"

#include <mutex>
#include <new>

// Constant-initialised, so valid before any static constructor of the
// plug-in runs; the registry sets itself up on first use.
bool CChunkRegistry::FInitialised = false;
CChunkRegistry::Registration *CChunkRegistry::FRegistrations = nullptr;
CChunkTypeEntry *CChunkRegistry::FFirstEntry = nullptr;
CChunkTypeEntry *CChunkRegistry::FLastEntry = nullptr;

namespace {
// The one global registry object; its destructor frees everything at exit.
CChunkRegistry gChunkRegistry;
// Nodes are made on several threads (the writer thread of an export, the
// user interface); the first node of a class adds its type entry.
std::mutex gTypeEntryLock;
} // namespace

uint32_t CChunkTypeEntry::GetTagAt(int32_t depth) const
{
    const CChunkTypeEntry *entry = this;
    for (int32_t i = 0; i < depth && entry; ++i)
        entry = entry->Base;
    return entry ? entry->Tag : 0;
}

bool CChunkTypeEntry::HasTag(uint32_t tag) const
{
    for (const CChunkTypeEntry *entry = this; entry; entry = entry->Base)
        if (entry->Tag == tag)
            return true;
    return false;
}

CChunkRegistry::CChunkRegistry()
{
    Initialise();
}

CChunkRegistry::~CChunkRegistry()
{
    Free();
}

void CChunkRegistry::Initialise()
{
    if (FInitialised)
        return;
    FInitialised = true;
    FRegistrations = nullptr;
    FFirstEntry = new CChunkTypeEntry{nullptr, ZMODEL_TAG_CONT, nullptr};
    FLastEntry = FFirstEntry;
}

void CChunkRegistry::Free()
{
    while (FRegistrations) {
        Registration *next = FRegistrations->Next;
        delete FRegistrations;
        FRegistrations = next;
    }
    while (FFirstEntry) {
        CChunkTypeEntry *next = FFirstEntry->Next;
        delete FFirstEntry;
        FFirstEntry = next;
    }
    FLastEntry = nullptr;
    FInitialised = false;
}

bool CChunkRegistry::Register(uint32_t tag, CChunkCreateFunction create)
{
    Initialise();
    Registration *record = new (std::nothrow) Registration{tag, create, FRegistrations};
    if (!record)
        return false;
    FRegistrations = record;
    return true;
}

CChunkNode *CChunkRegistry::Create(uint32_t tag)
{
    Initialise();
    for (Registration *record = FRegistrations; record; record = record->Next)
        if (record->Tag == tag && record->Create)
            return record->Create();
    return nullptr;
}

CChunkTypeEntry *CChunkRegistry::GetTypeEntry(CChunkTypeEntry *base, uint32_t tag)
{
    Initialise();
    std::lock_guard<std::mutex> guard(gTypeEntryLock);
    for (CChunkTypeEntry *entry = FFirstEntry; entry; entry = entry->Next)
        if (entry->Base == base && entry->Tag == tag)
            return entry;
    CChunkTypeEntry *entry = new (std::nothrow) CChunkTypeEntry{base, tag, nullptr};
    if (!entry)
        return nullptr;
    FLastEntry->Next = entry;
    FLastEntry = entry;
    return entry;
}
