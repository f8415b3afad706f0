// A new user's first exports, as the program makes them: a Qt program
// loads the plug-in module by its full path and hands it model blocks;
// the test answers the windows as a user would and reads the files back.

#include "chunkwalker.h"
#include "worldfilereader.h"
#include "zheadscene.h"
#include "zmodule.h"
#include "zwindowstest.h"

#include "smfilehandler.h"
#include "smtestsupport.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

QPushButton *Button(QWidget *window, const char *name)
{
    return window ? window->findChild<QPushButton *>(QString::fromLatin1(name)) : nullptr;
}

// Clicks from the event loop, so that a modal window the click opens does
// not hold up the script.
void ClickLater(QPushButton *button)
{
    QTimer::singleShot(0, button, &QPushButton::click);
}

QString StatusText(QWidget *dialog)
{
    auto *label = dialog->findChild<QLabel *>(QStringLiteral("status"));
    return label ? label->text() : QString();
}

bool IsIdle(QWidget *dialog)
{
    return StatusText(dialog) == "Idle" && Button(dialog, "save")->isEnabled();
}

// The header's author in a world file, or "(none)".
std::string HeaderAuthor(const std::string &path)
{
    const CWorldFile file = ReadWorldFile(path);
    const CFileRecord *header = FindRecord(file, "HEAD");
    if (!header)
        return "(none)";
    CFieldReader fields(header->Payload);
    for (int i = 0; i < 4; ++i)
        fields.U32();
    fields.String();
    return fields.String();
}

} // namespace

TEST(NewUserTrial, ExportsAHeadThroughTheModuleWindows)
{
    // Empty per-user folders, and no exporter profile yet.
    SMTempFolder home;
    ZTestApplication();
    const ZModule &module = ZLoadModule();
    ASSERT_EQ(module.Error, "");
    const SMExportPlugInInfo &info = module.Info;
    ZForgetModuleProfile();
    auto exportScene = [&](const std::string &path, const std::vector<uint8_t> &block) {
        return info.FExport(path.c_str(), block.data(), static_cast<uint32_t>(block.size()));
    };
    SMScene scene;
    ZBuildHeadScene(scene, 8000);
    const std::vector<uint8_t> block = ZModelBlock(scene);
    ASSERT_FALSE(block.empty());
    const std::string props = (home.Path() / "config" / "smorvanta" / "props.set").string();

    // First export: the prompt, the dialog with its preview, Save.
    QRect dialogPlace, previewPlace;
    const std::string first = home.File("head.zo");
    {
        ZScript script;
        QWidget *dialog = nullptr;
        QWidget *preview = nullptr;
        QPoint previewTarget;
        script.Add("the author prompt comes first", [&] {
            QWidget *prompt = ZFindWindow("DefaultAuthorDialog");
            if (!prompt)
                return false;
            EXPECT_EQ(ZFindWindow("ExportDialog"), nullptr);
            EXPECT_EQ(prompt->windowTitle(), "Default Author/Organization");
            QPushButton *ok = Button(prompt, "ok");
            EXPECT_FALSE(ok->isEnabled()) << "OK waits for an author";
            QTest::keyClicks(prompt->findChild<QLineEdit *>("author"), "Ann Author");
            EXPECT_TRUE(ok->isEnabled());
            ZSaveScreenshot(prompt, "zentra-trial-author-prompt");
            ok->click();
            return true;
        });
        script.Add("the dialog opens centred", [&] {
            dialog = ZFindWindow("ExportDialog");
            if (!dialog || !dialog->isVisible())
                return false;
            ZSaveScreenshot(dialog, "zentra-trial-dialog-extracting");
            const QRect desktop = dialog->screen()->availableGeometry();
            const QPoint centre = desktop.topLeft() + QPoint((desktop.width() - dialog->width()) / 2,
                                                             (desktop.height() - dialog->height()) / 2);
            EXPECT_EQ(dialog->pos(), centre);
            return true;
        });
        script.Add("the preview opens beside it", [&] {
            preview = ZFindWindow("PreviewDialog");
            if (!preview)
                return false;
            EXPECT_EQ(preview->width(), preview->height()) << "square";
            EXPECT_EQ(preview->height(), dialog->height()) << "as high as the dialog";
            EXPECT_GT(preview->pos().x(), dialog->pos().x() + dialog->width() - 1);
            // Beside a centred dialog the Viewer may reach past a small
            // screen's edge (Qt's offscreen screen, say), and a place
            // past the edge is not restored. The user drags it to where
            // the whole of it shows.
            const QRect desktop = preview->screen()->availableGeometry();
            previewTarget = desktop.topLeft() + QPoint(10, 10);
            preview->move(previewTarget);
            return true;
        });
        script.Add("the Viewer stays where it was dragged", [&] { return preview->pos() == previewTarget; });
        script.Add("the status reaches Idle", [&] {
            if (!IsIdle(dialog))
                return false;
            ZSaveScreenshot(dialog, "zentra-trial-dialog-idle");
            return true;
        });
        script.Add("the head shows in the preview", [&] {
            const QImage picture = preview->grab().toImage();
            const QRgb corner = picture.pixel(2, 2);
            if (picture.pixel(picture.width() / 2, picture.height() / 2) == corner)
                return false;
            ZSaveScreenshot(preview, "zentra-trial-preview");
            return true;
        });
        script.Add("the About box opens", [&] {
            ClickLater(Button(dialog, "about"));
            return true;
        });
        script.Add("and closes", [&] {
            QWidget *about = ZFindWindow("AboutDialog");
            if (!about)
                return false;
            ZSaveScreenshot(about, "zentra-trial-about");
            Button(about, "ok")->click();
            return true;
        });
        script.Add("Save writes", [&] {
            if (ZFindWindow("AboutDialog"))
                return false;
            dialogPlace = QRect(dialog->pos(), dialog->size());
            previewPlace = QRect(preview->pos(), preview->size());
            auto *progress = dialog->findChild<QProgressBar *>("progress");
            Button(dialog, "save")->click();
            EXPECT_GT(progress->maximum(), 1) << "the bar runs over the nodes to write";
            return true;
        });
        EXPECT_EQ(exportScene(first, block), 1);
        EXPECT_TRUE(script.IsDone()) << script.Waiting();
        EXPECT_EQ(ZFindWindow("ExportDialog"), nullptr);
        EXPECT_EQ(ZFindWindow("PreviewDialog"), nullptr);
    }
    ASSERT_TRUE(std::filesystem::exists(first));
    EXPECT_EQ(ReadWorldFile(first).Header, "ZNTF0940");
    EXPECT_EQ(HeaderAuthor(first), "Ann Author");
    ASSERT_TRUE(std::filesystem::exists(props));

    // Second export: no prompt, dialog and preview where they were; the
    // Viewer switched off, then Enter keeps the property sets and writes no
    // world file.
    std::filesystem::remove(props);
    const std::string second = home.File("second.zo");
    {
        ZScript script;
        QWidget *dialog = nullptr;
        script.Add("the dialog opens where it was left", [&] {
            EXPECT_EQ(ZFindWindow("DefaultAuthorDialog"), nullptr) << "no prompt once an author is known";
            dialog = ZFindWindow("ExportDialog");
            QWidget *preview = ZFindWindow("PreviewDialog");
            if (!dialog || !preview)
                return false;
            EXPECT_EQ(QRect(dialog->pos(), dialog->size()), dialogPlace);
            EXPECT_EQ(QRect(preview->pos(), preview->size()), previewPlace);
            return true;
        });
        script.Add("the Viewer goes off", [&] {
            if (!IsIdle(dialog))
                return false;
            Button(dialog, "viewer")->click();
            return true;
        });
        script.Add("Enter closes", [&] {
            if (ZFindWindow("PreviewDialog"))
                return false;
            EXPECT_FALSE(Button(dialog, "viewer")->isChecked());
            QTest::keyClick(dialog, Qt::Key_Return);
            return true;
        });
        EXPECT_EQ(exportScene(second, block), 1);
        EXPECT_TRUE(script.IsDone()) << script.Waiting();
    }
    EXPECT_FALSE(std::filesystem::exists(second));
    EXPECT_TRUE(std::filesystem::exists(props)) << "Enter saves the property sets";

    // Third export: the Viewer stays off; a target in a missing folder is
    // told in an error box and fails the export.
    const std::string unwritable = home.File("missing/folder/head.zo");
    {
        ZScript script;
        QWidget *dialog = nullptr;
        script.Add("idle without a preview", [&] {
            dialog = ZFindWindow("ExportDialog");
            if (!dialog || !IsIdle(dialog))
                return false;
            EXPECT_EQ(ZFindWindow("PreviewDialog"), nullptr) << "Viewer off is remembered";
            EXPECT_FALSE(Button(dialog, "viewer")->isChecked());
            // The box may open before the click returns.
            ClickLater(Button(dialog, "save"));
            return true;
        });
        script.Add("the error box names the file and the reason", [&] {
            auto *box = qobject_cast<QMessageBox *>(ZFindWindow("WriteError"));
            if (!box)
                return false;
            EXPECT_TRUE(box->text().contains(QString::fromStdString(unwritable)))
                << box->text().toStdString();
            EXPECT_TRUE(box->text().contains("does not exist")) << box->text().toStdString();
            ZSaveScreenshot(box, "zentra-trial-write-error");
            box->button(QMessageBox::Ok)->click();
            return true;
        });
        EXPECT_EQ(exportScene(unwritable, block), SM_ERROR_CREATE);
        EXPECT_TRUE(script.IsDone()) << script.Waiting();
    }
    EXPECT_FALSE(std::filesystem::exists(unwritable));

    // Fourth and fifth export: speech at 11 kHz is converted by the
    // export; the user is told so before the first dialog only, once in the
    // session. Cancel writes nothing.
    SMScene fast;
    ZBuildHeadScene(fast, 11025);
    const std::vector<uint8_t> fastBlock = ZModelBlock(fast);
    const std::string fourth = home.File("fast.zo");
    for (const bool told : {true, false}) {
        ZScript script;
        if (told)
            script.Add("the speech notice", [&] {
                auto *box = qobject_cast<QMessageBox *>(ZFindWindow("ReportBox"));
                if (!box)
                    return false;
                EXPECT_EQ(box->windowTitle(), "Zentra Exporter");
                EXPECT_EQ(box->icon(), QMessageBox::Information);
                EXPECT_TRUE(box->text().contains("the speech will be saved at 8000 Hz mono"))
                    << box->text().toStdString();
                EXPECT_FALSE(box->text().contains("utility")) << box->text().toStdString();
                ZSaveScreenshot(box, "zentra-trial-speech-notice");
                box->button(QMessageBox::Ok)->click();
                return true;
            });
        script.Add("Cancel", [&] {
            QWidget *dialog = ZFindWindow("ExportDialog");
            if (!dialog || !IsIdle(dialog))
                return false;
            EXPECT_EQ(ZFindWindow("ReportBox"), nullptr);
            ClickLater(Button(dialog, "cancel"));
            return true;
        });
        EXPECT_EQ(exportScene(fourth, fastBlock), 1);
        EXPECT_TRUE(script.IsDone()) << script.Waiting();
    }
    EXPECT_FALSE(std::filesystem::exists(fourth));
}
