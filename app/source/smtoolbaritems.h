#pragma once
// What each toolbar holds. The command table gives every bar its items; the
// user may add commands to a bar or take them off in the Customise dialog,
// and the shell's settings keep the bars that differ from the table's.

#include "smsettings.h"

#include <string>
#include <vector>

// The table's items of a bar; empty for an unknown bar.
std::vector<std::string> SMDefaultToolbarItems(const std::string &bar);
// The bar's items as the user left them, else the table's; names that are
// no command (an older or damaged settings file) are left out.
std::vector<std::string> SMToolbarItems(const SMShellSettings &shell, const std::string &bar);
// Appends a command unless the bar holds it already or it is no command
// that can sit on a bar; true when the bar changed.
bool SMAddToolbarItem(SMShellSettings &shell, const std::string &bar, const std::string &item);
// True when the bar held the command.
bool SMRemoveToolbarItem(SMShellSettings &shell, const std::string &bar, const std::string &item);
// Back to the table's items.
void SMResetToolbarItems(SMShellSettings &shell, const std::string &bar);
// The commands of a category (an index into SMCOMMAND_CATEGORIES) that can
// sit on a bar, in table order: buttons and submenus.
std::vector<std::string> SMCategoryCommands(int category);
