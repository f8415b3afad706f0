/*
 * Checks the choice of texture sizes, the locking of the property file, the settings profile on
 * disk and the start and stop of the application object. The profile tests work in temporary
 * folders, and the locking test runs two threads against one file. The application tests touch
 * state shared by the whole process: the ZentraApp() instance, the render system and the plug-in
 * factory. Those that stop the renderer or swap the factory therefore put it back and restart the
 * shared instance before they end.
 */
#include "propertyfile.h"
#include "rendersystem.h"
#include "sceneconversion.h"
#include "zentraapp.h"
#include "zentraprofile.h"

#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

TEST(TextureSize, ChoiceByMethodAndMaximum)
{
    struct Case
    {
        int32_t Size;
        int32_t Method;
        int32_t Maximum;
        int32_t Expected;
    };
    // Method 1 takes the nearest power of two and goes down on a tie: 384 lies midway between 256
    // and 512 and gives 256, while 385 gives 512. Method 2 rounds up, so 257 gives 512. Method 3
    // takes the maximum whatever the size. The maximum caps the result, and a size of 0 still
    // gives a side of 1.
    const Case cases[] = {
        {300, 0, 2048, 256},  {300, 1, 2048, 256},   {384, 1, 2048, 256}, {385, 1, 2048, 512},
        {400, 1, 2048, 512},  {257, 2, 2048, 512},   {256, 2, 2048, 256}, {256, 1, 2048, 256},
        {1, 1, 2048, 1},      {2, 1, 2048, 2},       {3, 1, 2048, 2},     {3, 2, 2048, 4},
        {300, 3, 1024, 1024}, {5000, 2, 2048, 2048}, {900, 2, 128, 128},  {0, 0, 2048, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ChooseTextureSide(c.Size, c.Method, c.Maximum), c.Expected)
            << c.Size << " method " << c.Method << " max " << c.Maximum;
}

TEST(TextureSize, SettingsFromTheTextureSet)
{
    CResourceInfo record;
    record.SetName("Photo");
    record.SetSourceWidth(300);
    record.SetSourceHeight(100);
    ApplyTextureSettings(record, nullptr);
    EXPECT_EQ(record.GetTargetWidth(), 256);
    // Without a section the size is rounded down: 100 becomes 64, although 128 is nearer.
    EXPECT_EQ(record.GetTargetHeight(), 64);
    EXPECT_EQ(record.GetImageKind(), ZEXPORT_IMAGE_WAVELET);
    EXPECT_EQ(record.GetQuality(), 50);

    CPropertySection section("Photo", ZEXPORT_SECTION_TEXTURE);
    CPropertySet *set = section.AddSet(std::make_unique<CPropertySet>("Texture"));
    // Method, then the exponents of the largest width and height. Rounding up turns 300 into 512,
    // which is cut to 2^7 = 128; 100 becomes 128, well below 2^11.
    set->AddValue("Size selection", "2 7 11");
    set->AddValue("Image compression", "0 80");
    ApplyTextureSettings(record, &section);
    EXPECT_EQ(record.GetTargetWidth(), 128) << "clamped to 2^7";
    EXPECT_EQ(record.GetTargetHeight(), 128);
    EXPECT_EQ(record.GetImageKind(), ZEXPORT_IMAGE_RGB);
    EXPECT_EQ(record.GetQuality(), 80);

    // Damaged values are held within their ranges.
    set->AddValue("Size selection", "9 40 -3");
    set->AddValue("Image compression", "7 500");
    ApplyTextureSettings(record, &section);
    EXPECT_EQ(record.GetTargetWidth(), 2048);
    EXPECT_EQ(record.GetTargetHeight(), 1);
    EXPECT_EQ(record.GetImageKind(), 2);
    EXPECT_EQ(record.GetQuality(), 100);
}

TEST(PropertyFileLock, SectionsComeAndGoWhileOthersLookThemUp)
{
    // The extractor adds and frees sections while the dialog looks them up
    // and formats the file. The extractor keeps going until the dialog's
    // side has looked often while it ran, so that the two overlap however
    // the threads are scheduled (one core included); the time limit only
    // guards against a hang.
    constexpr int WANTED_LOOKUPS = 200;
    CPropertyFile file;
    std::atomic<int> lookups{0};
    std::atomic<bool> done{false};
    int rounds = 0;
    // A plain int is enough, as is the case for rounds: the extractor's thread writes both and
    // they are read after the join.
    int overlapped = 0;
    std::thread extractor([&] {
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        const int before = lookups;
        for (int i = 0;
             i < 3000 || (lookups - before < WANTED_LOOKUPS && std::chrono::steady_clock::now() < guard);
             ++i) {
            // Seventeen names take turns, so most rounds add a name that was used before; the
            // count may not grow past 17.
            const std::string name = "Object" + std::to_string(i % 17);
            auto section = std::make_unique<CPropertySection>(name, ZEXPORT_SECTION_NODE);
            section->AddSet(std::make_unique<CPropertySet>("Dummy"));
            file.AddSection(std::move(section));
            // Every third round removes the name five places on, so the section that goes is a
            // different one from the section just added.
            if (i % 3 == 0)
                file.RemoveSection(file.FindSection("Object" + std::to_string((i + 5) % 17)));
            rounds = i + 1;
        }
        // Taken before done is set, so the result stands for lookups made while the rounds were
        // running.
        overlapped = lookups - before;
        done = true;
    });
    size_t formatted = 0;
    while (!done) {
        // The pointer is tested but not followed, because the extractor may free that section at
        // any moment.
        formatted += file.FindSection("Object3") ? 1 : 0;
        formatted += file.Format().size() > 0 ? 1 : 0;
        formatted += static_cast<size_t>(file.GetSectionCount());
        ++lookups;
    }
    extractor.join();
    EXPECT_GE(overlapped, WANTED_LOOKUPS) << "lookups while the extractor ran its " << rounds << " rounds";
    EXPECT_GE(rounds, 3000);
    EXPECT_LE(file.GetSectionCount(), 17);
    EXPECT_GT(formatted, 0u);
}

TEST(Profile, DefaultsWritesAndLocation)
{
    // Has to exist before the profile, whose path lies inside this folder.
    SMTempFolder temp;
    CZentraProfile profile;
    EXPECT_EQ(profile.GetPath(), temp.Path().string() + "/config/Dravik/Solmarinth Exporter v1.0.ini");
    EXPECT_EQ(profile.GetProfileInt("Exporter", "Left", -1), -1);
    EXPECT_EQ(profile.GetProfileInt("Exporter", "Viewer", 1), 1);
    EXPECT_EQ(profile.GetProfileString("Exporter", "Author", ""), "");

    ASSERT_TRUE(profile.WriteProfileInt("Exporter", "Left", 120));
    // A line break would split the entry in the file, so it comes back as a space.
    ASSERT_TRUE(profile.WriteProfileString("Exporter", "Author", "Ann\nBee"));
    ASSERT_TRUE(profile.WriteProfileInt("Viewer", "Left", -1));
    ASSERT_TRUE(profile.WriteProfileInt("Exporter", "Left", 7));
    // A second object shows that the values come from the file and not from the first object's
    // memory.
    CZentraProfile again;
    EXPECT_EQ(again.GetProfileInt("Exporter", "Left", -1), 7);
    EXPECT_EQ(again.GetProfileInt("Viewer", "Left", 5), -1);
    EXPECT_EQ(again.GetProfileString("Exporter", "Author", ""), "Ann Bee");

    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next read. A value that is no number yields the default, and blanks around a number are
    // ignored.
    std::ofstream(profile.GetPath()) << "[Exporter]\nLeft=abc\nTop = 12 \n";
    EXPECT_EQ(profile.GetProfileInt("Exporter", "Left", -1), -1);
    EXPECT_EQ(profile.GetProfileInt("Exporter", "Top", -1), 12);
}

TEST(Profile, ANamedPipeReadsAsNoFileAndIsNotWritten)
{
    SMTempFolder temp;
    const std::string pipe = temp.File("exporter.ini");
    ASSERT_TRUE(SMMakeNamedPipe(pipe));
    CZentraProfile profile(pipe);
    // Opening a pipe normally blocks until the other end is opened, so the calls run inside a
    // helper that notices waiting.
    EXPECT_TRUE(SMReturnsWithoutWaitingOnPipe(pipe, [&] {
        EXPECT_EQ(profile.GetProfileInt("Exporter", "Left", -1), -1);
        EXPECT_EQ(profile.GetProfileString("Exporter", "Author", "none"), "none");
    }));
    EXPECT_TRUE(SMReturnsWithoutWaitingOnPipe(
        pipe, [&] { EXPECT_FALSE(profile.WriteProfileInt("Exporter", "Left", 1)); }));
    // The refused write must also not have replaced the pipe with a regular file.
    EXPECT_TRUE(std::filesystem::is_fifo(pipe));
}

TEST(Profile, ADeviceReadsAsNoFileAtOnce)
{
    SMTempFolder temp;
    // The device delivers bytes without end, so reading up to the end of the file would not
    // return.
    SMTimeLimit limit("reading the exporter's settings from a device", 60);
    // Through the link, the kind of the link's target has to count, not that of the link.
    std::filesystem::create_symlink("/dev/zero", temp.File("to-zero.ini"));
    for (const std::string &path : {std::string("/dev/zero"), temp.File("to-zero.ini")}) {
        CZentraProfile profile(path);
        EXPECT_EQ(profile.GetProfileInt("Exporter", "Left", -1), -1) << path;
        EXPECT_EQ(profile.GetProfileString("Exporter", "Author", "none"), "none") << path;
    }
}

class CStatusRecorder : public CZentraStatusTarget
{
  public:
    void ShowStatus(const std::string &text) override { Texts.push_back(text); }
    std::vector<std::string> Texts;
};

TEST(ZentraApp, StatusTextsAndRegistries)
{
    CZentraApp &app = ZentraApp();
    app.InitInstance();
    // No dialog is set yet, so this text must not turn up in the recorder later.
    app.SetStatus("dropped %d", 1);

    CStatusRecorder recorder;
    app.SetDialog(&recorder);
    const std::string longName(10000, 'x');
    app.SetStatus("Extracting: %s", longName.c_str());
    // The recorder lives on the stack, so it is detached before it goes away.
    app.SetDialog(nullptr);
    app.SetStatus("dropped too");
    ASSERT_EQ(recorder.Texts.size(), 1u);
    EXPECT_EQ(recorder.Texts[0], "Extracting: " + longName) << "long texts are kept whole";

    ASSERT_EQ(app.GetConverterCount(), 3);
    EXPECT_EQ(app.GetConverter(0)->GetTag(), ChunkTag("MESH"));
    EXPECT_EQ(app.GetConverter(1)->GetTag(), ChunkTag("NODE"));
    EXPECT_EQ(app.GetConverter(2)->GetTag(), ChunkTag("DMMY"));
    EXPECT_EQ(app.FindConverter(ChunkTag("DMMY")), app.GetConverter(2));
    // One past the last index gives null, not an error.
    EXPECT_EQ(app.GetConverter(3), nullptr);
    EXPECT_EQ(app.GetTextureExtractorCount(), 1);
    EXPECT_EQ(app.GetSoundExtractorCount(), 1);

    app.SetVersion(1, 0, 0, 2);
    EXPECT_EQ(app.GetVersionText(), "1.0.0.2");
}

} // namespace

namespace {

TEST(ZentraApp, StartsAndStopsThePreviewRenderer)
{
    // Starts from a renderer that is down, so that the check below proves the work of
    // InitInstance.
    GetRenderSystem().Shutdown();
    {
        CZentraApp app;
        app.InitInstance();
        EXPECT_TRUE(GetRenderSystem().IsInitialised());
        app.ExitInstance();
        EXPECT_FALSE(GetRenderSystem().IsInitialised());
    }
    // The local object's exit also took down the renderer used by the shared instance, which is
    // restarted here for the tests that follow.
    ZentraApp().ExitInstance();
    ZentraApp().InitInstance();
    EXPECT_TRUE(GetRenderSystem().IsInitialised());
}

TEST(ZentraApp, PlugInFactoryThatMakesNothingStopsTheStart)
{
    CZentraApp app;
    ASSERT_TRUE(app.InitInstance());
    EXPECT_NE(app.GetPlugIn(), nullptr);
    app.ExitInstance();
    EXPECT_EQ(app.GetPlugIn(), nullptr);

    // The factory is global, so the registered one is kept and put back at the end.
    const CExportPlugInFactory registered = GetExportPlugInFactory();
    SetExportPlugInFactory([]() -> CZentraExportPlugIn * { return nullptr; });
    // A factory that returns null fails the start, and nothing half-started may remain: no started
    // state and no pages.
    EXPECT_FALSE(app.InitInstance());
    EXPECT_FALSE(app.IsStarted());
    EXPECT_EQ(app.GetPageCount(), 0);
    // No factory at all: the start goes on without a plug-in object.
    SetExportPlugInFactory(nullptr);
    EXPECT_TRUE(app.InitInstance());
    EXPECT_EQ(app.GetPlugIn(), nullptr);
    app.ExitInstance();
    // Must come before the restart below, so that the shared instance gets its usual plug-in
    // object.
    SetExportPlugInFactory(registered);
    ZentraApp().ExitInstance();
    ZentraApp().InitInstance();
}

} // namespace
