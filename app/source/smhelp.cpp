/*
 * Builds the address of the help page with a topic and passes it to the desktop or to a
 * replacement opener. The owner pointer is only tested for null and acts as the switch for
 * requests.
 */
#include "smhelp.h"

#include "smdesktop.h"
#include "smpaths.h"
#include "smshell.h"

#include <cctype>

namespace {

const void *helpOwner = nullptr;
std::function<bool(const std::string &)> helpOpener;

void Open(const std::string &url)
{
    if (helpOpener)
        helpOpener(url);
    else
        SMOpenUrl(url);
}

} // namespace

void HelpInitialise(const void *mainWindow)
{
    helpOwner = mainWindow;
}

std::string HelpGetFileName()
{
    return SMProgramFolder() + "Help/" + SMGetAppOptions().ProductName.c_str() + ".html";
}

// Characters other than letters, digits, blanks, hyphens and underscores vanish: "Save As..."
// gives "save-as".
std::string HelpGetTopic(const char *keyword)
{
    std::string topic;
    for (const char *c = keyword ? keyword : ""; *c; c++) {
        // The character functions are undefined for negative values, which a plain char may hold.
        unsigned char ch = static_cast<unsigned char>(*c);
        if (std::isalnum(ch))
            topic += static_cast<char>(std::tolower(ch));
        else if (ch == ' ' || ch == '-' || ch == '_')
            topic += '-';
    }
    return topic;
}

void HelpShowKeyword(const char *keyword)
{
    if (!helpOwner)
        return;
    Open(SMFileUrl(HelpGetFileName(), HelpGetTopic(keyword)));
}

void HelpShowContents()
{
    if (!helpOwner)
        return;
    Open(SMFileUrl(HelpGetFileName(), "contents"));
}

void HelpQuit()
{
    helpOwner = nullptr;
}

void HelpSetOpener(std::function<bool(const std::string &url)> opener)
{
    helpOpener = std::move(opener);
}
