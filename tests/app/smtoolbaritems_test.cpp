/*
 * Exercises the functions that change a toolbar's items, the trip of those changes through the
 * settings file, and the lists of commands by category. The shared state is shell.ToolbarItems, a
 * map from a bar's name to its command names in one string separated by spaces. A bar gets an
 * entry when its items are changed, and SMToolbarItems falls back to the built-in table for a bar
 * without one. That is why the tests look at the map itself as well as at the lists read from it.
 */
#include "smtoolbaritems.h"

#include "smcommands.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using Items = std::vector<std::string>;

TEST(ToolbarItems, AddRemoveAndResetKeepOnlyWhatDiffersFromTheTable)
{
    SMShellSettings shell;
    const Items standard = {"dxFileNew", "dxFileOpen", "dxFileSave", "dxEditUndo", "dxEditRedo"};
    EXPECT_EQ(SMToolbarItems(shell, "dxStandardTB"), standard);

    const struct
    {
        bool Add;
        const char *Item;
        // The expected return value: true if the call altered the bar's list.
        bool Changed;
    } steps[] = {
        {true, "dxHelpAbout", true},
        // Twice on one bar, unknown names, lists and the toolbar list never.
        {true, "dxHelpAbout", false},
        {true, "dxNoSuchCommand", false},
        {true, "dxFileHistory", false},
        {true, "dxViewToolbarList", false},
        {false, "dxFileOpen", true},
        {false, "dxFileOpen", false},
        // Submenus may sit on a bar.
        {true, "dxSpinMenu", true},
    };
    // The steps build on one another in one settings object, so their order matters: the second
    // removal of dxFileOpen gives false because the first already took it off.
    for (const auto &step : steps)
        EXPECT_EQ(step.Add ? SMAddToolbarItem(shell, "dxStandardTB", step.Item)
                           : SMRemoveToolbarItem(shell, "dxStandardTB", step.Item),
                  step.Changed)
            << step.Item;
    // Added items go to the end in the order they were added: five items less dxFileOpen plus two
    // makes six.
    EXPECT_EQ(SMToolbarItems(shell, "dxStandardTB"),
              (Items{"dxFileNew", "dxFileSave", "dxEditUndo", "dxEditRedo", "dxHelpAbout", "dxSpinMenu"}));
    EXPECT_EQ(shell.ToolbarItems.size(), 1u);

    // Back to the table's items by hand: nothing left to keep.
    SMRemoveToolbarItem(shell, "dxStandardTB", "dxHelpAbout");
    SMRemoveToolbarItem(shell, "dxStandardTB", "dxSpinMenu");
    SMRemoveToolbarItem(shell, "dxStandardTB", "dxFileSave");
    // The bar now holds dxFileNew, dxEditUndo and dxEditRedo, which still differs from the table's
    // five, so its entry stays until the reset drops it.
    EXPECT_EQ(shell.ToolbarItems.size(), 1u);
    SMResetToolbarItems(shell, "dxStandardTB");
    EXPECT_TRUE(shell.ToolbarItems.empty());
    EXPECT_EQ(SMToolbarItems(shell, "dxStandardTB"), standard);

    // An unknown bar takes nothing.
    EXPECT_FALSE(SMAddToolbarItem(shell, "dxNoBar", "dxHelpAbout"));
    EXPECT_TRUE(SMToolbarItems(shell, "dxNoBar").empty());
}

TEST(ToolbarItems, SavedItemsSurviveTheSettingsFileAndDamagedOnesAreCleaned)
{
    SMTempFolder folder;
    std::string path = folder.Path().string() + "/settings.ini";
    SMAppOptions options;
    SMShellSettings shell;
    SMAddToolbarItem(shell, "dx3DTB", "dxCameraFront");
    SMRemoveToolbarItem(shell, "dxEditTB", "dxViewZoomIn");
    // Every item taken off a bar is kept as an empty bar.
    for (const std::string &item : SMDefaultToolbarItems("dxAnimateTB"))
        SMRemoveToolbarItem(shell, "dxAnimateTB", item);
    ASSERT_TRUE(SMSaveSettingsFile(path, options, shell));

    // Starts without entries, so whatever it holds after loading came from the file.
    SMShellSettings loaded;
    SMScreenInfo screen;
    screen.WorkArea = {0, 0, 1024, 740};
    screen.AvailableAreas = {screen.WorkArea};
    SMLoadSettingsFile(path, screen, nullptr, options, loaded);
    EXPECT_EQ(loaded.ToolbarItems, shell.ToolbarItems);
    EXPECT_EQ(SMToolbarItems(loaded, "dx3DTB"),
              (Items{"dxCameraPan", "dxCameraRotate", "dxCameraZoom", "dxMeshMenu", "dxCameraFront"}));
    // An emptied bar must stay empty after loading and not fall back to the table's items.
    EXPECT_TRUE(SMToolbarItems(loaded, "dxAnimateTB").empty());

    // A bar put back is put back in the file too.
    SMResetToolbarItems(loaded, "dx3DTB");
    // Writes over the same file, so the earlier dx3DTB entry has to disappear from it.
    ASSERT_TRUE(SMSaveSettingsFile(path, options, loaded));
    SMShellSettings again;
    SMLoadSettingsFile(path, screen, nullptr, options, again);
    EXPECT_EQ(again.ToolbarItems, loaded.ToolbarItems);
    EXPECT_EQ(again.ToolbarItems.count("dx3DTB"), 0u);

    // Damage of each kind: a double space, an unknown name, a repeated dxFileNew and a list. Two
    // of the five names remain.
    loaded.ToolbarItems["dxStandardTB"] = "dxFileNew  dxBogus dxFileNew dxFileHistory dxHelpAbout";
    EXPECT_EQ(SMToolbarItems(loaded, "dxStandardTB"), (Items{"dxFileNew", "dxHelpAbout"}));
}

TEST(ToolbarItems, EveryCategoryOffersItsCommands)
{
    size_t total = 0;
    for (int category = 0; category < 9; category++) {
        Items commands = SMCategoryCommands(category);
        EXPECT_FALSE(commands.empty()) << SMCOMMAND_CATEGORIES[category];
        for (const std::string &name : commands)
            EXPECT_EQ(SMCOMMAND_ITEMS[SMFindCommand(name)].Category, category);
        // An item left out of its category, or offered twice, changes this sum.
        total += commands.size();
    }
    Items view = SMCategoryCommands(2);
    EXPECT_NE(std::find(view.begin(), view.end(), "dxViewZoomIn"), view.end());
    EXPECT_EQ(std::find(view.begin(), view.end(), "dxViewToolbarList"), view.end());
    // All but the two lists and the toolbar list.
    EXPECT_EQ(total, static_cast<size_t>(SMCOMMAND_ITEM_COUNT) - 3);
}
