// The texts a user reads beside the program: every help keyword the program
// asks for has its topic in the help page, and the menu paths that the read-me
// file, the help page and the wizard's tips name are menus and items that exist.

#include "smcommands.h"
#include "smhelp.h"
#include "smpaths.h"
#include "smtestsupport.h"
#include "smwizardtips.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// GCC 12 finds a std::function "maybe uninitialized" inside the library's own
// regex automaton, which builds and moves it correctly: not a fault of ours.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

std::string ReadText(const std::string &path)
{
    std::vector<unsigned char> bytes = SMReadWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// The caption as a user reads it: no access keys, no trailing "...".
std::string Plain(const char *caption)
{
    std::string text = SMStripAccessKey(caption);
    while (!text.empty() && text.back() == '.')
        text.pop_back();
    return text;
}

// The names of the entries of a menu (or of the menu bar) whose caption reads `caption`.
const char *FindEntry(const char *entries, const std::string &caption)
{
    for (const std::string &name : SMSplitEntries(entries)) {
        int index = SMFindCommand(name);
        if (index >= 0 && Plain(SMCOMMAND_ITEMS[index].Caption) == caption)
            return SMCOMMAND_ITEMS[index].Name;
    }
    return nullptr;
}

const char *MenuBarEntries()
{
    for (int i = 0; i < SMCOMMAND_TOOLBAR_COUNT; i++)
        if (std::string(SMCOMMAND_TOOLBARS[i].Name) == "dxMenuTB")
            return SMCOMMAND_TOOLBARS[i].Entries;
    return "";
}

// Whether a path of captions ("Help", "Solmarinth on the Web", "Submit Bug
// Report") leads from the menu bar through submenus to an item.
bool MenuPathExists(const std::vector<std::string> &path)
{
    const char *entries = MenuBarEntries();
    for (size_t i = 0; i < path.size(); i++) {
        const char *name = FindEntry(entries, path[i]);
        if (!name)
            return false;
        if (i + 1 == path.size())
            return true;
        const SMCommandMenu *menu = SMFindCommandMenu(name);
        if (!menu)
            return false;
        entries = menu->Entries;
    }
    return false;
}

std::vector<std::string> Split(const std::string &text, const std::string &separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + separator.size())
        parts.push_back(text.substr(start, at - start));
    parts.push_back(text.substr(start));
    return parts;
}

} // namespace

TEST(HelpTexts, EveryKeywordTheProgramAsksForHasItsTopic)
{
    const std::string page = ReadText(HelpGetFileName());
    ASSERT_FALSE(page.empty()) << HelpGetFileName();
    const char *keywords[] = {"contents",           "Keyboard Reference",     "Keyboard Shortcuts",
                              "OptionsDialog",      "PropertiesDialog",       "Welcome Dialog",
                              "New Project Dialog", "Bounding Box Alignment", "Perimeter Alignment"};
    for (const char *keyword : keywords)
        EXPECT_NE(page.find("id=\"" + HelpGetTopic(keyword) + "\""), std::string::npos) << keyword;
    for (int step = 1; step <= 3; step++)
        if (const char *keyword = SMTipLink2Keyword(step)) {
            EXPECT_NE(page.find("id=\"" + HelpGetTopic(keyword) + "\""), std::string::npos) << keyword;
        }
}

TEST(HelpTexts, MenuPathsNamedInTheReadMeAndTheHelpExist)
{
    ASSERT_TRUE(MenuPathExists({"Help", "Solmarinth on the Web", "Submit Bug Report"}));
    ASSERT_FALSE(MenuPathExists({"Help", "Submit Bug Report"}));

    // "Speech > Open Audio File" in the read-me; "<b>File, New</b>" in the help page.
    struct Source
    {
        std::string Text;
        std::regex Path;
        std::string Separator;
    };
    const std::string readMe = ReadText(SMProgramFolder() + "readme.txt");
    const std::string help = ReadText(HelpGetFileName());
    ASSERT_FALSE(readMe.empty());
    std::string readMeOneLine = std::regex_replace(readMe, std::regex("\\s*\\n\\s*"), " ");
    std::string helpOneLine = std::regex_replace(help, std::regex("\\s*\\n\\s*"), " ");
    const Source sources[] = {
        {readMeOneLine, std::regex("[A-Z][A-Za-z0-9 ]*(?: > [A-Z][A-Za-z0-9 -]*[A-Za-z0-9])+"), " > "},
        {helpOneLine, std::regex("<b>([A-Z][A-Za-z0-9]*, [^<]+)</b>"), ", "},
    };
    int paths = 0;
    for (const Source &source : sources) {
        for (std::sregex_iterator it(source.Text.begin(), source.Text.end(), source.Path), end; it != end;
             ++it) {
            std::string found = it->size() > 1 && (*it)[1].matched ? (*it)[1].str() : it->str();
            std::vector<std::string> path = Split(found, source.Separator);
            // A sentence may run into the first caption ("Choose Speech"): keep its last word.
            path.front() = path.front().substr(path.front().find_last_of(' ') + 1);
            // A path may end in running text ("File > Export for the web"): try shorter last captions.
            std::string &last = path.back();
            bool exists = MenuPathExists(path);
            while (!exists && last.find(' ') != std::string::npos) {
                last.erase(last.find_last_of(' '));
                exists = MenuPathExists(path);
            }
            EXPECT_TRUE(exists) << found;
            paths++;
        }
    }
    EXPECT_GE(paths, 10);
}

TEST(HelpTexts, TheFreehandTipNamesMenusThatExist)
{
    const std::string text = SMWizardTipFor(3).Text;
    std::regex menu("the ([A-Za-z0-9]+) menu");
    int menus = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), menu), end; it != end; ++it, menus++)
        EXPECT_NE(FindEntry(MenuBarEntries(), (*it)[1].str()), nullptr) << (*it)[1].str();
    EXPECT_EQ(menus, 2) << text;
    EXPECT_EQ(text.find("Animation"), std::string::npos) << text;
}
