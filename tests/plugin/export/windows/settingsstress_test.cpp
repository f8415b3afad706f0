// The settings driven hard while the viewer draws: round after round the
// window thread selects textures, materials, meshes and the background in
// the scene tree (binding attaches parameter blocks and reduction settings
// to objects the viewer's thread walks) and applies new texture kinds and
// shadings (the textures come back re-extracted and are swapped in). Each
// round waits for a frame drawn since the last, so that the viewer's walks
// fall between the changes. Under ThreadSanitizer (tools/tsan.sh) any change
// of the world's tree made without the world lock is reported; in every
// build the export still carries the last round's settings.

#include "exportdialogwindow.h"
#include "exportrun.h"
#include "exportwindows.h"
#include "previewdialog.h"
#include "propertyfile.h"
#include "zentraapp.h"
#include "zheadscene.h"
#include "zwindowstest.h"

#include "smtestsupport.h"

#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

void Select(QTreeWidget *tree, std::initializer_list<const char *> names)
{
    tree->expandAll();
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    for (const char *name : names) {
        const auto found = tree->findItems(QString::fromLatin1(name), Qt::MatchExactly | Qt::MatchRecursive);
        ASSERT_FALSE(found.isEmpty()) << name;
        tree->scrollToItem(found.front());
        const QRect rect = tree->visualItemRect(found.front());
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, modifiers,
                          QPoint(rect.left() + 24, rect.center().y()));
        modifiers = Qt::ControlModifier;
    }
}

// Clicks the radio button after the checked one of the group on the shown
// page (the first when none is checked); answers the index clicked.
int ClickNextRadio(QTabWidget *sheet, const std::vector<const char *> &names)
{
    int checked = -1;
    for (size_t i = 0; i < names.size(); ++i) {
        auto *button = sheet->currentWidget()->findChild<QRadioButton *>(QString::fromLatin1(names[i]));
        if (button && button->isChecked())
            checked = int(i);
    }
    const int next = (checked + 1) % int(names.size());
    auto *button = sheet->currentWidget()->findChild<QRadioButton *>(QString::fromLatin1(names[next]));
    EXPECT_NE(button, nullptr) << names[next];
    if (button)
        button->click();
    return next;
}

std::string SetValue(CPropertyFile &file, const char *section, const char *set, const char *key)
{
    CPropertySection *found = file.FindSection(section);
    CPropertySet *values = found ? found->FindSet(set) : nullptr;
    const CPropertyValue *value = values ? values->FindValue(key) : nullptr;
    return value ? value->Value : "(none)";
}

class SettingsWhileViewing : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        InstallExportWindows();
        ZentraApp().SetProfilePath(Folder.File("profile.ini"));
        ZentraApp().GetProfile().WriteProfileString("Exporter", "Author", "Tester");
        ZentraApp().GetProfile().WriteProfileInt("Exporter", "Viewer", 1);
        ZBuildHeadScene(Scene, 8000);
        ZAddEyes(Scene);
        Block = ZModelBlock(Scene);
    }
    void TearDown() override
    {
        SetExportWindowsFactory(nullptr);
        ZentraApp().SetProfilePath(std::string());
    }

    QApplication *Application = ZTestApplication();
    SMTempFolder Folder;
    SMScene Scene;
    std::vector<uint8_t> Block;
};

} // namespace

TEST_F(SettingsWhileViewing, TexturesAndMaterialsAreSelectedAndAppliedWhileTheViewerDraws)
{
    constexpr int ROUNDS = 6;
    static const std::vector<const char *> KINDS = {"lossless", "paletted", "wavelet"};
    static const std::vector<const char *> SHADINGS = {"constant", "gouraud", "phong"};
    const std::string out = Folder.File("stressed.zo");
    ZScript script;
    CExportDialogWindow *dialog = nullptr;
    QTreeWidget *tree = nullptr;
    QTabWidget *sheet = nullptr;
    QPushButton *apply = nullptr;
    uint64_t frames = 0;
    int kind = -1, shading = -1, rounds = 0;
    // Idle after the last apply, with a frame drawn since the last look.
    auto ready = [&] {
        if (dialog->StatusLabel()->text() != "Idle" || !dialog->SaveButton()->isEnabled() ||
            apply->isEnabled())
            return false;
        if (!dialog->Preview() || dialog->Preview()->GetFrameCount() <= frames)
            return false;
        frames = dialog->Preview()->GetFrameCount();
        return true;
    };

    script.Add("idle with the viewer drawing and the settings shown", [&] {
        dialog = qobject_cast<CExportDialogWindow *>(ZFindWindow("ExportDialog"));
        if (!dialog || dialog->StatusLabel()->text() != "Idle" || !dialog->Preview() ||
            dialog->Preview()->GetFrameCount() == 0)
            return false;
        dialog->findChild<QPushButton *>("settingsButton")->click();
        tree = dialog->findChild<QTreeWidget *>("tree");
        sheet = dialog->findChild<QTabWidget *>("sheet");
        apply = dialog->findChild<QPushButton *>("apply");
        EXPECT_TRUE(tree && sheet && apply);
        return tree && sheet && apply;
    });
    for (int round = 0; round < ROUNDS; ++round) {
        script.Add("both textures take the next kind", [&] {
            if (!ready())
                return false;
            Select(tree, {"Photo", "Iris"});
            kind = ClickNextRadio(sheet, KINDS);
            EXPECT_TRUE(apply->isEnabled());
            apply->click();
            return true;
        });
        script.Add("both materials take the next shading", [&] {
            if (!ready())
                return false;
            Select(tree, {"Skin", "EyeSurface"});
            shading = ClickNextRadio(sheet, SHADINGS);
            EXPECT_TRUE(apply->isEnabled());
            apply->click();
            return true;
        });
        script.Add("the meshes and the background are shown", [&] {
            if (!ready())
                return false;
            Select(tree, {"Head", "Eyes"});
            Select(tree, {"Background"});
            Select(tree, {"Photo"});
            ++rounds;
            return true;
        });
    }
    script.Add("Save", [&] {
        if (!ready())
            return false;
        dialog->SaveButton()->click();
        return true;
    });
    EXPECT_EQ(ZentraExportScene(out.c_str(), Block.data(), static_cast<uint32_t>(Block.size())), 1);
    EXPECT_TRUE(script.IsDone()) << script.Waiting();
    EXPECT_EQ(rounds, ROUNDS);
    EXPECT_TRUE(std::filesystem::exists(out));

    CPropertyFile saved((Folder.Path() / "config" / "smorvanta" / "props.set").string());
    saved.Load();
    for (const char *texture : {"Photo", "Iris"})
        EXPECT_EQ(SetValue(saved, texture, "Texture", "Image compression"), std::to_string(kind) + " 50")
            << texture;
    static const char *const TYPES[] = {"2", "4", "5"};
    for (const char *material : {"Skin", "EyeSurface"})
        EXPECT_EQ(SetValue(saved, material, "Material", "Shading Type"), TYPES[shading]) << material;
}
