/*
 * Loads small test libraries as export plug-ins and follows them from registration to saving.
 * Usable records become handlers in the scene registry; saving through one writes the scene as a
 * model file in memory and passes it to the library's export function. The test plug-in writes
 * what it received as a text report to the output path, which the tests read back. Registry and
 * environment belong to the whole process, so the fixture cleans both after each test.
 */
#include "smplugin.h"

#include "smformathandler.h"
#include "smmaterial.h"
#include "smmemorystream.h"
#include "smscene.h"
#include "smsolhandler.h"
#include "smsoltestscene.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The result contains a slash, so dlopen takes it as a path and does not search the library
// directories.
std::string PlugInPath(const std::string &variant)
{
    return std::string(SM_TEST_OUTPUT_DIR) + "/smtestplugin_" + variant + ".so";
}

// Whether the process still holds the library, asked without loading it.
bool IsLoaded(const std::string &path)
{
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return false;
    // A successful query adds a reference to the library. Without giving it back, the question
    // itself would keep the library loaded and spoil later checks.
    dlclose(handle);
    return true;
}

// Tells plug-in handlers from the built-in ones by their type. The pointers are copied into a list
// of their own, so callers can change the registry while going through it.
std::vector<SMExportPlugInHandler *> PlugInHandlers()
{
    std::vector<SMExportPlugInHandler *> found;
    SMFormatHandler &registry = SMScene::GetFileHandlers();
    for (int i = 0; i < registry.GetHandlerCount(); i++)
        if (auto *handler = dynamic_cast<SMExportPlugInHandler *>(registry.GetHandler(i)))
            found.push_back(handler);
    return found;
}

// The registry is shared by the whole process: every test takes out the
// plug-in handlers it added.
class ExportPlugIns : public testing::Test
{
  protected:
    void TearDown() override
    {
        for (SMExportPlugInHandler *handler : PlugInHandlers()) {
            // Taken out before it is deleted, so the registry never holds a pointer to a destroyed
            // handler.
            SMScene::GetFileHandlers().FHandlers.RemoveOrdered(handler);
            delete handler;
        }
        // The variable would otherwise outlive the test and set the plug-in's result in later
        // ones.
        unsetenv("SM_TEST_PLUGIN_RESULT");
    }
};

// The export plug-in's report: "key value" lines.
std::multimap<std::string, std::string> ReadReport(const std::string &path)
{
    std::multimap<std::string, std::string> report;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        std::string::size_type blank = line.find(' ');
        // Splits at the first blank only: "chunk 5 Left eye" gives the key "chunk" and the value
        // "5 Left eye". A line without a blank becomes a key with an empty value.
        report.emplace(line.substr(0, blank), blank == std::string::npos ? "" : line.substr(blank + 1));
    }
    return report;
}

// Meant for keys that occur once. The text "(missing)" keeps an absent key apart from one with an
// empty value.
std::string Value(const std::multimap<std::string, std::string> &report, const std::string &key)
{
    auto found = report.find(key);
    return found == report.end() ? "(missing)" : found->second;
}

// Removes the backgrounds because the plug-in's reader leaves them out, and the reported chunks
// are compared with the scene's. The loop runs from the end since deleting a chunk moves the later
// ones down: after chunk 2 goes, the old chunk 3 sits at 2 and has already been looked at.
void BuildExportScene(SMScene &scene)
{
    smsoltest::BuildRichScene(scene);
    for (int i = scene.GetChunkCount() - 1; i >= 0; i--)
        if (scene.GetChunk(i)->GetClassID() == SMCLASSID_BACKGROUND)
            delete scene.GetChunk(i);
}

} // namespace

TEST_F(ExportPlugIns, LibrariesThatOfferNothingAreFreed)
{
    int before = SMScene::GetFileHandlers().GetHandlerCount();
    for (const char *variant : {"count0", "nullexport", "noget"}) {
        std::string path = PlugInPath(variant);
        // A file that does not exist also yields 0 and is not loaded, so without this check a
        // library that was never built would pass.
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
        EXPECT_EQ(SMLoadExportPlugIns(path.c_str()), 0) << variant;
        EXPECT_FALSE(IsLoaded(path)) << variant;
    }
    EXPECT_EQ(SMLoadExportPlugIns((std::string(SM_TEST_OUTPUT_DIR) + "/missing.so").c_str()), 0);
    // A bare name would be searched for on the library paths: never loaded.
    EXPECT_EQ(SMLoadExportPlugIns("smtestplugin_export.so"), 0);
    EXPECT_EQ(SMLoadExportPlugIns(nullptr), 0);
    EXPECT_EQ(SMScene::GetFileHandlers().GetHandlerCount(), before);
}

TEST_F(ExportPlugIns, UsableRecordsBecomeHandlersAndKeepTheLibrary)
{
    struct Case
    {
        const char *Variant;
        std::vector<std::pair<std::string, std::string>> Formats;
    };
    // In the order in which the registry is expected to return them, which is why the record with
    // the empty description comes before "Zentra Test".
    std::vector<Case> cases = {
        {"two", {{"", ""}, {".zt", "Zentra Test"}}},
        // The record of another kind is skipped, not fatal.
        {"wrongtype", {{".zw", "Zentra Wrong Type Test"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Variant);
        std::string path = PlugInPath(c.Variant);
        EXPECT_EQ(SMLoadExportPlugIns(path.c_str()), int32_t(c.Formats.size()));
        EXPECT_TRUE(IsLoaded(path));
        std::vector<SMExportPlugInHandler *> handlers = PlugInHandlers();
        ASSERT_EQ(handlers.size(), c.Formats.size());
        // The registry keeps its handlers in order of description.
        for (size_t i = 0; i < handlers.size(); i++) {
            EXPECT_EQ(handlers[i]->GetExtension(0), c.Formats[i].first);
            EXPECT_EQ(handlers[i]->GetDescription(), c.Formats[i].second);
            EXPECT_EQ(handlers[i]->GetCapabilities(), SMCAP_SAVE);
            EXPECT_EQ(handlers[i]->GetExtensionCount(), 1);
            EXPECT_NE(handlers[i]->FModule, nullptr);
        }
        // Called by hand so that the next case does not find these handlers as well. The framework
        // calls it once more after the test, when nothing is left to remove.
        TearDown();
    }
}

TEST_F(ExportPlugIns, SavingThroughTheRegistryHandsTheModelFileToThePlugIn)
{
    ASSERT_EQ(SMLoadExportPlugIns(PlugInPath("export").c_str()), 1);
    SMTempFolder folder;
    SMScene scene;
    BuildExportScene(scene);
    std::string output = folder.File("head.zo");
    ASSERT_EQ(SMScene::SaveToFile(&scene, output.c_str()), SM_OK);

    auto report = ReadReport(output);
    EXPECT_EQ(Value(report, "version"), "3");
    EXPECT_EQ(Value(report, "read"), "1");
    EXPECT_EQ(Value(report, "chunks"), std::to_string(scene.GetChunkCount()));
    std::vector<std::string> chunks;
    // Entries with the same key keep the order in which they were inserted, so the chunks come out
    // as the report lists them and can be compared by index.
    for (auto [it, end] = report.equal_range("chunk"); it != end; ++it)
        chunks.push_back(it->second);
    ASSERT_EQ(chunks.size(), size_t(scene.GetChunkCount()));
    for (int i = 0; i < scene.GetChunkCount(); i++)
        EXPECT_EQ(chunks[size_t(i)], std::to_string(scene.GetChunk(i)->GetClassID()) + " " +
                                         scene.GetChunk(i)->GetName().c_str());

    // The block is exactly the version-3 model file of the scene.
    SMSOLHandler writer;
    SMMemoryStream expected;
    // The same scene is written directly in version 3, to have a size to hold against the one the
    // plug-in reports.
    ASSERT_EQ(writer.SaveToStreamVersion(&expected, &scene, 3), SM_OK);
    EXPECT_EQ(Value(report, "size"), std::to_string(expected.GetSize()));
}

TEST_F(ExportPlugIns, ResultsReachTheCallerUnchanged)
{
    ASSERT_EQ(SMLoadExportPlugIns(PlugInPath("export").c_str()), 1);
    SMExportPlugInHandler *handler = PlugInHandlers().at(0);
    SMTempFolder folder;
    SMScene scene;
    BuildExportScene(scene);

    // Zero, negative and arbitrary values must come back as they are, without being turned into a
    // general error. The list ends with 1 because the variable keeps that value for the save of
    // the scene with a background below.
    for (int code : {-110, 0, 7, 1}) {
        setenv("SM_TEST_PLUGIN_RESULT", std::to_string(code).c_str(), 1);
        EXPECT_EQ(handler->SaveToFile(folder.File("a.zo").c_str(), &scene), code);
    }
    // A scene with a background reaches the plug-in readable: its reader
    // leaves the background out.
    SMScene withBackground;
    smsoltest::BuildRichScene(withBackground);
    EXPECT_EQ(handler->SaveToFile(folder.File("b.zo").c_str(), &withBackground), 1);
    EXPECT_EQ(Value(ReadReport(folder.File("b.zo")), "read"), std::to_string(SM_OK));

    // A scene the model writer refuses never reaches the plug-in.
    SMScene unwritable;
    // A light alone in a scene is enough for the model writer to refuse it.
    new SMLight(&unwritable);
    std::string never = folder.File("c.zo");
    EXPECT_EQ(handler->SaveToFile(never.c_str(), &unwritable), SM_ERROR_UNSUPPORTED);
    // The plug-in creates its report at the output path, so the absence of the file shows that it
    // was not called.
    EXPECT_FALSE(std::filesystem::exists(never));

    // Extension matching looks inside the name, as for every handler.
    unsetenv("SM_TEST_PLUGIN_RESULT");
    // The name "c.zoo" contains ".zo", so the plug-in's handler is chosen for it.
    std::string zoo = folder.File("c.zoo");
    EXPECT_EQ(SMScene::SaveToFile(&scene, zoo.c_str()), SM_OK);
    EXPECT_TRUE(std::filesystem::exists(zoo));
}

TEST_F(ExportPlugIns, HandlerWithoutExportFunction)
{
    SMExportPlugInInfo info;
    // Clearing the record also leaves the export function null, which is why saving below ends in
    // SM_ERROR_INTERNAL.
    std::memset(&info, 0, sizeof info);
    // Fills the whole field and leaves no terminating zero; the handler has to cut the text to one
    // character less than the field to make room for it.
    std::memset(info.FExtension, 'x', sizeof info.FExtension);
    std::memset(info.FDescription, 'y', sizeof info.FDescription);
    // Lives on the stack and is never registered, so the clean-up after the test does not try to
    // delete it.
    SMExportPlugInHandler handler(nullptr, info);
    // Unterminated texts from a library are cut to fit.
    EXPECT_EQ(std::strlen(handler.GetExtension(0)), size_t(SMEXPORTPLUGIN_TEXTSIZE - 1));
    EXPECT_EQ(std::strlen(handler.GetDescription()), size_t(SMEXPORTPLUGIN_TEXTSIZE - 1));
    SMScene scene;
    EXPECT_EQ(handler.SaveToFile("unused.zo", &scene), SM_ERROR_INTERNAL);
    EXPECT_FALSE(SMRegisterExportPlugIn(nullptr, &info));
    // With a function present, the type is the only thing left that can make the second
    // registration fail.
    info.FExport = [](const char *, const void *, uint32_t) -> int32_t { return 1; };
    info.FType = 2;
    EXPECT_FALSE(SMRegisterExportPlugIn(nullptr, &info));
}
