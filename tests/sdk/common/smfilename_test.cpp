/*
 * Checks how SMFileName cuts a path into folder, name and extension, how its setters exchange one
 * part, and how names are placed in the program's folder. Slash, backslash and drive colon all end
 * a folder. The setters take a part from their argument as the getters would, so a full path may
 * be passed where a folder or a file name is wanted.
 */
#include "smfilename.h"
#include "smpaths.h"

#include <gtest/gtest.h>

#include <string>

TEST(FileName, SplitsIntoDriveFolderNameAndExtension)
{
    struct Case
    {
        const char *Path;
        const char *Directory;
        const char *FileName;
        const char *Extension;
    };
    // The folder keeps its final separator. The extension starts at the last dot of the file name
    // alone: "file.tar.gz" gives ".gz", while the dot in "/a.b/c" belongs to the folder and gives
    // none.
    const Case cases[] = {
        {"C:\\a\\b\\file.tar.gz", "C:\\a\\b\\", "file.tar.gz", ".gz"},
        {"head.sol", "", "head.sol", ".sol"},
        {"/home/u/prog/smorvanta", "/home/u/prog/", "smorvanta", ""},
        {"Data\\sub/mixed.dat", "Data\\sub/", "mixed.dat", ".dat"},
        {"D:name.txt", "D:", "name.txt", ".txt"},
        {"/a.b/c", "/a.b/", "c", ""},
        {"/folder/", "/folder/", "", ""},
        {"", "", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Path);
        SMFileName name{SMString(c.Path)};
        EXPECT_STREQ(name.GetDirectory().c_str(), c.Directory);
        EXPECT_STREQ(name.GetFileName().c_str(), c.FileName);
        EXPECT_STREQ(name.GetExtension().c_str(), c.Extension);
        // Splitting must not change the stored path.
        EXPECT_STREQ(name.c_str(), c.Path);
        EXPECT_STREQ(name.ToString().c_str(), c.Path);
    }
}

TEST(FileName, ReplacesOnePart)
{
    SMFileName settings{SMString("C:\\prog\\app.exe")};
    settings.SetExtension(SMString(".ini"));
    EXPECT_STREQ(settings.c_str(), "C:\\prog\\app.ini");
    // SetExtension adds no dot of its own, yet "bak" must give ".bak"
    settings.SetExtension(SMString("bak"));
    EXPECT_STREQ(settings.c_str(), "C:\\prog\\app.bak");
    settings.SetExtension(SMString());
    EXPECT_STREQ(settings.c_str(), "C:\\prog\\app");
    settings.SetName(SMString("other"));
    EXPECT_STREQ(settings.c_str(), "C:\\prog\\other");

    SMFileName model{SMString("/data/projects/head.sol")};
    // Only the part after the last separator is used, so "/elsewhere" is dropped.
    model.SetFileName(SMString("/elsewhere/face"));
    EXPECT_STREQ(model.c_str(), "/data/projects/face");
    // Here the folder part is used and "ignored.txt" is dropped.
    model.SetDirectory(SMString("/tmp/out/ignored.txt"));
    EXPECT_STREQ(model.c_str(), "/tmp/out/face");
    // Joining adds '/' where a folder lacks its separator.
    SMFileName bare{SMString("name.txt")};
    bare.SetDirectory(SMString("/x/y/z.q"));
    EXPECT_STREQ(bare.c_str(), "/x/y/name.txt");

    SMFileName both(SMString("/a/b/c.d"), SMString("e.f"));
    EXPECT_STREQ(both.c_str(), "/a/b/e.f");
}

TEST(FileName, LongNamesWork)
{
    // The folder has 302 characters and the whole path 706, beyond the 260 or so that fixed path
    // buffers often hold.
    std::string folder = "/" + std::string(300, 'f') + "/";
    std::string path = folder + std::string(400, 'n') + ".ext";
    SMFileName name{SMString(path.c_str())};
    EXPECT_EQ(std::string(name.GetDirectory().c_str()), folder);
    name.SetExtension(SMString(".other"));
    EXPECT_EQ(std::string(name.c_str()), folder + std::string(400, 'n') + ".other");
}

TEST(FileName, ProgramPaths)
{
    std::string folder = SMProgramFolder();
    std::string module = SMGetModuleFileName().c_str();
    // Stops the test on a mismatch, as substr below throws when the folder is longer than the
    // module path. The folder must end in its separator, since the rest is exactly the program's
    // name.
    ASSERT_EQ(module.substr(0, folder.size()), folder);
    EXPECT_EQ(module.substr(folder.size()), "smcommon_tests");

    EXPECT_EQ(std::string(SMGetProgramFileName(SMString("smzentra.so")).c_str()), folder + "smzentra.so");
    // A folder in the argument is dropped, whichever separator it uses.
    EXPECT_EQ(std::string(SMGetProgramFileName(SMString("sub\\x.so")).c_str()), folder + "x.so");
    EXPECT_EQ(std::string(SMGetProgramFileName(SMString("sub/x.so")).c_str()), folder + "x.so");

    struct Case
    {
        const char *Folder;
        const char *Name;
        std::string Expected;
    };
    // Here the folder is kept below the program's own, and a backslash comes out as '/'.
    const Case cases[] = {
        {"Data/", "0.dat", folder + "Data/0.dat"},
        {"Data\\", "0.dat", folder + "Data/0.dat"},
        {"Development Files/", "head.txt", folder + "Development Files/head.txt"},
        {"Web Template/", "page.html", folder + "Web Template/page.html"},
        {"", "smzentra.so", folder + "smzentra.so"},
        // Without the final separator the last component is taken for a name.
        {"Data/Sub", "x.dat", folder + "Data/x.dat"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(std::string(SMGetProgramRelativeFileName(SMString(c.Folder), SMString(c.Name)).c_str()),
                  c.Expected)
            << c.Folder;
}
