/*
 * Checks how a sound format of channels, bits and rate becomes text, a data rate and list
 * selections, and how the dialog hands a choice back. The dialog tests call Execute with a modal
 * answer whose lambda reads or changes the combo boxes while the form is up, then compare the
 * arguments Execute was given by reference. A format missing from the list is replaced by a listed
 * one, and the arguments change only on OK. The last test paints a single list entry into an image
 * and looks for ink column by column.
 */
#include "soundsettingsfrm.h"

#include "smformstest.h"

#include "qxtestsupport.h"

#include <QPainter>
#include <gtest/gtest.h>

TEST(SoundFormat, TextsOfFormatAndDataRate)
{
    struct Case
    {
        SMSoundFormat Format;
        const char *Text;
        const char *Rate;
    };
    // The rate is channels * bits / 8 * samples / 1024, rounded up: 2 * 2 * 44100 = 176400 bytes
    // make 172.3, shown as 173KB/s.
    const Case cases[] = {
        {{1, 8, 8000}, "8,000, 8-Bit, Mono", "8KB/s"},
        {{2, 16, 44100}, "44,100, 16-Bit, Stereo", "173KB/s"},
        {{2, 16, 48000}, "48,000, 16-Bit, Stereo", "188KB/s"},
        {{1, 16, 11025}, "11,025, 16-Bit, Mono", "22KB/s"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(SoundFormatToText(c.Format), c.Text);
        EXPECT_EQ(SoundFormatRateText(c.Format), c.Rate);
    }
}

TEST(SoundSettingsForm, SelectsAttributeAndPresetForTheGivenFormat)
{
    QXTestApplication();
    struct Case
    {
        SMSoundFormat Given;
        const char *Attribute;
        const char *Preset; // empty: none selected
        SMSoundFormat AfterOK;
    };
    // An unlisted rate falls to the next lower one, not the nearest: 44000 gives 32,000 although
    // 44,100 is closer. Below the lowest rate, 6000 rises to 8,000. Three channels with 12 bits
    // match no entry, and the first is taken whatever the rate. The preset stays empty unless all
    // three values match it.
    const Case cases[] = {
        {{1, 8, 22050}, "22,050, 8-Bit, Mono", "Radio Quality", {1, 8, 22050}},
        {{2, 16, 44100}, "44,100, 16-Bit, Stereo", "CD Quality", {2, 16, 44100}},
        {{1, 16, 22050}, "22,050, 16-Bit, Mono", "", {1, 16, 22050}},
        {{2, 16, 44000}, "32,000, 16-Bit, Stereo", "", {2, 16, 32000}},
        {{1, 8, 6000}, "8,000, 8-Bit, Mono", "", {1, 8, 8000}},
        {{2, 8, 96000}, "48,000, 8-Bit, Stereo", "", {2, 8, 48000}},
        {{3, 12, 22050}, "8,000, 8-Bit, Mono", "", {1, 8, 8000}},
    };
    for (const Case &c : cases) {
        for (bool ok : {true, false}) {
            TSoundSettingsForm form;
            std::string attribute, preset;
            SMModalAnswer answer(ok ? QDialog::Accepted : QDialog::Rejected, [&](QDialog *) {
                attribute = form.AttribCB->currentText().toStdString();
                preset = form.SettingsCB->currentText().toStdString();
            });
            // Execute changes its arguments, so it gets copies and c.Given remains for the
            // comparison.
            int32_t channels = c.Given.Channels, bits = c.Given.BitsPerSample,
                    rate = c.Given.SamplesPerSecond;
            EXPECT_EQ(form.Execute(channels, bits, rate), ok);
            EXPECT_EQ(attribute, c.Attribute) << c.Given.SamplesPerSecond;
            EXPECT_EQ(preset, c.Preset) << c.Given.SamplesPerSecond;
            // After Cancel even an unlisted rate must come back as given: 6000 stays 6000, while
            // OK makes it 8000.
            const SMSoundFormat &expected = ok ? c.AfterOK : c.Given;
            EXPECT_EQ(channels, expected.Channels);
            EXPECT_EQ(bits, expected.BitsPerSample);
            EXPECT_EQ(rate, expected.SamplesPerSecond);
        }
    }
}

TEST(SoundSettingsForm, ListsAndChangeEvents)
{
    QXTestApplication();
    TSoundSettingsForm form;
    SMModalAnswer answer(QDialog::Accepted, [&](QDialog *) {
        EXPECT_EQ(form.FormatCB->count(), 1);
        EXPECT_EQ(form.FormatCB->currentText(), "PCM");
        // Nine rates with four entries each, from 8-bit mono to 16-bit stereo. Index 31 is 7 * 4 +
        // 3, the last entry of the eighth rate, 44,100.
        ASSERT_EQ(form.AttribCB->count(), 36);
        EXPECT_EQ(form.AttribCB->itemText(0), "8,000, 8-Bit, Mono");
        EXPECT_EQ(form.AttribCB->itemText(3), "8,000, 16-Bit, Stereo");
        EXPECT_EQ(form.AttribCB->itemText(35), "48,000, 16-Bit, Stereo");
        // Choosing "Telephone Quality" selects its attributes.
        form.SettingsCB->setCurrentIndex(2);
        // setCurrentIndex does not raise activated, which Qt keeps for choices by the user, so the
        // test emits it.
        emit form.SettingsCB->activated(2);
        EXPECT_EQ(form.AttribCB->currentText(), "11,025, 8-Bit, Mono");
        // Choosing attributes of a preset shows that preset, others none.
        form.AttribCB->setCurrentIndex(31); // 44,100, 16-Bit, Stereo
        emit form.AttribCB->activated(31);
        EXPECT_EQ(form.SettingsCB->currentText(), "CD Quality");
        form.AttribCB->setCurrentIndex(30);
        emit form.AttribCB->activated(30);
        EXPECT_EQ(form.SettingsCB->currentIndex(), -1);
        emit form.FormatCB->activated(0);
        EXPECT_EQ(form.SettingsCB->currentIndex(), -1);
    });
    int32_t channels = 1, bits = 8, rate = 8000;
    EXPECT_TRUE(form.Execute(channels, bits, rate));
    // The result comes from the attribute list. Entry 30 was chosen last and is 44,100, 16-bit
    // mono, which has no preset.
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(bits, 16);
    EXPECT_EQ(rate, 44100);
}

TEST(SoundSettingsForm, RateColumnIsDrawnAtTheFixedPosition)
{
    QXTestApplication();
    QImage surface(260, 15, QImage::Format_RGB32);
    surface.fill(Qt::white);
    QPalette palette;
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, Qt::black);
    {
        // The block ends the painter before the pixels of its image are read.
        QPainter painter(&surface);
        // With an empty first text on a white base, any ink found must belong to the rate.
        TSoundAttribComboBox::DrawEntry(painter, QRect(4, 0, 256, 15), QString(), "188KB/s", false, palette);
    }
    // Searches the columns from from up to, but not including, to. Any shade other than pure white
    // counts, so smoothed glyph edges do too.
    auto inked = [&](int from, int to) {
        for (int x = from; x < to; ++x)
            for (int y = 0; y < surface.height(); ++y)
                if (surface.pixelColor(x, y) != QColor(Qt::white))
                    return true;
        return false;
    };
    EXPECT_FALSE(inked(0, SMSOUNDSETTINGS_RATE_COLUMN));
    EXPECT_TRUE(inked(SMSOUNDSETTINGS_RATE_COLUMN, SMSOUNDSETTINGS_RATE_COLUMN + 10));
}
