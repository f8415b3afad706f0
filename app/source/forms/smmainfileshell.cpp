#include "smmainfileshell.h"

#include "smmaincommands.h"
#include "smpaintpanel.h"
#include "smpanelplayer.h"
#include "smspeechcommands.h"

#include "docfrm.h"
#include "mainfrm.h"
#include "newprojectfrm.h"
#include "smbodygenerator.h"
#include "smpreviewdialogs.h"
#include "smreport.h"
#include "smscene.h"
#include "smshell.h"

#include <QApplication>
#include <QFileDialog>
#include <QMenu>

SMMainFileShell::SMMainFileShell(TMainForm *form) : FForm(form) {}

SMMainFileShell::~SMMainFileShell()
{
    CloseModel();
    CloseDocumentWindow();
}

int SMMainFileShell::AskSaveChanges(const std::string &question)
{
    SMReportMessage message;
    message.Kind = SMReportKind::Warning;
    message.Caption = SMGetAppOptions().Title.c_str();
    message.Text = question;
    message.Buttons = SMReportButtons::YesNoCancel;
    message.DefaultAnswer = SMReportAnswer::Cancel;
    switch (SMReport(message)) {
    case SMReportAnswer::Yes:
        return SMFILE_ANSWER_YES;
    case SMReportAnswer::No:
        return SMFILE_ANSWER_NO;
    default:
        return SMFILE_ANSWER_CANCEL;
    }
}

void SMMainFileShell::ShowError(const std::string &text)
{
    SMReportError("Error", text);
}

void SMMainFileShell::ShowInformation(const std::string &text)
{
    SMReportMessage message;
    message.Kind = SMReportKind::Information;
    message.Caption = SMGetAppOptions().Title.c_str();
    message.Text = text;
    SMReport(message);
}

SMBodyGenerator *SMMainFileShell::GetDocument()
{
    return FDoc ? FDoc->GetBodyGenerator() : nullptr;
}

void SMMainFileShell::OpenDocumentWindow(SMBodyGenerator *generator)
{
    CloseDocumentWindow();
    FDoc = new TDocForm(nullptr, generator);
    FDoc->OnUpdateUI = [this] { FForm->UpdateUI(); };
    FDoc->OnHint = [this](const std::string &hint) { FForm->ShowHint(hint); };
    FDoc->IsMainSizing = [this] { return FForm->FMovingOrSizing; };
    FDoc->IsMainActive = [this] { return FForm->isActiveWindow(); };
    // Right-clicks on the preview and on the photo views open their menus.
    FDoc->OnPreviewPopup = [this](QPoint at) {
        if (QMenu *menu = FForm->GetMenu("dxPreviewPopup"))
            menu->popup(at);
    };
    FDoc->OnViewPopup = [this](QPoint at) {
        if (QMenu *menu = FForm->GetMenu("dxViewPopup"))
            menu->popup(at);
    };
    FForm->SetDocumentWidget(FDoc);
    SMSetActiveDocumentWindow(FDoc);
    ::FDoc = FDoc;
}

void SMMainFileShell::CloseDocumentWindow()
{
    if (!FDoc)
        return;
    // A recording never outlives the sound it writes into.
    if (SMSpeechCommands *speech = FForm->GetSpeechCommands())
        speech->StopRecording();
    SMSetActiveDocumentWindow(nullptr);
    ::FDoc = nullptr;
    FForm->SetDocumentWidget(nullptr);
    delete FDoc;
    FDoc = nullptr;
}

void SMMainFileShell::ShowModel(SMScene *scene)
{
    CloseModel();
    FModel =
        std::make_unique<SMMainPanelPlayer>(FForm->GetPaintPanel(), scene, SMGetAppOptions().RendererType);
    FForm->SetModelPlayer(FModel.get());
}

bool SMMainFileShell::HasModel()
{
    return FModel != nullptr;
}

void SMMainFileShell::CloseModel()
{
    if (!FModel)
        return;
    FForm->SetModelPlayer(nullptr);
    FModel.reset();
}

bool SMMainFileShell::RunNewProjectDialog(SMBitmap *&front, SMBitmap *&side, int32_t &perimeterIndex)
{
    front = side = nullptr;
    if (NewProjectDialog)
        return NewProjectDialog(front, side, perimeterIndex);
    TNewProjectForm dialog(FForm, SMGetAppOptions().ImagesFolder, front, side, perimeterIndex);
    return dialog.ShowModal() == 1;
}

bool SMMainFileShell::RunOpenDialog(std::string &path)
{
    if (OpenDialog)
        return OpenDialog(path);
    return SMRunProjectOpenDialog(FForm, path);
}

bool SMMainFileShell::RunSaveDialog(std::string &path)
{
    if (SaveDialog)
        return SaveDialog(path);
    return SMRunProjectSaveDialog(FForm, path);
}

bool SMMainFileShell::RunPropertiesDialog(SMBodyGenerator *generator)
{
    return PropertiesDialog ? PropertiesDialog(generator) : SMRunPropertiesDialog(FForm, generator);
}

void SMMainFileShell::RunWelcome()
{
    SMRunWelcome(FForm);
}

void SMMainFileShell::PlaySpeech()
{
    FForm->dxSpeechPlayClick();
}

void SMMainFileShell::ProcessMessages()
{
    QApplication::processEvents();
}

void SMMainFileShell::UpdateUI()
{
    FForm->UpdateUI();
}

void SMMainFileShell::SetBusy(bool busy)
{
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}
