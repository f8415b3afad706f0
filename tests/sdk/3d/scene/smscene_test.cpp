/*
 * Exercises a scene as the keeper of its chunks. Building a chunk with a scene pointer lists it
 * there, once in the all-chunk list and, for most kinds, again in a list for its kind, and an
 * index inside the chunk mirrors its place. Deletion, a change of scene and Clear must keep the
 * lists and the indices in step, and most of the tests check that through counts and raw pointers
 * they keep. Lookups by name and the mesh list are then checked on top of those lists. The last
 * test leaves the lists and turns to the handler registry, which is shared by the whole process.
 */
#include "smcamera.h"
#include "smchannel.h"
#include "smfilehandler.h"
#include "smformathandler.h"
#include "smmaterial.h"
#include "smmorph.h"
#include "smplacement.h"
#include "smpolygonmesh.h"
#include "smscene.h"
#include "smskeleton.h"
#include "smspeechscript.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

// Each row builds one chunk in the same scene and states the class id, the kind and the full set
// of ids it must answer to. A new chunk class needs a row here, and the totals at the end grow
// with it.
TEST(Chunk, ClassIdentifiersKindsAndAncestry)
{
    SMScene scene;
    struct Case
    {
        const char *name;
        std::function<SMChunk *()> make;
        int32_t id;
        int32_t kind;
        // Holds the chunk's own id, those of its ancestors and 0: a polygon mesh answers to 4, to
        // 7 (entity) and to 0. The light has class id 0 like the plain chunk, so its kind, 5, is
        // what tells it apart.
        std::set<int32_t> kindOf;
    } cases[] = {
        {"chunk", [&] { return new SMChunk(&scene, SMKIND_NONE); }, 0, 0, {0}},
        {"material", [&] { return new SMMaterial(&scene); }, 2, 2, {2, 0}},
        {"texture", [&] { return new SMTexture(&scene); }, 3, 1, {3, 0}},
        {"polygon mesh", [&] { return new SMPolygonMesh(&scene); }, 4, 3, {4, 7, 0}},
        {"camera", [&] { return new SMCamera(&scene); }, 5, 4, {5, 0}},
        {"entity", [&] { return new SMEntity(&scene); }, 7, 3, {7, 0}},
        {"skeleton", [&] { return new SMSkeleton(&scene); }, 8, 3, {8, 7, 0}},
        {"channel", [&] { return new SMChannel(&scene); }, 9, 6, {9, 0}},
        {"morph channel", [&] { return new SMMorphChannel(&scene); }, 10, 6, {10, 9, 0}},
        {"bone channel", [&] { return new SMBoneChannel(&scene); }, 11, 6, {11, 9, 0}},
        {"placement", [&] { return new SMPlacement(&scene); }, 12, 7, {12, 0}},
        {"instance", [&] { return new SMInstance(&scene); }, 13, 7, {13, 12, 0}},
        {"background", [&] { return new SMBackground(&scene); }, 14, 8, {14, 0}},
        {"extension", [&] { return new SMExtension(&scene); }, 15, 9, {15, 0}},
        {"audio clip", [&] { return new SMAudioClip(&scene); }, 17, 9, {17, 15, 0}},
        {"speech script", [&] { return new SMSpeechScript(&scene); }, 18, 9, {18, 15, 0}},
        {"light", [&] { return new SMLight(&scene); }, 0, 5, {0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SMChunk *chunk = c.make();
        EXPECT_EQ(chunk->GetClassID(), c.id);
        EXPECT_EQ(chunk->GetKind(), c.kind);
        EXPECT_TRUE(chunk->CanSave());
        EXPECT_TRUE(chunk->CanLoad());
        // The range runs one past the ids in the table at either end and takes in 1, 6 and 16,
        // which no row uses, so a class that answers to a foreign id is caught as well as one that
        // misses an ancestor.
        for (int32_t id = -1; id <= 19; id++)
            EXPECT_EQ(chunk->IsKindOf(id), c.kindOf.count(id) == 1) << "id " << id;
        EXPECT_EQ(chunk->GetScene(), &scene);
        EXPECT_EQ(chunk->GetName().Length(), 0);
    }
    EXPECT_EQ(scene.GetChunkCount(), 17);
    // The lists take in derived classes: polygon mesh, entity and skeleton make three entities,
    // and the plain, morph and bone channels make three channels.
    EXPECT_EQ(scene.GetEntityCount(), 3);
    EXPECT_EQ(scene.GetChannelCount(), 3);
    EXPECT_EQ(scene.GetPlacementCount(), 2);
    EXPECT_EQ(scene.GetExtensionCount(), 3);
    EXPECT_EQ(scene.GetLightCount(), 1);
    EXPECT_EQ(scene.GetMeshCount(), 1);
}

TEST(Scene, DeletingAChunkMovesTheLastIntoItsPlaceAndRenumbers)
{
    SMScene scene;
    auto *t0 = new SMTexture(&scene);
    auto *m0 = new SMMaterial(&scene);
    auto *t1 = new SMTexture(&scene);
    auto *m1 = new SMMaterial(&scene);
    auto *t2 = new SMTexture(&scene);
    EXPECT_EQ(t0->GetIndex(), 0);
    EXPECT_EQ(t2->GetIndex(), 4);

    // The order is t0 m0 t1 m1 t2. Removing index 1 moves t2, the last, into the gap and gives t0
    // t2 t1 m1, so a loop that deletes while counting upwards would skip the chunk that moved.
    delete m0;
    ASSERT_EQ(scene.GetChunkCount(), 4);
    EXPECT_EQ(scene.GetChunk(1), t2);
    EXPECT_EQ(scene.GetChunk(2), t1);
    EXPECT_EQ(scene.GetChunk(3), m1);
    EXPECT_EQ(t2->GetIndex(), 1);
    EXPECT_EQ(m1->GetIndex(), 3);
    ASSERT_EQ(scene.GetMaterialCount(), 1);
    EXPECT_EQ(scene.GetMaterial(0), m1);

    // The texture list is handled by the same rule on its own: t0 t1 t2 becomes t2 t1. In the
    // all-chunk list it is m1 that moves, from index 3 to 0.
    delete t0;
    ASSERT_EQ(scene.GetTextureCount(), 2);
    EXPECT_EQ(scene.GetTexture(0), t2);
    EXPECT_EQ(scene.GetTexture(1), t1);
    EXPECT_EQ(m1->GetIndex(), 0);
}

TEST(Scene, ChunkWithoutSceneIsListedOnlyOnceGivenOne)
{
    SMScene scene, other;
    auto *material = new SMMaterial(nullptr);
    // An index of -1 marks a chunk that is in no scene.
    EXPECT_EQ(material->GetIndex(), -1);
    material->SetScene(&scene);
    EXPECT_EQ(scene.GetMaterialCount(), 1);
    EXPECT_EQ(material->GetIndex(), 0);
    // Setting the scene it already has must not list the chunk a second time.
    material->SetScene(&scene);
    EXPECT_EQ(scene.GetChunkCount(), 1);
    // Moving to another scene also takes the chunk out of the first one, so it is never listed in
    // both.
    material->SetScene(&other);
    EXPECT_EQ(scene.GetChunkCount(), 0);
    EXPECT_EQ(other.GetMaterialCount(), 1);

    // A copy goes to the scene it is given, with the name and a fresh index.
    material->SetName("skin");
    auto *copy = new SMMaterial(&scene, *material);
    EXPECT_EQ(copy->GetScene(), &scene);
    EXPECT_TRUE(copy->GetName() == "skin");
    // The first scene is empty again by now, so the copy gets 0 from its own place there and not
    // from the source.
    EXPECT_EQ(copy->GetIndex(), 0);
}

TEST(Scene, FindByNameIsExactAndFirstInListOrder)
{
    SMScene scene;
    auto *unnamed = new SMMaterial(&scene);
    auto *skin = new SMMaterial(&scene);
    skin->SetName("Skin");
    auto *second = new SMMaterial(&scene);
    second->SetName("Skin");
    auto *mesh = new SMPolygonMesh(&scene);
    mesh->SetName("Head");
    auto *skeleton = new SMSkeleton(&scene);
    skeleton->SetName("Bones");
    auto *channel = new SMMorphChannel(&scene);
    channel->SetName("Morphs");
    auto *texture = new SMTexture(&scene);
    texture->SetName("Photo");

    // A chunk that was never named has an empty name, and a search for an empty string matches it.
    EXPECT_EQ(scene.FindMaterial(SMString()), unnamed);
    EXPECT_EQ(scene.FindMaterial("Skin"), skin);
    EXPECT_EQ(scene.FindMaterial("skin"), nullptr);
    EXPECT_EQ(scene.FindEntity("Bones"), skeleton);
    // The skeleton is in the entity list but is no mesh, so the same name succeeds in one search
    // and fails in the other.
    EXPECT_EQ(scene.FindMesh("Bones"), nullptr);
    EXPECT_EQ(scene.FindMesh("Head"), mesh);
    EXPECT_EQ(scene.FindChannel("Morphs"), channel);
    EXPECT_EQ(scene.FindTexture("Photo"), texture);
    // Two materials bear this name, but a search stays within the list of its own kind.
    EXPECT_EQ(scene.FindTexture("Skin"), nullptr);
}

// Mesh numbers skip the other entities: with skeleton, a, entity, b in the entity list, mesh 1 is
// entity 3. A number out of range on either side gives null.
TEST(Scene, MeshesAmongTheEntities)
{
    SMScene scene;
    new SMSkeleton(&scene);
    auto *a = new SMPolygonMesh(&scene);
    new SMEntity(&scene);
    auto *b = new SMPolygonMesh(&scene);
    EXPECT_EQ(scene.GetMeshCount(), 2);
    EXPECT_EQ(scene.GetMesh(0), a);
    EXPECT_EQ(scene.GetMesh(1), b);
    EXPECT_EQ(scene.GetMesh(2), nullptr);
    EXPECT_EQ(scene.GetMesh(-1), nullptr);
}

namespace {

// An entity that notes, as it is deleted, whether it is then the last of the
// scene's all-chunk list and of its entity list: the place where removing
// it takes one step.
class ProbeEntity : public SMEntity
{
  public:
    ProbeEntity(SMScene *scene, int *notLast) : SMEntity(scene), FNotLast(notLast) {}
    // A derived destructor's body runs before those of its bases, so the entity is still listed
    // here and its scene can be asked. It must have a scene, as the pointer is used without a
    // check.
    ~ProbeEntity() override
    {
        SMScene *scene = GetScene();
        if (scene->GetChunk(scene->GetChunkCount() - 1) != this ||
            scene->GetEntity(scene->GetEntityCount() - 1) != this)
            ++*FNotLast;
    }

  private:
    // Points to a counter of the test that the probes share; it has to outlive them.
    int *FNotLast;
};

// A mesh that counts how often it is asked for its class.
class CountingMesh : public SMPolygonMesh
{
  public:
    CountingMesh(SMScene *scene, int64_t *asked) : SMPolygonMesh(scene), FAsked(asked) {}
    // The count goes through a pointer because the method is const and the total is shared by the
    // meshes.
    bool IsKindOf(int32_t id) const override
    {
        ++*FAsked;
        return SMPolygonMesh::IsKindOf(id);
    }

  private:
    int64_t *FAsked;
};

} // namespace

TEST(Scene, ClearingABigSceneTakesEachChunkFromTheEndOfItsLists)
{
    const int count = 20000;
    int notLast = 0;
    for (bool middleRemovals : {false, true}) {
        SCOPED_TRACE(middleRemovals ? "after removals from the middle" : "as created");
        SMScene scene;
        std::vector<SMChunk *> chunks;
        for (int i = 0; i < count; i++) {
            chunks.push_back(new ProbeEntity(&scene, &notLast));
            if (i % 3 == 0)
                chunks.push_back(new SMTexture(&scene));
        }
        if (middleRemovals) {
            // Deleting from the middle moves the last chunk of each list
            // into the gap, which leaves the entities in another order in
            // their list than in the all-chunk list.
            for (int i = 0; i < 40; i++)
                if (chunks[size_t(i) * 97]->GetKind() == SMKIND_TEXTURE)
                    delete chunks[size_t(i) * 97];
            // Chunks were created in groups of four with the texture second, so index 97 is a
            // texture, and ten of the forty picks are deleted. The first deletion brings the last
            // entity forward to index 97 while the entity list keeps its order. The assertion
            // makes sure that the two orders really differ.
            std::vector<SMChunk *> entityOrder, chunkOrder;
            for (int i = 0; i < scene.GetEntityCount(); i++)
                entityOrder.push_back(scene.GetEntity(i));
            for (int i = 0; i < scene.GetChunkCount(); i++)
                if (scene.GetChunk(i)->GetKind() == SMKIND_ENTITY)
                    chunkOrder.push_back(scene.GetChunk(i));
            ASSERT_NE(entityOrder, chunkOrder);
        }
        // Makes the count cover Clear alone. In the second pass, merely deleting from the end of
        // the all-chunk list would fail, since the last entity there is not the last of the entity
        // list.
        notLast = 0;
        scene.Clear();
        EXPECT_EQ(notLast, 0);
        EXPECT_EQ(scene.GetChunkCount(), 0);
        EXPECT_EQ(scene.GetEntityCount(), 0);
        EXPECT_EQ(scene.GetTextureCount(), 0);
    }
}

TEST(Scene, LoopOverTheMeshesAsksEachEntityOnce)
{
    int64_t asked = 0;
    SMScene scene;
    const int count = 5000;
    std::vector<SMPolygonMesh *> meshes;
    for (int i = 0; i < count; i++) {
        meshes.push_back(new CountingMesh(&scene, &asked));
        if (i % 4 == 0)
            new SMSkeleton(&scene);
    }
    // Drops the questions asked while the scene was being built, so that the loop alone is
    // measured.
    asked = 0;
    int seen = 0;
    for (int i = 0; i < scene.GetMeshCount(); i++)
        if (scene.GetMesh(i) == meshes[size_t(i)])
            seen++;
    EXPECT_EQ(seen, count);
    // With 5000 meshes, a fresh scan in each GetMeshCount call would ask about 25 million times.
    // The bound allows one question per mesh, so the result has to be kept between calls.
    EXPECT_LE(asked, int64_t(count));

    // The list follows the scene: a mesh deleted from the middle gives its
    // place to the last entity, and a new mesh comes last.
    ASSERT_EQ(scene.GetEntity(scene.GetEntityCount() - 1), meshes[count - 1]);
    delete meshes[10];
    ASSERT_EQ(scene.GetMeshCount(), count - 1);
    auto *added = new SMPolygonMesh(&scene);
    ASSERT_EQ(scene.GetMeshCount(), count);
    EXPECT_EQ(scene.GetMesh(count - 1), added);
    EXPECT_EQ(scene.GetMesh(9), meshes[9]);
    EXPECT_EQ(scene.GetMesh(10), meshes[count - 1]);
    EXPECT_EQ(scene.GetMesh(count), nullptr);
    EXPECT_EQ(scene.GetMesh(-1), nullptr);
    scene.Clear();
    EXPECT_EQ(scene.GetMeshCount(), 0);
    EXPECT_EQ(scene.GetMesh(0), nullptr);
}

TEST(Scene, ClearDeletesChunksAndKeepsSettings)
{
    SMScene scene;
    scene.SetName("model.sol");
    scene.SetLightingEnabled(true);
    scene.SetFogEnabled(true);
    scene.SetFogEnd(50);
    for (int i = 0; i < 20; i++) {
        new SMTexture(&scene);
        new SMPolygonMesh(&scene);
    }
    // Clear takes the 40 chunks but leaves the scene's own values, so a caller who wants the
    // defaults back has to set them.
    scene.Clear();
    EXPECT_EQ(scene.GetChunkCount(), 0);
    EXPECT_EQ(scene.GetTextureCount(), 0);
    EXPECT_EQ(scene.GetEntityCount(), 0);
    EXPECT_TRUE(scene.GetName() == "model.sol");
    EXPECT_TRUE(scene.IsLightingEnabled());
    EXPECT_TRUE(scene.IsFogEnabled());
    EXPECT_EQ(scene.GetFogEnd(), 50.0f);
}

TEST(Scene, Defaults)
{
    SMScene scene;
    EXPECT_EQ(scene.GetAmbientColour()[0], 0.2f);
    EXPECT_EQ(scene.GetAmbientColour()[2], 0.2f);
    EXPECT_FALSE(scene.IsLightingEnabled());
    EXPECT_EQ(scene.GetFogMode(), 0);
    EXPECT_EQ(scene.GetFogStart(), 0.0f);
    EXPECT_EQ(scene.GetFogEnd(), 1000.0f);
    EXPECT_EQ(scene.GetFogDensity(), 1.0f);
    EXPECT_FALSE(scene.IsFogEnabled());
    EXPECT_EQ(scene.GetFileVersion(), 0);
    EXPECT_EQ(scene.GetName().Length(), 0);
}

namespace {

// A scene handler that loads by naming the scene after the file and saves
// by answering a fixed code, without touching the file system.
class SMTestSceneHandler : public SMFileHandler
{
  public:
    int32_t GetExtensionCount() override { return 1; }
    const char *GetExtension(int32_t) override { return ".scenetest"; }
    const char *GetDescription() override { return "Scene Test"; }
    uint32_t GetCapabilities() override { return SMCAP_LOAD | SMCAP_SAVE; }
    int LoadFromFile(const char *fileName, void *object) override
    {
        // The cast is unchecked: the handler relies on being handed a scene.
        static_cast<SMScene *>(object)->SetName(fileName);
        return SM_OK;
    }
    // Differs from both SM_OK and SM_ERROR_NOT_RECOGNISED, so a caller that sees it knows this
    // handler was reached.
    int SaveToFile(const char *, void *) override { return SM_ERROR_WRITE; }
};

} // namespace

TEST(SceneFiles, TheRegistryPicksTheHandlerByExtension)
{
    // A null handler is refused with 0, where a successful registration returns 1.
    EXPECT_EQ(SMScene::RegisterFileHandler(nullptr), 0);
    SMScene scene;
    EXPECT_EQ(SMScene::LoadFromFile(&scene, "/nonexistent/head.unknownext"), SM_ERROR_NOT_RECOGNISED);
    EXPECT_EQ(SMScene::SaveToFile(&scene, "/nonexistent/head.unknownext"), SM_ERROR_NOT_RECOGNISED);

    // The registry is static and may already hold handlers, so the test compares with the earlier
    // count. The new handler stays registered after the test ends.
    const int before = SMScene::GetFileHandlers().GetHandlerCount();
    EXPECT_EQ(SMScene::RegisterFileHandler(new SMTestSceneHandler), 1);
    EXPECT_EQ(SMScene::GetFileHandlers().GetHandlerCount(), before + 1);
    // The upper-case extension still matches, and the handler receives the path with its case
    // unchanged.
    EXPECT_EQ(SMScene::LoadFromFile(&scene, "/nonexistent/HEAD.SCENETEST"), SM_OK);
    EXPECT_TRUE(scene.GetName() == "/nonexistent/HEAD.SCENETEST");
    EXPECT_EQ(SMScene::SaveToFile(&scene, "/nonexistent/head.scenetest"), SM_ERROR_WRITE);
}
