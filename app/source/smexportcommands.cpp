/*
 * Turns the active document's head into files for use outside the program: a world file with or
 * without its web page, a model or player file, a preview page and a mail attachment. Each export
 * command takes the generator from the host, stops running speech, invalidates the generator,
 * obtains a sound, has a scene built and passes it to a writer. Questions, dialogs and error boxes
 * go through the host, and the returned outcome tells how far the command came. The shared
 * application options supply texture size, detail level and export folder, and the folder is
 * changed only after a successful write.
 */
#include "smexportcommands.h"

#include "smbodygenerator.h"
#include "smerror.h"
#include "smfile.h"
#include "smfilehandler.h"
#include "smfilename.h"
#include "smformathandler.h"
#include "smmail.h"
#include "smmaterial.h"
#include "smopenfile.h"
#include "smpaths.h"
#include "smplayhtmlgenerator.h"
#include "smscene.h"
#include "smshell.h"
#include "smsolhandler.h"
#include "smsound.h"
#include "smspeechplayer.h"

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// Runs through the whole registry without stopping at a match, so the result is the last match, or
// null when there is none.
SMFileHandler *SMFindZentraHandler()
{
    SMFormatHandler &handlers = SMScene::GetFileHandlers();
    SMFileHandler *found = nullptr;
    // Later registrations win: a newer plug-in replaces an older one.
    for (int32_t i = 0; i < handlers.GetHandlerCount(); i++) {
        SMFileHandler *handler = handlers.GetHandler(i);
        // Empty slots and handlers without a usable first extension are skipped before the text is
        // read below.
        if (!handler || handler->GetExtensionCount() < 1 || !handler->GetExtension(0))
            continue;
        // Only extension 0 counts, because RunZentraExport names the world file with that same
        // entry. Lower-casing lets ".ZO" match as well.
        if (SMString(handler->GetExtension(0)).ToLower() == ".zo")
            found = handler;
    }
    return found;
}

// A title "faces/head.abc" with ".sol" gives "head.sol": the folder is dropped, since the save
// dialog receives its folder separately.
std::string SMProposeExportName(const SMString &title, const char *extension)
{
    if (title.Length() == 0)
        return {};
    SMFileName name(title);
    name.SetExtension(extension);
    return name.GetFileName().c_str();
}

namespace {

// The Parlomail's model file ends so, for the mail program and the player.
constexpr const char *SMEXPORT_MAIL_EXTENSION = ".sol";

// The Zentra flow shared by the export and the web page: sound, handler,
// scene without background and JPEG, save dialog, and the plug-in's save.
// The web page's own steps run in after(), only when the world file was
// written during the call.
SMExportOutcome
RunZentraExport(SMExportHost *host, const char *question, const SMSaveFileRequest *pageRequest,
                const std::function<SMExportOutcome(const std::string &, const std::string &)> &after)
{
    // The order matters to the user: the sound is settled first, then the handler and scene, and
    // the save dialog opens only when there is something to save. Each early return leaves the
    // export folder option as it was.
    SMBodyGenerator *generator = host->GetBodyGenerator();
    if (!generator)
        return SMExportOutcome::NoDocument;
    if (SMSpeechPlayer *player = host->GetSpeechPlayer())
        player->Stop();
    generator->Invalidate();

    SMAppOptions &options = SMGetAppOptions();
    std::unique_ptr<SMSound> sound(new SMSound);
    // The configured sound file is tried silently. The question appears only when it fails to
    // load, and both No and a cancelled selection end the export as NoSound.
    if (sound->LoadFromFile(options.SoundFileName.c_str()) != SM_OK) {
        sound.reset();
        if (!host->AskYesNo("Zentra Export", question))
            return SMExportOutcome::NoSound;
        sound.reset(host->SelectSound());
        if (!sound)
            return SMExportOutcome::NoSound;
    }

    SMFileHandler *handler = SMFindZentraHandler();
    if (!handler) {
        host->ShowError("Zentra Exporter Not Found.\n");
        return SMExportOutcome::NoHandler;
    }
    sound->SetName("");
    // The sound is only lent to the scene builder; the unique_ptr above keeps it alive until the
    // export returns.
    std::unique_ptr<SMScene> scene(generator->CreateExportScene(options.ExportTextureSize, sound.get(), false,
                                                                options.ExportSubdivisionLevel));
    if (!scene) {
        host->ShowError("Unable to create the export scene.");
        return SMExportOutcome::Failed;
    }
    // The plug-in takes raw bitmap blocks.
    for (int i = 0; i < scene->GetTextureCount(); i++)
        scene->GetTexture(i)->SetJPEG(0);

    std::string extension = handler->GetExtension(0);
    SMSaveFileRequest request;
    // A copy is taken because folder and file name are filled in below and may change on each
    // round of the dialog, while the caller's request is const.
    if (pageRequest) {
        request = *pageRequest;
    } else {
        // The request wants the extension without its dot, so ".zo" becomes "zo".
        request.DefaultExtension = extension.substr(extension[0] == '.' ? 1 : 0);
        request.Filter =
            std::string(handler->GetFilterEntry().c_str()) + "|" + handler->GetFilterPattern().c_str();
    }
    request.InitialFolder = options.ExportedFilesFolder.c_str();
    // For a page the proposal ends in the page's extension ("htm" becomes ".htm"), otherwise in
    // the handler's own. The temporary string behind c_str() lives until the call has returned.
    request.FileName = SMProposeExportName(
        generator->GetTitle(), pageRequest ? ("." + request.DefaultExtension).c_str() : extension.c_str());
    std::string chosen, world;
    namespace fs = std::filesystem;
    // Passing an error_code keeps the filesystem calls from throwing; an existence test that fails
    // then counts as "not there".
    std::error_code error;
    // The plain export leaves in the first round. Only the web page can come round again, when the
    // user declines to replace the world file.
    for (;;) {
        if (!host->SaveDialog(request, chosen))
            return SMExportOutcome::Cancelled;
        world = chosen;
        if (!pageRequest)
            break;
        // The world file takes the page's folder and base name: "out/head.htm" leads to
        // "out/head.zo".
        SMFileName name(chosen.c_str());
        name.SetExtension(extension.c_str());
        world = name.c_str();
        // The save dialog asked about the page; the world file beside it
        // is asked about here, and No goes back to the dialog for another
        // name, as the dialog's own question does.
        if (!fs::exists(world, error) ||
            host->AskReplace("Save As Web Page",
                             std::string(SMFileName(world.c_str()).GetFileName().c_str()) +
                                 " already exists.\nDo you want to replace it?"))
            break;
        // The next round starts from the folder and name just chosen instead of the original
        // proposal.
        request.InitialFolder = SMFileName(chosen.c_str()).GetDirectory().c_str();
        request.FileName = SMFileName(chosen.c_str()).GetFileName().c_str();
    }

    // The state before the save is kept so that the check after it can tell a newly written world
    // file from an older one left untouched.
    bool existed = fs::exists(world, error);
    fs::file_time_type before = existed ? fs::last_write_time(world, error) : fs::file_time_type::min();
    int result = handler->SaveToFile(world.c_str(), scene.get());
    if (result != SM_OK) {
        // A world file it could not write the exporter has told in its own
        // box, with the reason; another box here would only repeat it
        // without one.
        if (result != SM_ERROR_CREATE)
            host->ShowError("Unable to save " + world + "\n(" + SMFileHandler::GetErrorText(result).c_str() +
                            ")");
        return SMExportOutcome::Failed;
    }
    // Only a folder that took the file is offered again.
    options.ExportedFilesFolder = SMFileName(chosen.c_str()).GetDirectory();
    // An empty callback marks the plain export, which is finished here.
    if (!after)
        return SMExportOutcome::Saved;
    // The plug-in answers 1 also when its own dialog was cancelled: a page
    // only goes with a world file written just now.
    if (!fs::exists(world, error) || (existed && fs::last_write_time(world, error) == before))
        return SMExportOutcome::Cancelled;
    // The callback's outcome becomes the result of the whole command, so a page that cannot be
    // written gives Failed although the world file has been saved.
    return after(chosen, world);
}

} // namespace

// The two null arguments select the plain path: no page request, so the chosen name is the world
// file itself, and no step after the save.
SMExportOutcome SMZentraExport(SMExportHost *host)
{
    return RunZentraExport(
        host, "A sound file is required to create a Zentra Internet File.\nDo you want to select one now?",
        nullptr, nullptr);
}

// Works in one pass over the input, so the ampersands it adds are not escaped again: "a<b" becomes
// "a&lt;b". Text that is already escaped does change, "&lt;" becoming "&amp;lt;", so call it once
// per value. Bytes of multi-byte UTF-8 characters pass through unchanged.
std::string SMHtmlEscape(const std::string &text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Searches the original text and builds the result separately, so a replacement that itself
// contains the placeholder is not expanded again and cannot cause an endless loop.
std::string SMReplaceAllText(const std::string &text, const std::string &placeholder,
                             const std::string &replacement)
{
    // An empty placeholder would be found at every position without moving start forward, and the
    // loop would not end.
    if (placeholder.empty())
        return text;
    std::string out;
    size_t start = 0;
    for (size_t found; (found = text.find(placeholder, start)) != std::string::npos;
         start = found + placeholder.size())
        out.append(text, start, found - start).append(replacement);
    // Adds what follows the last match; without a match start is still 0 and this copies the whole
    // text.
    out.append(text, start, std::string::npos);
    return out;
}

bool SMWriteWebPage(SMExportHost *host, const std::string &templatePath, const std::string &pagePath,
                    const std::string &worldPath)
{
    std::string text;
    if (!SMReadFile(templatePath, text)) {
        host->ShowInformation("Error creating HTML Page");
        return false;
    }
    // Only the file name goes into the page, without its folder. It is escaped once here, before
    // it is placed into the markup.
    std::string name = SMHtmlEscape(SMFileName(worldPath.c_str()).GetFileName().c_str());
    std::string page, line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        page += SMReplaceAllText(line, "%filename", name);
        // getline drops the newline, and eof is set only when the last line had none. "a\nb"
        // therefore stays without a final newline and "a\n" keeps its own.
        if (!in.eof())
            page += '\n';
    }
    // The callback fills the temporary file and reports a status code. The int casts give all its
    // return statements one type, which a lambda without a declared return type needs.
    int result = SMSaveThroughTemporaryFile(pagePath.c_str(), [&](const char *temporary) {
        SMFile out;
        if (!out.Open(temporary, "wb"))
            return int(SM_ERROR_CREATE);
        const bool written =
            out.Write(page.data(), static_cast<int32_t>(page.size())) == static_cast<int32_t>(page.size());
        // Close stands first so that it runs even after a failed write; a failing close counts as
        // a write error too.
        return out.Close() && written ? int(SM_OK) : int(SM_ERROR_WRITE);
    });
    if (result != SM_OK) {
        host->ShowInformation("Error creating HTML Page");
        return false;
    }
    return true;
}

std::string SMExportHost::GetPageTemplatePath()
{
    return std::string(SMGetProgramRelativeFileName("Web Template/", "zentratemplate.html").c_str());
}

SMExportOutcome SMWebPageSaveAs(SMExportHost *host)
{
    SMSaveFileRequest request;
    request.Title = "Save As Web Page...";
    request.DefaultExtension = "htm";
    request.Filter = "HTML Files (*.htm)|*.htm";
    return RunZentraExport(host,
                           "A sound file is required to create a Zentra-Compatible Web Page File.\nDo you "
                           "want to select one now?",
                           &request, [host](const std::string &page, const std::string &world) {
                               // Runs inside RunZentraExport, before this function returns, so
                               // capturing the host pointer is enough.
                               return SMWriteWebPage(host, host->GetPageTemplatePath(), page, world)
                                          ? SMExportOutcome::Saved
                                          : SMExportOutcome::Failed;
                           });
}

// Unlike the page export this asks for no file name: the page path comes from the HTML generator.
// The current sound is used, and without one nothing is generated.
SMExportOutcome SMWebPagePreview(SMExportHost *host)
{
    SMBodyGenerator *generator = host->GetBodyGenerator();
    if (!generator)
        return SMExportOutcome::NoDocument;
    if (SMSpeechPlayer *player = host->GetSpeechPlayer())
        player->Stop();
    generator->Invalidate();
    std::unique_ptr<SMSound> sound(host->GetCurrentSound());
    if (!sound)
        return SMExportOutcome::NoSound;
    SMPlayHTMLGenerator html(SMPlayHTMLGenerator::GetTemplatePath().c_str());
    std::unique_ptr<SMScene> scene(
        generator->CreateHeadScene(SMGetAppOptions().ExportTextureSize, 0, true, true, nullptr));
    std::string page = SMPlayHTMLGenerator::GetPagePath();
    // The tests run left to right, so Generate is reached only with a scene and a page path; all
    // three failures share one message.
    if (!scene || page.empty() || !html.Generate(page.c_str(), scene.get(), sound.get(), 7)) {
        host->ShowError("HTML page generation failed.");
        return SMExportOutcome::Failed;
    }
    // Only a page made just now is opened, never a stale one.
    host->OpenDocument(page);
    return SMExportOutcome::Saved;
}

// This default shows no dialog: it takes size and level from the options and passes the sound's
// own format. The zeros for a missing sound are not used, because SMCreateModelExportScene returns
// before any conversion.
SMScene *SMExportHost::RunSolExportDialog(SMBodyGenerator *generator, SMSound *sound)
{
    const SMAppOptions &options = SMGetAppOptions();
    return SMCreateModelExportScene(generator, sound, options.ExportTextureSize,
                                    options.ExportSubdivisionLevel, sound ? sound->GetChannels() : 0,
                                    sound ? sound->GetBitsPerSample() : 0,
                                    sound ? sound->GetSampleRate() : 0);
}

// Index 2 has no case of its own and shares the default with out-of-range values: 1 gives 256,
// while 2 and 7 both give 512.
int32_t SMTextureSizeFromIndex(int32_t index)
{
    switch (index) {
    case 0:
        return 128;
    case 1:
        return 256;
    case 3:
        return 1024;
    default:
        return 512;
    }
}

// Reverses SMTextureSizeFromIndex for the four listed sizes. Another size does not survive the
// round trip: 300 gives index 2, which leads back to 512.
int32_t SMTextureIndexFromSize(int32_t size)
{
    switch (size) {
    case 128:
        return 0;
    case 256:
        return 1;
    case 1024:
        return 3;
    default:
        return 2;
    }
}

// Levels other than 0 and 1 read "High", negative ones included.
const char *SMDetailText(int32_t level)
{
    return level == 0 ? "Low" : level == 1 ? "Medium" : "High";
}

SMScene *SMCreateModelExportScene(SMBodyGenerator *generator, const SMSound *sound, int32_t textureSize,
                                  int32_t level, int channels, int bitsPerSample, int sampleRate)
{
    if (!sound)
        return generator->CreateExportScene(textureSize, nullptr, true, level);
    // Conversion works on a copy, so the caller's sound keeps its format. The copy ends with this
    // function, so the returned scene must not depend on it.
    SMSound copy(*sound);
    copy.ConvertFormat(channels, bitsPerSample, sampleRate);
    return generator->CreateExportScene(textureSize, &copy, true, level);
}

bool SMWriteModelFile(SMExportHost *host, SMScene *scene, const std::string &path)
{
    // Remembers that the temporary file could not be opened, so the message below can tell this
    // from a failure while writing.
    bool created = true;
    int result = SMSaveThroughTemporaryFile(path.c_str(), [&](const char *temporary) {
        SMFile file;
        if (!file.Open(temporary, "wb")) {
            created = false;
            return int(SM_ERROR_CREATE);
        }
        SMSOLHandler handler;
        int written = handler.SaveToStreamVersion(&file, scene, 3);
        // The file is closed in either case, but a close error is reported only when saving had
        // succeeded, so the first error is the one shown.
        if (!file.Close() && written == SM_OK)
            written = SM_ERROR_WRITE;
        return written;
    });
    if (result == SM_OK)
        return true;
    // Nothing more to say once the file could not even be made.
    if (!created || result == SM_ERROR_CREATE)
        host->ShowError("Unable to create file " + path + "\n");
    else
        host->ShowError("Unable to save " + path + "\n(" + SMFileHandler::GetErrorText(result).c_str() + ")");
    return false;
}

namespace {

// Shared by the two model file commands; needSound decides whether a missing sound ends the
// command or leads to a scene without speech. The settings dialog comes before the save dialog,
// and cancelling either writes nothing.
SMExportOutcome ExportModel(SMExportHost *host, bool needSound, const char *title, const char *extension,
                            const char *filter)
{
    SMBodyGenerator *generator = host->GetBodyGenerator();
    if (!generator)
        return SMExportOutcome::NoDocument;
    if (SMSpeechPlayer *player = host->GetSpeechPlayer())
        player->Stop();
    generator->Invalidate();
    std::unique_ptr<SMSound> sound(host->GetCurrentSound());
    if (!sound && needSound)
        return SMExportOutcome::NoSound;
    std::unique_ptr<SMScene> scene(host->RunSolExportDialog(generator, sound.get()));
    if (!scene)
        return SMExportOutcome::Cancelled;
    SMAppOptions &options = SMGetAppOptions();
    SMSaveFileRequest request;
    request.Title = title;
    request.InitialFolder = options.ExportedFilesFolder.c_str();
    // Steps over the leading dot, ".sol" becoming "sol", so extension must start with one.
    request.DefaultExtension = extension + 1;
    request.Filter = filter;
    request.FileName = SMProposeExportName(generator->GetTitle(), extension);
    std::string fileName;
    if (!host->SaveDialog(request, fileName))
        return SMExportOutcome::Cancelled;
    if (!SMWriteModelFile(host, scene.get(), fileName))
        return SMExportOutcome::Failed;
    // Only a folder that took the file is offered again.
    options.ExportedFilesFolder = SMFileName(fileName.c_str()).GetDirectory();
    return SMExportOutcome::Saved;
}

} // namespace

SMExportOutcome SMSolExport(SMExportHost *host)
{
    return ExportModel(host, true, "Save Solmarinth Model...", ".sol", "Solmarinth Models (*.sol)|*.sol");
}

SMExportOutcome SMQmvExport(SMExportHost *host)
{
    return ExportModel(host, false, "Save QMV Player ...", ".qmv", "QMV Player Files (*.qmv)|*.qmv");
}

std::string SMParlomailText()
{
    return "This is a Solmarinth Parlomail.\n"
           "\n"
           "To play the attached SOL file, get the solPlayer\n"
           "from https://www.solmarinth.example/solplayer/\n"
           "\n"
           "To make your own Parlomail messages, get " +
           std::string(SMGetAppOptions().ProductName.c_str()) +
           "\n"
           "from https://www.solmarinth.example/downloads/";
}

// The six X must stand directly before the extension, because mkstemps replaces the characters
// just ahead of the suffix whose length it is given.
std::string SMParlomailFilePattern()
{
    return std::string(SMGetAppOptions().ProductName.c_str()) + "-XXXXXX" + SMEXPORT_MAIL_EXTENSION;
}

// Returns an empty string on every failure, which SMParlomail turns into an error box. The name is
// appended directly, so the cache path has to end in '/'.
std::string SMExportHost::GetMailFolder()
{
    std::string cache = SMUserFolder(SMUserFolderKind::Cache);
    if (cache.empty())
        return {};
    std::string folder = cache + "Parlomail/";
    // An existing entry is accepted here, as after an earlier message; the checks below then
    // require a directory owned by this user and set its mode, which mkdir leaves alone on an
    // existing folder.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat info;
    // The user's face and voice: nobody else may look in.
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
        chmod(folder.c_str(), 0700) != 0)
        return {};
    return folder;
}

SMExportOutcome SMParlomail(SMExportHost *host)
{
    SMBodyGenerator *generator = host->GetBodyGenerator();
    if (!generator)
        return SMExportOutcome::NoDocument;
    if (SMSpeechPlayer *player = host->GetSpeechPlayer())
        player->Stop();
    generator->Invalidate();
    std::unique_ptr<SMSound> sound(host->GetCurrentSound());
    if (!sound)
        return SMExportOutcome::NoSound;
    sound->SetName("");
    std::unique_ptr<SMScene> scene(
        generator->CreateExportScene(SMGetAppOptions().ExportTextureSize, sound.get(), true, 0));
    // The sound is released before the file is written, so the scene must not need it any more.
    sound.reset();
    std::string folder = host->GetMailFolder();
    if (folder.empty()) {
        host->ShowError("Unable to create a folder for the Parlomail file.");
        return SMExportOutcome::Failed;
    }
    // A new file for every message, so that a mail still being written keeps
    // its attachment.
    std::string path = folder + SMParlomailFilePattern();
    // mkstemps creates the file and writes the unique name into path's own buffer, so path names
    // the real file from here on. The suffix length is 4 for ".sol".
    int fd = mkstemps(path.data(), static_cast<int>(std::strlen(SMEXPORT_MAIL_EXTENSION)));
    if (fd < 0) {
        host->ShowError("Unable to create file " + path + "\n");
        return SMExportOutcome::Failed;
    }
    fchmod(fd, 0600);
    // The descriptor served to reserve the name; SMWriteModelFile opens its own temporary file for
    // the content.
    close(fd);
    // A missing scene is noticed only here, after the file was made, so that both failures remove
    // the reserved file.
    if (!scene || !SMWriteModelFile(host, scene.get(), path)) {
        unlink(path.c_str());
        return SMExportOutcome::Failed;
    }
    // Saved means the file was written and the message handed over; whether the mail program
    // started is not known here.
    host->SendMail("Parlomail", SMParlomailText(), path);
    return SMExportOutcome::Saved;
}

// The lambda captures the strings by value, so the caller's may go away at once. The thread is
// detached and cannot be joined: done may run after the caller has returned, so whatever it refers
// to must live long enough and allow use from another thread. An empty done is permitted.
void SMStartMailThread(const std::string &launcher, const std::string &subject, const std::string &body,
                       const std::string &attachment, std::function<void(bool)> done)
{
    std::thread([launcher, subject, body, attachment, done = std::move(done)] {
        bool sent = SMSendMail(launcher, subject, body, attachment);
        if (done)
            done(sent);
    }).detach();
}
