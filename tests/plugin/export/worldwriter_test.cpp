// The export's writer: a hand-built world written as a world file and read
// back by a test-side record walker; failures and cancels leave no file.

#include "chunkwalker.h"
#include "exportnodes.h"
#include "exportstatus.h"
#include "meshnode.h"
#include "speechnode.h"
#include "testnodes.h"
#include "worldcontainer.h"
#include "worldevents.h"
#include "worldfilereader.h"
#include "worldnodes.h"
#include "worldwriter.h"

#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace {

// A missing folder counts as 0, and subfolders are neither counted nor entered, so a cache folder
// beside the world file does not disturb the count.
int PlainFileCount(const std::filesystem::path &folder)
{
    int count = 0;
    if (std::filesystem::exists(folder))
        for (const auto &entry : std::filesystem::directory_iterator(folder))
            count += entry.is_regular_file() ? 1 : 0;
    return count;
}

// A node written among the top-level nodes that runs a callback while it
// is written: a cancel that arrives in the middle of the write.
class CHookNode : public CChunkNode
{
  public:
    explicit CHookNode(std::function<void()> hook) : FHook(std::move(hook))
    {
        AddTag(ChunkTag("HOOK"));
        SetPersistent(true);
        SetWritePriority(180);
    }
    bool Write(CChunkStream &stream) override
    {
        // The hook runs on whichever thread writes the world and may block there. The node then
        // reports success even after a cancel, so a failed export comes from the cancel and not
        // from this node.
        FHook();
        stream.WriteULong(0);
        return true;
    }

  private:
    std::function<void()> FHook;
};

// A head world: "Standard Camera", "HeadRoot" with the mesh "Head" and the
// bone "Neck" under it, a speech node and 8 kHz speech.
struct CHeadWorld
{
    // The link values 1 to 3 are set by hand because the skin in the file names bones by number:
    // the neck's 3 is what the first test reads back.
    CHeadWorld()
    {
        camera = new CCameraNode;
        camera->SetName("Standard Camera");
        world.AddNode(camera);
        root = new CDummyNode;
        root->SetName("HeadRoot");
        root->SetLinkValue(1);
        world.AddNode(root);
        mesh = new CMeshNode;
        mesh->SetName("Head");
        mesh->SetLinkValue(2);
        // Corners (-1, -2, -3) and (4, 1, 2) span the model.
        const float points[] = {-1, -2, -3, 4, -2, -3, 4, 1, 2, -1, 1, 2};
        mesh->CopyVertices(points, 4);
        const uint32_t corners[] = {0, 1, 2, 3};
        CMeshPolygon quad(4, false, corners, nullptr, 0xF, nullptr, false);
        mesh->CopyPolygonArray(&quad, 1);
        mesh->Prepare();
        auto *target = new CMorphTarget;
        target->SetName("Phoneme_Ox");
        // Two entries move vertices 1 and 2 of the four.
        target->Allocate(2);
        target->GetEntry(0)->Vertex = 1;
        target->GetEntry(1)->Vertex = 2;
        mesh->GetMorphTargets().Append(target);
        root->AddChild(mesh);
        neck = new CDummyNode;
        neck->SetName("Neck");
        neck->SetLinkValue(3);
        root->AddChild(neck);

        speech.SetScriptName("SMSpeechScript");
        speech.SetMeshName("Head");
        speech.SetBoneName("Neck");
        speech.CreateTrack(1, 0, 4)->SetValue(1, 0.5f);

        // 1800 samples of two bytes make 3600 bytes, which the full-disk case and the frame count
        // in the first test rely on.
        samples.resize(2 * 1800);
        for (size_t i = 0; i < 1800; ++i) {
            const auto v = static_cast<int16_t>(3000 * std::sin(static_cast<double>(i) * 0.05));
            samples[2 * i] = static_cast<uint8_t>(v);
            // The low byte comes first. The cast to unsigned keeps the sign out of the shift:
            // -3000 is 0xF448 and is stored as 48 F4.
            samples[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
        }
        sound.Channels = 1;
        sound.BytesPerSample = 2;
        sound.SampleRate = 8000;
        // The sound only points into the samples, so the vector must not be resized after this.
        sound.Data = samples.data();
        sound.Size = static_cast<uint32_t>(samples.size());

        // No node is called "Missing", so vertex 1 ends without a bone, and vertex 3 is listed by
        // none; both are expected as -1 in the skin.
        skeleton.MeshName = "Head";
        // Vertex 9 and -1 are not the mesh's: skipped.
        skeleton.Bones = {{"Neck", {0, 2, 9, -1}}, {"Missing", {1}}};

        globals.Speech = &speech;
        globals.Sound = &sound;
        globals.Skeleton = &skeleton;
        globals.CameraFieldOfView = 0.9f;
    }
    // The speech node is the exporter's: take it out before the world goes.
    ~CHeadWorld() { speech.Detach(); }

    // Members are destroyed in reverse order, so the speech node goes before the world; the
    // destructor's body still runs ahead of both and can cut the tie in time.
    CWorldContainer world;
    CCameraNode *camera;
    CDummyNode *root;
    CMeshNode *mesh;
    CDummyNode *neck;
    CSpeechNode speech{1};
    std::vector<uint8_t> samples;
    CExportSpeechSound sound;
    CExportSkeleton skeleton;
    // Holds pointers to the members above, so a copied CHeadWorld would still point into the first
    // one.
    CExportGlobals globals;
};

// The top-level children the writer adds are gone again.
void ExpectNoTemporaryNodes(CWorldContainer &world)
{
    // Looks at the direct children only, and is called after successful, failed and cancelled
    // writes alike.
    for (CChunkNode *node = world.GetFirstChild(); node; node = node->GetNextSibling()) {
        EXPECT_NE(node->GetTag(), ChunkTag("AHEA"));
        EXPECT_NE(node->GetTag(), ChunkTag("SMTN"));
        EXPECT_NE(node->GetTag(), ChunkTag("SMSH"));
        EXPECT_NE(node->GetTag(), ChunkTag("7403"));
    }
}
} // namespace

TEST(WorldWriter, HeadWorldFileReadsBackChunkByChunk)
{
    SMTempFolder folder;
    CHeadWorld head;
    const std::string path = folder.File("head.zntf");
    ASSERT_TRUE(WriteExportWorld(path, head.world, head.globals));
    ExpectNoTemporaryNodes(head.world);
    EXPECT_EQ(PlainFileCount(folder.Path()), 1);
    EXPECT_EQ(PlainFileCount(folder.Path() / "cache" / "smorvanta"), 0) << "the sample file is deleted";

    const CWorldFile file = ReadWorldFile(path);
    EXPECT_EQ(file.Header, "ZNTF0940");
    EXPECT_TRUE(file.EndFound);
    std::vector<std::string> top;
    // The list holds top-level records in file order. The camera's own record is not among them,
    // so a node given to AddNode lands below another record, unlike one given to AddChild on the
    // world.
    for (const CFileRecord &record : file.Records)
        if (record.ParentId == 0)
            top.push_back(record.Tag);
    EXPECT_EQ(top, (std::vector<std::string>{"AHEA", "SMSH", "OBJ ", "7403", "SMTN"}));

    const CFileRecord *header = FindRecord(file, "AHEA");
    ASSERT_NE(header, nullptr);
    ASSERT_EQ(header->Payload.size(), 100u);
    const auto headerChunks = WalkChunks(header->Payload);
    CFieldReader ahsb(headerChunks[0].Payload);
    EXPECT_EQ(ahsb.U32(), 4002u);
    EXPECT_EQ(ahsb.I32(), -1);

    // The camera stands 3.5 × 2 × √(16 + 4 + 9) in front of the model.
    const CFileRecord *camera = FindRecord(file, "CMRA");
    ASSERT_NE(camera, nullptr);
    const auto cameraChunks = WalkChunks(camera->Payload);
    const CWalkedChunk *fov = FindChunk(cameraChunks, "CFOV");
    ASSERT_NE(fov, nullptr);
    // Exact equality is fine here, since the float is stored as it was given and not computed.
    EXPECT_EQ(CFieldReader(fov->Payload).F32(), 0.9f);
    const CWalkedChunk *node = FindChunk(cameraChunks, "NODE");
    ASSERT_NE(node, nullptr);
    // The reader moves forward only, so the name has to be taken before the sixteen matrix values.
    CFieldReader record(node->Payload);
    EXPECT_EQ(record.String(), "Standard Camera");
    float matrix[16];
    for (float &value : matrix)
        value = record.F32();
    // Corner (4, -2, -3) is the farthest from the origin, at √29 or about 5.39, which puts the
    // camera at about 37.7.
    EXPECT_FLOAT_EQ(matrix[11], static_cast<float>(3.5 * 2.0 * std::sqrt(29.0)));

    // The head mesh's skin: one rigid bone per vertex.
    const CFileRecord *mesh = FindRecord(file, "MMES");
    ASSERT_NE(mesh, nullptr);
    const auto meshChunks = WalkChunks(mesh->Payload);
    // The count is asserted first because the chunks are then reached by index.
    ASSERT_EQ(meshChunks.size(), 3u);
    EXPECT_EQ(meshChunks[0].Tag, "UMES");
    EXPECT_EQ(meshChunks[2].Tag, "MMMS");
    ASSERT_EQ(meshChunks[1].Tag, "SKIN");
    // After the kind and the vertex count comes one bone number per vertex: 0 and 2 hang on the
    // neck, 1 and 3 on nothing. Reaching the end shows that the bone's entries 9 and -1 added
    // nothing.
    CFieldReader skin(meshChunks[1].Payload);
    EXPECT_EQ(skin.U8(), ZWORLD_SKIN_RIGID);
    EXPECT_EQ(skin.U32(), 4u);
    EXPECT_EQ(skin.I32(), 3);
    EXPECT_EQ(skin.I32(), -1);
    EXPECT_EQ(skin.I32(), 3);
    EXPECT_EQ(skin.I32(), -1);
    EXPECT_TRUE(skin.AtEnd());

    // The default event plays the speech on the bone.
    const CFileRecord *events = FindRecord(file, "SMTN");
    ASSERT_NE(events, nullptr);
    const auto list = WalkChunks(events->Payload);
    ASSERT_EQ(list.size(), 1u);
    ASSERT_EQ(list[0].Tag, "72ES");
    // The nested chunks start after a four-byte value, which has to be skipped or the walker would
    // take it for a tag.
    const std::vector<uint8_t> afterCount(list[0].Payload.begin() + 4, list[0].Payload.end());
    const auto event = WalkChunks(WalkChunks(afterCount)[0].Payload);
    ASSERT_EQ(event.size(), 2u);
    const auto actions = WalkChunks(event[1].Payload);
    ASSERT_EQ(actions.size(), 2u);
    // The first action is aimed at the head root and the second, present only with speech, at the
    // bone; DefaultEventLayout checks both targets.
    EXPECT_EQ(actions[0].Tag, "7449");
    EXPECT_EQ(actions[1].Tag, "7485");

    // The speech sound: its header, then whole 54-bit frames.
    const CFileRecord *sound = FindRecord(file, "7403");
    ASSERT_NE(sound, nullptr);
    const auto soundChunks = WalkChunks(sound->Payload);
    ASSERT_EQ(soundChunks.size(), 3u);
    EXPECT_EQ(soundChunks[0].Tag, "72PS");
    EXPECT_TRUE(soundChunks[0].Payload.empty());
    EXPECT_EQ(soundChunks[1].Tag, "7404");
    EXPECT_EQ(soundChunks[1].Payload, std::vector<uint8_t>{1});
    ASSERT_EQ(soundChunks[2].Tag, "7491");
    CFieldReader pv24(soundChunks[2].Payload);
    EXPECT_EQ(pv24.String(), "Solmarinth Sound");
    EXPECT_EQ(pv24.String(), "Solmarinth.wav");
    EXPECT_EQ(pv24.U8() | pv24.U8() << 8, 16);
    EXPECT_EQ(pv24.U8() | pv24.U8() << 8, 1);
    EXPECT_EQ(pv24.U32(), 8000u);
    // Takes off the fields before the coded data: two strings of 16 and 14 characters, each with a
    // four-byte length, and eight bytes of format, 46 in all.
    const size_t coded = soundChunks[2].Payload.size() - (4 + 16 + 4 + 14 + 8);
    // 1800 samples fill ten frames of 180, and one more is written: 11 × 54 is 594 bits, rounded
    // up to 75 bytes.
    const size_t frames = 1800 / 180 + 1;
    EXPECT_EQ(coded, (frames * 54 + 7) / 8);

    EXPECT_NE(FindRecord(file, "SMSH"), nullptr);
}

TEST(WorldWriter, WithoutSpeechOnlyHeaderAndEventsAreAdded)
{
    SMTempFolder folder;
    CWorldContainer world;
    auto *camera = new CCameraNode;
    camera->SetName("Standard Camera");
    world.AddNode(camera);
    const std::string path = folder.File("plain.zntf");
    // Default globals bring no speech, sound or skeleton. The writer places the caller's own
    // camera, not a copy, so the checks below can read it from the node.
    ASSERT_TRUE(WriteExportWorld(path, world, CExportGlobals{}));
    // An empty world: the camera stands 3.5 units away, its own angle kept.
    EXPECT_EQ(camera->LocalMatrix().m[11], 3.5f);
    EXPECT_TRUE(camera->IsDefaultFieldOfView());
    const CWorldFile file = ReadWorldFile(path);
    EXPECT_EQ(FindRecord(file, "SMSH"), nullptr);
    EXPECT_EQ(FindRecord(file, "7403"), nullptr);
    ASSERT_NE(FindRecord(file, "AHEA"), nullptr);
    const CFileRecord *events = FindRecord(file, "SMTN");
    ASSERT_NE(events, nullptr);
    const auto list = WalkChunks(events->Payload);
    const std::vector<uint8_t> afterCount(list[0].Payload.begin() + 4, list[0].Payload.end());
    const auto actions = WalkChunks(WalkChunks(WalkChunks(afterCount)[0].Payload)[1].Payload);
    // With no speech node there is no bone to play on, so only the action on the head root
    // remains.
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].Tag, "7449");
}

TEST(WorldWriter, SoundWithoutChannelsOrSampleSizeIsLeftOut)
{
    SMTempFolder folder;
    // Round 0 clears the sample size and round 1 the channel count, each on a fresh world, so one
    // bad value alone must be enough to drop the sound.
    for (int broken = 0; broken < 2; ++broken) {
        CHeadWorld head;
        (broken ? head.sound.Channels : head.sound.BytesPerSample) = 0;
        std::string status;
        // The handler writes to a local string, so the old one has to be back before that string
        // goes. The checks in between are EXPECTs, which do not leave the test early as an ASSERT
        // would.
        CExportStatusHandler old = SetExportStatusHandler([&](const std::string &text) { status = text; });
        const std::string path = folder.File("nosound.zntf");
        EXPECT_TRUE(WriteExportWorld(path, head.world, head.globals));
        SetExportStatusHandler(old);
        EXPECT_FALSE(status.empty());
        const CWorldFile file = ReadWorldFile(path);
        EXPECT_EQ(FindRecord(file, "7403"), nullptr);
        // Only the sound is dropped: the export succeeds, reports a status text and still writes
        // the speech node.
        EXPECT_NE(FindRecord(file, "SMSH"), nullptr);
    }
}

TEST(WorldWriter, UnwritableFolderLeavesNoFileAndReportsFailure)
{
    SMTempFolder folder;
    CHeadWorld head;
    // A plain file in the place of a folder blocks the path for every user, where missing write
    // rights would not stop root.
    const std::string blocker = folder.File("not-a-folder");
    std::ofstream(blocker) << "x";
    std::string status;
    CExportStatusHandler old = SetExportStatusHandler([&](const std::string &text) { status = text; });
    EXPECT_FALSE(WriteExportWorld(blocker + "/head.zntf", head.world, head.globals));
    SetExportStatusHandler(old);
    EXPECT_NE(status.find("head.zntf"), std::string::npos);
    // The one file is the blocker itself.
    EXPECT_EQ(PlainFileCount(folder.Path()), 1);
    EXPECT_EQ(PlainFileCount(folder.Path() / "cache" / "smorvanta"), 0);
    ExpectNoTemporaryNodes(head.world);
}

TEST(WorldWriter, SpeechThatCannotBeCodedFailsTheExportAndKeepsTheOldFile)
{
    // A cache folder that cannot be made (its parent is a plain file), a
    // full disk under the temporary sample file, and samples the coder
    // refuses: each fails the export with its reason, and the world file
    // written before stays as it was.
    enum class Fault
    {
        CacheIsAFile,
        DiskFull,
        CoderRefuses
    };
    // The reason is a piece of the status text that tells the cases apart; each status must also
    // name the speech sound.
    struct Case
    {
        const char *Name;
        Fault Kind;
        const char *Reason;
    };
    const Case cases[] = {
        {"cache folder is a file", Fault::CacheIsAFile, "no cache folder"},
        {"full disk", Fault::DiskFull, "could not be written"},
        {"coder refuses the samples", Fault::CoderRefuses, "PV24"},
    };
    for (const Case &c : cases) {
        SMTempFolder folder;
        CHeadWorld head;
        const std::string path = folder.File("head.zntf");
        // The stream is a temporary that closes at the end of the statement, so the three bytes
        // are on disk before the export starts.
        std::ofstream(path) << "old";
        const std::string blocker = folder.File("not-a-folder");
        std::ofstream(blocker) << "x";
        if (c.Kind == Fault::CacheIsAFile)
            setenv("XDG_CACHE_HOME", (blocker + "/cache").c_str(), 1);
        // The other cases keep 8000, so the coder is not what fails them.
        if (c.Kind == Fault::CoderRefuses)
            head.sound.SampleRate = 400000;
        std::string status;
        CExportStatusHandler old = SetExportStatusHandler([&](const std::string &text) { status = text; });
        bool written;
        {
            // Held by pointer because one case alone needs it. The inner block destroys it right
            // after the export, before the checks read files again.
            std::unique_ptr<SMFileSizeLimit> limit;
            if (c.Kind == Fault::DiskFull)
                limit = std::make_unique<SMFileSizeLimit>(1000); // the samples take 3600 bytes
            written = WriteExportWorld(path, head.world, head.globals);
        }
        SetExportStatusHandler(old);
        EXPECT_FALSE(written) << c.Name;
        EXPECT_NE(status.find("speech sound"), std::string::npos) << c.Name << ": " << status;
        EXPECT_NE(status.find(c.Reason), std::string::npos) << c.Name << ": " << status;
        // Comparing the content, not just the presence, shows that the old file was neither
        // emptied nor half overwritten.
        EXPECT_EQ(SMReadWholeFile(path), (std::vector<unsigned char>{'o', 'l', 'd'})) << c.Name;
        EXPECT_EQ(PlainFileCount(folder.Path() / "cache" / "smorvanta"), 0) << c.Name;
        ExpectNoTemporaryNodes(head.world);
    }
}

TEST(WorldWriter, CancelMidWriteLeavesTheOldFile)
{
    SMTempFolder folder;
    CHeadWorld head;
    const std::string path = folder.File("head.zntf");
    std::ofstream(path) << "old";
    // Aborts the world from inside its own write, so the cancel lands at the same point in each
    // run.
    auto *hook = new CHookNode([&] { head.world.Abort(); });
    head.world.AddChild(hook);
    EXPECT_FALSE(WriteExportWorld(path, head.world, head.globals));
    EXPECT_EQ(SMReadWholeFile(path), (std::vector<unsigned char>{'o', 'l', 'd'}));
    // Only the old file is left, so the broken-off write leaves no second file beside it.
    EXPECT_EQ(PlainFileCount(folder.Path()), 1);
    ExpectNoTemporaryNodes(head.world);
}

TEST(WorldWriter, ThreadCancelStopsTheWrite)
{
    SMTempFolder folder;
    CHeadWorld head;
    std::mutex lock;
    std::condition_variable changed;
    // Both flags are touched only under the lock. The writer sets the first to say it has reached
    // the hook, and the test sets the second to let it go on.
    bool entered = false;
    bool go = false;
    auto *hook = new CHookNode([&] {
        std::unique_lock<std::mutex> guard(lock);
        entered = true;
        changed.notify_all();
        // Waiting gives up the lock, without which the test thread could never set the flag.
        changed.wait(guard, [&] { return go; });
    });
    head.world.AddChild(hook);
    const std::string path = folder.File("threaded.zntf");
    // Declared after the world, the lock and the flags, so it is destroyed before the things its
    // thread uses.
    CWriterThread writer;
    ASSERT_TRUE(writer.Start(path, head.world, head.globals));
    // The first write cannot have finished, as the hook holds it, so this second start is surely
    // refused for being busy.
    EXPECT_FALSE(writer.Start(path, head.world, head.globals));
    {
        std::unique_lock<std::mutex> guard(lock);
        // The condition is checked before sleeping, so it does not matter if the writer signalled
        // first.
        changed.wait(guard, [&] { return entered; });
    }
    EXPECT_GT(head.world.GetWrittenCount(), 0);
    // The cancel has to come before the hook is released; the other way round the write could
    // finish first and the test would pass or fail by chance.
    writer.Cancel();
    {
        std::lock_guard<std::mutex> guard(lock);
        go = true;
    }
    changed.notify_all();
    EXPECT_FALSE(writer.Wait());
    EXPECT_TRUE(writer.IsDone());
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(PlainFileCount(folder.Path()), 0);

    // Without a cancel the same thread writes the file.
    hook->Detach();
    delete hook;
    // The finished call comes once, from the writer, after the write.
    int finishedCalls = 0;
    bool doneWhenFinished = false;
    // The same writer object and world are used again, so this also shows that the earlier cancel
    // does not stick to either.
    ASSERT_TRUE(writer.Start(path, head.world, head.globals, [&] {
        ++finishedCalls;
        doneWhenFinished = writer.IsDone() && std::filesystem::exists(path);
    }));
    EXPECT_TRUE(writer.Wait());
    // The counter is a plain int because it is read only after Wait has returned.
    EXPECT_EQ(finishedCalls, 1);
    EXPECT_TRUE(doneWhenFinished);
    EXPECT_TRUE(ReadWorldFile(path).EndFound);
}

TEST(WorldEvents, DefaultEventLayout)
{
    CSpeechNode speech(0);
    speech.SetBoneName("Neck");
    // The list needs one common type, hence the cast of the null pointer. The loop covers the
    // event without speech and with it.
    for (CSpeechNode *withSpeech : {static_cast<CSpeechNode *>(nullptr), &speech}) {
        CWorldEventsNode node(withSpeech);
        EXPECT_EQ(node.GetTag(), ChunkTag("SMTN"));
        EXPECT_EQ(node.GetWritePriority(), 170);
        const std::vector<uint8_t> bytes = BytesWritten([&](CChunkStream &out) { node.Write(out); });
        const auto list = WalkChunks(bytes);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].Tag, "72ES");
        CFieldReader first(list[0].Payload);
        // This is the four-byte value ahead of the nested chunks; it is 0 although one event
        // follows.
        EXPECT_EQ(first.U32(), 0u);
        const std::vector<uint8_t> afterCount(list[0].Payload.begin() + 4, list[0].Payload.end());
        const auto events = WalkChunks(afterCount);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].Tag, "7300");
        const auto body = WalkChunks(events[0].Payload);
        ASSERT_EQ(body.size(), 2u);
        EXPECT_EQ(body[0].Tag, "7399");
        CFieldReader header(body[0].Payload);
        EXPECT_EQ(header.U32(), 0u);
        EXPECT_EQ(header.U8(), 1);
        EXPECT_EQ(header.U8(), 1);
        EXPECT_EQ(header.String(), "World Start");
        EXPECT_TRUE(header.AtEnd());
        EXPECT_EQ(body[1].Tag, "72AS");
        const auto actions = WalkChunks(body[1].Payload);
        ASSERT_EQ(actions.size(), withSpeech ? 2u : 1u);
        // In the order of the actions; the second is the bone name set on the speech node above.
        const char *targets[] = {"HeadRoot", "Neck"};
        for (size_t a = 0; a < actions.size(); ++a) {
            EXPECT_EQ(actions[a].Tag, a == 0 ? "7449" : "7485");
            CFieldReader action(actions[a].Payload);
            EXPECT_EQ(action.U8(), 0);
            // Each action carries its own place in the list as its number.
            EXPECT_EQ(action.U32(), a);
            EXPECT_EQ(action.I32(), -1);
            EXPECT_EQ(action.I32(), -1);
            EXPECT_EQ(action.I32(), -1);
            EXPECT_EQ(action.U8(), 0);
            EXPECT_EQ(action.U32(), 1u);
            const std::string target = action.String();
            EXPECT_EQ(target, targets[a]);
            // The bytes read so far: one, five values of four, one more, the string's length and
            // its characters. For "Neck" that is 30 and for "HeadRoot" 34; the motion's chunks
            // start there.
            const size_t head = 1 + 4 * 5 + 1 + 4 + target.size();
            const std::vector<uint8_t> motion(actions[a].Payload.begin() + static_cast<std::ptrdiff_t>(head),
                                              actions[a].Payload.end());
            const auto motionChunks = WalkChunks(motion);
            ASSERT_FALSE(motionChunks.empty());
            EXPECT_EQ(motionChunks[0].Tag, "7443");
            if (a == 0) {
                EXPECT_EQ(motionChunks[0].Payload.size(), 45u) << "the default arcball";
            } else {
                // The motion finds its sound by name, and this is the same text that opens the
                // 7491 chunk in the first test, so the two have to change together.
                const CWalkedChunk *sound = FindChunk(motionChunks, "7486");
                ASSERT_NE(sound, nullptr);
                EXPECT_EQ(CFieldReader(sound->Payload).String(), "Solmarinth Sound");
            }
        }
    }
}
