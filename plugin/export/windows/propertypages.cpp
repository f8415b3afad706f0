/*
 * Builds the property pages of the export dialog: one window class per kind of model, and a small
 * icon per chunk tag. MakePageWindow picks the class from the model's dynamic type; the page keeps
 * a reference to the model and shows none of its values until Load is called. Load copies the
 * model into the controls but spares entries whose Modified flag is set, unless force is given.
 * User input goes through handlers that set the Modified flag against the entry's Snapshot and
 * then call Changed, which tells the owner. Save copies the controls back into the Value members
 * and leaves the Modified flags alone.
 */
#include "propertypages.h"

#include "chunknode.h"
#include "numberedits.h"
#include "pagecontrols.h"
#include "zentrapages.h"

#include <QColorDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QRadioButton>

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace {

// Six significant digits with trailing zeros dropped: 2.5f shows as "2.5", and 1234567 as
// "1.23457e+06". The value is shown only, so the lost digits do not reach the model.
QString Number(float value)
{
    return QString::number(double(value), 'g', 6);
}

// A text edit that held bytes: the same bytes while the user left the
// shown text as it was.
std::string EditedBytes(const QLineEdit *edit, const std::string &was)
{
    // The test compares texts, not bytes. Bytes that do not survive the way through QString and
    // back to UTF-8 would otherwise differ after a mere look at the page, and the entry would
    // count as edited.
    return edit->text() == ZentraText(was) ? was : edit->text().toUtf8().toStdString();
}

} // namespace

// The model is told that it has a window for as long as this object lives. The destructor calls
// the model again, so the model must outlive the page.
CPageWindow::CPageWindow(CZentraProperties &model, const QString &caption, QWidget *parent)
    : QWidget(parent), FUnits(font()), FModel(model), FCaption(caption)
{
    resize(PageSize(font()));
    FModel.SetHasWindow(true);
}

CPageWindow::~CPageWindow()
{
    FModel.SetHasWindow(false);
}

// Page size in dialog units, scaled by the font. The pages' frames run from 7 to 245 across, which
// leaves a margin of 7 on both sides, and the lowest frame, on the mesh page, ends at 160 of the
// 162. A larger layout needs a larger size here.
QSize CPageWindow::PageSize(const QFont &font)
{
    const CDialogUnits units(font);
    return QSize(units.X(252), units.Y(162));
}

// Handlers set their Modified flag before they come here, so the owner finds the flag up to date.
// The handler may be unset, since a page also works without a listener.
void CPageWindow::Changed()
{
    if (FChanged)
        FChanged();
}

// A frame is a sibling of the controls it surrounds, not their parent: their coordinates stay
// relative to the page, and disabling a frame would not disable them.
QGroupBox *CPageWindow::Group(const char *text, int left, int top, int width, int height)
{
    auto *box = new QGroupBox(QString::fromLatin1(text), this);
    box->setGeometry(FUnits.Rect(left, top, width, height));
    // New widgets stack on top of older siblings. Lowered, the frame cannot cover controls made
    // before it or take their clicks, so the order of the calls does not matter.
    box->lower();
    return box;
}

// The width is fitted to the text given here. A label made with an empty text and filled later
// keeps its laid-out width, so that width must hold the longest text it will get.
QLabel *CPageWindow::Label(const char *text, int left, int top, int width, int height, Qt::Alignment align)
{
    auto *label = new QLabel(QString::fromLatin1(text), this);
    QRect place = FUnits.Rect(left, top, width, height);
    // Fonts differ from the ones the layout was made for: the text keeps
    // its whole width, growing away from the side it is aligned to.
    const int need = label->sizeHint().width();
    if (need > place.width()) {
        // QRect's right edge is left + width - 1, hence the + 1. With left 10, width 50 and a need
        // of 60, right is 59 and left becomes 0: 60 wide with the right edge where it was. Other
        // alignments keep the left edge and grow to the right.
        if (align & Qt::AlignRight)
            place.setLeft(place.right() - need + 1);
        else
            place.setWidth(need);
    }
    label->setGeometry(place);
    label->setAlignment(align);
    return label;
}

// Read-only rather than disabled, so the text can still be selected and copied.
QLineEdit *CPageWindow::ReadOnly(const char *name, int left, int top, int width, int height)
{
    QLineEdit *edit = Edit(name, left, top, width, height);
    edit->setReadOnly(true);
    return edit;
}

// The object name lets findChild reach the control. Names need to be unique within a page only:
// "quality" occurs on two pages, "name" on several.
QLineEdit *CPageWindow::Edit(const char *name, int left, int top, int width, int height)
{
    auto *edit = new QLineEdit(this);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setGeometry(FUnits.Rect(left, top, width, height));
    return edit;
}

// Adds the button to the group in call order, and the pages rely on that order as the button's
// index: the third button of the texture page's compression group is tested as 2. New buttons must
// not be put between existing ones without changing the stored values' meaning.
QRadioButton *CPageWindow::Radio(CRadioGroup &group, const char *name, const char *text, int left, int top,
                                 int width, int height)
{
    auto *button = new QRadioButton(QString::fromLatin1(text), this);
    button->setObjectName(QString::fromLatin1(name));
    QRect place = FUnits.Rect(left, top, width, height);
    // The text may need more room in another font, so the button grows to the right but never
    // shrinks below the layout's width.
    place.setWidth(std::max(place.width(), button->sizeHint().width()));
    button->setGeometry(place);
    group.Add(button);
    return button;
}

CTriStateBox *CPageWindow::Check(const char *name, const char *text, int left, int top, int width, int height)
{
    auto *box = new CTriStateBox(QString::fromLatin1(text), this);
    box->setObjectName(QString::fromLatin1(name));
    QRect place = FUnits.Rect(left, top, width, height);
    place.setWidth(std::max(place.width(), box->sizeHint().width()));
    box->setGeometry(place);
    return box;
}

// The page value is the step for the page keys, the tick value the distance between marks. The
// arrow keys move by 1 unless the caller sets another single step, as the mesh page does for its
// sliders in tenths of a percent.
CBandSlider *CPageWindow::Slider(const char *name, int left, int top, int width, int height, int lowest,
                                 int highest, int page, int tick)
{
    auto *slider = new CBandSlider(this);
    slider->setObjectName(QString::fromLatin1(name));
    slider->setGeometry(FUnits.Rect(left, top, width, height));
    slider->setRange(lowest, highest);
    slider->setSingleStep(1);
    slider->setPageStep(page);
    slider->setTickPosition(QSlider::TicksBelow);
    slider->setTickInterval(tick);
    return slider;
}

// The limits are inclusive values of the field, given to the edit itself; a page whose limit
// depends on the model calls SetRange again later.
CIntEdit *CPageWindow::IntEdit(const char *name, int left, int top, int width, int height, int lower,
                               int upper)
{
    auto *edit = new CIntEdit(this);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setGeometry(FUnits.Rect(left, top, width, height));
    edit->SetRange(lower, upper);
    return edit;
}

namespace {

// Colours in the pages' order (red lowest) and Qt's.
QColor ToQColor(uint32_t colour)
{
    // The shifts bind tighter than the masks. 0x00FF8000 gives red 0x00, green 0x80 and blue 0xFF;
    // bits above the lowest 24 are dropped.
    return QColor(int(colour & 0xFFu), int(colour >> 8 & 0xFFu), int(colour >> 16 & 0xFFu));
}

// The inverse of ToQColor: red 255, green 128, blue 0 gives 0x000080FF. Alpha is left out and the
// top byte is zero.
uint32_t FromQColor(const QColor &colour)
{
    return uint32_t(colour.red()) | uint32_t(colour.green()) << 8 | uint32_t(colour.blue()) << 16;
}

// The background's colour, image mode and wavelet quality. Slider and number field show the same
// quality and update each other; the colour button holds the chosen colour, and the three number
// labels merely repeat it.
class CBackgroundPage : public CPageWindow
{
  public:
    explicit CBackgroundPage(CZentraBackgroundProperties &model)
        : CPageWindow(model, QStringLiteral("Background")), FPage(model)
    {
        Group("Background color", 7, 5, 238, 32);
        FColour = new CColorButton(this);
        FColour->setObjectName(QStringLiteral("colour"));
        FColour->setGeometry(FUnits.Rect(15, 17, 55, 14));
        Label("R:", 82, 20, 8, 8);
        // Made empty and filled by ShowColour, so the 20 units are all the room there is for a
        // number of up to three digits.
        FRed = Label("", 91, 20, 20, 8);
        FRed->setObjectName(QStringLiteral("red"));
        Label("G:", 115, 20, 8, 8);
        FGreen = Label("", 125, 20, 20, 8);
        FGreen->setObjectName(QStringLiteral("green"));
        Label("B:", 147, 20, 8, 8);
        FBlue = Label("", 155, 20, 20, 8);
        FBlue->setObjectName(QStringLiteral("blue"));
        Group("Image", 7, 41, 238, 48);
        Group("Mode", 13, 51, 46, 33);
        Radio(FMode, "tile", "Tile", 18, 60, 27, 10);
        Radio(FMode, "stretch", "Stretch", 18, 70, 39, 12);
        Group("Quality", 64, 51, 175, 33);
        FSlider = Slider("quality", 66, 60, 141, 20, 1, 100, 10, 10);
        FEdit = IntEdit("qualityEdit", 210, 64, 23, 14, 1, 100);

        connect(FColour, &QPushButton::clicked, this, [this] { OnColour(); });
        for (QRadioButton *button : FMode.GetButtons())
            connect(button, &QRadioButton::clicked, this, [this] {
                // Compared with the snapshot on each click, so going back to the original mode
                // clears the flag again. The clicked signal comes from the user and not from
                // SetIndex, so Load does not end up here.
                FPage.FImageSetting.Modified = FMode.GetIndex() != FPage.FImageSetting.Snapshot;
                Changed();
            });
        // OnMoved decides whether the new position counts as a change, from the snapshot and the
        // range the model holds. The range comes from the model here, not from the slider's band.
        FSlider->SetMoveHandler([this](int32_t position) {
            FPage.FQuality.Modified = FSlider->OnMoved(position, FPage.FQuality.Snapshot,
                                                       FPage.FQualityRange.Low, FPage.FQualityRange.High);
            // Setting the text emits textChanged but not textEdited, so the field's handler below
            // does not run and the two controls do not call each other in a circle.
            FEdit->setText(QString::number(position));
            Changed();
        });
        connect(FEdit, &QLineEdit::textEdited, this, [this] {
            // Starts at the field's lower limit so that a defined number goes on to the slider
            // whatever the field holds while it is being typed in.
            int32_t quality = 1;
            FEdit->Exchange(true, &quality);
            // Moves the slider to the typed value with its present band kept, then applies the
            // same rule as a drag. The field's own text is not rewritten, which would disturb the
            // typing.
            FSlider->Load(quality, FSlider->GetBandLow(), FSlider->GetBandHigh());
            FPage.FQuality.Modified = FSlider->OnMoved(quality, FPage.FQuality.Snapshot,
                                                       FPage.FQualityRange.Low, FPage.FQualityRange.High);
            Changed();
        });
    }

    void Load(bool force) override
    {
        // Exchange with false brings the value into the control, with true it reads the control
        // out; Save uses the second. The unforced load skips an entry the user has changed, so a
        // refresh from the model does not undo pending edits.
        if (force || !FPage.FColour.Modified)
            FColour->Exchange(false, &FPage.FColour.Value);
        if (force || !FPage.FImageSetting.Modified)
            FMode.SetIndex(FPage.FImageSetting.Value);
        if (force || !FPage.FQuality.Modified) {
            FSlider->Load(FPage.FQuality.Value, FPage.FQualityRange.Low, FPage.FQualityRange.High);
            // The text is taken from the slider after its load, not from the model, so both show
            // the same number even if the slider limited the value.
            FEdit->setText(QString::number(FSlider->value()));
        }
        // Read from the button because it may still hold the user's unsaved colour, which the
        // model's Value does not have yet.
        ShowColour(FColour->GetColour());
        // Enabling follows the model on each load, whether or not values were kept: the mode needs
        // an image, the quality a wavelet image.
        for (QRadioButton *button : FMode.GetButtons())
            button->setEnabled(FPage.FHasImage);
        FSlider->setEnabled(FPage.FHasWaveletImage);
        FEdit->setEnabled(FPage.FHasWaveletImage);
    }

    // Writes each entry, changed or not; whoever applies the values has the Modified flags to tell
    // them apart. The band is stored beside the quality, so a later Load can restore both.
    void Save() override
    {
        FColour->Exchange(true, &FPage.FColour.Value);
        FPage.FImageSetting.Value = FMode.GetIndex();
        FPage.FQuality.Value = FSlider->value();
        FPage.FQualityRange.Low = FSlider->GetBandLow();
        FPage.FQualityRange.High = FSlider->GetBandHigh();
    }

  private:
    void ShowColour(uint32_t colour)
    {
        FRed->setText(QString::number(colour & 0xFFu));
        FGreen->setText(QString::number(colour >> 8 & 0xFFu));
        FBlue->setText(QString::number(colour >> 16 & 0xFFu));
    }

    // Runs the colour dialog modally. Cancelling leaves button, labels and flag as they were.
    void OnColour()
    {
        QColorDialog dialog(ToQColor(FColour->GetColour()), this);
        dialog.setObjectName(QStringLiteral("ColourDialog"));
        if (dialog.exec() != QDialog::Accepted)
            return;
        uint32_t chosen = FromQColor(dialog.selectedColor());
        FColour->Exchange(false, &chosen);
        ShowColour(chosen);
        // Choosing the snapshot's colour again clears the flag.
        FPage.FColour.Modified = chosen != FPage.FColour.Snapshot;
        Changed();
    }

    CZentraBackgroundProperties &FPage;
    // The controls are children of the page and Qt deletes them with it; these pointers do not own
    // them.
    CColorButton *FColour;
    QLabel *FRed, *FGreen, *FBlue;
    CRadioGroup FMode;
    CBandSlider *FSlider;
    CIntEdit *FEdit;
};

// Size limits, size selection and compression of textures. The size sliders work on exponents of
// two, and the fields beside them show the resulting size in pixels. The quality controls follow
// the chosen compression.
class CTexturePage : public CPageWindow
{
  public:
    explicit CTexturePage(CZentraTextureProperties &model)
        : CPageWindow(model, QStringLiteral("Texture")), FPage(model)
    {
        Group("Texture map options", 7, 7, 238, 75);
        Group("Size selection method", 13, 17, 88, 58);
        Radio(FMethod, "lower", "Lower", 18, 27, 35, 10);
        Radio(FMethod, "nearest", "Nearest", 18, 38, 41, 10);
        Radio(FMethod, "higher", "Higher", 18, 49, 37, 10);
        Radio(FMethod, "useMax", "Use max as size", 18, 60, 67, 10);
        Group("Maximum texture size", 104, 17, 135, 58);
        Label("X", 111, 34, 5, 8);
        Label("Y", 111, 56, 5, 8);
        // Positions are exponents: 0 shows 1, 8 shows 256 and 11 shows 2048, which is also the
        // field's upper limit. Both limits and the clamp in Load must change together.
        FWidth = Slider("width", 116, 28, 95, 18, 0, 11, 4, 1);
        FWidthEdit = IntEdit("widthEdit", 212, 31, 23, 14, 1, 1 << 11);
        // The size is set with the slider alone, because a typed number such as 300 would have no
        // slider position.
        FWidthEdit->setReadOnly(true);
        FHeight = Slider("height", 116, 50, 95, 18, 0, 11, 4, 1);
        FHeightEdit = IntEdit("heightEdit", 212, 53, 23, 14, 1, 1 << 11);
        FHeightEdit->setReadOnly(true);
        Group("Image compression", 7, 84, 238, 50);
        Radio(FKind, "lossless", "24-bit lossless", 15, 95, 59, 10);
        Radio(FKind, "paletted", "8-bit paletted", 15, 107, 57, 10);
        Radio(FKind, "wavelet", "Wavelet", 15, 119, 43, 10);
        Group("Wavelet Image Quality", 98, 96, 141, 31);
        FQuality = Slider("quality", 100, 104, 111, 18, 1, 100, 10, 10);
        FQualityEdit = IntEdit("qualityEdit", 212, 107, 23, 14, 1, 100);

        for (QRadioButton *button : FMethod.GetButtons())
            connect(button, &QRadioButton::clicked, this, [this] {
                FPage.FMethod.Modified = FMethod.GetIndex() != FPage.FMethod.Snapshot;
                Changed();
            });
        for (QRadioButton *button : FKind.GetButtons())
            connect(button, &QRadioButton::clicked, this, [this] {
                // The index is read once and serves both the flag and the quality controls, which
                // must follow the choice at once and not at the next load.
                const int32_t index = FKind.GetIndex();
                FPage.FImageKind.Modified = index != FPage.FImageKind.Snapshot;
                EnableQuality(index);
                Changed();
            });
        FWidth->SetMoveHandler([this](int32_t position) {
            // The flag and the range are about exponents, as the model stores them; only the text
            // is turned into a size.
            FPage.FWidthExponent.Modified = FWidth->OnMoved(position, FPage.FWidthExponent.Snapshot,
                                                            FPage.FWidthRange.Low, FPage.FWidthRange.High);
            FWidthEdit->setText(QString::number(1 << position));
            Changed();
        });
        FHeight->SetMoveHandler([this](int32_t position) {
            FPage.FHeightExponent.Modified = FHeight->OnMoved(
                position, FPage.FHeightExponent.Snapshot, FPage.FHeightRange.Low, FPage.FHeightRange.High);
            FHeightEdit->setText(QString::number(1 << position));
            Changed();
        });
        FQuality->SetMoveHandler([this](int32_t position) {
            FPage.FQuality.Modified = FQuality->OnMoved(position, FPage.FQuality.Snapshot,
                                                        FPage.FQualityRange.Low, FPage.FQualityRange.High);
            FQualityEdit->setText(QString::number(position));
            Changed();
        });
        // As on the background page: the typed value moves the slider with its band kept and is
        // then judged like a drag, while the text stays as typed.
        connect(FQualityEdit, &QLineEdit::textEdited, this, [this] {
            int32_t quality = 1;
            FQualityEdit->Exchange(true, &quality);
            FQuality->Load(quality, FQuality->GetBandLow(), FQuality->GetBandHigh());
            FPage.FQuality.Modified = FQuality->OnMoved(quality, FPage.FQuality.Snapshot,
                                                        FPage.FQualityRange.Low, FPage.FQualityRange.High);
            Changed();
        });
    }

    // Each entry is kept or reloaded on its own, so an edited width does not hold back a new
    // height. The number fields and the enabling come last because they are derived from the
    // controls, which by then hold either the model's value or the user's.
    void Load(bool force) override
    {
        if (force || !FPage.FMethod.Modified)
            FMethod.SetIndex(FPage.FMethod.Value);
        if (force || !FPage.FImageKind.Modified)
            FKind.SetIndex(FPage.FImageKind.Value);
        if (force || !FPage.FWidthExponent.Modified)
            FWidth->Load(FPage.FWidthExponent.Value, FPage.FWidthRange.Low, FPage.FWidthRange.High);
        if (force || !FPage.FHeightExponent.Modified)
            FHeight->Load(FPage.FHeightExponent.Value, FPage.FHeightRange.Low, FPage.FHeightRange.High);
        if (force || !FPage.FQuality.Modified)
            FQuality->Load(FPage.FQuality.Value, FPage.FQualityRange.Low, FPage.FQualityRange.High);
        // The clamp keeps the shift count valid, as shifting by a negative count is undefined. It
        // runs outside the Modified tests: the text follows the slider's position, also when that
        // is an unsaved edit.
        FWidthEdit->setText(QString::number(1 << std::clamp(FWidth->value(), 0, 11)));
        FHeightEdit->setText(QString::number(1 << std::clamp(FHeight->value(), 0, 11)));
        FQualityEdit->setText(QString::number(FQuality->value()));
        EnableQuality(FKind.GetIndex());
    }

    void Save() override
    {
        FPage.FMethod.Value = FMethod.GetIndex();
        FPage.FImageKind.Value = FKind.GetIndex();
        SaveSlider(FWidth, FPage.FWidthExponent.Value, FPage.FWidthRange);
        SaveSlider(FHeight, FPage.FHeightExponent.Value, FPage.FHeightRange);
        SaveSlider(FQuality, FPage.FQuality.Value, FPage.FQualityRange);
    }

  private:
    // Stores position and band together. The band says which range of values the slider stands
    // for, so saving the position alone would pair it with an outdated range.
    static void SaveSlider(const CBandSlider *slider, int32_t &value, CPageRange<int32_t> &range)
    {
        value = slider->value();
        range.Low = slider->GetBandLow();
        range.High = slider->GetBandHigh();
    }

    void EnableQuality(int32_t kind)
    {
        // 2 is the index of "Wavelet", the third button added to FKind. Any other index, including
        // that of a group without a choice, disables the quality.
        FQuality->setEnabled(kind == 2);
        FQualityEdit->setEnabled(kind == 2);
    }

    CZentraTextureProperties &FPage;
    CRadioGroup FMethod;
    CRadioGroup FKind;
    CBandSlider *FWidth, *FHeight, *FQuality;
    CIntEdit *FWidthEdit, *FHeightEdit, *FQualityEdit;
};

// The counts, the geometry compression the meshes hold (shown, not edited:
// the export writes its meshes uncompressed) and the polygon reduction:
// on or off, the amount removed as a slider, the polygons that remain and
// a percentage, the weighted mode, and joining coincident vertices within
// a factor. Meshes with equal settings make one level of detail.
class CMeshPage : public CPageWindow
{
  public:
    explicit CMeshPage(CZentraMeshProperties &model)
        : CPageWindow(model, QStringLiteral("Mesh")), FPage(model)
    {
        const auto right = Qt::AlignRight | Qt::AlignVCenter;
        Group("Object Information", 7, 6, 80, 36);
        Label("Polygons:", 11, 18, 33, 8, right);
        FPolygons = ReadOnly("polygons", 46, 17, 38, 11);
        Label("Vertices:", 11, 29, 33, 8, right);
        FVertices = ReadOnly("vertices", 46, 28, 38, 11);

        // The untitled frame starts at the same height, 6, as the check box that serves as its
        // heading. The tool tip belongs to the frame and explains why the controls in it are
        // disabled.
        QGroupBox *compression = Group("", 92, 6, 153, 64);
        compression->setToolTip(QStringLiteral("The export writes meshes without geometry compression"));
        FCompression = OnFrame(Check("compression", "Geometry compression", 98, 6, 87, 10));
        FCompressionLabels[0] = Label("Vertices", 98, 22, 40, 8);
        FVertexLevel = Slider("vertexLevel", 140, 17, 99, 17, 0, 8, 4, 1);
        FCompressionLabels[1] = Label("Low", 140, 35, 16, 8);
        FCompressionLabels[2] = Label("High", 221, 35, 18, 8, right);
        FCompressionLabels[3] = Label("UVVertices", 98, 50, 40, 8);
        FUVLevel = Slider("uvLevel", 140, 45, 99, 17, 0, 6, 3, 1);

        Group("", 7, 74, 238, 86);
        FReduction = OnFrame(Check("reduction", "Polygon reduction", 13, 74, 73, 10));
        Group("Reduction", 13, 85, 226, 43);
        // Positions are tenths of a percent, so 1000 is 100 % and 255 is 25.5 %. The factor slider
        // below uses the same scale.
        FAmount = Slider("amount", 15, 95, 145, 17, 0, 1000, 100, 50);
        // One arrow key press is ten tenths, a whole percent.
        FAmount->setSingleStep(10);
        // The range is empty until ShowRemaining sets it from the polygon counts of the model.
        FRemaining = IntEdit("remaining", 163, 96, 40, 12, 0, 0);
        Label("Polygons", 206, 98, 31, 8);
        FPercent = PercentEdit("percent", 163, 111, 40, 12);
        Label("%", 206, 113, 8, 8);
        FHighQuality = Check("highQuality", "High quality reduction", 19, 114, 90, 10);
        Group("", 13, 131, 226, 27);
        FJoin = OnFrame(Check("join", "Join coincident vertices", 19, 131, 90, 10));
        FFactorLabel = Label("Factor", 18, 145, 21, 8);
        FFactor = Slider("factor", 41, 140, 119, 17, 0, 1000, 100, 50);
        FFactor->setSingleStep(10);
        FFactorPercent = PercentEdit("factorPercent", 163, 142, 40, 12);
        Label("%", 206, 144, 8, 8);

        // The check box works out modified itself, from the snapshot it was given in Load, and
        // passes it with the new state: 0 is off, 1 is checked, and the remaining state is
        // undecided.
        FReduction->SetClickHandler([this](int32_t state, bool modified) {
            FPage.FReduction.Modified = modified;
            // Checked refers to every bound mesh, undecided to those whose
            // reduction is on.
            if (state != 0) {
                FPage.FPolygonTotal = state == 1 ? FPage.FUnreducedPolygons : FPage.FReduciblePolygons;
                // Total and amount must be in the model before ShowRemaining asks it for the
                // remaining polygons. When reduction is switched off neither is touched, as the
                // unreduced count is shown then.
                FPage.FAmount.Value = static_cast<float>(FAmount->value());
            }
            ShowRemaining();
            EnableReduction();
            Changed();
        });
        FHighQuality->SetClickHandler([this](int32_t, bool modified) {
            FPage.FHighQuality.Modified = modified;
            Changed();
        });
        FJoin->SetClickHandler([this](int32_t, bool modified) {
            FPage.FJoin.Modified = modified;
            // The factor controls depend on this box, so they are enabled or disabled again with
            // each click.
            EnableReduction();
            Changed();
        });
        FAmount->SetMoveHandler([this](int32_t position) {
            FPage.FAmount.Modified = MovedF(FAmount, position, FPage.FAmount, FPage.FAmountRange);
            // The value goes into the model at once, not first in Save, because ShowRemaining has
            // the model work out the polygons from it.
            FPage.FAmount.Value = static_cast<float>(position);
            // Tenths to percent: position 375 is formatted from 37.5. Setting the text does not
            // emit textEdited, so the percent handler stays out of it.
            FPercent->setText(FPercent->Format(static_cast<float>(position) * 0.1f));
            ShowRemaining();
            Changed();
        });
        FFactor->SetMoveHandler([this](int32_t position) {
            FPage.FFactor.Modified = MovedF(FFactor, position, FPage.FFactor, FPage.FFactorRange);
            FPage.FFactor.Value = static_cast<float>(position);
            FFactorPercent->setText(FFactorPercent->Format(static_cast<float>(position) * 0.1f));
            Changed();
        });
        connect(FPercent, &QLineEdit::textEdited, this, [this] {
            float percent = 0.0f;
            FPercent->Exchange(true, &percent);
            // 37.5 % becomes an amount of 375. SetAmount reports the change; afterwards the
            // polygon count is refreshed, but not the percent field the user is typing in.
            SetAmount(percent * 10.0f);
            ShowRemaining();
        });
        connect(FRemaining, &QLineEdit::textEdited, this, [this] {
            int32_t remaining = 0;
            FRemaining->Exchange(true, &remaining);
            // The model turns the wanted polygon count into an amount. Percentage and slider
            // follow, while the count itself is left as typed.
            SetAmount(FPage.AmountForRemaining(remaining));
            // Taken from the amount and not from the slider, which holds whole tenths: an amount
            // of 333.5 puts the slider at 333 but is formatted from 33.35.
            FPercent->setText(FPercent->Format(FPage.FAmount.Value * 0.1f));
        });
        connect(FFactorPercent, &QLineEdit::textEdited, this, [this] {
            float percent = 0.0f;
            FFactorPercent->Exchange(true, &percent);
            FPage.FFactor.Value = percent * 10.0f;
            // Truncated for the slider only: 12.37 % gives a value of 123.7 and position 123. The
            // model keeps the decimal value.
            const auto position = static_cast<int32_t>(FPage.FFactor.Value);
            // The slider is loaded with its present band first; MovedF then judges the position
            // and closes the band if the range was open.
            FFactor->Load(position, FFactor->GetBandLow(), FFactor->GetBandHigh());
            FPage.FFactor.Modified = MovedF(FFactor, position, FPage.FFactor, FPage.FFactorRange);
            Changed();
        });
    }

    // The counts are refreshed on each load, the editable entries only when forced or unchanged.
    // The boxes are given value and snapshot, which they need to tell later whether a click is a
    // change.
    void Load(bool force) override
    {
        FPolygons->setText(QString::number(FPage.FPolygons));
        FVertices->setText(QString::number(FPage.FVertices));
        if (force || !FPage.FCompression.Modified)
            FCompression->Load(FPage.FCompression.Value, FPage.FCompression.Snapshot);
        if (force || !FPage.FVertexLevel.Modified)
            FVertexLevel->Load(FPage.FVertexLevel.Value, FPage.FVertexLevelRange.Low,
                               FPage.FVertexLevelRange.High);
        if (force || !FPage.FUVLevel.Modified)
            FUVLevel->Load(FPage.FUVLevel.Value, FPage.FUVLevelRange.Low, FPage.FUVLevelRange.High);
        if (force || !FPage.FReduction.Modified)
            FReduction->Load(FPage.FReduction.Value, FPage.FReduction.Snapshot);
        if (force || !FPage.FHighQuality.Modified)
            FHighQuality->Load(FPage.FHighQuality.Value, FPage.FHighQuality.Snapshot);
        if (force || !FPage.FJoin.Modified)
            FJoin->Load(FPage.FJoin.Value, FPage.FJoin.Snapshot);
        if (force || !FPage.FAmount.Modified) {
            FAmount->Load(static_cast<int32_t>(FPage.FAmount.Value),
                          static_cast<int32_t>(FPage.FAmountRange.Low),
                          static_cast<int32_t>(FPage.FAmountRange.High));
            // Belongs to the slider's condition: reloading the percentage alone would show a
            // number that does not match an amount the user has moved.
            FPercent->setText(FPercent->Format(FPage.FAmount.Value * 0.1f));
        }
        if (force || !FPage.FFactor.Modified) {
            FFactor->Load(static_cast<int32_t>(FPage.FFactor.Value),
                          static_cast<int32_t>(FPage.FFactorRange.Low),
                          static_cast<int32_t>(FPage.FFactorRange.High));
            FFactorPercent->setText(FFactorPercent->Format(FPage.FFactor.Value * 0.1f));
        }
        // Must follow the loading of the reduction box and the amount, since it reads the box's
        // state and the model's remaining count.
        ShowRemaining();
        // Shown as the meshes hold it; nothing here changes it.
        FCompression->setEnabled(false);
        FVertexLevel->setEnabled(false);
        FUVLevel->setEnabled(false);
        for (QLabel *label : FCompressionLabels)
            label->setEnabled(false);
        // Last, because it reads the states of the reduction and join boxes as they are now,
        // loaded or kept.
        EnableReduction();
    }

    void Save() override
    {
        FPage.FCompression.Value = FCompression->GetState();
        SaveSlider(FVertexLevel, FPage.FVertexLevel.Value, FPage.FVertexLevelRange);
        SaveSlider(FUVLevel, FPage.FUVLevel.Value, FPage.FUVLevelRange);
        FPage.FReduction.Value = FReduction->GetState();
        FPage.FHighQuality.Value = FHighQuality->GetState();
        FPage.FJoin.Value = FJoin->GetState();
        // The amount comes from the percent field because the slider would cut it to whole tenths:
        // 33.35 % is stored as 333.5, where the slider has 333. The factor is stored the same way,
        // while the bands still come from the sliders.
        float percent = 0.0f;
        FPercent->Exchange(true, &percent);
        FPage.FAmount.Value = percent * 10.0f;
        FPage.FAmountRange.Low = static_cast<float>(FAmount->GetBandLow());
        FPage.FAmountRange.High = static_cast<float>(FAmount->GetBandHigh());
        FFactorPercent->Exchange(true, &percent);
        FPage.FFactor.Value = percent * 10.0f;
        FPage.FFactorRange.Low = static_cast<float>(FFactor->GetBandLow());
        FPage.FFactorRange.High = static_cast<float>(FFactor->GetBandHigh());
    }

  private:
    // A check box that heads a frame sits on its top line: it paints its
    // own background so that the line does not run through its text.
    static CTriStateBox *OnFrame(CTriStateBox *box)
    {
        // The box must also be raised, since it has to paint over the frame and not under it.
        box->setAutoFillBackground(true);
        box->raise();
        return box;
    }

    // A percentage from 0 to 100. The handlers multiply it by ten to reach the sliders' scale of 0
    // to 1000.
    CFloatEdit *PercentEdit(const char *name, int left, int top, int width, int height)
    {
        auto *edit = new CFloatEdit(this);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setGeometry(FUnits.Rect(left, top, width, height));
        edit->SetFormat(0.0f, 100.0f, 3, 2);
        return edit;
    }

    // For the whole-number sliders. The amount and the factor are not saved this way, as their
    // values are decimal.
    static void SaveSlider(const CBandSlider *slider, int32_t &value, CPageRange<int32_t> &range)
    {
        value = slider->value();
        range.Low = slider->GetBandLow();
        range.High = slider->GetBandHigh();
    }

    // The page rule for a move of a slider over a decimal value: an open
    // band closes, and every position then counts as a change.
    static bool MovedF(CBandSlider *slider, int32_t position, CPageValue<float> &value,
                       CPageRange<float> &range)
    {
        // Read before the range is handed to SliderMovedF, which may close it; afterwards the old
        // state could not be told. A closed range has a negative upper end.
        const bool open = range.High >= 0.0f;
        const bool modified =
            CZentraProperties::SliderMovedF(position, value.Snapshot, range.Low, range.High);
        // The slider keeps a band of its own, and Save writes that one back into the model.
        // Without closing it here the next Save would open the range again.
        if (open)
            slider->SetBand(-1, -1);
        return modified;
    }

    // A typed amount moves the slider as a drag would.
    void SetAmount(float amount)
    {
        FPage.FAmount.Value = amount;
        // The slider takes the whole part, while the model has the full amount from the line
        // above, which the remaining polygons and the percentage are worked out from.
        const auto position = static_cast<int32_t>(amount);
        FAmount->Load(position, FAmount->GetBandLow(), FAmount->GetBandHigh());
        // After the load, which still needs the slider's band: MovedF may set it to -1, -1.
        FPage.FAmount.Modified = MovedF(FAmount, position, FPage.FAmount, FPage.FAmountRange);
        Changed();
    }

    // Shows the polygons left after the reduction and adapts the field's upper limit to them. It
    // only writes the field, so it can be called from any handler without starting another change.
    void ShowRemaining()
    {
        // With reduction off every polygon is written.
        const bool off = FReduction->GetState() == 0;
        const int32_t shown = off ? FPage.FUnreducedPolygons : FPage.GetRemainingPolygons();
        // The shown count is part of the maximum, so it fits the range even when it exceeds the
        // total: with a total of 300 and 500 polygons shown, the range is 0 to 500.
        FRemaining->SetRange(0, std::max({0, FPage.FPolygonTotal, shown}));
        FRemaining->setText(QString::number(shown));
    }

    // Undecided counts as on, so a selection with mixed settings can still be edited. The factor
    // needs both reduction and joining: with reduction off it is disabled even if the join box is
    // checked.
    void EnableReduction()
    {
        const bool on = FReduction->GetState() != 0;
        for (QWidget *control :
             std::initializer_list<QWidget *>{FAmount, FRemaining, FPercent, FHighQuality, FJoin})
            control->setEnabled(on);
        const bool join = on && FJoin->GetState() != 0;
        for (QWidget *control : std::initializer_list<QWidget *>{FFactorLabel, FFactor, FFactorPercent})
            control->setEnabled(join);
    }

    CZentraMeshProperties &FPage;
    QLineEdit *FPolygons, *FVertices;
    CTriStateBox *FCompression;
    CBandSlider *FVertexLevel, *FUVLevel;
    QLabel *FCompressionLabels[4];
    CTriStateBox *FReduction, *FHighQuality, *FJoin;
    CBandSlider *FAmount, *FFactor;
    CIntEdit *FRemaining;
    CFloatEdit *FPercent, *FFactorPercent;
    QLabel *FFactorLabel;
};

// Shading type and bilinear filtering can be edited; name, textures and their resolutions are for
// reading and are refreshed on each load.
class CMaterialPage : public CPageWindow
{
  public:
    explicit CMaterialPage(CZentraMaterialProperties &model)
        : CPageWindow(model, QStringLiteral("Material")), FPage(model)
    {
        Label("Name:", 7, 9, 22, 8);
        FName = ReadOnly("name", 31, 8, 214, 12);
        Group("Shading type", 7, 24, 238, 40);
        Radio(FShading, "constant", "Constant", 32, 42, 53, 10);
        Radio(FShading, "gouraud", "Gouraud", 98, 42, 53, 10);
        Radio(FShading, "phong", "Phong", 166, 42, 53, 10);
        Group("Options", 7, 68, 238, 30);
        FBilinear = Check("bilinear", "Bilinear Filtering", 17, 81, 65, 10);
        Group("Texture used", 7, 103, 238, 52);
        // The three tables run in parallel, and the same index picks the model's texture name and
        // resolution in Load. Their order must therefore match the model's.
        static const char *const captions[] = {"Texture:", "Reflection texture:", "Bump texture:"};
        static const char *const names[] = {"texture", "reflection", "bump"};
        static const char *const sizes[] = {"textureSize", "reflectionSize", "bumpSize"};
        for (int i = 0; i < 3; ++i) {
            // Rows are 12 units apart, so the fields stand at 116, 128 and 140. The captions sit 2
            // units lower to line up with the text inside the fields.
            Label(captions[i], 13, 118 + 12 * i, 65, 8);
            FTextures[i] = ReadOnly(names[i], 80, 116 + 12 * i, 117, 11);
            FSizes[i] = ReadOnly(sizes[i], 201, 116 + 12 * i, 38, 11);
        }
        Label("Resolution", 201, 107, 36, 8);

        for (QRadioButton *button : FShading.GetButtons())
            connect(button, &QRadioButton::clicked, this, [this] {
                FPage.FShading.Modified = FShading.GetIndex() != FPage.FShading.Snapshot;
                Changed();
            });
        // The state is ignored here because Save reads it from the box; the flag alone has to be
        // current at once.
        FBilinear->SetClickHandler([this](int32_t, bool modified) {
            FPage.FBilinear.Modified = modified;
            Changed();
        });
    }

    void Load(bool force) override
    {
        FName->setText(ZentraText(FPage.FName));
        for (int i = 0; i < 3; ++i) {
            FTextures[i]->setText(ZentraText(FPage.FTextures[i]));
            FSizes[i]->setText(ZentraText(FPage.FResolutions[i]));
        }
        // An index the user has changed stays in the group until Save takes it, even though the
        // texture names above have been refreshed.
        if (force || !FPage.FShading.Modified)
            FShading.SetIndex(FPage.FShading.Value);
        if (force || !FPage.FBilinear.Modified)
            FBilinear->Load(FPage.FBilinear.Value, FPage.FBilinear.Snapshot);
    }

    void Save() override
    {
        FPage.FShading.Value = FShading.GetIndex();
        FPage.FBilinear.Value = FBilinear->GetState();
    }

  private:
    CZentraMaterialProperties &FPage;
    QLineEdit *FName;
    CRadioGroup FShading;
    CTriStateBox *FBilinear;
    QLineEdit *FTextures[3];
    QLineEdit *FSizes[3];
};

// Counts of the whole export for reading, and three texts that can be edited. The texts are
// compared and stored as bytes through EditedBytes, so a text that was merely displayed keeps its
// original encoding.
class CHeaderPage : public CPageWindow
{
  public:
    explicit CHeaderPage(CZentraHeaderProperties &model)
        : CPageWindow(model, QStringLiteral("Header")), FPage(model)
    {
        const auto right = Qt::AlignRight | Qt::AlignVCenter;
        Group("Object Data", 7, 7, 120, 47);
        Label("Objects:", 13, 17, 42, 8, right);
        FObjects = ReadOnly("objects", 57, 16, 36, 11);
        Label("Polygons:", 13, 28, 42, 8, right);
        FPolygons = ReadOnly("polygons", 57, 27, 40, 11);
        Label("Vertices:", 13, 40, 42, 8, right);
        FVertices = ReadOnly("vertices", 57, 39, 40, 11);
        Group("", 128, 7, 117, 47);
        Label("Hidden:", 133, 17, 36, 8, right);
        FHidden = ReadOnly("hidden", 171, 16, 40, 11);
        Label("Materials:", 133, 28, 36, 8, right);
        FMaterials = ReadOnly("materials", 171, 27, 40, 11);
        Label("Textures:", 133, 40, 36, 8, right);
        FTextures = ReadOnly("textures", 171, 39, 40, 11);
        Group("Object Information", 7, 56, 238, 94);
        Label("Object Name", 18, 66, 60, 8);
        FName = Edit("name", 18, 75, 218, 14);
        Label("Author", 18, 92, 60, 8);
        FAuthor = Edit("author", 18, 101, 218, 14);
        Label("Organization", 18, 118, 60, 8);
        FOrganization = Edit("organization", 18, 127, 218, 14);

        // The handler captures the model's entry by reference and the edit as a pointer. Both
        // outlast the constructor: the reference parameter is bound to the model's member, not to
        // a local copy.
        auto watch = [this](QLineEdit *edit, CPageValue<std::string> &value) {
            // textChanged also fires when the program sets the text, unlike textEdited, so Load
            // has to silence this handler with FLoading.
            connect(edit, &QLineEdit::textChanged, this, [this, edit, &value] {
                if (FLoading)
                    return;
                // The snapshot serves as the old bytes: while its text is shown, EditedBytes
                // returns the snapshot itself and the entry is unchanged. Typing the original text
                // again clears the flag too.
                value.Modified = EditedBytes(edit, value.Snapshot) != value.Snapshot;
                Changed();
            });
        };
        watch(FName, FPage.FName);
        watch(FAuthor, FPage.FAuthor);
        watch(FOrganization, FPage.FOrganization);
    }

    void Load(bool force) override
    {
        // Set while the texts are replaced. Otherwise each setText would recompute a Modified flag
        // and report a change the user did not make. It must be cleared on every way out of this
        // method.
        FLoading = true;
        FMaterials->setText(QString::number(FPage.FMaterials));
        FTextures->setText(QString::number(FPage.FTextures));
        FObjects->setText(QString::number(FPage.FObjects));
        FPolygons->setText(QString::number(FPage.FPolygons));
        FVertices->setText(QString::number(FPage.FVertices));
        FHidden->setText(QString::number(FPage.FHidden));
        if (force || !FPage.FName.Modified)
            FName->setText(ZentraText(FPage.FName.Value));
        if (force || !FPage.FAuthor.Modified)
            FAuthor->setText(ZentraText(FPage.FAuthor.Value));
        if (force || !FPage.FOrganization.Modified)
            FOrganization->setText(ZentraText(FPage.FOrganization.Value));
        FLoading = false;
    }

    void Save() override
    {
        // Compared with the current value here, not with the snapshot: if the field still shows
        // that value its bytes are kept, otherwise the text is stored as UTF-8.
        FPage.FName.Value = EditedBytes(FName, FPage.FName.Value);
        FPage.FAuthor.Value = EditedBytes(FAuthor, FPage.FAuthor.Value);
        FPage.FOrganization.Value = EditedBytes(FOrganization, FPage.FOrganization.Value);
    }

  private:
    CZentraHeaderProperties &FPage;
    bool FLoading = false;
    QLineEdit *FObjects, *FPolygons, *FVertices, *FMaterials, *FTextures, *FHidden;
    QLineEdit *FName, *FAuthor, *FOrganization;
};

// Name, type, position and size of the selected node, for reading; the hidden state is the one
// entry to edit.
class CNodePage : public CPageWindow
{
  public:
    explicit CNodePage(CZentraNodeProperties &model)
        : CPageWindow(model, QStringLiteral("General")), FPage(model)
    {
        Group("Object Information", 7, 7, 238, 40);
        Label("Object Type:", 15, 20, 42, 8, Qt::AlignRight | Qt::AlignVCenter);
        FType = ReadOnly("type", 61, 18, 174, 12);
        Label("Name:", 35, 32, 22, 8, Qt::AlignRight | Qt::AlignVCenter);
        FName = ReadOnly("name", 61, 31, 174, 12);
        Group("Position:", 7, 48, 118, 44);
        Group("Dimension:", 127, 48, 118, 44);
        static const char *const axes[] = {"X:", "Y:", "Z:"};
        static const char *const positions[] = {"positionX", "positionY", "positionZ"};
        static const char *const dimensions[] = {"dimensionX", "dimensionY", "dimensionZ"};
        // One row per axis, 11 units apart, with index 0 to 2 for X, Y and Z in the fields and in
        // the model's arrays alike.
        for (int i = 0; i < 3; ++i) {
            Label(axes[i], 50, 59 + 11 * i, 9, 8);
            FPosition[i] = ReadOnly(positions[i], 61, 58 + 11 * i, 56, 10);
            Label(axes[i], 171, 59 + 11 * i, 9, 8);
            FDimension[i] = ReadOnly(dimensions[i], 182, 58 + 11 * i, 56, 10);
        }
        Group("Visibility", 7, 95, 238, 26);
        FHidden = Check("hidden", "Hide Object(s)", 17, 106, 61, 10);
        FHidden->SetClickHandler([this](int32_t, bool modified) {
            FPage.FHidden.Modified = modified;
            Changed();
        });
    }

    void Load(bool force) override
    {
        FName->setText(ZentraText(FPage.FName));
        FType->setText(ZentraText(FPage.FType));
        for (int i = 0; i < 3; ++i) {
            FPosition[i]->setText(Number(FPage.FPosition[i]));
            FDimension[i]->setText(Number(FPage.FDimension[i]));
        }
        if (force || !FPage.FHidden.Modified)
            FHidden->Load(FPage.FHidden.Value, FPage.FHidden.Snapshot);
    }

    // Stores the state as the box has it, so an undecided box stays undecided and does not become
    // a yes or no for the whole selection.
    void Save() override { FPage.FHidden.Value = FHidden->GetState(); }

  private:
    CZentraNodeProperties &FPage;
    QLineEdit *FType, *FName;
    QLineEdit *FPosition[3], *FDimension[3];
    CTriStateBox *FHidden;
};

// The page for a model without a page of its own. It has nothing to load or save and leaves both
// to the base class. The label is centred across: (252 - 130) / 2 = 61.
class CEmptyPage : public CPageWindow
{
  public:
    explicit CEmptyPage(CZentraProperties &model) : CPageWindow(model, QString())
    {
        Label("Make a selection to modify properties", 61, 87, 130, 11);
    }
};

// The export's speech: what the model gave and what the file will carry.
class CSoundPage : public CPageWindow
{
  public:
    // All four fields are read-only, so no handlers are connected and Changed is not called from
    // this page.
    explicit CSoundPage(CZentraSoundProperties &model)
        : CPageWindow(model, QStringLiteral("Sound")), FPage(model)
    {
        Group("Sound options", 7, 7, 238, 75);
        const auto right = Qt::AlignRight | Qt::AlignVCenter;
        Label("Name:", 13, 20, 44, 8, right);
        FName = ReadOnly("soundName", 61, 18, 174, 12);
        Label("Source:", 13, 34, 44, 8, right);
        FSource = ReadOnly("source", 61, 32, 174, 12);
        Label("Length:", 13, 48, 44, 8, right);
        FLength = ReadOnly("length", 61, 46, 174, 12);
        Label("Saved as:", 13, 62, 44, 8, right);
        FSaved = ReadOnly("saved", 61, 60, 174, 12);
    }

    // The force argument has no effect: there are no edits to keep, so the texts are replaced on
    // each load.
    void Load(bool) override
    {
        FName->setText(ZentraText(FPage.FName));
        FSource->setText(ZentraText(FPage.FSource));
        FLength->setText(ZentraText(FPage.FLength));
        FSaved->setText(ZentraText(FPage.FSaved));
    }

  private:
    CZentraSoundProperties &FPage;
    QLineEdit *FName, *FSource, *FLength, *FSaved;
};

// The model's bone behind a dummy node.
class CBonePage : public CPageWindow
{
  public:
    // The same read-only layout as the sound page, with two counts side by side in the last row.
    explicit CBonePage(CZentraBoneProperties &model)
        : CPageWindow(model, QStringLiteral("Bone")), FPage(model)
    {
        Group("Bone options", 7, 7, 238, 75);
        const auto right = Qt::AlignRight | Qt::AlignVCenter;
        Label("Bone:", 13, 19, 44, 8, right);
        FName = ReadOnly("boneName", 61, 17, 174, 12);
        Label("Parent:", 13, 32, 44, 8, right);
        FParent = ReadOnly("parent", 61, 30, 174, 12);
        Label("Moves mesh:", 13, 45, 44, 8, right);
        FMesh = ReadOnly("mesh", 61, 43, 174, 12);
        Label("Vertices:", 13, 58, 44, 8, right);
        FVertices = ReadOnly("boneVertices", 61, 56, 40, 12);
        Label("Child bones:", 124, 58, 48, 8, right);
        FChildren = ReadOnly("children", 175, 56, 40, 12);
    }

    // As nothing can be edited, force is ignored and all fields follow the model.
    void Load(bool) override
    {
        FName->setText(ZentraText(FPage.FName));
        FParent->setText(ZentraText(FPage.FParent));
        FMesh->setText(ZentraText(FPage.FMesh));
        FVertices->setText(QString::number(FPage.FVertices));
        FChildren->setText(QString::number(FPage.FChildren));
    }

  private:
    CZentraBoneProperties &FPage;
    QLineEdit *FName, *FParent, *FMesh, *FVertices, *FChildren;
};

} // namespace

// The first matching type wins, so a model class derived from another one listed here has to be
// tested before its base. The caller owns the page, which is made without a parent. Should it be
// put under a parent widget, the pointer must be reset or released before that parent is
// destroyed, or the page is deleted twice.
std::unique_ptr<CPageWindow> MakePageWindow(CZentraProperties &model)
{
    if (auto *page = dynamic_cast<CZentraBackgroundProperties *>(&model))
        return std::make_unique<CBackgroundPage>(*page);
    if (auto *page = dynamic_cast<CZentraTextureProperties *>(&model))
        return std::make_unique<CTexturePage>(*page);
    if (auto *page = dynamic_cast<CZentraMeshProperties *>(&model))
        return std::make_unique<CMeshPage>(*page);
    if (auto *page = dynamic_cast<CZentraMaterialProperties *>(&model))
        return std::make_unique<CMaterialPage>(*page);
    if (auto *page = dynamic_cast<CZentraHeaderProperties *>(&model))
        return std::make_unique<CHeaderPage>(*page);
    if (auto *page = dynamic_cast<CZentraNodeProperties *>(&model))
        return std::make_unique<CNodePage>(*page);
    if (auto *page = dynamic_cast<CZentraSoundProperties *>(&model))
        return std::make_unique<CSoundPage>(*page);
    if (auto *page = dynamic_cast<CZentraBoneProperties *>(&model))
        return std::make_unique<CBonePage>(*page);
    // Any other model gets the empty page, so the result is not null.
    return std::make_unique<CEmptyPage>(model);
}

QIcon PageIcon(uint32_t tag)
{
    // Small pictures of what each page edits, drawn at 16 x 16.
    QPixmap pixmap(16, 16);
    // A new pixmap has undefined contents; without the fill, pixels no picture covers would show
    // them.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(40, 48, 64);
    p.setPen(QPen(ink, 1.0));
    // The cases that declare variables have braces of their own, since a jump to a later label
    // must not pass an initialisation. Several tags may share a picture, and an unlisted one gets
    // the arrow.
    switch (tag) {
    case ChunkTag("BGDI"): { // a landscape: sky, sun and a hill
        p.fillRect(QRectF(1, 2, 14, 12), QColor(120, 180, 235));
        p.setBrush(QColor(250, 210, 60));
        p.drawEllipse(QPointF(11, 5.5), 2, 2);
        QPainterPath hill;
        hill.moveTo(1, 14);
        hill.quadTo(6, 6, 15, 12);
        hill.lineTo(15, 14);
        hill.closeSubpath();
        p.fillPath(hill, QColor(70, 150, 70));
        p.setBrush(Qt::NoBrush);
        // The outline lies on half coordinates: a pen one pixel wide centred at 1.5 fills exactly
        // the pixel from 1 to 2, while a whole number would smear it over two when antialiased.
        p.drawRect(QRectF(1.5, 2.5, 13, 11));
        break;
    }
    case ChunkTag("HEAD"): { // a page of text
        p.setBrush(Qt::white);
        p.drawRect(QRectF(3.5, 1.5, 9, 13));
        // Five lines at 4, 6, 8, 10 and 12; the last ends at 9 instead of 11, like the end of a
        // paragraph.
        for (int y = 4; y <= 12; y += 2)
            p.drawLine(QPointF(5, y + 0.5), QPointF(y == 12 ? 9 : 11, y + 0.5));
        break;
    }
    case ChunkTag("MATN"): { // a shaded ball
        QRadialGradient shade(QPointF(6, 6), 8);
        shade.setColorAt(0, QColor(255, 240, 220));
        shade.setColorAt(1, QColor(170, 80, 40));
        p.setBrush(shade);
        p.drawEllipse(QPointF(8, 8), 6.5, 6.5);
        break;
    }
    case ChunkTag("MESH"): { // a wire triangle mesh
        p.setPen(QPen(QColor(30, 90, 160), 1.0));
        // d, e and f are the middles of the outer triangle's sides, for example d = ((2 + 8) / 2,
        // (13.5 + 2.5) / 2) = (5, 8), so the inner triangle divides it into four equal ones.
        const QPointF a(2, 13.5), b(14, 13.5), c(8, 2.5), d(5, 8), e(11, 8), f(8, 13.5);
        p.drawPolygon(QPolygonF({a, b, c}));
        p.drawPolygon(QPolygonF({d, e, f}));
        break;
    }
    case ChunkTag("NODE"):
    case ChunkTag("DMMY"): { // a box
        p.setBrush(QColor(200, 210, 230));
        // Front, top and side share their corner points, so the faces meet without gaps; the
        // shades get darker from front to top to side.
        p.drawPolygon(QPolygonF({QPointF(2, 5), QPointF(10, 5), QPointF(10, 14), QPointF(2, 14)}));
        p.setBrush(QColor(160, 175, 205));
        p.drawPolygon(QPolygonF({QPointF(2, 5), QPointF(6, 1.5), QPointF(14, 1.5), QPointF(10, 5)}));
        p.setBrush(QColor(120, 135, 170));
        p.drawPolygon(QPolygonF({QPointF(10, 5), QPointF(14, 1.5), QPointF(14, 10.5), QPointF(10, 14)}));
        break;
    }
    case ChunkTag("TXTB"):
    case ChunkTag("7403"): { // a checked image
        // Sixteen cells of 3 pixels cover 2 to 14 in both directions. An even x + y is light, so
        // the top left cell is light, and the frame is drawn afterwards around them.
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                p.fillRect(QRectF(2 + 3 * x, 2 + 3 * y, 3, 3),
                           (x + y) % 2 ? QColor(230, 120, 40) : QColor(250, 235, 200));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(1.5, 1.5, 13, 13));
        break;
    }
    default: { // an arrow pointing at something to pick
        p.setBrush(Qt::white);
        p.drawPolygon(QPolygonF({QPointF(4, 1.5), QPointF(4, 13), QPointF(7, 10), QPointF(9.5, 14.5),
                                 QPointF(11, 13.5), QPointF(8.5, 9.5), QPointF(12.5, 9.5)}));
        break;
    }
    }
    // Ends the painting before the icon takes the pixmap; the painter's destructor would run only
    // after the icon was made.
    p.end();
    return QIcon(pixmap);
}
