#pragma once
// The main window's side of the file commands: the document window in its
// client area, the save question and the messages through the program's
// report sink, the project dialogs. Dialogs that later work brings (the
// new-project dialog, the project open dialog with its preview) are asked
// for through hooks; until set, a plain file dialog stands in for opening
// and saving, and the new-project dialog is our own.

#include "smfilecommands.h"

#include <functional>
#include <memory>

class QWidget;
class SMMainPanelPlayer;
class TDocForm;
class TMainForm;

class SMMainFileShell : public SMFileShell
{
  public:
    explicit SMMainFileShell(TMainForm *form);
    ~SMMainFileShell() override;

    TDocForm *GetDocForm() const { return FDocForm; }
    SMMainPanelPlayer *GetModel() const { return FModel.get(); }

    std::function<bool(SMBitmap *&, SMBitmap *&, int32_t &)> NewProjectDialog;
    std::function<bool(std::string &)> OpenDialog;
    std::function<bool(std::string &)> SaveDialog;
    std::function<bool(SMBodyGenerator *)> PropertiesDialog;

    int AskSaveChanges(const std::string &question) override;
    void ShowError(const std::string &text) override;
    void ShowInformation(const std::string &text) override;
    SMBodyGenerator *GetDocument() override;
    void OpenDocumentWindow(SMBodyGenerator *generator) override;
    void CloseDocumentWindow() override;
    void ShowModel(SMScene *scene) override;
    bool HasModel() override;
    void CloseModel() override;
    bool RunNewProjectDialog(SMBitmap *&front, SMBitmap *&side, int32_t &perimeterIndex) override;
    bool RunOpenDialog(std::string &path) override;
    bool RunSaveDialog(std::string &path) override;
    bool RunPropertiesDialog(SMBodyGenerator *generator) override;
    void RunWelcome() override;
    void PlaySpeech() override;
    void CloseSplash() override {}
    void ProcessMessages() override;
    void UpdateUI() override;
    void SetBusy(bool busy) override;

  private:
    TMainForm *FForm;
    TDocForm *FDocForm = nullptr;
    std::unique_ptr<SMMainPanelPlayer> FModel;
};
