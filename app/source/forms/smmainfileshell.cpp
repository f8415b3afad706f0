#include "smmainfileshell.h"

#include "docfrm.h"
#include "mainfrm.h"
#include "newprojectfrm.h"
#include "smbodygenerator.h"
#include "smreport.h"
#include "smscene.h"
#include "smshell.h"

#include <QApplication>
#include <QFileDialog>

SMMainFileShell::SMMainFileShell(TMainForm *form) : FForm(form) {}

SMMainFileShell::~SMMainFileShell()
{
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
    FForm->SetDocumentWidget(FDoc);
    SMSetActiveDocumentWindow(FDoc);
    ::FDoc = FDoc;
}

void SMMainFileShell::CloseDocumentWindow()
{
    if (!FDoc)
        return;
    SMSetActiveDocumentWindow(nullptr);
    ::FDoc = nullptr;
    FForm->SetDocumentWidget(nullptr);
    delete FDoc;
    FDoc = nullptr;
}

void SMMainFileShell::ShowModel(SMScene *scene)
{
    // The model player of the paint panel comes with the player issue; the
    // scene is not kept until then.
    delete scene;
}

bool SMMainFileShell::HasModel()
{
    return false;
}

void SMMainFileShell::CloseModel() {}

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
    const SMAppOptions &options = SMGetAppOptions();
    QString chosen =
        QFileDialog::getOpenFileName(FForm, "Open", options.ModelsFolder.c_str(),
                                     QString("%1 Files (*.%2 *.sol);;All Files (*)")
                                         .arg(options.ProductName.c_str(), options.ProjectExtension.c_str()),
                                     nullptr, QFileDialog::DontUseNativeDialog);
    path = chosen.toStdString();
    return !chosen.isEmpty();
}

bool SMMainFileShell::RunSaveDialog(std::string &path)
{
    if (SaveDialog)
        return SaveDialog(path);
    const SMAppOptions &options = SMGetAppOptions();
    QString start = QString::fromStdString(std::string(options.ModelsFolder.c_str()) + "/" + path);
    QString chosen =
        QFileDialog::getSaveFileName(FForm, "Save As", start,
                                     QString("%1 Files (*.%2);;All Files (*)")
                                         .arg(options.ProductName.c_str(), options.ProjectExtension.c_str()),
                                     nullptr, QFileDialog::DontUseNativeDialog);
    path = chosen.toStdString();
    return !chosen.isEmpty();
}

bool SMMainFileShell::RunPropertiesDialog(SMBodyGenerator *generator)
{
    return PropertiesDialog ? PropertiesDialog(generator) : true;
}

void SMMainFileShell::RunWelcome() {}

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
