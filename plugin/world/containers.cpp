#include "containers.h"

#include "blockbuffer.h"
#include "byteorder.h"
#include "chunkregistry.h"
#include "chunkroot.h"
#include "chunkstream.h"
#include "texturenodes.h"
#include "worldstream.h"

#include <algorithm>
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
// (or its stream ends): fewer are kept in the slot itself, so that a master
// naming a great many small slots costs memory in proportion to its bytes.
constexpr int32_t ZWORLD_MASTER_FIRST_OFFER = 1024;

// The streams over a slot's gathered payload, made when its node is first
// offered the bytes or read, and released after its last read.
struct CSlotStreams
{
    CSlotStreams() : Writer(&Buffer, true), Reader(&Buffer, false) {}

    CBlockBuffer Buffer;
    CChunkStream Writer;
    CChunkStream Reader;
};

// One carried subtree while the master's payload arrives: the header of its
// first record, then that record's payload, which its node takes piece by
// piece while it wants data and otherwise reads whole once the master's
// payload has been read. Later records of the subtree have no reader here.
struct CMasterSlot
{
    uint8_t Header[ZWORLD_RECORD_HEADER] = {};
    uint8_t HeaderBytes = 0;
    uint8_t Method = 0;
    bool Created = false;
    bool WantsData = true;
    bool Finished = false;
    CChunkNode *Node = nullptr;
    int32_t PayloadLength = 0;
    int32_t Received = 0;
    // Payload bytes not yet handed to the streams.
    std::vector<uint8_t> Pending;
    std::unique_ptr<CSlotStreams> Streams;
};

// Reads the packets of a master's payload. Handlers may delete carried
// nodes while it reads (a second object container takes the place of the
// first, a node that cannot be read goes with its subtree): the slot of a
// deleted node ends at once (and the node takes its id entry with it).
class CMasterReader : public CNodeDeletionWatch
{
  public:
    CMasterReader(CChunkRoot *root, uint32_t version) : FRoot(root), FVersion(version) {}
    void NodeDeleted(CChunkNode *node) override;

    void Packet(uint32_t index, CChunkStream &stream, int32_t length);
    void EndSlot(uint32_t index);
    // Reads every node that waited for the whole payload, in slot order.
    void Finish();

  private:
    void Append(CMasterSlot &slot, const uint8_t *data, int32_t count);
    void CreateNode(CMasterSlot &slot);
    CSlotStreams &StreamsOf(CMasterSlot &slot);
    void Offer(CMasterSlot &slot, bool last);
    void EndPayload(CMasterSlot &slot);

    CChunkRoot *FRoot;
    uint32_t FVersion;
    // Slots as they arrive: the count alone allocates nothing.
    std::unordered_map<uint32_t, CMasterSlot> FSlots;
    // The slot of each node made here and not yet deleted.
    std::unordered_map<const CChunkNode *, CMasterSlot *> FSlotOfNode;
};

void AnnounceRead(CChunkNode *node)
{
    node->OnMessage(ZMODEL_MSG_NODE_READ, 0, 0, node);
    node->SendMessage(ZMODEL_MSG_NODE_READ, 0, 0);
}

// Creates, numbers and links the node the slot's record header names. A
// header that names no node (the end tag, a nested master, damage) leaves
// the slot without one, as does a parent nested as deep as records may be.
void CMasterReader::CreateNode(CMasterSlot &slot)
{
    slot.Created = true;
    const uint32_t tag = GetU32LE(slot.Header);
    const uint32_t length = GetU32LE(slot.Header + 4);
    const uint32_t parentId = GetU32LE(slot.Header + 8);
    const uint8_t flags = slot.Header[12];
    slot.Method = flags & 0x7F;
    if (!FRoot || tag == ZMODEL_TAG_END || tag == ZWORLD_TAG_MASTER || slot.Method > 3 || length < 5 ||
        length - 5u > static_cast<uint32_t>(INT32_MAX))
        return;
    const int32_t id = FRoot->NextId();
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
    // The slot knows its node before the node joins the tree: the handlers
    // that hear it join may already delete it.
    slot.Node = node;
    slot.PayloadLength = static_cast<int32_t>(length - 5u);
    // A packed payload can only be unpacked whole.
    slot.WantsData = slot.Method == 0;
    FSlotOfNode[node] = &slot;
    node->SetId(static_cast<uint32_t>(id));
    FRoot->SetIdEntry(id, node);
    node->SetRoot(FRoot);
    if (!FRoot->LinkById(node, static_cast<int32_t>(parentId), (flags & ZMODEL_RECORD_ATTACHMENT) != 0))
        delete node;
}

void CMasterReader::NodeDeleted(CChunkNode *node)
{
    const auto found = FSlotOfNode.find(node);
    if (found == FSlotOfNode.end())
        return;
    CMasterSlot &slot = *found->second;
    slot.Node = nullptr;
    slot.Finished = true;
    slot.Streams.reset();
    std::vector<uint8_t>().swap(slot.Pending);
    FSlotOfNode.erase(found);
}

// Appends what belongs to the slot: the record header first, which makes
// the node once it is complete, then payload bytes up to the record's length.
void CMasterReader::Append(CMasterSlot &slot, const uint8_t *data, int32_t count)
{
    const int32_t header = std::min(count, ZWORLD_RECORD_HEADER - slot.HeaderBytes);
    if (header > 0) {
        std::copy(data, data + header, slot.Header + slot.HeaderBytes);
        slot.HeaderBytes = static_cast<uint8_t>(slot.HeaderBytes + header);
        data += header;
        count -= header;
    }
    if (!slot.Created && slot.HeaderBytes == ZWORLD_RECORD_HEADER)
        CreateNode(slot);
    if (!slot.Node || count <= 0)
        return;
    const int32_t taken = std::min(count, slot.PayloadLength - slot.Received);
    if (taken <= 0)
        return;
    if (slot.Streams) {
        slot.Received += slot.Streams->Writer.WriteBytes(data, taken);
    } else {
        slot.Pending.insert(slot.Pending.end(), data, data + taken);
        slot.Received += taken;
    }
}

CSlotStreams &CMasterReader::StreamsOf(CMasterSlot &slot)
{
    if (!slot.Streams) {
        slot.Streams = std::make_unique<CSlotStreams>();
        slot.Streams->Reader.SetVersion(FVersion);
        if (!slot.Pending.empty()) {
            const int32_t written = slot.Streams->Writer.WriteBytes(
                slot.Pending.data(), static_cast<int32_t>(slot.Pending.size()));
            slot.Received -= static_cast<int32_t>(slot.Pending.size()) - written;
        }
        std::vector<uint8_t>().swap(slot.Pending);
    }
    return *slot.Streams;
}

// Hands the node the payload bytes it has not taken yet.
void CMasterReader::Offer(CMasterSlot &slot, bool last)
{
    CChunkStream &reader = StreamsOf(slot).Reader;
    const int32_t unread = slot.Received - reader.GetPosition();
    slot.WantsData = slot.Node->ReadProgressive(reader, unread, slot.Received, last);
}

// The last piece for a node that was taking its payload as it arrived. One
// that took nothing and wants no more is read whole with the others.
void CMasterReader::EndPayload(CMasterSlot &slot)
{
    if (!slot.Node || !slot.WantsData || slot.Finished)
        return;
    Offer(slot, true);
    if (!slot.Node)
        return;
    if (!slot.WantsData && slot.Streams->Reader.GetPosition() == 0)
        return;
    slot.Finished = true;
    slot.Streams.reset();
    AnnounceRead(slot.Node);
}

void CMasterReader::Packet(uint32_t index, CChunkStream &stream, int32_t length)
{
    CMasterSlot &slot = FSlots[index];
    uint8_t piece[ZWORLD_MASTER_PACKET];
    for (int32_t left = length; left > 0 && StreamOk(stream);) {
        const int32_t want = std::min(left, ZWORLD_MASTER_PACKET);
        const int32_t got = stream.ReadBytes(piece, want);
        Append(slot, piece, std::max(got, 0));
        left -= want;
    }
    if (!slot.Node || !slot.WantsData || slot.Finished)
        return;
    // Until a node has taken some of its payload, a few bytes stay in the
    // slot: it is offered them once enough have come.
    if (!slot.Streams && slot.Received < ZWORLD_MASTER_FIRST_OFFER && slot.Received < slot.PayloadLength)
        return;
    if (slot.Received > (slot.Streams ? slot.Streams->Reader.GetPosition() : 0))
        Offer(slot, false);
}

void CMasterReader::EndSlot(uint32_t index)
{
    // An end packet for a slot that never had data changes nothing.
    const auto found = FSlots.find(index);
    if (found != FSlots.end())
        EndPayload(found->second);
}

void CMasterReader::Finish()
{
    std::vector<uint32_t> order;
    order.reserve(FSlots.size());
    for (const auto &entry : FSlots)
        order.push_back(entry.first);
    std::sort(order.begin(), order.end());
    for (const uint32_t index : order) {
        CMasterSlot &slot = FSlots[index];
        // A payload cut short still ends for the node that was taking it.
        EndPayload(slot);
        if (!slot.Node || slot.Finished)
            continue;
        bool read;
        {
            CChunkStream payload(&StreamsOf(slot).Reader, slot.Method);
            read = slot.Node->Read(payload);
        }
        slot.Streams.reset();
        slot.Finished = true;
        if (!read) {
            // Its subtree goes with it, carried nodes of later slots among
            // them: their slots end as they are deleted.
            CChunkNode *node = slot.Node;
            node->Detach();
            delete node;
            continue;
        }
        AnnounceRead(slot.Node);
    }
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
