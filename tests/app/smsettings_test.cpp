/*
 * Checks how settings pass between an ini file and the two structs that hold them, SMAppOptions
 * and SMShellSettings. Range rules are tried on text parsed in memory through LoadText, while file
 * handling goes through SMLoadSettingsFile and SMSaveSettingsFile on paths in a temporary folder.
 * Screens are passed in as plain rectangles and the renderer check as a callback, so no display or
 * graphics device is needed. A test that uses the settings path creates its SMTempFolder first and
 * asks for the path afterwards.
 */
#include "smsettings.h"

#include "smpaths.h"
#include "smprocessstate.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// The four numbers are left, top, right and bottom, not a width and a height. Both readings agree
// here because the area starts at the origin.
SMScreenInfo OneScreen()
{
    SMScreenInfo screen;
    screen.WorkArea = {0, 0, 1024, 740};
    screen.AvailableAreas = {screen.WorkArea};
    return screen;
}

struct Loaded
{
    SMAppOptions Options;
    SMShellSettings Shell;
};

// Runs a load without opening a file. The default callback accepts each renderer type, so a
// changed RendererType comes from the range rule and not from the availability check.
Loaded LoadText(
    const std::string &text, const SMScreenInfo &screen = OneScreen(),
    SMRendererAvailable available = [](int32_t) { return true; })
{
    SMIniFile file;
    file.LoadFromText(text);
    Loaded loaded;
    SMLoadSettings(file, screen, available, loaded.Options, loaded.Shell);
    return loaded;
}

std::string ReadText(const std::string &path)
{
    auto bytes = SMReadWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

TEST(Settings, TheFileLiesInThePerUserConfigFolder)
{
    SMTempFolder folder;
    EXPECT_EQ(SMGetIniFileName(), SMUserBaseFolder(SMUserFolderKind::Config) + "smorvanta/smorvanta.ini");
}

// Nothing lies at the path yet, so the load yields defaults and the save has to create the file.
// The last load fills fresh structs, so what it finds must have come from that file.
TEST(Settings, FirstStartGivesDefaultsAndTheFirstCloseWritesEveryKey)
{
    SMTempFolder folder;
    std::string path = SMGetIniFileName();
    SMAppOptions options;
    SMShellSettings shell;
    SMLoadSettingsFile(path, OneScreen(), nullptr, options, shell);
    EXPECT_EQ(shell.Left, 0);
    EXPECT_EQ(shell.Top, 0);
    EXPECT_EQ(shell.Width, 1024);
    EXPECT_EQ(shell.Height, 740);
    std::string examples = SMProgramFolder() + "Examples";
    // No photograph chosen yet: the photo dialog picks its own start.
    EXPECT_EQ(std::string(options.ImagesFolder.c_str()), "");
    EXPECT_EQ(std::string(options.SoundsFolder.c_str()), examples);
    EXPECT_EQ(std::string(options.SoundFileName.c_str()), examples + "/example.wav");
    EXPECT_TRUE(shell.FileHistory.empty());
    EXPECT_TRUE(options.WelcomeDisplayAtStartup);
    EXPECT_EQ(options.RendererType, 0);
    EXPECT_EQ(shell.ExecutionCount, 0);

    shell.ExecutionCount++;
    shell.ToolbarLayout = "AAAA";
    ASSERT_TRUE(SMSaveSettingsFile(path, options, shell));
    SMIniFile written(path);
    // These keys must be present even when their value is a default or empty, such as Count=0 for
    // a history without files. The loop checks presence only, and a key newly added to the save is
    // not covered until it is listed here.
    const char *keys[][2] = {{"MainWindow", "Left"},
                             {"MainWindow", "Height"},
                             {"Folders", "Images"},
                             {"Folders", "Models"},
                             {"Folders", "ExportedFiles"},
                             {"Folders", "Sounds"},
                             {"Sound", "FileName"},
                             {"History", "Count"},
                             {"AudioHistory", "Count"},
                             {"WelcomeScreen", "SelectedOption"},
                             {"WelcomeScreen", "DisplayAtStartup"},
                             {"Export", "TextureSize"},
                             {"Export", "SubdivisionLevel"},
                             {"Export", "SingleMesh"},
                             {"Snapshot", "Width"},
                             {"Snapshot", "Height"},
                             {"View", "StatusBar"},
                             {"Info", "ExecutionCount"},
                             {"Options", "ModelWizard"},
                             {"Options", "Explorer"},
                             {"General", "ReloadLastProjectOnStartup"},
                             {"General", "RecentlyUsedFileLists"},
                             {"General", "RecentlyUsedFileListMaxEntries"},
                             {"Edit", "UpdatePreviewDuringEdit"},
                             {"Save", "PromptForProperties"},
                             {"Save", "CreateBackups"},
                             {"Images", "EditorTitle"},
                             {"Images", "EditorLocation"},
                             {"Images", "ReloadWhenActivated"},
                             {"Renderer", "Type"},
                             {"Renderer", "TextureFiltering"},
                             {"Renderer", "MaxTextureSize"},
                             {"NewProject", "PerimeterIndex"},
                             {"NewProject", "Title"},
                             {"NewProject", "Category"},
                             {"NewProject", "Author"},
                             {"NewProject", "Company"},
                             {"NewProject", "Comments"},
                             {"ToolbarLayout", "State"}};
    for (auto &key : keys)
        EXPECT_TRUE(written.ValueExists(key[0], key[1])) << key[0] << "/" << key[1];
    EXPECT_EQ(written.ReadInteger("Info", "ExecutionCount", 0), 1);
    EXPECT_EQ(written.ReadInteger("History", "Count", -1), 0);

    SMAppOptions again;
    SMShellSettings againShell;
    SMLoadSettingsFile(path, OneScreen(), nullptr, again, againShell);
    EXPECT_EQ(againShell.ExecutionCount, 1);
    EXPECT_EQ(againShell.ToolbarLayout, "AAAA");
}

// A stored position is kept when its rectangle overlaps one of the available areas, and is
// otherwise replaced as a whole by the work area. An empty or negative size is rejected even when
// the corner lies on a screen.
TEST(Settings, WindowBoundsMustMeetAScreen)
{
    SMScreenInfo twoScreens = OneScreen();
    // A second monitor left of the primary one.
    twoScreens.AvailableAreas.push_back({-1280, 0, 0, 1024});
    struct Case
    {
        const char *Name;
        int32_t Left, Top, Width, Height;
        bool Kept;
    };
    // The window at 900 spans 900 to 1700 and shares 124 units with the primary area, so it stays.
    // The one at -1000 ends at -200, inside the left monitor. The one at top -2000 ends at -1400,
    // above both areas, and is replaced.
    const Case cases[] = {
        {"inside", 10, 20, 800, 600, true},
        {"partly off the right edge", 900, 20, 800, 600, true},
        {"on the left monitor", -1000, 10, 800, 600, true},
        {"off every screen", 3000, 20, 800, 600, false},
        {"above every screen", 10, -2000, 800, 600, false},
        {"empty", 10, 20, 0, 600, false},
        {"negative height", 10, 20, 800, -5, false},
    };
    for (const Case &c : cases) {
        SMShellSettings shell;
        shell.Left = c.Left;
        shell.Top = c.Top;
        shell.Width = c.Width;
        shell.Height = c.Height;
        SMCheckWindowBounds(twoScreens, shell);
        if (c.Kept) {
            EXPECT_EQ(shell.Left, c.Left) << c.Name;
            EXPECT_EQ(shell.Width, c.Width) << c.Name;
        } else {
            EXPECT_EQ(shell.Left, 0) << c.Name;
            EXPECT_EQ(shell.Top, 0) << c.Name;
            EXPECT_EQ(shell.Width, 1024) << c.Name;
            EXPECT_EQ(shell.Height, 740) << c.Name;
        }
    }
    // The work area's size, also where it does not start at the origin.
    SMScreenInfo offset;
    offset.WorkArea = {0, 30, 1024, 768};
    offset.AvailableAreas = {offset.WorkArea};
    // Height is bottom minus top, 768 - 30 = 738. Taking the bottom value itself would push the
    // window past the lower edge.
    SMShellSettings shell;
    SMCheckWindowBounds(offset, shell);
    EXPECT_EQ(shell.Top, 30);
    EXPECT_EQ(shell.Height, 738);
}

TEST(Settings, HistoriesSkipEmptyEntriesAndKeepTheirShape)
{
    SMTempFolder folder;
    std::string path = SMGetIniFileName();
    // The temporary stream is destroyed at the end of the statement, which closes the file before
    // the load opens it.
    std::ofstream(path)
        << "[History]\nCount=3\nFile1=/a.orv\nFile2=\nFile3=/c.orv\n"
           "[AudioHistory]\nCount=5\nFile1=1.wav\nFile2=2.wav\nFile3=3.wav\nFile4=4.wav\nFile5=5.wav\n"
           "[Unknown]\nKeep=me\n";
    SMAppOptions options;
    SMShellSettings shell;
    SMLoadSettingsFile(path, OneScreen(), nullptr, options, shell);
    EXPECT_EQ(shell.FileHistory, (std::vector<std::string>{"/a.orv", "/c.orv"}));
    EXPECT_EQ(shell.AudioHistory.size(), 5u);
    shell.AudioHistory.resize(2);
    ASSERT_TRUE(SMSaveSettingsFile(path, options, shell));
    SMIniFile written(path);
    // Loading dropped the empty File2, and saving numbers the rest afresh: /c.orv moves from File3
    // to File2 and Count becomes 2. Comparing the whole key list also catches a leftover File3.
    EXPECT_EQ(written.ReadSection("History"), (std::vector<std::string>{"Count", "File1", "File2"}));
    EXPECT_EQ(written.ReadString("History", "File2", ""), "/c.orv");
    // Here Count drops to 2 while File5 stays in the file, so a reader has to go by Count and not
    // by which keys exist.
    EXPECT_EQ(written.ReadInteger("AudioHistory", "Count", 0), 2);
    EXPECT_EQ(written.ReadString("AudioHistory", "File5", ""), "5.wav");
    EXPECT_EQ(written.ReadString("Unknown", "Keep", ""), "me");
}

// Each case sets one section of a small text and reads back a single field. Out-of-range numbers
// are not treated alike: some go to the nearest limit, others to a fixed value, so find out which
// rule a field follows before adding a case.
TEST(Settings, ValuesAreBroughtIntoRange)
{
    struct Case
    {
        const char *Text;
        std::function<int32_t(const Loaded &)> Read;
        int32_t Expected;
    };
    auto renderer = [](const Loaded &l) { return l.Options.RendererType; };
    auto maxTexture = [](const Loaded &l) { return l.Options.MaxTextureSize; };
    auto exportTexture = [](const Loaded &l) { return l.Options.ExportTextureSize; };
    auto level = [](const Loaded &l) { return l.Options.ExportSubdivisionLevel; };
    auto entries = [](const Loaded &l) { return l.Options.RecentlyUsedFileListMaxEntries; };
    auto history = [](const Loaded &l) { return static_cast<int32_t>(l.Shell.FileHistory.size()); };
    auto welcome = [](const Loaded &l) { return l.Options.WelcomeSelectedOption; };
    auto count = [](const Loaded &l) { return l.Shell.ExecutionCount; };
    // Renderer types run from 0 to 2, so 7 becomes 2 and -3 becomes 0. A huge texture size is not
    // cut to the largest allowed one but becomes 512. With Count=2000000000 the result is one
    // entry, since File30 is not taken.
    const Case cases[] = {
        {"[Renderer]\nType=1\n", renderer, 1},
        {"[Renderer]\nType=7\n", renderer, 2},
        {"[Renderer]\nType=-3\n", renderer, 0},
        {"[Renderer]\nMaxTextureSize=2048\n", maxTexture, 2048},
        {"[Renderer]\nMaxTextureSize=300\n", maxTexture, 512},
        {"[Export]\nTextureSize=1024\n", exportTexture, 1024},
        {"[Export]\nTextureSize=0x7fffffff\n", exportTexture, 512},
        {"[Export]\nSubdivisionLevel=9\n", level, 2},
        {"[General]\nRecentlyUsedFileListMaxEntries=0\n", entries, 1},
        {"[General]\nRecentlyUsedFileListMaxEntries=1000\n", entries, SMSETTINGS_MAX_HISTORY},
        {"[History]\nCount=2000000000\nFile1=a\nFile30=b\n", history, 1},
        {"[History]\nCount=-4\nFile1=a\n", history, 0},
        {"[WelcomeScreen]\nSelectedOption=5\n", welcome, 2},
        {"[Info]\nExecutionCount=-1\n", count, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.Read(LoadText(c.Text)), c.Expected) << c.Text;

    // A renderer that cannot be made here falls back to software rendering.
    Loaded unavailable =
        LoadText("[Renderer]\nType=2\n", OneScreen(), [](int32_t type) { return type == 1; });
    // Type 2 is within range, but the callback accepts just 1. The fallback is 0, not the other
    // type that would work.
    EXPECT_EQ(unavailable.Options.RendererType, 0);

    SMAppOptions options;
    options.PerimeterIndex = 9;
    // The index must lie below the count, so with a count of 4 the 9 becomes 3. With a count of 0
    // the same rule would give -1, and the result is held at 0 instead.
    SMClampPerimeterIndex(options, 4);
    EXPECT_EQ(options.PerimeterIndex, 3);
    SMClampPerimeterIndex(options, 0);
    EXPECT_EQ(options.PerimeterIndex, 0);
}

// One path runs through a plain file as if it were a folder, the other is empty. The blocking file
// is read back to show that the attempt left it as it was.
TEST(Settings, AFailedWriteIsReportedOnce)
{
    SMTempFolder folder;
    // The settings folder's place is taken by a plain file.
    std::string blocker = folder.File("blocker");
    std::ofstream(blocker) << "x";
    SMAppOptions options;
    SMShellSettings shell;
    EXPECT_FALSE(SMSaveSettingsFile(blocker + "/smorvanta.ini", options, shell));
    EXPECT_FALSE(SMSaveSettingsFile("", options, shell));
    EXPECT_EQ(ReadText(blocker), "x");
}

// Opening a pipe for reading normally blocks until someone opens it for writing, so a plain open
// would hang the program at start or exit. The save must also refuse rather than swap the pipe for
// a new file.
TEST(Settings, ANamedPipeInTheFilesPlaceIsNeitherReadNorWritten)
{
    // Start and exit: the read at start, and the write at exit that first
    // reads the old file to keep what it does not know.
    SMTempFolder folder;
    const std::string path = SMGetIniFileName();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(SMMakeNamedPipe(path));
    SMAppOptions options;
    SMShellSettings shell;
    EXPECT_TRUE(SMReturnsWithoutWaitingOnPipe(
        path, [&] { SMLoadSettingsFile(path, OneScreen(), nullptr, options, shell); }));
    SMAppOptions first;
    SMShellSettings firstShell;
    SMLoadSettingsFile(folder.File("missing.ini"), OneScreen(), nullptr, first, firstShell);
    EXPECT_EQ(options.PerimeterIndex, first.PerimeterIndex) << "the defaults of a first start";
    EXPECT_EQ(shell.Width, firstShell.Width);
    EXPECT_TRUE(
        SMReturnsWithoutWaitingOnPipe(path, [&] { EXPECT_FALSE(SMSaveSettingsFile(path, options, shell)); }));
    EXPECT_TRUE(std::filesystem::is_fifo(path));
}

// A settings file that is there but cannot be read starts the program with
// its defaults, and says why; an endless device in its place is refused at
// once rather than read until memory runs out.
TEST(Settings, WhatCannotBeReadIsRefusedAtOnceAndSaysWhy)
{
    // /dev/zero never reports an end of file, so a load that read to the end would not return. The
    // limit is in place before the first path is touched.
    SMTimeLimit limit("reading and writing settings in odd places", 60);
    SMTempFolder folder;
    std::filesystem::create_symlink("/dev/zero", folder.File("to-zero.ini"));
    std::filesystem::create_directory(folder.File("folder.ini"));
    std::ofstream(folder.File("folder.ini/inside")) << "kept";
    // Reading and writing can end differently for the same path: a device is refused for reading,
    // yet the save reports success. An empty ReadReason means there is nothing to report, as for a
    // file that does not exist yet.
    struct Case
    {
        std::string Path;
        const char *ReadReason;
        const char *WriteReason; // null: the write goes through
    };
    // The link gets the same reason as the device, so its target is judged and not the link
    // itself. The last path passes through blocker.ini, which is written as a plain file before
    // the loop starts.
    const Case cases[] = {
        {"/dev/zero", "it is not a plain file", nullptr},
        {folder.File("to-zero.ini"), "it is not a plain file", nullptr},
        {folder.File("folder.ini"), "it is a folder", "it is a folder"},
        {folder.File("missing.ini"), "", nullptr},
        {folder.File("blocker.ini/smorvanta.ini"), "a part of the path is not a folder",
         "a part of the path is not a folder"},
    };
    std::ofstream(folder.File("blocker.ini")) << "x";
    SMAppOptions first;
    SMShellSettings firstShell;
    SMLoadSettingsFile(folder.File("none.ini"), OneScreen(), nullptr, first, firstShell);
    for (const Case &c : cases) {
        SMAppOptions options;
        SMShellSettings shell;
        // The leftover entry shows that a refused load resets the struct instead of leaving old
        // values in it.
        shell.FileHistory = {"/left/over.orv"};
        EXPECT_EQ(SMLoadSettingsFile(c.Path, OneScreen(), nullptr, options, shell), c.ReadReason) << c.Path;
        EXPECT_TRUE(shell.FileHistory.empty()) << c.Path;
        EXPECT_EQ(shell.Width, firstShell.Width) << c.Path;
        EXPECT_EQ(options.RecentlyUsedFileListMaxEntries, first.RecentlyUsedFileListMaxEntries) << c.Path;
        // The reason is filled on failure only, so this marker has to survive a successful save.
        std::string reason = "untouched";
        EXPECT_EQ(SMSaveSettingsFile(c.Path, options, shell, &reason), c.WriteReason == nullptr) << c.Path;
        EXPECT_EQ(reason, c.WriteReason ? c.WriteReason : "untouched") << c.Path;
    }
    // The first two saves reported success, so make sure they did not put a file in place of the
    // device or the link.
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/zero"));
    EXPECT_TRUE(std::filesystem::is_symlink(folder.File("to-zero.ini")));
    EXPECT_EQ(ReadText(folder.File("folder.ini/inside")), "kept");
    std::string reason;
    EXPECT_EQ(SMLoadSettingsFile("", OneScreen(), nullptr, first, firstShell),
              "the settings folder cannot be made");
    EXPECT_FALSE(SMSaveSettingsFile("", first, firstShell, &reason));
    EXPECT_EQ(reason, "the settings folder cannot be made");
}

TEST(AppOptions, VersionTextAndProjectFilter)
{
    SMAppOptions options;
    EXPECT_STREQ(options.GetVersionString().c_str(), "1.0.37");
    EXPECT_STREQ(options.ProjectFilter.c_str(), "Orvanta Files (*.orv)|*.orv");
    EXPECT_STREQ(options.ProjectSignature.c_str(), "Orvanta\n");
    // The top byte 0x02 gives 2, the next byte 0x0A gives 10, and the low 16 bits 0x0100 give 256,
    // so the last part can exceed 255.
    options.Version = 0x020A0100;
    EXPECT_STREQ(options.GetVersionString().c_str(), "2.10.256");
}

// Models and exported files default to the documents folder, taken from XDG_DOCUMENTS_DIR first,
// then from user-dirs.dirs, then from the home folder itself. A relative variable and an entry
// naming a missing folder are both passed over.
TEST(Settings, SavesAndExportsStartInTheDocumentsFolder)
{
    // Declared first so that it is destroyed last, after the temporary folder, since the test
    // changes variables of the whole process.
    SMSavedEnvironment environment;
    SMTempFolder folder;
    const std::filesystem::path home = folder.Path() / "home";
    std::filesystem::create_directories(home / "Documents");
    const std::string elsewhere = (folder.Path() / "elsewhere").string();
    std::filesystem::create_directories(elsewhere);
    setenv("HOME", home.c_str(), 1);
    const std::string userDirs = SMUserBaseFolder(SMUserFolderKind::Config) + "user-dirs.dirs";
    struct Case
    {
        const char *Name;
        const char *Variable; // XDG_DOCUMENTS_DIR, null for none
        const char *UserDirs; // the file's text, null for no file
        std::string Expected;
    } cases[] = {
        {"nothing set", nullptr, nullptr, home.string()},
        {"user-dirs", nullptr, "# made by xdg-user-dirs\nXDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n",
         (home / "Documents").string()},
        {"user-dirs names a missing folder", nullptr, "XDG_DOCUMENTS_DIR=\"$HOME/Gone\"\n", home.string()},
        {"variable wins", elsewhere.c_str(), "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n", elsewhere},
        {"relative variable ignored", "Documents", nullptr, home.string()},
    };
    for (const Case &c : cases) {
        if (c.Variable)
            setenv("XDG_DOCUMENTS_DIR", c.Variable, 1);
        else
            unsetenv("XDG_DOCUMENTS_DIR");
        // Each case begins without the file, so one written for an earlier case cannot decide this
        // one.
        std::filesystem::remove(userDirs);
        if (c.UserDirs)
            std::ofstream(userDirs) << c.UserDirs;
        Loaded loaded = LoadText("");
        EXPECT_EQ(std::string(loaded.Options.ModelsFolder.c_str()), c.Expected) << c.Name;
        EXPECT_EQ(std::string(loaded.Options.ExportedFilesFolder.c_str()), c.Expected) << c.Name;
        // Sounds still start among the examples.
        std::string examples = SMProgramFolder() + "Examples";
        EXPECT_EQ(std::string(loaded.Options.SoundsFolder.c_str()), examples) << c.Name;
        EXPECT_EQ(std::string(loaded.Options.SoundFileName.c_str()), examples + "/example.wav") << c.Name;
    }
}
