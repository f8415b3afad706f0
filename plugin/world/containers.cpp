#include "containers.h"

#include "blockbuffer.h"
#include "byteorder.h"
#include "chunkregistry.h"
#include "chunkroot.h"
#include "chunkstream.h"
#include "texturenodes.h"
#include "worldstream.h"

#include <algorithm>
#include <map>
#include <memory>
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

bool CMasterNode::Read(CChunkStream &stream)
{
    uint32_t count = 0;
    if (!stream.ReadULong(count))
        return true;
    // Slots are kept as they arrive: the count alone allocates nothing.
    std::map<uint32_t, std::vector<uint8_t>> slots;
    std::vector<uint8_t> piece(ZWORLD_MASTER_PACKET);
    while (StreamOk(stream)) {
        uint32_t slot = 0, length = 0;
        if (!stream.ReadULong(slot) || !stream.ReadULong(length) || slot >= count)
            break;
        std::vector<uint8_t> &data = slots[slot];
        int32_t left = static_cast<int32_t>(std::min<uint32_t>(length, INT32_MAX));
        while (left > 0 && StreamOk(stream)) {
            const int32_t want = std::min(left, ZWORLD_MASTER_PACKET);
            const int32_t got = stream.ReadBytes(piece.data(), want);
            data.insert(data.end(), piece.begin(), piece.begin() + got);
            left -= want;
        }
    }
    CChunkRoot *root = GetRoot();
    if (!root)
        return true;
    for (auto &[slot, data] : slots) {
        if (data.size() < static_cast<size_t>(ZWORLD_RECORD_HEADER))
            continue;
        const uint32_t tag = GetU32LE(data.data());
        const uint32_t length = GetU32LE(data.data() + 4);
        const uint32_t parentId = GetU32LE(data.data() + 8);
        const uint8_t flags = data[12];
        const int32_t method = flags & 0x7F;
        if (tag == ZMODEL_TAG_END || tag == ZWORLD_TAG_MASTER || method > 3 || length < 5)
            continue;
        const int32_t id = root->NextId();
        if (parentId >= static_cast<uint32_t>(id))
            continue;
        CChunkNode *node = CChunkRegistry::Create(tag);
        if (!node)
            continue;
        const size_t payloadSize = std::min<size_t>(length - 5u, data.size() - ZWORLD_RECORD_HEADER);
        CBlockBuffer buffer;
        if (payloadSize > 0)
            buffer.Write(data.data() + ZWORLD_RECORD_HEADER, static_cast<int32_t>(payloadSize));
        bool read;
        {
            CChunkStream raw(&buffer, false);
            raw.SetVersion(stream.GetVersion());
            CChunkStream payload(&raw, method);
            node->SetRoot(root);
            read = node->Read(payload);
        }
        if (!read) {
            delete node;
            continue;
        }
        node->OnMessage(ZMODEL_MSG_NODE_READ, 0, 0, node);
        node->SetId(static_cast<uint32_t>(id));
        root->SetIdEntry(id, node);
        if (!root->LinkById(node, static_cast<int32_t>(parentId), (flags & ZMODEL_RECORD_ATTACHMENT) != 0)) {
            root->SetIdEntry(id, nullptr);
            delete node;
            continue;
        }
        node->SendMessage(ZMODEL_MSG_NODE_READ, 0, 0);
    }
    // The packets run to the end of the input, which an unpacking stream
    // reports as a short read: that end is no damage.
    return true;
}

// ---------------------------------------------------------------------------
// Render surface

CRenderSurface::CRenderSurface(CTextureNode *source) : FSource(source) {}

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
