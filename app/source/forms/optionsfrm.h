#pragma once
// The options dialog: start-up, recent-file lists, saving, preview updates
// and the preview's renderer and textures. It edits the application options
// in memory and applies a confirmed answer at once to the main window's
// recent lists, the renderers and the command states.

#include "qxedit.h"
#include "qxweblabel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>

#include <functional>
#include <string>
#include <vector>

// What a confirmed answer is applied to; the main window fills it in.
struct SMOptionsTarget
{
    // The recent project and sound lists, most recent first; null for none.
    std::vector<std::string> *FileHistory = nullptr;
    std::vector<std::string> *AudioHistory = nullptr;
    // Recreates the active document's preview renderer from the options and
    // repaints its preview; empty while no document is open.
    std::function<void()> RecreateDocumentRenderer;
    // Switches the model player's renderer (0 software, 1 OpenGL); empty
    // while no model file is shown.
    std::function<void(int rendererType)> SetPlayerRenderer;
    // Refreshes the states of the main window's commands.
    std::function<void()> UpdateUI;
};

// The preview texture sizes offered, and the one used when the options hold
// another.
inline constexpr int SMOPTIONS_TEXTURE_SIZES[] = {16, 32, 64, 128, 256, 512, 1024, 2048};
inline constexpr int SMOPTIONS_DEFAULT_TEXTURE_INDEX = 5;

class TOptionsForm : public QDialog
{
  public:
    explicit TOptionsForm(QWidget *owner = nullptr, SMOptionsTarget target = SMOptionsTarget());

    // Fills the controls from the options, runs the dialog and on OK stores
    // and applies the answer. True on OK.
    bool Execute();
    // Every showing starts on the General page, without the Images tab.
    void FormShow();
    void ImageEditorBrowseButClick();
    void HelpButClick();

    QFrame *Panel1;
    TQXWebImage *QXWebImage1;
    TQXWebImage *QXWebImage2;
    QTabWidget *PageControl1;
    QWidget *GeneralPage;
    QWidget *ImagesPage;
    QWidget *OpenGLPage;
    QWidget *TabSheet1;
    QCheckBox *ReloadLastProjectCB;
    QCheckBox *HistoryCB;
    TQXEdit *HistoryCountEdit;
    QCheckBox *UpdateDuringEditCB;
    QCheckBox *PromptForPropertiesCB;
    QCheckBox *AlwaysBackupCB;
    QLineEdit *ImageEditorTitleEdit;
    QLineEdit *ImageEditorLocationEdit;
    QPushButton *ImageEditorBrowseBut;
    QCheckBox *ReloadImagesOnActivateCB;
    QCheckBox *HardwareCB;
    QCheckBox *TextureFilteringCB;
    QComboBox *MaxTextureSizeCombo;
    QLineEdit *Title;
    QLineEdit *Category;
    QLineEdit *Author;
    QLineEdit *Company;
    QPlainTextEdit *Comments;
    QPushButton *OKBut;
    QPushButton *CancelBut;
    QPushButton *HelpBut;

  protected:
    void showEvent(QShowEvent *event) override;

  private:
    void StoreOptions();
    void ApplyOptions();

    SMOptionsTarget FTarget;
    std::string FShownComments;
};
