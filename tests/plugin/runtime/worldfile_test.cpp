/*
 * Builds worlds in memory, saves them to files and checks the bytes that come out. A test fills a
 * world's container, in most cases calls Initialize, then SaveToFile. ReadWorldFile splits the
 * result into tagged records, WalkChunks splits a record's payload into sub-chunks, and
 * CFieldReader takes the fields of one chunk strictly in order, so a skipped read shifts all that
 * follow. The link tests gather what a file says about its nodes through ReadLinks. The last tests
 * load saved files into a second world and check the nodes, meshes and sounds that arrive there.
 */
#include "world.h"

#include "accodec.h"
#include "action.h"
#include "blockbuffer.h"
#include "byteorder.h"
#include "chunkregistry.h"
#include "chunkstream.h"
#include "containers.h"
#include "gridmesh.h"
#include "hostload.h"
#include "keytrack.h"
#include "lh36driver.h"
#include "meshcoder.h"
#include "meshmovable.h"
#include "meshnode.h"
#include "noderegistration.h"
#include "particlenode.h"
#include "samplecompressor.h"
#include "smtestsupport.h"
#include "soundresource.h"
#include "vertexanimation.h"
#include "vertexkeys.h"
#include "wavefile.h"
#include "worldfilereader.h"
#include "worldhooks.h"
#include "worldnodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>

namespace {

// A sine, not a ramp: peak 8000 and 0.05 radians a sample, so one period is about 126 samples, or
// roughly 64 Hz at the 8000 Hz the tests write it with. The smooth, low tone matters to the
// wavelet check, which allows an error of only 64 per sample.
std::vector<int16_t> Ramp(size_t n)
{
    std::vector<int16_t> samples(n);
    for (size_t i = 0; i < n; ++i)
        samples[i] = static_cast<int16_t>(8000.0 * std::sin(double(i) * 0.05));
    return samples;
}

// The payload's sub-chunks after the link pair and the mesh's flag word.
std::vector<CWalkedChunk> MeshChunks(const std::vector<uint8_t> &payload)
{
    // Three 32-bit words stand before the first sub-chunk, 12 bytes in all. A shorter payload
    // gives an empty list, as the iterator at begin() + 12 would otherwise lie past the end.
    if (payload.size() < 12)
        return {};
    return WalkChunks(std::vector<uint8_t>(payload.begin() + 12, payload.end()));
}

// Finds the name by the form of the record. A "CMES" clone has no sub-chunks, so its name follows
// the two link words directly. Other forms keep it as the first field of their "NODE" chunk. A
// record without that chunk gives an empty name.
std::string NameOfMeshRecord(const CWalkedChunk &form)
{
    if (form.Tag == "CMES") {
        CFieldReader r(form.Payload);
        r.U32();
        r.U32();
        return r.String();
    }
    const std::vector<CWalkedChunk> chunks = MeshChunks(form.Payload);
    const CWalkedChunk *node = FindChunk(chunks, "NODE");
    if (!node)
        return {};
    CFieldReader r(node->Payload);
    return r.String();
}

// The world that the first two tests save: a camera, two dummies, seven meshes, three sounds,
// vertex keys, two key tracks and a start event, already initialized. The tests look nodes up by
// the names given here and compare counts with these members, so a change to the scene needs a
// matching change in the expectations.
struct CSavedWorld
{
    // Declared before the world, so it is destroyed after it: the sounds in the world name a WAVE
    // file in this folder.
    SMTempFolder Folder;
    CWorld World;
    CActionType SelectCamera{"Select camera", 5};
    std::vector<int16_t> Samples = Ramp(3000);
    CMovableCamera *Camera = nullptr;
    // The index is the mesh's compression level, 0 to 3, and also picks its tolerance when the
    // save is checked.
    CMeshNode *Levels[4] = {};
    // The first track is the camera's with 10 keys, the second is d1's with 4.
    CKeyTrack *Tracks[2] = {};

    CSavedWorld()
    {
        CWorldContainer *c = World.GetContainer();
        auto *camera = new CCameraNode;
        camera->SetName("cam");
        c->AddNode(camera);
        Camera = camera->GetRuntime();
        // The last column holds 2, 3 and 4, so the head's copy of this matrix can be told from an
        // identity matrix and from one with rows and columns exchanged.
        float m[16] = {1, 0, 0, 2, 0, 1, 0, 3, 0, 0, 1, 4, 0, 0, 0, 1};
        std::copy(m, m + 16, Camera->WorldMatrix.m);
        World.RegisterObject(Camera);
        for (const char *name : {"d1", "d2"}) {
            auto *dummy = new CDummyNode;
            dummy->SetName(name);
            c->AddNode(dummy);
        }
        // These two differ in name alone, which makes the second a clone when the world is saved.
        // The "remapped" grid has the same size but another third argument, and the save must not
        // take it for a clone.
        c->AddNode(MakeGrid("first", 3));
        c->AddNode(MakeGrid("equal", 3));
        c->AddNode(MakeGrid("remapped", 3, 0.125f));
        for (int level = 0; level < 4; ++level) {
            // The sizes 4, 5, 6 and 7 differ from each other and from the grids of size 3 above.
            // Equal grids could be saved as clones, and the test expects the "IMES" form for each
            // of these.
            Levels[level] = MakeGrid(("level" + std::to_string(level)).c_str(), 4 + level);
            Levels[level]->SetCompressionLevel(static_cast<uint8_t>(level));
            Levels[level]->SetCompressionMethod(World.GetCompressionMethods()->FindByTag(ChunkTag("IMES")));
            c->AddNode(Levels[level]);
        }
        // Lets the save mark equal meshes as clones. Without it both equal grids would be written
        // in full, as the test of the nearly empty world shows.
        World.Settings.CloneFlag = 1;

        const std::string wave = Folder.File("voice.wav");
        SMWriteTestWave(wave, Samples, 8000);
        // The tag doubles as the sound's name: "7498" gives "s7498". Its four characters, read as
        // a little-endian word, are also the key that finds the compression method.
        for (const char *tag : {"7499", "7498", "7491"}) {
            auto *sound = new CSoundResource((std::string("s") + tag).c_str(), wave.c_str());
            sound->SetCompressionMethod(
                World.GetCompressionMethods()->FindByTag(GetU32LE(reinterpret_cast<const uint8_t *>(tag))));
            World.GetSoundList()->AddSound(sound);
        }

        // Three keys of level1's vertices, each key moved along z.
        auto *keys = new CVertexKeys;
        const int32_t vertices = Levels[1]->GetVertexCount();
        keys->Allocate(3, vertices);
        for (int32_t k = 0; k < 3; ++k)
            for (int32_t v = 0; v < vertices; ++v) {
                const float *p = Levels[1]->GetVertices() + 3 * v;
                // Key k lies 0.1 * k above the mesh along z, so the three keys stand at offsets 0,
                // 0.1 and 0.2, and key 0 is the mesh's own shape.
                keys->SetVertex(k, v, p[0], p[1], p[2] + 0.1f * float(k));
            }
        Levels[1]->GetRuntime()->SetVertexKeys(keys);
        // The keys belong to the run-time object. This node, hung in the container and pointed at
        // that object, is what gives the file its "VEBK" record.
        auto *vebk = new CNodeVEBK;
        vebk->SetMovable(Levels[1]->GetRuntime());
        c->AddChild(vebk);

        // Keyframe tracks of 10 and 4 keys on the camera and on d1.
        Tracks[0] = World.CreateVertexAnimation(Camera);
        // Despite the call's name these are tracks of matrix keys, which end up in "MEBK" records.
        // The vertex keys above take another path.
        Tracks[1] = World.CreateVertexAnimation(World.GetRootNode()->FindByName("d1"));
        for (int t = 0; t < 2; ++t)
            for (uint32_t k = 0; k < (t == 0 ? 10u : 4u); ++k) {
                // Key k stands at frame k with x = k. The two tracks differ in length on purpose:
                // the test checks that the shorter one is sampled like the longer one.
                CMatrix4 m;
                m.m[3] = float(k);
                Tracks[t]->AddKey(k, m.m, true);
            }

        // The event whose camera the head must name. The action finds the camera by the text
        // "cam", so that text has to match the node's name. Initialize comes last, when all that
        // the event refers to exists.
        CEvent *start = World.CreateEvent();
        CAction *select = start->AddAction(&SelectCamera);
        select->AddParameter("cam", ZANIMATION_PARAM_TEXT, true);
        World.Initialize();
    }
};

// A 16-bit PCM WAVE file: a tone of the given level in every channel, the
// right channel a fifth above the left.
std::vector<unsigned char> ToneWave(uint16_t channels, uint32_t rate, uint32_t frames)
{
    std::vector<unsigned char> b;
    // Writes the low byte first, and the 32-bit writer below sends its low half first, so both
    // give the little-endian order of a WAVE file on any machine.
    auto u16 = [&](uint32_t v) {
        b.push_back(static_cast<unsigned char>(v));
        b.push_back(static_cast<unsigned char>(v >> 8));
    };
    auto u32 = [&](uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    // Copies four characters and leaves out the terminating null, which would shift every later
    // field.
    auto tag = [&](const char *t) { b.insert(b.end(), t, t + 4); };
    const uint32_t size = frames * channels * 2u;
    tag("RIFF");
    // The RIFF size counts what follows it: 4 bytes of "WAVE", 24 of the format chunk and 8 of the
    // data chunk's header make 36, then the samples. For 5000 mono frames that is 10036, in a file
    // of 10044 bytes.
    u32(36 + size);
    tag("WAVE");
    tag("fmt ");
    u32(16);
    u16(1);
    u16(channels);
    u32(rate);
    u32(rate * channels * 2u);
    u16(channels * 2u);
    u16(16);
    tag("data");
    u32(size);
    for (uint32_t i = 0; i < frames; ++i)
        for (uint16_t c = 0; c < channels; ++c) {
            // Different tones in the two channels, so that a stereo sound is not simply the same
            // signal twice.
            const double f = c == 0 ? 440.0 : 660.0;
            u16(static_cast<uint16_t>(
                static_cast<int16_t>(6000.0 * std::sin(6.283185307179586 * f * i / rate))));
        }
    return b;
}

// Runs coded frames through a sound driver into 16-bit samples.
template <typename Decode> std::vector<int16_t> DecodedBy(const std::vector<uint8_t> &frames, Decode decode)
{
    // The coded frames go in without any header, so the caller must have cut off the names and
    // format fields first. A driver that reports failure gives an empty vector, which the callers'
    // size checks then catch.
    CSoundMemoryStream input(frames);
    CSoundMemoryStream output;
    uint8_t error = 0;
    CWaveFile source(&input, false, &error);
    CWaveFile sink(&output, true, &error);
    if (!decode(&source, &sink))
        return {};
    std::vector<int16_t> samples(output.Bytes().size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(GetU16LE(&output.Bytes()[2 * i]));
    return samples;
}

// Root mean square over the half-open range from "from" to "to", in double so that the squares
// cannot overflow. An empty range gives 0. The caller must keep "to" within the vector, as no
// bound is checked here.
double Rms(const std::vector<int16_t> &samples, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += double(samples[i]) * samples[i];
    return to > from ? std::sqrt(sum / double(to - from)) : 0.0;
}

} // namespace

TEST(WorldFile, SavedWorldHoldsWhatItsNodesWrite)
{
    CSavedWorld saved;
    const std::string path = saved.Folder.File("world.zen");
    ASSERT_TRUE(saved.World.SaveToFile(path.c_str()));
    const CWorldFile file = ReadWorldFile(path);
    EXPECT_EQ(file.Header, "ZNTF0940");
    EXPECT_TRUE(file.EndFound);

    // The head node names the camera of the start event, with its matrix.
    const CFileRecord *head = FindRecord(file, "AHEA");
    ASSERT_NE(head, nullptr);
    const std::vector<CWalkedChunk> headChunks = WalkChunks(head->Payload);
    const CWalkedChunk *ahsb = FindChunk(headChunks, "AHSB");
    ASSERT_NE(ahsb, nullptr);
    // The chunk's fields in order: version, id of the start camera, then the sixteen floats of its
    // world matrix. The floats are compared exactly, since they are stored as they are and not
    // coded.
    CFieldReader h(ahsb->Payload);
    EXPECT_EQ(h.U32(), 4002u);
    EXPECT_EQ(h.I32(), static_cast<int32_t>(saved.Camera->GetId()));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(h.F32(), saved.Camera->WorldMatrix.m[i]) << i;
    uint32_t version = 0;
    EXPECT_TRUE(saved.World.GetHeadVersion(version));
    EXPECT_EQ(version, 4002u);

    // Events before the keyframe and vertex animations; no layer or hook
    // written.
    std::vector<std::string> tags;
    // The tags in record order, so a position in this list is also an index into file.Records.
    // That is used further down to get at the "VEBK" record.
    for (const CFileRecord &record : file.Records)
        tags.push_back(record.Tag);
    const auto smtn = std::find(tags.begin(), tags.end(), "SMTN");
    const auto vebk = std::find(tags.begin(), tags.end(), "VEBK");
    const auto mebk = std::find(tags.begin(), tags.end(), "MEBK");
    // The three checks for presence must come before the order is compared. A missing tag gives
    // end(), and everything found compares less than that, so the order checks would pass for a
    // record that is not there.
    ASSERT_NE(smtn, tags.end());
    ASSERT_NE(vebk, tags.end());
    ASSERT_NE(mebk, tags.end());
    EXPECT_LT(smtn, vebk);
    EXPECT_LT(smtn, mebk);
    for (const char *absent : {"RLYR", "LSPR", "CCLK", "5PTS", "STRI"})
        EXPECT_EQ(std::find(tags.begin(), tags.end(), absent), tags.end()) << absent;
    // The world's events node: id counter, the named nodes' records, then
    // the events starting with the registry's next action id.
    const std::vector<CWalkedChunk> smtnChunks = WalkChunks(FindRecord(file, "SMTN")->Payload);
    ASSERT_EQ(smtnChunks.size(), 3u);
    EXPECT_EQ(smtnChunks[0].Tag, "SMNH");
    EXPECT_EQ(smtnChunks[1].Tag, "SMOP");
    EXPECT_EQ(smtnChunks[2].Tag, "72ES");
    const std::vector<CWalkedChunk> records = WalkChunks(smtnChunks[1].Payload);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].Tag, "OPSB");
    std::vector<std::string> named;
    // Each record in this chunk begins with the name of its node, so one string read from a fresh
    // reader is enough.
    for (const CWalkedChunk &record : records)
        named.push_back(CFieldReader(record.Payload).String());
    for (const char *name : {"RootNode", "cam", "d1", "level1"})
        EXPECT_NE(std::find(named.begin(), named.end(), name), named.end()) << name;
    CFieldReader es(smtnChunks[2].Payload);
    const int32_t nextId = es.I32();
    EXPECT_EQ(nextId, saved.World.NextId());
    const std::vector<CWalkedChunk> vebkChunks = WalkChunks(file.Records[vebk - tags.begin()].Payload);
    const CWalkedChunk *vswv = FindChunk(vebkChunks, "VSWV");
    ASSERT_NE(vswv, nullptr);
    CFieldReader vs(vswv->Payload);
    EXPECT_EQ(vs.String(), "level1");
    EXPECT_EQ(vs.U32(), static_cast<uint32_t>(saved.Levels[1]->GetVertexCount()));
    EXPECT_EQ(vs.U32(), 3u);
    EXPECT_GT(vs.U32(), 10u);

    // Both keyframe nodes were prepared together: the "Wavelet" blocks of
    // the 10- and 4-key tracks both hold 10 samples per plane.
    std::vector<std::pair<uint32_t, uint32_t>> keyframes;
    for (const CFileRecord &record : file.Records)
        if (record.Tag == "MEBK") {
            const std::vector<CWalkedChunk> chunks = WalkChunks(record.Payload);
            ASSERT_EQ(chunks.size(), 2u);
            EXPECT_EQ(chunks[0].Tag, "KWVS");
            EXPECT_EQ(chunks[1].Tag, "KSTI");
            CFieldReader r(chunks[0].Payload);
            r.String();
            // Read into a variable first: with two reads as arguments of one call, the language
            // leaves open which runs first, and key count and sample count could change places.
            const uint32_t n = r.U32();
            keyframes.emplace_back(n, r.U32());
        }
    // The pairs are key count and samples per plane, in file order: the camera's 10 keys first,
    // then d1's 4 keys, stretched to the same 10 samples.
    EXPECT_EQ(keyframes, (std::vector<std::pair<uint32_t, uint32_t>>{{10, 10}, {4, 10}}));

    // Mesh forms: only the equal mesh is a clone; the coded meshes decode
    // within their quantisation.
    std::map<std::string, CWalkedChunk> forms;
    for (const CFileRecord &record : file.Records)
        if (record.Tag == "MMES") {
            std::vector<CWalkedChunk> chunks = WalkChunks(record.Payload);
            ASSERT_FALSE(chunks.empty());
            // The record's first chunk carries the form in its tag. A mesh missing from the file
            // is found out below, since looking up its name adds an empty chunk whose tag matches
            // no form.
            forms[NameOfMeshRecord(chunks[0])] = chunks[0];
        }
    EXPECT_EQ(forms["first"].Tag, "UMES");
    EXPECT_EQ(forms["equal"].Tag, "CMES");
    EXPECT_EQ(forms["remapped"].Tag, "UMES");
    const float tolerance[] = {0.0f, 0.01f, 0.02f, 0.05f};
    for (int level = 0; level < 4; ++level) {
        const std::string name = "level" + std::to_string(level);
        ASSERT_EQ(forms[name].Tag, "IMES") << name;
        const std::vector<CWalkedChunk> meshChunks = MeshChunks(forms[name].Payload);
        const CWalkedChunk *mcps = FindChunk(meshChunks, "MCPS");
        // At level 0 the geometry is not coded: the form is still "IMES" but holds no "MCPS"
        // chunk, so there is nothing to decompress.
        if (level == 0) {
            EXPECT_EQ(mcps, nullptr);
            continue;
        }
        ASSERT_NE(mcps, nullptr) << name;
        std::vector<uint8_t> blocks[ZWORLD_MESH_BLOCKS];
        CFieldReader r(mcps->Payload);
        size_t at = 0;
        for (auto &block : blocks) {
            // The blocks follow each other, each after its own 32-bit length. With 20 bytes in the
            // first, its data fills offsets 4 to 23 and the next length is read at 24.
            const uint32_t n = GetU32LE(&mcps->Payload[at]);
            block.assign(mcps->Payload.begin() + static_cast<std::ptrdiff_t>(at + 4),
                         mcps->Payload.begin() + static_cast<std::ptrdiff_t>(at + 4 + n));
            at += 4 + n;
        }
        CMeshCoderModel model;
        ASSERT_EQ(GetGeometryCoder()->Decompress(blocks, model), 0) << name;
        const CMeshNode *mesh = saved.Levels[level];
        ASSERT_EQ(model.Vertices.size(), 3u * static_cast<size_t>(mesh->GetVertexCount())) << name;
        // Every decoded position lies near some original one.
        for (size_t v = 0; v < model.Vertices.size(); v += 3) {
            // No decoded vertex is matched by its index, so the check does not depend on the order
            // the coder gives them back in. The distance is the largest difference on one axis:
            // differences of 0.004, 0.009 and 0.002 count as 0.009, which is within the 0.01 of
            // level 1.
            float best = 1e9f;
            for (int32_t o = 0; o < mesh->GetVertexCount(); ++o) {
                const float *p = mesh->GetVertices() + 3 * o;
                best = std::min(best, std::max({std::fabs(p[0] - model.Vertices[v]),
                                                std::fabs(p[1] - model.Vertices[v + 1]),
                                                std::fabs(p[2] - model.Vertices[v + 2])}));
            }
            EXPECT_LE(best, tolerance[level]) << name << " vertex " << v / 3;
        }
        uint32_t p0, p4;
        EXPECT_FALSE(saved.Levels[level]->GetGeometryCompression(p0, p4));
    }

    // Sounds: the wavelet form expands to the samples of the WAVE file.
    std::map<std::string, CWalkedChunk> sounds;
    // A sound record holds other chunks too. Tags of four digits compare as text in the order of
    // their numbers, so "7490" and above picks out the coded forms.
    for (const CFileRecord &record : file.Records)
        if (record.Tag == "7403")
            for (const CWalkedChunk &chunk : WalkChunks(record.Payload))
                if (chunk.Tag.size() == 4 && chunk.Tag[0] == '7' && chunk.Tag >= "7490")
                    sounds[chunk.Tag] = chunk;
    ASSERT_EQ(sounds.size(), 3u);
    CFieldReader copy(sounds["7499"].Payload);
    copy.String();
    copy.String();
    // The "7499" form keeps the WAVE file whole: 44 bytes of header and 3000 samples of two bytes,
    // 6044 in all.
    EXPECT_EQ(copy.U32(), 44 + 2 * saved.Samples.size());
    CFieldReader pv24(sounds["7491"].Payload);
    EXPECT_EQ(pv24.String(), "s7491");
    const CWalkedChunk &wavelet = sounds["7498"];
    CFieldReader w(wavelet.Payload);
    EXPECT_EQ(w.String(), "s7498");
    w.String();
    // The two strings before the sound's format are stored as a 32-bit length and the characters:
    // 4 + 5 for "s7498", then 4 and the length of the path. With a path of 20 characters the
    // format starts at offset 33. The path differs from run to run, so the offset must be
    // computed.
    const size_t headerAt = 4 + 5 + 4 + saved.Folder.File("voice.wav").size();
    ASSERT_GT(wavelet.Payload.size(), headerAt + 8);
    EXPECT_EQ(GetU16LE(&wavelet.Payload[headerAt]), 1u);
    EXPECT_EQ(GetU32LE(&wavelet.Payload[headerAt + 4]), 8000u);
    // Expanded through the sound library's own reader of the form.
    CSoundMemoryStream stream(std::vector<uint8_t>(
        wavelet.Payload.begin() + static_cast<std::ptrdiff_t>(headerAt), wavelet.Payload.end()));
    const std::string expanded = saved.Folder.File("expanded.wav");
    ASSERT_TRUE(ExpandToWaveFile(&stream, expanded.c_str()));
    const std::vector<unsigned char> wave = SMReadWholeFile(expanded);
    ASSERT_EQ(wave.size(), 44 + 2 * saved.Samples.size());
    // The wavelet form loses a little, so each sample may be off by 64, under one percent of the
    // 8000 peak. The fatal check stops at the first bad sample instead of reporting thousands.
    for (size_t i = 0; i < saved.Samples.size(); ++i)
        ASSERT_NEAR(static_cast<int16_t>(GetU16LE(&wave[44 + 2 * i])), saved.Samples[i], 64) << i;
}

TEST(WorldFile, SecondSaveReusesHeadAndEventsAndAFailedSaveLeavesNoFile)
{
    // The save itself adds the head and events nodes to the container. A second save has to find
    // and refill them; if it added new ones, the counts below would be 2.
    CSavedWorld saved;
    const std::string path = saved.Folder.File("world.zen");
    ASSERT_TRUE(saved.World.SaveToFile(path.c_str()));
    ASSERT_TRUE(saved.World.SaveToFile(path.c_str()));
    int heads = 0, events = 0;
    for (CChunkNode *node = saved.World.GetContainer()->GetFirstChild(); node;
         node = node->GetNextSibling()) {
        heads += node->GetTag() == ChunkTag("AHEA");
        events += node->GetTag() == ChunkTag("SMTN");
    }
    EXPECT_EQ(heads, 1);
    EXPECT_EQ(events, 1);
    const CWorldFile file = ReadWorldFile(path);
    EXPECT_EQ(std::count_if(file.Records.begin(), file.Records.end(),
                            [](const CFileRecord &r) { return r.Tag == "AHEA"; }),
              1);

    // A folder that cannot be written in (a plain file stands where the
    // folder should be, which holds even for the superuser).
    const std::filesystem::path blocked = saved.Folder.Path() / "blocked";
    ASSERT_TRUE(SMWriteWholeFile(blocked.string(), {1}));
    // Counted after the blocking file was written, so that file is part of the number. An
    // unchanged count after the failed save shows that no partial or temporary file stayed behind
    // in the folder.
    const auto before = std::distance(std::filesystem::directory_iterator(saved.Folder.Path()),
                                      std::filesystem::directory_iterator());
    EXPECT_FALSE(saved.World.SaveToFile((blocked / "world.zen").c_str()));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(saved.Folder.Path()),
                            std::filesystem::directory_iterator()),
              before);
    // The file that stood in the way must also keep its single byte.
    EXPECT_EQ(std::filesystem::file_size(blocked), 1u);
}

TEST(WorldFile, EmptyWorldGetsHeadThenEventsAndCloneFlagOffMarksNothing)
{
    SMTempFolder folder;
    CWorld world;
    uint32_t version = 0;
    // Before a save there is no head node: the call returns false and sets the version to 3000.
    // After a save it returns true with 4002, as the first test checks.
    EXPECT_FALSE(world.GetHeadVersion(version));
    EXPECT_EQ(version, 3000u);
    // Two equal grids, but the clone flag is left as a new world has it, so the second must not be
    // given a source.
    world.GetContainer()->AddNode(MakeGrid("a", 2));
    CMeshNode *b = MakeGrid("b", 2);
    world.GetContainer()->AddNode(b);
    const std::string path = folder.File("empty.zen");
    ASSERT_TRUE(world.SaveToFile(path.c_str()));
    EXPECT_EQ(b->GetCloneSource(), nullptr);
    const CWorldFile file = ReadWorldFile(path);
    std::vector<std::string> tags;
    for (const CFileRecord &record : file.Records)
        tags.push_back(record.Tag);
    const auto head = std::find(tags.begin(), tags.end(), "AHEA");
    const auto events = std::find(tags.begin(), tags.end(), "SMTN");
    ASSERT_NE(head, tags.end());
    ASSERT_NE(events, tags.end());
    EXPECT_LT(head, events);
    const std::vector<CWalkedChunk> headChunks = WalkChunks(FindRecord(file, "AHEA")->Payload);
    const CWalkedChunk *ahsb = FindChunk(headChunks, "AHSB");
    ASSERT_NE(ahsb, nullptr);
    CFieldReader h(ahsb->Payload);
    h.U32();
    EXPECT_EQ(h.I32(), -1); // no start event, no camera
}

TEST(WorldFile, SpeechAndTransformSoundsDecodeThroughTheirDriversAndRefusedOnesStayUncoded)
{
    struct Sound
    {
        // The sound's name, which also names its WAVE file and is the key for finding the stored
        // chunk.
        const char *Name;
        const char *Method;
        uint16_t Channels;
        uint32_t Rate;
        // Used by the "7490" form alone, which stores it as one byte between the file name and the
        // format words. The other forms have no such byte, and the header length below allows for
        // that.
        uint8_t Mode;
        const char *Stored; // tag of the sub-chunk the save writes
    };
    const uint32_t frames = 5000;
    // The last column differs from the method just where a sound cannot be coded. Zero channels
    // marks "notes", whose file is 100 letters x instead of a WAVE.
    const Sound cases[] = {
        {"lh36", "7490", 1, 8000, 1, "7490"},
        {"lh36base", "7490", 1, 8000, 0, "7490"},
        {"tb8", "7492", 1, 8000, 0, "7492"},
        {"tb10", "7493", 1, 11025, 0, "7493"},
        {"tbs20", "7494", 2, 11025, 0, "7494"},
        {"tb24", "7495", 1, 22050, 0, "7495"},
        {"tbs48", "7496", 2, 22050, 0, "7496"},
        // Refused by the format check, coded as it is.
        {"wide", "7492", 2, 22050, 0, "7492"},
        // Refused by the driver (no such mode) or unreadable: kept uncoded.
        {"modeless", "7490", 1, 8000, 7, "7499"},
        {"notes", "7496", 0, 0, 0, "7499"},
    };
    SMTempFolder folder;
    CWorld world;
    for (const Sound &c : cases) {
        const std::string path = folder.File(std::string(c.Name) + ".wav");
        ASSERT_TRUE(SMWriteWholeFile(path, c.Channels ? ToneWave(c.Channels, c.Rate, frames)
                                                      : std::vector<unsigned char>(100, 'x')));
        auto *sound = new CSoundResource(c.Name, path.c_str());
        sound->SetCodingMode(c.Mode);
        sound->SetCompressionMethod(
            world.GetCompressionMethods()->FindByTag(GetU32LE(reinterpret_cast<const uint8_t *>(c.Method))));
        world.GetSoundList()->AddSound(sound);
    }
    world.Initialize();
    // Has to exist before the save, whose messages about the uncoded sounds are checked below.
    SMRecordingReportSink reports;
    const std::string path = folder.File("voices.zen");
    ASSERT_TRUE(world.SaveToFile(path.c_str()));
    const CWorldFile file = ReadWorldFile(path);

    std::map<std::string, CWalkedChunk> stored;
    for (const CFileRecord &record : file.Records)
        if (record.Tag == "7403")
            for (const CWalkedChunk &chunk : WalkChunks(record.Payload))
                if (chunk.Tag.size() == 4 && chunk.Tag[0] == '7' && chunk.Tag >= "7490") {
                    CFieldReader r(chunk.Payload);
                    // Keyed by the sound's name and not by the tag, since several of the sounds
                    // share a stored form.
                    stored[r.String()] = chunk;
                }
    ASSERT_EQ(stored.size(), std::size(cases));
    for (const Sound &c : cases) {
        SCOPED_TRACE(c.Name);
        const CWalkedChunk &chunk = stored[c.Name];
        EXPECT_EQ(chunk.Tag, c.Stored);
        CFieldReader r(chunk.Payload);
        r.String();
        const std::string file = r.String();
        EXPECT_EQ(file, folder.File(std::string(c.Name) + ".wav"));
        // Uncoded sounds keep their file as it was: "modeless" has 44 + 5000 * 2 = 10044 bytes and
        // "notes" its 100. The reader already stands behind both strings, so the next word is that
        // size.
        if (std::string(c.Stored) == "7499") {
            // The file's bytes, and the user is told which sound it was.
            EXPECT_EQ(r.U32(), c.Channels ? 44u + frames * 2u * c.Channels : 100u);
            EXPECT_TRUE(std::any_of(reports.Messages.begin(), reports.Messages.end(), [&](const auto &m) {
                return m.Text.find(std::string("\"") + c.Name + "\"") != std::string::npos;
            }));
            continue;
        }
        const bool speech = std::string(c.Stored) == "7490";
        if (speech) {
            EXPECT_EQ(r.U8(), c.Mode);
        }
        // Two 16-bit fields read as one word, bits per sample in the low half and channels in the
        // high half. A stereo sound gives 16 + 2 * 65536 = 131088.
        EXPECT_EQ(r.U32(), 16u | (uint32_t{c.Channels} << 16));
        EXPECT_EQ(r.U32(), c.Rate);
        // Tells that none of the reads above ran past the chunk's end. It must hold before the
        // payload is cut at the computed header length.
        ASSERT_FALSE(r.Short);
        // Both strings with their length words, the mode byte of the speech form, and the 8 bytes
        // of the two format words just read. What follows is the coded sound, and the size checks
        // below count on its exact start.
        const size_t header = 4 + std::strlen(c.Name) + 4 + file.size() + (speech ? 1 : 0) + 8;
        const std::vector<uint8_t> coded(chunk.Payload.begin() + static_cast<std::ptrdiff_t>(header),
                                         chunk.Payload.end());
        const uint32_t tag = GetU32LE(reinterpret_cast<const uint8_t *>(c.Stored));
        if (speech) {
            // One frame per 160 samples and one more, of 8 or 16 bytes.
            const size_t count = frames / 160 + 1;
            // For 5000 samples there are 5000 / 160 + 1 = 32 frames, which take 256 bytes in mode
            // 0 and 512 in mode 1. Decoded they give 5120 samples, so the range measured below,
            // which ends at 5000, stays inside.
            EXPECT_EQ(coded.size(), count * (c.Mode == 0 ? 8u : 16u));
            const std::vector<int16_t> pcm = DecodedBy(
                coded, [&](CWaveFile *in, CWaveFile *out) { return DecodeSoundLH36(tag, in, out, c.Mode); });
            ASSERT_EQ(pcm.size(), count * 160);
            // The level is taken from sample 800 on, leaving out the first five frames of the
            // decoder's output.
            EXPECT_GT(Rms(pcm, 800, frames), 400.0); // speech coding of a tone: not silence
            continue;
        }
        // Records of the variant's frame, holding every input value and two
        // frames more for the coder's delay. A layout the codec refuses is
        // coded as its values are, without conversion.
        const int index = AcCodecIndexOfTag(tag);
        // A negative index means the tag is not in the codec table, and the next line would read
        // outside the table with it.
        ASSERT_GE(index, 0);
        const size_t values = AC_CODEC_TABLE[index].GetFrameLength() * AC_CODEC_TABLE[index].Channels;
        // Rounds up to whole records and adds the two for the delay. If a record held 320 values,
        // 5000 input values would need 16 records, and 18 would be stored.
        const size_t records = (size_t{frames} * c.Channels + values - 1) / values + 2;
        ASSERT_EQ(coded.size(), records * AC_RECORD_BYTES);
        const std::vector<int16_t> pcm =
            DecodedBy(coded, [&](CWaveFile *in, CWaveFile *out) { return DecodeSoundAc(tag, in, out); });
        ASSERT_EQ(pcm.size(), records * values);
        // The "wide" sound was coded in a layout the codec does not convert, so only its record
        // count is checked and not its level.
        if (c.Rate == 0 || std::string(c.Name) == "wide")
            continue;
        // The tone's level comes back (6000 peak, about 4243 RMS) after the
        // two-frame delay.
        const double level = Rms(pcm, 2 * values + values / 2, size_t{frames} * c.Channels);
        // A difference of 0 dB is a perfect level, and 3 dB either way allows an RMS from about
        // 3000 to 5990. The measured range starts two and a half frames in, past the delay and the
        // tone's onset.
        EXPECT_NEAR(20.0 * std::log10(level / 4243.0), 0.0, 3.0);
    }
}

namespace {

// Reads a mesh's chunks (flag word, "NODE", "BBOX", geometry) the way the
// project's mesh reader takes them from a record.
bool ReadMeshChunks(CMeshNode &mesh, const std::vector<uint8_t> &bytes)
{
    CBlockBuffer buffer;
    uint8_t length[4];
    PutU32LE(length, static_cast<uint32_t>(bytes.size()));
    // The outer stream expects a payload with its length in front, so the bytes get one here. An
    // empty payload is then just a length of 0, with no second write.
    buffer.Write(length, 4);
    if (!bytes.empty())
        buffer.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    CChunkStream raw(&buffer, false);
    // Set on the raw stream before the payload stream is built on top of it.
    raw.SetVersion(ZWORLD_FILE_VERSION);
    CChunkStream payload(&raw);
    // The qualified name calls this class's reader directly and not an override in the node class.
    // The bytes begin at the flag word, without the record's link words, which ReadLinks has
    // already taken.
    return mesh.CMeshObject::Read(payload);
}

// What a player learns from a saved world: each node record's link value by
// name, the references to nodes, and the meshes read back (clones holding
// only the link value of their source).
struct CLinkedFile
{
    std::map<std::string, int32_t> LinkOf;
    // Every link value read, one per node record. The map above cannot show two nodes of the same
    // name, but this list keeps both, so the search for duplicates uses it.
    std::vector<int32_t> Links;
    // Starts at -2 because -1 is what a file without a start camera stores. A value of -2 after
    // reading means that no head was found.
    int32_t StartCamera = -2;
    std::map<std::string, int32_t> Animated; // key track name: animated node
    std::vector<std::string> VertexAnimated; // mesh names of vertex keys
    // The meshes read back hang here, and it is the container in which a clone looks for its
    // source by link value. The pointers in Clones refer to nodes of this container.
    CWorldContainer Meshes;
    std::vector<CMeshNode *> Clones;
};

// Sorts the records by tag and takes from each just the fields that tie nodes together. The fatal
// checks end this function only, so a caller that goes on to use the result should ask
// HasFatalFailure first.
void ReadLinks(const std::string &path, CLinkedFile &out)
{
    const CWorldFile file = ReadWorldFile(path);
    ASSERT_TRUE(file.EndFound);
    for (const CFileRecord &record : file.Records) {
        const std::vector<CWalkedChunk> chunks = WalkChunks(record.Payload);
        ASSERT_FALSE(chunks.empty()) << record.Tag;
        const CWalkedChunk &first = chunks[0];
        CFieldReader r(first.Payload);
        // These node records share one layout: the link value starts the "MMOV" chunk and the name
        // starts the "NODE" chunk.
        if (record.Tag == "CMRA" || record.Tag == "DMMY" || record.Tag == "BNEY" || record.Tag == "PSDY") {
            ASSERT_EQ(first.Tag, "MMOV");
            const int32_t link = r.I32();
            const CWalkedChunk *node = FindChunk(chunks, "NODE");
            ASSERT_NE(node, nullptr);
            out.LinkOf[CFieldReader(node->Payload).String()] = link;
            out.Links.push_back(link);
        } else if (record.Tag == "MMES") {
            auto *mesh = new CMeshNode;
            out.Meshes.AddNode(mesh);
            mesh->SetLinkValue(r.I32());
            // The second word of the link pair, which is not needed but must be read to reach what
            // follows.
            r.U32();
            if (first.Tag == "CMES") {
                mesh->SetName(r.String().c_str());
                for (int i = 0; i < 17; ++i)
                    r.U32(); // matrix and hidden flag
                // The link value of the mesh this one copies. It has to be the last field, and the
                // check for the end also confirms the count of 17 words skipped before it.
                mesh->SetCloneLink(r.I32());
                ASSERT_TRUE(r.AtEnd());
                out.Clones.push_back(mesh);
            } else {
                ASSERT_EQ(first.Tag, "UMES");
                // Skips the 8 bytes of the link pair but keeps the flag word, which the mesh
                // reader takes itself. MeshChunks skips 12 because it wants the sub-chunks alone.
                ASSERT_TRUE(ReadMeshChunks(
                    *mesh, std::vector<uint8_t>(first.Payload.begin() + 8, first.Payload.end())));
            }
            out.LinkOf[mesh->GetName()] = mesh->GetLinkValue();
            out.Links.push_back(mesh->GetLinkValue());
        } else if (record.Tag == "AHEA") {
            const CWalkedChunk *ahsb = FindChunk(chunks, "AHSB");
            ASSERT_NE(ahsb, nullptr);
            CFieldReader h(ahsb->Payload);
            h.U32();
            out.StartCamera = h.I32();
        } else if (record.Tag == "MEBK") {
            ASSERT_TRUE(first.Tag == "KSUN" || first.Tag == "KWVS") << first.Tag;
            const std::string track = r.String();
            r.U32();
            r.U32();
            // The wavelet form has five bytes more, a byte and a word, before the id of the
            // animated node. Without this step the id would be read from the wrong place.
            if (first.Tag == "KWVS") {
                r.U8();
                r.U32();
            }
            out.Animated[track] = r.I32();
        } else if (record.Tag == "VEBK") {
            out.VertexAnimated.push_back(r.String());
        }
    }
}

} // namespace

TEST(WorldFile, EveryReferenceOfASavedWorldResolvesToANodeOfTheFile)
{
    struct Case
    {
        const char *Name;
        std::map<std::string, int32_t> HostLinks; // link values the host set
        bool ReferencesResolve;                   // ids and link values agree
    };
    const Case cases[] = {
        {"numbered by the world", {}, true},
        {"clone source numbered by the host", {{"a", 777}}, true},
        // A host that numbers its nodes itself keeps its numbers; the head
        // and keyframe nodes still name the run-time ids.
        {"numbered by the host",
         {{"cam", 11}, {"walker", 12}, {"spinner", 13}, {"a", 14}, {"b", 15}, {"c", 16}},
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        SMTempFolder folder;
        CWorld world;
        CActionType selectCamera{"Select camera", 5};
        CWorldContainer *container = world.GetContainer();
        auto *camera = new CCameraNode;
        camera->SetName("cam");
        container->AddNode(camera);
        world.RegisterObject(camera->GetRuntime());
        auto *walker = new CDummyNode;
        walker->SetName("walker");
        container->AddNode(walker);
        CMeshNode *spinner = MakeGrid("spinner", 2);
        container->AddNode(spinner);
        // Three equal meshes: the first is the source of the other two.
        CMeshNode *equal[3] = {MakeGrid("a", 3), MakeGrid("b", 3), MakeGrid("c", 3)};
        for (CMeshNode *mesh : equal)
            container->AddNode(mesh);
        world.Settings.CloneFlag = 1;

        // Reaches the stored link of each node by name, so that the host's numbers can be set here
        // and looked at again after the save.
        std::map<std::string, CMovableLink *> links = {{"cam", camera},      {"walker", walker},
                                                       {"spinner", spinner}, {"a", equal[0]},
                                                       {"b", equal[1]},      {"c", equal[2]}};
        const std::map<std::string, uint32_t> ids = {
            {"cam", camera->GetRuntime()->GetId()},      {"walker", walker->GetRuntime()->GetId()},
            {"spinner", spinner->GetRuntime()->GetId()}, {"a", equal[0]->GetRuntime()->GetId()},
            {"b", equal[1]->GetRuntime()->GetId()},      {"c", equal[2]->GetRuntime()->GetId()}};
        // A host that numbers only its clone source keeps clear of the
        // world's own numbers: its number lies above every run-time id,
        // wherever the id counter stands when the test runs.
        std::map<std::string, int32_t> hostLinks = c.HostLinks;
        // If the largest run-time id is 40, the clone source gets 777 + 40 = 817, which no node of
        // this world has. The third case keeps its small numbers, since there ids and link values
        // are not expected to agree.
        if (c.ReferencesResolve) {
            uint32_t largest = 0;
            for (const auto &[name, id] : ids)
                largest = std::max(largest, id);
            for (auto &[name, link] : hostLinks)
                link += static_cast<int32_t>(largest);
        }
        for (const auto &[name, link] : hostLinks)
            links[name]->Link = link;

        // Keyframes of the dummy (uncompressed) and of a mesh (wavelet),
        // vertex keys of the same mesh.
        CKeyTrack *walk = world.CreateVertexAnimation(walker->GetRuntime());
        CKeyTrack *spin = world.CreateVertexAnimation(spinner->GetRuntime());
        ASSERT_NE(walk, nullptr);
        ASSERT_NE(spin, nullptr);
        walk->SetName("walker");
        spin->SetName("spinner");
        // Gives the dummy's track the uncompressed "KSUN" form while the spinner's is written as
        // "KWVS", so both layouts that ReadLinks knows are used.
        walk->Method = world.GetCompressionMethods()->FindByKindAndName(2, "None");
        for (uint32_t k = 0; k < 4; ++k) {
            CMatrix4 m;
            m.m[3] = float(k);
            walk->AddKey(k, m.m, true);
            // The same matrices at twice the spacing: the spinner's keys lie at frames 0, 2, 4 and
            // 6, the walker's at 0 to 3.
            spin->AddKey(2 * k, m.m, true);
        }
        auto *keys = new CVertexKeys;
        keys->Allocate(2, spinner->GetVertexCount());
        for (int32_t k = 0; k < 2; ++k)
            for (int32_t v = 0; v < spinner->GetVertexCount(); ++v) {
                const float *p = spinner->GetVertices() + 3 * v;
                keys->SetVertex(k, v, p[0], p[1], p[2] + 0.1f * float(k));
            }
        spinner->GetRuntime()->SetVertexKeys(keys);
        auto *vebk = new CNodeVEBK;
        vebk->SetMovable(spinner->GetRuntime());
        container->AddChild(vebk);

        CEvent *start = world.CreateEvent();
        start->AddAction(&selectCamera)->AddParameter("cam", ZANIMATION_PARAM_TEXT, true);
        world.Initialize();
        const std::string path = folder.File("linked.zen");
        ASSERT_TRUE(world.SaveToFile(path.c_str()));

        CLinkedFile file;
        ReadLinks(path, file);
        // A fatal check inside ReadLinks returns from that helper but not from this test, which
        // would go on with a half-filled result.
        if (HasFatalFailure())
            return;
        // Every node carries its host's number, or else its run-time id;
        // no two share one, and the host's numbers stay in the world.
        for (const auto &[name, id] : ids) {
            const auto host = hostLinks.find(name);
            const int32_t expected = host != hostLinks.end() ? host->second : static_cast<int32_t>(id);
            EXPECT_EQ(file.LinkOf[name], expected) << name;
            if (host != hostLinks.end()) {
                EXPECT_EQ(links[name]->Link, host->second) << name;
            }
        }
        // Sorting brings equal values side by side, where adjacent_find sees them. A value of -1
        // would be a node that was saved without a number.
        std::vector<int32_t> sorted = file.Links;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
        EXPECT_EQ(std::count(sorted.begin(), sorted.end(), -1), 0);

        // The start camera and both animated nodes name node records.
        if (c.ReferencesResolve) {
            EXPECT_EQ(file.StartCamera, file.LinkOf["cam"]);
            EXPECT_EQ(file.Animated["walker"], file.LinkOf["walker"]);
            EXPECT_EQ(file.Animated["spinner"], file.LinkOf["spinner"]);
        }
        EXPECT_EQ(file.Animated.size(), 2u);
        EXPECT_EQ(file.VertexAnimated, std::vector<std::string>{"spinner"});
        EXPECT_TRUE(file.LinkOf.count("spinner"));

        // Both clones read back with their source's vertices.
        EXPECT_EQ(file.Clones.size(), 2u);
        for (CMeshNode *clone : file.Clones) {
            SCOPED_TRACE(clone->GetName());
            // Both clones name the first of the equal meshes; the third does not point at the
            // second.
            EXPECT_EQ(clone->GetCloneLink(), file.LinkOf["a"]);
            EXPECT_TRUE(clone->ResolveClone(&file.Meshes));
            // The counts must agree before the vertices are compared, since the comparison reads
            // as many floats from the original as the clone has. Reporting and going on lets the
            // other clone still be checked.
            if (clone->GetVertexCount() != equal[0]->GetVertexCount()) {
                ADD_FAILURE() << clone->GetVertexCount() << " vertices";
                continue;
            }
            EXPECT_TRUE(std::equal(clone->GetVertices(), clone->GetVertices() + 3 * clone->GetVertexCount(),
                                   equal[0]->GetVertices()));
            EXPECT_EQ(clone->GetPolygonCount(), equal[0]->GetPolygonCount());
        }
    }
}

TEST(WorldFile, NodesWithoutTheirOwnIdTakeFreeLinkValues)
{
    // A particle system moved by a named node the host made and handed it
    // before attaching (the hook keeps it), one moved by the object the hook
    // made, and a dummy whose run-time id the host gave a mesh as its link
    // value.
    SMTempFolder folder;
    CWorld world;
    CWorldContainer *container = world.GetContainer();
    auto *moved = new CParticleSystemNode;
    auto *mover = new CMovable;
    mover->SetName("Sparks");
    // The object is named, added to the world and tied to the node in both directions before the
    // node is attached. The attach hook makes an object for a node that has none, as it does for
    // the second system below.
    world.AddObject(mover, nullptr);
    mover->SetShape(moved);
    moved->SetRuntime(mover);
    container->AddNode(moved);
    ASSERT_EQ(moved->GetRuntime(), mover);
    auto *loose = new CParticleSystemNode;
    container->AddNode(loose);
    ASSERT_NE(loose->GetRuntime(), nullptr);
    auto *dummy = new CDummyNode;
    dummy->SetName("d");
    container->AddNode(dummy);
    CMeshNode *mesh = MakeGrid("m", 2);
    container->AddNode(mesh);
    // The mesh claims the dummy's run-time id as its own link value. As the host's number stays,
    // the dummy has to be saved under another one.
    const auto taken = static_cast<int32_t>(dummy->GetRuntime()->GetId());
    mesh->SetLinkValue(taken);
    world.Initialize();
    const std::string path = folder.File("free.zen");
    ASSERT_TRUE(world.SaveToFile(path.c_str()));

    CLinkedFile file;
    ReadLinks(path, file);
    // Two particle systems, the dummy and the mesh. The count must be right, or the search for
    // duplicates could pass because a node was left out.
    ASSERT_EQ(file.Links.size(), 4u);
    EXPECT_EQ(file.LinkOf["m"], taken);
    EXPECT_EQ(moved->Link, static_cast<int32_t>(mover->GetId()));
    EXPECT_EQ(loose->Link, static_cast<int32_t>(loose->GetRuntime()->GetId()));
    std::vector<int32_t> sorted = file.Links;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    EXPECT_GE(sorted.front(), 0);
    for (const int32_t link : {moved->Link, loose->Link, dummy->Link})
        EXPECT_NE(std::find(file.Links.begin(), file.Links.end(), link), file.Links.end()) << link;
    // The free numbers name no node a reference could mean.
    EXPECT_EQ(world.GetRootNode()->FindById(static_cast<uint32_t>(dummy->Link)), nullptr) << dummy->Link;
}

namespace {

// The local matrix that a saved world's particle-system record writes.
bool SavedParticleMatrix(const std::string &path, CMatrix4 &out)
{
    const CWorldFile file = ReadWorldFile(path);
    const CFileRecord *record = FindRecord(file, "PSDY");
    if (!file.EndFound || !record)
        return false;
    const std::vector<CWalkedChunk> chunks = WalkChunks(record->Payload);
    const CWalkedChunk *node = FindChunk(chunks, "NODE");
    if (chunks.empty() || chunks[0].Tag != "MMOV" || !node)
        return false;
    CFieldReader r(node->Payload);
    r.String();
    // After the name come sixteen floats, then one word that must be 0 and the end of the chunk.
    // The word has to be read before the end is tested, as the test would fail while it is still
    // unread.
    for (float &value : out.m)
        value = r.F32();
    return r.U32() == 0 && r.AtEnd();
}

} // namespace

TEST(WorldFile, ParticleNodeGetsItsRuntimeObjectAndSavesWhereThatObjectPutsIt)
{
    // Comes before any world is loaded, since one of the cases has to create its particle node
    // from a file's record.
    ASSERT_TRUE(RegisterWorldNodeClasses());
    CMatrix4 placed;
    placed.SetTranslation(CVector3(-2.0f, 0.5f, 1.0f));
    CMatrix4 moved;
    moved.SetRotationX(0.5f, 1);
    moved.SetTranslation(CVector3(3.0f, -1.0f, 4.0f));
    struct Case
    {
        const char *Name;
        // The loaded node was saved without a name or a placement, so the checks on the name are
        // skipped for it, and its case always moves it.
        bool ReadFromFile; // else made and placed by the host
        bool Move;         // moved through the run-time object before saving
    };
    const Case cases[] = {
        {"added by the host and moved", false, true},
        {"added by the host and left where it was placed", false, false},
        {"read from a world file and moved", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        SMTempFolder folder;
        // The node: one the host makes and hangs in its world, or one of a
        // world file that another world saved, which the host loads.
        CWorld world;
        CParticleSystemNode *sparks = nullptr;
        if (c.ReadFromFile) {
            const std::string source = folder.File("source.zen");
            {
                // This world ends with its block, before the other one loads the file, so nothing
                // of it can be shared with the loaded node.
                CWorld other;
                other.GetContainer()->AddNode(new CParticleSystemNode);
                other.Initialize();
                ASSERT_TRUE(other.SaveToFile(source.c_str()));
            }
            ASSERT_TRUE(LoadWorldFile(world, source));
            CChunkNode *objects = world.GetContainer()->GetObjectContainer();
            // Stops at the first particle system among the objects. A world without an object
            // container gives a null start, and the check after the loop reports it.
            for (CChunkNode *n = objects ? objects->GetFirstChild() : nullptr; n && !sparks;
                 n = n->GetNextSibling())
                sparks = dynamic_cast<CParticleSystemNode *>(n);
            ASSERT_NE(sparks, nullptr);
        } else {
            sparks = new CParticleSystemNode;
            sparks->SetName("Sparks");
            // Placed before it is attached, so the run-time object the hook makes has to take over
            // this matrix. The case that moves nothing checks just that in the saved file.
            sparks->SetMatrix(placed.m);
            world.GetContainer()->AddNode(sparks);
            world.Initialize();
        }

        // The world's hook gives the node its run-time object and the world.
        CMovable *runtime = sparks->GetRuntime();
        ASSERT_NE(runtime, nullptr);
        EXPECT_EQ(sparks->GetWorld(), &world);
        EXPECT_EQ(runtime->GetShape(), sparks);
        EXPECT_EQ(runtime->GetShapeKind(), 4);
        EXPECT_EQ(world.FindNodeByShape(world.GetRootNode(), sparks), runtime);
        if (!c.ReadFromFile) {
            EXPECT_STREQ(runtime->GetName(), "Sparks");
            EXPECT_EQ(world.GetRootNode()->FindByName("Sparks"), runtime);
        }
        // A second attach keeps the object.
        sparks->Detach();
        // The node was detached just before and joins the same container again. The hook must
        // leave its object alone; a new one would lose what was set on the old.
        world.GetContainer()->AddNode(sparks);
        EXPECT_EQ(sparks->GetRuntime(), runtime);
        EXPECT_EQ(sparks->GetWorld(), &world);

        // Moves only the run-time object and never touches the node's matrix. The file must still
        // show the new place, so the save has to take it from the object.
        if (c.Move)
            runtime->SetLocalMatrix(moved.m);
        const std::string path = folder.File("saved.zen");
        ASSERT_TRUE(world.SaveToFile(path.c_str()));
        CMatrix4 saved;
        ASSERT_TRUE(SavedParticleMatrix(path, saved));
        const CMatrix4 &expected = c.Move ? moved : placed;
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(saved.m[i], expected.m[i]) << i;
    }
}

namespace {

// A world that notes, when its load ends, what the read mesh nodes carried
// then: their loaded flags and whether their objects were mesh objects.
class CLoadNotingWorld : public CWorld
{
  public:
    // Runs when the load ends, and takes its notes then because the loaded flags do not last:
    // LoadWorldFile goes on to the first step, which clears them. The three vectors grow together,
    // so index i is the same mesh in each.
    void OnLoaded() override
    {
        CChunkNode *objects = GetContainer()->GetObjectContainer();
        for (CChunkNode *node = objects ? objects->GetFirstChild() : nullptr; node;
             node = node->GetNextSibling())
            if (auto *mesh = dynamic_cast<CMeshNode *>(node)) {
                Meshes.push_back(mesh);
                Loaded.push_back(mesh->IsLoaded());
                // Asks for the mesh object only when the node has a run-time object; without one
                // it notes false.
                Registered.push_back(mesh->GetRuntime() && Display().FindMeshObject(mesh->GetRuntime()));
            }
    }
    std::vector<CMeshNode *> Meshes;
    std::vector<bool> Loaded;
    std::vector<bool> Registered;
};

// A node of a class this system does not have, which a file may hold.
class CCheckRecordNode : public CChunkNode
{
  public:
    CCheckRecordNode()
    {
        AddTag(ChunkTag("AHCK"));
        SetPersistent(true);
    }
    bool Read(CChunkStream &) override { return true; }
    bool Write(CChunkStream &) override { return true; }
    // The registry keeps its classes for the process: this one is known only
    // while a test's host has it.
    static bool &Known()
    {
        static bool known = false;
        return known;
    }
    // Returns null while no test wants the class, so a registration that outlives its test creates
    // no node for the tag afterwards.
    static CChunkNode *Create() { return Known() ? new CCheckRecordNode : nullptr; }
};

// Switches the class on for one scope. The destructor switches it off even when a fatal check
// leaves the test early, and copying is forbidden because the end of a copy would switch it off
// too soon.
struct CCheckRecordsKnown
{
    CCheckRecordsKnown() { CCheckRecordNode::Known() = true; }
    ~CCheckRecordsKnown() { CCheckRecordNode::Known() = false; }
    CCheckRecordsKnown(const CCheckRecordsKnown &) = delete;
    CCheckRecordsKnown &operator=(const CCheckRecordsKnown &) = delete;
};

// Counts direct children only; a marker deeper in the tree would not be found. Each match adds 1
// through the bool.
int CountMarkers(CChunkNode *container)
{
    int markers = 0;
    for (CChunkNode *node = container->GetFirstChild(); node; node = node->GetNextSibling())
        markers += dynamic_cast<CMagnNode *>(node) != nullptr;
    return markers;
}

} // namespace

TEST(WorldFile, MeshesOfALoadedFileAreMarkedLoadedAsTheyJoinTheMeshObjects)
{
    SMTempFolder folder;
    const std::string path = folder.File("meshes.zo");
    {
        CWorld source;
        source.GetContainer()->AddNode(MakeGrid("a", 3));
        source.GetContainer()->AddNode(MakeGrid("b", 2));
        source.Initialize();
        ASSERT_TRUE(source.SaveToFile(path.c_str()));
    }
    CLoadNotingWorld world;
    ASSERT_TRUE(LoadWorldFile(world, path));
    ASSERT_EQ(world.Meshes.size(), 2u);
    EXPECT_EQ(world.Loaded, (std::vector<bool>{true, true}));
    // Noted inside OnLoaded, so the mesh objects must exist by then and not only after the first
    // step.
    EXPECT_EQ(world.Registered, (std::vector<bool>{true, true}));
    // The transform update of the first step took the flags: the meshes
    // were prepared as far as their data allows.
    for (CMeshNode *mesh : world.Meshes)
        EXPECT_FALSE(mesh->IsLoaded());
    // A mesh the host adds is not a read one.
    CMeshNode *added = MakeGrid("c", 2);
    world.GetContainer()->AddNode(added);
    EXPECT_FALSE(added->IsLoaded());
}

TEST(WorldFile, ACheckRecordOfALoadedFileAddsAMarkerNode)
{
    // A static, so the tag is registered once in the process even if the test is run again.
    static const bool registered = CChunkRegistry::Register(ChunkTag("AHCK"), CCheckRecordNode::Create);
    ASSERT_TRUE(registered);
    // In force from the save in the inner block to the load at the end, where the registry needs
    // it to create the node.
    const CCheckRecordsKnown known;
    SMTempFolder folder;
    const std::string path = folder.File("check.zo");
    {
        CWorld source;
        source.GetContainer()->AddChild(new CCheckRecordNode);
        source.Initialize();
        ASSERT_TRUE(source.SaveToFile(path.c_str()));
        // Only a read record adds one.
        EXPECT_EQ(CountMarkers(source.GetContainer()), 0);
    }
    ASSERT_NE(FindRecord(ReadWorldFile(path), "AHCK"), nullptr);
    CWorld world;
    ASSERT_TRUE(LoadWorldFile(world, path));
    EXPECT_EQ(CountMarkers(world.GetContainer()), 1);
}

TEST(WorldFile, SoundsThatJoinAWorldHaveItsSoundManagerWhileItHasOne)
{
    SMTempFolder folder;
    const std::string wave = folder.File("voice.wav");
    std::vector<int16_t> samples = Ramp(800);
    ASSERT_TRUE(SMWriteTestWave(wave, samples, 8000));
    const std::string path = folder.File("sounds.zo");
    {
        CWorld source;
        source.GetSoundList()->AddSound(new CSoundResource("voice", wave.c_str()));
        source.Initialize();
        ASSERT_TRUE(source.SaveToFile(path.c_str()));
    }
    ASSERT_NE(FindRecord(ReadWorldFile(path), "7403"), nullptr);
    // The same checks for both ways in. The host's sound is hung directly in the container, not
    // added to the sound list, and must still be given the list as its manager.
    for (const bool read : {false, true}) {
        SCOPED_TRACE(read ? "read from a file" : "attached by the host");
        CWorld world;
        CSoundResource *sound = nullptr;
        if (read) {
            ASSERT_TRUE(LoadWorldFile(world, path));
            // Walks the whole tree, since a sound read from a file need not be a direct child of
            // the container.
            for (CChunkNode *node = world.GetContainer(); node && !sound;
                 node = node->GetNextInTree(world.GetContainer()))
                sound = dynamic_cast<CSoundResource *>(node);
        } else {
            sound = new CSoundResource("host", wave.c_str());
            world.GetContainer()->AddChild(sound);
            world.Initialize();
        }
        ASSERT_NE(sound, nullptr);
        EXPECT_EQ(sound->GetWorld(), &world);
        ASSERT_EQ(sound->GetManager(), world.GetSoundList());
        // Its aliases come from the world's sounds.
        const uint32_t alias = sound->NextAlias();
        EXPECT_GT(alias, 0u);
        // Shows that both draw on one counter: if the sound was given 5, the list itself must give
        // 6 next.
        EXPECT_EQ(world.GetSoundList()->NextAlias(), alias + 1);
        // A stop that drops the world's sounds leaves the sound without one.
        world.SetRunning(true, false);
        // The second argument asks for the sounds to be dropped. The result is looked at after one
        // more step, and the sound node, which stays alive in the container, must no longer point
        // at the manager that is gone.
        world.SetRunning(false, true);
        world.Frames().Step(true, false);
        EXPECT_EQ(world.GetSoundList(), nullptr);
        EXPECT_EQ(sound->GetManager(), nullptr);
    }
}
