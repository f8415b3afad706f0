#pragma once
// The Zentra export command without its window: builds the active
// document's export scene with its speech and hands it to the last handler
// registered for ".zo". The shell supplies the document, questions and the
// save dialog through SMExportHost.

#include "smstring.h"

#include <functional>
#include <string>

class SMBodyGenerator;
class SMFileHandler;
class SMSound;
class SMScene;
class SMSpeechPlayer;

struct SMSaveFileRequest
{
    std::string Title;
    std::string InitialFolder;
    // Without the dot.
    std::string DefaultExtension;
    // "Description (*.ext)|*.ext"
    std::string Filter;
    std::string FileName;
    bool OverwritePrompt = true;
};

class SMExportHost
{
  public:
    virtual ~SMExportHost() = default;
    // The active document's model and speech player; null without a document.
    virtual SMBodyGenerator *GetBodyGenerator() = 0;
    virtual SMSpeechPlayer *GetSpeechPlayer() = 0;
    // A Yes/No question with the exclamation icon; true for Yes.
    virtual bool AskYesNo(const std::string &caption, const std::string &text) = 0;
    // Whether to replace an existing file: a Yes/No question whose box
    // starts on No, as the save dialog's own question does.
    virtual bool AskReplace(const std::string &caption, const std::string &text)
    {
        return AskYesNo(caption, text);
    }
    // Asks the user for a sound; owned by the caller, null when cancelled.
    virtual SMSound *SelectSound() = 0;
    // True with the chosen path when the user confirmed.
    virtual bool SaveDialog(const SMSaveFileRequest &request, std::string &fileName) = 0;
    // The library's error box.
    virtual void ShowError(const std::string &text) = 0;
    // The current sound (loaded, or asked for); owned by the caller.
    virtual SMSound *GetCurrentSound() { return nullptr; }
    // The model export settings dialog: the export scene built from the
    // chosen values (owned by the caller), null when cancelled. The sound
    // may be null.
    virtual SMScene *RunSolExportDialog(SMBodyGenerator *generator, SMSound *sound);
    // An information box with the program's title.
    virtual void ShowInformation(const std::string &text) { ShowError(text); }
    // The page template of Save As Web Page.
    virtual std::string GetPageTemplatePath();
    // Opens a file with the desktop's handler for it.
    virtual void OpenDocument(const std::string &path) { (void)path; }
    // Hands the message to the mail program on a thread of its own and
    // returns at once.
    virtual void SendMail(const std::string &subject, const std::string &body, const std::string &attachment)
    {
        (void)subject, (void)body, (void)attachment;
    }
    // The owner-only folder (ending in '/') for the files mails attach; empty
    // when it cannot be had.
    virtual std::string GetMailFolder();
};

// What a Zentra export came to.
enum class SMExportOutcome
{
    NoDocument,
    NoSound,
    NoHandler,
    Cancelled,
    Failed,
    Saved
};

// The last scene handler whose first extension is ".zo" in any letter case.
SMFileHandler *SMFindZentraHandler();

// The proposed output name: the title's file name with the extension
// replaced; empty for an empty title.
std::string SMProposeExportName(const SMString &title, const char *extension);

SMExportOutcome SMZentraExport(SMExportHost *host);

// Save As Web Page: the Zentra export to a world file beside the chosen
// page, then the page from its template, only when the world file was
// written. Web Page Preview: the preview page from the head scene and up to
// 7 seconds of the sound, opened only when it was made.
SMExportOutcome SMWebPageSaveAs(SMExportHost *host);
SMExportOutcome SMWebPagePreview(SMExportHost *host);
// The template copied with every "%filename" replaced by the world file's
// name, HTML-escaped; written through a temporary file.
bool SMWriteWebPage(SMExportHost *host, const std::string &templatePath, const std::string &pagePath,
                    const std::string &worldPath);
std::string SMReplaceAllText(const std::string &text, const std::string &placeholder,
                             const std::string &replacement);
std::string SMHtmlEscape(const std::string &text);

// Parlomail: the head with background at level 0 and its speech, in a new
// owner-only file of the mail folder, handed to the mail program.
SMExportOutcome SMParlomail(SMExportHost *host);
// The message's seven lines.
std::string SMParlomailText();
// The name of the model file a Parlomail attaches, in the mail folder, as
// mkstemps takes it ("XXXXXX" standing for the unique part).
std::string SMParlomailFilePattern();
// Runs the mail launcher on a detached thread that owns copies of the texts;
// done receives whether the mail program started, on that thread.
void SMStartMailThread(const std::string &launcher, const std::string &subject, const std::string &body,
                       const std::string &attachment, std::function<void(bool)> done);

// Texture size and the settings dialog's size bar: 128, 256, 512, 1024 for
// 0 to 3; anything else is 512 (index 2).
int32_t SMTextureSizeFromIndex(int32_t index);
int32_t SMTextureIndexFromSize(int32_t size);
// "Low", "Medium", "High".
const char *SMDetailText(int32_t level);

// The model export scene: the head with background at that size and level
// and, with a sound, a copy of it converted to the given format with its
// speech. Owned by the caller.
SMScene *SMCreateModelExportScene(SMBodyGenerator *generator, const SMSound *sound, int32_t textureSize,
                                  int32_t level, int channels, int bitsPerSample, int sampleRate);

// Writes a version-3 model file through a temporary file; reports failures.
bool SMWriteModelFile(SMExportHost *host, SMScene *scene, const std::string &path);

// The ".sol" and ".qmv" commands: settings dialog, save dialog, write. The
// model file needs a sound; the player file goes on without one.
SMExportOutcome SMSolExport(SMExportHost *host);
SMExportOutcome SMQmvExport(SMExportHost *host);
