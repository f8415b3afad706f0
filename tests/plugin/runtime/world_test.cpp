/*
 * Exercises a world through its public calls: attaching nodes, registering objects, starting and
 * stopping, naming resources, and writing files and records. Nodes enter either through AddObject
 * or through the container, whose hooks give them their world and run-time object. Starting a
 * world saves the scene and stopping it puts the scene back, so several tests change things
 * between the two SetRunning calls and compare afterwards. Written data is captured as bytes and
 * read back field by field or chunk by chunk.
 */
#include "world.h"

#include "action.h"
#include "chunkwalker.h"
#include "keyframenode.h"
#include "keytrack.h"
#include "materialnode.h"
#include "meshmovable.h"
#include "meshnode.h"
#include "overlay.h"
#include "particlesystem.h"
#include "property.h"
#include "smtestrenderwindow.h"
#include "smtestsupport.h"
#include "spritelayer.h"
#include "texturenodes.h"
#include "vertexanimation.h"
#include "worldhooks.h"
#include "worldnodes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// Counts the change hooks a world runs.
class CCountingWorld : public CWorld
{
  public:
    void BeginChange() override { ++Begins; }
    void EndChange() override { ++Ends; }
    void OnReady() override { ++Ready; }
    // Begins and Ends must match whenever no change is under way, so the tests compare the two
    // with each other instead of expecting fixed numbers.
    int Begins = 0;
    int Ends = 0;
    int Ready = 0;
};

// A named node of the given kind, added to the world under parent (under
// the root without one).
template <typename Node = CNamedNode>
Node *AddNamed(CWorld &world, const std::string &name, CNamedNode *parent = nullptr)
{
    auto *node = new Node;
    // Named before it is added, so that the node already answers to its name when the world takes
    // it in.
    node->SetName(name.c_str());
    world.AddObject(node, parent);
    return node;
}

// Builds a mesh of three points and one polygon and adds it through the container instead of
// AddObject, so that the attach hooks give it its world and run-time object. The name has to be
// set before AddNode for the run-time object made there to carry it. The first vertex lies at the
// origin, which a later test relies on when it looks for a restored 0.
CMeshNode *AddTriangle(CWorld &world, const char *name)
{
    auto *mesh = new CMeshNode;
    const float points[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const uint32_t corners[] = {0, 1, 2};
    mesh->SetVertices(points, 3);
    CMeshPolygon polygon(3, false, corners, nullptr, 0, nullptr, true);
    mesh->SetPolygons(&polygon);
    mesh->Prepare();
    mesh->SetName(name);
    world.GetContainer()->AddNode(mesh);
    return mesh;
}

} // namespace

TEST(World, NewWorldHoldsItsHooksLayerAndMethods)
{
    CWorld world;
    CWorldContainer *container = world.GetContainer();
    ASSERT_NE(container, nullptr);
    EXPECT_NE(container->FindAttachment(ZRUNTIME_TAG_CLOCK), nullptr);
    EXPECT_NE(container->FindAttachment(ZRUNTIME_TAG_ANIM_LINK), nullptr);
    CRenderLayer *layer = world.GetSpriteRenderLayer();
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->GetParent(), container);
    EXPECT_EQ(layer->GetName(), "Zentra Sprite Layer");
    EXPECT_EQ(layer->GetOrder(), 5500);
    EXPECT_FALSE(layer->GetPersistent());
    ASSERT_NE(world.GetRootNode(), nullptr);
    EXPECT_STREQ(world.GetRootNode()->GetName(), "RootNode");
    EXPECT_EQ(world.GetRootNode()->GetId(), 0xFFFFFFFFu);
    EXPECT_EQ(world.GetCompressionMethods()->GetDefault(4)->GetName(), "None");
    // The container is asked for again through the base class: both views of the world must lead
    // to the same one, or nodes added through one would be missing from the other.
    EXPECT_EQ(world.GetContainer(), static_cast<CMotionWorld &>(world).GetContainer());
    ASSERT_NE(world.GetSpriteLayer(), nullptr);
    EXPECT_EQ(world.GetSpriteLayer()->GetParent(), layer);
    EXPECT_NE(world.GetMaterialManager(), nullptr);
}

TEST(World, HooksHandNodesTheirWorldAndRuntimeObjectOnce)
{
    CWorld world;
    CMeshNode *mesh = AddTriangle(world, "tri");
    EXPECT_EQ(mesh->GetWorld(), &world);
    CMovableMesh *runtime = mesh->GetRuntime();
    ASSERT_NE(runtime, nullptr);
    EXPECT_EQ(runtime->GetShape(), mesh);
    EXPECT_STREQ(runtime->GetName(), "tri");
    // The run-time object hangs under the world's root node, so it can be found there by the
    // mesh's name, while the mesh itself stands in the container.
    EXPECT_EQ(world.GetRootNode()->FindByName("tri"), runtime);
    // A second attach keeps the run-time object.
    mesh->Detach();
    world.GetContainer()->AddNode(mesh);
    EXPECT_EQ(mesh->GetRuntime(), runtime);

    // A mesh node outside a world keeps no world.
    CMeshNode loose;
    EXPECT_EQ(loose.GetWorld(), nullptr);

    // Camera, dummy and bones nodes get the world beside their run-time
    // object, and keep both on a second attach.
    auto *camera = new CCameraNode;
    auto *dummy = new CDummyNode;
    auto *bones = new CBonesNode;
    for (CSceneNode *node : std::initializer_list<CSceneNode *>{camera, dummy, bones})
        world.GetContainer()->AddNode(node);
    EXPECT_EQ(camera->GetWorld(), &world);
    EXPECT_EQ(dummy->GetWorld(), &world);
    EXPECT_EQ(bones->GetWorld(), &world);
    ASSERT_NE(camera->GetRuntime(), nullptr);
    ASSERT_NE(dummy->GetRuntime(), nullptr);
    ASSERT_NE(bones->GetRuntime(), nullptr);
    // Remembered before the detach, so the check after the second attach compares identity and not
    // merely that some run-time object exists.
    CMovable *dummyRuntime = dummy->GetRuntime();
    dummy->Detach();
    world.GetContainer()->AddNode(dummy);
    EXPECT_EQ(dummy->GetRuntime(), dummyRuntime);
    EXPECT_EQ(dummy->GetWorld(), &world);
    EXPECT_EQ(CCameraNode(*camera).GetWorld(), nullptr); // a copy belongs to no world yet
    EXPECT_EQ(CDummyNode().GetWorld(), nullptr);

    auto *sound = new CSoundResource("bell", nullptr);
    // Sounds get their world from the sound list, not from the node container.
    world.GetSoundList()->AddSound(sound);
    EXPECT_EQ(sound->GetWorld(), &world);

    auto *vebk = new CNodeVEBK;
    world.GetContainer()->AddChild(vebk);
    EXPECT_EQ(vebk->GetWorld(), &world);

    // Four characters of the tag and the closing zero that the string comparison needs.
    char text[5];
    TagToText(ChunkTag("ZNTF"), text);
    EXPECT_STREQ(text, "ZNTF");
}

TEST(World, SettingsRequestsAndRegistry)
{
    CWorld world;
    // A rate of 0 is not taken literally: the fixed rate comes out as 30 frames a second, which
    // also keeps the period finite.
    world.Frames().SetFrameRate(true, 0);
    EXPECT_TRUE(world.Frames().IsFixedFrameRate());
    EXPECT_DOUBLE_EQ(world.Frames().GetFrameRate(), 30.0);
    // The period is in milliseconds: 1000 / 50 = 20.
    world.Frames().SetFrameRate(false, 50);
    EXPECT_DOUBLE_EQ(world.Frames().GetFramePeriod(), 20.0);

    // Taking the link also clears it, so a request is handed out once and the second call finds
    // nothing.
    world.SetLink("http://example.invalid/");
    EXPECT_EQ(world.TakeLink(), "http://example.invalid/");
    EXPECT_EQ(world.TakeLink(), std::nullopt);

    CNamedNode *a = AddNamed(world, "a");
    CNamedNode *b = AddNamed(world, "b", a);
    // AddObject has already registered the node, as b shows by being found without a call of its
    // own. Registering it again must not list it twice, otherwise the object after a would be a
    // itself and a walk over the registry would repeat it.
    world.RegisterObject(a);
    EXPECT_EQ(world.GetFirstObject(), a);
    EXPECT_EQ(world.GetNextObject(a), b);
    EXPECT_EQ(world.GetNextObject(b), nullptr);
    EXPECT_EQ(world.GetPreviousObject(a), nullptr);
    EXPECT_EQ(world.GetPreviousObject(b), a);
    EXPECT_EQ(world.FindRegisteredObject("b"), b);
    // Names are matched with regard to case.
    EXPECT_EQ(world.FindRegisteredObject("B"), nullptr);
    // Deleting a parent does not take its children along: b moves up to the root and stays
    // registered, now as the first object.
    world.DeleteObject(a);
    EXPECT_EQ(world.GetFirstObject(), b);
    EXPECT_EQ(b->GetParent(), world.GetRootNode());
    world.DeleteObject(nullptr);
}

// A registered object out of the world's tree is passed over until it stands
// there again; one deleted by the host is forgotten.
// A root is no object, of its own world or of another: deleting it would
// leave its world naming a root that is gone. Both worlds keep their roots
// and objects, and a real object still goes.
TEST(World, DeleteObjectRefusesTheRootOfEitherWorld)
{
    CWorld first;
    CWorld second;
    CNamedNode *a = AddNamed(first, "a");
    first.RegisterObject(a);
    // Both roots are noted before the refused calls, so the checks below show that the very same
    // nodes are still in place.
    CNamedNode *const firstRoot = first.GetRootNode();
    CNamedNode *const secondRoot = second.GetRootNode();
    EXPECT_FALSE(first.DeleteObject(firstRoot));
    EXPECT_FALSE(first.DeleteObject(secondRoot));
    EXPECT_FALSE(second.DeleteObject(firstRoot));
    // Null is refused with false as well, so a caller can tell from the result whether something
    // was deleted.
    EXPECT_FALSE(first.DeleteObject(nullptr));
    EXPECT_EQ(first.GetRootNode(), firstRoot);
    EXPECT_EQ(second.GetRootNode(), secondRoot);
    EXPECT_EQ(a->GetParent(), firstRoot);
    EXPECT_EQ(first.FindRegisteredObject("a"), a);
    // A real object still goes after the refusals, and the registry is empty afterwards because
    // the root is not counted among its objects.
    EXPECT_TRUE(first.DeleteObject(a));
    EXPECT_EQ(first.GetFirstObject(), nullptr);
}

TEST(World, RegistryAnswersObjectsInItsTreeOnly)
{
    CWorld world, other;
    CNamedNode *a = AddNamed(world, "a");
    CNamedNode *b = AddNamed(world, "b");
    CNamedNode *c = AddNamed(world, "c");
    // Moved under the other world's root, it is the other world's object.
    ASSERT_TRUE(b->AttachTo(other.GetRootNode()));
    // Membership follows the tree a node hangs in, not the world it was first added to, so the
    // move alone changes the answers of both worlds.
    EXPECT_FALSE(world.HasObject(b));
    EXPECT_TRUE(other.HasObject(b));
    EXPECT_EQ(other.FindRegisteredObject("b"), b);
    EXPECT_EQ(world.FindRegisteredObject("b"), nullptr);
    // With b gone, the walk steps from a straight to c in both directions.
    EXPECT_EQ(world.GetNextObject(a), c);
    EXPECT_EQ(world.GetPreviousObject(c), a);
    // Back, it is this world's again, listed after those it kept.
    ASSERT_TRUE(b->AttachTo(a));
    EXPECT_TRUE(world.HasObject(b));
    EXPECT_FALSE(other.HasObject(b));
    EXPECT_EQ(other.GetFirstObject(), nullptr);
    EXPECT_EQ(world.GetNextObject(a), c);
    // Registry order is the order of joining, not tree order. Although b now hangs under a, it
    // comes last, and the order is a, c, b.
    EXPECT_EQ(world.GetNextObject(c), b);
    // Detaching a takes its child b out of the tree too, so the first object answered is c even
    // though b has not been touched.
    a->Detach();
    EXPECT_EQ(world.GetFirstObject(), c);
    delete a;
    EXPECT_EQ(world.GetFirstObject(), c);
    EXPECT_EQ(world.GetPreviousObject(c), nullptr);
    auto *again = new CNamedNode;
    // Registered while it has no parent, the node is not answered yet. Attaching it to the root is
    // enough to make it appear after c, without a second registration.
    world.RegisterObject(again);
    ASSERT_TRUE(again->AttachTo(world.GetRootNode()));
    EXPECT_EQ(world.GetNextObject(c), again);
}

TEST(World, StartPreparesOnceAndStopRestoresTheScene)
{
    CCountingWorld world;
    // Initialize already gives the ready notice, so the explicit NotifyReady that follows must
    // leave the count at 1.
    world.Initialize();
    EXPECT_EQ(world.Ready, 1);
    world.NotifyReady();
    EXPECT_EQ(world.Ready, 1);
    world.GetContainer()->SetBackground(new CBackgroundNode(0x336699u));
    CMeshNode *mesh = AddTriangle(world, "tri");
    CMovableMesh *runtime = mesh->GetRuntime();
    CNamedNode *holder = AddNamed(world, "holder");
    CNamedNode *group = AddNamed(world, "group");
    // Placed under group and not under the root, so that a stop which merely moved nodes back to
    // the root would be noticed.
    CNamedNode *member = AddNamed(world, "member", group);

    // Starting prepares the world, which is the point where the state for the later stop is saved.
    // The scene must therefore be complete before this call.
    world.SetRunning(true, false);
    EXPECT_TRUE(world.IsRunning());
    EXPECT_TRUE(world.IsPrepared());
    EXPECT_EQ(world.Begins, world.Ends);
    // The count is kept because a second Prepare would run the change hooks again, and the
    // snapshot of the starting scene must not be replaced while the world is prepared.
    const int begins = world.Begins;
    world.Prepare();
    EXPECT_EQ(world.Begins, begins); // prepared once until the next stop

    // While running: the background, the hierarchy, visibility and the
    // vertices change.
    world.GetContainer()->SetBackground(new CBackgroundNode(0xFF0000u));
    runtime->Reparent(holder, true, false);
    member->AttachTo(holder);
    runtime->SetVisible(0);
    // Writes to the live vertices, which leaves the starting positions available for the stop. The
    // first x goes from 0 to 5 here and must read 0 again afterwards.
    mesh->GetLiveVertices()[0] = 5.0f;

    world.SetRunning(false, false);
    EXPECT_FALSE(world.IsRunning());
    EXPECT_EQ(world.Begins, world.Ends);
    ASSERT_NE(world.GetContainer()->GetBackground(), nullptr);
    // The colour is compared, not the pointer, because the background may come back as another
    // object than the one first set.
    EXPECT_EQ(world.GetContainer()->GetBackground()->GetColour(), 0x336699u);
    EXPECT_EQ(runtime->GetParent(), world.GetRootNode());
    EXPECT_EQ(member->GetParent(), group);
    EXPECT_TRUE(mesh->IsVisible());
    EXPECT_EQ(mesh->GetVertices()[0], 0.0f);
}

// A node's own restore parent wins over where it hung at the start; the
// host's word is the host's to keep.
TEST(World, StopPutsANodeUnderItsOwnRestoreParent)
{
    CWorld world;
    world.Initialize();
    EXPECT_EQ(world.GetHostWord(), 0u);
    world.SetHostWord(0xC0FFEEu);
    CNamedNode *home = AddNamed(world, "home");
    CNamedNode *elsewhere = AddNamed(world, "elsewhere");
    CNamedNode *group = AddNamed(world, "group");
    CNamedNode *homed = AddNamed(world, "homed", group);
    CNamedNode *plain = AddNamed(world, "plain", group);
    // Both homed and plain start under group and are moved to elsewhere, so the restore parent is
    // the one difference between them: homed ends under home, plain under group.
    homed->SetRestoreParent(home);

    world.SetRunning(true, false);
    homed->AttachTo(elsewhere);
    plain->AttachTo(elsewhere);
    world.SetRunning(false, false);
    EXPECT_EQ(homed->GetParent(), home);
    EXPECT_EQ(plain->GetParent(), group);
    EXPECT_EQ(world.GetHostWord(), 0xC0FFEEu);
}

// A restore parent the host deletes while the world runs is no place to go
// back to: the node goes back where it hung when the world started.
TEST(World, StopPassesOverADeletedRestoreParent)
{
    CWorld world;
    world.Initialize();
    CNamedNode *home = AddNamed(world, "home");
    CNamedNode *elsewhere = AddNamed(world, "elsewhere");
    CNamedNode *group = AddNamed(world, "group");
    CNamedNode *homed = AddNamed(world, "homed", group);
    homed->SetRestoreParent(home);

    world.SetRunning(true, false);
    homed->AttachTo(elsewhere);
    // The delete must also clear the link in homed. If it stayed, the stop would follow a pointer
    // to a node that is gone; with null there, it falls back to group, the parent noted at the
    // start.
    world.DeleteObject(home);
    EXPECT_EQ(homed->GetRestoreParent(), nullptr);
    world.SetRunning(false, false);
    EXPECT_EQ(homed->GetParent(), group);
}

// Resetting the animation rewinds every movable node's object motion, drops
// its waiting completion notice and puts the node's items back to their
// initial values; resetting one node touches that node alone, not its
// children.
TEST(World, ResetAnimationRewindsMotionsNoticesAndItemValues)
{
    CWorld world;
    world.Initialize();
    auto *parent = AddNamed<CMovable>(world, "parent");
    auto *child = AddNamed<CMovable>(world, "child", parent);
    auto *other = AddNamed<CMovable>(world, "other");
    // Keeps the three things a reset must touch side by side, so each movable can be judged by one
    // call.
    struct Node
    {
        CMovable *Movable;
        CMotion *Motion;
        CProperty *Level;
        bool IsReset() const
        {
            // Starts at 0 and not at the expected 1, so a failed read cannot pass for a reset
            // item.
            float level = 0.0f;
            Level->GetCurrentAsFloat(level);
            return Motion->GetElapsed() == 0.0f && Movable->MotionCompletion == 0 && level == 1.0f;
        }
    };
    std::vector<Node> nodes;
    for (CMovable *movable : {parent, child, other}) {
        CMotion *motion = movable->FindOrCreateMotion(&world, true);
        ASSERT_NE(motion, nullptr);
        auto *level = new CProperty(ZWORLD_VALUE_FLOAT);
        level->SetName("Level");
        // SetAll gives the property its initial value too, while the later Set(5) changes the
        // current value alone. That difference is what lets a reset find 1 again.
        level->SetAll(1.0f);
        CNamedItem *item = level;
        movable->CNamedItemList::Add(item);
        nodes.push_back({movable, motion, level});
    }
    // Played part way, a completion waiting, the item changed.
    const auto disturb = [&] {
        for (Node &node : nodes) {
            node.Motion->JumpTo(250.0f);
            node.Movable->MotionCompletion = 1;
            node.Level->Set(5.0f);
        }
    };
    disturb();
    // Confirms that the disturbance took hold; without this the checks after the reset could pass
    // on nodes that had not been changed.
    ASSERT_FALSE(nodes[0].IsReset());

    // Null names no node and is accepted without effect. After the reset of parent, child and
    // other must still be disturbed, which also leaves them as material for the world-wide reset
    // below.
    world.ResetNodeAnimation(nullptr);
    world.ResetNodeAnimation(parent);
    EXPECT_TRUE(nodes[0].IsReset());
    EXPECT_FALSE(nodes[1].IsReset());
    EXPECT_FALSE(nodes[2].IsReset());

    // Reaches nested nodes as well, so child is reset although it hangs under parent. Resetting
    // parent a second time does no harm.
    world.ResetAnimation();
    for (const Node &node : nodes)
        EXPECT_TRUE(node.IsReset()) << node.Movable->GetName();
}

TEST(World, TemporaryFilesAreDeletedWithTheWorld)
{
    SMTempFolder folder;
    std::string made;
    std::string kept = folder.File("kept.bin");
    ASSERT_TRUE(SMWriteWholeFile(kept, {1, 2, 3}));
    {
        // The inner block ends the world's life before the files are looked for, since it is the
        // world's destruction that deletes them.
        CWorld world;
        made = world.Resources().CreateTempFile();
        ASSERT_FALSE(made.empty());
        // A reverse search from position 0 can match at the very start or nowhere, so this tests
        // for the prefix and not for the text somewhere in the name.
        EXPECT_NE(std::filesystem::path(made).filename().string().rfind("mxp", 0), std::string::npos);
        EXPECT_TRUE(std::filesystem::exists(made));
        world.Resources().AddTempFile(kept.c_str());
        // Taking a file off the list only gives up the claim on it; the file stays on disk and
        // must outlive the world.
        world.Resources().RemoveTempFile(kept.c_str());
        // A listed path need not exist. It still counts, so the list holds two entries: the file
        // made above and this one.
        world.Resources().AddTempFile(folder.File("never-made").c_str());
        EXPECT_EQ(world.Resources().GetTempFiles().size(), 2u);
    }
    EXPECT_FALSE(std::filesystem::exists(made));
    EXPECT_TRUE(std::filesystem::exists(kept));
}

TEST(World, ResourceNamesFollowTheHolder)
{
    SMTempFolder folder;
    CWorld world;
    // The qualified call searches the node's own items. The node's plain FindByName looks for
    // nodes below it instead.
    CText name = world.Resources().GetResourceNameOf(world.GetRootNode()->CNamedItemList::FindByName("Name"));
    // A resource name is built as the kind of holder, a colon, the holder's name, a dot and the
    // item's name.
    EXPECT_EQ(name, "NODE:RootNode.Name");
    // Long names are named whole, not cut at 255 characters.
    const std::string longName(300, 'n');
    CNamedNode *longNode = AddNamed(world, longName);
    EXPECT_EQ(world.Resources().GetResourceNameOf(longNode->CNamedItemList::FindByName("Name")),
              "NODE:" + longName + ".Name");

    auto *sound = new CSoundResource("bell", nullptr);
    world.GetSoundList()->AddSound(sound);
    auto *volume = new CProperty(ZWORLD_VALUE_FLOAT);
    volume->SetName("Volume");
    CNamedItem *item = volume;
    sound->Add(item);
    EXPECT_EQ(world.Resources().GetResourceNameOf(volume), "SOUND:bell.Volume");
    EXPECT_EQ(world.Resources().FindItemById(volume->GetId()), volume);

    const std::string path = folder.File("clip.wav");
    ASSERT_TRUE(SMWriteWholeFile(path, {1}));
    auto *file = new CResourceFile;
    file->SetPath(path.c_str());
    world.Resources().GetResourceFiles().Append(file);
    auto *level = new CProperty(ZWORLD_VALUE_FLOAT);
    level->SetName("Level");
    item = level;
    file->Add(item);
    // A resource file is named by its file name alone; the folder in front of it does not appear.
    EXPECT_EQ(world.Resources().GetResourceNameOf(level), "RESOURCE:clip.wav.Level");

    // An event's own item is found by id but has no resource name.
    CEvent *event = world.CreateEvent();
    auto *flag = new CProperty(ZWORLD_VALUE_FLOAT);
    flag->SetName("Flag");
    item = flag;
    event->Add(item);
    EXPECT_EQ(world.Resources().FindItemById(flag->GetId()), flag);
    EXPECT_EQ(world.GetResourceName(flag), std::nullopt);
    // So the bare registry names none either (it once made one up from the
    // event's name).
    CEventRegistry registry;
    EXPECT_EQ(registry.GetResourceName(flag), std::nullopt);

    // Resource names lead back to their properties.
    EXPECT_EQ(world.FindPropertyByPath("NODE:RootNode.Name"),
              world.GetRootNode()->CNamedItemList::FindByName("Name"));
    EXPECT_EQ(world.FindPropertyByPath("SOUND:bell.Volume"), volume);
    EXPECT_EQ(world.FindPropertyByPath("RESOURCE:clip.wav.Level"), level);
    // An unknown holder and a path without any holder both give null, so callers must check the
    // result before using it.
    EXPECT_EQ(world.FindPropertyByPath("SOUND:gong.Volume"), nullptr);
    EXPECT_EQ(world.FindPropertyByPath("Volume"), nullptr);

    // Removing a sound drops the first reference to it in an event's
    // play and stop actions, and its name from sound-completion events.
    CActionType play("Play sound", 7);
    CEvent *done = world.CreateEvent(ZANIMATION_EVENT_SOUND_DONE);
    done->AddSoundName("bell");
    CAction *first = done->AddAction(&play);
    first->AddParameter("bell", ZANIMATION_PARAM_TEXT, true);
    // The same sound is named twice on purpose. Removing it drops one parameter from this action,
    // 2 to 1, and leaves the second action's single one alone, because just the first reference
    // across the event is dropped.
    first->AddParameter("bell", ZANIMATION_PARAM_TEXT, true);
    CAction *second = done->AddAction(&play);
    second->AddParameter("bell", ZANIMATION_PARAM_TEXT, true);
    world.Resources().RemoveSound(sound);
    EXPECT_EQ(world.GetSoundList()->GetFirstSound(), nullptr);
    // Either no name list or an empty one is accepted, since both mean that the event waits for no
    // sound.
    EXPECT_TRUE(done->GetSoundNames() == nullptr || done->GetSoundNames()->empty());
    EXPECT_EQ(first->GetParameters().GetCount(), 1);
    EXPECT_EQ(second->GetParameters().GetCount(), 1);
    // Removal takes the sound out of the list without deleting it, so it is the caller's to
    // delete.
    delete sound;
}

TEST(World, NamedNodeRecordsAndAttachedFiles)
{
    SMTempFolder folder;
    CWorld world;
    std::vector<CWalkedChunk> records =
        WalkChunks(BytesWritten([&](CChunkStream &s) { EXPECT_TRUE(world.WriteNamedNodes(s)); }));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Tag, "OPSB");
    CFieldReader r(records[0].Payload);
    EXPECT_EQ(r.String(), "RootNode");
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_TRUE(r.AtEnd());

    // Without files, eight zero bytes remain: a count of 0 and the length of an empty main file
    // name.
    EXPECT_EQ(world.Resources().GetAttachedFilesSize(), 8u);
    EXPECT_EQ(BytesWritten([&](CChunkStream &s) { world.Resources().WriteAttachedFiles(s); }),
              std::vector<uint8_t>(8, 0));

    const std::string path = folder.File("notes.txt");
    ASSERT_TRUE(SMWriteWholeFile(path, std::vector<unsigned char>(10000, 'n')));
    world.Resources().GetAttachedFiles().push_back({"notes", path, 0});
    // A file that cannot be found still gets an entry, with size 0 and no contents, so the count
    // in front stays right.
    world.Resources().GetAttachedFiles().push_back({"gone", folder.File("gone.txt"), 0});
    // Its last value of 1 keeps this entry out of the output, which is why the count read back is
    // 2 and not 3.
    world.Resources().GetAttachedFiles().push_back({"hidden", path, 1});
    world.Resources().SetMainAttachedFile("notes");
    // The count and the main name's length take 8 bytes and the main name 5. The first file adds 4
    // + 5 for its name, 4 for its size and 10000 for its contents; the missing one adds 4 + 4 + 4.
    // That makes 10038 in all.
    EXPECT_EQ(world.Resources().GetAttachedFilesSize(), 8u + 5 + (4 + 5 + 4 + 10000) + (4 + 4 + 4));
    const std::vector<uint8_t> bytes =
        BytesWritten([&](CChunkStream &s) { world.Resources().WriteAttachedFiles(s); });
    EXPECT_EQ(bytes.size(), world.Resources().GetAttachedFilesSize());
    CFieldReader a(bytes);
    EXPECT_EQ(a.U32(), 2u);
    // The first string is the main file's name, the second the name of the first entry; they match
    // because that entry was made the main one.
    EXPECT_EQ(a.String(), "notes");
    EXPECT_EQ(a.String(), "notes");
    EXPECT_EQ(a.U32(), 10000u);
    EXPECT_EQ(world.Resources().FindAttachedFileByPathOrFileName("notes.txt"),
              &world.Resources().GetAttachedFiles()[0]);
    EXPECT_EQ(world.Resources().FindAttachedFile("gone"), &world.Resources().GetAttachedFiles()[1]);
    // Two entries share this path, and the search answers with the earlier.
    EXPECT_EQ(world.Resources().FindAttachedFileByPath(path.c_str()),
              &world.Resources().GetAttachedFiles()[0]);
}

TEST(World, AnAttachedNamedPipeIsWrittenEmptyWithoutWaiting)
{
    SMTempFolder folder;
    CWorld world;
    const std::string pipe = folder.File("notes.txt");
    ASSERT_TRUE(SMMakeNamedPipe(pipe));
    world.Resources().GetAttachedFiles().push_back({"notes", pipe, 0});
    uint64_t size = 0;
    std::vector<uint8_t> bytes;
    // Both calls run inside the guard, because either could look into the file. Opening a pipe for
    // reading normally waits for a writer, and none exists here.
    EXPECT_TRUE(SMReturnsWithoutWaitingOnPipe(pipe, [&] {
        size = world.Resources().GetAttachedFilesSize();
        bytes = BytesWritten([&](CChunkStream &s) { world.Resources().WriteAttachedFiles(s); });
    }));
    // Four bytes of count, four for the empty main name, then 4 + 5 for the entry's name and 4 for
    // its zero size: 21 bytes.
    EXPECT_EQ(size, 8u + 4 + 5 + 4);
    EXPECT_EQ(bytes.size(), size);
    CFieldReader a(bytes);
    EXPECT_EQ(a.U32(), 1u);
    // Steps over the empty main file name to reach the entry.
    a.String();
    EXPECT_EQ(a.String(), "notes");
    EXPECT_EQ(a.U32(), 0u);
}

TEST(World, DisplayServices)
{
    CWorld world;
    // With no background saved, restoring still leaves one in place, of colour 0.
    world.Display().RestoreBackground();
    ASSERT_NE(world.GetContainer()->GetBackground(), nullptr);
    EXPECT_EQ(world.GetContainer()->GetBackground()->GetColour(), 0u);

    // Set before there is any view: the view added afterwards must pick up the refined scale of 2
    // by itself.
    world.Display().SetRefineMode(2);
    SMTestRenderWindow window(64, 48);
    CWorldView *view = world.Frames().AddView(&window);
    EXPECT_EQ(view->GetScale(), 2);
    EXPECT_EQ(view->GetScene(), world.GetContainer());
    // Back from "always": the picture stays refined until something moves.
    world.Display().SetRefineMode(0);
    EXPECT_TRUE(world.Display().IsRefined());
    // A step that reports movement ends the refinement and brings the view back to scale 1.
    world.Display().StepRefinement(false, 0.0);
    EXPECT_FALSE(world.Display().IsRefined());
    EXPECT_EQ(view->GetScale(), 1);

    world.Display().SetIdleDelay(100.0);
    // The first still step starts the wait. The delay is measured from its time of 0, so 99 is too
    // early and 100 just enough.
    world.Display().StepRefinement(true, 0.0);
    EXPECT_TRUE(world.Display().IsWaiting());
    world.Display().StepRefinement(true, 99.0);
    EXPECT_FALSE(world.Display().IsRefined());
    world.Display().StepRefinement(true, 100.0);
    EXPECT_TRUE(world.Display().IsRefined());
    EXPECT_EQ(view->GetScale(), 2);
    // Movement drops the refinement at once, without waiting for another step.
    world.Display().SetStill(false);
    EXPECT_FALSE(world.Display().IsRefined());
    EXPECT_EQ(view->GetScale(), 1);

    // A resume without a pause must not push the count below 0, or a later pause would be
    // cancelled before it began. Two pauses and one resume then leave 1.
    world.Display().Resume();
    EXPECT_EQ(world.Display().GetPauseCount(), 0);
    world.Display().Pause();
    world.Display().Pause();
    world.Display().Resume();
    EXPECT_EQ(world.Display().GetPauseCount(), 1);

    EXPECT_EQ(world.Display().GetFileVersionNumber(), 940u);
    world.Display().SetFileVersionNumber(812);
    EXPECT_EQ(world.Display().GetFileVersionNumber(), 812u);

    CMovableMesh object;
    // The set ignores an object it already holds, so one removal is enough to clear it.
    world.Display().AddMeshObject(&object);
    world.Display().AddMeshObject(&object);
    EXPECT_EQ(world.Display().GetMeshObjectCount(), 1u);
    world.Display().RemoveMeshObject(&object);
    EXPECT_EQ(world.Display().GetMeshObjectCount(), 0u);

    auto *material = new CMaterialNode;
    world.GetContainer()->AddMaterial(material);
    // Switching the filter sets or clears bit 0x08 in the flags of materials already in the
    // container; the mask keeps their other flags out of the comparison.
    world.Display().SetBilinearFilter(1);
    EXPECT_EQ(material->GetFlags() & 0x08u, 0x08u);
    world.Display().SetBilinearFilter(0);
    EXPECT_EQ(material->GetFlags() & 0x08u, 0u);
    world.Frames().RemoveView(view);
    EXPECT_EQ(world.Frames().GetViewCount(), 0u);
}

TEST(World, LoadingStateLivesUntilTheWorldGoes)
{
    // The leak checker of the test build reports a loading state that a
    // destroyed world left behind.
    auto world = std::make_unique<CCountingWorld>();
    world->BeginLoad(7);
    ASSERT_NE(world->GetLoadingState(), nullptr);
    EXPECT_FALSE(world->IsLoaded());
    // The loading state stays available after the load has ended, as its first flag is read from
    // it here.
    world->EndLoad(true);
    EXPECT_TRUE(world->GetLoadingState()->GetFirstFlag());
    EXPECT_EQ(world->Ready, 0); // the frame step notifies once loading is seen
    world.reset();
}

namespace {
// A particle device without a screen: the test sets the clock by hand, so emission depends on
// chosen times and not on real ones, and the queued quads are dropped.
class CFrameDevice : public CParticleDevice
{
  public:
    uint32_t GetFrameClock() const override { return Clock; }
    float GetDepthLimit() const override { return 0; }
    const CMatrix4 &GetViewMatrix() const override { return View; }
    void Queue(const CParticleQuad &) override {}
    uint32_t Clock = 0;
    CMatrix4 View;
};
} // namespace

TEST(World, StopPutsParticleSystemsBack)
{
    CWorld world;
    auto *system = new CParticleSystem;
    world.GetContainer()->AddNode(system);
    world.SetRunning(true, false);
    system->StartEmitting();
    CFrameDevice device;
    // Particles come from the clock's advance between draws; the 40 units from 1000 to 1040 give
    // the 10 expected below.
    for (uint32_t clock : {1000u, 1040u}) {
        device.Clock = clock;
        system->Draw(device);
        system->UpdateBounds();
    }
    ASSERT_EQ(system->GetParticleCount(), 10);
    world.SetRunning(false, false);
    // The clock runs on by the same 40 after the stop. An emitter left on would produce particles
    // again, so a count of 0 shows both that the old ones are gone and that emission has ended.
    for (uint32_t clock : {1080u, 1120u}) {
        device.Clock = clock;
        system->Draw(device);
        system->UpdateBounds();
    }
    EXPECT_EQ(system->GetParticleCount(), 0);
}

TEST(World, SavedBackgroundKeepsItsOwnImage)
{
    CWorld world;
    // Four by four pixels of four bytes each, 64 in all.
    std::vector<uint8_t> pixels(4 * 4 * 4, 0x7F);
    auto *image = new CTextureNode(4, 4, pixels);
    image->SetName("sky");
    world.GetContainer()->SetBackground(new CBackgroundNode(image, 1));
    world.SetRunning(true, false);
    ASSERT_NE(world.Display().GetSavedBackground(), nullptr);
    ASSERT_NE(world.Display().GetSavedBackground()->GetImage(), nullptr);
    // The start saves a copy of the image under a name of its own, not a pointer to the original,
    // so the saved background does not depend on the texture the scene uses.
    EXPECT_NE(world.Display().GetSavedBackground()->GetImage(), image);
    EXPECT_EQ(world.Display().GetSavedBackground()->GetImage()->GetName(), "bgtexture");
    // Replaced by a plain colour, so the image found after the stop can only have come from the
    // saved copy.
    world.GetContainer()->SetBackground(new CBackgroundNode(0x00FF00u));
    world.SetRunning(false, false);
    CBackgroundNode *restored = world.GetContainer()->GetBackground();
    ASSERT_NE(restored, nullptr);
    ASSERT_NE(restored->GetImage(), nullptr);
    EXPECT_EQ(restored->GetImage()->GetWidth(), 4u);
    EXPECT_EQ(restored->GetImageMode(), 1u);
}

TEST(World, ReadNodesReachTheWorld)
{
    CWorld world;
    auto *camera = new CCameraNode;
    world.GetContainer()->AddNode(camera);
    SMTestRenderWindow window(64, 48);
    // The head node acts on the camera of the first view, so a view with a camera must exist
    // before the message is sent.
    world.Frames().AddView(&window)->SetCameraNode(camera->GetRuntime());

    // A head node read from a file places the first view's camera; its
    // legacy flag counts only in files older than version 900.
    auto *head = new CHeadNode;
    head->Version = 4001;
    head->CameraLink = 0;
    head->CameraMatrix.SetTranslation(CVector3(1, 2, 3));
    head->LegacyFlag = 1;
    world.GetContainer()->AddChild(head);
    // Sends the notice by hand in place of a real file read; adding the head node alone is not
    // what the checks below depend on.
    head->SendMessage(ZMODEL_MSG_NODE_READ, 0, 0);
    EXPECT_EQ(world.GetHeadNode(), head);
    EXPECT_EQ(world.GetFileVersion(), 4001u);
    // The version that decides here is the display's file version number, 940 by default, and not
    // the head's own 4001. As 940 is not below 900, the flag stays 0; with 812 the same message
    // sets it to 1.
    EXPECT_EQ(world.GetLegacyFlag(), 0);
    float m[16];
    camera->GetRuntime()->GetLocalMatrix(m);
    // The matrix is laid out in rows, with the translation at the end of the first three: elements
    // 3, 7 and 11.
    EXPECT_EQ(m[3], 1.0f);
    EXPECT_EQ(m[7], 2.0f);
    EXPECT_EQ(m[11], 3.0f);
    world.Display().SetFileVersionNumber(812);
    head->SendMessage(ZMODEL_MSG_NODE_READ, 0, 0);
    EXPECT_EQ(world.GetLegacyFlag(), 1);

    // A mesh read joins the mesh-object set once.
    CMeshNode *mesh = AddTriangle(world, "tri");
    mesh->SendMessage(ZMODEL_MSG_NODE_READ, 0, 0);
    mesh->SendMessage(ZMODEL_MSG_NODE_READ, 0, 0);
    EXPECT_EQ(world.Display().GetMeshObjectCount(), 1u);
    EXPECT_TRUE(world.Display().FindMeshObject(mesh->GetRuntime()));

    // A pick of the mesh names its run-time object.
    CPickNode picker(&world);
    CPickResult pick;
    pick.Hit = 1;
    pick.Node = mesh;
    // The message carries the pick result as an integer, so the pointer is cast and pick must stay
    // alive during the call. A result of 1 means handled.
    EXPECT_EQ(picker.OnMessage(ZRUNTIME_MSG_PICK, 0, reinterpret_cast<uintptr_t>(&pick), nullptr), 1u);
    EXPECT_EQ(picker.GetPicked(), mesh->GetRuntime());
    // With 1 as the second argument the same pick is not taken, and the picker answers 0.
    EXPECT_EQ(picker.OnMessage(ZRUNTIME_MSG_PICK, 1, reinterpret_cast<uintptr_t>(&pick), nullptr), 0u);
}

TEST(World, VertexAnimationMakesAndRemovesItsKeyframeNode)
{
    CWorld world;
    EXPECT_EQ(world.CreateVertexAnimation(nullptr), nullptr);
    // A named node that cannot move keeps no key track.
    CNamedNode plain;
    EXPECT_EQ(world.CreateVertexAnimation(&plain), nullptr);
    auto *arm = AddNamed<CMovable>(world, "arm");
    CKeyTrack *track = world.CreateVertexAnimation(arm);
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(arm->GetFirstKeyTrack(), track);
    EXPECT_EQ(track->GetTargetId(), arm->GetId());
    EXPECT_STREQ(track->GetTargetName(), "arm");
    // Walks the container's direct children anew on every call, so the same helper shows the node
    // after creation and its absence after removal.
    auto keyframeNodes = [&] {
        std::vector<CNodeMEBK *> found;
        for (CChunkNode *n = world.GetContainer()->GetFirstChild(); n; n = n->GetNextSibling())
            if (auto *k = dynamic_cast<CNodeMEBK *>(n))
                found.push_back(k);
        return found;
    };
    ASSERT_EQ(keyframeNodes().size(), 1u);
    CNodeMEBK *node = keyframeNodes()[0];
    // The node is tied to all three: the world it is written through, the object it animates and
    // the track it takes its keys from.
    EXPECT_EQ(node->World, static_cast<CWorldHost *>(&world));
    EXPECT_EQ(node->AnimatedNode, arm);
    EXPECT_EQ(node->Track, track);
    // Through the world's table: the default keyframe form.
    const std::vector<CWalkedChunk> chunks =
        WalkChunks(BytesWritten([&](CChunkStream &s) { node->Write(s); }));
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].Tag, "KWVS");
    // Undoes both halves of the creation, the track on the object and the keyframe node in the
    // container; a node left behind would still point to the removed track.
    world.RemoveVertexAnimation(arm, track);
    EXPECT_TRUE(keyframeNodes().empty());
    EXPECT_EQ(arm->GetFirstKeyTrack(), nullptr);
}

TEST(World, ResourceFilesAreWrittenAsTheirChunks)
{
    SMTempFolder folder;
    CWorld world;
    const std::string path = folder.File("clip.bin");
    ASSERT_TRUE(SMWriteWholeFile(path, std::vector<unsigned char>(20000, 7)));
    // The second path is not created, to show that a missing file still yields a chunk of the same
    // shape.
    for (const std::string &name : {path, folder.File("gone.bin")}) {
        auto *file = new CResourceFile;
        file->SetPath(name.c_str());
        world.Resources().GetResourceFiles().Append(file);
    }
    const std::vector<CWalkedChunk> chunks = WalkChunks(
        BytesWritten([&](CChunkStream &s) { EXPECT_TRUE(world.Resources().WriteResourceFiles(s)); }));
    ASSERT_EQ(chunks.size(), 2u);
    const uint32_t sizes[2] = {20000, 0};
    const char *names[2] = {"clip.bin", "gone.bin"};
    for (int i = 0; i < 2; ++i) {
        // Each file is one outer chunk whose payload is itself a run of chunks, so it is walked a
        // second time.
        EXPECT_EQ(chunks[i].Tag, "7601");
        const std::vector<CWalkedChunk> inner = WalkChunks(chunks[i].Payload);
        ASSERT_EQ(inner.size(), 2u);
        EXPECT_EQ(inner[0].Tag, "72PS");
        EXPECT_EQ(inner[1].Tag, "7699");
        CFieldReader r(inner[1].Payload);
        EXPECT_EQ(r.String(), names[i]);
        EXPECT_EQ(r.U32(), sizes[i]);
        // Name length 4, name 8, size field 4, then the contents. Both names have eight
        // characters, so the payloads are 20016 and 16 bytes.
        EXPECT_EQ(inner[1].Payload.size(), 4 + 8 + 4 + sizes[i]);
    }
}
