/*
 * Carries out opening, saving and closing of projects and model files, with windows and dialogs
 * reached through the shell it is given. Both open paths read into an owned object first, then
 * have CloseDocument clear the way, and only then hand the object to the shell. Both save paths
 * end in WriteProject, which takes its target from the document's title, so the title has to be
 * set before it runs. The options and recent-file lists are shared by reference with the caller.
 */
#include "smfilecommands.h"

#include "smatomicfile.h"
#include "smbitmap.h"
#include "smbody.h"
#include "smbodygenerator.h"
#include "smexportcommands.h"
#include "smfilehandler.h"
#include "smgeometry.h"
#include "smpaths.h"
#include "smprogress.h"
#include "smprojectfile.h"
#include "smscene.h"
#include "smsettings.h"
#include "smshell.h"
#include "smsolhandler.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// The path's kind is looked at only after an open failure, so other errors keep their own text.
// Making both branches a std::string copies the characters of GetErrorText before its temporary
// object is gone.
std::string LoadError(const std::string &path, int code)
{
    // A folder is no file that failed to open: the user named the wrong thing.
    struct stat info;
    const bool folder = code == SM_ERROR_OPEN && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    const std::string reason = folder ? SMReadErrorReason(EISDIR) : SMFileHandler::GetErrorText(code).c_str();
    return "Unable to load file " + path + "\n(" + reason + ")";
}

std::string FolderOf(const std::string &path)
{
    return std::filesystem::path(path).parent_path().string();
}

// Whether the file lies in the program's own folder or below it, as the
// example project does.
bool InProgramFolder(const std::string &path)
{
    namespace fs = std::filesystem;
    std::error_code error;
    // parent_path drops a closing slash, so /opt/app/ becomes /opt/app. weakly_canonical also
    // takes a file that does not exist yet, and a path it cannot resolve counts as outside.
    const fs::path folder = fs::weakly_canonical(fs::path(SMProgramFolder()).parent_path(), error);
    if (error || folder.empty())
        return false;
    const fs::path file = fs::weakly_canonical(path, error);
    if (error)
        return false;
    // Comparing part by part keeps sibling folders apart: with /opt/app as the folder,
    // /opt/app/x/a matches every part, while /opt/app2/a differs at app2 although its text starts
    // the same.
    auto f = folder.begin();
    for (auto p = file.begin(); f != folder.end(); ++f, ++p)
        if (p == file.end() || *p != *f)
            return false;
    return true;
}

} // namespace

// Once the path is absolute, only its text is worked on: /a/b/../c becomes /a/c whether or not it
// exists. Symbolic links are not followed, so two names of one file stay different.
std::string SMNormalisePath(const std::string &path)
{
    if (path.empty())
        return path;
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error)
        absolute = path;
    return absolute.lexically_normal().string();
}

std::string SMWriteErrorReason(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return "the folder is read-only";
    case EROFS:
        return "the disk is read-only";
    case ENOENT:
        return "the folder does not exist";
    case ENOTDIR:
        return "a part of the path is not a folder";
    case ENOSPC:
    case EDQUOT:
        return "the disk is full";
    case ENAMETOOLONG:
        return "the name is too long";
    case EISDIR:
        return "it is a folder";
    default:
        return std::strerror(error);
    }
}

std::string SMReadErrorReason(int error)
{
    switch (error) {
    case ENOENT:
        return "the file does not exist";
    case EISDIR:
        return "it is a folder";
    case ENXIO:
        // What is refused without being read: a pipe, a socket, a device.
        return "it is not a plain file";
    case EACCES:
    case EPERM:
        return "reading it is not permitted";
    case ENOTDIR:
        return "a part of the path is not a folder";
    case ELOOP:
        return "its links lead round in a loop";
    case ENOMEM:
        return "it is too large";
    case EIO:
        return "the disk could not be read";
    default:
        return std::strerror(error);
    }
}

// The checks run from the target outwards: the file itself, then its folder, then the space left,
// and the first finding wins. The answer describes the moment of the call, so it is asked for
// directly after the failed save.
std::string SMSaveFailureReason(const std::string &path)
{
    struct stat target;
    if (stat(path.c_str(), &target) == 0) {
        if (S_ISDIR(target.st_mode))
            return SMWriteErrorReason(EISDIR);
        // Saves refuse a file without write bits even where the owner could
        // write it.
        if (access(path.c_str(), W_OK) != 0)
            return errno == EROFS ? SMWriteErrorReason(EROFS) : "the file is read-only";
        if ((target.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
            return "the file is read-only";
    }
    // A bare file name has no parent part, and stat on an empty path would fail, so the current
    // folder stands in.
    const std::string parentPath = std::filesystem::path(path).parent_path().string();
    const std::string folder = parentPath.empty() ? std::string(".") : parentPath;
    struct stat parent;
    if (stat(folder.c_str(), &parent) != 0)
        return SMWriteErrorReason(errno);
    if (!S_ISDIR(parent.st_mode))
        return SMWriteErrorReason(ENOTDIR);
    if (access(folder.c_str(), W_OK) != 0)
        return SMWriteErrorReason(errno);
    struct statvfs space;
    if (statvfs(folder.c_str(), &space) == 0 && space.f_bavail == 0)
        return SMWriteErrorReason(ENOSPC);
    return std::string();
}

int SMRemoveStaleWorkFiles()
{
    // The plug-in's speech copies and spline streams lie in the cache
    // folder, the Parlomail's model files in the mail folder below it.
    const std::vector<std::string> cacheNames = {SM_TEMPORARY_SPEECH_NAME, SM_TEMPORARY_SPLINE_NAME,
                                                 SMParlomailFilePattern()};
    int removed = 0;
    for (SMUserFolderKind kind : {SMUserFolderKind::Config, SMUserFolderKind::Data, SMUserFolderKind::Cache})
        removed += SMRemoveStaleTemporaryFiles(SMUserBaseFolder(kind) + SMUserFolderName,
                                               kind == SMUserFolderKind::Cache ? cacheNames
                                                                               : std::vector<std::string>{});
    return removed;
}

std::string SMLowerExtension(const std::string &path)
{
    std::string extension = std::filesystem::path(path).extension().string();
    // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes,
    // hence the unsigned char. Head.SOL gives .sol.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

// Entries are normalised as well as the path, so one stored in another form still matches. The
// path's own form is worked out before the erase starts moving entries.
void SMRemoveHistory(std::vector<std::string> &list, const std::string &path)
{
    const std::string normal = SMNormalisePath(path);
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const std::string &entry) { return SMNormalisePath(entry) == normal; }),
               list.end());
}

// Removing first turns a repeat into a move to the front: adding c to a, b, c gives c, a, b. With
// a maximum of 3, adding d to a, b, c gives d, a, b. The path must not refer to an element of the
// list, because it is read again after the removal has shifted the entries.
void SMAddHistory(std::vector<std::string> &list, const std::string &path, int32_t maxEntries)
{
    if (path.empty())
        return;
    SMRemoveHistory(list, path);
    list.insert(list.begin(), SMNormalisePath(path));
    if (static_cast<int64_t>(list.size()) > std::max(maxEntries, 0))
        list.pop_back();
}

SMFileCommands::SMFileCommands(SMFileShell &shell, SMAppOptions &options, SMShellSettings &settings)
    : FShell(shell), FOptions(options), FSettings(settings)
{
}

void SMFileCommands::AddProjectHistory(const std::string &path)
{
    SMAddHistory(FSettings.FileHistory, path, FOptions.RecentlyUsedFileListMaxEntries);
}

void SMFileCommands::RemoveProjectHistory(const std::string &path)
{
    SMRemoveHistory(FSettings.FileHistory, path);
}

void SMFileCommands::AddAudioHistory(const std::string &path)
{
    SMAddHistory(FSettings.AudioHistory, path, FOptions.RecentlyUsedFileListMaxEntries);
}

void SMFileCommands::RemoveAudioHistory(const std::string &path)
{
    SMRemoveHistory(FSettings.AudioHistory, path);
}

// Model files are told by their extension in any letter case; everything else is tried as a
// project. A failed read also drops the path from the recent list, and a cancelled save question
// returns false without adding it.
bool SMFileCommands::OpenFile(const std::string &path)
{
    if (SMLowerExtension(path) == ".sol")
        return OpenModel(path);

    // The file is read before the open document is closed: one that cannot
    // be read must not cost the user the project in front of them.
    FShell.SetBusy(true);
    SMGlobalProgress.SetMessage(("Opening " + std::filesystem::path(path).filename().string()).c_str());
    SMBodyGenerator *loaded = nullptr;
    SMString newer;
    int result = SMLoadProject(path.c_str(), loaded, &newer);
    // Owns whatever the load produced, so a failed load or a refused close frees it on return.
    std::unique_ptr<SMBodyGenerator> generator(loaded);
    SMGlobalProgress.Reset();
    FShell.SetBusy(false);
    if (result != SM_OK) {
        RemoveProjectHistory(path);
        if (result == SM_ERROR_UNSUPPORTED && newer.Length())
            FShell.ShowInformation(newer.c_str());
        FShell.ShowError(LoadError(path, result));
        FShell.UpdateUI();
        return false;
    }
    if (!CloseDocument())
        return false;
    FShell.OpenDocumentWindow(generator.release());
    AddProjectHistory(path);
    FShell.UpdateUI();
    return true;
}

// The scene is freed here on a failed read or a cancelled close. CloseDocument also closes a model
// that is already showing, so the new one does not meet the old.
bool SMFileCommands::OpenModel(const std::string &path)
{
    auto scene = std::make_unique<SMScene>();
    SMSOLHandler handler;
    int result = handler.LoadFromFile(path.c_str(), scene.get());
    if (result != SM_OK) {
        RemoveProjectHistory(path);
        FShell.ShowError(LoadError(path, result));
        FShell.UpdateUI();
        return false;
    }
    if (!CloseDocument())
        return false;
    scene->SetName(path.c_str());
    AddProjectHistory(path);
    FShell.ShowModel(scene.release());
    FShell.UpdateUI();
    return true;
}

// A showing model is closed first and without a question, and it stays closed even if the save
// question for the document is then cancelled.
bool SMFileCommands::CloseDocument()
{
    if (FShell.HasModel()) {
        FShell.CloseModel();
        FShell.UpdateUI();
        FShell.ProcessMessages();
    }
    if (!FShell.GetDocument())
        return true;
    if (!SaveOrDiscard())
        return false;
    CloseWithoutAsking();
    return true;
}

bool SMFileCommands::SaveOrDiscard()
{
    SMBodyGenerator *document = FShell.GetDocument();
    if (!document || !document->IsModified())
        return true;
    SMString title = document->GetTitle();
    std::string question =
        std::string("Do you want to save changes to ") + (title.Length() ? title.c_str() : "Untitled") + "?";
    int answer = FShell.AskSaveChanges(question);
    if (answer == SMFILE_ANSWER_CANCEL)
        return false;
    // No returns true with the document still open and modified, leaving the closing to the
    // caller. Yes depends on SaveProject, so a cancelled Save As dialog or a failed write counts
    // as a refusal and stops the caller.
    return answer != SMFILE_ANSWER_YES || SaveProject();
}

// Unsaved changes are dropped here, so both callers get past SaveOrDiscard first.
void SMFileCommands::CloseWithoutAsking()
{
    if (FShell.HasModel())
        FShell.CloseModel();
    if (FShell.GetDocument())
        FShell.CloseDocumentWindow();
    FShell.UpdateUI();
    FShell.ProcessMessages();
}

void SMFileCommands::New()
{
    // The open project stays in front of the user until the wizard finishes:
    // the save question comes first, but a cancelled wizard closes nothing.
    if (!SaveOrDiscard())
        return;
    SMBitmap *front = nullptr, *side = nullptr;
    int32_t perimeter = FOptions.PerimeterIndex;
    bool ok = FShell.RunNewProjectDialog(front, side, perimeter);
    std::unique_ptr<SMBitmap> frontOwner(front), sideOwner(side);
    if (!ok || !front)
        return;
    SMGeometry &geometry = SMGetGeometry();
    if (!geometry.IsLoaded() || geometry.FBodies.FCount == 0) {
        FShell.ShowError("The built-in head data are missing.");
        return;
    }
    // An empty list was turned away above, which keeps the upper bound from falling below zero,
    // where clamp is undefined. With 4 sets, an index of 9 becomes 3.
    FOptions.PerimeterIndex = std::clamp(perimeter, 0, geometry.FBodies.FCount - 1);
    frontOwner->SetBitsPerPixel(32);
    if (sideOwner)
        sideOwner->SetBitsPerPixel(32);
    // The body is copied because the original stays owned by the shared geometry, while the
    // pictures are handed over. If Create gives null, the open project is still untouched, since
    // closing comes later.
    SMBodyGenerator *generator =
        SMBodyGenerator::Create(new SMBody(*geometry.GetBody(FOptions.PerimeterIndex)), nullptr,
                                frontOwner.release(), sideOwner.release());
    if (!generator)
        return;
    // The side pointer no longer owns anything here; it only tells whether a side picture was
    // chosen.
    generator->SetUseSideImage(generator->GetImage(1) != nullptr && side != nullptr);
    FOptions.SpinSpeed = 0;
    CloseWithoutAsking();
    FShell.OpenDocumentWindow(generator);
    FShell.UpdateUI();
}

void SMFileCommands::Open()
{
    std::string path;
    if (!FShell.RunOpenDialog(path))
        return;
    FOptions.ModelsFolder = FolderOf(path).c_str();
    // The dispatch closes the open document only once the file has been read.
    OpenFile(path);
}

bool SMFileCommands::SaveProjectAs()
{
    SMBodyGenerator *document = FShell.GetDocument();
    if (!document)
        return false;
    std::string name;
    SMString title = document->GetTitle();
    // Only the file name is taken from the title, with its extension swapped: if the project
    // extension were abc, /a/face.old would be preset as face.abc. An untitled document leaves the
    // preset empty.
    if (title.Length()) {
        std::filesystem::path preset = std::filesystem::path(title.c_str()).filename();
        preset.replace_extension(std::string(".") + FOptions.ProjectExtension.c_str());
        // A project of the program's folders is offered a place among the
        // user's documents, not the read-only folder it came from.
        if (InProgramFolder(title.c_str()))
            preset = std::filesystem::path(SMGetDocumentsFolder()) / preset;
        name = preset.string();
    }
    bool saved = false;
    if (FShell.RunSaveDialog(name)) {
        FOptions.ModelsFolder = FolderOf(name).c_str();
        // The new name holds only once the file is written there; later saves
        // and the close question must not aim at a path that failed.
        document->SetTitle(name.c_str());
        // WriteProject is called directly, because SaveProject would send a name inside the
        // program's folder back to this dialog.
        saved = WriteProject();
        if (!saved)
            document->SetTitle(title);
    }
    FShell.UpdateUI();
    return saved;
}

bool SMFileCommands::SaveProject()
{
    SMBodyGenerator *document = FShell.GetDocument();
    if (!document)
        return false;
    std::string title = document->GetTitle().c_str();
    // The program's own folders are no place to write: an installed
    // program cannot, and the example there is every user's. Such a project
    // is saved as a new file, as an untitled one is.
    if (title.empty() || InProgramFolder(title))
        return SaveProjectAs();
    return WriteProject();
}

// Both callers have made sure that a document exists, so it is not checked again. A cancelled
// properties dialog ends the save before anything is written.
bool SMFileCommands::WriteProject()
{
    SMBodyGenerator *document = FShell.GetDocument();
    std::string title = document->GetTitle().c_str();
    if (FOptions.PromptForProperties && !FShell.RunPropertiesDialog(document))
        return false;
    // This runs before the save, while the path still holds the earlier contents. The backup lies
    // beside the project with only the extension changed, and a failed one is reported but does
    // not stop the save.
    if (FOptions.CreateBackups) {
        std::filesystem::path backup(title);
        backup.replace_extension(std::string(".") + FOptions.BackupExtension.c_str());
        SMGlobalProgress.SetMessage("Saving Backup");
        int result = SMBackupProject(title.c_str(), backup.string().c_str());
        SMGlobalProgress.Reset();
        if (result != SM_OK)
            FShell.ShowError("Error creating backup file " + backup.string() + "\n");
    }
    if (SMSaveProject(title.c_str(), document) != SM_OK) {
        std::string reason = SMSaveFailureReason(title);
        FShell.ShowError("Unable to save file to " + title + (reason.empty() ? "" : "\n(" + reason + ")"));
        return false;
    }
    // Reached only after a successful write, so a failed save keeps the undo steps.
    document->GetUndoHistory()->Clear();
    AddProjectHistory(title);
    FShell.UpdateUI();
    return true;
}

// Chooses between a file given as argument, the example on the first run, and the last project.
// The run is counted in every case, so a first start with an argument uses up the first run and
// the example is not opened here later.
void SMFileCommands::FirstActivate(const std::vector<std::string> &arguments,
                                   const std::string &exampleProject)
{
    if (FActivated)
        return;
    // Set before any work, so that an activation arriving while messages are processed or a dialog
    // is open returns at once.
    FActivated = true;
    if (!arguments.empty()) {
        FShell.ProcessMessages();
        OpenFile(arguments[0]);
        FShell.CloseSplash();
    } else if (FSettings.ExecutionCount == 0) {
        FShell.ProcessMessages();
        bool opened = OpenFile(exampleProject);
        FShell.CloseSplash();
        FShell.ProcessMessages();
        if (opened)
            FShell.PlaySpeech();
    } else {
        bool opened = false;
        if (FOptions.ReloadLastProjectOnStartup && !FSettings.FileHistory.empty()) {
            FShell.ProcessMessages();
            // A copy, not a reference: OpenFile edits FileHistory while still using its path, and
            // an element of that list would change under it.
            std::string last = FSettings.FileHistory[0];
            opened = OpenFile(last);
        }
        FShell.CloseSplash();
        if (!opened && FOptions.WelcomeDisplayAtStartup)
            FShell.RunWelcome();
    }
    FSettings.ExecutionCount++;
}
