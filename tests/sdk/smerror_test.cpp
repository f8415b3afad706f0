#include "smerror.h"

#include "smbitmap.h"
#include "smfiledialog.h"
#include "smformathandler.h"
#include "smmain.h"
#include "smsound.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace {

// Answers with the queued file name, or cancels when there is none.
class RecordingFileDialog : public SMFileDialogService
{
  public:
    // Installs itself for its own lifetime and puts the earlier service back when destroyed, so
    // nested dialogs must go away in reverse order of creation.
    RecordingFileDialog() : FPrevious(SMSetFileDialogService(this)) {}
    ~RecordingFileDialog() override { SMSetFileDialogService(FPrevious); }

    bool OpenFile(const SMOpenFileRequest &request, std::string &fileName) override
    {
        // Recorded before the answer is looked at, so that a cancelled request can be examined
        // too.
        Requests.push_back(request);
        if (Answer.empty())
            return false;
        fileName = Answer;
        return true;
    }

    std::vector<SMOpenFileRequest> Requests;
    std::string Answer;

  private:
    SMFileDialogService *FPrevious;
};

class LoadHelpers : public testing::Test
{
  protected:
    // The loaders look up their handlers in the registries that this call fills. It runs before
    // each test, and repeated calls add nothing.
    void SetUp() override { SMInitialiseLibrary(SMVERSION_LIBRARY); }
    // A member of the fixture, so each test begins with an empty list of messages.
    SMRecordingReportSink FSink;
};

} // namespace

TEST_F(LoadHelpers, ErrorBoxFormatsAndCuts)
{
    SMShowError("Unable to save %s\n(%s)", "a.sol", "Write failed");
    SMShowError("%s", std::string(5000, 'x').c_str());
    ASSERT_EQ(FSink.Messages.size(), 2u);
    EXPECT_EQ(FSink.Messages[0].Kind, SMReportKind::Error);
    EXPECT_EQ(FSink.Messages[0].Caption, "Error");
    EXPECT_EQ(FSink.Messages[0].Text, "Unable to save a.sol\n(Write failed)");
    // A text of 5000 characters is cut to 2047, one less than 2048, rather than refused.
    EXPECT_EQ(FSink.Messages[1].Text.size(), 2047u);
}

TEST_F(LoadHelpers, LoadersNameWhatTheyLoadAndReportFailures)
{
    std::string wave = SMFixturePath("audio/mono16.wav");
    // The caller owns what a loader returns; the smart pointer frees it even when a later
    // assertion leaves the test.
    std::unique_ptr<SMSound> sound(SMLoadSound(wave.c_str()));
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->GetName(), wave.c_str());
    std::string jpeg = SMFixturePath("graphics/baseline.jpg");
    std::unique_ptr<SMBitmap> bitmap(SMLoadBitmap(jpeg.c_str()));
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->GetName(), jpeg.c_str());
    EXPECT_TRUE(FSink.Messages.empty());

    // The ending alone is enough to turn this name down: the reason is "File not recognised", not
    // the "Error opening file" that a missing .wav file gets.
    EXPECT_EQ(SMLoadSound("voice.xyz"), nullptr);
    EXPECT_EQ(SMLoadBitmap(SMFixturePath("graphics/cutheader.jpg").c_str()), nullptr);
    ASSERT_EQ(FSink.Messages.size(), 2u);
    EXPECT_EQ(FSink.Messages[0].Caption, "Error");
    EXPECT_EQ(FSink.Messages[0].Text, "Unable to load voice.xyz\n(File not recognised)");
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // a prefix. The reason after the bracket is left open here.
    EXPECT_EQ(
        FSink.Messages[1].Text.rfind("Unable to load " + SMFixturePath("graphics/cutheader.jpg") + "\n(", 0),
        0u);
}

TEST_F(LoadHelpers, AFileOfAnotherKindIsNamedSo)
{
    SMTempFolder folder;
    std::string junkWave = folder.File("junk.wav");
    std::string textJpeg = folder.File("text.jpg");
    std::string emptyWave = folder.File("empty.wav");
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the loader opens the file.
    std::ofstream(junkWave) << "this is no sound at all, just some text";
    std::ofstream(textJpeg) << "this is no picture at all, just some text";
    std::ofstream(emptyWave).close();
    EXPECT_EQ(SMLoadSound(junkWave.c_str()), nullptr);
    EXPECT_EQ(SMLoadBitmap(textJpeg.c_str()), nullptr);
    EXPECT_EQ(SMLoadSound(emptyWave.c_str()), nullptr);
    // A picture where a sound belongs is no WAVE file either.
    std::string jpeg = SMFixturePath("graphics/baseline.jpg");
    std::string pictureWave = folder.File("picture.wav");
    std::filesystem::copy_file(jpeg, pictureWave);
    EXPECT_EQ(SMLoadSound(pictureWave.c_str()), nullptr);
    // A missing file still says it could not be opened.
    std::string missing = folder.File("missing.wav");
    EXPECT_EQ(SMLoadSound(missing.c_str()), nullptr);
    // A picture of a format the program does not read, under either name;
    // JPEG, TIFF and Photoshop pictures cut short; an empty one; folders.
    std::string png = folder.File("photo.png"), pngJpeg = folder.File("png.jpg");
    const unsigned char pngHead[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                                     0,    0,   0,   13,  'I',  'H',  'D',  'R'};
    // Binary mode keeps the line end bytes in the array unchanged on systems that would otherwise
    // translate them.
    std::ofstream(png, std::ios::binary).write(reinterpret_cast<const char *>(pngHead), sizeof pngHead);
    std::filesystem::copy_file(png, pngJpeg);
    EXPECT_EQ(SMLoadBitmap(png.c_str()), nullptr);
    // The same bytes under a .jpg name must give the same reason: the content decides, so this
    // does not count as a damaged JPEG.
    EXPECT_EQ(SMLoadBitmap(pngJpeg.c_str()), nullptr);
    std::string cutJpeg = SMFixturePath("graphics/cutheader.jpg");
    std::string cutTiff = folder.File("cut.tif"), cutPsd = folder.File("cut.psd"),
                emptyJpeg = folder.File("empty.jpg");
    // The length is passed because the text contains zero bytes; without it the string would end
    // after "II*" and the file would hold 3 bytes instead of 10.
    std::ofstream(cutTiff, std::ios::binary) << std::string("II*\0\x08\0\0\0\x0c\0", 10);
    std::ofstream(cutPsd, std::ios::binary) << std::string("8BPS\0\x01\0\0", 8);
    std::ofstream(emptyJpeg).close();
    for (const std::string &path : {cutJpeg, cutTiff, cutPsd, emptyJpeg})
        EXPECT_EQ(SMLoadBitmap(path.c_str()), nullptr) << path;
    std::string folderJpeg = folder.File("folder.jpg"), folderWave = folder.File("folder.wav");
    std::filesystem::create_directory(folderJpeg);
    std::filesystem::create_directory(folderWave);
    EXPECT_EQ(SMLoadBitmap(folderJpeg.c_str()), nullptr);
    EXPECT_EQ(SMLoadSound(folderWave.c_str()), nullptr);
    const std::string notRead =
        "not a picture in a format the program reads (JPEG, TIFF, Photoshop, Targa or BMP)";
    // One text for each failed load above, in the order of the calls; a load added or moved there
    // needs the same change here. An empty .wav is "not a WAVE file", while an empty .jpg has a
    // reason of its own.
    const std::string expected[] = {
        "Unable to load " + junkWave + "\n(not a WAVE file)",
        "Unable to load " + textJpeg + "\n(" + notRead + ")",
        "Unable to load " + emptyWave + "\n(not a WAVE file)",
        "Unable to load " + pictureWave + "\n(not a WAVE file)",
        "Unable to load " + missing + "\n(Error opening file)",
        "Unable to load " + png + "\n(" + notRead + ")",
        "Unable to load " + pngJpeg + "\n(" + notRead + ")",
        "Unable to load " + cutJpeg + "\n(the picture is damaged or cut short)",
        "Unable to load " + cutTiff + "\n(the picture is damaged or cut short)",
        "Unable to load " + cutPsd + "\n(the picture is damaged or cut short)",
        "Unable to load " + emptyJpeg + "\n(the file is empty)",
        "Unable to load " + folderJpeg + "\n(it is a folder)",
        "Unable to load " + folderWave + "\n(it is a folder)",
    };
    // Stops the test on a different count, so the loop below cannot read past the end of the
    // messages.
    ASSERT_EQ(FSink.Messages.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); i++)
        EXPECT_EQ(FSink.Messages[i].Text, expected[i]);
}

TEST_F(LoadHelpers, OpenSoundAsksTheDialogAndFollowsTheChoice)
{
    RecordingFileDialog dialog;
    SMString folder("/start/here/");
    // A null title falls back to "Open...", and the empty answer makes the dialog cancel.
    EXPECT_EQ(SMOpenSound(nullptr, folder), nullptr);
    ASSERT_EQ(dialog.Requests.size(), 1u);
    EXPECT_EQ(dialog.Requests[0].Title, "Open...");
    EXPECT_EQ(dialog.Requests[0].InitialFolder, "/start/here/");
    EXPECT_EQ(dialog.Requests[0].Filter, SMSound::GetFileHandlers().GetFilter().c_str());
    EXPECT_TRUE(dialog.Requests[0].FileMustExist);
    EXPECT_TRUE(dialog.Requests[0].PathMustExist);
    EXPECT_TRUE(dialog.Requests[0].HideReadOnly);
    // Cancelled: nothing changes and nothing is shown.
    EXPECT_EQ(folder, "/start/here/");
    EXPECT_TRUE(FSink.Messages.empty());

    dialog.Answer = SMFixturePath("audio/stereo8.wav");
    std::unique_ptr<SMSound> sound(SMOpenSound("Choose a voice", folder));
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(dialog.Requests[1].Title, "Choose a voice");
    // The folder becomes the directory of the chosen file with its final slash kept:
    // ".../audio/stereo8.wav" leaves ".../audio/".
    EXPECT_EQ(std::string(folder.c_str()), SMFixturePath("audio/"));

    // A chosen file that cannot be read: the folder follows, the loader reports.
    dialog.Answer = SMFixturePath("graphics/baseline.jpg");
    EXPECT_EQ(SMOpenSound(nullptr, folder), nullptr);
    EXPECT_EQ(std::string(folder.c_str()), SMFixturePath("graphics/"));
    // The successful load before reported nothing, so the single message belongs to the picture.
    EXPECT_EQ(FSink.Messages.size(), 1u);
}

TEST_F(LoadHelpers, WithoutDialogServiceNothingOpens)
{
    // The earlier service is kept and put back at the end. The checks in between do not leave the
    // test on failure, so the last line is reached either way.
    SMFileDialogService *previous = SMSetFileDialogService(nullptr);
    SMString folder("/x/");
    EXPECT_EQ(SMOpenSound(nullptr, folder), nullptr);
    EXPECT_EQ(folder, "/x/");
    SMSetFileDialogService(previous);
}
