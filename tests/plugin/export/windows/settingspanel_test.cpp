// The export's settings as a user meets them: the plug-in module is loaded
// by its full path, the dialog's "Settings" unfold the scene tree and the
// property sheet, and the test clicks through the pages, applies and saves,
// then reads the world file and "props.set" back.

#include "chunkwalker.h"
#include "propertyfile.h"
#include "worldfilereader.h"
#include "zheadscene.h"
#include "zmodule.h"
#include "zwindowstest.h"

#include "smfilehandler.h"
#include "smtestsupport.h"

#include <QCheckBox>
#include <QClipboard>
#include <QColorDialog>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace {

// The head with a second textured mesh, the eyes, whose texture is smaller.
void BuildHeadWithEyes(SMScene &scene)
{
    ZBuildHeadScene(scene, 8000);
    ZAddEyes(scene);
}

// Finds a button by object name at any depth. A null window or an unknown name gives null, so
// callers that use the result directly rely on the button being there.
QPushButton *Button(QWidget *window, const char *name)
{
    return window ? window->findChild<QPushButton *>(QString::fromLatin1(name)) : nullptr;
}

// True once the status reads "Idle" and saving is possible. The script's steps use it as their
// waiting condition: a step that returns false is not ready yet.
bool IsIdle(QWidget *dialog)
{
    auto *label = dialog->findChild<QLabel *>(QStringLiteral("status"));
    return label && label->text() == "Idle" && Button(dialog, "save")->isEnabled();
}

// Searches the whole tree, categories included, for the exact text and returns the first match, or
// null.
QTreeWidgetItem *TreeItem(QTreeWidget *tree, const char *name)
{
    const auto found = tree->findItems(QString::fromLatin1(name), Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.front();
}

// Clicks an item's text, or empty space below the items for none.
void ClickItem(QTreeWidget *tree, QTreeWidgetItem *item, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    tree->expandAll();
    // Used when there is no item; it is empty space only while the rows leave the bottom corner
    // free.
    QPoint at(tree->viewport()->width() - 5, tree->viewport()->height() - 5);
    if (item) {
        // The visual rectangle is relative to the viewport and shifts with scrolling, so the item
        // must be brought into view before it is measured.
        tree->scrollToItem(item);
        const QRect rect = tree->visualItemRect(item);
        at = QPoint(rect.left() + 24, rect.center().y());
    }
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, modifiers, at);
}

// The captions from left to right. The empty page counts as one tab without a caption, so it gives
// one empty string and not an empty list.
std::vector<std::string> Tabs(QTabWidget *sheet)
{
    std::vector<std::string> captions;
    for (int i = 0; i < sheet->count(); ++i)
        captions.push_back(sheet->tabText(i).toStdString());
    return captions;
}

// Looks only in the tab in front, because pages reuse names: "hidden" is a check box on General
// and a text field on Header, and "polygons" is on both Mesh and Header. Choose the tab before
// calling; a missing name or another widget type gives null.
template <class T> T *OnPage(QTabWidget *sheet, const char *name)
{
    return sheet->currentWidget() ? sheet->currentWidget()->findChild<T *>(QString::fromLatin1(name))
                                  : nullptr;
}

// The "Hidden" field of the scene-node chunk named so anywhere in the file;
// -1 when there is none.
int32_t NodeHidden(const CWorldFile &file, const std::string &name)
{
    // A std::function, since the search calls itself for nested chunks. It returns the first value
    // that is not negative, so a stored 0 counts as found and only -1 means "go on".
    std::function<int32_t(const std::vector<uint8_t> &, int)> search = [&](const std::vector<uint8_t> &bytes,
                                                                           int depth) -> int32_t {
        const std::vector<CWalkedChunk> chunks = WalkChunks(bytes);
        // Payloads are tried as chunk lists without knowing whether they are. One that does not
        // parse ends in the "!BAD" tag and is treated as having no children.
        if (chunks.empty() || chunks.back().Tag == "!BAD")
            return -1;
        for (const CWalkedChunk &chunk : chunks) {
            if (chunk.Tag == "NODE") {
                CFieldReader fields(chunk.Payload);
                // Reading the name moves the reader past it. If the name differs, the search goes
                // on inside this node's own payload.
                if (fields.String() == name) {
                    // Sixteen floats lie between the name and the flag. They are read only to move
                    // the reader forward.
                    for (int i = 0; i < 16; ++i)
                        fields.F32();
                    return int32_t(fields.U32());
                }
            }
            // A record's payload is depth 0 and the deepest list read is depth 4, which bounds the
            // recursion on payloads that happen to look like chunks.
            if (depth < 4)
                if (const int32_t hidden = search(chunk.Payload, depth + 1); hidden >= 0)
                    return hidden;
        }
        return -1;
    };
    for (const CFileRecord &record : file.Records)
        if (const int32_t hidden = search(record.Payload, 0); hidden >= 0)
            return hidden;
    return -1;
}

// Walks section, set and key, and gives "(none)" when a level is missing, so a failed comparison
// prints something readable instead of crashing.
std::string SetValue(CPropertyFile &file, const char *section, const char *set, const char *key)
{
    CPropertySection *found = file.FindSection(section);
    CPropertySet *values = found ? found->FindSet(set) : nullptr;
    const CPropertyValue *value = values ? values->FindValue(key) : nullptr;
    return value ? value->Value : "(none)";
}

} // namespace

TEST(SettingsPanelTrial, PagesApplyAndSaveThroughTheModuleWindows)
{
    SMTempFolder home;
    ZTestApplication();
    const ZModule &module = ZLoadModule();
    ASSERT_EQ(module.Error, "");
    const SMExportPlugInInfo &info = module.Info;
    // No default author yet: the export asks for one.
    ZModuleProfile().WriteProfileString("Exporter", "Author", "");
    SMScene scene;
    BuildHeadWithEyes(scene);
    const std::vector<uint8_t> block = ZModelBlock(scene);
    ASSERT_FALSE(block.empty());
    const std::string props = (home.Path() / "config" / "smorvanta" / "props.set").string();
    const std::string out = home.File("head.zo");

    {
        ZScript script;
        // Filled by the step that finds the dialog and used by the later ones through references,
        // so the order of the steps matters.
        QWidget *dialog = nullptr;
        QTreeWidget *tree = nullptr;
        QTabWidget *sheet = nullptr;
        QPushButton *apply = nullptr;
        // Selects by name, or clears the selection with a click on empty space when the name is
        // null.
        auto select = [&](const char *name, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
            QTreeWidgetItem *item = name ? TreeItem(tree, name) : nullptr;
            EXPECT_TRUE(!name || item) << name;
            ClickItem(tree, item, modifiers);
        };
        auto shot = [&](const char *name) { ZSaveScreenshot(dialog, name); };
        // Apply is enabled by an edit and disabled again once it has been taken over, so both
        // conditions are needed: idle alone could already be true before the applied change is
        // processed.
        auto idleAfterApply = [&] { return IsIdle(dialog) && !apply->isEnabled(); };

        // Appears because the profile's author was emptied above. The name typed here is read back
        // later on the Header page.
        script.Add("the author prompt", [&] {
            QWidget *prompt = ZFindWindow("DefaultAuthorDialog");
            if (!prompt)
                return false;
            QTest::keyClicks(prompt->findChild<QLineEdit *>("author"), "Ann Author");
            Button(prompt, "ok")->click();
            return true;
        });
        script.Add("the dialog is idle, its settings folded", [&] {
            dialog = ZFindWindow("ExportDialog");
            if (!dialog || !IsIdle(dialog))
                return false;
            QPushButton *settings = Button(dialog, "settingsButton");
            EXPECT_TRUE(settings && settings->isCheckable() && !settings->isChecked());
            QWidget *panel = dialog->findChild<QWidget *>("settings");
            EXPECT_TRUE(panel && !panel->isVisible()) << "folded at start";
            // Taken before the click, so that the dialog can be shown to grow when its settings
            // unfold.
            const QSize folded = dialog->size();
            settings->click();
            EXPECT_TRUE(panel->isVisible());
            EXPECT_GT(dialog->height(), folded.height());
            tree = dialog->findChild<QTreeWidget *>("tree");
            sheet = dialog->findChild<QTabWidget *>("sheet");
            apply = Button(dialog, "apply");
            EXPECT_TRUE(tree && sheet && apply);
            EXPECT_TRUE(ZLayoutFaults(dialog).empty());
            return tree && sheet && apply;
        });
        // Returns false until all the names are there, so the parents and icons are checked on a
        // filled tree.
        script.Add("the tree holds the world's objects under categories", [&] {
            for (const char *name : {"Header", "Background", "Materials", "Scene", "Textures", "Head", "Eyes",
                                     "Neck", "Skin", "EyeSurface", "Photo", "Iris"})
                if (!TreeItem(tree, name))
                    return false;
            EXPECT_EQ(TreeItem(tree, "Photo")->parent(), TreeItem(tree, "Textures"));
            EXPECT_EQ(TreeItem(tree, "Skin")->parent(), TreeItem(tree, "Materials"));
            EXPECT_FALSE(TreeItem(tree, "Photo")->icon(0).isNull()) << "page icons in the tree";
            EXPECT_FALSE(TreeItem(tree, "Head")->icon(0).isNull());
            EXPECT_EQ(Tabs(sheet), std::vector<std::string>{""}) << "the empty page at first";
            return true;
        });
        script.Add("the eyes' texture becomes 24-bit lossless", [&] {
            select("Iris");
            EXPECT_EQ(Tabs(sheet), std::vector<std::string>{"Texture"});
            EXPECT_TRUE(OnPage<QRadioButton>(sheet, "wavelet")->isChecked());
            EXPECT_FALSE(apply->isEnabled());
            OnPage<QRadioButton>(sheet, "lossless")->click();
            EXPECT_TRUE(apply->isEnabled());
            EXPECT_FALSE(OnPage<QWidget>(sheet, "quality")->isEnabled()) << "no quality without wavelet";
            // The effect is not checked here; the next step waits for it with idleAfterApply.
            apply->click();
            return true;
        });
        // Photo is still wavelet while Iris is now lossless. With mixed values no choice may look
        // checked, or the page would claim one for both textures.
        script.Add("both textures show no compression checked", [&] {
            if (!idleAfterApply())
                return false;
            select("Photo");
            select("Iris", Qt::ControlModifier);
            EXPECT_EQ(Tabs(sheet), std::vector<std::string>{"Texture"});
            for (const char *kind : {"lossless", "paletted", "wavelet"})
                EXPECT_FALSE(OnPage<QRadioButton>(sheet, kind)->isChecked()) << kind;
            shot("zentra-page-texture-two-kinds");
            return true;
        });
        script.Add("the head mesh shows General then Mesh", [&] {
            select("Head");
            EXPECT_EQ(Tabs(sheet), (std::vector<std::string>{"General", "Mesh"}));
            EXPECT_EQ(OnPage<QLineEdit>(sheet, "type")->text(), "MMES") << "the most derived tag";
            EXPECT_EQ(OnPage<QLineEdit>(sheet, "name")->text(), "Head");
            shot("zentra-page-general");
            // The polygon count is on the second tab, and OnPage sees only the tab in front.
            sheet->setCurrentIndex(1);
            EXPECT_NE(OnPage<QLineEdit>(sheet, "polygons")->text(), "0");
            shot("zentra-page-mesh");
            return true;
        });
        script.Add("the material, header, bone and empty pages", [&] {
            select("Skin");
            EXPECT_EQ(Tabs(sheet), std::vector<std::string>{"Material"});
            EXPECT_EQ(OnPage<QLineEdit>(sheet, "texture")->text(), "Photo");
            shot("zentra-page-material");
            select("Header");
            EXPECT_EQ(Tabs(sheet), std::vector<std::string>{"Header"});
            EXPECT_EQ(OnPage<QLineEdit>(sheet, "author")->text(), "Ann Author");
            shot("zentra-page-header");
            select("Neck");
            EXPECT_EQ(Tabs(sheet), (std::vector<std::string>{"General", "Bone"}));
            // Brings the Bone tab to the front. The neck has no parent bone, hence "None", and a
            // single child.
            sheet->setCurrentIndex(1);
            EXPECT_EQ(OnPage<QLineEdit>(sheet, "boneName")->text(), "Neck");
            EXPECT_EQ(OnPage<QLineEdit>(sheet, "parent")->text(), "None");
            EXPECT_EQ(OnPage<QLineEdit>(sheet, "mesh")->text(), "Head");
            EXPECT_EQ(OnPage<QLineEdit>(sheet, "boneVertices")->text(), "33");
            EXPECT_EQ(OnPage<QLineEdit>(sheet, "children")->text(), "1") << "the jaw";
            shot("zentra-page-bone");
            // The speech under "Sounds", with what the file will carry.
            select("Solmarinth Sound");
            EXPECT_EQ(TreeItem(tree, "Solmarinth Sound")->parent(), TreeItem(tree, "Sounds"));
            EXPECT_EQ(Tabs(sheet), std::vector<std::string>{"Sound"});
            // The page shows the format of the source apart from the format that will be written.
            EXPECT_EQ(OnPage<QLineEdit>(sheet, "source")->text(), "8000 Hz mono, 16-bit");
            EXPECT_EQ(OnPage<QLineEdit>(sheet, "saved")->text(), "8000 Hz mono, PV24 speech coding");
            shot("zentra-page-sound");
            // "General" gives the head's real size.
            select("Head");
            EXPECT_EQ(OnPage<QLineEdit>(sheet, "dimensionX")->text(), "1.6");
            EXPECT_EQ(OnPage<QLineEdit>(sheet, "dimensionY")->text(), "2.2");
            EXPECT_EQ(OnPage<QLineEdit>(sheet, "dimensionZ")->text(), "1.8");
            shot("zentra-page-general-dimension");
            select(nullptr);
            EXPECT_EQ(Tabs(sheet), std::vector<std::string>{""});
            shot("zentra-page-empty");
            select("Background");
            EXPECT_EQ(Tabs(sheet), std::vector<std::string>{"Background"});
            // The click opens a colour dialog and may not return until that closes. Queued with a
            // zero timer, it runs after this step has ended, so the next step can find the dialog
            // and answer it.
            QTimer::singleShot(0, OnPage<QPushButton>(sheet, "colour"), &QPushButton::click);
            return true;
        });
        script.Add("a background colour is chosen", [&] {
            auto *colours = ZFindVisible<QColorDialog>();
            if (!colours)
                return false;
            colours->setCurrentColor(QColor(255, 128, 0));
            colours->accept();
            return true;
        });
        script.Add("the colour button shows it", [&] {
            // Waits until the colour dialog is gone, since only then does the page hold the chosen
            // colour.
            if (ZFindVisible<QColorDialog>())
                return false;
            EXPECT_EQ(OnPage<QLabel>(sheet, "red")->text(), "255");
            EXPECT_EQ(OnPage<QLabel>(sheet, "green")->text(), "128");
            EXPECT_EQ(OnPage<QLabel>(sheet, "blue")->text(), "0");
            QWidget *button = OnPage<QPushButton>(sheet, "colour");
            const QImage face = button->grab().toImage();
            // Compares the pixel in the middle of the drawn button, which proves that the colour
            // is painted and not merely stored in the three labels.
            EXPECT_EQ(QColor(face.pixel(face.width() / 2, face.height() / 2)), QColor(255, 128, 0));
            EXPECT_TRUE(apply->isEnabled());
            shot("zentra-page-background");
            apply->click();
            return true;
        });
        script.Add("the face texture becomes 8-bit paletted", [&] {
            if (!idleAfterApply())
                return false;
            select("Photo");
            OnPage<QRadioButton>(sheet, "paletted")->click();
            shot("zentra-page-texture");
            apply->click();
            return true;
        });
        script.Add("the jaw is hidden on General", [&] {
            if (!idleAfterApply())
                return false;
            // Photo is still selected from the step before, so the page in front shows the applied
            // value.
            EXPECT_TRUE(OnPage<QRadioButton>(sheet, "paletted")->isChecked());
            select("Jaw");
            OnPage<QCheckBox>(sheet, "hidden")->click();
            EXPECT_EQ(OnPage<QCheckBox>(sheet, "hidden")->checkState(), Qt::Checked);
            apply->click();
            return true;
        });
        script.Add("the header counts the hidden jaw", [&] {
            if (!idleAfterApply())
                return false;
            select("Header");
            // Exactly the jaw; the header's count follows the applied change before anything is
            // saved.
            EXPECT_EQ(OnPage<QLineEdit>(sheet, "hidden")->text(), "1");
            shot("zentra-page-header-hidden");
            return true;
        });
        script.Add("Save", [&] {
            if (!idleAfterApply())
                return false;
            shot("zentra-settings-tree");
            Button(dialog, "save")->click();
            return true;
        });
        // The steps so far were only registered. They run while this call keeps the dialog open,
        // and it returns 1 after Save.
        EXPECT_EQ(info.FExport(out.c_str(), block.data(), static_cast<uint32_t>(block.size())), 1);
        // A step that never became ready leaves the script unfinished, and Waiting is printed to
        // show where it stopped.
        EXPECT_TRUE(script.IsDone()) << script.Waiting();
    }
    ASSERT_TRUE(std::filesystem::exists(out));
    const CWorldFile file = ReadWorldFile(out);
    EXPECT_NE(FindRecord(file, "CIMG"), nullptr) << "the face texture as a palette image";
    EXPECT_EQ(NodeHidden(file, "Jaw"), 1);
    // Hiding the jaw must not spread to its parent. The 0 also proves that the neck's node was
    // found, since a missing one would give -1.
    EXPECT_EQ(NodeHidden(file, "Neck"), 0);
    CPropertyFile saved(props);
    saved.Load();
    // The first number tells the kinds apart, 1 for paletted here and 0 for lossless below; the
    // second is 50 for both.
    EXPECT_EQ(SetValue(saved, "Photo", "Texture", "Image compression"), "1 50");
    EXPECT_EQ(SetValue(saved, "Iris", "Texture", "Image compression"), "0 50");
    EXPECT_EQ(SetValue(saved, "Jaw", "Node", "Hidden"), "1");
    EXPECT_EQ(SetValue(saved, "Background", "Background", "Color"), "255 128 0");

    // The next export starts from the stored sets.
    {
        // A new script, because the second export opens a new dialog. Nothing is changed in it, so
        // the values shown can only come from what was stored.
        ZScript script;
        QWidget *dialog = nullptr;
        script.Add("the face texture is still paletted", [&] {
            dialog = ZFindWindow("ExportDialog");
            if (!dialog || !IsIdle(dialog))
                return false;
            Button(dialog, "settingsButton")->click();
            auto *tree = dialog->findChild<QTreeWidget *>("tree");
            auto *sheet = dialog->findChild<QTabWidget *>("sheet");
            ClickItem(tree, TreeItem(tree, "Photo"));
            EXPECT_TRUE(OnPage<QRadioButton>(sheet, "paletted")->isChecked());
            ClickItem(tree, TreeItem(tree, "Jaw"));
            EXPECT_EQ(OnPage<QCheckBox>(sheet, "hidden")->checkState(), Qt::Checked);
            // Queued, so that the dialog closes after this step has returned.
            QTimer::singleShot(0, Button(dialog, "cancel"), &QPushButton::click);
            return true;
        });
        // The export returns 1 for a cancelled dialog too, so this result does not tell whether a
        // file was written.
        EXPECT_EQ(
            info.FExport(home.File("again.zo").c_str(), block.data(), static_cast<uint32_t>(block.size())),
            1);
        EXPECT_TRUE(script.IsDone()) << script.Waiting();
    }
}

// Every number the pages show but do not let the user change, tried with
// each kind of edit a user has: a digit over the selected text, a held
// digit, Backspace, Delete, a paste and a cut. None changes the text or
// marks the settings changed.
TEST(SettingsPanelTrial, ReadOnlyNumberFieldsTakeNoEdit)
{
    SMTempFolder home;
    ZTestApplication();
    const ZModule &module = ZLoadModule();
    ASSERT_EQ(module.Error, "");
    // With an author stored, no prompt comes first and the script can begin with the export
    // dialog.
    ZModuleProfile().WriteProfileString("Exporter", "Author", "Ann Author");
    ZModuleProfile().WriteProfileInt("Exporter", "Viewer", 0);
    SMScene scene;
    BuildHeadWithEyes(scene);
    const std::vector<uint8_t> block = ZModelBlock(scene);
    ASSERT_FALSE(block.empty());

    // Where to find a group of read-only fields: the item to select, the tab to bring forward and
    // the fields' object names. Head is listed twice because its fields are spread over two tabs.
    struct Page
    {
        const char *Item; // chosen in the scene tree
        int Tab;
        std::vector<const char *> Fields;
    } const pages[] = {
        {"Skin", 0, {"textureSize"}},
        {"Header", 0, {"objects", "polygons", "vertices", "hidden", "materials", "textures"}},
        {"Head", 0, {"positionX", "positionY", "positionZ", "dimensionX", "dimensionY", "dimensionZ"}},
        {"Head", 1, {"polygons", "vertices"}},
        {"Neck", 1, {"boneVertices", "children"}},
        // Last, so that the picture shows its fields as the edits left them.
        {"Photo", 0, {"widthEdit", "heightEdit"}},
    };
    // One kind of user input, with a name for the failure message. Each is applied to a focused
    // field with its whole text selected.
    struct Edit
    {
        const char *Name;
        std::function<void(QLineEdit *)> Apply;
    } const edits[] = {
        {"a digit", [](QLineEdit *edit) { QTest::keyClick(edit, Qt::Key_5); }},
        {"a held digit",
         [](QLineEdit *edit) {
             // Built by hand to set the auto-repeat flag, with a repeat count of 3, which
             // QTest::keyClick does not offer.
             QKeyEvent held(QEvent::KeyPress, Qt::Key_7, Qt::NoModifier, QStringLiteral("7"), true, 3);
             QCoreApplication::sendEvent(edit, &held);
         }},
        {"Backspace", [](QLineEdit *edit) { QTest::keyClick(edit, Qt::Key_Backspace); }},
        {"Delete", [](QLineEdit *edit) { QTest::keyClick(edit, Qt::Key_Delete); }},
        {"a paste",
         [](QLineEdit *edit) {
             // The clipboard is filled just before the paste with plain digits, so a field that
             // refused only letters would still take them.
             QApplication::clipboard()->setText(QStringLiteral("42"));
             QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
         }},
        {"a cut", [](QLineEdit *edit) { QTest::keyClick(edit, Qt::Key_X, Qt::ControlModifier); }},
    };

    ZScript script;
    int tried = 0;
    script.Add("every read-only number keeps its text", [&] {
        QWidget *dialog = ZFindWindow("ExportDialog");
        if (!dialog || !IsIdle(dialog))
            return false;
        Button(dialog, "settingsButton")->click();
        auto *tree = dialog->findChild<QTreeWidget *>("tree");
        auto *sheet = dialog->findChild<QTabWidget *>("sheet");
        QPushButton *apply = Button(dialog, "apply");
        for (const Page &page : pages) {
            ClickItem(tree, TreeItem(tree, page.Item));
            sheet->setCurrentIndex(page.Tab);
            for (const char *name : page.Fields) {
                auto *field = OnPage<QLineEdit>(sheet, name);
                if (!field) {
                    // A missing field is reported and passed over so that the others are still
                    // tried. It also leaves the total at the end short.
                    ADD_FAILURE() << page.Item << " " << name;
                    continue;
                }
                EXPECT_TRUE(field->isReadOnly()) << name;
                const QString shown = field->text();
                // An empty field would make Backspace, Delete and the cut pass without testing
                // anything.
                EXPECT_FALSE(shown.isEmpty()) << page.Item << " " << name;
                for (const Edit &edit : edits) {
                    field->setFocus();
                    // Repeated before each edit, since the one before may have moved the cursor.
                    // With everything selected, a single key that got through would change the
                    // whole text.
                    field->selectAll();
                    edit.Apply(field);
                    // Delivers what the edit may have posted to the field, so that a delayed
                    // change would also be seen.
                    QCoreApplication::sendPostedEvents(field);
                    EXPECT_EQ(field->text(), shown) << page.Item << " " << name << " after " << edit.Name;
                    ++tried;
                }
            }
        }
        // Checks the second half of the rule: even with the texts unchanged, no edit may have
        // marked the settings as changed.
        EXPECT_FALSE(apply->isEnabled()) << "nothing changed";
        ZSaveScreenshot(dialog, "zentra-page-texture-read-only");
        QTimer::singleShot(0, Button(dialog, "cancel"), &QPushButton::click);
        return true;
    });
    EXPECT_EQ(
        module.Info.FExport(home.File("head.zo").c_str(), block.data(), static_cast<uint32_t>(block.size())),
        1);
    EXPECT_TRUE(script.IsDone()) << script.Waiting();
    // Proves that no field or edit was left out. The pages list 1 + 6 + 6 + 2 + 2 + 2 = 19 fields,
    // and six edits on each make 114; adding a field or an edit means changing this line.
    EXPECT_EQ(tried, 19 * 6);
}
