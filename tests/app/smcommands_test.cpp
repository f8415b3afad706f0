/*
 * Checks the command tables against each other, then the states that SMRefreshCommands works out
 * from them. The table tests look up entries, submenus and shortcuts by name, so a failure message
 * can point at the offending item. The state tests fill an SMShellState that points at a document
 * or player held by the test, run the refresh, and read both the returned texts and the item
 * states. The help test replaces the browser opener with a recorder and takes it away again before
 * its local list goes out of scope.
 */
#include "smcommands.h"

#include "smhelp.h"
#include "smpaths.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <utility>
#include <vector>

TEST(CommandTable, EveryMenuAndToolbarEntryIsAnItem)
{
    std::set<std::string> names;
    for (int i = 0; i < SMCOMMAND_ITEM_COUNT; i++) {
        // insert reports false for a name already present, so this one pass proves the names
        // unique and also gathers the set that the menu and toolbar loops look in.
        EXPECT_TRUE(names.insert(SMCOMMAND_ITEMS[i].Name).second) << SMCOMMAND_ITEMS[i].Name;
        EXPECT_GE(SMCOMMAND_ITEMS[i].Category, 0);
        EXPECT_LT(SMCOMMAND_ITEMS[i].Category, 9);
    }
    // A "|" entry passes in a menu without being an item. The toolbar loop makes no such
    // allowance.
    for (int i = 0; i < SMCOMMAND_MENU_COUNT; i++)
        for (const std::string &entry : SMSplitEntries(SMCOMMAND_MENUS[i].Entries))
            EXPECT_TRUE(entry == "|" || names.count(entry)) << SMCOMMAND_MENUS[i].Name << ": " << entry;
    for (int i = 0; i < SMCOMMAND_TOOLBAR_COUNT; i++)
        for (const std::string &entry : SMSplitEntries(SMCOMMAND_TOOLBARS[i].Entries))
            EXPECT_TRUE(names.count(entry)) << SMCOMMAND_TOOLBARS[i].Name << ": " << entry;
    // The constant is a position in the toolbar table, so checking the caption catches a
    // reordering that would make it point at another toolbar.
    EXPECT_STREQ(SMCOMMAND_TOOLBARS[SMCOMMAND_HIDDEN_TOOLBAR].Caption, "Image");
    // Submenus are menus of the table.
    for (int i = 0; i < SMCOMMAND_ITEM_COUNT; i++) {
        if (SMCOMMAND_ITEMS[i].Kind == SMCommandKind::Submenu) {
            // A submenu item and the menu it opens are tied together only by having the same name
            // here.
            EXPECT_NE(SMFindCommandMenu(SMCOMMAND_ITEMS[i].Name), nullptr) << SMCOMMAND_ITEMS[i].Name;
        }
    }
    const SMCommandItem &open = SMCOMMAND_ITEMS[SMFindCommand("dxFileOpen")];
    EXPECT_STREQ(open.Caption, "&Open...");
    EXPECT_STREQ(open.Shortcut, "Ctrl+O");
    // One Hint string yields both texts. A hint without a separate long part, such as "Plain",
    // comes back whole as the long hint.
    EXPECT_EQ(SMShortHint(open.Hint), "Open");
    EXPECT_EQ(SMLongHint(open.Hint), "Open an existing model");
    EXPECT_EQ(SMLongHint("Plain"), "Plain");
    EXPECT_EQ(SMStripAccessKey("Save &As && more"), "Save As & more");
    // Not found is -1 because 0 is the index of a real item.
    EXPECT_EQ(SMFindCommand("dxNoSuchItem"), -1);
}

namespace {

// The access key a caption marks, lower case; 0 for none. "&&" is a plain '&'.
char AccessKey(const std::string &caption)
{
    // Testing i + 1 against the size keeps caption[i + 1] in range, lets an empty caption fall
    // straight through, and makes a lone '&' at the end mark nothing.
    for (size_t i = 0; i + 1 < caption.size(); i++) {
        if (caption[i] != '&')
            continue;
        if (caption[i + 1] != '&')
            return static_cast<char>(std::tolower(static_cast<unsigned char>(caption[i + 1])));
        // Steps over the second '&' of a pair. Without it "&&x" would be read again from that '&'
        // and wrongly give 'x'.
        i++;
    }
    return 0;
}

// Key texts compare as Qt reads them: letters in either case are one key.
std::string KeyText(const char *shortcut)
{
    // Only the case is folded: "Ctrl+o" and "Ctrl+O" both become "CTRL+O" and so collide in the
    // map of owners.
    std::string text = shortcut;
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

TEST(CommandTable, NoKeyIsBoundToTwoItems)
{
    std::map<std::string, std::string> owners;
    for (int i = 0; i < SMCOMMAND_ITEM_COUNT; i++) {
        const SMCommandItem &item = SMCOMMAND_ITEMS[i];
        // Items without a shortcut hold an empty string. They are skipped because they would
        // otherwise all collide under one empty key.
        if (!*item.Shortcut)
            continue;
        // emplace leaves an existing entry alone, so on a clash found still names the first owner
        // and the message can give both items.
        auto [found, added] = owners.emplace(KeyText(item.Shortcut), item.Name);
        EXPECT_TRUE(added) << item.Shortcut << ": " << found->second << " and " << item.Name;
    }
    // The rendering keys run in a row, the speech keys in a pair; the
    // commands that shared them moved to keys of their own.
    const std::pair<const char *, const char *> keys[] = {
        {"dxRenderSoftware", "Ctrl+F1"},
        {"dxRenderOpenGL", "Ctrl+F2"},
        {"dxSpeechBack", "Ctrl+F3"},
        {"dxSpeechForward", "Ctrl+F4"},
        {"dxHelpSearch", "Shift+F1"},
        {"dxRenderDirect3D", "Ctrl+F5"},
        {"dxSpinSlow", "S"},
        {"dx3DSelect", "E"},
    };
    // This compares the exact spelling in the table, without the case folding used for the
    // duplicate check.
    for (const auto &[name, key] : keys)
        EXPECT_STREQ(SMCOMMAND_ITEMS[SMFindCommand(name)].Shortcut, key) << name;
}

TEST(CommandTable, NoMenuOffersOneAccessKeyTwice)
{
    // The captions as the table gives them and as the refresh changes them,
    // with and without a document.
    SMCommandStates table;
    // This one and withDocument go through a refresh; table is left as constructed, which keeps
    // the captions of the table itself.
    SMCommandStates nothing;
    SMRefreshCommands(SMShellState(), nothing);
    SMDocumentState doc;
    doc.CanUndo = doc.CanRedo = true;
    // The description becomes part of the caption, as in "Undo Move Point", so the longer captions
    // are checked for clashes too.
    doc.UndoDescription = doc.RedoDescription = "Move Point";
    SMShellState open;
    open.Document = &doc;
    SMCommandStates withDocument;
    SMRefreshCommands(open, withDocument);

    std::vector<std::pair<std::string, const char *>> menus;
    for (int i = 0; i < SMCOMMAND_MENU_COUNT; i++)
        menus.emplace_back(SMCOMMAND_MENUS[i].Name, SMCOMMAND_MENUS[i].Entries);
    // The first toolbar is held to the same rule as a menu: its entries may not share an access
    // key.
    menus.emplace_back(SMCOMMAND_TOOLBARS[0].Name, SMCOMMAND_TOOLBARS[0].Entries);
    for (const SMCommandStates *states : {&table, &nothing, &withDocument}) {
        for (const auto &[menu, entries] : menus) {
            // The map starts afresh for each menu in each state, since the same letter in two
            // different menus is no clash.
            std::map<char, std::string> owners;
            for (const std::string &entry : SMSplitEntries(entries)) {
                if (entry == "|")
                    continue;
                // Captions that mark no key give 0 and are passed over; otherwise two of them
                // would count as sharing a key.
                char key = AccessKey((*states)[entry].Caption);
                if (!key)
                    continue;
                auto [found, added] = owners.emplace(key, entry);
                EXPECT_TRUE(added) << menu << ": '" << key << "' of " << found->second << " and " << entry;
            }
        }
    }
    // Parlomail keeps its P; Properties and the preview take other letters.
    SMCommandStates items;
    EXPECT_EQ(AccessKey(items["dxMailRecipient"].Caption), 'p');
    // Comparing the stripped captions leaves the choice of letter open here. The loop above is
    // what keeps that letter from clashing.
    EXPECT_EQ(SMStripAccessKey(items["dxProperties"].Caption), "Properties");
    EXPECT_EQ(SMStripAccessKey(items["dxHTMLPreview"].Caption), "Web Page Preview");
}

TEST(CommandTable, ParlomailHintSpellsRecipient)
{
    const SMCommandItem &mail = SMCOMMAND_ITEMS[SMFindCommand("dxMailRecipient")];
    EXPECT_EQ(SMShortHint(mail.Hint), "Send Parlomail");
    EXPECT_EQ(SMLongHint(mail.Hint), "Send Parlomail (Recipient will require solPlayer)");
}

TEST(CommandState, NoDocumentAndNoPlayer)
{
    // A default state has neither document nor player, and its renderer type reads as software
    // rendering.
    SMShellState state;
    SMCommandStates items;
    SMShellTexts texts = SMRefreshCommands(state, items);
    for (const char *menu : {"dxEditMenu", "dxViewMenu", "dx3DMenu", "dxSpeechMenu", "dxWindowMenu"})
        EXPECT_FALSE(items[menu].Visible) << menu;
    for (const char *name :
         {"dxFileSave", "dxFileSaveAs", "dxFileClose", "dxEditUndo", "dxSpeechPlay", "dxCameraPan"})
        EXPECT_FALSE(items[name].Enabled) << name;
    EXPECT_TRUE(items["dxFileNew"].Enabled);
    EXPECT_TRUE(items["dxVolumeControls"].Enabled);
    EXPECT_EQ(texts.Caption, "Orvanta");
    EXPECT_EQ(texts.DocumentText, "");
    // RendererText is optional. value_or turns a missing text into an ordinary mismatch instead of
    // an exception that would end the test.
    EXPECT_EQ(texts.RendererText.value_or("?"), "Software Rendering");
    EXPECT_EQ(items["dxEditUndo"].Caption, "Can't Undo");
    EXPECT_EQ(items["dxEditUndo"].Hint, "Can't Undo");
    EXPECT_EQ(items["dxEditRedo"].Caption, "Can't Redo");
    EXPECT_EQ(items["dxHelpWelcome"].Caption, "Welcome to Orvanta");
    EXPECT_EQ(items["dxExplorer"].Caption, "Fun Morphs");
    EXPECT_TRUE(items["dxRenderSoftware"].Pressed);
    EXPECT_FALSE(items["dxImageMenu"].Visible);
    EXPECT_FALSE(items["dxQMVExport"].Visible);
    EXPECT_FALSE(texts.UpdateTips);
}

TEST(CommandState, PlayerOnly)
{
    SMPlayerState player;
    player.FileName = "/home/me/Models/head.sol";
    // Tool 2 presses the pan item. The document test below covers 1 for rotate and 3 for zoom.
    player.Tool = 2;
    player.Animating = true;
    SMShellState state;
    state.Player = &player;
    state.RendererType = 1;
    SMCommandStates items;
    SMShellTexts texts = SMRefreshCommands(state, items);
    for (const char *name : {"dxFileClose", "dxSpeechPlay", "dxCameraPan", "dxCameraRotate", "dxCameraZoom",
                             "dxRenderSoftware", "dxRenderOpenGL"})
        EXPECT_TRUE(items[name].Enabled) << name;
    // A player alone can be closed, played and moved about, but saving, loading speech and the
    // front view stay disabled.
    for (const char *name : {"dxFileSave", "dxCameraFront", "dxSpeechLoad", "dxRenderDirect3D"})
        EXPECT_FALSE(items[name].Enabled) << name;
    EXPECT_TRUE(items["dxEditMenu"].Visible);
    EXPECT_FALSE(items["dxWindowMenu"].Visible);
    EXPECT_EQ(texts.Caption, "Orvanta - head.sol");
    EXPECT_TRUE(items["dxCameraPan"].Pressed);
    EXPECT_TRUE(items["dxSpeechPlay"].Pressed);
    EXPECT_TRUE(items["dxSpeechStop"].Enabled);
    EXPECT_TRUE(items["dxRenderOpenGL"].Pressed);
    EXPECT_EQ(texts.RendererText.value_or("?"), "OpenGL");

    // The state holds a pointer to the player, so the next refresh sees this change. Without a
    // scene the file name drops out of the caption although FileName is still set.
    player.HasScene = false;
    EXPECT_EQ(SMRefreshCommands(state, items).Caption, "Orvanta");
}

TEST(CommandState, Document)
{
    SMDocumentState doc;
    doc.ActiveView = 0;
    // The active view picks this photo for the document text: 3 bytes a pixel give 3 x 8 = 24-bit
    // color, and a zoom of 1.5 reads as 150%.
    doc.Photos[0] = {640, 480, 3, 1.5f};
    doc.CanUndo = true;
    doc.UndoDescription = "Move Point";
    // With one undo step the caption ends in "*"; the saved project below sets this to 0 and loses
    // the mark.
    doc.UndoCount = 1;
    // With step 1 off and freehand modelling on, step 3 is the pressed step and step 1 is
    // disabled.
    doc.WizardStep1 = false;
    doc.FreehandModelling = true;
    doc.PointVisibility = 1;
    doc.MeshLevel = 2;
    doc.Tool = 1;
    // Front and preview without the side pane match exactly one window item, dxWindowFrontPreview.
    doc.FrontShown = true;
    doc.SideShown = false;
    doc.PreviewShown = true;
    SMShellState state;
    state.Document = &doc;
    state.RendererType = 2;
    SMCommandStates items;
    SMShellTexts texts = SMRefreshCommands(state, items);
    EXPECT_EQ(texts.Caption, "Orvanta - Untitled*");
    EXPECT_EQ(texts.DocumentText, "640x480, 24-bit color [150%]");
    EXPECT_EQ(texts.RendererText.value_or("?"), "DirectX 8.0");
    EXPECT_EQ(items["dxEditUndo"].Caption, "Undo Move Point");
    EXPECT_EQ(items["dxEditUndo"].Hint, "Undo Move Point");
    EXPECT_FALSE(items["dxEditRedo"].Enabled);
    EXPECT_TRUE(items["dxWindowMenu"].Visible);
    EXPECT_TRUE(items["dxViewZoom150"].Enabled);
    EXPECT_TRUE(items["dxEditStep3"].Pressed);
    EXPECT_FALSE(items["dxEditStep2"].Pressed);
    EXPECT_FALSE(items["dxEditStep1"].Enabled);
    EXPECT_TRUE(items["dxPointsMedium"].Pressed);
    EXPECT_TRUE(items["dxMeshHigh"].Pressed);
    EXPECT_TRUE(items["dxCameraRotate"].Pressed);
    EXPECT_TRUE(items["dxWindowFrontPreview"].Pressed);
    EXPECT_FALSE(items["dxWindowAll"].Pressed);
    EXPECT_TRUE(texts.UpdateTips);

    // A saved, unchanged project; the 3-D pane active.
    doc.FileName = "/home/me/Models/Anna.orv";
    doc.UndoCount = 0;
    doc.CanUndo = false;
    // View 2 has no photo behind it, so the size text empties and the zoom and fit items go off,
    // even though Photos[0] is still filled.
    doc.ActiveView = 2;
    doc.WizardStep1 = true;
    texts = SMRefreshCommands(state, items);
    EXPECT_EQ(texts.Caption, "Orvanta - Anna.orv");
    EXPECT_EQ(texts.DocumentText, "");
    EXPECT_FALSE(items["dxViewZoom150"].Enabled);
    EXPECT_FALSE(items["dxViewFitImage"].Enabled);
    EXPECT_EQ(items["dxEditUndo"].Caption, "Can't Undo");
    EXPECT_TRUE(items["dxEditStep1"].Pressed);
    EXPECT_FALSE(items["dxPointsHigh"].Enabled);

    // With a player too, the player's tool decides.
    SMPlayerState player;
    // The document's tool is still 1, so a pressed zoom item and a released rotate item prove
    // which of the two is followed.
    player.Tool = 3;
    state.Player = &player;
    SMRefreshCommands(state, items);
    EXPECT_TRUE(items["dxCameraZoom"].Pressed);
    EXPECT_FALSE(items["dxCameraRotate"].Pressed);
}

TEST(CommandState, AnUnknownRendererKeepsThePanelText)
{
    SMShellState state;
    // Types 0, 1 and 2 have texts in the tests above. 5 has none, and the empty optional tells the
    // caller to leave the panel as it is.
    state.RendererType = 5;
    SMCommandStates items;
    EXPECT_FALSE(SMRefreshCommands(state, items).RendererText.has_value());
}

TEST(Help, RequestsWaitForTheMainWindowAndOpenTheBrowser)
{
    std::vector<std::string> opened;
    HelpSetOpener([&](const std::string &url) {
        opened.push_back(url);
        return true;
    });
    HelpShowContents();
    HelpShowKeyword("Keyboard Reference");
    // Requests made before HelpInitialise are dropped, not queued: the final count of 2 covers
    // only the two calls made between HelpInitialise and HelpQuit.
    EXPECT_TRUE(opened.empty());
    int window = 0;
    HelpInitialise(&window);
    HelpShowKeyword("Keyboard Reference");
    HelpShowContents();
    HelpQuit();
    HelpShowContents();
    // The recorder captures opened by reference, so it must be removed before the test returns.
    HelpSetOpener(nullptr);
    // ASSERT stops the test here, because the checks below index both entries.
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(HelpGetFileName(), SMProgramFolder() + "Help/Orvanta.html");
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(opened[0].rfind("file://", 0), 0u);
    // The keyword turns into a page anchor in lower case with a hyphen for the space.
    EXPECT_NE(opened[0].find("/Help/Orvanta.html#keyboard-reference"), std::string::npos);
    EXPECT_NE(opened[1].find("#contents"), std::string::npos);
}
