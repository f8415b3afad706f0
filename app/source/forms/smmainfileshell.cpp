/*
 * Carries out the file commands' requests by passing them to the main form, the program's dialogs
 * or the report sink. It owns the document window and the model player, while the form holds plain
 * pointers to both. Opening either one closes its predecessor first, and closing clears the form's
 * pointer before the object is destroyed. The four project dialogs each try a hook first and fall
 * back to a built-in dialog when it is empty.
 */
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

SMMainFileShell::SMMainFileShell(TMainForm *form) : FForm(form) {}

SMMainFileShell::~SMMainFileShell()
{
    // With a model or project still open, both calls reach into the main form, so the form must
    // outlive this object.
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
    // Anything but a plain Yes or No counts as Cancel, so an unexpected answer never reads as
    // consent to go on.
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
    return FDocForm ? FDocForm->GetBodyGenerator() : nullptr;
}

void SMMainFileShell::OpenDocumentWindow(SMBodyGenerator *generator)
{
    CloseDocumentWindow();
    FDocForm = new TDocForm(nullptr, generator);
    FForm->SetDocForm(FDocForm);
    SMSetActiveDocumentWindow(FDocForm);
}

void SMMainFileShell::CloseDocumentWindow()
{
    if (!FDocForm)
        return;
    // A recording never outlives the sound it writes into.
    if (SMSpeechCommands *speech = FForm->GetSpeechCommands())
        speech->StopRecording();
    // Both shared pointers are cleared before the delete, so code that runs while the window is
    // torn down can't reach it through them.
    SMSetActiveDocumentWindow(nullptr);
    FForm->SetDocForm(nullptr);
    delete FDocForm;
    FDocForm = nullptr;
}

void SMMainFileShell::ShowModel(SMScene *scene)
{
    // The old player has to go first: assigning the new one straight to FModel would build it on
    // the same paint panel while the old one still existed.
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
    // Both pictures start as null whichever dialog runs; perimeterIndex keeps the value the caller
    // passed in.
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
    // Pending events run here, their handlers included, so a caller must expect program state to
    // have changed on return.
    QApplication::processEvents();
}

void SMMainFileShell::UpdateUI()
{
    FForm->UpdateUI();
}

void SMMainFileShell::SetBusy(bool busy)
{
    // Qt stacks override cursors, so each true needs its own false; two trues and one false leave
    // the wait cursor showing.
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}
