// The world header's object name through the module's windows: it is the
// current export's file name without folders, whatever an earlier export
// stored, until the user types one on the header page; a typed one stays.
// Enter in the page's edit applies it; Enter elsewhere ends the export.

#include "chunkwalker.h"
#include "worldfilereader.h"
#include "zheadscene.h"
#include "zmodule.h"
#include "zwindowstest.h"

#include "smtestsupport.h"

#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>

namespace {

// The header's name and author as the world file holds them.
std::pair<std::string, std::string> HeaderTexts(const std::string &path)
{
    const CWorldFile file = ReadWorldFile(path);
    const CFileRecord *header = FindRecord(file, "HEAD");
    if (!header)
        return {"(none)", "(none)"};
    CFieldReader fields(header->Payload);
    for (int i = 0; i < 4; ++i)
        fields.U32();
    std::string name = fields.String();
    return {name, fields.String()};
}

QPushButton *Button(QWidget *window, const char *name)
{
    return window ? window->findChild<QPushButton *>(QString::fromLatin1(name)) : nullptr;
}

bool IsIdle(QWidget *dialog)
{
    auto *label = dialog->findChild<QLabel *>(QStringLiteral("status"));
    return label && label->text() == "Idle" && Button(dialog, "save")->isEnabled();
}

// Unfolds the settings and selects the header: its page is the one shown.
QTabWidget *OpenHeaderPage(QWidget *dialog)
{
    Button(dialog, "settingsButton")->click();
    auto *tree = dialog->findChild<QTreeWidget *>("tree");
    const auto items = tree->findItems("Header", Qt::MatchExactly | Qt::MatchRecursive);
    EXPECT_EQ(items.size(), 1);
    if (!items.isEmpty()) {
        const QRect rect = tree->visualItemRect(items.front());
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(rect.left() + 24, rect.center().y()));
    }
    return dialog->findChild<QTabWidget *>("sheet");
}

QLineEdit *Field(QTabWidget *sheet, const char *name)
{
    return sheet->currentWidget()->findChild<QLineEdit *>(QString::fromLatin1(name));
}

void Retype(QLineEdit *edit, const char *text)
{
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, text);
}

} // namespace

TEST(HeaderNameTrial, TheNameFollowsTheFileUntilOneIsTyped)
{
    SMTempFolder home;
    ZTestApplication();
    const ZModule &module = ZLoadModule();
    ASSERT_EQ(module.Error, "");
    const SMExportPlugInInfo &info = module.Info;
    SMScene scene;
    ZBuildHeadScene(scene, 8000);
    const std::vector<uint8_t> block = ZModelBlock(scene);
    auto exportTo = [&](const std::string &path) {
        return info.FExport(path.c_str(), block.data(), static_cast<uint32_t>(block.size()));
    };
    ZStepper author([] {
        QWidget *prompt = ZFindWindow("DefaultAuthorDialog");
        if (!prompt)
            return false;
        prompt->findChild<QLineEdit *>("author")->setText("Ann Author");
        Button(prompt, "ok")->click();
        return true;
    });

    // First export: another author is applied on the header page, which
    // stores the header's set; the name is the file's.
    const std::string first = home.File("twophoto.zo");
    {
        ZScript script;
        QWidget *dialog = nullptr;
        script.Add("the header page names the file", [&] {
            dialog = ZFindWindow("ExportDialog");
            if (!dialog || !IsIdle(dialog))
                return false;
            QTabWidget *sheet = OpenHeaderPage(dialog);
            EXPECT_EQ(Field(sheet, "name")->text().toStdString(), "twophoto.zo");
            Retype(Field(sheet, "author"), "Bea Author");
            Button(dialog, "apply")->click();
            return true;
        });
        script.Add("Save", [&] {
            if (!IsIdle(dialog) || Button(dialog, "apply")->isEnabled())
                return false;
            Button(dialog, "save")->click();
            return true;
        });
        EXPECT_EQ(exportTo(first), 1);
        EXPECT_TRUE(script.IsDone()) << script.Waiting();
    }
    EXPECT_EQ(HeaderTexts(first), std::make_pair(std::string("twophoto.zo"), std::string("Bea Author")));

    // Second export: the page names this export's file. A typed name goes
    // in with Enter, which leaves the dialog open; Enter in the tree then
    // keeps the settings and ends without writing.
    const std::string second = home.File("reduced.zo");
    {
        ZScript script;
        QWidget *dialog = nullptr;
        QTabWidget *sheet = nullptr;
        script.Add("the header page names this export's file", [&] {
            dialog = ZFindWindow("ExportDialog");
            if (!dialog || !IsIdle(dialog))
                return false;
            sheet = OpenHeaderPage(dialog);
            EXPECT_EQ(Field(sheet, "name")->text().toStdString(), "reduced.zo");
            EXPECT_EQ(Field(sheet, "author")->text().toStdString(), "Bea Author");
            Retype(Field(sheet, "name"), "Talking Head");
            EXPECT_TRUE(Button(dialog, "apply")->isEnabled());
            QTest::keyClick(Field(sheet, "name"), Qt::Key_Return);
            return true;
        });
        script.Add("Enter applied the name and kept the dialog", [&] {
            EXPECT_EQ(ZFindWindow("ExportDialog"), dialog);
            if (!IsIdle(dialog) || Button(dialog, "apply")->isEnabled())
                return false;
            EXPECT_EQ(Field(sheet, "name")->text().toStdString(), "Talking Head");
            auto *tree = dialog->findChild<QTreeWidget *>("tree");
            tree->setFocus();
            QTest::keyClick(tree, Qt::Key_Return);
            return true;
        });
        EXPECT_EQ(exportTo(second), 1);
        EXPECT_TRUE(script.IsDone()) << script.Waiting();
    }
    EXPECT_FALSE(std::filesystem::exists(second)) << "Enter outside an edit ends the export unwritten";

    // Third export: the typed name stays.
    const std::string third = home.File("third.zo");
    {
        ZScript script;
        script.Add("the typed name, then Save", [&] {
            QWidget *dialog = ZFindWindow("ExportDialog");
            if (!dialog || !IsIdle(dialog))
                return false;
            EXPECT_EQ(Field(OpenHeaderPage(dialog), "name")->text().toStdString(), "Talking Head");
            Button(dialog, "save")->click();
            return true;
        });
        EXPECT_EQ(exportTo(third), 1);
        EXPECT_TRUE(script.IsDone()) << script.Waiting();
    }
    EXPECT_EQ(HeaderTexts(third), std::make_pair(std::string("Talking Head"), std::string("Bea Author")));
}
