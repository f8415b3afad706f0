/*
 * Lets the user choose a sound format from two linked lists and turns formats into text. Execute
 * fills FPresets and FAttributes in step with the rows of their combo boxes, so a row number is
 * also an index into the vector. Choosing a preset selects its attribute row, and choosing an
 * attribute row selects the preset equal to it or clears the preset list. The result is read from
 * the attribute list alone. Popup rows and the closed box are both painted by DrawEntry.
 */
#include "soundsettingsfrm.h"

#include "smmodal.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QStylePainter>
#include <QStyledItemDelegate>

#include <cstdio>

namespace {

const int SMSOUNDSETTINGS_ITEM_HEIGHT = 15;
// Keep the rates ascending: SelectAttribute takes the last row that fits and relies on it being
// the highest.
const int32_t SMSOUNDSETTINGS_RATES[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

struct SMSoundPreset
{
    const char *Text;
    SMSoundFormat Format;
};

// Each preset has to be one of the combinations Execute generates; otherwise SelectAttribute would
// settle on a lower rate or on row 0.
const SMSoundPreset SMSOUNDSETTINGS_PRESETS[] = {
    {"CD Quality", {2, 16, 44100}},
    {"Radio Quality", {1, 8, 22050}},
    {"Telephone Quality", {1, 8, 11025}},
};

// Both texts of an entry, keyed by the entry's record.
QString RateText(const SMSoundFormat &format)
{
    return QString::fromStdString(SoundFormatRateText(format));
}

// Paints the popup's rows with the data rate beside the text. It keeps a pointer to the form's
// vector, not a copy, because the vector is still empty when the delegate is made and is filled
// later in Execute.
class SMSoundAttribDelegate : public QStyledItemDelegate
{
  public:
    SMSoundAttribDelegate(QObject *parent, const std::vector<SMSoundFormat> *formats)
        : QStyledItemDelegate(parent), FFormats(formats)
    {
    }
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        size_t row = size_t(index.row());
        // A row without an entry in the vector is drawn with an empty rate instead of reading past
        // the end.
        QString rate = row < FFormats->size() ? RateText((*FFormats)[row]) : QString();
        TSoundAttribComboBox::DrawEntry(*painter, option.rect, index.data().toString(), rate,
                                        option.state & QStyle::State_Selected, option.palette);
    }
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The base class supplies the width; the height is fixed whatever the font, and DrawEntry
        // allows for taller text.
        return QSize(QStyledItemDelegate::sizeHint(option, index).width(), SMSOUNDSETTINGS_ITEM_HEIGHT);
    }

  private:
    const std::vector<SMSoundFormat> *FFormats;
};

} // namespace

std::string SoundFormatToText(const SMSoundFormat &format)
{
    char rate[32];
    // The remainder is padded to three digits: 22050 gives 22 and 50, written as "22,050" and not
    // "22,50".
    std::snprintf(rate, sizeof(rate), "%d,%03d", format.SamplesPerSecond / 1000,
                  format.SamplesPerSecond % 1000);
    // Any width but 8 reads as 16-Bit, and any channel count but 1 as Stereo.
    return std::string(rate) + ", " + (format.BitsPerSample == 8 ? "8-Bit" : "16-Bit") + ", " +
           (format.Channels == 1 ? "Mono" : "Stereo");
}

std::string SoundFormatRateText(const SMSoundFormat &format)
{
    // 64-bit: a damaged format from a file must not overflow the product.
    int64_t bytesPerSecond = int64_t(format.Channels) * format.BitsPerSample * format.SamplesPerSecond / 8;
    // Adding 1023 rounds the division up: 2 channels of 16 bits at 44100 make 176400 bytes, and
    // 177423 / 1024 gives 173.
    return std::to_string((bytesPerSecond + 1023) / 1024) + "KB/s";
}

TSoundAttribComboBox::TSoundAttribComboBox(QWidget *owner) : QComboBox(owner) {}

void TSoundAttribComboBox::DrawEntry(QPainter &painter, const QRect &rect, const QString &format,
                                     const QString &rate, bool selected, const QPalette &palette)
{
    painter.fillRect(rect, palette.color(selected ? QPalette::Highlight : QPalette::Base));
    painter.setPen(palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    // A row lower than the font would cut the letters off, so the text rectangles get at least the
    // font's height.
    int height = std::max(rect.height(), painter.fontMetrics().height());
    painter.drawText(QRect(rect.left(), rect.top(), SMSOUNDSETTINGS_RATE_COLUMN - rect.left(), height),
                     Qt::AlignLeft | Qt::AlignTop, format);
    // The column counts from the painter's origin, not from rect, so rates line up whatever the
    // left edge of the entry. QRect::right() is the last column inside, hence the 1: a rect 257
    // wide from 0 leaves 256 - 185 + 1 = 72. A narrower rect is held at width 0.
    painter.drawText(QRect(SMSOUNDSETTINGS_RATE_COLUMN, rect.top(),
                           std::max(0, rect.right() - SMSOUNDSETTINGS_RATE_COLUMN + 1), height),
                     Qt::AlignLeft | Qt::AlignTop, rate);
}

// The style draws the empty box and its arrow, then DrawEntry paints the current entry over the
// edit field. With no current row the field stays empty.
void TSoundAttribComboBox::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    option.currentText.clear();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    int index = currentIndex();
    if (index < 0)
        return;
    // Execute stored the rate text as the item's data when it added the row.
    QString rate = itemData(index).toString();
    // The line below is as tall as the font and may exceed a low field; the clip keeps it off the
    // frame and the arrow.
    painter.setClipRect(field);
    QRect line(field.left(), field.top() + (field.height() - painter.fontMetrics().height()) / 2,
               field.width(), painter.fontMetrics().height());
    DrawEntry(painter, line, itemText(index), rate, hasFocus(), palette());
}

TSoundSettingsForm::TSoundSettingsForm(QWidget *owner) : QDialog(owner)
{
    setWindowTitle("Sound Settings");
    setFixedSize(364, 184);
    // Declared in this order; Tab follows the reading order below.
    Button1 = new QPushButton("&OK", this);
    Button2 = new QPushButton("Cancel", this);
    GroupBox1 = new QGroupBox("Advanced", this);
    Label2 = new QLabel("&Format:", GroupBox1);
    FormatCB = new QComboBox(GroupBox1);
    Label3 = new QLabel("&Attributes:", GroupBox1);
    AttribCB = new TSoundAttribComboBox(GroupBox1);
    GroupBox2 = new QGroupBox("Settings", this);
    SettingsCB = new QComboBox(GroupBox2);
    Button1->setObjectName("Button1");
    Button2->setObjectName("Button2");
    GroupBox1->setObjectName("GroupBox1");
    Label2->setObjectName("Label2");
    FormatCB->setObjectName("FormatCB");
    Label3->setObjectName("Label3");
    AttribCB->setObjectName("AttribCB");
    GroupBox2->setObjectName("GroupBox2");
    SettingsCB->setObjectName("SettingsCB");

    GroupBox2->setGeometry(4, 4, 353, 57);
    SettingsCB->setGeometry(16, 20, 325, 24);
    GroupBox1->setGeometry(4, 65, 353, 81);
    Label2->setGeometry(12, 24, 70, 16);
    FormatCB->setGeometry(84, 20, 257, 22);
    Label3->setGeometry(12, 48, 70, 16);
    AttribCB->setGeometry(84, 44, 257, 22);
    Button1->setGeometry(105, 153, 75, 25);
    Button2->setGeometry(185, 153, 75, 25);
    Label2->setBuddy(FormatCB);
    Label3->setBuddy(AttribCB);
    // The delegate has the combo box as its parent and is deleted with it.
    AttribCB->setItemDelegate(new SMSoundAttribDelegate(AttribCB, &FAttributes));
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
    // activated is sent for a choice by the user, not for setCurrentIndex, so one list can update
    // the other without setting off its handler.
    connect(SettingsCB, &QComboBox::activated, this, [this] { SettingsCBChange(); });
    connect(FormatCB, &QComboBox::activated, this, [this] { FormatCBChange(); });
    connect(AttribCB, &QComboBox::activated, this, [this] { AttribCBChange(); });
    setTabOrder(SettingsCB, FormatCB);
    setTabOrder(FormatCB, AttribCB);
    setTabOrder(AttribCB, Button1);
    setTabOrder(Button1, Button2);
}

// Takes the highest listed rate not above the given one, among rows with the same channels and
// width. For 1 channel, 16 bits and 30000, the last match is 24000 in row 22. Row 0 is the
// fallback when nothing matches, as with a rate below 8000, and -1 is used when the list is empty.
void TSoundSettingsForm::SelectAttribute(const SMSoundFormat &format)
{
    int chosen = 0;
    for (size_t i = 0; i < FAttributes.size(); ++i) {
        const SMSoundFormat &entry = FAttributes[i];
        if (entry.Channels == format.Channels && entry.BitsPerSample == format.BitsPerSample &&
            entry.SamplesPerSecond <= format.SamplesPerSecond)
            chosen = int(i);
    }
    AttribCB->setCurrentIndex(FAttributes.empty() ? -1 : chosen);
}

// Needs an exact match, unlike SelectAttribute. Index -1 clears the box, which shows that the
// format is none of the presets.
void TSoundSettingsForm::SelectPreset(const SMSoundFormat &format)
{
    int chosen = -1;
    for (size_t i = 0; i < FPresets.size(); ++i) {
        const SMSoundFormat &entry = FPresets[i];
        if (entry.Channels == format.Channels && entry.BitsPerSample == format.BitsPerSample &&
            entry.SamplesPerSecond == format.SamplesPerSecond)
            chosen = int(i);
    }
    SettingsCB->setCurrentIndex(chosen);
}

// The lists are filled here, not in the constructor, and are appended to, so call this once for
// each form object.
bool TSoundSettingsForm::Execute(int32_t &channels, int32_t &bitsPerSample, int32_t &samplesPerSecond)
{
    FormatCB->addItem("PCM");
    FormatCB->setCurrentIndex(0);
    for (const SMSoundPreset &preset : SMSOUNDSETTINGS_PRESETS) {
        FPresets.push_back(preset.Format);
        SettingsCB->addItem(preset.Text);
    }
    // Holds back repainting while the rows are added.
    AttribCB->setUpdatesEnabled(false);
    // 9 rates, 2 widths and 2 channel counts make 36 rows, with channels changing fastest. A row
    // is rate index * 4, plus 2 for 16 bits, plus 1 for stereo.
    for (int32_t rate : SMSOUNDSETTINGS_RATES)
        for (int32_t bits : {8, 16})
            for (int32_t channelCount : {1, 2}) {
                SMSoundFormat format{channelCount, bits, rate};
                FAttributes.push_back(format);
                AttribCB->addItem(QString::fromStdString(SoundFormatToText(format)), RateText(format));
            }
    AttribCB->setUpdatesEnabled(true);
    SMSoundFormat given{channels, bitsPerSample, samplesPerSecond};
    SelectAttribute(given);
    SelectPreset(given);

    bool confirmed = SMExecuteModal(this) == QDialog::Accepted;
    int index = AttribCB->currentIndex();
    // The values come from the selected row, so OK can change a format the list lacks even if the
    // user touched nothing: 30000 comes back as 24000.
    if (confirmed && index >= 0 && size_t(index) < FAttributes.size()) {
        channels = FAttributes[size_t(index)].Channels;
        bitsPerSample = FAttributes[size_t(index)].BitsPerSample;
        samplesPerSecond = FAttributes[size_t(index)].SamplesPerSecond;
    }
    return confirmed;
}

void TSoundSettingsForm::SettingsCBChange()
{
    int index = SettingsCB->currentIndex();
    if (index >= 0 && size_t(index) < FPresets.size())
        SelectAttribute(FPresets[size_t(index)]);
}

void TSoundSettingsForm::FormatCBChange()
{
    // PCM is the only entry, so choosing it changes no attribute; the preset is just matched
    // again.
    AttribCBChange();
}

void TSoundSettingsForm::AttribCBChange()
{
    int index = AttribCB->currentIndex();
    if (index >= 0 && size_t(index) < FAttributes.size())
        SelectPreset(FAttributes[size_t(index)]);
}
