#include "chunkfile.h"
#include "exporter.h"
#include "exportsession.h"
#include "scenenode.h"
#include "speechnode.h"
#include "standinnodes.h"
#include "worldcontainer.h"
#include "zentraapp.h"

#include "smfilehandler.h"
#include "smlibrary.h"
#include "smmemorystream.h"
#include "smplugininfo.h"
#include "smscene.h"
#include "smsolhandler.h"
#include "smsoltestscene.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The model block the program hands over for a scene.
std::vector<uint8_t> ModelBlock(SMScene &scene)
{
    SMMemoryStream stream;
    SMSOLHandler handler;
    EXPECT_EQ(handler.SaveToStream(&stream, &scene), SM_OK);
    const uint8_t *data = stream.GetData();
    return std::vector<uint8_t>(data, data + stream.GetSize());
}

// The plug-in's reader takes the chunk classes an exported scene holds;
// the rich test scene's backdrop is not among them.
void BuildExportScene(SMScene &scene)
{
    smsoltest::BuildRichScene(scene);
    for (int i = scene.GetChunkCount() - 1; i >= 0; i--) {
        if (scene.GetChunk(i)->GetClassID() == SMCLASSID_BACKGROUND)
            delete scene.GetChunk(i);
    }
}

// The world file's content as its reader sees it.
std::vector<unsigned char> ReadWorldFile(const std::string &path)
{
    std::vector<unsigned char> bytes;
    CChunkFile file(path, "rb", 8);
    if (!file.IsOpen())
        return bytes;
    unsigned char buffer[4096];
    for (int32_t got; (got = file.Read(buffer, 1, sizeof buffer)) > 0;)
        bytes.insert(bytes.end(), buffer, buffer + got);
    return bytes;
}

bool Contains(const std::vector<unsigned char> &bytes, const std::string &text)
{
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

TEST(ExportEntry, ModuleOffersOneExporter)
{
    SMLibraryHandle module = SMLoadLibrary(std::string(SM_TEST_OUTPUT_DIR) + "/smzentra.so");
    ASSERT_TRUE(module) << SMGetLibraryError();
    auto count = reinterpret_cast<SMGetExportPlugInCountFunction>(
        SMGetLibrarySymbol(module, "SMGetExportPlugInCount"));
    auto get = reinterpret_cast<SMGetExportPlugInFunction>(SMGetLibrarySymbol(module, "SMGetExportPlugIn"));
    ASSERT_TRUE(count && get);
    EXPECT_EQ(SMGetLibrarySymbol(module, "ZentraExportScene"), nullptr)
        << "only the two entry points are visible";
    EXPECT_EQ(count(), 1);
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
    EXPECT_EQ(ZentraExportScene(out.c_str(), nullptr, 100), SM_ERROR_INTERNAL);
    EXPECT_EQ(ZentraExportScene(out.c_str(), block.data(), 0), SM_ERROR_INTERNAL);
    std::vector<uint8_t> wrong = block;
    wrong[0] ^= 0xFF;
    EXPECT_EQ(ZentraExportScene(out.c_str(), wrong.data(), static_cast<uint32_t>(wrong.size())),
              SM_ERROR_INTERNAL);
    EXPECT_EQ(ZentraExportScene(out.c_str(), block.data(), 10), SM_ERROR_INTERNAL);
    EXPECT_TRUE(sink.Messages.empty()) << "no window for a damaged block";
    EXPECT_FALSE(std::filesystem::exists(out));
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
        std::ofstream props(temp.Path() / "config" / "smorvanta" / "props.set");
        props << "PropertySection=4:Photo\n PropertySet=Texture\n  Size selection=1 11 11\n"
                 "  Image compression=0 50\n";
    }
    ASSERT_EQ(ZentraExportScene(out.c_str(), block.data(), static_cast<uint32_t>(block.size())), SM_OK);

    // The 11025 Hz speech sound is warned about once.
    ASSERT_EQ(sink.Messages.size(), 1u);
    EXPECT_EQ(sink.Messages[0].Caption, "Warning");
    EXPECT_EQ(sink.Messages[0].Kind, SMReportKind::Warning);
    EXPECT_NE(sink.Messages[0].Text.find("8000 Hz, mono"), std::string::npos);

    const std::vector<unsigned char> file = ReadWorldFile(out);
    ASSERT_GT(file.size(), 16u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 8), "ZNTF0940");
    EXPECT_EQ(std::string(file.end() - 4, file.end()), "END ");
    for (const char *text : {"CMRA", "DMMY", "MMES", "MATN", "CI24", "BGDI"})
        EXPECT_TRUE(Contains(file, text)) << text;

    // The converted objects keep their settings for the next export.
    const std::vector<unsigned char> props =
        SMReadWholeFile((temp.Path() / "config" / "smorvanta" / "props.set").string());
    const std::string text(props.begin(), props.end());
    EXPECT_NE(text.find("PropertySection=3:Neck\n PropertySet=Dummy\n"), std::string::npos) << text;
    EXPECT_NE(text.find("PropertySection=3:Head\n PropertySet=Mesh\n  OriginalInfo=4 6 10\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("PropertySection=4:Photo"), std::string::npos) << text;
}

TEST(ExportScene, SecondExportNumbersFromTheStart)
{
    SMTempFolder temp;
    SMRecordingReportSink sink;
    SMScene scene;
    BuildExportScene(scene);
    for (int run = 0; run < 2; ++run) {
        CZentraExporter exporter;
        ASSERT_TRUE(exporter.Export(temp.File("n.zo").c_str(), scene));
        CWorldContainer *world = exporter.GetWorld();
        auto *camera = dynamic_cast<CCameraNode *>(world->FindNode("Standard Camera"));
        auto *headRoot = dynamic_cast<CDummyNode *>(world->FindNode("HeadRoot"));
        ASSERT_TRUE(camera && headRoot);
        EXPECT_EQ(camera->FObjectNumber, 1u) << "run " << run;
        EXPECT_EQ(headRoot->FObjectNumber, 2u) << "run " << run;
        auto *neck = dynamic_cast<CDummyNode *>(world->FindNode("Neck"));
        auto *head = dynamic_cast<CExportMeshNode *>(world->FindNode("Head"));
        ASSERT_TRUE(neck && head);
        EXPECT_GT(neck->FObjectNumber, 2u);
        EXPECT_GT(head->FObjectNumber, 2u);
        // The morph channel's two frames with their vertices; the empty one too.
        ASSERT_EQ(head->GetMorphTargets().size(), 3u);
        EXPECT_EQ(head->GetMorphTargets()[0].Name, "Half");
        EXPECT_EQ(head->GetMorphTargets()[0].Offsets.size(), 2u);
        EXPECT_EQ(head->GetPolygonCount(), 4) << "a triangle, a quad as two, a triangle";
        EXPECT_EQ(ZentraApp().FSpeechNode, nullptr) << "the speech node goes with the export";
        EXPECT_FLOAT_EQ(ZentraApp().FCameraFov, 0.23561926f);
    }
    EXPECT_EQ(sink.Messages.size(), 2u);
}

TEST(ExportScene, SpeechScriptsAndObjectList)
{
    SMRecordingReportSink sink;
    SMScene scene;
    smsoltest::BuildRichScene(scene);
    std::unique_ptr<CSceneObjectList> list = BuildSceneObjectList(scene);
    ASSERT_EQ(list->GetCount(), 4);
    EXPECT_EQ(list->Get(0)->FName, "Head");
    EXPECT_NE(list->Get(0)->FMesh, nullptr);
    EXPECT_EQ(list->Get(1)->FName, "Neck");
    EXPECT_EQ(list->Get(3)->FName, "Eye");
    EXPECT_NE(list->Get(3)->FBone, nullptr);
    CSpeechNode *speech = ZentraApp().FSpeechNode;
    ASSERT_NE(speech, nullptr);
    EXPECT_STREQ(speech->GetScriptName(), "SMSpeechScript");
    EXPECT_STREQ(speech->GetMeshName(), "Head");
    EXPECT_STREQ(speech->GetBoneName(), "Eye") << "the last bone";
    EXPECT_NE(ZentraApp().FSpeechClip, nullptr);
    EXPECT_EQ(sink.Messages.size(), 1u);
    delete speech;
    ZentraApp().FSpeechNode = nullptr;

    SMScene empty;
    EXPECT_EQ(BuildSceneObjectList(empty)->GetCount(), 0);
    EXPECT_EQ(ZentraApp().FSpeechNode, nullptr);
    EXPECT_FLOAT_EQ(ZentraApp().FCameraFov, 0.23561926f);
}

} // namespace
