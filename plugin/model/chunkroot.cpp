#include "chunkroot.h"

#include "byteorder.h"
#include "chunkfile.h"
#include "chunkstream.h"

#include <algorithm>
#include <functional>
#include <iterator>

namespace {
constexpr int32_t ZMODEL_WORLD_PREFIX = 8;
constexpr int32_t ZMODEL_RECORD_HEADER = 5;

uint64_t SubscriptionKey(uint32_t msg, uint32_t tag)
{
    return static_cast<uint64_t>(msg) << 32 | tag;
}

// The counter of CChunkRoot::FTagRecords that a tag falls in.
size_t TagSlot(uint32_t tag)
{
    return (tag * 0x9E3779B1u) >> 26;
}

// Marks a save as running for the threads that poll or abort it.
class WritingScope
{
  public:
    explicit WritingScope(std::atomic<bool> &flag) : FFlag(flag) { FFlag = true; }
    ~WritingScope() { FFlag = false; }
    WritingScope(const WritingScope &) = delete;
    WritingScope &operator=(const WritingScope &) = delete;

  private:
    std::atomic<bool> &FFlag;
};
} // namespace

CChunkRoot::CChunkRoot()
    : FIdCounter(0), FSubscriptionSerial(0), FProgressTotal(0), FProgressDone(0), FLoading(0),
      FWriting(false), FAbortRequested(false)
{
    AddTag(ChunkTag("CONB"));
    SetRootPointer(this);
}

CChunkRoot::~CChunkRoot()
{
    // The tree goes first: its nodes still reach the subscription list.
    DeleteLists();
    // What waits here for nodes that left the tree and live on moves to a
    // root that keeps it for them.
    CChunkRoot *keeper = nullptr;
    for (auto entry = FSubscribers.begin(); entry != FSubscribers.end();) {
        CChunkNode *const node = entry->first;
        const auto next = std::next(entry);
        if (node->FLeftRoot == this) {
            if (!keeper) {
                keeper = new CChunkRoot;
                keeper->FKeeper = 1;
            }
            keeper->FSubscribers.insert(FSubscribers.extract(entry));
            node->FLeftRoot = keeper;
        }
        entry = next;
    }
    FSubscriptions.clear();
    FSubscribers.clear();
    FSubscriptionCount = 0;
    FTagRecords.fill(0);
    FIdIndex.clear();
    SetRootPointer(nullptr);
}

int32_t CChunkRoot::NextId()
{
    return FIdCounter.fetch_add(1);
}

bool CChunkRoot::AddSubscription(uint32_t msg, uint32_t tag, CChunkNode *node)
{
    if (!node || node->FRoot != this)
        return false;
    const uint64_t key = SubscriptionKey(msg, tag);
    std::vector<std::pair<uint64_t, uint64_t>> &own = FSubscribers[node];
    for (const auto &record : own)
        if (record.first == key)
            return true;
    const uint64_t serial = ++FSubscriptionSerial;
    ListRecord(key, serial, node);
    own.emplace_back(key, serial);
    node->FListed = 1;
    return true;
}

void CChunkRoot::ListRecord(uint64_t key, uint64_t serial, CChunkNode *node)
{
    FSubscriptions[key].emplace(serial, node);
    ++FSubscriptionCount;
    ++FTagRecords[TagSlot(static_cast<uint32_t>(key))];
}

void CChunkRoot::UnlistRecord(uint64_t key, uint64_t serial)
{
    const auto records = FSubscriptions.find(key);
    if (records == FSubscriptions.end())
        return;
    const auto record = records->second.find(serial);
    if (record == records->second.end())
        return;
    records->second.erase(record);
    if (records->second.empty())
        FSubscriptions.erase(records);
    --FSubscriptionCount;
    --FTagRecords[TagSlot(static_cast<uint32_t>(key))];
}

bool CChunkRoot::RemoveSubscriptions(CChunkNode *node)
{
    if (FSubscriptionCount == 0 || !node || node->FRoot != this)
        return false;
    const auto found = FSubscribers.find(node);
    if (found == FSubscribers.end())
        return true;
    for (const auto &[key, serial] : found->second)
        UnlistRecord(key, serial);
    FSubscribers.erase(found);
    node->FListed = 0;
    return true;
}

bool CChunkRoot::ParkSubscriptions(CChunkNode *node)
{
    const auto entry = FSubscribers.find(node);
    if (entry == FSubscribers.end())
        return false;
    for (const auto &[key, serial] : entry->second)
        UnlistRecord(key, serial);
    return true;
}

std::vector<std::pair<uint32_t, uint32_t>> CChunkRoot::TakeWaiting(CChunkNode *node)
{
    std::vector<std::pair<uint32_t, uint32_t>> taken;
    const auto entry = FSubscribers.find(node);
    if (entry != FSubscribers.end() && node->FRoot == this) {
        // Back in this root: the records return under their own numbers, so
        // the node is called in the order it subscribed, as before it left.
        for (const auto &[key, serial] : entry->second)
            ListRecord(key, serial, node);
    } else if (entry != FSubscribers.end()) {
        for (const auto &[key, serial] : entry->second)
            taken.emplace_back(static_cast<uint32_t>(key >> 32), static_cast<uint32_t>(key));
        FSubscribers.erase(entry);
    }
    if (FKeeper && FSubscribers.empty())
        delete this;
    return taken;
}

void CChunkRoot::DropWaiting(CChunkNode *node)
{
    FSubscribers.erase(node);
    if (FKeeper && FSubscribers.empty())
        delete this;
}

bool CChunkRoot::Dispatch(CChunkNode *sender, uint32_t msg, uintptr_t a, uintptr_t b)
{
    if (!sender || FSubscriptionCount == 0)
        return true;
    // Most messages, a node joining or leaving, are of a kind nobody listens
    // to: the sender's tags with no record are passed over unsearched.
    const CChunkTypeEntry *heard = sender->GetTypeEntry();
    while (heard && FTagRecords[TagSlot(heard->Tag)] == 0)
        heard = heard->Base;
    if (heard)
        CallListeners(sender, heard, msg, a, b);
    return true;
}

void CChunkRoot::CallListeners(CChunkNode *sender, const CChunkTypeEntry *heard, uint32_t msg, uintptr_t a,
                               uintptr_t b)
{
    // The records of message 0 or msg for each tag of the sender's chain,
    // newest first.
    const CChunkTypeEntry *chain = sender->GetTypeEntry();
    std::vector<std::pair<uint64_t, uint64_t>> matches;
    for (const CChunkTypeEntry *entry = heard; entry; entry = entry->Base) {
        if (FTagRecords[TagSlot(entry->Tag)] == 0)
            continue;
        bool repeated = false;
        for (const CChunkTypeEntry *before = chain; before != entry; before = before->Base)
            repeated = repeated || before->Tag == entry->Tag;
        if (repeated)
            continue;
        for (const uint32_t wanted : {msg, 0u}) {
            const auto records = FSubscriptions.find(SubscriptionKey(wanted, entry->Tag));
            if (records != FSubscriptions.end())
                for (const auto &record : records->second)
                    matches.emplace_back(record.first, records->first);
            if (msg == 0)
                break;
        }
    }
    std::sort(matches.begin(), matches.end(), std::greater<>());
    // Handlers may subscribe or unsubscribe, and a node called may leave the
    // tree: each matching record is looked up again before it is called.
    for (const auto &[serial, key] : matches) {
        const auto records = FSubscriptions.find(key);
        if (records == FSubscriptions.end())
            continue;
        const auto record = records->second.find(serial);
        if (record != records->second.end() && record->second->FRoot == this)
            record->second->OnMessage(msg, a, b, sender);
    }
}

void CChunkRoot::NoteTreeChange(CTreeChange::CKind kind, CChunkNode *node, CChunkNode *other)
{
    const uint64_t count = FTreeChanges.fetch_add(1, std::memory_order_relaxed) + 1;
    OnTreeChange(CTreeChange{kind, node, other, count});
}

void CChunkRoot::OnTreeChange(const CTreeChange &) {}

int32_t CChunkRoot::NextInstanceNumber(uint32_t tag)
{
    for (InstanceCounter &counter : FInstanceCounters)
        if (counter.Tag == tag)
            return ++counter.Count;
    FInstanceCounters.push_back(InstanceCounter{0, tag});
    return 0;
}

bool CChunkRoot::ClearInstanceCounters()
{
    FInstanceCounters.clear();
    return true;
}

bool CChunkRoot::SetIdEntry(int32_t id, CChunkNode *node)
{
    if (id < 0 || (node && node->FRoot != this))
        return false;
    if (node && node->FIndexedId >= 0 && node->FIndexedId != id)
        ForgetId(node);
    if (static_cast<size_t>(id) >= FIdIndex.size())
        FIdIndex.resize(2 * static_cast<size_t>(id) + 2, nullptr);
    auto &entry = FIdIndex[static_cast<size_t>(id)];
    if (entry && entry != node && entry->FIndexedId == id)
        entry->FIndexedId = -1;
    entry = node;
    if (node)
        node->FIndexedId = id;
    return true;
}

void CChunkRoot::ForgetId(CChunkNode *node)
{
    if (!node || node->FIndexedId < 0)
        return;
    // The node's own id may have changed since (a list reader numbers its
    // owner anew): the entry it was given is the one to clear. A node whose
    // entry is in another root's index keeps it, for that root to clear.
    if (GetById(node->FIndexedId) != node)
        return;
    FIdIndex[static_cast<size_t>(node->FIndexedId)] = nullptr;
    node->FIndexedId = -1;
}

CChunkNode *CChunkRoot::GetById(int32_t id) const
{
    if (id < 0 || static_cast<size_t>(id) >= FIdIndex.size())
        return nullptr;
    return FIdIndex[static_cast<size_t>(id)];
}

bool CChunkRoot::LinkById(CChunkNode *node, int32_t parentId, bool isAttachment)
{
    CChunkNode *parent = GetById(parentId);
    if (!parent || !node)
        return false;
    return isAttachment ? parent->AddAttachment(node) : parent->AddChild(node);
}

int32_t CChunkRoot::CountNodes() const
{
    int32_t count = 0;
    const CChunkNode *first = GetFirstChild();
    for (const CChunkNode *node = first; node; node = node->GetNextInTree(first))
        ++count;
    return count;
}

int32_t CChunkRoot::GetWrittenCount() const
{
    return FWriting ? FIdCounter.load() : 0;
}

double CChunkRoot::GetProgress() const
{
    if (FProgressTotal > 0) {
        double progress = static_cast<double>(FProgressDone) / FProgressTotal;
        if (progress > 0.99)
            return 0.99;
        return progress < 0 ? 0 : progress;
    }
    return FProgressDone == -1 ? 1.0 : 0.0;
}

void CChunkRoot::Abort()
{
    if (FWriting)
        FAbortRequested = true;
}

bool CChunkRoot::SaveToFile(const std::string &path, uint32_t version, uint32_t tag)
{
    FIdCounter = 0;
    SetId(static_cast<uint32_t>(NextId()));

    // Top-level trees in descending priority, equal ones in list order. The
    // tree itself is left alone: another thread may be walking it.
    std::vector<CChunkNode *> order;
    for (CChunkNode *node = GetFirstChild(); node; node = node->GetNextSibling())
        order.push_back(node);
    std::stable_sort(order.begin(), order.end(), [](const CChunkNode *x, const CChunkNode *y) {
        return x->GetWritePriority() > y->GetWritePriority();
    });

    CChunkFile file(path, "wb", ZMODEL_WORLD_PREFIX);
    if (!file.IsOpen())
        return false;
    file.SetVersion(version);

    int32_t error;
    {
        FAbortRequested = false;
        WritingScope writing(FWriting);
        CChunkStream stream(&file);
        stream.SetAbortFlag(&FAbortRequested);
        uint8_t header[ZMODEL_WORLD_PREFIX];
        PutU32LE(header, tag);
        PutU32LE(header + 4, version);
        stream.WriteBytes(header, ZMODEL_WORLD_PREFIX);
        for (CChunkNode *node : order)
            node->WriteTree(stream, false, true);
        ClearInstanceCounters();
        stream.WriteULong(ZMODEL_TAG_END);
        error = stream.GetError();
    }
    // A save that failed or was cancelled must not cost the user the file
    // they had: the partial world is dropped and the old file stays.
    if (error != CChunkStream::ZMODEL_ERROR_NONE) {
        file.Discard();
        return false;
    }
    return file.Close();
}

bool CChunkRoot::LoadFromFile(const std::string &path, uint32_t tag)
{
    // A failed load empties the root, so it must not hold anything yet.
    if (GetFirstChild() || GetFirstAttachment())
        return false;
    const bool ok = ReadFromFile(path, tag);
    if (!ok) {
        DeleteLists();
        FIdIndex.clear();
    }
    return ok;
}

bool CChunkRoot::ReadFromFile(const std::string &path, uint32_t tag)
{
    CChunkFile file(path, "rb", ZMODEL_WORLD_PREFIX);
    if (!file.IsOpen())
        return false;
    uint8_t header[ZMODEL_WORLD_PREFIX];
    if (file.Read(header, 1, ZMODEL_WORLD_PREFIX) != ZMODEL_WORLD_PREFIX || GetU32LE(header) != tag)
        return false;
    file.SetVersion(GetU32LE(header + 4));
    CChunkStream stream(&file);
    bool ok = ReadRecords(stream);
    // The end tag must sit exactly where the stored content length ends.
    if (ok)
        ok = file.GetScrambled() == 1 &&
             static_cast<uint32_t>(stream.GetPosition()) + ZMODEL_WORLD_PREFIX == file.GetContentLength();
    return ok;
}

bool CChunkRoot::ReadRecords(CChunkStream &stream)
{
    FIdCounter = 0;
    SetId(static_cast<uint32_t>(NextId()));
    FIdIndex.clear();
    SetIdEntry(0, this);
    for (;;) {
        const int32_t before = stream.GetPosition();
        const uint32_t tag = stream.PeekTag();
        if (stream.GetPosition() == before && tag == ZMODEL_TAG_END)
            return false; // the data ended without an end tag
        if (tag == ZMODEL_TAG_END) {
            stream.TakeTag();
            return stream.GetError() == CChunkStream::ZMODEL_ERROR_NONE;
        }
        if (!ReadRecord(stream))
            return false;
    }
}

bool CChunkRoot::ReadRecord(CChunkStream &stream)
{
    const uint32_t tag = stream.TakeTag();
    const int32_t id = NextId();
    {
        // Closing the record skips what its reader left, unknown records whole.
        CChunkStream record(&stream);
        if (!ReadRecordBody(record, tag, id))
            return false;
    }
    return stream.GetError() == CChunkStream::ZMODEL_ERROR_NONE;
}

bool CChunkRoot::ReadRecordBody(CChunkStream &record, uint32_t tag, int32_t id)
{
    uint32_t parentId = 0;
    uint8_t flags = 0;
    if (record.GetLimit() < ZMODEL_RECORD_HEADER || !record.ReadULong(parentId) || !record.ReadUChar(flags))
        return false;
    const int32_t method = flags & 0x7F;
    // Parents are always written before their attachments and children.
    if (method > 3 || parentId >= static_cast<uint32_t>(id))
        return false;
    // Records below a skipped record are skipped with it.
    CChunkNode *parent = GetById(static_cast<int32_t>(parentId));
    if (!parent)
        return true;
    CChunkNode *node = CChunkRegistry::Create(tag);
    if (!node)
        return true;
    int32_t depth = 0;
    for (CChunkNode *p = parent; p && p != this; p = p->GetParent())
        ++depth;
    bool read = depth < ZMODEL_MAX_NESTING_DEPTH;
    if (read) {
        // Readers that resolve references through their world need the root.
        node->SetRoot(this);
        CChunkStream payload(&record, method);
        // Packed data cut short would pass for a shorter payload.
        read = node->Read(payload) && !payload.IsTruncated();
    }
    if (!read || record.GetError() < 0) {
        delete node;
        return false;
    }
    node->OnMessage(ZMODEL_MSG_NODE_READ, 0, 0, node);
    node->SetId(static_cast<uint32_t>(id));
    SetIdEntry(id, node);
    if (!LinkById(node, static_cast<int32_t>(parentId), (flags & ZMODEL_RECORD_ATTACHMENT) != 0)) {
        SetIdEntry(id, nullptr);
        delete node;
        return false;
    }
    node->SendMessage(ZMODEL_MSG_NODE_READ, 0, 0);
    return true;
}
