#pragma once
// The program's help: an HTML page beside the program ("Help/" and the
// product name with ".html"), opened in the desktop's browser at its
// contents or at the topic of a keyword. Requests do nothing until the main
// window has announced itself.

#include <functional>
#include <string>

// The main window (any non-null value) is there; null when it has gone.
void HelpInitialise(const void *mainWindow);
// Opens the help page at the topic of the keyword.
void HelpShowKeyword(const char *keyword);
// Opens the help page at its contents.
void HelpShowContents();
// The program needs no help window any more; the browser's page stays.
void HelpQuit();

// The help page's full path.
std::string HelpGetFileName();
// The anchor of a keyword's topic in the page: lower case, blanks as '-'.
std::string HelpGetTopic(const char *keyword);

// Replaces the opener of addresses (the desktop's browser) for tests;
// an empty function restores it.
void HelpSetOpener(std::function<bool(const std::string &url)> opener);
