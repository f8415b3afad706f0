/*
 * Checks that the open and save functions pass a request to the installed service and hand back
 * its answer. The installed service is shared state, which SMSetFileDialogService swaps while
 * returning the old pointer. Each test starts with none installed, then installs a service from
 * its own stack and puts the previous one back before that object is gone.
 */
#include "smfiledialog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class RecordingDialog : public SMFileDialogService
{
  public:
    bool OpenFile(const SMOpenFileRequest &request, std::string &fileName) override
    {
        Titles.push_back(request.Title);
        // An empty Answer plays a cancelled dialog: fileName keeps its value, but the title has
        // been recorded already.
        if (Answer.empty())
            return false;
        fileName = Answer;
        return true;
    }
    std::vector<std::string> Titles;
    std::string Answer;
};

} // namespace

TEST(FileDialog, GoesThroughTheInstalledService)
{
    std::string chosen = "unchanged";
    SMOpenFileRequest request;
    request.Title = "Open...";
    SMFileDialogService *previous = SMSetFileDialogService(nullptr);
    // No service: no dialog, which counts as cancelled.
    EXPECT_FALSE(SMShowOpenFileDialog(request, chosen));

    RecordingDialog dialog;
    EXPECT_EQ(SMSetFileDialogService(&dialog), nullptr);
    EXPECT_EQ(SMGetFileDialogService(), &dialog);
    EXPECT_FALSE(SMShowOpenFileDialog(request, chosen));
    EXPECT_EQ(chosen, "unchanged");
    dialog.Answer = "/home/user/voice.wav";
    EXPECT_TRUE(SMShowOpenFileDialog(request, chosen));
    EXPECT_EQ(chosen, "/home/user/voice.wav");
    // Two titles for three open calls, because the call without a service never reached this
    // dialog.
    EXPECT_EQ(dialog.Titles, (std::vector<std::string>{"Open...", "Open..."}));
    // A service that only opens cancels every save.
    chosen = "unchanged";
    EXPECT_FALSE(SMShowSaveFileDialog(request, chosen));
    EXPECT_EQ(chosen, "unchanged");
    SMSetFileDialogService(previous);
}

TEST(FileDialog, SaveGoesThroughTheInstalledService)
{
    struct Saver : SMFileDialogService
    {
        bool OpenFile(const SMOpenFileRequest &, std::string &) override { return false; }
        bool SaveFile(const SMOpenFileRequest &request, std::string &fileName) override
        {
            // Joins three fields of the request to show that each arrives: /tmp, head and orv give
            // /tmp/head.orv.
            fileName = request.InitialFolder + "/" + request.FileName + "." + request.DefaultExtension;
            return true;
        }
    } saver;
    SMOpenFileRequest request;
    request.InitialFolder = "/tmp";
    request.FileName = "head";
    request.DefaultExtension = "orv";
    std::string chosen;
    SMFileDialogService *previous = SMSetFileDialogService(nullptr);
    EXPECT_FALSE(SMShowSaveFileDialog(request, chosen));
    SMSetFileDialogService(&saver);
    EXPECT_TRUE(SMShowSaveFileDialog(request, chosen));
    EXPECT_EQ(chosen, "/tmp/head.orv");
    SMSetFileDialogService(previous);
}
