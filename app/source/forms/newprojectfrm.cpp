/*
 * Runs a modal dialog that collects a front picture, an optional side picture and the answers of
 * two check boxes. The picture boxes hold no state of their own: they pass painting and clicks to
 * the form through callbacks, and the form keeps the pictures in FChoice. ShowModal starts FChoice
 * before the dialog appears and finishes it only after OK, which is refused while FChoice says it
 * cannot finish. Changing a picture repaints its box and sets anew whether the facing-left box can
 * be ticked. Each box's scaled image is cached under the picture's address, so code that drops a
 * picture must clear that entry too.
 */
#include "newprojectfrm.h"

#include "smbitmap.h"
#include "smbitmapdraw.h"
#include "smerror.h"
#include "smfiledialog.h"
#include "smfilename.h"
#include "smformlayout.h"
#include "smformpictures.h"
#include "smhelp.h"
#include "smmodal.h"
#include "smopenbitmapdialog.h"
#include "smreport.h"

#include <QContextMenuEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include <string>

namespace {

// Sizes in pixels. The two boxes and the gap of 24 between them take 165 + 24 + 165 = 354 of the
// 453; frames, margins and the stretches at both ends share the rest.
const int SMNEWPROJECT_WIDTH = 453;
const int SMNEWPROJECT_HEIGHT = 379;
const int SMNEWPROJECT_BAND_HEIGHT = 77;
const int SMNEWPROJECT_BOX_WIDTH = 165;
const int SMNEWPROJECT_BOX_HEIGHT = 157;

// "desc|pattern|desc|pattern" as Qt's "desc (pattern pattern);;...".
QString QtFilter(const std::string &filter)
{
    // "Bitmaps (*.bmp)|*.bmp;*.dib|All|*" becomes "Bitmaps (*.bmp *.dib);;All (*)". An empty
    // filter gives an empty string.
    QStringList parts = QString::fromStdString(filter).split('|');
    QStringList entries;
    // Parts are taken in pairs, so a last description without a pattern is dropped.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(';', ' ');
        QString description = parts[i];
        int open = description.indexOf('(');
        // Patterns already named in the description are cut off, since the list is added again
        // below. A description that starts with the bracket is kept whole, as cutting it would
        // leave nothing.
        if (open > 0)
            description = description.left(open).trimmed();
        entries << description + " (" + patterns + ")";
    }
    return entries.join(";;");
}

// Asks for a picture and loads it. The picture open dialog with its preview
// comes with the file dialogs' own work; until then the installed dialog
// service answers, or a plain dialog of the toolkit. A confirmed choice
// moves the folder to the file's, even when the file cannot be read (the
// loader reports that itself).
SMBitmap *OpenPicture(QWidget *owner, const char *title, SMString &folder)
{
    SMOpenFileRequest request;
    request.Title = title;
    // The registry's filter ends with all files already.
    request.Filter = SMBitmapOpenFilter();
    request.InitialFolder = SMPhotoStartFolder(folder.c_str());
    std::string chosen;
    if (SMGetFileDialogService()) {
        if (!SMShowOpenFileDialog(request, chosen))
            return nullptr;
    } else {
        chosen =
            QFileDialog::getOpenFileName(owner, title, request.InitialFolder.c_str(),
                                         QtFilter(request.Filter), nullptr, QFileDialog::DontUseNativeDialog)
                .toStdString();
        // The toolkit's dialog reports a cancel as an empty name. Both ways of cancelling return
        // null before the folder is touched.
        if (chosen.empty())
            return nullptr;
    }
    // The form passes its reference to the caller's string here, so the new folder stays even if
    // the wizard itself is cancelled later.
    folder = SMFileName(chosen.c_str()).GetDirectory();
    return SMLoadBitmap(chosen.c_str());
}

} // namespace

TNewProjectPaintBox::TNewProjectPaintBox(QWidget *parent) : QWidget(parent)
{
    // Qt does not clear the background for this widget, so OnPaint has to cover the whole area.
    // PaintBox does so with either a fill or an image of the box's size.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TNewProjectPaintBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (OnPaint)
        OnPaint(painter);
}

void TNewProjectPaintBox::mouseReleaseEvent(QMouseEvent *event)
{
    // The click counts on release and only inside the box: pressing, dragging off and letting go
    // outside does nothing. The right button is left to the context menu.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && OnClick)
        OnClick();
}

void TNewProjectPaintBox::contextMenuEvent(QContextMenuEvent *event)
{
    if (PopupMenu)
        PopupMenu->exec(event->globalPos());
}

// The folder, both picture pointers and the perimeter set are the caller's variables and must
// outlive the dialog. The constructor only builds the controls; ShowModal gives them their
// starting state.
TNewProjectForm::TNewProjectForm(QWidget *owner, SMString &folder, SMBitmap *&front, SMBitmap *&side,
                                 int32_t &perimeterSet)
    : QDialog(owner), FFolder(folder), FChoice(front, side, perimeterSet)
{
    setWindowTitle("New Model Wizard");
    // CustomizeWindowHint drops the default title bar buttons, so just the title, the system menu
    // and the close button named here are asked for.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(SMNEWPROJECT_WIDTH, SMNEWPROJECT_HEIGHT);

    QFrame *band = SMMakeWhitePanel(this, "Panel1");
    band->setFrameShape(QFrame::NoFrame);
    band->setFixedHeight(SMNEWPROJECT_BAND_HEIGHT);
    Image1 = SMMakeLabel(band, "Image1", QString());
    Image1->setPixmap(SMProductPicture(60, 69));
    TitleLabel = SMMakeLabel(band, "TitleLabel", "New Model");
    QFont bold = TitleLabel->font();
    bold.setBold(true);
    bold.setPointSize(bold.pointSize() + 3);
    TitleLabel->setFont(bold);
    IntroLabel = SMMakeLabel(band, "IntroLabel",
                             "Start a new model by selecting front and optional side images. Click in the "
                             "boxes to select the required images.",
                             true);
    QHBoxLayout *bandLayout = new QHBoxLayout(band);
    bandLayout->setContentsMargins(8, 4, 8, 4);
    bandLayout->addWidget(Image1);
    QVBoxLayout *bandText = new QVBoxLayout;
    bandText->addWidget(TitleLabel);
    bandText->addWidget(IntroLabel);
    bandLayout->addLayout(bandText, 1);

    // The two picture boxes, each in a single-bordered panel under its label.
    auto makeBox = [this](const char *labelName, const char *caption, const char *boxName, QLabel *&label,
                          TNewProjectPaintBox *&box) {
        // The label and box arguments are references to the form's members, so the members are set
        // by this call and may be used only after it. The returned column has no parent until it
        // is added to the boxes' layout.
        label = SMMakeLabel(this, labelName, caption);
        QFont labelFont = label->font();
        labelFont.setBold(true);
        label->setFont(labelFont);
        QFrame *panel = new QFrame(this);
        panel->setObjectName(QString(boxName) + "Panel");
        panel->setFrameStyle(QFrame::Box | QFrame::Plain);
        panel->setLineWidth(1);
        QVBoxLayout *inside = new QVBoxLayout(panel);
        inside->setContentsMargins(1, 1, 1, 1);
        box = new TNewProjectPaintBox(panel);
        box->setObjectName(boxName);
        box->setFixedSize(SMNEWPROJECT_BOX_WIDTH, SMNEWPROJECT_BOX_HEIGHT);
        box->setCursor(Qt::PointingHandCursor);
        inside->addWidget(box);
        QVBoxLayout *column = new QVBoxLayout;
        column->addWidget(label);
        column->addWidget(panel);
        return column;
    };
    QVBoxLayout *frontColumn = makeBox("FrontLabel", "Front Image", "FrontBox", FrontLabel, FrontBox);
    QVBoxLayout *sideColumn = makeBox("SideLabel", "Side Image", "SideBox", SideLabel, SideBox);
    // The hooks capture the form. The boxes are its children, so they go when it goes.
    FrontBox->OnPaint = [this](QPainter &painter) { FrontBoxPaint(painter); };
    SideBox->OnPaint = [this](QPainter &painter) { SideBoxPaint(painter); };
    FrontBox->OnClick = [this] { FrontBoxClick(); };
    SideBox->OnClick = [this] { SideBoxClick(); };

    FrontPopup = new QMenu(this);
    FrontPopup->setObjectName("FrontPopup");
    FrontPopup->addAction("&Select Front Image...", this, [this] { FrontBoxClick(); });
    // None2Click clears the front picture and None1Click the side one; the numbers do not follow
    // the order of the boxes.
    FrontPopup->addAction("Select &None", this, [this] { None2Click(); });
    FrontBox->PopupMenu = FrontPopup;
    SidePopup = new QMenu(this);
    SidePopup->setObjectName("SidePopup");
    SidePopup->addAction("Select &Side Image...", this, [this] { SideBoxClick(); });
    SidePopup->addAction("&Select None", this, [this] { None1Click(); });
    SideBox->PopupMenu = SidePopup;

    IsLeft = new QCheckBox("Side image is facing left", this);
    IsLeft->setObjectName("IsLeft");
    AdvancedCB = new QCheckBox("Advanced face and ear controls", this);
    AdvancedCB->setObjectName("AdvancedCB");
    AdvancedCB->setVisible(false);
    PerimLabel = SMMakeLabel(this, "PerimLabel", "Perimeter Set:");
    PerimList = new QComboBox(this);
    PerimList->setObjectName("PerimList");

    OKBut = new QPushButton("&OK", this);
    OKBut->setObjectName("OKBut");
    OKBut->setDefault(true);
    CancelBut = new QPushButton("Cancel", this);
    CancelBut->setObjectName("CancelBut");
    HelpBut = new QPushButton("&Help", this);
    HelpBut->setObjectName("HelpBut");
    // OK goes through a check that may keep the dialog open, while Cancel rejects at once.
    connect(OKBut, &QPushButton::clicked, this, [this] { OKButClick(); });
    connect(CancelBut, &QPushButton::clicked, this, &QDialog::reject);
    connect(HelpBut, &QPushButton::clicked, this, [this] { HelpButClick(); });

    QVBoxLayout *form = new QVBoxLayout(this);
    // No side margins here, so that the white band reaches the window's edges; the body below
    // brings its own 12 pixels.
    form->setContentsMargins(0, 0, 0, 8);
    form->addWidget(band);
    QVBoxLayout *body = new QVBoxLayout;
    body->setContentsMargins(12, 4, 12, 0);
    QHBoxLayout *boxes = new QHBoxLayout;
    boxes->addStretch();
    boxes->addLayout(frontColumn);
    boxes->addSpacing(24);
    boxes->addLayout(sideColumn);
    boxes->addStretch();
    body->addLayout(boxes);
    QHBoxLayout *options = new QHBoxLayout;
    options->addWidget(IsLeft);
    options->addWidget(AdvancedCB);
    options->addStretch();
    body->addLayout(options);
    QHBoxLayout *perimeters = new QHBoxLayout;
    perimeters->addWidget(PerimLabel);
    perimeters->addWidget(PerimList, 1);
    body->addLayout(perimeters);
    body->addStretch();
    body->addWidget(SMMakeBevel(this, "Bevel1"));
    QHBoxLayout *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKBut);
    buttons->addWidget(CancelBut);
    buttons->addWidget(HelpBut);
    body->addLayout(buttons);
    form->addLayout(body);
}

// Sets every choice anew, so the same form can be run more than once. FChoice must be started
// before UpdateIsLeft, which asks it for the state.
int TNewProjectForm::ShowModal()
{
    PerimLabel->setVisible(false);
    PerimList->setVisible(false);
    FChoice.Start();
    // Without the clear, a second run would list "Standard" twice.
    PerimList->clear();
    PerimList->addItem("Standard");
    PerimList->setCurrentIndex(0);
    AdvancedCB->setVisible(true);
    AdvancedCB->setChecked(false);
    IsLeft->setChecked(false);
    UpdateIsLeft();
    // Centres on the owner's screen, or on the primary one without an owner. With 1920 x 1040
    // available from 0,0 the centre is 959,519; less half the dialog, 226,189, it is placed at
    // 733,330.
    if (QScreen *screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    int result = SMExecuteModal(this) == QDialog::Accepted ? 1 : 0;
    // UpdateIsLeft enables or disables the facing-left box but leaves its tick, so a tick set
    // earlier is passed on even when the box is disabled by now.
    if (result == 1)
        FChoice.Finish(AdvancedCB->isChecked(), IsLeft->isChecked());
    return result;
}

void TNewProjectForm::PaintBox(QPainter &painter, int box)
{
    QWidget *widget = box == SMNEWPROJECT_FRONT ? FrontBox : SideBox;
    int width = widget->width();
    int height = widget->height();
    SMBitmap *picture = FChoice.GetPicture(box);
    if (!picture) {
        painter.fillRect(0, 0, width, height, palette().color(QPalette::Button));
        painter.setPen(Qt::black);
        painter.setBrush(Qt::NoBrush);
        // An outline one pixel wide is drawn one pixel beyond the given size, so 164 x 156 just
        // fits a box of 165 x 157.
        painter.drawRect(0, 0, width - 1, height - 1);
        QFont font("Verdana");
        font.setPointSize(9);
        painter.setFont(font);
        QFontMetrics metrics(font);
        const QString text = "(None)";
        int left = SMNewProjectCentre(width, metrics.horizontalAdvance(text));
        int top = SMNewProjectCentre(height, metrics.height());
        // Text is placed by its baseline, hence the ascent added to the top.
        painter.drawText(left, top + metrics.ascent(), text);
        return;
    }
    // Shrinking a large photograph takes a while: keep the box's picture
    // until the photograph or the box changes.
    QImage &image = FBoxPictures[box];
    // The address alone does not prove that the picture is the same, because a new one may be
    // loaded where a freed one was. ChoosePicture and RemovePicture therefore set the source to
    // null, which forces a redraw here.
    if (FBoxPictureSources[box] != picture || image.size() != QSize(width, height)) {
        image = QImage(width, height, QImage::Format_RGB32);
        QPainter offscreen(&image);
        SMDrawBitmapPreview(offscreen, picture, 0, 0, false);
        FBoxPictureSources[box] = picture;
    }
    painter.drawImage(0, 0, image);
}

void TNewProjectForm::FrontBoxPaint(QPainter &painter)
{
    PaintBox(painter, SMNEWPROJECT_FRONT);
}

void TNewProjectForm::SideBoxPaint(QPainter &painter)
{
    PaintBox(painter, SMNEWPROJECT_SIDE);
}

void TNewProjectForm::ChoosePicture(int box)
{
    // The old picture goes before the file dialog opens and is not put back when that dialog is
    // cancelled; SetPicture then gets null.
    FChoice.RemovePicture(box);
    // Cleared before the file dialog runs, since the box may be repainted while that is open.
    FBoxPictureSources[box] = nullptr;
    const char *title = box == SMNEWPROJECT_FRONT ? "Select Front Image..." : "Select Side Image...";
    FChoice.SetPicture(box, OpenPicture(this, title, FFolder));
    SMBitmap *picture = FChoice.GetPicture(box);
    TNewProjectPaintBox *widget = box == SMNEWPROJECT_FRONT ? FrontBox : SideBox;
    widget->setToolTip(picture ? QString::fromUtf8(picture->GetName().c_str()) : QString());
    widget->repaint();
    UpdateIsLeft();
    // With the focus on OK, the keyboard can confirm right after a picture was chosen.
    OKBut->setFocus();
}

void TNewProjectForm::RemovePicture(int box)
{
    FChoice.RemovePicture(box);
    FBoxPictureSources[box] = nullptr;
    (box == SMNEWPROJECT_FRONT ? FrontBox : SideBox)->repaint();
    UpdateIsLeft();
}

void TNewProjectForm::FrontBoxClick()
{
    ChoosePicture(SMNEWPROJECT_FRONT);
}

void TNewProjectForm::SideBoxClick()
{
    ChoosePicture(SMNEWPROJECT_SIDE);
}

void TNewProjectForm::None1Click()
{
    RemovePicture(SMNEWPROJECT_SIDE);
}

void TNewProjectForm::None2Click()
{
    RemovePicture(SMNEWPROJECT_FRONT);
}

void TNewProjectForm::OKButClick()
{
    // After the message the dialog stays open with its choices kept, so the user can still add the
    // front picture.
    if (!FChoice.CanFinish()) {
        SMReportError("Error", SMNEWPROJECT_NO_FRONT_TEXT);
        return;
    }
    accept();
}

void TNewProjectForm::HelpButClick()
{
    HelpShowKeyword("New Project Dialog");
}

void TNewProjectForm::UpdateIsLeft()
{
    IsLeft->setEnabled(FChoice.IsLeftEnabled());
}
