/*
 * Runs the program's open and save dialogs, with a box beside the file list that previews the
 * selected file. A change of selection only drops the old preview and asks for a repaint; the
 * paint of the preview window then loads the file through the virtual LoadPreview, draws the
 * picture and fills or hides the three text lines. Deriving from the picture dialog and replacing
 * LoadPreview is enough to preview another kind of file. The functions near the end set a dialog
 * up in a fixed order (type, folder, proposed name), run it and pass back the confirmed path, and
 * a service object answers general file requests the same way.
 */
#include "smpreviewdialogs.h"

#include "smbitmap.h"
#include "smbitmapdraw.h"
#include "smerror.h"
#include "smfiledialog.h"
#include "smfilename.h"
#include "smmodal.h"
#include "smshell.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFont>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <QStyleOptionComboBox>

namespace {

// The information box is laid out in dialog units of its 8-point font: a
// quarter of the font's average character width across, an eighth of its
// height down, so that its texts fit whatever font the desktop gives.
class SMDialogUnits
{
  public:
    explicit SMDialogUnits(const QFont &font)
    {
        QFontMetrics metrics(font);
        const QString letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        // The 52 letters are measured together and halved with rounding: an advance of 312 gives
        // 312 / 26 = 12, then (12 + 1) / 2 = 6 pixels for the average character.
        FBaseX = (metrics.horizontalAdvance(letters) / 26 + 1) / 2;
        FBaseY = metrics.height();
    }
    // Multiplies before dividing, so that the integer division loses less than one pixel: with a
    // base of 6, 217 units give 1302 / 4 = 325.
    int X(int units) const { return units * FBaseX / 4; }
    int Y(int units) const { return units * FBaseY / 8; }
    QRect Rect(int left, int top, int width, int height) const
    {
        return QRect(X(left), Y(top), X(width), Y(height));
    }

  private:
    int FBaseX, FBaseY;
};

// The window the preview is drawn in: it never erases, the dialog paints it
// whole.
class SMPreviewWindow : public QWidget
{
  public:
    SMPreviewWindow(QWidget *parent, SMOpenDialog *dialog) : QWidget(parent), FDialog(dialog)
    {
        setObjectName("SMPreview");
        // Qt skips the background erase for this widget, so PaintPreview has to cover its whole
        // area.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

  protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        FDialog->PaintPreview(painter);
    }

  private:
    SMOpenDialog *FDialog;
};

} // namespace

SMOpenDialog::SMOpenDialog(QWidget *owner) : QFileDialog(owner)
{
    // Must come first: the information box goes into the grid layout of Qt's own dialog, and
    // FitComboBoxes looks up that dialog's combo boxes by name. A native dialog has neither.
    setOption(QFileDialog::DontUseNativeDialog);
    BuildInformationBox();
    SetDialogType(dlgOpen);
    // The slot calls the virtual SelectionChanged when the signal arrives, so a derived dialog's
    // override is reached although the connection is made in the base constructor.
    connect(this, &QFileDialog::currentChanged, this,
            [this](const QString &path) { SelectionChanged(path.toStdString()); });
    // Another folder means another path text in the "Look in" box, so its minimum width is worked
    // out again.
    connect(this, &QFileDialog::directoryEntered, this, [this] { FitComboBoxes(); });
}

void SMOpenDialog::FitComboBoxes()
{
    // The information box takes a column of the dialog's grid: without a
    // minimum the "Look in" and "Files of type" boxes are squeezed until
    // their texts are cut. Half the screen at most, for very deep folders.
    QScreen *shown = screen() ? screen() : QGuiApplication::primaryScreen();
    // The upper limit for both boxes: 960 pixels on a screen 1920 wide, or 800 when no screen is
    // known.
    const int room = shown ? shown->availableGeometry().width() / 2 : 800;
    auto widthFor = [](QComboBox *combo, const QString &text, bool icon) {
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = combo->isEditable();
        const int iconWidth = icon ? combo->iconSize().width() + 4 : 0;
        QSize contents(combo->fontMetrics().horizontalAdvance(text) + iconWidth + 4,
                       combo->fontMetrics().height());
        // The style adds its own frame and arrow to the text's size, so the result suits whichever
        // style is in use.
        return combo->style()->sizeFromContents(QStyle::CT_ComboBox, &option, contents, combo).width();
    };
    // A box that isn't found by its Qt object name is skipped and keeps its width.
    if (auto *lookIn = findChild<QComboBox *>("lookInCombo")) {
        const QString path = QDir::toNativeSeparators(directory().absolutePath());
        lookIn->setMinimumWidth(std::min(room, widthFor(lookIn, path, true)));
    }
    if (auto *types = findChild<QComboBox *>("fileTypeCombo")) {
        // The box must fit the longest filter, not just the current one, as the user can switch
        // between them.
        int widest = 0;
        for (const QString &filter : nameFilters())
            widest = std::max(widest, widthFor(types, filter, false));
        types->setMinimumWidth(std::min(room, widest));
    }
}

SMOpenDialog::~SMOpenDialog() = default;

// Creates the controls at fixed dialog-unit positions, enters them in FControls under their
// SMOPENDIALOG_ indexes and adds the box as a new last column of the dialog's grid. Everything but
// the group, the preview and "Show Preview" starts hidden; derived dialogs reveal what they use
// through ShowControl. The controls are children of the box, so Qt deletes them with the dialog
// and FControls owns nothing.
void SMOpenDialog::BuildInformationBox()
{
    auto *box = new QWidget(this);
    box->setObjectName("SMOpenDialog");
    QFont font = box->font();
    font.setPointSize(8);
    box->setFont(font);
    // The units must come from the font just given to the box, or the sizes would not match the
    // texts drawn in it.
    const SMDialogUnits units(font);
    box->setFixedSize(units.X(217), units.Y(116));

    // The group box first, so that the other controls lie on it.
    auto *group = new QGroupBox("Information", box);
    group->setGeometry(units.Rect(5, 0, 204, 111));
    auto *frame = new QFrame(box);
    frame->setObjectName("PreviewFrame");
    frame->setFrameStyle(QFrame::Box | QFrame::Plain);
    frame->setGeometry(units.Rect(79, 10, 123, 96));
    auto *preview = new SMPreviewWindow(frame, this);
    preview->setGeometry(0, 0, frame->width(), frame->height());

    auto *button = new QPushButton("Button1", box);
    button->setGeometry(units.Rect(11, 10, 49, 14));
    button->hide();
    auto *check = new QCheckBox("CheckBox1", box);
    check->setGeometry(units.Rect(12, 83, 67, 10));
    check->hide();
    auto *showPreview = new QCheckBox("&Show Preview", box);
    showPreview->setObjectName("ShowPreview");
    showPreview->setGeometry(units.Rect(12, 95, 67, 10));
    QLabel *lines[3];
    for (int i = 0; i < 3; i++) {
        lines[i] = new QLabel(box);
        lines[i]->setObjectName(QString("InformationLine%1").arg(i + 1));
        // The lines are ten units apart: their tops are at 29, 39 and 49.
        lines[i]->setGeometry(units.Rect(11, 29 + 10 * i, 67, 8));
        lines[i]->hide();
    }

    FControls[SMOPENDIALOG_BUTTON] = button;
    FControls[SMOPENDIALOG_PREVIEW] = preview;
    FControls[SMOPENDIALOG_CHECKBOX] = check;
    FControls[SMOPENDIALOG_SHOWPREVIEW] = showPreview;
    FControls[SMOPENDIALOG_LINE1] = lines[0];
    FControls[SMOPENDIALOG_LINE2] = lines[1];
    FControls[SMOPENDIALOG_LINE3] = lines[2];
    FControls[SMOPENDIALOG_GROUP] = group;

    // The clicks go through the virtual ControlClicked, so derived dialogs can act on them by
    // index.
    connect(button, &QPushButton::clicked, this, [this] { ControlClicked(SMOPENDIALOG_BUTTON); });
    connect(check, &QCheckBox::clicked, this, [this] { ControlClicked(SMOPENDIALOG_CHECKBOX); });
    connect(showPreview, &QCheckBox::clicked, this, [this] { ControlClicked(SMOPENDIALOG_SHOWPREVIEW); });

    // Beside the file list, in the dialog's own grid.
    if (auto *grid = qobject_cast<QGridLayout *>(layout()))
        grid->addWidget(box, 1, grid->columnCount(), 1, 1, Qt::AlignTop);
}

// Sets accept mode, file mode and overwrite prompt together from the type's options. It overwrites
// earlier settings of these, so a caller wanting others must make them after this call.
void SMOpenDialog::SetDialogType(SMDialogType type)
{
    FDialogType = type;
    const SMOpenDialogOptions options = SMDialogOptionsFor(type);
    setAcceptMode(type == dlgSave ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    setFileMode(options.FileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    // Qt's option is the negative one, hence the inversion.
    setOption(QFileDialog::DontConfirmOverwrite, !options.OverwritePrompt);
}

void SMOpenDialog::SetShowPreview(bool show)
{
    if (show == FShowPreview)
        return;
    FShowPreview = show;
    // While the dialog is hidden only the flag changes; DialogShown brings the check box into line
    // at the next showing.
    if (isVisible()) {
        SetControlCheck(SMOPENDIALOG_SHOWPREVIEW, show);
        InvalidatePreview();
    }
}

void SMOpenDialog::SetFilter(const std::string &filter)
{
    FFilter = filter;
    QStringList filters;
    for (const std::string &text : SMConvertFilter(filter))
        filters << QString::fromStdString(text);
    setNameFilters(filters);
}

void SMOpenDialog::SetInitialDir(const std::string &folder)
{
    // An empty folder leaves the dialog where it is.
    if (!folder.empty())
        setDirectory(QString::fromStdString(folder));
}

void SMOpenDialog::SetDefaultExt(const std::string &extension)
{
    setDefaultSuffix(QString::fromStdString(extension));
}

// Call it after SetInitialDir: a bare name is then proposed in that folder, while a name with a
// full path moves the dialog to its own folder. GetFileName returns this name until Execute
// confirms another.
void SMOpenDialog::SetFileName(const std::string &fileName)
{
    FFileName = fileName;
    if (!fileName.empty())
        selectFile(QString::fromStdString(fileName));
}

void SMOpenDialog::SetTitle(const std::string &title)
{
    setWindowTitle(QString::fromStdString(title));
}

// FFileName is replaced only after a confirmed choice, so a cancelled dialog still holds the
// proposed name. Only the first selected file is taken.
bool SMOpenDialog::Execute()
{
    FitComboBoxes();
    if (SMExecuteModal(this) != QDialog::Accepted)
        return false;
    QStringList files = selectedFiles();
    if (files.isEmpty())
        return false;
    FFileName = files.first().toStdString();
    return true;
}

QWidget *SMOpenDialog::GetControl(int index) const
{
    // The index is checked here for all the control methods; they treat the null result as nothing
    // to do.
    return index >= 0 && index < SMOPENDIALOG_CONTROL_COUNT ? FControls[index] : nullptr;
}

QSize SMOpenDialog::GetControlSize(int index) const
{
    QWidget *control = GetControl(index);
    return control ? control->size() : QSize(0, 0);
}

void SMOpenDialog::ShowControl(int index, bool visible)
{
    if (QWidget *control = GetControl(index))
        control->setVisible(visible);
}

void SMOpenDialog::EnableControl(int index, bool enabled)
{
    if (QWidget *control = GetControl(index))
        control->setEnabled(enabled);
}

void SMOpenDialog::SetControlCheck(int index, bool checked)
{
    // Controls that are not buttons, such as the labels and the preview, are ignored.
    if (auto *button = qobject_cast<QAbstractButton *>(GetControl(index)))
        button->setChecked(checked);
}

// Works for labels and buttons alike; the text is taken as UTF-8.
void SMOpenDialog::SetControlText(int index, const SMString &text)
{
    const QString value = QString::fromUtf8(text.c_str());
    if (auto *label = qobject_cast<QLabel *>(GetControl(index))) {
        if (label->text() != value)
            label->setText(value);
    } else if (auto *button = qobject_cast<QAbstractButton *>(GetControl(index))) {
        if (button->text() != value)
            button->setText(value);
    }
}

// The base dialog has no picture to show; an override must fill the whole preview area, which is
// not erased beforehand.
void SMOpenDialog::PaintPreview(QPainter &) {}

// FShowPreview is the value that counts, and the check box is set to follow it. setChecked does
// not emit clicked, so this does not call itself again.
void SMOpenDialog::ControlClicked(int index)
{
    if (index != SMOPENDIALOG_SHOWPREVIEW)
        return;
    FShowPreview = !FShowPreview;
    SetControlCheck(SMOPENDIALOG_SHOWPREVIEW, FShowPreview);
    InvalidatePreview();
}

void SMOpenDialog::InvalidatePreview()
{
    if (QWidget *preview = GetControl(SMOPENDIALOG_PREVIEW))
        preview->update();
}

// The check box is set here because SetShowPreview leaves it alone while the dialog is hidden.
void SMOpenDialog::DialogShown()
{
    SetControlCheck(SMOPENDIALOG_SHOWPREVIEW, FShowPreview);
    // A save dialog's proposed file is the selection until the user moves.
    if (FSelection.empty() && !selectedFiles().isEmpty())
        FSelection = selectedFiles().first().toStdString();
}

void SMOpenDialog::SelectionChanged(const std::string &path)
{
    FSelection = path;
}

// DialogShown runs after the base class has handled the event, so its overrides work on a dialog
// that is already being shown.
void SMOpenDialog::showEvent(QShowEvent *event)
{
    FitComboBoxes();
    QFileDialog::showEvent(event);
    DialogShown();
}

namespace {

// Runs a preview loader and hands its three lines to the dialog.
bool TakeLines(bool (*loader)(const SMString &, SMBitmap *, SMPreviewLines &), const SMString &fileName,
               SMBitmap *bitmap, SMString &line1, SMString &line2, SMString &line3)
{
    SMPreviewLines lines;
    // The caller's lines are touched only on success; after a failed load they keep their old
    // texts.
    if (!loader(fileName, bitmap, lines))
        return false;
    line1 = lines.Line[0];
    line2 = lines.Line[1];
    line3 = lines.Line[2];
    return true;
}

} // namespace

SMOpenBitmapDialog::SMOpenBitmapDialog(QWidget *owner) : SMOpenDialog(owner)
{
    SetFilter(SMBitmapOpenFilter());
}

SMOpenBitmapDialog::~SMOpenBitmapDialog() = default;

bool SMOpenBitmapDialog::LoadPreview(const SMString &fileName, SMBitmap *bitmap, SMString &line1,
                                     SMString &line2, SMString &line3)
{
    return TakeLines(SMLoadBitmapPreview, fileName, bitmap, line1, line2, line3);
}

// Loads the preview for the current selection at the size of the preview window. The call goes
// through the virtual LoadPreview, which lets SMOpenOrvDialog supply a project's picture instead.
// A null FPreview afterwards means there is none to show.
void SMOpenBitmapDialog::UpdatePreview()
{
    FPreview.reset();
    // Set whatever the outcome, so that a failed load is not repeated by the next paint;
    // FreePreview clears it.
    FPreviewTried = true;
    const QSize size = GetControlSize(SMOPENDIALOG_PREVIEW);
    FPreview = SMMakePreview(
        [this](const SMString &fileName, SMBitmap *bitmap, SMPreviewLines &lines) {
            return LoadPreview(fileName, bitmap, lines.Line[0], lines.Line[1], lines.Line[2]);
        },
        GetSelection(), size.width(), size.height(), FLines);
}

void SMOpenBitmapDialog::DrawPreviewBitmap(QImage &image)
{
    if (FPreview && FPreview->GetWidth() > 0 && FPreview->GetHeight() > 0)
        SMCopyBitmapToTBitmap(image, *FPreview);
}

// Composes the window in an image and copies it over in one go, which avoids flicker. This is also
// where a preview is loaded, on the first paint after FreePreview, so a file is read only if its
// preview is really painted. The text lines are updated here too, as only now is it known whether
// there is a preview.
void SMOpenBitmapDialog::PaintPreview(QPainter &painter)
{
    const QSize size = GetControlSize(SMOPENDIALOG_PREVIEW);
    if (size.isEmpty())
        return;
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        // The block ends this painter before the image is handed to DrawPreviewBitmap.
        QPainter frame(&image);
        frame.setPen(Qt::black);
        frame.drawRect(0, 0, size.width() - 1, size.height() - 1);
    }
    if (GetShowPreview()) {
        if (!FPreview && !FPreviewTried)
            UpdatePreview();
        DrawPreviewBitmap(image);
    }
    // False both when previews are switched off and when the file gave none; the lines are then
    // hidden instead of showing the last file's texts.
    const bool lines = GetShowPreview() && FPreview;
    // Relies on the three line indexes following each other from SMOPENDIALOG_LINE1.
    for (int i = 0; i < 3; i++) {
        if (lines)
            SetControlText(SMOPENDIALOG_LINE1 + i, FLines.Line[i]);
        ShowControl(SMOPENDIALOG_LINE1 + i, lines);
    }
    EnableControl(SMOPENDIALOG_BUTTON, false);
    painter.drawImage(0, 0, image);
}

void SMOpenBitmapDialog::ControlClicked(int index)
{
    // Ticking "Show Preview" again loads the file afresh.
    if (index == SMOPENDIALOG_SHOWPREVIEW)
        FreePreview();
    SMOpenDialog::ControlClicked(index);
}

void SMOpenBitmapDialog::DialogShown()
{
    SMOpenDialog::DialogShown();
    SetControlText(SMOPENDIALOG_BUTTON, "&Details...");
    ShowControl(SMOPENDIALOG_BUTTON, true);
}

// The base class must store the new path first, since the next paint loads whatever GetSelection
// returns. Repeated changes before that paint cost a single load, of the last file.
void SMOpenBitmapDialog::SelectionChanged(const std::string &path)
{
    SMOpenDialog::SelectionChanged(path);
    FreePreview();
    InvalidatePreview();
}

void SMOpenBitmapDialog::FreePreview()
{
    FPreview.reset();
    FPreviewTried = false;
}

// Only the loader differs from the picture dialog; drawing, lines and reloading are inherited.
bool SMOpenOrvDialog::LoadPreview(const SMString &fileName, SMBitmap *bitmap, SMString &line1,
                                  SMString &line2, SMString &line3)
{
    return TakeLines(SMLoadProjectPreview, fileName, bitmap, line1, line2, line3);
}

SMBitmap *SMOpenBitmapFile(const char *title, SMString &folder)
{
    SMOpenBitmapDialog dialog(QApplication::activeWindow());
    dialog.SetDialogType(dlgOpen);
    dialog.SetTitle(title ? title : "");
    dialog.SetInitialDir(SMPhotoStartFolder(folder.c_str()));
    if (!dialog.Execute())
        return nullptr;
    // Stored before the load, so the folder is remembered even if the file cannot be read.
    folder = SMFileName(dialog.GetFileName().c_str()).GetDirectory();
    return SMLoadBitmap(dialog.GetFileName().c_str());
}

bool SMRunProjectOpenDialog(QWidget *owner, std::string &path)
{
    const SMAppOptions &options = SMGetAppOptions();
    SMOpenOrvDialog dialog(owner);
    dialog.SetDialogType(dlgOpen);
    dialog.SetTitle("Open");
    dialog.SetInitialDir(options.ModelsFolder.c_str());
    dialog.SetDefaultExt(options.ProjectExtension.c_str());
    // Replaces the picture filter that the base class's constructor has set.
    dialog.SetFilter(SMProjectOpenFilter());
    if (!dialog.Execute())
        return false;
    path = dialog.GetFileName();
    return true;
}

// On entry path is the proposed name, on success the confirmed one; cancelling leaves it
// unchanged.
bool SMRunProjectSaveDialog(QWidget *owner, std::string &path)
{
    const SMAppOptions &options = SMGetAppOptions();
    SMOpenOrvDialog dialog(owner);
    dialog.SetDialogType(dlgSave);
    dialog.SetTitle("Save As");
    dialog.SetInitialDir(options.ModelsFolder.c_str());
    dialog.SetDefaultExt(options.ProjectExtension.c_str());
    dialog.SetFilter(SMProjectSaveFilter());
    // Has to follow SetInitialDir: a proposal with a full path then opens in its own folder rather
    // than the models folder.
    dialog.SetFileName(path);
    if (!dialog.Execute())
        return false;
    path = dialog.GetFileName();
    return true;
}

namespace {

// The platform's open and save requests answered by the picture dialog,
// while the main window lives.
class SMPreviewDialogService : public QObject, public SMFileDialogService
{
  public:
    // Being a child of the owner, the service is deleted with it, and the destructor then puts the
    // previous service back.
    explicit SMPreviewDialogService(QWidget *owner) : QObject(owner), FOwner(owner)
    {
        FPrevious = SMSetFileDialogService(this);
    }
    ~SMPreviewDialogService() override
    {
        // If another service has been installed meanwhile, it is left in place.
        if (SMGetFileDialogService() == this)
            SMSetFileDialogService(FPrevious);
    }

    bool OpenFile(const SMOpenFileRequest &request, std::string &fileName) override
    {
        return Run(request, dlgOpen, fileName);
    }
    bool SaveFile(const SMOpenFileRequest &request, std::string &fileName) override
    {
        return Run(request, dlgSave, fileName);
    }

  private:
    // Answers one request with a new dialog. The type comes first because it resets the file mode
    // and overwrite option, which the request then adjusts. fileName is written only when a file
    // was confirmed.
    bool Run(const SMOpenFileRequest &request, SMDialogType type, std::string &fileName)
    {
        SMOpenBitmapDialog dialog(FOwner);
        dialog.SetDialogType(type);
        // A request without a title gets the usual one, not the program's name.
        if (!request.Title.empty())
            dialog.SetTitle(request.Title);
        else
            dialog.SetTitle(type == dlgSave ? "Save As" : "Open");
        dialog.SetFilter(request.Filter);
        dialog.SetInitialDir(request.InitialFolder);
        dialog.SetDefaultExt(request.DefaultExtension);
        dialog.SetFileName(request.FileName);
        // A save request decides on the overwrite prompt, an open request on whether a new name
        // may be typed; without FileMustExist any name is accepted.
        if (type == dlgSave)
            dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.OverwritePrompt);
        else if (!request.FileMustExist)
            dialog.setFileMode(QFileDialog::AnyFile);
        if (!dialog.Execute())
            return false;
        fileName = dialog.GetFileName();
        return true;
    }

    // Turns null by itself if the widget is destroyed.
    QPointer<QWidget> FOwner;
    SMFileDialogService *FPrevious = nullptr;
};

} // namespace

void SMRegisterFileDialogs(QWidget *owner)
{
    // A service installed before (a test's) stays.
    if (!SMGetFileDialogService())
        new SMPreviewDialogService(owner);
}
