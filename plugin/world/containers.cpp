#include "containers.h"

#include "blockbuffer.h"
#include "byteorder.h"
#include "chunkregistry.h"
#include "chunkroot.h"
#include "chunkstream.h"
#include "texturenodes.h"
#include "worldstream.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

CChunkNode *CreateHeaderNode()
{
    return new CHeaderNode;
}
CChunkNode *CreateBackgroundContainer()
{
    return new CBackgroundContainer;
}
CChunkNode *CreateMaterialContainer()
{
    return new CContainerNode(ZWORLD_TAG_MATERIALS, 300);
}
CChunkNode *CreateMagnNode()
{
    return new CMagnNode;
}
CChunkNode *CreateObjectContainer()
{
    return new CObjectContainer;
}
CChunkNode *CreateTextureContainer()
{
    return new CTextureContainer;
}
CChunkNode *CreateMasterNode()
{
    return new CMasterNode;
}
CChunkNode *MakeMasterFor(CChunkNode *owner)
{
    return new CMasterNode(owner->GetFirstChild(), owner->GetStreamCount());
}

// ---------------------------------------------------------------------------
// Header

CHeaderNode::CHeaderNode()
{
    AddTag(ZWORLD_TAG_HEADER);
    SetPersistent(true);
    SetWritePriority(10000);
}

bool CHeaderNode::SetText(std::string &field, const char *text)
{
    field = text ? text : "";
    return text != nullptr;
}

bool CHeaderNode::Write(CChunkStream &stream)
{
    stream.WriteULong(FVertexTotal);
    stream.WriteULong(FTriangleTotal);
    stream.WriteULong(FMaterialCount);
    stream.WriteULong(FFourthCount);
    stream.WriteString(FName);
    stream.WriteString(FAuthor);
    stream.WriteString(FOrganization);
    stream.WriteString(FFourthText);
    stream.WriteULong(FReserved);
    stream.WriteULong(FNodeCount);
    stream.WriteString(FLastText);
    return StreamOk(stream);
}

bool CHeaderNode::Read(CChunkStream &stream)
{
    stream.ReadULong(FVertexTotal);
    stream.ReadULong(FTriangleTotal);
    stream.ReadULong(FMaterialCount);
    stream.ReadULong(FFourthCount);
    stream.ReadString(FName);
    stream.ReadString(FAuthor);
    stream.ReadString(FOrganization);
    stream.ReadString(FFourthText);
    stream.ReadULong(FReserved);
    if (!StreamOk(stream))
        return false;
    stream.ReadULong(FNodeCount);
    stream.ReadString(FLastText);
    return true;
}

// ---------------------------------------------------------------------------
// Containers

CContainerNode::CContainerNode(uint32_t tag, int32_t priority)
{
    AddTag(tag);
    SetPersistent(true);
    SetWritePriority(priority);
}

bool CContainerNode::Read(CChunkStream &stream)
{
    // Older streams carry the members inside the payload.
    if (stream.GetVersion() < ZMODEL_VERSION_0200)
        ReadChildList(stream);
    return stream.GetError() >= 0;
}

CObjectContainer::CObjectContainer() : CContainerNode(ZWORLD_TAG_OBJECTS, 200) {}

bool CObjectContainer::Write(CChunkStream &stream)
{
    stream.WriteString(FName);
    return StreamOk(stream);
}

bool CObjectContainer::Read(CChunkStream &stream)
{
    stream.ReadString(FName);
    if (!StreamOk(stream))
        return false;
    return CContainerNode::Read(stream);
}

CTextureContainer::CTextureContainer() : CContainerNode(ZWORLD_TAG_TEXTURES, 100) {}

bool CTextureContainer::Read(CChunkStream &stream)
{
    ReadChildList(stream);
    return stream.GetError() >= 0;
}

CBackgroundContainer::CBackgroundContainer() : CContainerNode(ZWORLD_TAG_BACKGROUNDS, 400) {}

bool CBackgroundContainer::Read(CChunkStream &stream)
{
    const bool ok = CContainerNode::Read(stream);
    Subscribe(ZMODEL_MSG_NODE_READ, ZWORLD_TAG_TEXTURE);
    return ok;
}

uint32_t CBackgroundContainer::OnMessage(uint32_t msg, uintptr_t, uintptr_t, CChunkNode *)
{
    if (msg != ZMODEL_MSG_NODE_READ)
        return 0;
    auto *texture = dynamic_cast<CTextureNode *>(GetFirstChild());
    if (!texture)
        return 0;
    // A bare image below the container stands for a background of that image.
    texture->Detach();
    AddChild(new CBackgroundNode(texture, 0));
    return 0;
}

CMagnNode::CMagnNode()
{
    AddTag(ZWORLD_TAG_MARKER);
    SetPersistent(true);
    SetWritePriority(250);
}

// ---------------------------------------------------------------------------
// Master node

CMasterNode::CMasterNode()
{
    AddTag(ZWORLD_TAG_MASTER);
    SetPersistent(true);
    SetWritePriority(100);
}

CMasterNode::CMasterNode(CChunkNode *first, int32_t limit) : CMasterNode()
{
    FFirst = first;
    FLimit = limit;
}

bool CMasterNode::Write(CChunkStream &stream)
{
    std::vector<CChunkNode *> chain;
    for (CChunkNode *node = FFirst; node; node = node->GetNextSibling())
        chain.push_back(node);
    stream.WriteULong(static_cast<uint32_t>(chain.size()));
    if (chain.empty())
        return StreamOk(stream);

    std::vector<std::unique_ptr<CBlockBuffer>> slots;
    for (CChunkNode *node : chain) {
        slots.push_back(std::make_unique<CBlockBuffer>());
        CChunkStream writer(slots.back().get(), true);
        writer.SetVersion(stream.GetVersion());
        node->WriteTree(writer, false, false);
    }
    const size_t n = slots.size();
    std::vector<uint8_t> ended(n, 0), active(n, 0);
    std::vector<uint8_t> bytes(ZWORLD_MASTER_PACKET);
    auto packet = [&](size_t slot, int32_t count) {
        stream.WriteULong(static_cast<uint32_t>(slot));
        stream.WriteULong(static_cast<uint32_t>(count));
        if (count > 0)
            stream.WriteBytes(bytes.data(), count);
    };
    // Every slot's first record header at once, so a reader can create all nodes.
    for (size_t i = 0; i < n; ++i) {
        const int32_t got = slots[i]->Read(bytes.data(), ZWORLD_RECORD_HEADER);
        if (got > 0) {
            packet(i, got);
        } else if (!ended[i]) {
            packet(i, 0);
            ended[i] = 1;
        }
    }
    const int32_t limit = std::max(FLimit, 1);
    int32_t activeCount = 0;
    for (bool wrote = true; wrote && StreamOk(stream);) {
        wrote = false;
        for (size_t i = 0; i < n; ++i) {
            if (!active[i] && !ended[i] && activeCount < limit) {
                active[i] = 1;
                ++activeCount;
            }
            if (!active[i])
                continue;
            const int32_t got = slots[i]->Read(bytes.data(), ZWORLD_MASTER_PACKET);
            packet(i, got);
            wrote = true;
            if (got == 0) {
                ended[i] = 1;
                active[i] = 0;
                --activeCount;
            }
        }
    }
    return StreamOk(stream);
}

namespace {

// Payload bytes a carried node is first offered once this many have come
// (or its payload is whole): fewer are kept in the slot itself, so that a
// master naming a great many small slots costs memory in proportion to its
// bytes. Whole payloads up to this size that wait for the end of the master
// are kept in its store.
constexpr int32_t ZWORLD_MASTER_FIRST_OFFER = 1024;

// The streams over a payload: made when its node is offered bytes or reads
// them whole, kept only while the node takes its payload piece by piece.
struct CSlotStreams
{
    CSlotStreams() : Writer(&Buffer, true), Reader(&Buffer, false) {}
    // The payload bytes the reader reaches.
    int32_t Received() const { return Whole >= 0 ? Whole : Buffer.GetSize(); }
    // Makes the reader a reader of a whole payload that lies in the store,
    // which is never added to; the buffer stays empty.
    void ReadStored(const uint8_t *bytes, int32_t size, uint32_t version)
    {
        std::destroy_at(&Reader);
        std::construct_at(&Reader, bytes, size, version);
        Whole = size;
    }

    CBlockBuffer Buffer;
    CChunkStream Writer;
    CChunkStream Reader;
    // The size of the whole payload the reader reads where it lies, or -1.
    int32_t Whole = -1;
};

// Whole payloads of a few bytes whose nodes wait for the end of the master,
// one after another in large blocks, so that each costs its bytes alone.
class CPayloadStore
{
  public:
    // Copies size bytes (at most a block) in and answers where they are;
    // false when the store has no place left to name.
    bool Add(const uint8_t *data, int32_t size, uint32_t &place);
    const uint8_t *At(uint32_t place) const
    {
        return FBlocks[place / ZWORLD_STORE_BLOCK].get() + place % ZWORLD_STORE_BLOCK;
    }

  private:
    static constexpr uint32_t ZWORLD_STORE_BLOCK = 64 * 1024;

    std::vector<std::unique_ptr<uint8_t[]>> FBlocks;
    uint32_t FUsed = ZWORLD_STORE_BLOCK;
};

bool CPayloadStore::Add(const uint8_t *data, int32_t size, uint32_t &place)
{
    const auto bytes = static_cast<uint32_t>(size);
    if (bytes > ZWORLD_STORE_BLOCK - FUsed) {
        if (FBlocks.size() >= UINT32_MAX / ZWORLD_STORE_BLOCK)
            return false;
        FBlocks.push_back(std::make_unique_for_overwrite<uint8_t[]>(ZWORLD_STORE_BLOCK));
        FUsed = 0;
    }
    place = static_cast<uint32_t>(FBlocks.size() - 1) * ZWORLD_STORE_BLOCK + FUsed;
    std::copy(data, data + size, FBlocks.back().get() + FUsed);
    FUsed += bytes;
    return true;
}

// What few slots need, kept apart from them: a record header that came in
// pieces, a payload that comes in pieces or is too large for the store, and
// the streams of a node that takes its payload piece by piece.
struct CSlotProgress
{
    uint8_t Header[ZWORLD_RECORD_HEADER] = {};
    // Payload bytes taken so far; while there are no streams, Bytes holds
    // them, in room for Capacity.
    int32_t Received = 0;
    int32_t Capacity = 0;
    std::unique_ptr<uint8_t[]> Bytes;
    std::unique_ptr<CSlotStreams> Streams;
};

// One carried subtree while the master's payload arrives: the header of its
// first record, then that record's payload, which its node takes piece by
// piece while it wants data and otherwise reads whole once the master's
// payload has been read. Later records of the subtree have no reader here.
// A master may carry a great many small nodes: a slot is the link to its
// node (which tells the reader when the node is deleted) and a few words.
struct CMasterSlot : TNodeLink<CChunkNode>
{
    CMasterSlot(uint32_t index, CNodeLinkListener *reader) : TNodeLink(reader), Index(index) {}
    using TNodeLink::operator=;
    CChunkNode *Node() const { return Get(); }

    uint32_t Index;
    int32_t PayloadLength = 0;
    // Where the whole payload waits in the store, when InStore.
    uint32_t Stored = 0;
    uint8_t HeaderBytes = 0;
    uint8_t Method : 2 = 0;
    uint8_t WantsData : 1 = 1;
    uint8_t Finished : 1 = 0;
    uint8_t InStore : 1 = 0;
    // The slot has an entry among the reader's progress entries.
    uint8_t InProgress : 1 = 0;
};
static_assert(sizeof(CMasterSlot) <= sizeof(CNodeLink) + 16, "a slot stays a link and a few words");

// Reads the packets of a master's payload. Handlers may delete carried
// nodes while it reads (a second object container takes the place of the
// first, a node that cannot be read goes with its subtree): the slot of a
// deleted node ends at once (and the node takes its id entry with it).
class CMasterReader : public CNodeLinkListener
{
  public:
    CMasterReader(CChunkRoot *root, uint32_t version) : FRoot(root), FVersion(version) {}
    void LinkedNodeGone(CNodeLink &link) override;

    void Packet(uint32_t index, CChunkStream &stream, int32_t length);
    void EndSlot(uint32_t index);
    // Reads every node that waited for the whole payload, in slot order.
    void Finish();

  private:
    CMasterSlot *Find(uint32_t index);
    CMasterSlot &Take(uint32_t index);
    CSlotProgress &Progress(CMasterSlot &slot);
    CSlotProgress *FindProgress(const CMasterSlot &slot);
    void EndProgress(CMasterSlot &slot);
    int32_t Received(const CMasterSlot &slot);
    void Append(CMasterSlot &slot, const uint8_t *data, int32_t count);
    static void Keep(CSlotProgress &progress, int32_t length, const uint8_t *data, int32_t count);
    void CreateNode(CMasterSlot &slot, const uint8_t *header);
    std::unique_ptr<CSlotStreams> StreamsFor(CMasterSlot &slot);
    void Offer(CMasterSlot &slot, bool last);
    void Rest(CMasterSlot &slot, CSlotStreams &streams);
    void EndPayload(CMasterSlot &slot);
    void ReadWhole(CMasterSlot &slot);

    TCheckedPtr<CChunkRoot, "(anonymous namespace)::CMasterReader::FRoot"> FRoot;
    uint32_t FVersion;
    // Slots in the order they arrive (their places never move); the count
    // alone allocates nothing. A slot normally arrives in its index's
    // place; those that do not are listed by index.
    std::deque<CMasterSlot> FSlots;
    std::unordered_map<uint32_t, uint32_t> FPlaceOf;
    // Progress entries by slot index.
    std::unordered_map<uint32_t, CSlotProgress> FProgress;
    CPayloadStore FStore;
    // Streams over the store that a node did not keep, for the next one.
    std::unique_ptr<CSlotStreams> FSpareStreams;
};

void AnnounceRead(CChunkNode *node)
{
    node->OnMessage(ZMODEL_MSG_NODE_READ, 0, 0, node);
    node->SendMessage(ZMODEL_MSG_NODE_READ, 0, 0);
}

CMasterSlot *CMasterReader::Find(uint32_t index)
{
    if (index < FSlots.size() && FSlots[index].Index == index)
        return &FSlots[index];
    const auto found = FPlaceOf.find(index);
    return found == FPlaceOf.end() ? nullptr : &FSlots[found->second];
}

CMasterSlot &CMasterReader::Take(uint32_t index)
{
    if (CMasterSlot *slot = Find(index))
        return *slot;
    const auto place = static_cast<uint32_t>(FSlots.size());
    FSlots.emplace_back(index, this);
    if (place != index)
        FPlaceOf.emplace(index, place);
    return FSlots.back();
}

CSlotProgress &CMasterReader::Progress(CMasterSlot &slot)
{
    slot.InProgress = 1;
    return FProgress[slot.Index];
}

CSlotProgress *CMasterReader::FindProgress(const CMasterSlot &slot)
{
    if (!slot.InProgress)
        return nullptr;
    const auto found = FProgress.find(slot.Index);
    return found == FProgress.end() ? nullptr : &found->second;
}

void CMasterReader::EndProgress(CMasterSlot &slot)
{
    if (slot.InProgress)
        FProgress.erase(slot.Index);
    slot.InProgress = 0;
}

int32_t CMasterReader::Received(const CMasterSlot &slot)
{
    if (slot.InStore)
        return slot.PayloadLength;
    const CSlotProgress *progress = FindProgress(slot);
    return progress ? progress->Received : 0;
}

// Creates, numbers and links the node the slot's record header names. Every
// header but the end tag takes its id, as a record does, also one that names
// no node (a nested master, damage) and one whose parent is nested as deep
// as records may be: later records count it among their parents' ids.
void CMasterReader::CreateNode(CMasterSlot &slot, const uint8_t *header)
{
    const uint32_t tag = GetU32LE(header);
    const uint32_t length = GetU32LE(header + 4);
    const uint32_t parentId = GetU32LE(header + 8);
    const uint8_t flags = header[12];
    const uint8_t method = flags & 0x7F;
    if (!FRoot || tag == ZMODEL_TAG_END)
        return;
    const int32_t id = FRoot->NextId();
    if (tag == ZWORLD_TAG_MASTER || method > 3 || length < 5 ||
        length - 5u > static_cast<uint32_t>(INT32_MAX))
        return;
    if (parentId >= static_cast<uint32_t>(id))
        return;
    CChunkNode *parent = FRoot->GetById(static_cast<int32_t>(parentId));
    if (!parent)
        return;
    int32_t depth = 0;
    for (CChunkNode *p = parent; p && p != FRoot; p = p->GetParent())
        ++depth;
    if (depth >= ZMODEL_MAX_NESTING_DEPTH)
        return;
    CChunkNode *node = CChunkRegistry::Create(tag);
    if (!node)
        return;
    // The slot links its node before the node joins the tree: the handlers
    // that hear it join may already delete it.
    slot = node;
    slot.Method = method;
    slot.PayloadLength = static_cast<int32_t>(length - 5u);
    // A packed payload can only be unpacked whole.
    slot.WantsData = method == 0;
    node->SetId(static_cast<uint32_t>(id));
    if (!FRoot->LinkById(node, static_cast<int32_t>(parentId), (flags & ZMODEL_RECORD_ATTACHMENT) != 0)) {
        delete node;
        return;
    }
    // The node is entered once it is in the tree, if the handlers that heard
    // it join left it there.
    if (CChunkNode *const joined = slot.Get())
        FRoot->SetIdEntry(id, joined);
}

void CMasterReader::LinkedNodeGone(CNodeLink &link)
{
    auto &slot = static_cast<CMasterSlot &>(link);
    slot.Finished = 1;
    slot.InStore = 0;
    EndProgress(slot);
}

// Appends what belongs to the slot: the record header first, which makes
// the node once it is complete, then payload bytes up to the record's
// length while the node may still read them.
void CMasterReader::Append(CMasterSlot &slot, const uint8_t *data, int32_t count)
{
    const int32_t header = std::min(count, ZWORLD_RECORD_HEADER - slot.HeaderBytes);
    if (header > 0) {
        uint8_t complete[ZWORLD_RECORD_HEADER];
        if (header == ZWORLD_RECORD_HEADER) {
            std::copy(data, data + header, complete);
        } else {
            CSlotProgress &progress = Progress(slot);
            std::copy(data, data + header, progress.Header + slot.HeaderBytes);
            std::copy(progress.Header, progress.Header + ZWORLD_RECORD_HEADER, complete);
        }
        slot.HeaderBytes = static_cast<uint8_t>(slot.HeaderBytes + header);
        data += header;
        count -= header;
        if (slot.HeaderBytes == ZWORLD_RECORD_HEADER) {
            EndProgress(slot);
            CreateNode(slot, complete);
        }
    }
    if (!slot.Node() || slot.Finished || count <= 0)
        return;
    const int32_t taken = std::min(count, slot.PayloadLength - Received(slot));
    if (taken <= 0)
        return;
    CSlotProgress *progress = FindProgress(slot);
    if (progress && progress->Streams) {
        progress->Received += progress->Streams->Writer.WriteBytes(data, taken);
        return;
    }
    // A small payload that comes whole goes to the store at once.
    if (!progress && taken == slot.PayloadLength && taken <= ZWORLD_MASTER_FIRST_OFFER &&
        FStore.Add(data, taken, slot.Stored)) {
        slot.InStore = 1;
        return;
    }
    Keep(progress ? *progress : Progress(slot), slot.PayloadLength, data, taken);
}

// Adds to a payload that comes in pieces: its room grows by doubling, and
// is exact once the payload is whole.
void CMasterReader::Keep(CSlotProgress &progress, int32_t length, const uint8_t *data, int32_t count)
{
    const int32_t size = progress.Received + count;
    if (size > progress.Capacity || (size == length && size < progress.Capacity)) {
        const int32_t capacity = size == length
                                     ? size
                                     : static_cast<int32_t>(std::min<int64_t>(
                                           std::max<int64_t>(size, 2 * int64_t{progress.Capacity}), length));
        auto bytes = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(capacity));
        if (progress.Received > 0)
            std::copy(progress.Bytes.get(), progress.Bytes.get() + progress.Received, bytes.get());
        progress.Bytes = std::move(bytes);
        progress.Capacity = capacity;
    }
    std::copy(data, data + count, progress.Bytes.get() + progress.Received);
    progress.Received = size;
}

// The streams the slot's node reads from: its own, taken from the slot while
// it reads (a handler may delete the node meanwhile), or new ones over the
// payload gathered so far.
std::unique_ptr<CSlotStreams> CMasterReader::StreamsFor(CMasterSlot &slot)
{
    CSlotProgress *progress = FindProgress(slot);
    if (progress && progress->Streams)
        return std::move(progress->Streams);
    // A whole payload in the store is read where it lies, by the streams a
    // node before it did not keep when there are such.
    if (slot.InStore) {
        std::unique_ptr<CSlotStreams> streams =
            FSpareStreams ? std::move(FSpareStreams) : std::make_unique<CSlotStreams>();
        streams->ReadStored(FStore.At(slot.Stored), slot.PayloadLength, FVersion);
        return streams;
    }
    auto streams = std::make_unique<CSlotStreams>();
    streams->Reader.SetVersion(FVersion);
    if (progress && progress->Received > 0)
        streams->Writer.WriteBytes(progress->Bytes.get(), progress->Received);
    return streams;
}

// Hands the node the payload bytes it has not taken yet. A node that takes
// none of a whole payload and wants no more waits for the end with the bytes
// alone; otherwise its streams are kept.
void CMasterReader::Offer(CMasterSlot &slot, bool last)
{
    std::unique_ptr<CSlotStreams> streams = StreamsFor(slot);
    // Bytes lost for want of memory are not offered as if they had come.
    const int32_t received = streams->Received();
    CChunkStream &reader = streams->Reader;
    const bool wants = slot.Node()->ReadProgressive(reader, received - reader.GetPosition(), received, last);
    if (!slot.Node())
        return;
    slot.WantsData = wants;
    if (!wants && reader.GetPosition() == 0 && reader.GetError() == CChunkStream::ZMODEL_ERROR_NONE &&
        received == slot.PayloadLength) {
        Rest(slot, *streams);
        if (streams->Whole >= 0)
            FSpareStreams = std::move(streams);
        return;
    }
    CSlotProgress &progress = Progress(slot);
    // Streams that read the store leave the payload there.
    if (streams->Whole < 0)
        slot.InStore = 0;
    progress.Streams = std::move(streams);
    progress.Received = received;
    progress.Bytes.reset();
    progress.Capacity = 0;
}

// Keeps a whole payload whose node waits for the end: a small one in the
// store, a larger one in an exact copy of its own.
void CMasterReader::Rest(CMasterSlot &slot, CSlotStreams &streams)
{
    if (slot.InStore || slot.PayloadLength == 0) {
        EndProgress(slot);
        return;
    }
    CSlotProgress &progress = Progress(slot);
    if (!progress.Bytes) {
        // The bytes are the streams' alone when the node was offered them before.
        progress.Bytes = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(slot.PayloadLength));
        progress.Capacity = progress.Received = slot.PayloadLength;
        if (!streams.Buffer.ReadOut(progress.Bytes.get())) {
            EndProgress(slot);
            return;
        }
    }
    if (slot.PayloadLength <= ZWORLD_MASTER_FIRST_OFFER &&
        FStore.Add(progress.Bytes.get(), slot.PayloadLength, slot.Stored)) {
        slot.InStore = 1;
        EndProgress(slot);
    }
}

// The last piece for a node that was taking its payload as it arrived. One
// that took nothing and wants no more is read whole with the others.
void CMasterReader::EndPayload(CMasterSlot &slot)
{
    if (!slot.Node() || !slot.WantsData || slot.Finished)
        return;
    Offer(slot, true);
    if (!slot.Node())
        return;
    const CSlotProgress *progress = FindProgress(slot);
    const bool took = progress && progress->Streams && progress->Streams->Reader.GetPosition() != 0;
    if (!slot.WantsData && !took)
        return;
    slot.Finished = 1;
    slot.InStore = 0;
    EndProgress(slot);
    AnnounceRead(slot.Node());
}

void CMasterReader::Packet(uint32_t index, CChunkStream &stream, int32_t length)
{
    CMasterSlot &slot = Take(index);
    uint8_t piece[ZWORLD_MASTER_PACKET];
    for (int32_t left = length; left > 0 && StreamOk(stream);) {
        const int32_t want = std::min(left, ZWORLD_MASTER_PACKET);
        const int32_t got = stream.ReadBytes(piece, want);
        Append(slot, piece, std::max(got, 0));
        left -= want;
    }
    if (!slot.Node() || !slot.WantsData || slot.Finished)
        return;
    const CSlotProgress *progress = FindProgress(slot);
    const CSlotStreams *streams = progress ? progress->Streams.get() : nullptr;
    const int32_t received = Received(slot);
    // Until a node has taken some of its payload, a few bytes stay in the
    // slot: it is offered them once enough have come.
    if (!streams && received < ZWORLD_MASTER_FIRST_OFFER && received < slot.PayloadLength)
        return;
    if (received > (streams ? streams->Reader.GetPosition() : 0))
        Offer(slot, false);
}

void CMasterReader::EndSlot(uint32_t index)
{
    // An end packet for a slot that never had data changes nothing.
    if (CMasterSlot *slot = Find(index))
        EndPayload(*slot);
}

void CMasterReader::ReadWhole(CMasterSlot &slot)
{
    // A payload cut short still ends for the node that was taking it.
    EndPayload(slot);
    CChunkNode *node = slot.Node();
    if (!node || slot.Finished)
        return;
    bool read;
    if (slot.InStore) {
        // A payload in the store is read where it lies, an unpacked one by
        // the stream over its bytes itself, as an offer reads it.
        slot.InStore = 0;
        EndProgress(slot);
        CChunkStream bytes(FStore.At(slot.Stored), slot.PayloadLength, FVersion);
        if (slot.Method == 0) {
            read = node->Read(bytes);
        } else {
            CChunkStream payload(&bytes, slot.Method);
            read = node->Read(payload);
        }
    } else {
        std::unique_ptr<CSlotStreams> streams = StreamsFor(slot);
        EndProgress(slot);
        CChunkStream payload(&streams->Reader, slot.Method);
        read = node->Read(payload);
    }
    slot.Finished = 1;
    if (!slot.Node())
        return;
    if (!read) {
        // Its subtree goes with it, carried nodes of later slots among
        // them: their slots end as they are deleted.
        node->Detach();
        delete node;
        return;
    }
    AnnounceRead(node);
}

void CMasterReader::Finish()
{
    if (FPlaceOf.empty()) {
        for (CMasterSlot &slot : FSlots)
            ReadWhole(slot);
        return;
    }
    std::vector<uint32_t> order(FSlots.size());
    for (uint32_t place = 0; place < order.size(); ++place)
        order[place] = place;
    std::sort(order.begin(), order.end(),
              [this](uint32_t a, uint32_t b) { return FSlots[a].Index < FSlots[b].Index; });
    for (const uint32_t place : order)
        ReadWhole(FSlots[place]);
}

} // namespace

bool CMasterNode::Read(CChunkStream &stream)
{
    uint32_t count = 0;
    if (!stream.ReadULong(count))
        return true;
    CMasterReader reader(GetRoot(), stream.GetVersion());
    while (StreamOk(stream)) {
        uint32_t index = 0, length = 0;
        if (!stream.ReadULong(index) || !stream.ReadULong(length) || index >= count)
            break;
        if (static_cast<int32_t>(length) <= 0)
            reader.EndSlot(index);
        else
            reader.Packet(index, stream, static_cast<int32_t>(length));
    }
    reader.Finish();
    // The packets run to the end of the input, which an unpacking stream
    // reports as a short read: that end is no damage.
    return true;
}

// ---------------------------------------------------------------------------
// Render surface

CRenderSurface::CRenderSurface(CTextureNode *source) : FSource(source) {}

CTextureNode *CRenderSurface::GetSource() const
{
    return FSource;
}

void CRenderSurface::Release()
{
    if (--FReferences <= 0)
        delete this;
}

bool CRenderSurface::UpdateFromSource()
{
    if (FSource && static_cast<int32_t>(FSource->GetChangeCounter()) == FLastChange)
        return true;
    const bool ok = Rebuild();
    if (ok && FSource)
        FLastChange = static_cast<int32_t>(FSource->GetChangeCounter());
    return ok;
}
