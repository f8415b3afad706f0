#pragma once
// The program's file dialogs: Qt's own (not the desktop's) file dialog with
// an information box beside the file list holding a preview window, three
// information lines, a "&Show Preview" check box and a button.
//
// SMOpenDialog is the mechanism (the box, its controls by index, open or
// save); SMOpenBitmapDialog previews the selected picture with its size and
// depth; SMOpenOrvDialog previews a project from the project file itself.
// They are also the platform's open and save dialog services once the main
// window installs them (SMRegisterFileDialogs).

#include "smopenbitmapdialog.h"
#include "smopendialog.h"
#include "smstring.h"

#include <QFileDialog>

#include <memory>
#include <string>

class QPainter;
class SMBitmap;

class SMOpenDialog : public QFileDialog
{
  public:
    explicit SMOpenDialog(QWidget *owner);
    ~SMOpenDialog() override;

    SMDialogType GetDialogType() const { return FDialogType; }
    void SetDialogType(SMDialogType type);
    bool GetShowPreview() const { return FShowPreview; }
    void SetShowPreview(bool show);

    // "desc|pattern" pairs, as the commands give them.
    void SetFilter(const std::string &filter);
    void SetInitialDir(const std::string &folder);
    // Added to a typed name without an extension (no dot).
    void SetDefaultExt(const std::string &extension);
    // The proposed name (a save dialog's), with or without its folder.
    void SetFileName(const std::string &fileName);
    void SetTitle(const std::string &title);
    std::string GetFileName() const { return FFileName; }

    // Runs the dialog modally; true with GetFileName when a file was confirmed.
    bool Execute();

    // The information box's controls by index (SMOPENDIALOG_...); indexes
    // outside 0 to 7 are ignored (a size of 0 and 0).
    QWidget *GetControl(int index) const;
    QSize GetControlSize(int index) const;
    void ShowControl(int index, bool visible);
    void EnableControl(int index, bool enabled);
    void SetControlCheck(int index, bool checked);
    // Sets the text only when it differs, which avoids flicker.
    void SetControlText(int index, const SMString &text);

    virtual void PaintPreview(QPainter &painter);
    virtual void ControlClicked(int index);
    virtual void InvalidatePreview();

    // The file the preview is taken from: the current file of the list.
    const std::string &GetSelection() const { return FSelection; }

  protected:
    // The dialog is on the screen (each run).
    virtual void DialogShown();
    virtual void SelectionChanged(const std::string &path);
    void showEvent(QShowEvent *event) override;

  private:
    void BuildInformationBox();
    // Makes the "Look in" and "Files of type" boxes wide enough for their texts.
    void FitComboBoxes();

    SMDialogType FDialogType = dlgOpen;
    bool FShowPreview = true;
    std::string FFilter;
    std::string FFileName;
    std::string FSelection;
    QWidget *FControls[SMOPENDIALOG_CONTROL_COUNT] = {};
};

class SMOpenBitmapDialog : public SMOpenDialog
{
  public:
    // An open dialog over every picture format the program reads.
    explicit SMOpenBitmapDialog(QWidget *owner);
    ~SMOpenBitmapDialog() override;

    // Fills the empty bitmap and the three lines for the file; false shows
    // no preview.
    virtual bool LoadPreview(const SMString &fileName, SMBitmap *bitmap, SMString &line1, SMString &line2,
                             SMString &line3);
    void UpdatePreview();
    void DrawPreviewBitmap(QImage &image);

    void PaintPreview(QPainter &painter) override;
    void ControlClicked(int index) override;

    const SMBitmap *GetPreview() const { return FPreview.get(); }

  protected:
    void DialogShown() override;
    void SelectionChanged(const std::string &path) override;

  private:
    void FreePreview();

    std::unique_ptr<SMBitmap> FPreview;
    // Whether the current selection was tried, so that a file without a
    // preview is not read again at every paint.
    bool FPreviewTried = false;
    SMPreviewLines FLines;
};

class SMOpenOrvDialog : public SMOpenBitmapDialog
{
  public:
    explicit SMOpenOrvDialog(QWidget *owner) : SMOpenBitmapDialog(owner) {}
    bool LoadPreview(const SMString &fileName, SMBitmap *bitmap, SMString &line1, SMString &line2,
                     SMString &line3) override;
};

// Asks for a picture starting in the folder and loads it. On a confirmed
// choice the folder becomes the chosen file's (also when it then fails to
// load, which is reported); null when cancelled or failed; the picture is
// the caller's.
SMBitmap *SMOpenBitmapFile(const char *title, SMString &folder);

// The project commands' dialogs: open a project or model file, or name a
// project to save (path holds the proposed name); true with the full path.
bool SMRunProjectOpenDialog(QWidget *owner, std::string &path);
bool SMRunProjectSaveDialog(QWidget *owner, std::string &path);

// Makes these dialogs the platform's open and save services for as long as
// the main window lives, unless another service is installed already.
void SMRegisterFileDialogs(QWidget *owner);
