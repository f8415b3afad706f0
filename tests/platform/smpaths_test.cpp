/*
 * Checks where the program looks for its own folder and for the user's configuration, data, cache,
 * runtime, pictures and documents folders. Each user test points HOME or the XDG variables, or a
 * user-dirs.dirs file, at a temporary folder and compares the answer, which ends in a slash unless
 * it is empty. As the environment belongs to the whole process, the order in which variables are
 * set and removed decides what each check sees.
 */
#include "smpaths.h"
#include "smprocessstate.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

TEST(Paths, ProgramFolderIsTheRunnableOutputFolder)
{
    std::string folder = SMProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    // The two are compared as folders on disk, not as text, so the closing slash or a link in
    // either path makes no difference.
    EXPECT_TRUE(std::filesystem::equivalent(folder, SM_TEST_OUTPUT_DIR));
    for (const char *data : {"Data", "Development Files", "Web Template"})
        EXPECT_TRUE(std::filesystem::is_directory(folder + data)) << data;
}

TEST(Paths, UserBaseFoldersFollowTheXdgRules)
{
    SMSavedEnvironment environment;
    SMTempFolder temp;
    // This folder is never created: the base folders are worked out as names only.
    std::string home = temp.File("home");
    setenv("HOME", home.c_str(), 1);

    struct Case
    {
        SMUserFolderKind Kind;
        const char *Variable;
        const char *Fallback;
    };
    const Case cases[] = {
        {SMUserFolderKind::Config, "XDG_CONFIG_HOME", "/.config/"},
        {SMUserFolderKind::Data, "XDG_DATA_HOME", "/.local/share/"},
        {SMUserFolderKind::Cache, "XDG_CACHE_HOME", "/.cache/"},
        {SMUserFolderKind::Runtime, "XDG_RUNTIME_DIR", "/.cache/"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Variable);
        setenv(c.Variable, "/some/where", 1);
        EXPECT_EQ(SMUserBaseFolder(c.Kind), "/some/where/");
        // A relative value is not a valid base folder and is ignored.
        setenv(c.Variable, "relative/path", 1);
        // The runtime fallback is the cache folder, so it is checked after the loop, when the
        // variables of both kinds are certain to be unset.
        if (c.Kind != SMUserFolderKind::Runtime) {
            EXPECT_EQ(SMUserBaseFolder(c.Kind), home + c.Fallback);
        }
        unsetenv(c.Variable);
        if (c.Kind != SMUserFolderKind::Runtime) {
            EXPECT_EQ(SMUserBaseFolder(c.Kind), home + c.Fallback);
        }
    }
    unsetenv("XDG_CACHE_HOME");
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(SMUserBaseFolder(SMUserFolderKind::Runtime), home + "/.cache/");
}

TEST(Paths, UserFolderIsCreatedPrivately)
{
    SMTempFolder temp;
    std::string folder = SMUserFolder(SMUserFolderKind::Config);
    EXPECT_EQ(folder, (temp.Path() / "config" / "smorvanta").string() + "/");
    ASSERT_TRUE(std::filesystem::is_directory(folder));
    auto permissions = std::filesystem::status(folder).permissions();
    // Owner rights only, 0700: the group and others get nothing. The mask leaves out the bits
    // beyond the nine ordinary ones and the three special ones.
    EXPECT_EQ(permissions & std::filesystem::perms::all, std::filesystem::perms::owner_all);
    // Asking again finds the same folder.
    EXPECT_EQ(SMUserFolder(SMUserFolderKind::Config), folder);
}

TEST(Paths, UserFolderThatCannotBeCreatedIsEmpty)
{
    SMTempFolder temp;
    // A file where the base folder should be.
    std::string blocker = temp.File("blocker");
    // No folder can be made below a plain file, so creation fails and the answer is an empty
    // string, not an unusable path.
    ASSERT_TRUE(SMWriteWholeFile(blocker, {1}));
    setenv("XDG_DATA_HOME", blocker.c_str(), 1);
    EXPECT_EQ(SMUserFolder(SMUserFolderKind::Data), "");
}

TEST(Paths, PicturesFolderFollowsTheUserDirs)
{
    SMSavedEnvironment environment;
    SMTempFolder temp;
    const std::filesystem::path home = temp.Path() / "home";
    std::filesystem::create_directories(home / "Pictures");
    std::filesystem::create_directories(home / "Documents");
    const std::string elsewhere = temp.File("elsewhere");
    std::filesystem::create_directories(elsewhere);
    setenv("HOME", home.c_str(), 1);
    const std::string userDirs = SMUserBaseFolder(SMUserFolderKind::Config) + "user-dirs.dirs";
    std::filesystem::create_directories(std::filesystem::path(userDirs).parent_path());
    // The file names $HOME literally, so the reader has to replace it with the home folder set
    // above.
    const std::string both = "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\nXDG_PICTURES_DIR=\"$HOME/Pictures\"\n";
    struct Case
    {
        const char *Name;
        const char *Variable; // XDG_PICTURES_DIR, null for none
        const char *UserDirs; // the file's text, null for no file
        std::string Pictures;
        std::string Documents;
    } cases[] = {
        {"nothing set", nullptr, nullptr, home.string() + "/", home.string() + "/"},
        {"user-dirs names both", nullptr, both.c_str(), (home / "Pictures").string() + "/",
         (home / "Documents").string() + "/"},
        {"user-dirs names a missing folder", nullptr, "XDG_PICTURES_DIR=\"$HOME/Gone\"\n",
         home.string() + "/", home.string() + "/"},
        {"variable wins", elsewhere.c_str(), both.c_str(), elsewhere + "/",
         (home / "Documents").string() + "/"},
        {"relative variable ignored", "Pictures", nullptr, home.string() + "/", home.string() + "/"},
    };
    // Without this variable the expected documents folder can only come from the file or from the
    // home folder.
    unsetenv("XDG_DOCUMENTS_DIR");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.Variable)
            setenv("XDG_PICTURES_DIR", c.Variable, 1);
        else
            unsetenv("XDG_PICTURES_DIR");
        // The file of the case before would otherwise still be read by a case that has none;
        // removing a missing file is no error.
        std::filesystem::remove(userDirs);
        // The temporary stream closes at the end of the statement, so the text is in the file
        // before the folders are asked for.
        if (c.UserDirs)
            std::ofstream(userDirs) << c.UserDirs;
        EXPECT_EQ(SMPicturesFolder(), c.Pictures);
        EXPECT_EQ(SMDocumentsFolder(), c.Documents);
    }
}
