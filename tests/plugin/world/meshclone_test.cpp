/*
 * Tests how meshes of equal geometry are found, marked as clones and later filled from their
 * source. IsSameGeometry() compares two prepared meshes, MarkClones() applies that test to a whole
 * tree and gives each match its source and the "Clone" method, and ResolveClone() goes the other
 * way: it finds the source by its link number and copies the geometry.
 */
#include "meshnode.h"

#include "compressionmethod.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A quad of two triangles with texture coordinates.
void MakeQuad(CMeshNode &mesh, float offset = 0.0f, float uvShift = 0.0f, bool withUVs = true)
{
    // The offset moves the x of the second vertex only and uvShift the u of its mapping, so two
    // quads differ in exactly one number.
    const float points[] = {0, 0, 0, 1 + offset, 0, 0, 1, 1, 0, 0, 1, 0};
    const float uvs[] = {0, 0, 1 + uvShift, 0, 1, 1, 0, 1};
    const uint32_t a[] = {0, 1, 2};
    const uint32_t b[] = {0, 2, 3};
    mesh.SetVertices(points, 4);
    if (withUVs)
        mesh.SetUVs(uvs, 4);
    auto *first = new CMeshPolygon(3, withUVs, a, withUVs ? a : nullptr, 0, nullptr, true);
    first->Append(new CMeshPolygon(3, withUVs, b, withUVs ? b : nullptr, 0, nullptr, true));
    mesh.SetPolygons(first);
    delete first;
    // Preparing comes last, when vertices, mapping and polygons are all in place.
    mesh.Prepare();
}

struct CCloneList
{
    // A list with one mesh method, known by its name "Clone": this is what MarkClones() must set
    // on the meshes it marks.
    CCloneList()
    {
        Clone = new CCompressionMethod;
        Clone->SetKind(ZWORLD_METHOD_MESH);
        Clone->SetName("Clone");
        List.Append(Clone);
    }
    CCompressionMethodList List;
    CCompressionMethod *Clone;
};

} // namespace

TEST(MeshClone, SameGeometryComparesPositionsMappingAndTriangles)
{
    struct Case
    {
        const char *Name;
        float Offset;
        float UVShift;
        bool WithUVs;
        bool Same;
    };
    // Positions may differ a little: 5e-6 still counts as equal and 1e-5 no longer does. Mapping
    // present on one side only makes the meshes different.
    const Case cases[] = {
        {"equal", 0, 0, true, true},
        {"position 1e-5 apart", 1e-5f, 0, true, false},
        {"position 5e-6 apart", 5e-6f, 0, true, true},
        {"mapping differs", 0, 0.25f, true, false},
        {"no mapping", 0, 0, false, false},
    };
    for (const Case &c : cases) {
        CMeshNode a, b;
        MakeQuad(a);
        MakeQuad(b, c.Offset, c.UVShift, c.WithUVs);
        EXPECT_EQ(a.IsSameGeometry(b), c.Same) << c.Name;
        EXPECT_EQ(b.IsSameGeometry(a), c.Same) << c.Name;
        // A mesh is not the same geometry as itself, so a search through a tree that contains the
        // source does not mark the source.
        EXPECT_FALSE(a.IsSameGeometry(a)) << c.Name;
    }
}

TEST(MeshClone, MarkClonesMarksEqualMeshesOfTheWholeTreeOnce)
{
    CCloneList methods;
    CChunkNode root;
    auto *source = new CMeshNode;
    auto *same = new CMeshNode;
    auto *remapped = new CMeshNode;
    auto *nested = new CMeshNode;
    MakeQuad(*source);
    MakeQuad(*same);
    MakeQuad(*remapped, 0, 0.5f);
    MakeQuad(*nested);
    root.AddChild(source);
    root.AddChild(same);
    root.AddChild(remapped);
    same->AddChild(nested);
    // The search starts at the first child and covers its siblings and all below them, which is
    // how the nested mesh is reached.
    source->MarkClones(root.GetFirstChild(), methods.List);
    EXPECT_EQ(same->GetCloneSource(), source);
    EXPECT_EQ(nested->GetCloneSource(), source);
    EXPECT_EQ(same->GetCompressionMethod(), methods.Clone);
    EXPECT_EQ(remapped->GetCloneSource(), nullptr);
    EXPECT_EQ(remapped->GetCompressionMethod(), nullptr);
    EXPECT_EQ(source->GetCloneSource(), nullptr);
    // A clone never becomes a source.
    same->MarkClones(root.GetFirstChild(), methods.List);
    EXPECT_EQ(source->GetCloneSource(), nullptr);
}

TEST(MeshClone, ResolveCloneCopiesTheSourceFoundByLink)
{
    CChunkNode root;
    auto *source = new CMeshNode;
    auto *clone = new CMeshNode;
    MakeQuad(*source);
    source->SetLinkValue(5);
    root.AddChild(source);
    root.AddChild(clone);
    EXPECT_FALSE(clone->ResolveClone(&root)); // no clone link
    clone->SetCloneLink(9);
    EXPECT_FALSE(clone->ResolveClone(&root)); // no mesh with that link
    clone->SetCloneLink(5);
    ASSERT_TRUE(clone->ResolveClone(&root));
    // A resolved clone drops its link, set back to -1, since it now holds geometry of its own:
    // four vertices, two triangles and four mapping points.
    EXPECT_EQ(clone->GetCloneLink(), -1);
    EXPECT_EQ(clone->GetVertexCount(), 4);
    EXPECT_EQ(clone->GetPolygonCount(), 2);
    EXPECT_EQ(clone->GetUVCount(), 4);
}
