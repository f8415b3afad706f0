#pragma once
// World files put together record by record, as the world's writer frames
// and scrambles them, for readers that must meet records no writer of ours
// makes (damaged masters, containers that take another's place).

#include "chunkfile.h"
#include "containers.h"
#include "scenenode.h"
#include "worldcontainer.h"
#include "worldtesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

// A node record as the world file frames it: tag, payload length + 5,
// parent id, flags, payload.
inline std::vector<uint8_t> NodeRecord(const char (&tag)[5], uint32_t parent,
                                       const std::vector<uint8_t> &payload = {})
{
    std::vector<uint8_t> bytes;
    PutTag(bytes, tag);
    PutU32(bytes, static_cast<uint32_t>(payload.size()) + 5);
    PutU32(bytes, parent);
    bytes.push_back(0);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

// A master payload put together packet by packet.
struct CMasterPackets
{
    explicit CMasterPackets(uint32_t count) { PutU32(Bytes, count); }
    void Packet(uint32_t slot, const std::vector<uint8_t> &data)
    {
        PutU32(Bytes, slot);
        PutU32(Bytes, static_cast<uint32_t>(data.size()));
        Bytes.insert(Bytes.end(), data.begin(), data.end());
    }
    void End(uint32_t slot) { Packet(slot, {}); }
    std::vector<uint8_t> Bytes;
};

// A world whose ids 0 and 1 are itself and a scene node below it, as a
// reader that numbers records has them when a master follows the owner.
inline CSceneNode *AddOwnerAsIdOne(CWorldContainer &world)
{
    auto *owner = new CSceneNode;
    world.AddChild(owner);
    world.SetIdEntry(0, &world);
    world.SetIdEntry(1, owner);
    world.NextId();
    world.NextId();
    return owner;
}

// Reads a master's payload into the world as the master's own reader does.
inline bool ReadMasterPayload(CWorldContainer &world, const std::vector<uint8_t> &bytes)
{
    CMasterNode reader;
    world.AddAttachment(&reader);
    const bool read = ReadPayload(reader, bytes);
    reader.Detach();
    return read;
}

// Every node below the world lists its parent and its root rightly, and
// every id handed out names a node of the tree or nothing. Answers the
// depth of the deepest node.
inline int32_t ExpectWholeTree(CWorldContainer &world)
{
    std::set<const CChunkNode *> nodes;
    std::vector<std::pair<CChunkNode *, int32_t>> pending{{&world, 0}};
    int32_t deepest = 0;
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        nodes.insert(node);
        deepest = std::max(deepest, depth);
        for (CChunkNode *list : {node->GetFirstAttachment(), node->GetFirstChild()})
            for (CChunkNode *child = list; child; child = child->GetNextSibling()) {
                EXPECT_EQ(child->GetParent(), node);
                EXPECT_EQ(child->GetRoot(), &world);
                pending.emplace_back(child, depth + 1);
            }
    }
    const int32_t ids = world.NextId();
    for (int32_t id = 0; id < ids; ++id) {
        if (CChunkNode *node = world.GetById(id)) {
            EXPECT_EQ(nodes.count(node), 1u) << "id " << id << " names a node outside the tree";
        }
    }
    return deepest;
}

// A world file of the given records, scrambled and framed as the world's
// writer does it.
inline void WriteWorldFile(const std::string &path, const std::vector<std::vector<uint8_t>> &records)
{
    std::vector<uint8_t> bytes;
    PutU32(bytes, ZWORLD_FILE_TAG);
    PutU32(bytes, ZWORLD_FILE_VERSION);
    for (const std::vector<uint8_t> &record : records)
        bytes.insert(bytes.end(), record.begin(), record.end());
    PutU32(bytes, ZMODEL_TAG_END);
    CChunkFile file(path, "wb", 8);
    ASSERT_EQ(file.Write(bytes.data(), 1, static_cast<int32_t>(bytes.size())),
              static_cast<int32_t>(bytes.size()));
    ASSERT_TRUE(file.Close());
}
