/*
 * Builds and runs a modal dialog whose controls edit the glasses of one document live. Execute
 * reads the present values from the document's generator into the controls while FFilling is set,
 * then enters the modal loop. From there each control's signal or callback leads to a handler that
 * passes the new value straight on to an SMGlasses function. The style list and the numeric edits
 * share one handler that sends the whole adjustment anew, while the two colour shapes go through
 * PickColour and the replaceable ChooseColour. Nothing waits for OK, which only adds a finishing
 * step, so there is no stored copy to go back to.
 */
#include "glasseswizardfrm.h"

#include "qxedit.h"
#include "qxtrackbar.h"
#include "smbodygenerator.h"
#include "smformlayout.h"
#include "smglasseswizard.h"
#include "smmaterial.h"
#include "smmodal.h"
#include "smshell.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// The dialog cannot be resized, so its contents share these pixels: the header takes 77 of the
// 359, and the form's bottom margin 8, which leaves 274 for the check box, the tabs and the button
// row. A new row on a page has to fit into that.
const int SMGLASSES_WIDTH = 434;
const int SMGLASSES_HEIGHT = 359;
const int SMGLASSES_HEADER_HEIGHT = 77;

// The header's picture: a pair of spectacles.
QPixmap SpectaclesPicture(int width, int height)
{
    QPixmap picture(width, height);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = width, h = height;
    // Positions are fractions of the picture's size, so the drawing scales with it. At 64 by 48
    // the left lens runs from x 3.84 to 26.88 and the right one from 37.12 to 60.16, its mirror
    // image about the middle.
    QRectF left(0.06 * w, 0.32 * h, 0.36 * w, 0.36 * h), right(0.58 * w, 0.32 * h, 0.36 * w, 0.36 * h);
    // The fill is partly transparent, so the white ground lightens it.
    painter.setBrush(QColor(150, 190, 230, 150));
    painter.setPen(QPen(QColor(40, 40, 60), 0.06 * h));
    painter.drawRoundedRect(left, 0.1 * w, 0.1 * w);
    painter.drawRoundedRect(right, 0.1 * w, 0.1 * w);
    QPainterPath bridge;
    bridge.moveTo(left.right(), 0.45 * h);
    // The control point lies above both ends, which bends the bridge upwards: halfway it reaches
    // 0.385 of the height, the mean of 0.45 and 0.32.
    bridge.quadTo(0.5 * w, 0.32 * h, right.left(), 0.45 * h);
    // Painting a path also fills it with the current brush; without this the bow of the bridge
    // would be filled in the lens colour.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(bridge);
    painter.drawLine(QPointF(left.left(), 0.42 * h), QPointF(0.0, 0.36 * h));
    painter.drawLine(QPointF(right.right(), 0.42 * h), QPointF(w, 0.36 * h));
    return picture;
}

// Makes one numeric edit with two decimals, a spinner and both ends of its range switched on. The
// mouse scale is the one setting besides the range that differs between callers: 1 for offsets and
// angles, 10 for sizes.
TQXEdit *MakeEdit(QWidget *parent, const char *name, double min, double max, double mouseScale)
{
    TQXEdit *edit = new TQXEdit(parent);
    edit->setObjectName(name);
    edit->SetDecimalPlaces(2);
    edit->SetIncrement(1);
    edit->SetSpinner(true);
    edit->SetMin(min);
    edit->SetMax(max);
    edit->SetUseMin(true);
    edit->SetUseMax(true);
    edit->SetMouseScale(mouseScale);
    edit->setFixedHeight(21);
    return edit;
}

// Takes two grid columns, the label in the given one and the control in the next, so a second row
// of pairs beside the first starts at column 2. The buddy link makes an access key in the caption,
// such as the S of "&Style:", move the focus to the control.
void AddRow(QGridLayout *grid, int row, int column, QWidget *parent, const char *name, const char *caption,
            QWidget *control)
{
    QLabel *label = SMMakeLabel(parent, name, caption);
    label->setBuddy(control);
    grid->addWidget(label, row, column);
    grid->addWidget(control, row, column + 1);
}

// The three bytes are red, green and blue, each 0 to 255; the result is opaque.
QColor ScreenColour(const uint8_t rgb[3])
{
    return QColor(rgb[0], rgb[1], rgb[2]);
}

} // namespace

TGlassesColourShape::TGlassesColourShape(QWidget *owner) : QFrame(owner)
{
    setMinimumSize(60, 20);
    setCursor(Qt::PointingHandCursor);
}

// Only changes what is shown: OnMouseUp is not called, so Execute can fill the shape without
// starting a colour choice.
void TGlassesColourShape::SetColour(const QColor &colour)
{
    if (colour == FColour)
        return;
    FColour = colour;
    update();
}

void TGlassesColourShape::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(Qt::black);
    painter.setBrush(FColour);
    // A one pixel pen draws the right and bottom edges just outside the given rectangle. For a
    // shape 60 wide, a width of 59 puts the right edge on pixel 59, the last one visible.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

// Qt sends the release to the widget that took the press, even when the pointer has left it. The
// position test lets the user back out by dragging away before letting go.
void TGlassesColourShape::mouseReleaseEvent(QMouseEvent *event)
{
    // Any button, as long as it was let go over the shape.
    if (rect().contains(event->position().toPoint()) && OnMouseUp)
        OnMouseUp();
}

// Builds and connects the controls but leaves the model's values out; Execute fills them in. The
// document is settled here once, so a later change of the active window does not redirect the
// dialog. It may be null, and Execute then returns false.
TGlassesWizardForm::TGlassesWizardForm(QWidget *owner, SMDocumentWindow *document)
    : QDialog(owner), FDocument(document ? document : SMGetActiveDocumentWindow())
{
    setObjectName("GlassesWizardForm");
    setWindowTitle("Spectacles Wizard");
    setFixedSize(SMGLASSES_WIDTH, SMGLASSES_HEIGHT);

    QFrame *header = SMMakeWhitePanel(this, "HeaderPanel");
    header->setFrameShape(QFrame::NoFrame);
    header->setFixedHeight(SMGLASSES_HEADER_HEIGHT);
    QLabel *picture = new QLabel(header);
    picture->setObjectName("HeaderImage");
    picture->setPixmap(SpectaclesPicture(64, 48));
    QLabel *title = SMMakeLabel(header, "HeaderTitle", "Spectacles Wizard");
    // Font sizes are set in pixels, not points, so the text takes the same share of the fixed
    // header height whatever the screen's resolution.
    QFont small = title->font();
    small.setPixelSize(11);
    QFont bold = small;
    bold.setPixelSize(12);
    bold.setBold(true);
    title->setFont(bold);
    QLabel *line1 = SMMakeLabel(header, "HeaderLabel1", "This wizard lets you add spectacles to your model");
    QLabel *line2 = SMMakeLabel(header, "HeaderLabel2",
                                "You can adjust the colour of the frames, and the colour and transparency of "
                                "the lenses to give a wide range of appearances.",
                                true);
    line1->setFont(small);
    line2->setFont(small);
    QHBoxLayout *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(10, 2, 10, 2);
    QVBoxLayout *headerTexts = new QVBoxLayout;
    headerTexts->setSpacing(0);
    headerTexts->addWidget(title);
    headerTexts->addWidget(line1);
    headerTexts->addWidget(line2);
    headerRow->addLayout(headerTexts, 1);
    headerRow->addWidget(picture);

    GlassesEnableCB = new QCheckBox("Show &glasses", this);
    GlassesEnableCB->setObjectName("GlassesEnableCB");
    // clicked comes from the user alone, unlike toggled, so setChecked in Execute does not run the
    // handler.
    connect(GlassesEnableCB, &QCheckBox::clicked, this, [this] { GlassesEnableCBClick(); });

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName("PageControl1");

    GeneralPage = new QWidget;
    GeneralPage->setObjectName("GeneralPage");
    QHBoxLayout *general = new QHBoxLayout(GeneralPage);
    QGroupBox *colours = new QGroupBox("Colours", GeneralPage);
    colours->setObjectName("ColoursGroup");
    QGridLayout *colourGrid = new QGridLayout(colours);
    StyleCombo = new QComboBox(colours);
    StyleCombo->setObjectName("StyleCombo");
    FrameColourEdit = new TGlassesColourShape(colours);
    FrameColourEdit->setObjectName("FrameColourEdit");
    LensColourEdit = new TGlassesColourShape(colours);
    LensColourEdit->setObjectName("LensColourEdit");
    AddRow(colourGrid, 0, 0, colours, "StyleLabel", "&Style:", StyleCombo);
    AddRow(colourGrid, 1, 0, colours, "FrameColourLabel", "Frame Colour:", FrameColourEdit);
    AddRow(colourGrid, 2, 0, colours, "LensColourLabel", "Lens Colour:", LensColourEdit);
    QGroupBox *transparency = new QGroupBox("Transparency", GeneralPage);
    transparency->setObjectName("TransparencyGroup");
    QGridLayout *transparencyGrid = new QGridLayout(transparency);
    LensTransparencyEdit = new TQXTrackBar(transparency);
    LensTransparencyEdit->setObjectName("LensTransparencyEdit");
    // The position runs from 0 to 1 in steps of 0.01 and is passed on as opacity without
    // conversion.
    LensTransparencyEdit->SetMin(0);
    LensTransparencyEdit->SetMax(1);
    LensTransparencyEdit->SetLineSize(0.01);
    LensTransparencyEdit->SetFrequency(0.25);
    LensTransparencyEdit->SetPosition(1);
    LensTransparencyEdit->setMinimumSize(110, 30);
    QLabel *lenses = SMMakeLabel(transparency, "LensesLabel", "&Lenses:");
    lenses->setBuddy(LensTransparencyEdit);
    transparencyGrid->addWidget(lenses, 0, 0, 1, 2);
    transparencyGrid->addWidget(LensTransparencyEdit, 1, 0, 1, 2);
    transparencyGrid->addWidget(SMMakeLabel(transparency, "MinLabel", "Min"), 2, 0, Qt::AlignLeft);
    transparencyGrid->addWidget(SMMakeLabel(transparency, "MaxLabel", "Max"), 2, 1, Qt::AlignRight);
    // An empty stretching row takes up the spare height and keeps the slider at the top of its
    // group.
    transparencyGrid->setRowStretch(3, 1);
    general->addWidget(colours, 3);
    general->addWidget(transparency, 2);
    PageControl1->addTab(GeneralPage, "General");

    AdvancedPage = new QWidget;
    AdvancedPage->setObjectName("AdvancedPage");
    QVBoxLayout *advanced = new QVBoxLayout(AdvancedPage);
    advanced->setContentsMargins(6, 4, 6, 4);
    advanced->setSpacing(4);
    QGroupBox *position = new QGroupBox("Position and Size", AdvancedPage);
    position->setObjectName("PositionGroup");
    QGridLayout *positionGrid = new QGridLayout(position);
    positionGrid->setContentsMargins(6, 2, 6, 4);
    positionGrid->setVerticalSpacing(3);
    // Offsets may go either way and so accept negative values; the sizes below start at 0.
    LeftEdit = MakeEdit(position, "LeftEdit", -10000, 10000, 1);
    TopEdit = MakeEdit(position, "TopEdit", -10000, 10000, 1);
    FrontEdit = MakeEdit(position, "FrontEdit", -10000, 10000, 1);
    WidthEdit = MakeEdit(position, "WidthEdit", 0, 10000, 10);
    HeightEdit = MakeEdit(position, "HeightEdit", 0, 10000, 10);
    DepthEdit = MakeEdit(position, "DepthEdit", 0, 10000, 10);
    AddRow(positionGrid, 0, 0, position, "LeftLabel", "L&eft:", LeftEdit);
    AddRow(positionGrid, 1, 0, position, "TopLabel", "&Top:", TopEdit);
    AddRow(positionGrid, 2, 0, position, "FrontLabel", "&Front:", FrontEdit);
    AddRow(positionGrid, 0, 2, position, "WidthLabel", "&Width", WidthEdit);
    AddRow(positionGrid, 1, 2, position, "HeightLabel", "&Height", HeightEdit);
    AddRow(positionGrid, 2, 2, position, "DepthLabel", "&Depth:", DepthEdit);
    QGroupBox *angles = new QGroupBox("Rotation Angles", AdvancedPage);
    angles->setObjectName("AnglesGroup");
    QGridLayout *angleGrid = new QGridLayout(angles);
    angleGrid->setContentsMargins(6, 2, 6, 4);
    YawEdit = MakeEdit(angles, "YawEdit", -360, 360, 1);
    PitchEdit = MakeEdit(angles, "PitchEdit", -360, 360, 1);
    AddRow(angleGrid, 0, 0, angles, "YawLabel", "Hori&zontal:", YawEdit);
    AddRow(angleGrid, 0, 2, angles, "PitchLabel", "&Vertical:", PitchEdit);
    advanced->addWidget(position);
    advanced->addWidget(angles);
    advanced->addStretch();
    PageControl1->addTab(AdvancedPage, "Advanced");

    Button1 = new QPushButton("&OK", this);
    Button1->setObjectName("Button1");
    Button1->setDefault(true);
    // accept is what makes Execute return true and run SMGlassesFinish.
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);

    QVBoxLayout *form = new QVBoxLayout(this);
    // No margin at the sides or top, so the white header reaches the dialog's edges; the body
    // below has side margins of its own.
    form->setContentsMargins(0, 0, 0, 8);
    form->addWidget(header);
    QVBoxLayout *body = new QVBoxLayout;
    body->setContentsMargins(8, 0, 8, 0);
    body->addWidget(GlassesEnableCB);
    body->addWidget(PageControl1, 1);
    QHBoxLayout *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Button1);
    body->addLayout(buttons);
    form->addLayout(body, 1);

    // This signal also comes when code changes the selection, hence the test of FFilling.
    connect(StyleCombo, &QComboBox::currentIndexChanged, this, [this] {
        if (!FFilling)
            LeftEditChange();
    });
    // One handler serves all eight edits: it reads every control again, so it need not know which
    // one changed.
    for (TQXEdit *edit : {LeftEdit, TopEdit, FrontEdit, WidthEdit, HeightEdit, DepthEdit, YawEdit, PitchEdit})
        edit->OnChange = [this](QWidget *) { LeftEditChange(); };
    FrameColourEdit->OnMouseUp = [this] { FrameColourEditMouseUp(); };
    LensColourEdit->OnMouseUp = [this] { LensColourEditMouseUp(); };
    LensTransparencyEdit->OnScroll = [this](QWidget *) { LensTransparencyEditScroll(); };

    // The colour passed in is the dialog's starting value and receives the choice. On cancel it is
    // left as it was and the answer is false, which PickColour takes as no change.
    ChooseColour = [this](QColor &colour) {
        QColorDialog dialog(colour, this);
        dialog.setObjectName("ColorDialog1");
        dialog.setOption(QColorDialog::DontUseNativeDialog);
        if (SMExecuteModal(&dialog) != QDialog::Accepted)
            return false;
        colour = dialog.selectedColor();
        return colour.isValid();
    };
}

// Can be run again on the same dialog, since every control is filled anew. Returns false without
// showing anything when there is no document or no generator.
bool TGlassesWizardForm::Execute()
{
    SMBodyGenerator *generator = FDocument ? FDocument->GetBodyGenerator() : nullptr;
    if (generator == nullptr)
        return false;
    SMGlassesWizardValues values = SMReadGlassesWizard(generator);

    // An edit that reports its change while being filled would otherwise send a mixture to the
    // model: the new left offset together with the old values of the edits not yet reached.
    FFilling = true;
    {
        // Clearing the list, adding the first item and selecting one each emit a change of index;
        // the blocker keeps them all quiet until the closing brace.
        QSignalBlocker block(StyleCombo);
        StyleCombo->clear();
        // The item's data holds the style's number, so the selection is found by that number and
        // not by its place in the list.
        for (const SMGlassesStyleItem &item : SMGlassesStyles())
            StyleCombo->addItem(QString::fromStdString(item.Text), item.Frame);
        // A style the list does not hold leaves nothing selected.
        StyleCombo->setCurrentIndex(StyleCombo->findData(values.Style));
    }
    // Without the geometry's styles there is nothing to choose from.
    StyleCombo->setEnabled(StyleCombo->count() > 0);
    GlassesEnableCB->setChecked(values.Visible);
    // With the glasses hidden both pages are disabled, as after a click on the check box.
    PageControl1->setEnabled(values.Visible);
    LensColourEdit->SetColour(ScreenColour(values.Lens));
    FrameColourEdit->SetColour(ScreenColour(values.Frame));
    LensTransparencyEdit->SetPosition(values.Opacity);
    const SMGlassesAdjustment &a = values.Adjustment;
    LeftEdit->SetValue(a.Offset[0]);
    TopEdit->SetValue(a.Offset[1]);
    FrontEdit->SetValue(a.Offset[2]);
    WidthEdit->SetValue(a.Scale[0]);
    HeightEdit->SetValue(a.Scale[1]);
    DepthEdit->SetValue(a.Scale[2]);
    YawEdit->SetValue(a.Yaw);
    PitchEdit->SetValue(a.Pitch);
    // Dropped before the modal loop starts: from here on changes are the user's and have to reach
    // the model.
    FFilling = false;

    // The size is fixed, so the centre can be worked out before the dialog shows: on a work area
    // of 1920 by 1040 at the origin it goes to 742, 340. Having been moved, it is not placed by Qt
    // over its parent.
    if (QScreen *screen = this->screen())
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    bool ok = SMExecuteModal(this) == QDialog::Accepted;
    if (ok)
        SMGlassesFinish(FDocument);
    return ok;
}

// Enables the pages first, then passes the state to the document.
void TGlassesWizardForm::GlassesEnableCBClick()
{
    PageControl1->setEnabled(GlassesEnableCB->isChecked());
    SMGlassesShow(FDocument, GlassesEnableCB->isChecked());
}

// Sends offsets, scales, angles and style together, read afresh from the controls. Does nothing
// while Execute is filling them.
void TGlassesWizardForm::LeftEditChange()
{
    if (FFilling)
        return;
    SMGlassesAdjustment a;
    a.Offset[0] = LeftEdit->GetValue();
    a.Offset[1] = TopEdit->GetValue();
    a.Offset[2] = FrontEdit->GetValue();
    a.Scale[0] = WidthEdit->GetValue();
    a.Scale[1] = HeightEdit->GetValue();
    a.Scale[2] = DepthEdit->GetValue();
    a.Yaw = YawEdit->GetValue();
    a.Pitch = PitchEdit->GetValue();
    // With nothing selected, as when the model's style is not in the list, -1 is passed in place
    // of a style.
    int index = StyleCombo->currentIndex();
    int32_t style = index >= 0 ? StyleCombo->itemData(index).toInt() : -1;
    SMGlassesAdjust(FDocument, a, style);
}

// Starts the choice from the material's own diffuse colour, not from the shape's. A missing
// material or a cancelled choice changes neither the shape nor the model; otherwise both get the
// same colour.
void TGlassesWizardForm::PickColour(TGlassesColourShape *shape, SMMaterial *material)
{
    if (material == nullptr)
        return;
    const float *diffuse = material->GetDiffuse();
    QColor colour(SMColourToByte(diffuse[0]), SMColourToByte(diffuse[1]), SMColourToByte(diffuse[2]));
    if (!ChooseColour || !ChooseColour(colour))
        return;
    shape->SetColour(colour);
    const uint8_t rgb[3] = {static_cast<uint8_t>(colour.red()), static_cast<uint8_t>(colour.green()),
                            static_cast<uint8_t>(colour.blue())};
    SMGlassesSetColour(FDocument, material, rgb);
}

void TGlassesWizardForm::FrameColourEditMouseUp()
{
    // Generator and material are fetched at each click, so no pointer to either is kept while the
    // dialog is open.
    SMBodyGenerator *generator = FDocument ? FDocument->GetBodyGenerator() : nullptr;
    if (generator)
        PickColour(FrameColourEdit, generator->GetGlassesFrameMaterial());
}

void TGlassesWizardForm::LensColourEditMouseUp()
{
    SMBodyGenerator *generator = FDocument ? FDocument->GetBodyGenerator() : nullptr;
    if (generator)
        PickColour(LensColourEdit, generator->GetGlassesLensMaterial());
}

// Runs at each scroll report, so the lenses change while the slider is being dragged.
void TGlassesWizardForm::LensTransparencyEditScroll()
{
    SMGlassesSetOpacity(FDocument, static_cast<float>(LensTransparencyEdit->GetPosition()));
}
