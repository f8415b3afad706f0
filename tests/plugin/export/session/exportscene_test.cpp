/*
 * Runs exports from end to end: a scene built in memory is saved to a model block, the block goes
 * to ZentraExportScene, and the world file it writes is read back as records, chunks and fields.
 * Where the file does not show enough, a test calls CZentraExporter or BuildSceneObjectList
 * directly and looks at the nodes instead. The notice about converted speech is told once per
 * session, and the session is state of the whole process behind ZentraApp(). Tests that expect
 * that notice therefore reset it before they export and count what SMRecordingReportSink
 * collected.
 */
#include "exportcontext.h"
#include "exporter.h"
#include "exportrun.h"
#include "exportsession.h"
#include "meshnode.h"
#include "scenenode.h"
#include "speechnode.h"
#include "worldcontainer.h"
#include "worldfilereader.h"
#include "worldnodes.h"
#include "zentraapp.h"

#include "smfilehandler.h"
#include "smlibrary.h"
#include "smmemorystream.h"
#include "smplugininfo.h"
#include "smpolygonmesh.h"
#include "smscene.h"
#include "smskeleton.h"
#include "smsolhandler.h"
#include "smsoltestscene.h"
#include "smsound.h"
#include "smspeechscript.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The model block the program hands over for a scene.
std::vector<uint8_t> ModelBlock(SMScene &scene)
{
    SMMemoryStream stream;
    SMSOLHandler handler;
    // An EXPECT and not an ASSERT, because ASSERT macros return without a value and so compile
    // only in void functions. After a failed save the caller still gets whatever the stream holds.
    EXPECT_EQ(handler.SaveToStream(&stream, &scene), SM_OK);
    const uint8_t *data = stream.GetData();
    // The bytes are copied because the stream they belong to ends with this function.
    return std::vector<uint8_t>(data, data + stream.GetSize());
}

// The rich test scene with its backdrop shown, as the program's documents
// hold one.
void BuildExportScene(SMScene &scene)
{
    smsoltest::BuildRichScene(scene);
    // A failed ASSERT leaves this helper alone, not the test that called it. It guards the access
    // to backdrop 0 on the next line.
    ASSERT_EQ(scene.GetBackgroundCount(), 1);
    scene.GetBackground(0)->SetVisible(1);
}

// The name a node record's "NODE" chunk carries, or empty.
std::string NodeName(const CFileRecord &record)
{
    // The chunks stay in a named local because FindChunk hands back a pointer that is used after
    // the call. The name is the first field of "NODE", so a single read from the start of its
    // payload gets it.
    const std::vector<CWalkedChunk> chunks = WalkChunks(record.Payload);
    const CWalkedChunk *node = FindChunk(chunks, "NODE");
    return node ? CFieldReader(node->Payload).String() : std::string();
}

TEST(ExportEntry, ModuleOffersOneExporter)
{
    // The built module is loaded from disk and its functions are looked up by name, as a host
    // program does it. The other tests call the export code linked into this test program and
    // would not notice a wrong or missing symbol.
    SMLibraryHandle module = SMLoadLibrary(std::string(SM_TEST_OUTPUT_DIR) + "/smzentra.so");
    ASSERT_TRUE(module) << SMGetLibraryError();
    auto count = reinterpret_cast<SMGetExportPlugInCountFunction>(
        SMGetLibrarySymbol(module, "SMGetExportPlugInCount"));
    auto get = reinterpret_cast<SMGetExportPlugInFunction>(SMGetLibrarySymbol(module, "SMGetExportPlugIn"));
    // Both pointers are called below, so a failed lookup has to end the test here.
    ASSERT_TRUE(count && get);
    EXPECT_EQ(SMGetLibrarySymbol(module, "ZentraExportScene"), nullptr)
        << "only the two entry points are visible";
    EXPECT_EQ(count(), 1);
    // The count is 1, yet indexes 1 and 7 must be answered like index 0: the call returns 1 and
    // fills in the same exporter. A fresh, zeroed info in each round keeps one answer from hiding
    // a missing one in the next.
    for (int32_t index : {0, 1, 7}) {
        SMExportPlugInInfo info{};
        ASSERT_EQ(get(index, &info), 1);
        EXPECT_EQ(info.FType, SMEXPORTPLUGIN_SCENE);
        EXPECT_STREQ(info.FExtension, ".zo");
        EXPECT_STREQ(info.FDescription, "Zentra Files");
        ASSERT_NE(info.FExport, nullptr);
        // A damaged block through the module's own export function.
        const char junk[] = "not a model file at all";
        EXPECT_EQ(info.FExport("x.zo", junk, sizeof junk), SM_ERROR_INTERNAL);
    }
    // Without a place for the answer the call reports 0 and must not write.
    EXPECT_EQ(get(0, nullptr), 0);
}

TEST(ExportScene, DamagedBlocksGiveInternalError)
{
    SMTempFolder temp;
    SMRecordingReportSink sink;
    SMScene scene;
    BuildExportScene(scene);
    std::vector<uint8_t> block = ModelBlock(scene);
    const std::string out = temp.File("bad.zo");
    // Four kinds of damage follow: no data with a size given, data with size 0, a full block whose
    // first byte is inverted, and a block cut to its first ten bytes. All must end in the same
    // error code.
    EXPECT_EQ(ZentraExportScene(out.c_str(), nullptr, 100), SM_ERROR_INTERNAL);
    EXPECT_EQ(ZentraExportScene(out.c_str(), block.data(), 0), SM_ERROR_INTERNAL);
    // The flip is made in a copy, since the undamaged block is used again for the short read
    // below.
    std::vector<uint8_t> wrong = block;
    wrong[0] ^= 0xFF;
    EXPECT_EQ(ZentraExportScene(out.c_str(), wrong.data(), static_cast<uint32_t>(wrong.size())),
              SM_ERROR_INTERNAL);
    EXPECT_EQ(ZentraExportScene(out.c_str(), block.data(), 10), SM_ERROR_INTERNAL);
    EXPECT_TRUE(sink.Messages.empty()) << "no window for a damaged block";
    // A refused block must not leave even an empty file at the target path.
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(ExportScene, CutAndFlippedBlocksNeverCrash)
{
    SMTempFolder temp;
    SMRecordingReportSink sink;
    SMScene scene;
    SMPolygonMesh *mesh = new SMPolygonMesh(&scene);
    mesh->SetName("Plate");
    // The two low bits of i give the corners (0,0), (1,0), (0,1) and (1,1). The quad takes them as
    // 0, 1, 3, 2 to go round the edge; in plain order its sides would cross.
    for (int i = 0; i < 4; ++i)
        mesh->AddVertex(SMVector3(float(i & 1), float(i >> 1), 0));
    mesh->AddQuad(0, 1, 3, 2);
    const std::vector<uint8_t> block = ModelBlock(scene);
    const std::string out = temp.File("cut.zo");
    // The step grows with the length: cuts at 1 to 8 are tried one by one, then 10, 12, 14, 16, 19
    // and so on. The start of the block is tested densely while the number of exports stays small
    // for a long one. The full length is left out, as it would succeed.
    for (size_t length = 1; length < block.size(); length += 1 + length / 8) {
        const int32_t result = ZentraExportScene(out.c_str(), block.data(), static_cast<uint32_t>(length));
        EXPECT_EQ(result, SM_ERROR_INTERNAL) << "cut at " << length;
    }
    uint32_t seed = 99;
    // The fixed seed makes the 60 damages the same on every run, so a failure can be repeated.
    // Each round starts from an intact copy and flips one bit: the byte comes from the middle bits
    // of the seed, the bit from its top ones. The first seed is 1873839200, which gives byte
    // 7319684 % size and bit 6.
    for (int flip = 0; flip < 60; ++flip) {
        std::vector<uint8_t> damaged = block;
        seed = seed * 1103515245u + 12345u;
        damaged[(seed >> 8) % damaged.size()] ^= static_cast<uint8_t>(1u << (seed >> 28 & 7));
        const int32_t result =
            ZentraExportScene(out.c_str(), damaged.data(), static_cast<uint32_t>(damaged.size()));
        // Unlike a cut, a flipped bit can land in a value that still reads well, such as a
        // coordinate, so success is allowed here too. Any other code is a failure.
        EXPECT_TRUE(result == SM_OK || result == SM_ERROR_INTERNAL) << result;
    }
}

TEST(ExportScene, HeadGoesThroughToAWorldFile)
{
    SMTempFolder temp;
    SMRecordingReportSink sink;
    SMScene scene;
    BuildExportScene(scene);
    std::vector<uint8_t> block = ModelBlock(scene);
    const std::string out = temp.File("head.zo");

    // The texture "Photo" (32 × 24) asks for 24-bit at its nearest size.
    {
        std::filesystem::create_directories(temp.Path() / "config" / "smorvanta");
        // The stream lives in this inner block so that its end closes the file: the settings must
        // be on disk before the export reads them.
        std::ofstream props(temp.Path() / "config" / "smorvanta" / "props.set");
        props << "PropertySection=4:Photo\n PropertySet=Texture\n  Size selection=1 11 11\n"
                 "  Image compression=0 50\n";
    }
    // An earlier test in the same process may already have used up the session's one notice;
    // without the reset the count below would depend on the order of the tests.
    ZentraApp().ResetSessionNotices();
    ASSERT_EQ(ZentraExportScene(out.c_str(), block.data(), static_cast<uint32_t>(block.size())), SM_OK);

    // The 11025 Hz speech sound is converted, and the user is told so.
    ASSERT_EQ(sink.Messages.size(), 1u);
    EXPECT_EQ(sink.Messages[0].Caption, "Zentra Exporter");
    EXPECT_EQ(sink.Messages[0].Kind, SMReportKind::Information);
    EXPECT_NE(sink.Messages[0].Text.find("the speech will be saved at 8000 Hz mono"), std::string::npos);

    const CWorldFile file = ReadWorldFile(out);
    EXPECT_EQ(file.Header, "ZNTF0940");
    EXPECT_TRUE(file.EndFound);
    for (const char *tag : {"AHEA", "SMTN", "7403", "CMRA", "MMES", "MATN", "CI24", "BGDI"})
        EXPECT_NE(FindRecord(file, tag), nullptr) << tag;

    // The model's backdrop is not carried over: the world's background is
    // the exporter's own plain white one.
    const CFileRecord *background = FindRecord(file, "BGDI");
    ASSERT_NE(background, nullptr);
    CFieldReader backgroundFields(background->Payload);
    // The colour is the record's second field; this read only moves past the first.
    backgroundFields.U32();
    EXPECT_EQ(backgroundFields.U32(), 0xFFFFFFu);
    // FindRecord returns a single record, so the count is what shows that the model's backdrop was
    // not written beside the exporter's own.
    EXPECT_EQ(std::count_if(file.Records.begin(), file.Records.end(),
                            [](const CFileRecord &record) { return record.Tag == "BGDI"; }),
              1);

    const CFileRecord *camera = FindRecord(file, "CMRA");
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(NodeName(*camera), "Standard Camera");

    // "HeadRoot" and the three bones as dummies, the bones under it.
    std::vector<std::string> dummies;
    std::vector<uint32_t> boneParents;
    for (const CFileRecord &record : file.Records) {
        if (record.Tag != "DMMY")
            continue;
        dummies.push_back(NodeName(record));
        // The name was just added to the list, so back() is the record in hand. HeadRoot is left
        // out because its parent is not one of those compared below.
        if (dummies.back() != "HeadRoot")
            boneParents.push_back(record.ParentId);
    }
    EXPECT_EQ(dummies, (std::vector<std::string>{"HeadRoot", "Neck", "Jaw", "Eye"}));
    ASSERT_EQ(boneParents.size(), 3u);
    // Equal parent ids show that the three bones are siblings and not a chain. That Neck hangs
    // under HeadRoot itself is checked on the nodes in SecondExportNumbersFromTheStart.
    EXPECT_EQ(boneParents[0], boneParents[1]);
    EXPECT_EQ(boneParents[1], boneParents[2]);

    // The mesh with its skin and its morph targets.
    const CFileRecord *mesh = FindRecord(file, "MMES");
    ASSERT_NE(mesh, nullptr);
    const auto meshChunks = WalkChunks(mesh->Payload);
    // The export writes its meshes uncompressed, the geometry coder installed or not.
    const CWalkedChunk *shape = FindChunk(meshChunks, "UMES");
    ASSERT_NE(shape, nullptr);
    // Building the string from iterators keeps zero bytes, so the search covers the whole binary
    // payload and does not end at the first zero.
    const std::string shapeBytes(shape->Payload.begin(), shape->Payload.end());
    EXPECT_NE(shapeBytes.find("MRAW"), std::string::npos);
    EXPECT_EQ(shapeBytes.find("MCPS"), std::string::npos);
    const CWalkedChunk *skin = FindChunk(meshChunks, "SKIN");
    ASSERT_NE(skin, nullptr);
    EXPECT_GT(skin->Payload.size(), 5u);
    const CWalkedChunk *morphs = FindChunk(meshChunks, "MMMS");
    ASSERT_NE(morphs, nullptr);
    std::vector<std::string> morphNames;
    const std::vector<CWalkedChunk> morphChunks = WalkChunks(morphs->Payload);
    for (const CWalkedChunk &morph : morphChunks) {
        CFieldReader fields(morph.Payload);
        // A number stands before the name in each morph chunk and has to be read to reach it.
        fields.U32();
        morphNames.push_back(fields.String());
    }
    // The third channel has an empty name and must still be written, in its place after the named
    // ones.
    EXPECT_EQ(morphNames, (std::vector<std::string>{"Half", "Full", ""}));

    // "Photo" (32 × 24) at its nearest power of two as props.set asks: 32 × 16, 24-bit.
    const CFileRecord *image = FindRecord(file, "CI24");
    ASSERT_NE(image, nullptr);
    CFieldReader imageFields(image->Payload);
    EXPECT_EQ(imageFields.String(), "Photo");
    EXPECT_EQ(imageFields.U32(), 32u);
    // The height 24 is as far from 16 as from 32, and the expected 16 shows that such a tie goes
    // down. The width 32 is already a power of two and stays.
    EXPECT_EQ(imageFields.U32(), 16u);

    const CFileRecord *sound = FindRecord(file, "7403");
    ASSERT_NE(sound, nullptr);
    const std::vector<CWalkedChunk> soundChunks = WalkChunks(sound->Payload);
    EXPECT_NE(FindChunk(soundChunks, "7491"), nullptr);
    const CFileRecord *events = FindRecord(file, "SMTN");
    ASSERT_NE(events, nullptr);
    const std::vector<CWalkedChunk> eventChunks = WalkChunks(events->Payload);
    ASSERT_FALSE(eventChunks.empty());
    EXPECT_EQ(eventChunks[0].Tag, "72ES");

    // The converted objects keep their settings for the next export.
    const std::vector<unsigned char> props =
        SMReadWholeFile((temp.Path() / "config" / "smorvanta" / "props.set").string());
    // The export has written this file anew: the test put only the "Photo" section there, and the
    // sections for Neck and Head come from the conversion. The 4 at the start of OriginalInfo is
    // the head's triangle count, as the node shows it in SecondExportNumbersFromTheStart.
    const std::string text(props.begin(), props.end());
    EXPECT_NE(text.find("PropertySection=3:Neck\n PropertySet=Dummy\n"), std::string::npos) << text;
    EXPECT_NE(text.find("PropertySection=3:Head\n PropertySet=Mesh\n  OriginalInfo=4 6 10\n"),
              std::string::npos)
        << text;
    // The settings that were there before the export must survive the rewrite.
    EXPECT_NE(text.find("PropertySection=4:Photo"), std::string::npos) << text;
}

// Objects that share a name, or have none, are each converted into their
// own place: every one reaches the file as a mesh of its own, and no
// placeholder is left behind.
TEST(ExportScene, ObjectsSharingANameOrHavingNoneAreEachExported)
{
    SMTempFolder temp;
    SMRecordingReportSink sink;
    SMScene scene;
    // Seven fans of 1 to 7 triangles: three named "Plate", three unnamed
    // and one "Lid", so that each mesh in the file shows whose it is.
    const char *names[] = {"Plate", nullptr, "Plate", nullptr, "Lid", "Plate", nullptr};
    // Fan k has a centre, k + 2 rim points and k + 1 triangles. For k = 2 that is five vertices
    // and the triangles (0,1,2), (0,2,3) and (0,3,4). The differing counts are what tells meshes
    // of one name apart later.
    for (int k = 0; k < 7; ++k) {
        auto *mesh = new SMPolygonMesh(&scene);
        if (names[k])
            mesh->SetName(names[k]);
        mesh->AddVertex(SMVector3(0, 0, float(k)));
        for (int v = 0; v <= k + 1; ++v)
            mesh->AddVertex(SMVector3(std::cos(v * 0.3f), std::sin(v * 0.3f), float(k)));
        for (int t = 0; t <= k; ++t)
            mesh->AddTriangle(0, t + 1, t + 2);
    }
    const std::vector<uint8_t> block = ModelBlock(scene);
    const std::string out = temp.File("plates.zo");
    ASSERT_EQ(ZentraExportScene(out.c_str(), block.data(), static_cast<uint32_t>(block.size())), SM_OK);

    const CWorldFile file = ReadWorldFile(out);
    ASSERT_TRUE(file.EndFound);
    std::vector<std::string> meshNames;
    std::vector<size_t> shapeSizes;
    for (const CFileRecord &record : file.Records) {
        EXPECT_NE(record.Tag, "NODE") << "a placeholder was left in the world";
        if (record.Tag != "MMES")
            continue;
        const auto chunks = WalkChunks(record.Payload);
        const CWalkedChunk *shape = FindChunk(chunks, "UMES");
        ASSERT_NE(shape, nullptr);
        // The size of the shape stands in for the object's identity, because it follows from the
        // number of vertices and triangles and names cannot separate the three plates or the three
        // unnamed meshes.
        shapeSizes.push_back(shape->Payload.size());
        // The node's name is written inside the shape.
        const std::string bytes(shape->Payload.begin(), shape->Payload.end());
        meshNames.push_back(bytes.find("Plate") != std::string::npos ? "Plate"
                            : bytes.find("Lid") != std::string::npos ? "Lid"
                                                                     : "");
    }
    // Sorted, because the test asks which meshes are there and not in which order they were
    // written. Empty names sort first.
    std::sort(meshNames.begin(), meshNames.end());
    EXPECT_EQ(meshNames, (std::vector<std::string>{"", "", "", "Lid", "Plate", "Plate", "Plate"}));
    std::sort(shapeSizes.begin(), shapeSizes.end());
    // In sorted order equal sizes are neighbours, so finding no equal pair means that no object
    // was converted twice in place of another of its name.
    EXPECT_EQ(std::adjacent_find(shapeSizes.begin(), shapeSizes.end()), shapeSizes.end())
        << "every mesh has its own object's triangles";
}

TEST(ExportScene, SpeechLastsAsLongAsItsAnimation)
{
    // A player plays the coded frames at the rate the "7491" header
    // declares; the voice must end with the mouth's animation, whatever
    // rate and channels the program's sound had.
    struct Case
    {
        int Channels;
        int Rate;
        double Seconds;
    };
    // The first case needs no conversion, the second only a new rate, the third a new rate and a
    // mixdown, the last only a mixdown. Lengths such as 3.77 s fill neither whole animation frames
    // nor whole coder frames, so the rounding is tested as well.
    const Case cases[] = {{1, 8000, 2.0}, {1, 11025, 3.77}, {2, 22050, 3.77}, {2, 8000, 1.5}};
    for (const Case &c : cases) {
        SMTempFolder temp;
        SMRecordingReportSink sink;
        SMScene scene;
        SMPolygonMesh *mesh = new SMPolygonMesh(&scene);
        mesh->SetName("Face");
        for (int i = 0; i < 3; ++i)
            mesh->AddVertex(SMVector3(float(i & 1), float(i >> 1), 0));
        mesh->AddTriangle(0, 1, 2);
        const int frames = static_cast<int>(c.Seconds * c.Rate);
        // The last argument is a size in bytes: two bytes per sample and channel. 3.77 s at 22050
        // Hz stereo are 83128 frames, or 332512 bytes.
        SMSound *sound = new SMSound(c.Channels, 16, c.Rate, frames * c.Channels * 2);
        for (int i = 0; i < frames; ++i) {
            const auto value =
                static_cast<int32_t>(9000 * std::sin(i * 900.0 / c.Rate) * std::sin(i * 3.0 / c.Rate));
            // The right channel is the left one inverted, so averaging the two gives silence. That
            // does no harm here, as the test judges the length of the speech and not its sound.
            if (c.Channels == 2)
                sound->SetSample(i, value, -value);
            else
                sound->SetSample(i, value);
        }
        SMAudioClip *clip = new SMAudioClip(&scene);
        clip->SetSound(sound);
        // As the program's speech generator makes them: one value per
        // animation frame of the sound's whole length.
        SMSpeechScript *script = new SMSpeechScript(&scene);
        script->SetFrameRate(30);
        // Rounded down to whole frames: 3.77 s give 113 values, which last 3.767 s. This is why
        // the comparison at the end allows for one animation frame.
        const int values = static_cast<int>(30 * c.Seconds);
        script->AddTrack(new SMSpeechTrack(0, values));
        script->SetAudioClip(clip);
        const std::vector<uint8_t> block = ModelBlock(scene);
        const std::string out = temp.File("speech.zo");
        ASSERT_EQ(ZentraExportScene(out.c_str(), block.data(), static_cast<uint32_t>(block.size())), SM_OK);
        const CWorldFile file = ReadWorldFile(out);

        const CFileRecord *speech = FindRecord(file, "SMSH");
        ASSERT_NE(speech, nullptr);
        const std::vector<CWalkedChunk> speechChunks = WalkChunks(speech->Payload);
        ASSERT_FALSE(speechChunks.empty());
        CFieldReader animation(speechChunks[0].Payload);
        // Three strings come before the numbers. The reader only moves forward, so they are read
        // and dropped to reach the frame rate, then the track count, then the first track's value
        // count.
        animation.String();
        animation.String();
        animation.String();
        const int32_t frameRate = animation.I32();
        ASSERT_EQ(animation.I32(), 1);
        const int32_t valueCount = animation.I32();
        ASSERT_GT(frameRate, 0);
        const double animationSeconds = static_cast<double>(valueCount) / frameRate;

        const CFileRecord *soundRecord = FindRecord(file, "7403");
        ASSERT_NE(soundRecord, nullptr);
        const std::vector<CWalkedChunk> soundChunks = WalkChunks(soundRecord->Payload);
        const CWalkedChunk *coded = FindChunk(soundChunks, "7491");
        ASSERT_NE(coded, nullptr);
        CFieldReader header(coded->Payload);
        // Each string takes four bytes for its length plus its characters. The 8 covers the fixed
        // fields read next: two single bytes, two bytes of channels and four of rate. What follows
        // the header is the coded sound.
        const size_t headerSize = 4 + header.String().size() + 4 + header.String().size() + 8;
        header.U8();
        header.U8();
        const int channels = header.U8() | header.U8() << 8;
        const uint32_t rate = header.U32();
        ASSERT_GT(rate, 0u);
        EXPECT_EQ(channels, 1) << c.Rate << " Hz, " << c.Channels << " channels: the frames are mono";
        // 54-bit frames of 180 samples each, back to back.
        const size_t codedFrames = (coded->Payload.size() - headerSize) * 8 / 54;
        const double speechSeconds = static_cast<double>(codedFrames) * 180 / rate;
        // Within one frame of each: the animation's last and the coder's
        // padded last one.
        EXPECT_NEAR(speechSeconds, animationSeconds, 1.0 / frameRate + 180.0 / 8000)
            << c.Rate << " Hz, " << c.Channels << " channels";
    }
}

// A face with a speech script over a tone of the given format.
void BuildSpeechScene(SMScene &scene, int channels, int rate)
{
    SMPolygonMesh *mesh = new SMPolygonMesh(&scene);
    mesh->SetName("Face");
    for (int i = 0; i < 3; ++i)
        mesh->AddVertex(SMVector3(float(i & 1), float(i >> 1), 0));
    mesh->AddTriangle(0, 1, 2);
    // Half a second of sound at any even rate, to match the script's 15 values at 30 frames per
    // second.
    const int frames = rate / 2;
    SMSound *sound = new SMSound(channels, 16, rate, frames * channels * 2);
    for (int i = 0; i < frames; ++i) {
        const auto value = static_cast<int32_t>(9000 * std::sin(i * 900.0 / rate));
        if (channels == 2)
            sound->SetSample(i, value, -value);
        else
            sound->SetSample(i, value);
    }
    SMAudioClip *clip = new SMAudioClip(&scene);
    clip->SetSound(sound);
    SMSpeechScript *script = new SMSpeechScript(&scene);
    script->SetFrameRate(30);
    script->AddTrack(new SMSpeechTrack(0, 15));
    script->SetAudioClip(clip);
}

TEST(ExportScene, SpeechConversionIsToldOncePerSessionAsTheFileHoldsIt)
{
    // Exports and web pages run the same export: a session of several
    // hears about a converted speech sound once, in words that match the
    // rate and channels the world file's coded speech declares.
    SMTempFolder temp;
    SMRecordingReportSink sink;
    SMScene stereo, mono;
    BuildSpeechScene(stereo, 2, 22050);
    BuildSpeechScene(mono, 1, 8000);
    const std::vector<uint8_t> stereoBlock = ModelBlock(stereo), monoBlock = ModelBlock(mono);
    auto exportBlock = [&](const std::vector<uint8_t> &block, const std::string &name) {
        const std::string out = temp.File(name);
        EXPECT_EQ(ZentraExportScene(out.c_str(), block.data(), static_cast<uint32_t>(block.size())), SM_OK);
        return out;
    };

    ZentraApp().ResetSessionNotices();
    // The mono sound has to go first: after a stereo export the list would already hold the
    // notice, and an empty list could no longer show that 8000 Hz mono is passed silently.
    exportBlock(monoBlock, "mono.zo");
    EXPECT_TRUE(sink.Messages.empty()) << "8000 Hz mono is written as it is";
    const std::string first = exportBlock(stereoBlock, "first.zo");
    exportBlock(stereoBlock, "second.zo");
    exportBlock(stereoBlock, "page.zo");
    ASSERT_EQ(sink.Messages.size(), 1u);
    // This refers to an element of sink.Messages, so it must not be used after the last export
    // below, which adds another message and may move the elements.
    const SMReportMessage &notice = sink.Messages[0];
    EXPECT_EQ(notice.Kind, SMReportKind::Information);
    EXPECT_EQ(notice.Caption, "Zentra Exporter");
    // These two words must stay out of the notice.
    EXPECT_EQ(notice.Text.find("utility"), std::string::npos) << notice.Text;
    EXPECT_EQ(notice.Text.find("Recorder"), std::string::npos) << notice.Text;
    EXPECT_NE(notice.Text.find("22050 Hz stereo"), std::string::npos) << notice.Text;

    const CWorldFile file = ReadWorldFile(first);
    const CFileRecord *sound = FindRecord(file, "7403");
    ASSERT_NE(sound, nullptr);
    const std::vector<CWalkedChunk> chunks = WalkChunks(sound->Payload);
    const CWalkedChunk *coded = FindChunk(chunks, "7491");
    ASSERT_NE(coded, nullptr);
    CFieldReader header(coded->Payload);
    header.String();
    header.String();
    header.U8();
    header.U8();
    const int channels = header.U8() | header.U8() << 8;
    const uint32_t rate = header.U32();
    ASSERT_EQ(channels, 1);
    // The rate is taken from the file and not written here as a constant, so the test fails if the
    // notice and the coder ever disagree.
    EXPECT_NE(notice.Text.find("the speech will be saved at " + std::to_string(rate) + " Hz mono."),
              std::string::npos)
        << notice.Text;

    // A new session tells it again.
    ZentraApp().ResetSessionNotices();
    exportBlock(stereoBlock, "next.zo");
    EXPECT_EQ(sink.Messages.size(), 2u);
}

TEST(ExportScene, VoiceThatCannotBeCodedFailsTheExport)
{
    // No cache folder for the speech's temporary file: the export fails and
    // the world file exported before stays, rather than a silent head.
    SMTempFolder temp;
    SMRecordingReportSink sink;
    SMScene scene;
    BuildExportScene(scene);
    const std::vector<uint8_t> block = ModelBlock(scene);
    const std::string out = temp.File("head.zo");
    std::ofstream(out) << "old";
    // A regular file stands where the path needs a folder, so the cache folder below it cannot be
    // created whatever rights the test runs with. Taking away write permission would not stop a
    // test run as root.
    const std::string blocker = temp.File("not-a-folder");
    std::ofstream(blocker) << "x";
    setenv("XDG_CACHE_HOME", (blocker + "/cache").c_str(), 1);
    // The block itself is good, so the error must be the one for a file that could not be created
    // and not the one for damaged data.
    EXPECT_EQ(ZentraExportScene(out.c_str(), block.data(), static_cast<uint32_t>(block.size())),
              SM_ERROR_CREATE);
    EXPECT_EQ(SMReadWholeFile(out), (std::vector<unsigned char>{'o', 'l', 'd'}));
}

TEST(ExportScene, SecondExportNumbersFromTheStart)
{
    SMTempFolder temp;
    SMRecordingReportSink sink;
    SMScene scene;
    BuildExportScene(scene);
    ZentraApp().ResetSessionNotices();
    for (int run = 0; run < 2; ++run) {
        // Each run has an exporter of its own, so a number carried over from the first run could
        // only come from state outside it. Such a counter would give the camera a link above 1 in
        // the second run.
        CZentraExporter exporter;
        ASSERT_TRUE(exporter.Export(temp.File("n.zo").c_str(), scene));
        CWorldContainer *world = exporter.GetWorld();
        auto *camera = dynamic_cast<CCameraNode *>(world->FindNode("Standard Camera"));
        auto *headRoot = dynamic_cast<CDummyNode *>(world->FindNode("HeadRoot"));
        ASSERT_TRUE(camera && headRoot);
        EXPECT_EQ(camera->Link, 1) << "run " << run;
        EXPECT_EQ(headRoot->Link, 2) << "run " << run;
        auto *neck = dynamic_cast<CDummyNode *>(world->FindNode("Neck"));
        auto *head = dynamic_cast<CMeshNode *>(world->FindNode("Head"));
        ASSERT_TRUE(neck && head);
        // Only the camera and HeadRoot have fixed numbers, 1 and 2; the rest just have to come
        // after them.
        EXPECT_GT(neck->Link, 2);
        EXPECT_GT(head->Link, 2);
        EXPECT_EQ(neck->GetParent(), headRoot) << "bones hang under HeadRoot";
        // The morph channel's two frames with their vertices; the empty one too.
        ASSERT_EQ(head->GetMorphTargets().GetCount(), 3);
        CMorphTarget *half = head->GetMorphTargets().FindByName("Half");
        ASSERT_NE(half, nullptr);
        ASSERT_EQ(half->GetCount(), 2);
        // Vertex 1 rests at (1, 0.5, -1) and moves to (1.5, 0, 2); z is mirrored.
        EXPECT_EQ(half->GetEntry(0)->Vertex, 1u);
        EXPECT_FLOAT_EQ(half->GetEntry(0)->Offset.x, 0.5f);
        EXPECT_FLOAT_EQ(half->GetEntry(0)->Offset.y, -0.5f);
        // The offset is the target minus the rest position, (0.5, -0.5, 3), and the mirroring then
        // turns the sign of z.
        EXPECT_FLOAT_EQ(half->GetEntry(0)->Offset.z, -3.0f);
        EXPECT_EQ(head->GetPolygonCount(), 4) << "a triangle, a quad as two, a triangle";
        EXPECT_FLOAT_EQ(camera->GetFieldOfView(), 0.23561926f) << "the export's field of view";
    }
    EXPECT_EQ(sink.Messages.size(), 1u) << "the speech's conversion is told once per session";
}

TEST(ExportScene, SpeechScriptsAndObjectList)
{
    SMRecordingReportSink sink;
    SMScene scene;
    smsoltest::BuildRichScene(scene);
    ZentraApp().ResetSessionNotices();
    CExportContext job;
    // The call has two results: the list it returns holds the mesh and the bones, while the speech
    // node and its clip are left in the job. The notice is already told here, before any sound is
    // coded or file written.
    std::unique_ptr<CSceneObjectList> list = BuildSceneObjectList(scene, job);
    ASSERT_EQ(list->GetCount(), 4);
    EXPECT_EQ(list->Get(0)->FName, "Head");
    EXPECT_NE(list->Get(0)->FMesh, nullptr);
    EXPECT_EQ(list->Get(1)->FName, "Neck");
    EXPECT_EQ(list->Get(3)->FName, "Eye");
    EXPECT_NE(list->Get(3)->FBone, nullptr);
    CSpeechNode *speech = job.GetSpeechNode();
    ASSERT_NE(speech, nullptr);
    EXPECT_STREQ(speech->GetScriptName(), "SMSpeechScript");
    EXPECT_STREQ(speech->GetMeshName(), "Head");
    EXPECT_STREQ(speech->GetBoneName(), "Eye") << "the last bone";
    EXPECT_NE(job.GetSpeechClip(), nullptr);
    EXPECT_EQ(sink.Messages.size(), 1u);

    SMScene empty;
    // A new context is needed because the first one holds the speech node of the rich scene. With
    // an empty scene it must keep no speech node and the default field of view.
    CExportContext next;
    EXPECT_EQ(BuildSceneObjectList(empty, next)->GetCount(), 0);
    EXPECT_EQ(next.GetSpeechNode(), nullptr);
    EXPECT_FLOAT_EQ(next.GetCameraFieldOfView(), 0.23561926f);
}

TEST(ExportScene, LaterSpeechScriptWinsAndEverySkeletonCounts)
{
    SMRecordingReportSink sink;
    SMScene scene;
    SMPolygonMesh *mesh = new SMPolygonMesh(&scene);
    mesh->SetName("Face");
    // 8000 Hz mono passes as it is; 8000 Hz stereo and 11025 Hz mono are converted.
    const int formats[3][2] = {{1, 8000}, {2, 8000}, {1, 11025}};
    SMAudioClip *clips[3];
    for (int i = 0; i < 3; ++i) {
        clips[i] = new SMAudioClip(&scene);
        clips[i]->SetSound(new SMSound(formats[i][0], 16, formats[i][1], 64));
        SMSpeechScript *script = new SMSpeechScript(&scene);
        // The i-th script's track has i + 1 values: 0, then 0.5, then 1.0. Both the count of 3 and
        // the value 1.0 at index 2 exist in the last script alone, so they prove which one was
        // taken.
        SMSpeechTrack *track = new SMSpeechTrack(3, i + 1);
        for (int v = 0; v <= i; ++v)
            track->SetValue(v, 0.5f * float(v));
        script->AddTrack(track);
        script->SetAudioClip(clips[i]);
    }
    // Both skeletons belong to the same mesh. The names carry the skeleton's number and then the
    // bone's, so the order in the list shows how the scene was walked.
    for (int s = 0; s < 2; ++s) {
        SMSkeleton *skeleton = new SMSkeleton(&scene);
        skeleton->SetMesh(mesh);
        for (int b = 0; b < 2; ++b) {
            SMBone *bone = new SMBone(skeleton);
            bone->SetName(SMString(("Bone" + std::to_string(s) + std::to_string(b)).c_str()));
        }
    }
    ZentraApp().ResetSessionNotices();
    CExportContext job;
    std::unique_ptr<CSceneObjectList> list = BuildSceneObjectList(scene, job);
    // 8000 Hz stereo and 11025 Hz mono are both converted: told once.
    ASSERT_EQ(sink.Messages.size(), 1u);
    // The notice names the first sound that needs converting, 8000 Hz stereo, although the clip
    // used in the end is the third one at 11025 Hz.
    EXPECT_EQ(sink.Messages[0].Text, SpeechConversionNotice(8000, 2));
    EXPECT_EQ(job.GetSpeechClip(), clips[2]);
    CSpeechNode *speech = job.GetSpeechNode();
    ASSERT_NE(speech, nullptr);
    ASSERT_EQ(speech->GetTrackCount(), 1);
    EXPECT_EQ(speech->GetTrack(0)->GetValueCount(), 3) << "the last script's track";
    EXPECT_FLOAT_EQ(speech->GetTrack(0)->GetValue(2), 1.0f);
    std::vector<std::string> names;
    for (int32_t i = 0; i < list->GetCount(); ++i)
        names.push_back(list->Get(i)->FName);
    EXPECT_EQ(names, (std::vector<std::string>{"Face", "Bone00", "Bone01", "Bone10", "Bone11"}));
    // The last bone of the last skeleton is the one the speech node names.
    EXPECT_STREQ(speech->GetBoneName(), "Bone11");
}

} // namespace
