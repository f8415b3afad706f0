#include "smpaths.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

TEST(Paths, ProgramFolderIsTheRunnableOutputFolder)
{
    std::string folder = SMProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    EXPECT_TRUE(std::filesystem::equivalent(folder, SM_TEST_OUTPUT_DIR));
    for (const char *data : {"Data", "Development Files", "Web Template"})
        EXPECT_TRUE(std::filesystem::is_directory(folder + data)) << data;
}

TEST(Paths, UserBaseFoldersFollowTheXdgRules)
{
    SMTempFolder temp;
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
    EXPECT_EQ(permissions & std::filesystem::perms::all, std::filesystem::perms::owner_all);
    // Asking again finds the same folder.
    EXPECT_EQ(SMUserFolder(SMUserFolderKind::Config), folder);
}

TEST(Paths, UserFolderThatCannotBeCreatedIsEmpty)
{
    SMTempFolder temp;
    // A file where the base folder should be.
    std::string blocker = temp.File("blocker");
    ASSERT_TRUE(SMWriteWholeFile(blocker, {1}));
    setenv("XDG_DATA_HOME", blocker.c_str(), 1);
    EXPECT_EQ(SMUserFolder(SMUserFolderKind::Data), "");
}
