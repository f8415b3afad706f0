/*
 * Works out which items each toolbar shows and changes them. The command table gives a bar's
 * default items, and shell.ToolbarItems holds an entry only for a bar that differs from them.
 * Adding and removing both read the current list through SMToolbarItems, change it and hand it to
 * Store.
 */
#include "smtoolbaritems.h"

#include "smcommands.h"

#include <algorithm>

namespace {

const SMCommandToolbar *FindToolbar(const std::string &bar)
{
    for (int i = 0; i < SMCOMMAND_TOOLBAR_COUNT; i++)
        if (bar == SMCOMMAND_TOOLBARS[i].Name)
            return &SMCOMMAND_TOOLBARS[i];
    return nullptr;
}

// Unknown names and kinds other than buttons and submenus are refused.
bool CanSitOnBar(const std::string &item)
{
    int index = SMFindCommand(item);
    if (index < 0)
        return false;
    SMCommandKind kind = SMCOMMAND_ITEMS[index].Kind;
    return kind == SMCommandKind::Button || kind == SMCommandKind::Submenu;
}

std::string Join(const std::vector<std::string> &items)
{
    std::string text;
    for (const std::string &item : items) {
        if (!text.empty())
            text += ' ';
        text += item;
    }
    return text;
}

void Store(SMShellSettings &shell, const std::string &bar, const std::vector<std::string> &items)
{
    // The order counts too. From the defaults "a b c", removing c and adding it again restores the
    // list and erases the entry; doing so with a leaves "b c a" stored. An emptied bar is stored
    // as empty text, because erasing it would bring the defaults back.
    if (items == SMDefaultToolbarItems(bar))
        shell.ToolbarItems.erase(bar);
    else
        shell.ToolbarItems[bar] = Join(items);
}

} // namespace

std::vector<std::string> SMDefaultToolbarItems(const std::string &bar)
{
    const SMCommandToolbar *toolbar = FindToolbar(bar);
    return toolbar ? SMSplitEntries(toolbar->Entries) : std::vector<std::string>();
}

std::vector<std::string> SMToolbarItems(const SMShellSettings &shell, const std::string &bar)
{
    auto saved = shell.ToolbarItems.find(bar);
    if (saved == shell.ToolbarItems.end() || !FindToolbar(bar))
        return SMDefaultToolbarItems(bar);
    std::vector<std::string> items;
    // Saved text may name unknown or repeated items. These are skipped and the order is kept, so
    // "a b a" gives a, b.
    for (const std::string &item : SMSplitEntries(saved->second.c_str()))
        if (CanSitOnBar(item) && std::find(items.begin(), items.end(), item) == items.end())
            items.push_back(item);
    return items;
}

bool SMAddToolbarItem(SMShellSettings &shell, const std::string &bar, const std::string &item)
{
    if (!FindToolbar(bar) || !CanSitOnBar(item))
        return false;
    std::vector<std::string> items = SMToolbarItems(shell, bar);
    if (std::find(items.begin(), items.end(), item) != items.end())
        return false;
    items.push_back(item);
    Store(shell, bar, items);
    return true;
}

bool SMRemoveToolbarItem(SMShellSettings &shell, const std::string &bar, const std::string &item)
{
    // An unknown bar gives an empty list, so nothing is found and the result is false.
    std::vector<std::string> items = SMToolbarItems(shell, bar);
    auto found = std::find(items.begin(), items.end(), item);
    if (found == items.end())
        return false;
    items.erase(found);
    Store(shell, bar, items);
    return true;
}

void SMResetToolbarItems(SMShellSettings &shell, const std::string &bar)
{
    shell.ToolbarItems.erase(bar);
}

std::vector<std::string> SMCategoryCommands(int category)
{
    std::vector<std::string> commands;
    for (int i = 0; i < SMCOMMAND_ITEM_COUNT; i++)
        if (SMCOMMAND_ITEMS[i].Category == category && CanSitOnBar(SMCOMMAND_ITEMS[i].Name))
            commands.push_back(SMCOMMAND_ITEMS[i].Name);
    return commands;
}
