#pragma once
// Node classes for the object-model tests: a payload of bytes written as a
// u32 count and the bytes, a record of every message received, and a
// derived class to test tag chains. Registered once per test executable.

#include "blockbuffer.h"
#include "byteorder.h"
#include "chunknode.h"
#include "chunkregistry.h"
#include "chunkstream.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t ZMODEL_TEST_TAG_BASE = ChunkTag("TNOD");
constexpr uint32_t ZMODEL_TEST_TAG_MESH = ChunkTag("TMSH");
constexpr uint32_t ZMODEL_TEST_TAG_OTHER = ChunkTag("TOTH");
constexpr uint32_t ZMODEL_TEST_TAG_PROGRESSIVE = ChunkTag("TPRG");
// Registered nowhere: readers must skip it.
constexpr uint32_t ZMODEL_TEST_TAG_UNKNOWN = ChunkTag("XXXX");

struct CReceivedMessage
{
    uint32_t Msg;
    uintptr_t A;
    uintptr_t B;
    CChunkNode *Sender;
};

class CTestNode : public CChunkNode
{
  public:
    explicit CTestNode(uint32_t tag = ZMODEL_TEST_TAG_BASE, int32_t priority = 0,
                       std::vector<uint8_t> payload = {})
        : Payload(std::move(payload))
    {
        AddTag(tag);
        SetPersistent(true);
        SetWritePriority(priority);
    }

    bool Write(CChunkStream &stream) override
    {
        stream.WriteULong(static_cast<uint32_t>(Payload.size()));
        if (!Payload.empty())
            stream.WriteBytes(Payload.data(), static_cast<int32_t>(Payload.size()));
        return stream.GetError() == 0;
    }

    bool Read(CChunkStream &stream) override
    {
        uint32_t size = 0;
        if (!stream.ReadULong(size))
            return false;
        Payload.clear();
        uint8_t piece[4096];
        while (Payload.size() < size && stream.GetError() == 0) {
            int32_t want = static_cast<int32_t>(std::min<size_t>(sizeof piece, size - Payload.size()));
            int32_t got = stream.ReadBytes(piece, want);
            Payload.insert(Payload.end(), piece, piece + got);
        }
        return stream.GetError() == 0 && Payload.size() == size;
    }

    uint32_t OnMessage(uint32_t msg, uintptr_t a, uintptr_t b, CChunkNode *sender) override
    {
        Messages.push_back({msg, a, b, sender});
        return 0;
    }

    int CountMessages(uint32_t msg) const
    {
        int count = 0;
        for (const auto &m : Messages)
            count += m.Msg == msg;
        return count;
    }

    std::vector<uint8_t> Payload;
    std::vector<CReceivedMessage> Messages;
};

// A class one level below the base test class, like a mesh below a scene node.
class CTestMeshNode : public CTestNode
{
  public:
    CTestMeshNode() : CTestNode(ZMODEL_TEST_TAG_BASE) { AddTag(ZMODEL_TEST_TAG_MESH); }
};

// A node that takes its payload to the end through the base reader, as
// nodes of unknown payload length do.
class CProgressiveNode : public CChunkNode
{
  public:
    CProgressiveNode()
    {
        AddTag(ZMODEL_TEST_TAG_PROGRESSIVE);
        SetPersistent(true);
    }
    bool Write(CChunkStream &stream) override
    {
        stream.WriteBytes(Payload.data(), static_cast<int32_t>(Payload.size()));
        return stream.GetError() == 0;
    }
    bool ReadProgressive(CChunkStream &stream, int32_t available, int32_t, bool) override
    {
        const size_t old = Payload.size();
        Payload.resize(old + static_cast<size_t>(available));
        stream.ReadBytes(Payload.data() + old, available);
        return true;
    }
    std::vector<uint8_t> Payload;
};

inline CChunkNode *CreateTestBase()
{
    return new CTestNode(ZMODEL_TEST_TAG_BASE);
}
inline CChunkNode *CreateTestMesh()
{
    return new CTestMeshNode;
}
inline CChunkNode *CreateTestOther()
{
    return new CTestNode(ZMODEL_TEST_TAG_OTHER);
}

inline bool RegisterTestNodes()
{
    return CChunkRegistry::Register(ZMODEL_TEST_TAG_BASE, CreateTestBase) &&
           CChunkRegistry::Register(ZMODEL_TEST_TAG_MESH, CreateTestMesh) &&
           CChunkRegistry::Register(ZMODEL_TEST_TAG_OTHER, CreateTestOther) &&
           CChunkRegistry::Register(ZMODEL_TEST_TAG_PROGRESSIVE,
                                    [] { return static_cast<CChunkNode *>(new CProgressiveNode); });
}

inline const bool ZMODEL_TEST_NODES_REGISTERED = RegisterTestNodes();

inline std::string TagText(uint32_t tag)
{
    std::string text;
    for (int i = 0; i < 4; ++i)
        text.push_back(static_cast<char>(tag >> (8 * i)));
    return text;
}

// Compares two trees: tags, payloads, and the order of attachments and children.
inline bool SameTree(const CChunkNode *a, const CChunkNode *b, std::string &why)
{
    for (; a || b; a = a->GetNextSibling(), b = b->GetNextSibling()) {
        if (!a || !b) {
            why = "list lengths differ";
            return false;
        }
        if (a->GetTag() != b->GetTag()) {
            why = "tag " + TagText(a->GetTag()) + " vs " + TagText(b->GetTag());
            return false;
        }
        auto *ta = dynamic_cast<const CTestNode *>(a);
        auto *tb = dynamic_cast<const CTestNode *>(b);
        if (ta && tb && ta->Payload != tb->Payload) {
            why = "payload of " + TagText(a->GetTag());
            return false;
        }
        for (const CChunkNode *c = b->GetFirstAttachment(); c; c = c->GetNextSibling())
            if (c->GetParent() != b) {
                why = "attachment parent link";
                return false;
            }
        for (const CChunkNode *c = b->GetFirstChild(); c; c = c->GetNextSibling())
            if (c->GetParent() != b) {
                why = "child parent link";
                return false;
            }
        if (!SameTree(a->GetFirstAttachment(), b->GetFirstAttachment(), why) ||
            !SameTree(a->GetFirstChild(), b->GetFirstChild(), why))
            return false;
    }
    return true;
}

// The logical stream of a world file: its 8 plain bytes and the bytes after
// the 12-byte block, unscrambled with the seed stored in the file itself.
inline std::vector<uint8_t> UnscrambleWorld(const std::vector<unsigned char> &file)
{
    std::vector<uint8_t> logical;
    if (file.size() < 20)
        return logical;
    logical.assign(file.begin(), file.begin() + 8);
    uint32_t state = GetU32LE(file.data() + 8);
    for (size_t i = 20; i < file.size(); ++i) {
        uint64_t next = (static_cast<uint64_t>(state) * 1664525u + 1013904223u) % 4294967296u;
        state = static_cast<uint32_t>(next % 4294967291u);
        logical.push_back(static_cast<uint8_t>(file[i] ^ (state & 0xFF)));
    }
    return logical;
}

inline uint32_t GetU32At(const std::vector<uint8_t> &bytes, size_t offset)
{
    return GetU32LE(bytes.data() + offset);
}

// Everything written to a block buffer, read out of it.
inline std::vector<uint8_t> Drain(CBlockBuffer &buffer)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(buffer.GetSize()));
    if (!bytes.empty())
        buffer.ReadOut(bytes.data());
    return bytes;
}
