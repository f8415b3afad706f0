/*
 * Checks how a vertex animation node is written. A capture method sits in the host's list as the
 * default for vertex animation and records the key positions at the moment the node hands itself
 * over, so the test can compare them with the stored keys before and after the write. The mesh
 * must receive its coder map before the write, because the write uses that map up.
 */
#include "vertexanimation.h"

#include "chunkwalker.h"
#include "meshmovable.h"
#include "meshnode.h"
#include "movable.h"
#include "vertexkeys.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Records the keys as they are when the node's payload is written.
class CCaptureMethod : public CCompressionMethod
{
  public:
    // The node arrives as the compressed object itself, so the cast leads to its keys. Seen is
    // refilled on each call, key by key, with three floats a vertex.
    bool Write(CChunkStream &, CCompressedObject *object, uint32_t) override
    {
        auto *node = dynamic_cast<CNodeVEBK *>(object);
        const CVertexKeys *keys = node->GetKeys();
        Seen.clear();
        for (int32_t k = 0; k < keys->GetKeyCount(); ++k)
            for (int32_t v = 0; v < keys->GetVertexCount(); ++v) {
                const CVector3 p = keys->GetVertex(k, v);
                Seen.insert(Seen.end(), {p.x, p.y, p.z});
            }
        ++Calls;
        return true;
    }
    std::vector<float> Seen;
    int Calls = 0;
};

class CHost : public CWorldHost
{
  public:
    CHost()
    {
        Method = new CCaptureMethod;
        Method->SetKind(ZWORLD_METHOD_VERTEX_ANIMATION);
        Method->SetDefault(true);
        List.Append(Method);
    }
    CCompressionMethodList *GetCompressionMethods() override { return &List; }
    CCompressionMethodList List;
    CCaptureMethod *Method;
};

} // namespace

TEST(VertexAnimation, WriteUsesTheCoderOrderThenRestoresTheKeysAndFreesTheMap)
{
    CHost host;
    CMeshNode mesh;
    CMovableMesh movable;
    movable.SetShape(&mesh);
    auto *keys = new CVertexKeys;
    keys->Allocate(2, 3);
    for (int32_t k = 0; k < 2; ++k)
        for (int32_t v = 0; v < 3; ++v)
            keys->SetVertex(k, v, float(10 * k + v), 0, 0);
    movable.SetVertexKeys(keys);
    auto positions = [&] {
        std::vector<float> all;
        for (int32_t slot = 0; slot < 2; ++slot)
            all.insert(all.end(), keys->GetStoredKey(slot), keys->GetStoredKey(slot) + 9);
        return all;
    };
    const std::vector<float> before = positions();
    // Coded vertex i was vertex map[i]; the entry 7 lies beyond the key set
    // and is skipped (the key keeps its own position there).
    const uint32_t map[] = {2, 7, 0, 1};
    mesh.OnGeometryReordered(0, nullptr, 0, nullptr, 4, map);
    CNodeVEBK node;
    node.SetWorld(&host);
    node.SetMovable(&movable);

    BytesWritten([&](CChunkStream &s) { EXPECT_TRUE(node.Write(s)); });
    ASSERT_EQ(host.Method->Calls, 1);
    // Key 0 starts with x values 0, 1, 2. Coded vertex 0 takes vertex 2, coded 1 keeps its own 1
    // because 7 is out of range, and coded 2 takes vertex 0, giving 2, 1, 0. The map's fourth
    // entry has no slot in a three-vertex key.
    const std::vector<float> expected = {2, 0, 0, 1, 0, 0, 0, 0, 0, 12, 0, 0, 11, 0, 0, 10, 0, 0};
    EXPECT_EQ(host.Method->Seen, expected);
    EXPECT_EQ(positions(), before);
    EXPECT_TRUE(mesh.GetCoderMap().empty());
    EXPECT_EQ(keys->Method, host.Method);
    movable.SetShape(nullptr);
}

TEST(VertexAnimation, NodeWithoutMovableOrKeysWritesNothing)
{
    CHost host;
    CNodeVEBK node;
    node.SetWorld(&host);
    // Having nothing to write counts as success: the result is true and the stream stays empty.
    EXPECT_TRUE(BytesWritten([&](CChunkStream &s) { EXPECT_TRUE(node.Write(s)); }).empty());
    // A movable without vertex keys has nothing to write either.
    CMovableMesh movable;
    node.SetMovable(&movable);
    EXPECT_TRUE(BytesWritten([&](CChunkStream &s) { EXPECT_TRUE(node.Write(s)); }).empty());
    EXPECT_EQ(host.Method->Calls, 0);
    EXPECT_EQ(node.GetWritePriority(), 125);
    EXPECT_TRUE(node.HasTag(ChunkTag("VEBK")));
}
