#pragma once
// The open- and save-file dialogs. The program installs a service that
// shows the window system's dialogs; without one no dialog can be shown and
// every request counts as cancelled. Tests install a recording service.

#include <string>

struct SMOpenFileRequest
{
    std::string Title;
    // Description and pattern pairs joined by '|':
    // "Wave Files (*.wav)|*.wav|All Files (*.*)|*.*".
    std::string Filter;
    std::string InitialFolder;
    bool HideReadOnly = true;
    bool PathMustExist = true;
    bool FileMustExist = true;
    // Save requests: the proposed name, the extension added to a name typed
    // without one (no dot), and whether to ask before replacing a file.
    std::string FileName;
    std::string DefaultExtension;
    bool OverwritePrompt = false;
};

class SMFileDialogService
{
  public:
    virtual ~SMFileDialogService() = default;
    // True with the chosen file's full path when the user confirmed.
    virtual bool OpenFile(const SMOpenFileRequest &request, std::string &fileName) = 0;
    // The same for a file to write; services that only open cancel it.
    virtual bool SaveFile(const SMOpenFileRequest &, std::string &) { return false; }
};

// Installs a service (not owned) and returns the one it replaces; null
// leaves the program without dialogs.
SMFileDialogService *SMSetFileDialogService(SMFileDialogService *service);
SMFileDialogService *SMGetFileDialogService();

// Shows the dialog through the installed service; false when the user
// cancelled or there is no service.
bool SMShowOpenFileDialog(const SMOpenFileRequest &request, std::string &fileName);
bool SMShowSaveFileDialog(const SMOpenFileRequest &request, std::string &fileName);
