#pragma once
// The main window's file work without its windows: the open-file dispatch
// that every way of opening a file ends in, closing a document with the
// save question, New, Open, Save and Save As, the recent-file lists and
// what the first activation opens. The windows and dialogs it needs come
// through SMFileShell, which the main window implements (and tests answer).

#include <cstdint>
#include <string>
#include <vector>

class SMBitmap;
class SMBodyGenerator;
class SMScene;
struct SMAppOptions;
struct SMShellSettings;

// Answers of the save question.
inline constexpr int SMFILE_ANSWER_YES = 0;
inline constexpr int SMFILE_ANSWER_NO = 1;
inline constexpr int SMFILE_ANSWER_CANCEL = 2;

class SMFileShell
{
  public:
    virtual ~SMFileShell() = default;
    // Yes, No or Cancel to the question, in a box with the program's title.
    virtual int AskSaveChanges(const std::string &question) = 0;
    // The SDK's error box (caption "Error").
    virtual void ShowError(const std::string &text) = 0;
    // An information box with the program's title.
    virtual void ShowInformation(const std::string &text) = 0;

    // The active document, or null.
    virtual SMBodyGenerator *GetDocument() = 0;
    // Makes and shows the document window around the generator, which it
    // takes over; it becomes the active document.
    virtual void OpenDocumentWindow(SMBodyGenerator *generator) = 0;
    // Closes the active document's window, freeing the document.
    virtual void CloseDocumentWindow() = 0;
    // The model player with a model file alone: shows the scene (taken
    // over), reports whether one exists, and closes it.
    virtual void ShowModel(SMScene *scene) = 0;
    virtual bool HasModel() = 0;
    virtual void CloseModel() = 0;

    // The new-project dialog: true on OK with the front photograph, the
    // side photograph or null, and the perimeter set chosen. The pictures
    // become the caller's in every case.
    virtual bool RunNewProjectDialog(SMBitmap *&front, SMBitmap *&side, int32_t &perimeterIndex) = 0;
    // The project open dialog; true with the chosen path.
    virtual bool RunOpenDialog(std::string &path) = 0;
    // The project save dialog, preset with the name; true with the path.
    virtual bool RunSaveDialog(std::string &path) = 0;
    // The properties dialog on the document; false when cancelled.
    virtual bool RunPropertiesDialog(SMBodyGenerator *generator) = 0;
    virtual void RunWelcome() = 0;
    virtual void PlaySpeech() = 0;
    virtual void CloseSplash() = 0;
    virtual void ProcessMessages() = 0;
    virtual void UpdateUI() = 0;
    // The wait cursor around a long load.
    virtual void SetBusy(bool busy) = 0;
};

// An absolute path with "." and ".." resolved; the recent lists keep and
// compare paths in this form.
std::string SMNormalisePath(const std::string &path);
// The extension with its point, lower case ("" when none).
std::string SMLowerExtension(const std::string &path);

// What a failed write's error number means to the user, in words that fit
// "Unable to save file to ...\n(<reason>)": EACCES "the folder is
// read-only", EROFS "the disk is read-only", ENOSPC "the disk is full", ...
std::string SMWriteErrorReason(int error);
// The same for a failed read, in words that fit "Unable to load ...\n(<reason>)":
// EISDIR "it is a folder", ENXIO "it is not a plain file", EACCES "reading it
// is not permitted", ...
std::string SMReadErrorReason(int error);
// Why a file cannot be saved at the path, found by looking at the target and
// its folder after a save failed; empty when nothing there explains it.
std::string SMSaveFailureReason(const std::string &path);

// Removes the temporary files that saves and exports of earlier runs left
// in the program's per-user folders once they are stale
// (SMRemoveStaleTemporaryFiles): every name the program and the plug-in
// make there, the Parlomail's model files included. For the start, before
// anything of ours writes there. Returns how many it removed.
int SMRemoveStaleWorkFiles();

// Removes every entry equal to the path.
void SMRemoveHistory(std::vector<std::string> &list, const std::string &path);
// Puts the path first (once); drops one entry from the end when the list
// then holds more than the maximum. An empty path does nothing.
void SMAddHistory(std::vector<std::string> &list, const std::string &path, int32_t maxEntries);

class SMFileCommands
{
  public:
    SMFileCommands(SMFileShell &shell, SMAppOptions &options, SMShellSettings &settings);

    // True when the file was opened (as a project, or a model file alone).
    // The file is read first; only then is the open document closed (with
    // the save question), so a file that cannot be read leaves it open.
    bool OpenFile(const std::string &path);
    bool OpenModel(const std::string &path);
    // False when the user cancelled or a requested save failed.
    bool CloseDocument();

    void AddProjectHistory(const std::string &path);
    void RemoveProjectHistory(const std::string &path);
    void AddAudioHistory(const std::string &path);
    void RemoveAudioHistory(const std::string &path);

    // The File menu. New asks the save question first but closes the open
    // project only once the new-project dialog ends with OK.
    void New();
    void Open();
    bool SaveProject();
    bool SaveProjectAs();

    // The start-up behaviour; only the first call does anything. The
    // arguments are the program's, without its own name.
    void FirstActivate(const std::vector<std::string> &arguments, const std::string &exampleProject);

  private:
    // The save question for a modified document, and the save on Yes; false
    // when the user cancelled or the save failed. Closes nothing.
    bool SaveOrDiscard();
    // Closes the model file or the document as it stands.
    void CloseWithoutAsking();
    // Saves the active document to its title's path, whichever it is.
    bool WriteProject();

    SMFileShell &FShell;
    SMAppOptions &FOptions;
    SMShellSettings &FSettings;
    bool FActivated = false;
};
