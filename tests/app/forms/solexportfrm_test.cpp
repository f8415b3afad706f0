// The model export settings dialog: what it shows for the stored options
// and the sound, what Save and Cancel keep, and the scene it builds.

#include "solexportfrm.h"

#include "qxtrackbar.h"
#include "smbitmap.h"
#include "smbody.h"
#include "smbodygenerator.h"
#include "smenginestate.h"
#include "smfilehandler.h"
#include "smgeometry.h"
#include "smmain.h"
#include "smmaterial.h"
#include "smscene.h"
#include "smshell.h"
#include "smsound.h"
#include "smsynthetichead.h"
#include "smtestsupport.h"
#include "soundsettingsfrm.h"

#include "qxtestsupport.h"
#include "smformstest.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The pointers refer to text held inside Labels and own nothing, so a Shown stays readable just
// until Labels runs again.
struct Shown
{
    const char *Detail, *Size, *Quality;
};

// Reads the three captions back from the form as C strings, so that the tests can compare them
// with their tables by EXPECT_STREQ.
Shown Labels(const TSolExportForm &form)
{
    // Static, because the returned pointers outlive the call. The next call overwrites the same
    // strings, so compare one result before asking for another.
    static std::string d, s, q;
    d = form.DetailLabel->text().toStdString();
    s = form.SizeLabel->text().toStdString();
    q = form.CompressionLabel->text().toStdString();
    return {d.c_str(), s.c_str(), q.c_str()};
}

class SolExportDialog : public ::testing::Test
{
  protected:
    SMSavedEngineState EngineState;
    void SetUp() override
    {
        // Qt needs an application object before a widget is constructed, so this has to come
        // before the tests build their forms.
        QXTestApplication();
        // The options are global and Execute writes to them. Fresh ones keep a test from starting
        // on what the one before it stored.
        SMGetAppOptions() = SMAppOptions();
    }
};

} // namespace

TEST_F(SolExportDialog, OpensOnTheStoredOptions)
{
    // Slider positions 0, 1 and 2 stand for 128, 256 and 512. A stored size that has no position
    // opens on 512: both 1024 and 300 give position 2. A level of 7 is shown as 2, "High".
    const struct
    {
        int32_t Level, Size, Quality;
        double DetailAt, SizeAt;
        const char *Detail, *SizeText, *QualityText;
        // The size expected after Save. It differs from Size where the stored one had no slider
        // position: 300 comes back as 512 although nobody touched the slider.
        int32_t StoredSize;
    } cases[] = {{0, 512, 55, 0, 2, "Low", "512x512", "55%", 512},
                 {2, 1024, 90, 2, 2, "High", "512x512", "90%", 512},
                 {1, 300, 10, 1, 2, "Medium", "512x512", "10%", 512},
                 {1, 128, 100, 1, 0, "Medium", "128x128", "100%", 128},
                 {7, 256, 0, 2, 1, "High", "256x256", "0%", 256}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Size);
        // A reference to the live options, so the checks after Execute see what the form wrote.
        // The values must be set before Execute, which loads them into the controls.
        SMAppOptions &options = SMGetAppOptions();
        options.ExportSubdivisionLevel = c.Level;
        options.ExportTextureSize = c.Size;
        options.ExportImageQuality = c.Quality;
        TSolExportForm form;
        // Has to exist before Execute, which runs the dialog and with it this lambda. The form's
        // state is checked there, while the dialog is up.
        SMModalAnswer answer(QDialog::Accepted, [&](QDialog *) {
            EXPECT_DOUBLE_EQ(form.DetailTB->GetPosition(), c.DetailAt);
            EXPECT_DOUBLE_EQ(form.SizeTB->GetPosition(), c.SizeAt);
            Shown shown = Labels(form);
            EXPECT_STREQ(shown.Detail, c.Detail);
            EXPECT_STREQ(shown.Size, c.SizeText);
            EXPECT_STREQ(shown.Quality, c.QualityText);
            // No sound: no sound options.
            EXPECT_TRUE(form.GroupBox2->isHidden());
        });
        // Without a generator Save still stores the options.
        EXPECT_EQ(form.Execute(nullptr, nullptr), nullptr);
        // If the dialog had not been run, the expectations in the lambda would have been skipped
        // without a failure. The count rules that out.
        EXPECT_EQ(answer.Runs, 1);
        EXPECT_EQ(options.ExportTextureSize, c.StoredSize);
        // The slider position doubles as the expected level, so the stored 7 must come back as 2.
        EXPECT_EQ(options.ExportSubdivisionLevel, int32_t(c.DetailAt));
        EXPECT_EQ(options.ExportImageQuality, c.Quality);
    }
}

TEST_F(SolExportDialog, DefaultsAndCancel)
{
    SMAppOptions &options = SMGetAppOptions();
    options.ExportSubdivisionLevel = 2;
    options.ExportTextureSize = 128;
    options.ExportImageQuality = 80;
    TSolExportForm form;
    SMModalAnswer answer(QDialog::Rejected, [&](QDialog *) {
        // The button changes the controls alone. The stored 2, 128 and 80 show as "Low", "512x512"
        // and "55%" now, but are unchanged after the dialog is rejected.
        form.DefaultBut->click();
        Shown shown = Labels(form);
        EXPECT_STREQ(shown.Detail, "Low");
        EXPECT_STREQ(shown.Size, "512x512");
        EXPECT_STREQ(shown.Quality, "55%");
    });
    EXPECT_EQ(form.Execute(nullptr, nullptr), nullptr);
    // Cancel changes no option.
    EXPECT_EQ(options.ExportSubdivisionLevel, 2);
    EXPECT_EQ(options.ExportTextureSize, 128);
    EXPECT_EQ(options.ExportImageQuality, 80);
}

TEST_F(SolExportDialog, SoundFormatFollowsTheSoundAndTheSettingsDialog)
{
    const struct
    {
        int Channels, Bits, Rate;
        const char *Text;
    } cases[] = {{2, 16, 44100, "44,100, 16-Bit, Stereo"}, {1, 8, 8000, "8,000, 8-Bit, Mono"}};
    for (const auto &c : cases) {
        SMSound sound(c.Channels, c.Bits, c.Rate, 0);
        TSolExportForm form;
        bool confirm = false;
        // One runner serves two dialogs. Execute runs it for the export form, and each click on
        // SoundFormatBut inside it runs it again, nested, for the settings form. The cast tells
        // the two calls apart.
        SMModalRunner previous = SMSetModalRunner([&](QDialog *dialog) {
            if (auto *settings = dynamic_cast<TSoundSettingsForm *>(dialog)) {
                // The first click cancels the settings, which must leave the label alone. The
                // second, with confirm set, accepts them and must change it.
                if (!confirm)
                    return int(QDialog::Rejected);
                // Telephone quality.
                settings->SettingsCB->setCurrentIndex(2);
                // Setting the index from code does not raise Qt's activated signal, so the handler
                // that carries the preset over to the attributes is called by hand.
                settings->SettingsCBChange();
                return int(QDialog::Accepted);
            }
            EXPECT_FALSE(form.GroupBox2->isHidden());
            EXPECT_EQ(form.SoundFormatLabel->text().toStdString(), c.Text);
            form.SoundFormatBut->click();
            EXPECT_EQ(form.SoundFormatLabel->text().toStdString(), c.Text);
            confirm = true;
            form.SoundFormatBut->click();
            EXPECT_EQ(form.SoundFormatLabel->text().toStdString(), "11,025, 8-Bit, Mono");
            // The export form itself is cancelled, yet the format accepted in the nested dialog is
            // still what its getters return below.
            return int(QDialog::Rejected);
        });
        form.Execute(nullptr, &sound);
        // The lambda refers to form, confirm and c, which end with this round of the loop, so it
        // must not stay installed.
        SMSetModalRunner(previous);
        EXPECT_EQ(form.GetSamplesPerSecond(), 11025);
        EXPECT_EQ(form.GetChannels(), 1);
    }
}

TEST_F(SolExportDialog, SaveBuildsTheExportSceneWithBackground)
{
    SMTempFolder folder;
    SMInitialiseLibrary(SMVERSION_LIBRARY);
    // Comes before GetBody(0) below, which needs a loaded geometry to take the body from.
    ASSERT_TRUE(SMInstallSyntheticGeometry(folder.Path().string() + "/"));
    SMBitmap *front = new SMBitmap, *side = new SMBitmap;
    const std::string data = std::string(SM_TEST_SOURCE_DIR) + "/data/";
    ASSERT_EQ(front->LoadFromFile((data + "example_front.jpg").c_str()), SM_OK);
    ASSERT_EQ(side->LoadFromFile((data + "example_side.jpg").c_str()), SM_OK);
    front->SetBitsPerPixel(32);
    side->SetBitsPerPixel(32);
    // The generator is given a copy of the body, so its work does not alter the one the geometry
    // holds.
    std::unique_ptr<SMBodyGenerator> generator(
        SMBodyGenerator::Create(new SMBody(*SMGetGeometry().GetBody(0)), nullptr, front, side));
    ASSERT_TRUE(generator);
    SMSound sound(1, 16, 22050, 22050 * 2);

    TSolExportForm form;
    SMModalAnswer answer(QDialog::Accepted, [&](QDialog *dialog) {
        // Alt+A below opens the sound settings, which take their values.
        if (dialog != &form)
            return;
        // A failed ASSERT leaves just this lambda. Execute still goes on and returns its scene.
        ASSERT_TRUE(QXShowActive(dialog));
        EXPECT_EQ(QXLayoutFaults(dialog), std::vector<std::string>());
        EXPECT_EQ(dialog->windowTitle(), "Solmarinth Export Wizard");
        EXPECT_EQ(form.Label7->text(), "Solmarinth Export");
        EXPECT_EQ(form.Button1->text(), "Save");
        EXPECT_TRUE(form.Button1->isDefault());
        EXPECT_EQ(form.GroupBox1->title(), "Image Options");
        EXPECT_EQ(form.GroupBox2->title(), "Sound Options");
        EXPECT_EQ(QXAccessKeyTarget(dialog, 'a'), "SoundFormatBut");
        EXPECT_EQ(QXAccessKeyTarget(dialog, 'd'), "DefaultBut");
        QXSaveScreenshot(dialog, "solexport");
        // Position 0 is 128x128, and the quality slider holds the percentage itself. Both are
        // looked for in the options and in the head texture after Save.
        form.SizeTB->SetPosition(0);
        form.CompressionTB->SetPosition(30);
    });
    // The caller owns the scene that Execute returns, hence the unique_ptr.
    std::unique_ptr<SMScene> scene(form.Execute(generator.get(), &sound));
    ASSERT_TRUE(scene);
    EXPECT_EQ(SMGetAppOptions().ExportTextureSize, 128);
    EXPECT_EQ(SMGetAppOptions().ExportImageQuality, 30);
    // Every texture of the scene is JPEG; the head's at the chosen quality.
    ASSERT_GT(scene->GetTextureCount(), 0);
    for (int i = 0; i < scene->GetTextureCount(); i++)
        EXPECT_TRUE(scene->GetTexture(i)->GetJPEG()) << i;
    ASSERT_TRUE(scene->FindTexture("Sol_UV_Head"));
    EXPECT_EQ(scene->FindTexture("Sol_UV_Head")->GetQuality(), 30);
    // The generator goes first, while the geometry its body was copied from still exists.
    generator.reset();
    SMGetGeometry().Clear();
}
