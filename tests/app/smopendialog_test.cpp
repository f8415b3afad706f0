#include "smopendialog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(OpenDialog, FiltersBecomeDescriptionsWithPatterns)
{
    struct Case
    {
        const char *Filter;
        std::vector<std::string> Expected;
    };
    const Case cases[] = {
        {"Wave Files (*.wav)|*.wav|All Files (*.*)|*.*", {"Wave Files (*.wav)", "All Files (*)"}},
        {"Supported Formats|*.orv;*.sol|Orvanta Files (*.orv)|*.orv|Model File (*.sol)|*.sol|All Files "
         "(*.*)|*.*",
         {"Supported Formats (*.orv *.sol)", "Orvanta Files (*.orv)", "Model File (*.sol)", "All Files (*)"}},
        // The description's own list is replaced by the real patterns.
        {"Images (*.jpg)|*.jpg;*.jpeg;*.png", {"Images (*.jpg *.jpeg *.png)"}},
        // A repeated pattern is listed once; blanks around descriptions go.
        {" Pictures |*.bmp; *.bmp", {"Pictures (*.bmp)"}},
        // No description: the patterns name the entry; a dangling one is dropped.
        {"|*.txt|Lonely", {"*.txt (*.txt)"}},
        {"Nothing|", {}},
        {"", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Filter);
        EXPECT_EQ(SMConvertFilter(c.Filter), c.Expected);
    }
}

TEST(OpenDialog, OpenAndSaveOptions)
{
    SMOpenDialogOptions open = SMDialogOptionsFor(dlgOpen);
    EXPECT_FALSE(open.OverwritePrompt);
    EXPECT_TRUE(open.PathMustExist);
    EXPECT_TRUE(open.FileMustExist);
    EXPECT_TRUE(open.HideReadOnly);
    SMOpenDialogOptions save = SMDialogOptionsFor(dlgSave);
    EXPECT_TRUE(save.OverwritePrompt);
    EXPECT_FALSE(save.PathMustExist);
    EXPECT_FALSE(save.FileMustExist);
    EXPECT_TRUE(save.HideReadOnly);
}

TEST(OpenDialog, PreviewTakesTheFirstQuotedFile)
{
    EXPECT_EQ(SMPreviewFileName("/a/b.jpg"), "/a/b.jpg");
    EXPECT_EQ(SMPreviewFileName("\"b.jpg\" \"c.jpg\""), "b.jpg");
    EXPECT_EQ(SMPreviewFileName("\"only"), "only");
    EXPECT_EQ(SMPreviewFileName(""), "");
}

TEST(OpenDialog, PreviewFitSizes)
{
    struct Case
    {
        int Width, Height, WindowWidth, WindowHeight;
        bool Shrinks;
        int FitWidth, FitHeight;
    };
    const Case cases[] = {
        {2000, 1000, 160, 120, true, 144, 72}, // min(112/1000, 144/2000) = 0.072
        {100, 50, 160, 120, false, 100, 50},   // fits: drawn as it is
        {152, 104, 160, 120, false, 152, 104}, // exactly at both limits
        {153, 50, 160, 120, true, 144, 47},    // one pixel too wide
        {100, 400, 160, 120, true, 28, 112},   // tall: height decides
        {3000, 3000, 10, 10, true, 1, 1},      // a tiny window never gives 0 or less
        {0, 0, 160, 120, false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.Width << "x" << c.Height << " in " << c.WindowWidth << "x" << c.WindowHeight);
        int w = -1, h = -1;
        EXPECT_EQ(SMPreviewFitSize(c.Width, c.Height, c.WindowWidth, c.WindowHeight, w, h), c.Shrinks);
        EXPECT_EQ(w, c.FitWidth);
        EXPECT_EQ(h, c.FitHeight);
    }
}

} // namespace
