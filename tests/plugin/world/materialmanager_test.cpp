/*
 * Checks that the manager's record of which meshes use which material stays in step with the
 * materials in the meshes' polygon slots. The fixture builds a world of materials and small
 * meshes; a test registers meshes, changes slots or asks for copies through the manager, then
 * compares entries, slots and the world's material list. A test that moves a slot with
 * SetSlotMaterial() calls Flush() before it reads the entries. The parameterized suite at the end
 * deletes nodes in several orders and works out the expected users from the slots after each
 * deletion.
 */
#include "materialmanager.h"
#include "materialnode.h"
#include "meshobject.h"
#include "texturenodes.h"
#include "worldtesting.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

// The meshes an entry records, as plain pointers.
std::vector<CMeshObject *> UsersOf(const CMaterialUse *entry)
{
    // The order of the entry's list is kept, so comparing the result with a vector of several
    // meshes would also compare their order. The tests here compare it with a single mesh.
    return {entry->Meshes.begin(), entry->Meshes.end()};
}

class MaterialManager : public ::testing::Test
{
  protected:
    CMaterialNode *Material(const char *name, uint32_t index)
    {
        auto *material = new CMaterialNode;
        material->SetName(name);
        material->SetIndex(index);
        // The node is handed to the world and the fixture keeps no pointer to delete. A test that
        // removes a material itself has to detach it first, as Delete() does further down.
        World.AddMaterial(material);
        return material;
    }

    // A mesh of `slots` triangles, each on the given material; below parent
    // when one is given, else at the top of the world.
    CMeshObject *Mesh(const char *name, CMaterialNode *material, int slots = 2, CChunkNode *parent = nullptr)
    {
        auto *mesh = new CMeshObject;
        mesh->SetName(name);
        const float vertices[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        mesh->SetVertices(vertices, 3);
        const uint32_t corners[3] = {0, 1, 2};
        CMeshPolygon *chain = nullptr, *tail = nullptr;
        for (int i = 0; i < slots; ++i) {
            auto *polygon = new CMeshPolygon(3, false, corners, nullptr, 7, material, true);
            // Append() returns the new end of the chain, so slot i of the mesh comes from the
            // polygon made in round i.
            tail = chain ? tail->Append(polygon) : (chain = polygon);
        }
        mesh->SetPolygons(chain);
        // SetPolygons() has built the mesh's own triangles from the chain by now. Deleting the
        // first polygon deletes those linked behind it.
        delete chain;
        if (parent)
            parent->AddChild(mesh);
        else
            World.AddNode(mesh);
        return mesh;
    }

    int MaterialCount() const
    {
        int count = 0;
        for (CChunkNode *node = World.GetFirstMaterial(); node; node = node->GetNextSibling())
            ++count;
        return count;
    }

    // The manager holds a pointer to the world, so the world must be declared first: members are
    // destroyed in reverse order and the manager then goes while its world still exists.
    CWorldContainer World;
    CMaterialManager Manager{&World};
};

// Keeps the visited materials in call order, repeats included, so the size of Seen also tells
// whether a material shared by several meshes was visited more than once.
class CRecordingVisitor : public CMaterialVisitor
{
  public:
    void Visit(CMaterialNode *material) override { Seen.push_back(material); }
    std::vector<CMaterialNode *> Seen;
};

} // namespace

// The mesh with the reserved bounds name is offered by all three routes: registration, a direct
// AddUse() and a slot change. None of them may record it, while an ordinary mesh on the same
// material is recorded.
TEST_F(MaterialManager, BoundingBoxMeshIsNeverAUser)
{
    CMaterialNode *material = Material("m", 0);
    CMeshObject *box = Mesh(ZWORLD_BOUNDS_MESH_NAME, material);
    CMeshObject *head = Mesh("head", material);
    Manager.RegisterAll();
    Manager.AddUse(material, box);
    // The slot change is refused as a whole: slot 0 must still hold the first material afterwards,
    // not "other".
    Manager.SetSlotMaterial(box, 0, Material("other", 1));
    ASSERT_NE(Manager.FindEntry(material), nullptr);
    EXPECT_EQ(UsersOf(Manager.FindEntry(material)), std::vector<CMeshObject *>{head});
    EXPECT_EQ(box->GetPolygons()[0].Material, material);
    EXPECT_EQ(Manager.GetMaterialForMesh(box), nullptr);
}

// A copy's name is the source's name with "A" appended until it is free: "skinA" is taken, so the
// copy becomes "skinAA". Its number is one above the highest ordinary number, 3 + 1 = 4; the
// material with the reserved number does not count.
TEST_F(MaterialManager, CopiesGetUniqueNamesAndTheNextInstanceNumber)
{
    CMaterialNode *skin = Material("skin", 3);
    Material("skinA", ZWORLD_RESERVED_INSTANCE);
    CMeshObject *mesh = Mesh("head", skin);
    Manager.RegisterMesh(mesh);
    CMaterialNode *copy = Manager.CopyMaterial(skin, false);
    EXPECT_EQ(copy->GetName(), "skinAA");
    EXPECT_EQ(copy->GetIndex(), 4u);
    EXPECT_EQ(copy->GetParent(), World.GetMaterialContainer());
}

// The source lies on the stack outside the world, so its number 12 has no influence and numbering
// starts at 0. A source without a name gives a copy called "NoName", and the copy does join the
// world.
TEST_F(MaterialManager, FirstCopyInAnEmptyWorldIsInstanceZero)
{
    CMaterialNode loose;
    loose.SetIndex(12);
    CMaterialNode *copy = Manager.CopyMaterial(&loose, false);
    EXPECT_EQ(copy->GetIndex(), 0u);
    EXPECT_EQ(copy->GetName(), "NoName");
    EXPECT_EQ(MaterialCount(), 1);
}

// With 1500 characters the appended "A" is the first thing a fixed buffer would lose, so comparing
// the whole name shows that nothing was cut. Texture names follow the same rule.
TEST_F(MaterialManager, LongNamesGrowInsteadOfBeingCut)
{
    const std::string name(1500, 'n');
    CMaterialNode *material = Material(name.c_str(), 0);
    CMaterialNode *copy = Manager.CopyMaterial(material, false);
    EXPECT_EQ(copy->GetName(), name + "A");

    // The pixel vector is a temporary that dies at the end of this statement, so the node must
    // take over the pixels inside its constructor.
    auto *texture = new CRgbImageNode(name.c_str(), 2, 2, TestPixels(2, 2, false).data());
    World.AddTexture(texture);
    material->SetTextureName(name.c_str());
    CTextureNode *textureCopy = Manager.CopyTexture(copy, texture, false);
    EXPECT_EQ(textureCopy->GetName(), name + "A");
}

// Making a shared material private for one mesh has to move all slots of that mesh, not just the
// first one, and has to move its use from the old entry to the new one.
TEST_F(MaterialManager, PrivateMaterialLeavesOtherMeshesOnTheSource)
{
    CMaterialNode *shared = Material("shared", 0);
    CMeshObject *first = Mesh("first", shared);
    CMeshObject *second = Mesh("second", shared);
    Manager.RegisterAll();
    // Read before the call, so that the later comparison shows the slot change was also counted as
    // a change of the mesh.
    const uint32_t changes = first->GetChangeCounter();
    CMaterialNode *own = Manager.GetPrivateMaterial(shared, first, false);
    ASSERT_NE(own, shared);
    EXPECT_EQ(first->GetPolygons()[0].Material, own);
    EXPECT_EQ(first->GetPolygons()[1].Material, own);
    EXPECT_EQ(second->GetPolygons()[0].Material, shared);
    EXPECT_GT(first->GetChangeCounter(), changes);
    EXPECT_EQ(UsersOf(Manager.FindEntry(shared)), std::vector<CMeshObject *>{second});
    EXPECT_EQ(UsersOf(Manager.FindEntry(own)), std::vector<CMeshObject *>{first});
    // Now private: asking again changes nothing.
    EXPECT_EQ(Manager.GetPrivateMaterial(own, first, false), own);
    EXPECT_EQ(Manager.GetMaterialForMesh(first), own);
}

// A mesh has two slots but is one user, so it may leave an entry only when no slot names that
// material any longer. The slots are moved one at a time to see the state between.
TEST_F(MaterialManager, MeshLeavesUsersWhenItsLastSlotMovesOff)
{
    CMaterialNode *a = Material("a", 0);
    CMaterialNode *b = Material("b", 1);
    CMeshObject *mesh = Mesh("mesh", a);
    Manager.RegisterMesh(mesh);
    Manager.SetSlotMaterial(mesh, 0, b);
    Manager.Flush();
    EXPECT_TRUE(Manager.FindEntry(a)->Uses(mesh)); // slot 1 still refers to it
    EXPECT_TRUE(Manager.FindEntry(b)->Uses(mesh));
    Manager.SetSlotMaterial(mesh, 1, b);
    Manager.Flush();
    EXPECT_FALSE(Manager.FindEntry(a)->Uses(mesh));
    // An entry that loses its last user is not removed; it stays and is what FindFreeEntry()
    // returns.
    EXPECT_EQ(Manager.FindFreeEntry(), Manager.FindEntry(a));
    EXPECT_EQ(Manager.CountMeshMaterials(mesh), 1);
    // Positions count distinct materials, not slots. Both slots now hold b, so position 0 is b and
    // position 1 is past the end and gives null.
    EXPECT_EQ(Manager.GetMeshMaterial(mesh, 0), b);
    EXPECT_EQ(Manager.GetMeshMaterial(mesh, 1), nullptr);
}

// A mesh whose slots hold no material must not cause one to be created, and the tree walk must not
// hand a null material to the visitor. The count taken beforehand shows that the world's list did
// not grow.
TEST_F(MaterialManager, MeshWithoutMaterialGetsNone)
{
    CMeshObject *bare = Mesh("bare", nullptr);
    Manager.RegisterAll();
    const int before = MaterialCount();
    EXPECT_EQ(Manager.GetMaterialForMesh(bare), nullptr);
    EXPECT_EQ(Manager.GetPrivateMeshMaterial(bare, true), nullptr);
    CRecordingVisitor visitor;
    Manager.PrepareTree(World.GetFirstNode(), &visitor);
    EXPECT_TRUE(visitor.Seen.empty());
    EXPECT_EQ(MaterialCount(), before);
}

// A material that has an entry but no users is replaced by the next copy, which takes over its
// name, number and position. Were the copy simply added, the numbering rule would give it 10 + 1 =
// 11 rather than 9.
TEST_F(MaterialManager, UnusedMaterialGivesItsPlaceToACopy)
{
    CMaterialNode *source = Material("source", 5);
    CMaterialNode *unused = Material("unused", 9);
    Material("after", 10);
    CMeshObject *mesh = Mesh("mesh", source);
    Manager.RegisterMesh(mesh);
    // A null mesh creates the entry without any user, which is what makes this material free to be
    // replaced.
    Manager.AddUse(unused, nullptr);
    CMaterialNode *copy = Manager.CopyMaterial(source, false);
    EXPECT_EQ(copy->GetName(), "unused");
    EXPECT_EQ(copy->GetIndex(), 9u);
    // The old pointer serves the test only as a lookup key from here on, since its node has been
    // replaced.
    EXPECT_EQ(Manager.FindEntry(unused), nullptr);
    std::vector<std::string> names;
    for (CChunkNode *node = World.GetFirstMaterial(); node; node = node->GetNextSibling())
        names.push_back(dynamic_cast<CMaterialNode *>(node)->GetName());
    // The material "after" is there to show the position: a copy added at the end of the list
    // would come behind it.
    EXPECT_EQ(names, (std::vector<std::string>{"source", "unused", "after"}));
}

TEST_F(MaterialManager, TexturesAreReusedWhenEqualAndCopiedOtherwise)
{
    const std::vector<uint8_t> pixels = TestPixels(4, 4, false);
    auto *texture = new CRgbImageNode("tex", 4, 4, pixels.data());
    World.AddTexture(texture);
    CMaterialNode *material = Material("m", 0);
    material->SetTextureName("tex");
    material->ResolveTexture(texture);
    ASSERT_EQ(material->GetTexture(), texture);
    // The last argument allows reuse: with true the equal texture itself comes back, with false a
    // new node with the same pixels is made.
    EXPECT_EQ(Manager.CopyTexture(material, texture, true), texture);
    CTextureNode *copy = Manager.CopyTexture(material, texture, false);
    ASSERT_NE(copy, texture);
    EXPECT_EQ(copy->GetName(), "texA");
    EXPECT_TRUE(copy->HasTag(ZWORLD_TAG_RGB_IMAGE));
    // A 4 by 4 image at four bytes a pixel has 64 bytes.
    EXPECT_EQ(std::vector<uint8_t>(copy->GetPixels(), copy->GetPixels() + 64),
              std::vector<uint8_t>(texture->GetPixels(), texture->GetPixels() + 64));

    // CopyMaterial() takes the same choice for the texture: with false the copy names "texA", with
    // true it goes on naming "tex".
    CMaterialNode *materialCopy = Manager.CopyMaterial(material, false);
    EXPECT_EQ(materialCopy->GetTextureName(), "texA");
    EXPECT_EQ(Manager.CopyMaterial(material, true)->GetTextureName(), "tex");
}

// One material is shared by a mesh, the mesh below it and a third mesh outside that tree. Making
// the tree private must give the two inner meshes one common copy and leave the outer mesh alone.
TEST_F(MaterialManager, TreeOperationsReachEveryMeshBelow)
{
    CMaterialNode *shared = Material("shared", 0);
    CMeshObject *top = Mesh("top", shared);
    CMeshObject *child = Mesh("child", shared, 1, top);
    CMeshObject *outside = Mesh("outside", shared);
    Manager.RegisterAll();
    EXPECT_FALSE(Manager.IsUsedOnlyWithin(top, shared));
    CRecordingVisitor visitor;
    Manager.MakeTreeMaterialsPrivate(top, &visitor, true);
    ASSERT_EQ(visitor.Seen.size(), 1u);
    CMaterialNode *own = visitor.Seen[0];
    EXPECT_NE(own, shared);
    EXPECT_EQ(top->GetPolygons()[0].Material, own);
    EXPECT_EQ(child->GetPolygons()[0].Material, own);
    EXPECT_EQ(outside->GetPolygons()[0].Material, shared);
    // IsUsedOnlyWithin() also accepts users below the given mesh, IsUsedOnlyBy() accepts just the
    // mesh itself. The child uses the copy too, so the first holds and the second does not.
    EXPECT_TRUE(Manager.IsUsedOnlyWithin(top, own));
    EXPECT_FALSE(Manager.IsUsedOnlyBy(top, own));
    EXPECT_EQ(Manager.GetMaterials(top, true), std::vector<CMaterialNode *>{own});

    // Each of the two materials in use is replaced by a copy. The entries of the old ones must go
    // with them, which leaves two entries and not four.
    Manager.DuplicateAll(World.GetFirstNode());
    EXPECT_NE(top->GetPolygons()[0].Material, own);
    EXPECT_NE(outside->GetPolygons()[0].Material, shared);
    EXPECT_EQ(Manager.FindEntry(own), nullptr);
    EXPECT_EQ(Manager.FindEntry(shared), nullptr);
    EXPECT_EQ(Manager.GetEntries().size(), 2u);
}

namespace {

// Nodes a host detaches and deletes one after another, by name.
struct CDeletionCase
{
    const char *Name;
    std::vector<std::string> Order;
};

class MaterialManagerDeletion : public MaterialManager, public ::testing::WithParamInterface<CDeletionCase>
{
  protected:
    // Materials m1 to m3; meshes a to d, each on two of them (one per
    // slot), so that every list has users after the one that leaves it.
    void SetUp() override
    {
        // The right side of an assignment is evaluated before the left one, so size() is read
        // before the new key is inserted: m1 gets number 0, m2 gets 1 and m3 gets 2.
        for (const char *name : {"m1", "m2", "m3"})
            Materials[name] = Material(name, static_cast<uint32_t>(Materials.size()));
        // By this layout m1 is used by a, b and d, m2 by a, b and c, and m3 by c and d.
        const std::vector<std::tuple<const char *, const char *, const char *>> layout = {
            {"a", "m1", "m2"}, {"b", "m1", "m2"}, {"c", "m2", "m3"}, {"d", "m1", "m3"}};
        for (const auto &[name, first, second] : layout) {
            // Mesh() puts both slots on the first material; slot 1 is then moved to the second.
            CMeshObject *mesh = Mesh(name, Materials[first]);
            Manager.SetSlotMaterial(mesh, 1, Materials[second]);
            Meshes[name] = mesh;
        }
        Manager.Flush();
        Manager.RegisterAll();
    }

    // Takes the node out of the fixture's maps before deleting it, because the check that follows
    // walks these maps and must not meet a deleted node. An unknown name makes at() throw.
    void Delete(const std::string &name)
    {
        CChunkNode *node = nullptr;
        if (const auto found = Materials.find(name); found != Materials.end()) {
            node = found->second;
            Materials.erase(found);
        } else {
            node = Meshes.at(name);
            // The name may refer to the key inside this very map, as in the final loop of the
            // test, so it must not be read after this line.
            Meshes.erase(name);
        }
        // The manager is not told anything here: its records must follow from the removal of the
        // node alone.
        node->Detach();
        delete node;
    }

    // Every entry lists exactly the meshes whose slots name its material,
    // as the slots themselves tell.
    void ExpectRecordsFollowTheSlots()
    {
        // There is one entry for each living material, including those whose users have all gone.
        EXPECT_EQ(Manager.GetEntries().size(), Materials.size());
        for (const auto &[name, material] : Materials) {
            SCOPED_TRACE(name);
            std::set<CMeshObject *> expected;
            for (const auto &[meshName, mesh] : Meshes)
                for (int32_t i = 0; i < mesh->GetPolygonCount(); ++i)
                    if (mesh->GetPolygons()[i].Material == material)
                        expected.insert(mesh);
            const CMaterialUse *entry = Manager.FindEntry(material);
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(std::set<CMeshObject *>(entry->Meshes.begin(), entry->Meshes.end()), expected);
            // The set above hides repeats. Comparing the sizes as well catches a mesh that is
            // listed twice in one entry.
            EXPECT_EQ(entry->Meshes.size(), expected.size());
        }
        for (const auto &[name, mesh] : Meshes)
            EXPECT_EQ(Manager.CountMeshMaterials(mesh),
                      static_cast<int32_t>(Manager.GetMaterials(mesh, false).size()))
                << name;
    }

    // The two maps hold just the nodes that are still alive, sorted by name.
    std::map<std::string, CMaterialNode *> Materials;
    std::map<std::string, CMeshObject *> Meshes;
};

} // namespace

// A deleted mesh leaves every entry that lists it and nothing else, and a
// deleted material takes its entry along, whatever the order: the users that
// take a leaving mesh's place in a list are found there when they go too.
TEST_P(MaterialManagerDeletion, DeletedNodesLeaveOnlyTheirOwnRecords)
{
    for (const std::string &name : GetParam().Order) {
        SCOPED_TRACE(name);
        Delete(name);
        ExpectRecordsFollowTheSlots();
    }
    // A mesh made now (perhaps where a deleted one was) is recorded afresh.
    if (!Materials.empty()) {
        // This block is skipped when the case has deleted all three materials, since the new mesh
        // needs one to stand on.
        Meshes["e"] = Mesh("e", Materials.begin()->second);
        Manager.RegisterMesh(Meshes["e"]);
        ExpectRecordsFollowTheSlots();
    }
    // After this loop the lists of all remaining materials must be empty, though the entries
    // themselves remain.
    while (!Meshes.empty())
        Delete(Meshes.begin()->first);
    ExpectRecordsFollowTheSlots();
}

// The name generator's results become part of the test names, so they have to be unique and made
// of letters, digits and underscores. In the order a, d, b the list of m1 starts as a, b, d; if d
// moves to the place of a, deleting d next must find it there.
INSTANTIATE_TEST_SUITE_P(
    Orders, MaterialManagerDeletion,
    ::testing::Values(CDeletionCase{"FirstUsersFirst", {"a", "b", "c", "d"}},
                      CDeletionCase{"LastUsersFirst", {"d", "c", "b", "a"}},
                      CDeletionCase{"AMeshThenTheOneThatTookItsPlace", {"a", "d", "b"}},
                      CDeletionCase{"AMaterialBeforeItsMeshes", {"m1", "b", "a"}},
                      CDeletionCase{"MeshesAndMaterialsInTurn", {"c", "m2", "a", "m3", "d"}},
                      CDeletionCase{"EveryMaterialFirst", {"m1", "m2", "m3"}}),
    [](const ::testing::TestParamInfo<CDeletionCase> &info) { return std::string(info.param.Name); });
