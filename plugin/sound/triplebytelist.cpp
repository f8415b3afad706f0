/*
 * Copies, extends and indexes a list of 24-bit values; the copy goes through Append, so the two
 * lists share no entries.
 */
#include "triplebytelist.h"

#include <new>

CTripleByteList::CTripleByteList(const CTripleByteList &other) : CItemList()
{
    for (CTripleByteEntry *e = other.GetFirst(); e != nullptr; e = other.GetNext(e))
        Append(e->GetValue());
}

int32_t CTripleByteList::Append(uint32_t value)
{
    // The mask drops the top byte: 0x12345678 is stored as 0x345678.
    CTripleByteEntry *entry = new (std::nothrow) CTripleByteEntry(value & 0xFFFFFF);
    if (entry == nullptr)
        return 0;
    return CItemList::Append(entry);
}

CTripleByteEntry *CTripleByteList::GetAt(int32_t index) const
{
    if (index < 0)
        return nullptr;
    CTripleByteEntry *e = GetFirst();
    for (int32_t i = 0; e != nullptr && i < index; ++i)
        e = GetNext(e);
    return e;
}
