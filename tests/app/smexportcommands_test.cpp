/*
 * Runs the export commands against a host that answers dialogs from preset fields and records each
 * request, then checks the outcome, the messages and the files on disk. The fixture builds a
 * document from sample geometry and two photographs and writes a short wave file, which a test
 * names in the options when it wants sound. Zentra exports go through a test plug-in that writes a
 * text report of the model it received and is steered by environment variables. Model files are
 * read back with SMSOLHandler and also judged by a Python script. The rest covers the web page
 * text, the mail files with their clean-up, and the mail launcher.
 */
#include "smexportcommands.h"

#include "smbitmap.h"
#include "smbody.h"
#include "smbodygenerator.h"
#include "smenginestate.h"
#include "smfilecommands.h"
#include "smfilehandler.h"
#include "smgeometry.h"
#include "smmain.h"
#include "smmaterial.h"
#include "smpaths.h"
#include "smplacement.h"
#include "smplugin.h"
#include "smscene.h"
#include "smshell.h"
#include "smsolhandler.h"
#include "smsound.h"
#include "smspeechplayer.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>

namespace {

const std::string EX_DATA = std::string(SM_TEST_SOURCE_DIR) + "/data/";

// Answers the command's questions and dialogs as told, and records them.
class TestExportHost : public SMExportHost
{
  public:
    // Null stands for no open document; tests set Generator to null to get that case.
    SMBodyGenerator *GetBodyGenerator() override { return Generator; }
    // The player is offered only together with a document, so both are missing at the same time.
    SMSpeechPlayer *GetSpeechPlayer() override { return Generator ? &Player : nullptr; }
    bool AskYesNo(const std::string &caption, const std::string &text) override
    {
        Questions.push_back(caption + ": " + text);
        return Answer;
    }
    // Loads the file named in the options into a new SMSound that passes to the caller. If the
    // file cannot be loaded the object is deleted and null is returned, which the commands take as
    // having no sound.
    SMSound *GetCurrentSound() override
    {
        SMSound *sound = new SMSound;
        if (sound->LoadFromFile(SMGetAppOptions().SoundFileName.c_str()) == SM_OK)
            return sound;
        delete sound;
        return nullptr;
    }
    // Stands for a user who picks nothing. An export that gets this far still ends without sound,
    // and Selects shows that it asked.
    SMSound *SelectSound() override
    {
        Selects++;
        return nullptr;
    }
    bool SaveDialog(const SMSaveFileRequest &request, std::string &fileName) override
    {
        // Kept before the answer is worked out, so a cancelled dialog is recorded too.
        Requests.push_back(request);
        // The names given one by one, then Target for every later dialog.
        if (!Targets.empty()) {
            fileName = Targets.front();
            Targets.erase(Targets.begin());
        } else {
            fileName = Target;
        }
        // An empty name counts as Cancel, whether it comes from Target or is an entry of Targets.
        return !fileName.empty();
    }
    void ShowError(const std::string &text) override { Errors.push_back(text); }
    // Shares the list with the errors; the prefix tells the two kinds of box apart.
    void ShowInformation(const std::string &text) override { Errors.push_back("info: " + text); }
    std::string GetPageTemplatePath() override { return Template; }
    void OpenDocument(const std::string &path) override { Opened.push_back(path); }
    void SendMail(const std::string &subject, const std::string &body, const std::string &attachment) override
    {
        // Stored in the order subject, body, attachment, so index 2 is the path of the attached
        // file.
        Mails.push_back({subject, body, attachment});
    }
    std::string GetMailFolder() override
    {
        // Uses the real folder of the base class unless a test names one, for instance a folder
        // that does not exist.
        return MailFolder.empty() ? SMExportHost::GetMailFolder() : MailFolder;
    }

    // Not owned here. The fixture keeps the generator and resets it in TearDown.
    SMBodyGenerator *Generator = nullptr;
    SMSpeechPlayer Player;
    bool Answer = false;
    int Selects = 0;
    std::string Target;
    // Used up from the front, one for each dialog, so a test can script a second dialog that
    // follows a refused first one.
    std::vector<std::string> Targets;
    std::string Template = std::string(SM_TEST_SOURCE_DIR) + "/data/Web Template/zentratemplate.html";
    std::vector<std::string> Opened;
    std::vector<std::vector<std::string>> Mails;
    std::string MailFolder;
    std::vector<std::string> Questions, Errors;
    std::vector<SMSaveFileRequest> Requests;
};

// A one-second mono WAVE file of a tone.
void WriteWave(const std::string &path)
{
    const int rate = 8000;
    std::vector<int16_t> samples(rate);
    for (int i = 0; i < rate; i++)
        samples[static_cast<size_t>(i)] = static_cast<int16_t>(std::sin(i * 0.3) * 20000);
    SMWriteTestWave(path, samples, rate);
}

// Returns an empty string for a file that cannot be opened, so a missing file and an empty one
// look the same to the caller.
std::string ReadText(const std::string &path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Gives each test a fresh document, default options and a temporary folder. The export plug-in is
// loaded only once for all the tests of the suite.
class ZentraExport : public ::testing::Test
{
  protected:
    SMSavedEngineState EngineState;
    static void SetUpTestSuite()
    {
        SMInitialiseLibrary(SMVERSION_LIBRARY);
        SMLoadExportPlugIns((std::string(SM_TEST_OUTPUT_DIR) + "/smtestplugin_export.so").c_str());
    }
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so the exports never run on
        // missing geometry or photographs.
        ASSERT_EQ(SMGetGeometry().LoadFromFile((EX_DATA + "Data/0.dat").c_str()), SM_OK);
        auto *front = new SMBitmap, *side = new SMBitmap;
        ASSERT_EQ(front->LoadFromFile((EX_DATA + "example_front.jpg").c_str()), SM_OK);
        ASSERT_EQ(side->LoadFromFile((EX_DATA + "example_side.jpg").c_str()), SM_OK);
        // The null is the preview window: the exports are run on a document that has none.
        Generator.reset(
            SMBodyGenerator::Create(new SMBody(*SMGetGeometry().GetBody(0)), nullptr, front, side));
        Host.Generator = Generator.get();
        // A visible background with a textured material in the document.
        SMScene *document = Generator->GetScene();
        // Puts something into the document that must not reach a Zentra file: the plug-in's report
        // is later searched for the word Background.
        auto *backgroundTexture = new SMTexture(document);
        backgroundTexture->SetBitmap(new SMBitmap(16, 16, 32));
        auto *background = new SMBackground(document);
        background->SetMaterial(new SMMaterial(document, backgroundTexture));
        SMGetAppOptions() = SMAppOptions();
        SMGetAppOptions().ExportTextureSize = 64;
        // Only writes the file. The options still name no sound, so a test has to set
        // SoundFileName itself before it can export with speech.
        Sound = Folder.File("speech.wav");
        WriteWave(Sound);
    }
    void TearDown() override
    {
        // The generator goes before the geometry that its body was copied from.
        Generator.reset();
        SMGetGeometry().Clear();
    }

    SMTempFolder Folder;
    std::unique_ptr<SMBodyGenerator> Generator;
    TestExportHost Host;
    std::string Sound;
};

TEST_F(ZentraExport, FindsTheLastZentraHandlerAndProposesNames)
{
    SMFileHandler *handler = SMFindZentraHandler();
    ASSERT_NE(handler, nullptr);
    // Compared in lower case, so the plug-in may give its extension in either case.
    EXPECT_EQ(SMString(handler->GetExtension(0)).ToLower(), ".zo");
    struct Case
    {
        // An empty title proposes no name. Otherwise the folder is dropped and an old extension
        // replaced, so /home/me/Portrait.orv becomes Portrait.zo.
        const char *Title, *Expected;
    } cases[] = {{"", ""}, {"/home/me/Portrait", "Portrait.zo"}, {"/home/me/Portrait.orv", "Portrait.zo"}};
    for (const Case &c : cases)
        EXPECT_EQ(SMProposeExportName(c.Title, ".zo"), c.Expected) << c.Title;
}

// The document is checked before the sound, so without a document no question appears. Without a
// sound the user is asked, and only a Yes leads on to the sound selection.
TEST_F(ZentraExport, NothingWithoutDocumentAndAQuestionWithoutSound)
{
    Host.Generator = nullptr;
    EXPECT_EQ(SMZentraExport(&Host), SMExportOutcome::NoDocument);
    EXPECT_TRUE(Host.Questions.empty());

    Host.Generator = Generator.get();
    // The file does not exist, so GetCurrentSound returns null. Answer is still false at this
    // point, which means No.
    SMGetAppOptions().SoundFileName = Folder.File("missing.wav").c_str();
    EXPECT_EQ(SMZentraExport(&Host), SMExportOutcome::NoSound);
    ASSERT_EQ(Host.Questions.size(), 1u);
    EXPECT_EQ(Host.Questions[0],
              "Zentra Export: A sound file is required to create a Zentra Internet File.\nDo "
              "you want to select one now?");
    EXPECT_EQ(Host.Selects, 0);
    EXPECT_TRUE(Host.Errors.empty());
    Host.Answer = true;
    EXPECT_EQ(SMZentraExport(&Host), SMExportOutcome::NoSound);
    EXPECT_EQ(Host.Selects, 1);
    // Neither run got as far as the save dialog, because the sound is settled first.
    EXPECT_TRUE(Host.Requests.empty());
}

// Target is empty, so SaveDialog reports a cancel. The request it was given is still checked in
// full.
TEST_F(ZentraExport, CancelledDialogWritesNothing)
{
    SMGetAppOptions().SoundFileName = Sound.c_str();
    SMGetAppOptions().ExportedFilesFolder = "/somewhere/";
    Generator->SetTitle("/home/me/Portrait.orv");
    EXPECT_EQ(SMZentraExport(&Host), SMExportOutcome::Cancelled);
    EXPECT_TRUE(Host.Questions.empty());
    ASSERT_EQ(Host.Requests.size(), 1u);
    const SMSaveFileRequest &request = Host.Requests[0];
    EXPECT_EQ(request.FileName, "Portrait.zo");
    // The default extension comes without the dot, while the proposed file name has it.
    EXPECT_EQ(request.DefaultExtension, "zo");
    EXPECT_EQ(request.InitialFolder, "/somewhere/");
    EXPECT_NE(request.Filter.find("|*.zo"), std::string::npos) << request.Filter;
    EXPECT_TRUE(request.OverwritePrompt);
    // The folder is remembered only after a file was saved in it, so a cancel leaves the old one.
    EXPECT_STREQ(SMGetAppOptions().ExportedFilesFolder.c_str(), "/somewhere/");
}

// The stand-in plug-in reads the model block it receives and lists it in
// the named file; its answer comes from SM_TEST_PLUGIN_RESULT.
TEST_F(ZentraExport, ThePlugInReceivesAReadableModelWithSpeechAndNoBackground)
{
    SMGetAppOptions().SoundFileName = Sound.c_str();
    Host.Target = Folder.File("head.zo");
    // A sound is playing when the export starts, and the export has to stop it.
    Host.Player.Start(new SMSound(1, 16, 8000, 100), false);
    EXPECT_EQ(SMZentraExport(&Host), SMExportOutcome::Saved);
    EXPECT_FALSE(Host.Player.IsPlaying());
    EXPECT_TRUE(Host.Errors.empty());
    // The remembered folder keeps its trailing slash, so adding the bare file name gives back the
    // whole target.
    EXPECT_EQ(std::string(SMGetAppOptions().ExportedFilesFolder.c_str()) + "head.zo", Host.Target);
    std::string report = ReadText(Host.Target);
    EXPECT_NE(report.find("read 1\n"), std::string::npos) << report;
    // The blank before and the line end after the name make sure that a name really ends there,
    // not that it merely contains the words.
    EXPECT_NE(report.find(" Script_Speech\n"), std::string::npos) << report;
    // The speech travels inside the model, so the name of the user's sound file must not show up
    // in it.
    EXPECT_EQ(report.find("speech.wav"), std::string::npos) << report;
    EXPECT_EQ(report.find("Background"), std::string::npos) << report;

    // A block the plug-in cannot read is said here; a world file it could
    // not write it has said itself, with the reason, in its own box.
    struct Case
    {
        const char *Result;
        SMExportOutcome Outcome;
        // Whether the command itself has to show an error box for this result.
        bool Said;
    } cases[] = {{"-107", SMExportOutcome::Failed, true},
                 {"-109", SMExportOutcome::Failed, false},
                 {"1", SMExportOutcome::Saved, false}};
    for (const Case &c : cases) {
        Host.Errors.clear();
        // A marker put back before each run. After a success it must have been replaced by the
        // target's folder, after a failure it must still be there.
        SMGetAppOptions().ExportedFilesFolder = "/before/";
        // The plug-in takes its result from this variable; the last argument lets a later case
        // overwrite the value of the one before.
        setenv("SM_TEST_PLUGIN_RESULT", c.Result, 1);
        EXPECT_EQ(SMZentraExport(&Host), c.Outcome) << c.Result;
        // A folder that did not take the file is not offered next time.
        EXPECT_EQ(std::string(SMGetAppOptions().ExportedFilesFolder.c_str()),
                  c.Outcome == SMExportOutcome::Failed ? std::string("/before/")
                                                       : Folder.Path().string() + "/")
            << c.Result;
        if (c.Said) {
            ASSERT_EQ(Host.Errors.size(), 1u);
            EXPECT_EQ(Host.Errors[0], "Unable to save " + Host.Target + "\n(" +
                                          SMFileHandler::GetErrorText(-107).c_str() + ")");
        } else {
            EXPECT_TRUE(Host.Errors.empty()) << c.Result;
        }
    }
}

TEST(ModelExportSettings, TextureSizesDetailTexts)
{
    struct Case
    {
        // An index outside 0 to 3 falls back to 512, whose own index is 2. So 7 gives 512 and
        // comes back as 2, not as 7.
        int32_t Index, Size, IndexBack;
    } cases[] = {{0, 128, 0}, {1, 256, 1}, {2, 512, 2}, {3, 1024, 3}, {7, 512, 2}, {-1, 512, 2}};
    for (const Case &c : cases) {
        EXPECT_EQ(SMTextureSizeFromIndex(c.Index), c.Size) << c.Index;
        EXPECT_EQ(SMTextureIndexFromSize(c.Size), c.IndexBack) << c.Size;
    }
    // A size that is not in the list also falls back to index 2.
    EXPECT_EQ(SMTextureIndexFromSize(300), 2);
    EXPECT_STREQ(SMDetailText(0), "Low");
    EXPECT_STREQ(SMDetailText(1), "Medium");
    EXPECT_STREQ(SMDetailText(2), "High");
    // Values above 2 count as the highest detail.
    EXPECT_STREQ(SMDetailText(5), "High");
}

// Looks through the chunks by name; the comparison is exact, so upper and lower case matter.
bool HasChunk(SMScene &scene, const char *name)
{
    for (int i = 0; i < scene.GetChunkCount(); i++)
        if (scene.GetChunk(i)->GetName() == name)
            return true;
    return false;
}

// Returns what the command wrote to its standard output. A command that ends with an error gets
// FAILED: in front of its output, and one that could not be started gives an empty string. Error
// output is caught only if the command line redirects it.
std::string RunCommand(const std::string &command)
{
    std::string output;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[4096];
    size_t n;
    // Appends by count and not as a C string, so zero bytes in the output do not cut it short.
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        output.append(buffer, n);
    return pclose(pipe) == 0 ? output : "FAILED:" + output;
}

// Opened in binary mode for a comparison byte by byte. A file that cannot be opened gives an empty
// vector.
std::vector<uint8_t> FileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// Exports the same document through both commands and expects equal bytes. Only the proposed name,
// the dialog title and the filter may differ.
TEST_F(ZentraExport, ModelAndPlayerFilesAreTheSameModelFile)
{
    SMGetAppOptions().SoundFileName = Sound.c_str();
    SMGetAppOptions().TextureQuality = 40;
    Generator->SetTitle("/home/me/Portrait.orv");
    struct Case
    {
        SMExportOutcome (*Command)(SMExportHost *);
        const char *Name, *Proposed, *Title, *Filter;
    } cases[] = {
        {SMSolExport, "head.sol", "Portrait.sol", "Save Solmarinth Model...",
         "Solmarinth Models (*.sol)|*.sol"},
        {SMQmvExport, "head.qmv", "Portrait.qmv", "Save QMV Player ...", "QMV Player Files (*.qmv)|*.qmv"}};
    for (const Case &c : cases) {
        Host.Target = Folder.File(c.Name);
        // The speech script's clock and random events start alike for both.
        SMSpeechGenerator::ResetState();
        // Both runs see the same fixed time. With a running clock, times in the speech script
        // could differ and the files would no longer be equal.
        SMSpeechGenerator::SetClock([] { return 100.0; });
        EXPECT_EQ(c.Command(&Host), SMExportOutcome::Saved) << c.Name;
        ASSERT_FALSE(Host.Requests.empty());
        EXPECT_EQ(Host.Requests.back().FileName, c.Proposed);
        EXPECT_EQ(Host.Requests.back().Title, c.Title);
        EXPECT_EQ(Host.Requests.back().Filter, c.Filter);
    }
    // Takes the fixed clock away again, since it is shared by the whole process and would reach
    // later tests.
    SMSpeechGenerator::SetClock(nullptr);
    EXPECT_TRUE(Host.Errors.empty());
    std::vector<uint8_t> sol = FileBytes(Folder.File("head.sol")), qmv = FileBytes(Folder.File("head.qmv"));
    // Two missing files would also compare as equal, because FileBytes returns nothing for them;
    // the size check rules that out.
    ASSERT_GT(sol.size(), 1000u);
    EXPECT_TRUE(sol == qmv);

    SMScene scene;
    SMSOLHandler reader;
    // Reads the player file with the model file's handler, which works because both have the same
    // contents.
    ASSERT_EQ(reader.LoadFromFile(Folder.File("head.qmv").c_str(), &scene), SM_OK);
    ASSERT_NE(scene.FindTexture("Background_Texture"), nullptr);
    EXPECT_TRUE(HasChunk(scene, "Script_Speech"));
    for (int i = 0; i < scene.GetTextureCount(); i++)
        EXPECT_TRUE(scene.GetTexture(i)->GetJPEG()) << i;
    // The head's texture and the logo at the chosen quality; the built-in
    // eyes-teeth-tongue texture and the background keep 25.
    ASSERT_NE(scene.FindTexture("Sol_UV_Head"), nullptr);
    // One quality per texture in scene order, separated by commas. A head texture followed by the
    // two fixed ones would give 40,25,25.
    std::string qualities;
    for (int i = 0; i < scene.GetTextureCount(); i++) {
        SMTexture *texture = scene.GetTexture(i);
        bool fixed = texture->GetName() == "Background_Texture" || texture->GetName() == "Ett_Texture";
        qualities += std::string(i ? "," : "") + (fixed ? "25" : "40");
    }
    // Independent judges: Python's zlib inflates the chunk section and
    // identify rates every JPEG block at its texture's quality.
    for (const char *name : {"head.sol", "head.qmv"}) {
        // The script gets the file, a folder and the expected qualities. Its error output is
        // joined to the rest so that a failure shows in the test's message.
        std::string out =
            RunCommand("python3 " + std::string(SM_TEST_SOURCE_DIR) + "/tests/app/solcheck.py " +
                       Folder.File(name) + " " + Folder.Path().string() + " " + qualities + " 2>&1");
        // The word must begin a new line after other output, so an ok in the middle of a line does
        // not count.
        EXPECT_NE(out.find("\nok"), std::string::npos) << name << "\n" << out;
    }
    // No temporary file is left beside them.
    for (const auto &entry : std::filesystem::directory_iterator(Folder.Path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

// Speech is required for a model file but optional for a player file. The first stops before its
// dialog; the second is saved without a speech chunk.
TEST_F(ZentraExport, PlayerFileGoesOnWithoutSoundModelFileDoesNot)
{
    SMGetAppOptions().SoundFileName = "";
    Host.Target = Folder.File("head.sol");
    EXPECT_EQ(SMSolExport(&Host), SMExportOutcome::NoSound);
    EXPECT_TRUE(Host.Requests.empty());
    Host.Target = Folder.File("head.qmv");
    EXPECT_EQ(SMQmvExport(&Host), SMExportOutcome::Saved);
    SMScene scene;
    SMSOLHandler reader;
    ASSERT_EQ(reader.LoadFromFile(Host.Target.c_str(), &scene), SM_OK);
    EXPECT_FALSE(HasChunk(scene, "Script_Speech"));

    // A file that cannot be made is said once, and nothing is left.
    Host.Target = Folder.File("no/such/folder/head.qmv");
    EXPECT_EQ(SMQmvExport(&Host), SMExportOutcome::Failed);
    // Comparing the whole list also proves that the error was said only once.
    EXPECT_EQ(Host.Errors, std::vector<std::string>{"Unable to create file " + Host.Target + "\n"});
    // An empty target makes the dialog report a cancel, which must stay silent.
    Host.Target.clear();
    Host.Errors.clear();
    EXPECT_EQ(SMQmvExport(&Host), SMExportOutcome::Cancelled);
    EXPECT_TRUE(Host.Errors.empty());
}

TEST(WebPageText, PlaceholdersAreReplacedAndNamesEscaped)
{
    struct Case
    {
        // Covers several matches, none, two side by side, and the start of a placeholder that
        // never completes and so stays as it is.
        const char *Text, *Expected;
    } cases[] = {{"a %filename b %filename", "a X b X"},
                 {"none here", "none here"},
                 {"%filename%filename", "XX"},
                 {"%file", "%file"}};
    for (const Case &c : cases)
        EXPECT_EQ(SMReplaceAllText(c.Text, "%filename", "X"), c.Expected) << c.Text;
    // Inserted text is not searched again.
    EXPECT_EQ(SMReplaceAllText("%filename", "%filename", "%filename!"), "%filename!");
    // The ampersand that begins an inserted entity must not be escaped again: < becomes &lt; and
    // not &amp;lt;.
    EXPECT_EQ(SMHtmlEscape("a&b<c>\"d'e.zo"), "a&amp;b&lt;c&gt;&quot;d&#39;e.zo");
}

TEST(WebPageText, LongLinesAndMissingTemplates)
{
    SMTempFolder folder;
    TestExportHost host;
    std::string templ = folder.File("t.html"), page = folder.File("p.htm");
    // The placeholder straddles byte 511 of a long line.
    std::string line = std::string(505, 'x') + "%filename" + std::string(600, 'y');
    // The placeholder fills offsets 505 to 513 of the second line, so a reader that takes the line
    // in pieces of 511 bytes would miss it. The stream is a temporary that closes at the end of
    // this statement, so the file is complete before it is read.
    std::ofstream(templ) << "<p>\n" << line << "\n%filename %filename\n";
    ASSERT_TRUE(SMWriteWebPage(&host, templ, page, "/web/head.zo"));
    // Only the file name goes into the page; the /web/ folder is dropped.
    EXPECT_EQ(ReadText(page),
              "<p>\n" + std::string(505, 'x') + "head.zo" + std::string(600, 'y') + "\nhead.zo head.zo\n");
    EXPECT_FALSE(SMWriteWebPage(&host, folder.File("missing.html"), folder.File("q.htm"), "/web/head.zo"));
    EXPECT_FALSE(SMWriteWebPage(&host, templ, folder.File("no/such/q.htm"), "/web/head.zo"));
    // Neither a template nor a page that is a named pipe is waited on.
    const std::string pipe = folder.File("pipe.htm");
    // Opening a named pipe normally blocks until the other end is opened too, so a plain open of
    // either file would hang the program here.
    ASSERT_TRUE(SMMakeNamedPipe(pipe));
    EXPECT_TRUE(SMReturnsWithoutWaitingOnPipe(
        pipe, [&] { EXPECT_FALSE(SMWriteWebPage(&host, pipe, folder.File("q.htm"), "/web/head.zo")); }));
    EXPECT_TRUE(SMReturnsWithoutWaitingOnPipe(
        pipe, [&] { EXPECT_FALSE(SMWriteWebPage(&host, templ, pipe, "/web/head.zo")); }));
    // One message for each of the four failures: a missing template, a page in a missing folder, a
    // pipe as the template and a pipe as the page.
    EXPECT_EQ(host.Errors, std::vector<std::string>(4, "info: Error creating HTML Page"));
    // Two of the failed calls named this page, and neither may leave an empty one behind.
    EXPECT_FALSE(std::filesystem::exists(folder.File("q.htm")));
}

TEST(WebPageText, FallbackSaysWhatThePageHolds)
{
    // No browser has a Zentra player, so every one shows the object's own
    // text: it names the world file with a link, says that a Zentra player
    // plays it and where the speech and pictures are. The shipped template
    // and its copy beside the program are read alike.
    SMTempFolder folder;
    TestExportHost host;
    const std::string templates[] = {std::string(SM_TEST_SOURCE_DIR) +
                                         "/data/Web Template/zentratemplate.html",
                                     std::string(SM_TEST_OUTPUT_DIR) + "/Web Template/zentratemplate.html"};
    for (const std::string &templ : templates) {
        const std::string page = folder.File("head.htm");
        ASSERT_TRUE(SMWriteWebPage(&host, templ, page, "/web/My head.zo")) << templ;
        // The text a browser shows (the title aside) on one line, and the links.
        std::string output;
        // The script prints a LINK line for each href as it parses, then one TEXT line with the
        // runs of white space reduced to single blanks. The counter skip leaves out the words
        // inside the title.
        ASSERT_EQ(SMRunCommand("python3 -c " +
                                   SMShellQuote("import sys,html.parser\n"
                                                "class P(html.parser.HTMLParser):\n"
                                                "  skip=0\n"
                                                "  text=[]\n"
                                                "  def handle_starttag(s,t,a):\n"
                                                "    s.skip+=t=='title'\n"
                                                "    [print('LINK '+v) for k,v in a if k=='href']\n"
                                                "  def handle_endtag(s,t):\n"
                                                "    s.skip-=t=='title'\n"
                                                "  def handle_data(s,d):\n"
                                                "    s.text+=[] if s.skip else [d]\n"
                                                "p=P()\n"
                                                "p.feed(open(sys.argv[1]).read())\n"
                                                "print('TEXT '+' '.join(' '.join(p.text).split()))") +
                                   " " + SMShellQuote(page),
                               &output),
                  0);
        // TEXT is printed after the parsing is done, so what stands before it is the list of links
        // and the rest is the page's text.
        const size_t textAt = output.find("TEXT ");
        ASSERT_NE(textAt, std::string::npos) << output;
        const std::string text = output.substr(textAt);
        for (const char *said :
             {"the Zentra world file My head.zo", "same folder as this page", "A Zentra player plays it",
              "The speech and the pictures", "stored inside My head.zo"})
            EXPECT_NE(text.find(said), std::string::npos) << said << " in " << text;
        EXPECT_EQ(text.find("is needed to view"), std::string::npos) << text;
        const std::string links = output.substr(0, textAt);
        // The link is just the file name, so the page and its world file can be moved together.
        EXPECT_NE(links.find("LINK My head.zo\n"), std::string::npos) << links;
        EXPECT_EQ(links.find("LINK /web"), std::string::npos)
            << "a link beside the page, not a folder: " << links;
    }
}

// One dialog asks for the page; the world file takes the same name with its own extension and is
// exported first. The page is written only if that export succeeds.
TEST_F(ZentraExport, WebPageOnlyBesideAWorldFileWrittenJustNow)
{
    SMGetAppOptions().SoundFileName = Sound.c_str();
    // Both & and < are legal in a file name but special in HTML, so the page can only be right if
    // the name was escaped.
    std::string page = Folder.File("a&b<c.htm"), world = Folder.File("a&b<c.zo");
    Host.Target = page;
    Generator->SetTitle("/home/me/Portrait.orv");
    EXPECT_EQ(SMWebPageSaveAs(&Host), SMExportOutcome::Saved);
    EXPECT_TRUE(Host.Errors.empty());
    ASSERT_EQ(Host.Requests.size(), 1u);
    EXPECT_EQ(Host.Requests[0].FileName, "Portrait.htm");
    EXPECT_EQ(Host.Requests[0].Title, "Save As Web Page...");
    EXPECT_EQ(Host.Requests[0].Filter, "HTML Files (*.htm)|*.htm");
    EXPECT_NE(ReadText(world).find("read 1\n"), std::string::npos);
    std::string html = ReadText(page);
    // No placeholder of the template may be left in the finished page.
    EXPECT_EQ(html.find("%filename"), std::string::npos);
    EXPECT_NE(html.find("a&amp;b&lt;c.zo"), std::string::npos) << html;
    // Python's parser takes it and gives the name back unescaped.
    std::string output;
    ASSERT_EQ(SMRunCommand("python3 -c " +
                               SMShellQuote("import sys,html.parser\n"
                                            "class P(html.parser.HTMLParser):\n"
                                            "  def handle_starttag(s,t,a):\n"
                                            "    [print(v) for k,v in a if k=='href']\n"
                                            "P().feed(open(sys.argv[1]).read())") +
                               " " + SMShellQuote(page),
                           &output),
              0);
    EXPECT_NE(output.find("a&b<c.zo"), std::string::npos) << output;

    // A failed or cancelled export leaves no page; replacing the world file
    // written above is agreed to.
    Host.Answer = true;
    struct Case
    {
        // The first variable makes the plug-in return an error, the second makes it report a
        // cancel.
        const char *Variable, *Value;
        SMExportOutcome Outcome;
    } cases[] = {{"SM_TEST_PLUGIN_RESULT", "-107", SMExportOutcome::Failed},
                 {"SM_TEST_PLUGIN_CANCEL", "1", SMExportOutcome::Cancelled}};
    for (const Case &c : cases) {
        // Removed first, so a page found afterwards can only come from this run.
        std::filesystem::remove(page);
        setenv(c.Variable, c.Value, 1);
        EXPECT_EQ(SMWebPageSaveAs(&Host), c.Outcome) << c.Variable;
        EXPECT_FALSE(std::filesystem::exists(page)) << c.Variable;
        // Cleared again, so that the next case and the missing template below are not ruled by
        // this result.
        unsetenv(c.Variable);
    }
    // A missing template is said; the world file stays.
    Host.Errors.clear();
    // The world export goes through this time, and the command fails only when it comes to the
    // page.
    Host.Template = Folder.File("none.html");
    EXPECT_EQ(SMWebPageSaveAs(&Host), SMExportOutcome::Failed);
    EXPECT_EQ(Host.Errors, std::vector<std::string>{"info: Error creating HTML Page"});
}

// The dialog asks only about the page, so the command has to ask about the world file itself. The
// rows cover a No followed by a cancel, a No followed by another name, and a Yes.
TEST_F(ZentraExport, WebPageAsksBeforeReplacingItsWorldFile)
{
    SMGetAppOptions().SoundFileName = Sound.c_str();
    const std::string page = Folder.File("talk.htm"), world = Folder.File("talk.zo");
    Host.Target = page;
    const std::string question = "Save As Web Page: talk.zo already exists.\nDo you want to replace it?";
    // No world file yet: nothing to ask.
    EXPECT_EQ(SMWebPageSaveAs(&Host), SMExportOutcome::Saved);
    EXPECT_TRUE(Host.Questions.empty());

    // Answered No: the dialog comes back with the name given, and neither
    // file is touched; there the user cancels, or gives another name, which
    // is saved. Yes: both are written anew.
    const std::string other = Folder.File("other.htm");
    struct Case
    {
        const char *Name;
        bool Answer;
        std::string Second; // what the dialog gives after No
        SMExportOutcome Outcome;
    } cases[] = {{"No, then Cancel", false, "", SMExportOutcome::Cancelled},
                 {"No, then another name", false, other, SMExportOutcome::Saved},
                 {"Yes", true, "", SMExportOutcome::Saved}};
    for (const Case &c : cases) {
        // Known texts are written to both files before each row, so a file that was touched can be
        // told by its contents.
        std::ofstream(world) << "an earlier world";
        std::ofstream(page) << "an earlier page";
        std::filesystem::remove(other);
        // With no other.zo left from an earlier row, the second name does not lead to a second
        // question.
        std::filesystem::remove(Folder.File("other.zo"));
        Host.Questions.clear();
        Host.Requests.clear();
        Host.Answer = c.Answer;
        // The first dialog gives the page; only after a No does a second one take the next name,
        // where an empty one means Cancel. In the Yes row the second entry is never asked for.
        Host.Targets = {page, c.Second};
        EXPECT_EQ(SMWebPageSaveAs(&Host), c.Outcome) << c.Name;
        EXPECT_EQ(Host.Questions, std::vector<std::string>{question}) << c.Name;
        const bool kept = !c.Answer;
        EXPECT_EQ(ReadText(world) == "an earlier world", kept) << c.Name;
        EXPECT_EQ(ReadText(page) == "an earlier page", kept) << c.Name;
        // One dialog after a Yes, two after a No.
        ASSERT_EQ(Host.Requests.size(), c.Answer ? 1u : 2u) << c.Name;
        if (!c.Answer) {
            // The second dialog starts from the name and folder the user had just given, not from
            // the document's title.
            EXPECT_EQ(Host.Requests[1].FileName, "talk.htm") << c.Name;
            EXPECT_EQ(Host.Requests[1].InitialFolder, Folder.Path().string() + "/") << c.Name;
            EXPECT_EQ(Host.Requests[1].Title, "Save As Web Page...") << c.Name;
        }
        EXPECT_EQ(std::filesystem::exists(Folder.File("other.zo")), !c.Second.empty()) << c.Name;
        EXPECT_EQ(std::filesystem::exists(other), !c.Second.empty()) << c.Name;
    }
    // The Yes row leaves its second entry unused, so the list is emptied.
    Host.Targets.clear();
}

// Checks the document first, then the sound, and in both cases that nothing is opened.
TEST_F(ZentraExport, PreviewOpensOnlyAPageMadeNow)
{
    Host.Generator = nullptr;
    EXPECT_EQ(SMWebPagePreview(&Host), SMExportOutcome::NoDocument);
    Host.Generator = Generator.get();
    SMGetAppOptions().SoundFileName = "";
    EXPECT_EQ(SMWebPagePreview(&Host), SMExportOutcome::NoSound);
    EXPECT_TRUE(Host.Opened.empty());
    SMGetAppOptions().SoundFileName = Sound.c_str();
    // Either outcome is accepted, but it has to agree with what the user sees: one page that
    // exists is opened, or nothing is opened and one error is shown.
    SMExportOutcome outcome = SMWebPagePreview(&Host);
    if (outcome == SMExportOutcome::Saved) {
        ASSERT_EQ(Host.Opened.size(), 1u);
        EXPECT_TRUE(std::filesystem::exists(Host.Opened[0]));
    } else {
        EXPECT_TRUE(Host.Opened.empty());
        EXPECT_EQ(Host.Errors, std::vector<std::string>{"HTML page generation failed."});
    }
}

TEST_F(ZentraExport, ParlomailWritesAnOwnerOnlyFilePerMessage)
{
    // Sends the cache folder into the temporary folder, so the mail files do not land in the real
    // cache of whoever runs the test.
    setenv("XDG_CACHE_HOME", Folder.File("cache").c_str(), 1);
    SMGetAppOptions().SoundFileName = Sound.c_str();
    SMGetAppOptions().ExportSubdivisionLevel = 2;
    EXPECT_EQ(SMParlomail(&Host), SMExportOutcome::Saved);
    EXPECT_EQ(SMParlomail(&Host), SMExportOutcome::Saved);
    ASSERT_EQ(Host.Mails.size(), 2u);
    // Each message needs its own file. With a shared name the second export would replace the
    // attachment of the first while its mail may still be open.
    EXPECT_NE(Host.Mails[0][2], Host.Mails[1][2]);
    for (const std::vector<std::string> &mail : Host.Mails) {
        EXPECT_EQ(mail[0], "Parlomail");
        EXPECT_EQ(mail[1], SMParlomailText());
        namespace fs = std::filesystem;
        fs::path file = mail[2];
        // Exactly mode 0600 for the file and 0700 for its folder, so no other user can read the
        // portrait or the speech.
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
        EXPECT_EQ(file.extension(), ".sol");
        SMScene scene;
        SMSOLHandler reader;
        ASSERT_EQ(reader.LoadFromFile(file.c_str(), &scene), SM_OK);
        EXPECT_NE(scene.FindTexture("Background_Texture"), nullptr);
        EXPECT_TRUE(HasChunk(scene, "Script_Speech"));
    }
    std::string text = SMParlomailText();
    // Six line breaks and none at the end make seven lines.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6);
    EXPECT_NE(text.back(), '\n');

    Host.Mails.clear();
    SMGetAppOptions().SoundFileName = "";
    EXPECT_EQ(SMParlomail(&Host), SMExportOutcome::NoSound);
    SMGetAppOptions().SoundFileName = Sound.c_str();
    Host.MailFolder = Folder.File("no/such/");
    EXPECT_EQ(SMParlomail(&Host), SMExportOutcome::Failed);
    // Neither the missing sound nor the folder that cannot be used may start a mail without an
    // attachment.
    EXPECT_TRUE(Host.Mails.empty());
}

// A file is swept only if it has both a known name and enough age. Each of the kept files fails
// just one of these conditions.
TEST_F(ZentraExport, AStartSweepsStaleMailFilesAndThePlugInsTemporaryFiles)
{
    setenv("XDG_CACHE_HOME", Folder.File("cache").c_str(), 1);
    SMGetAppOptions().SoundFileName = Sound.c_str();
    EXPECT_EQ(SMParlomail(&Host), SMExportOutcome::Saved);
    EXPECT_EQ(SMParlomail(&Host), SMExportOutcome::Saved);
    ASSERT_EQ(Host.Mails.size(), 2u);
    // The plug-in's speech copy and spline stream, left by a killed export.
    const std::string cache = SMUserFolder(SMUserFolderKind::Cache);
    ASSERT_FALSE(cache.empty());
    std::vector<std::string> stale = {Host.Mails[0][2], cache + "smsAbCd12", cache + "mxpAbCd12"};
    // A mail file made just now, a name that matches no pattern, and one with five characters
    // after mxp where the stale one has six.
    std::vector<std::string> kept = {Host.Mails[1][2], cache + "notes.txt", cache + "mxpAbCd1"};
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
    for (const std::string &path : stale) {
        // The mail file is there already from the export above; only the other two have to be
        // made.
        if (!std::filesystem::exists(path)) {
            ASSERT_TRUE(SMWriteWholeFile(path, {'x'}));
        }
        std::filesystem::last_write_time(path, old);
    }
    // Starts at 1 because the first entry must keep its fresh time. The other two are made old, so
    // only their names can save them.
    for (size_t i = 1; i < kept.size(); ++i) {
        ASSERT_TRUE(SMWriteWholeFile(kept[i], {'x'}));
        std::filesystem::last_write_time(kept[i], old);
    }
    // The return value is the number of files removed, here the three stale ones.
    EXPECT_EQ(SMRemoveStaleWorkFiles(), 3);
    for (const std::string &path : stale)
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
    for (const std::string &path : kept)
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
}

// The launcher gets each text as one argument, however it is quoted.
TEST(MailLauncher, ReceivesSubjectBodyAndAttachmentAsArguments)
{
    SMTempFolder folder;
    std::string script = folder.File("mail.sh"), record = folder.File("args");
    // The script writes its arguments with a zero byte after each. An argument can never contain
    // one, so line breaks in the body do not blur where it ends.
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > " << record
                          << "\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    std::promise<bool> started;
    // Line break, semicolon, $( ) and quotes would all be taken apart by a shell, so the text
    // arrives whole only if no shell sees it.
    std::string body = "two\nlines; $(rm -rf /) 'q'";
    // The callback comes from the mail thread; the promise lets the test wait for it.
    SMStartMailThread(script, "Parlomail", body, "/tmp/a b.sol", [&](bool ok) { started.set_value(ok); });
    ASSERT_TRUE(started.get_future().get());
    // Read as soon as the callback has reported, so the test relies on the script having finished
    // by then.
    std::string args = ReadText(record);
    std::vector<std::string> parts;
    // Takes the text up to each zero byte as one part. The search ends at the last terminator, so
    // no empty part is added after it.
    for (size_t start = 0, end; (end = args.find('\0', start)) != std::string::npos; start = end + 1)
        parts.push_back(args.substr(start, end - start));
    EXPECT_EQ(parts, (std::vector<std::string>{"--utf8", "--subject", "Parlomail", "--body", body, "--attach",
                                               "/tmp/a b.sol"}));
    std::promise<bool> missing;
    // A launcher that does not exist must still lead to a callback, with false; without one the
    // wait below would never end.
    SMStartMailThread(folder.File("none"), "s", "b", "a", [&](bool ok) { missing.set_value(ok); });
    EXPECT_FALSE(missing.get_future().get());
}

} // namespace
