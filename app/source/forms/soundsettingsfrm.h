#pragma once
// The sound settings dialog: the format the speech sound is converted to
// before it goes into an exported model, chosen as a preset or as one of 36
// combinations of rate, sample width and channels, each shown with its data
// rate. Also the format record and the texts both export dialogs show.

#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include <cstdint>
#include <string>
#include <vector>

struct SMSoundFormat
{
    int32_t Channels = 1;
    int32_t BitsPerSample = 8;
    int32_t SamplesPerSecond = 8000;
};

// "44,100, 16-Bit, Stereo".
std::string SoundFormatToText(const SMSoundFormat &format);
// Kilobytes per second rounded up, as "173KB/s".
std::string SoundFormatRateText(const SMSoundFormat &format);

// The attribute list draws each entry's data rate in a fixed column.
inline constexpr int SMSOUNDSETTINGS_RATE_COLUMN = 185;

// The attribute list: owner-drawn entries of format text and data rate,
// also in its closed box.
class TSoundAttribComboBox : public QComboBox
{
  public:
    explicit TSoundAttribComboBox(QWidget *owner);

    // Draws one entry's two texts; the rate at the fixed column of the
    // drawing surface.
    static void DrawEntry(QPainter &painter, const QRect &rect, const QString &format, const QString &rate,
                          bool selected, const QPalette &palette);

  protected:
    void paintEvent(QPaintEvent *event) override;
};

class TSoundSettingsForm : public QDialog
{
  public:
    explicit TSoundSettingsForm(QWidget *owner = nullptr);

    // Shows the dialog on the given format; true on OK, and only then are
    // the three values replaced by the chosen attributes.
    bool Execute(int32_t &channels, int32_t &bitsPerSample, int32_t &samplesPerSecond);

    void SettingsCBChange();
    void FormatCBChange();
    void AttribCBChange();

    // Controls, for the tests and the layout.
    QPushButton *Button1;
    QPushButton *Button2;
    QGroupBox *GroupBox1;
    QLabel *Label2;
    QComboBox *FormatCB;
    QLabel *Label3;
    TSoundAttribComboBox *AttribCB;
    QGroupBox *GroupBox2;
    QComboBox *SettingsCB;

  private:
    void SelectAttribute(const SMSoundFormat &format);
    void SelectPreset(const SMSoundFormat &format);

    std::vector<SMSoundFormat> FPresets;
    std::vector<SMSoundFormat> FAttributes;
};
