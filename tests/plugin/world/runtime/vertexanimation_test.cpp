/*
 * Checks that a vertex animation node hands its keys to the compression method in the mesh coder's
 * vertex order and puts them back afterwards. The map travels from the mesh through the movable's
 * shape to the node, while the host supplies a default method that copies the keys it is shown.
 */
#include "vertexanimation.h"

#include "chunkwalker.h"
#include "meshnode.h"
#include "movable.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Records the keys as they are when the node's payload is written.
class CCaptureMethod : public CCompressionMethod
{
  public:
    bool Write(CChunkStream &, CCompressedObject *object, uint32_t) override
    {
        auto *node = dynamic_cast<CNodeVEBK *>(object);
        const CVertexKeyRows *keys = node->GetKeys();
        // The keys are copied because the node restores their order once Write returns. Each
        // vertex of each key has three floats.
        Seen.assign(keys->GetPositions(), keys->GetPositions() + static_cast<size_t>(keys->GetVertexCount()) *
                                                                     keys->GetKeyCount() * 3);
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
    CMovable movable;
    movable.SetShape(&mesh);
    CVertexKeyRows keys(3, 2);
    for (uint32_t k = 0; k < 2; ++k)
        for (uint32_t v = 0; v < 3; ++v) {
            // The x value names its origin: 12 is vertex 2 of key 1.
            const float p[3] = {float(10 * k + v), 0, 0};
            keys.SetPosition(k, v, p);
        }
    const std::vector<float> before(keys.GetPositions(), keys.GetPositions() + 18);
    // Coded vertex i was vertex map[i]; the entry 7 lies beyond the key set
    // and is skipped (the key keeps its own position there).
    const uint32_t map[] = {2, 7, 0, 1};
    mesh.OnGeometryReordered(0, nullptr, 0, nullptr, 4, map);
    CNodeVEBK node;
    node.SetWorld(&host);
    node.SetMovable(&movable, &keys);

    BytesWritten([&](CChunkStream &s) { EXPECT_TRUE(node.Write(s)); });
    ASSERT_EQ(host.Method->Calls, 1);
    // Places 0 and 2 take vertices 2 and 0, and place 1 keeps its own because 7 is out of range.
    // The fourth map entry has no place in a set of three vertices. Key 0 becomes 2, 1, 0 and key
    // 1 becomes 12, 11, 10.
    const std::vector<float> expected = {2, 0, 0, 1, 0, 0, 0, 0, 0, 12, 0, 0, 11, 0, 0, 10, 0, 0};
    EXPECT_EQ(host.Method->Seen, expected);
    EXPECT_EQ(std::vector<float>(keys.GetPositions(), keys.GetPositions() + 18), before);
    EXPECT_TRUE(mesh.GetCoderMap().empty());
    EXPECT_EQ(keys.GetCompressionMethod(), host.Method);
    // The mesh lives on the stack, so it is detached before the movable is destroyed.
    movable.SetShape(nullptr);
}

TEST(VertexAnimation, NodeWithoutMovableOrKeysWritesNothing)
{
    CHost host;
    CNodeVEBK node;
    node.SetWorld(&host);
    // Having nothing to write counts as success: Write returns true and leaves the stream empty. A
    // movable without keys, below, is treated the same.
    EXPECT_TRUE(BytesWritten([&](CChunkStream &s) { EXPECT_TRUE(node.Write(s)); }).empty());
    CMovable movable;
    node.SetMovable(&movable, nullptr);
    EXPECT_TRUE(BytesWritten([&](CChunkStream &s) { EXPECT_TRUE(node.Write(s)); }).empty());
    EXPECT_EQ(host.Method->Calls, 0);
    EXPECT_EQ(node.GetWritePriority(), 125);
    EXPECT_TRUE(node.HasTag(ChunkTag("VEBK")));
}
