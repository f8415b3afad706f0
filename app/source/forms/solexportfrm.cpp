/*
 * Asks for the detail, texture size, image quality and sound format of an export, then builds the
 * scene from them. Execute loads the stored options into the track bars, runs the dialog modally
 * and, when it is accepted, writes the bars back and calls CreateScene. The sound format lives in
 * three fields, not in a control, and is edited through a second dialog. UpdateLabels turns bars
 * and fields into text after each change. FScene holds the scene only until Execute releases it to
 * the caller.
 */
#include "solexportfrm.h"

#include "qxtrackbar.h"
#include "smexportcommands.h"
#include "smformpictures.h"
#include "smmodal.h"
#include "smscene.h"
#include "smshell.h"
#include "smsound.h"
#include "soundsettingsfrm.h"

#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

namespace {

QLabel *MakeLabel(QWidget *parent, const char *name, const char *text, QRect geometry)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setGeometry(geometry);
    return label;
}

QPushButton *MakeButton(QWidget *parent, const char *name, const char *text, QRect geometry)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setGeometry(geometry);
    return button;
}

// A lowered panel framing a track bar that fills it.
QFrame *MakeTrackPanel(QWidget *parent, const char *name, const char *barName, int y, TQXTrackBar **bar,
                       double max, double frequency, double position)
{
    auto *panel = new QFrame(parent);
    panel->setObjectName(name);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // Column and size are the same for each bar; only the row differs, so the panels line up with
    // the labels beside them.
    panel->setGeometry(127, y, 226, 35);
    *bar = new TQXTrackBar(panel);
    (*bar)->setObjectName(barName);
    (*bar)->setGeometry(panel->contentsRect());
    (*bar)->SetMin(0);
    (*bar)->SetMax(max);
    (*bar)->SetFrequency(frequency);
    (*bar)->SetLineSize(1);
    (*bar)->SetPosition(position);
    return panel;
}

} // namespace

TSolExportForm::TSolExportForm(QWidget *owner) : QDialog(owner)
{
    setObjectName("SolExportForm");
    setWindowTitle("Solmarinth Export Wizard");
    setFixedSize(458, 388);

    Shape1 = new QFrame(this);
    Shape1->setObjectName("Shape1");
    Shape1->setGeometry(0, 0, 458, 77);
    Shape1->setAutoFillBackground(true);
    QPalette white = Shape1->palette();
    white.setColor(QPalette::Window, Qt::white);
    Shape1->setPalette(white);
    Label1 = MakeLabel(Shape1, "Label1",
                       "This wizard will help you to create a SOL-file for distribution on the internet or "
                       "using e-mail.",
                       QRect(68, 28, 349, 37));
    Label1->setWordWrap(true);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Button1 = MakeButton(this, "Button1", "Save", QRect(151, 358, 75, 25));
    Button2 = MakeButton(this, "Button2", "Cancel", QRect(231, 358, 75, 25));
    Label7 = MakeLabel(Shape1, "Label7", "Solmarinth Export", QRect(68, 12, 349, 16));
    QFont bold = Label7->font();
    bold.setBold(true);
    Label7->setFont(bold);

    GroupBox1 = new QGroupBox("Image Options", this);
    GroupBox1->setObjectName("GroupBox1");
    GroupBox1->setGeometry(8, 92, 442, 197);
    Label2 = MakeLabel(GroupBox1, "Label2", "Image Size:", QRect(39, 79, 88, 16));
    Label3 = MakeLabel(GroupBox1, "Label3", "Image Quality:", QRect(39, 129, 88, 16));
    Image1 = MakeLabel(Shape1, "Image1", "", QRect(12, 4, 50, 68));
    Image1->setPixmap(SMProductPicture(50, 68));
    // This bar holds an index from 0 to 2, not a size; SMTextureSizeFromIndex and
    // SMTextureIndexFromSize convert between the two. The starting positions given here are
    // replaced when Execute runs.
    Panel3 = MakeTrackPanel(GroupBox1, "Panel3", "SizeTB", 69, &SizeTB, 2, 1, 1);
    Panel2 = MakeTrackPanel(GroupBox1, "Panel2", "CompressionTB", 119, &CompressionTB, 100, 50, 50);
    SizeLabel = MakeLabel(GroupBox1, "SizeLabel", "", QRect(364, 79, 72, 16));
    CompressionLabel = MakeLabel(GroupBox1, "CompressionLabel", "", QRect(364, 129, 72, 16));

    GroupBox2 = new QGroupBox("Sound Options", this);
    GroupBox2->setObjectName("GroupBox2");
    GroupBox2->setGeometry(8, 296, 441, 53);
    Label5 = MakeLabel(GroupBox2, "Label5", "&Attributes:", QRect(39, 24, 80, 16));
    SoundFormatLabel = MakeLabel(GroupBox2, "SoundFormatLabel", "", QRect(128, 24, 128, 16));
    SoundFormatBut = MakeButton(GroupBox2, "SoundFormatBut", "&Change...", QRect(260, 18, 93, 25));
    // A label cannot take the focus, so its Alt+A shortcut goes to the button.
    Label5->setBuddy(SoundFormatBut);

    Panel1 = MakeTrackPanel(GroupBox1, "Panel1", "DetailTB", 21, &DetailTB, 2, 1, 1);
    Label4 = MakeLabel(GroupBox1, "Label4", "Model Detail:", QRect(39, 31, 88, 16));
    DetailLabel = MakeLabel(GroupBox1, "DetailLabel", "", QRect(364, 31, 72, 16));
    DefaultBut = MakeButton(GroupBox1, "DefaultBut", "&Defaults", QRect(280, 160, 75, 25));

    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
    connect(DefaultBut, &QPushButton::clicked, this, [this] { DefaultButClick(); });
    connect(SoundFormatBut, &QPushButton::clicked, this, [this] { SoundFormatButClick(); });
    // The bars share one handler that refreshes all the labels, so none of them needs its own.
    for (TQXTrackBar *bar : {SizeTB, CompressionTB, DetailTB})
        bar->OnScroll = [this](QWidget *) { UpdateLabels(); };

    // Tab would otherwise follow the order of creation, in which Save and Cancel come first and
    // the detail bar comes after the size and quality bars.
    setTabOrder(DetailTB, SizeTB);
    setTabOrder(SizeTB, CompressionTB);
    setTabOrder(CompressionTB, DefaultBut);
    setTabOrder(DefaultBut, SoundFormatBut);
    setTabOrder(SoundFormatBut, Button1);
    setTabOrder(Button1, Button2);
}

// Defined here because the header only declares SMScene, and unique_ptr needs the complete type to
// delete it.
TSolExportForm::~TSolExportForm() = default;

SMScene *TSolExportForm::Execute(SMBodyGenerator *generator, SMSound *sound)
{
    SMAppOptions &options = SMGetAppOptions();
    DetailTB->SetPosition(options.ExportSubdivisionLevel);
    // The option stores a texture size but the bar works on an index, so it is converted here and
    // back again after Save.
    SizeTB->SetPosition(SMTextureIndexFromSize(options.ExportTextureSize));
    CompressionTB->SetPosition(options.ExportImageQuality);
    FBodyGenerator = generator;
    FSound = sound;
    FScene.reset();
    // The dialog starts from the sound's own format. Without a sound the fields keep their values,
    // at first 1 channel, 16 bits and 22050, and the sound group is hidden.
    if (sound) {
        FChannels = sound->GetChannels();
        FBitsPerSample = sound->GetBitsPerSample();
        FSamplesPerSecond = sound->GetSampleRate();
    } else {
        GroupBox2->hide();
    }
    // The format fields can change without a bar moving, so the labels are filled explicitly
    // before the dialog appears.
    UpdateLabels();
    // On any result but Accepted the method leaves before the options are written, so cancelling
    // keeps the stored ones.
    if (SMExecuteModal(this) != QDialog::Accepted) {
        FScene.reset();
        return nullptr;
    }
    options.ExportSubdivisionLevel = int32_t(DetailTB->GetPosition());
    options.ExportTextureSize = SMTextureSizeFromIndex(int32_t(SizeTB->GetPosition()));
    options.ExportImageQuality = int32_t(CompressionTB->GetPosition());
    // The body generator gives new export textures the options' texture
    // quality: this dialog's choice is that option.
    options.TextureQuality = options.ExportImageQuality;
    // Has to come after the TextureQuality assignment: CreateScene passes size and detail to the
    // scene builder but no quality.
    CreateScene();
    // Ownership passes to the caller and FScene is left empty. With a null generator CreateScene
    // builds nothing, so the result is null here too, although the options have been stored.
    return FScene.release();
}

void TSolExportForm::CreateScene()
{
    FScene.reset();
    if (!FBodyGenerator)
        return;
    // Size and detail are read from the bars, not from the options, so a direct call uses what the
    // dialog shows. The format fields are passed even when FSound is null.
    FScene.reset(SMCreateModelExportScene(
        FBodyGenerator, FSound, SMTextureSizeFromIndex(int32_t(SizeTB->GetPosition())),
        int32_t(DetailTB->GetPosition()), FChannels, FBitsPerSample, FSamplesPerSecond));
}

void TSolExportForm::UpdateLabels()
{
    DetailLabel->setText(SMDetailText(int32_t(DetailTB->GetPosition())));
    const int32_t size = SMTextureSizeFromIndex(int32_t(SizeTB->GetPosition()));
    // arg() replaces both %1 markers with the one value, so 512 gives "512x512".
    SizeLabel->setText(QString("%1x%1").arg(size));
    // The last percent sign has no digit after it, so arg() leaves it in place: 55 gives "55%".
    CompressionLabel->setText(QString("%1%").arg(int32_t(CompressionTB->GetPosition())));
    SoundFormatLabel->setText(
        QString::fromStdString(SoundFormatToText({FChannels, FBitsPerSample, FSamplesPerSecond})));
}

// Moves the bars only. The stored options change when the dialog is accepted, and the sound format
// is not reset.
void TSolExportForm::DefaultButClick()
{
    DetailTB->SetPosition(0);
    SizeTB->SetPosition(2);
    CompressionTB->SetPosition(55);
    UpdateLabels();
}

void TSolExportForm::SoundFormatButClick()
{
    // A new form for each click, because its Execute appends to its lists and must start with
    // empty ones.
    TSoundSettingsForm form(this);
    // The fields are passed by reference and change only on OK, so the refresh below shows the old
    // format again after a cancel.
    form.Execute(FChannels, FBitsPerSample, FSamplesPerSecond);
    UpdateLabels();
}
