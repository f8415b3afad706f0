/*
 * Keeps string and integer settings as "key=value" lines under "[section]" headers in a text file.
 * Lookups and writes both parse the whole file afresh into lines tagged with their section and
 * key, so no parsed copy is held between calls. A write changes or adds one line and puts all the
 * others back, comments and blank lines included. FLock covers each lookup and each whole write.
 */
#include "zentraprofile.h"

#include "smatomicfile.h"
#include "smopenfile.h"
#include "smpaths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <sys/stat.h>
#include <vector>

namespace {

struct CProfileLine
{
    // The line as read, less its line ending; writing puts this back, so spacing and comments
    // survive.
    std::string Text;
    std::string Section; // the section the line lies in
    std::string Key;     // empty for section headers, comments and blank lines
};

std::string Trim(const std::string &text)
{
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return std::string();
    size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Names and values are kept on one line each; line breaks would split them.
std::string OneLine(const char *text)
{
    std::string line = text ? text : "";
    for (char &c : line) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    return line;
}

// A file that can't be read gives an empty list, so lookups fall back to their defaults and a
// write starts with no lines.
std::vector<CProfileLine> ReadLines(const std::string &path)
{
    std::vector<CProfileLine> lines;
    std::string content;
    // A device (a link to /dev/zero, say) would never end: like a missing
    // file, it holds no settings.
    if (!SMReadPlainFile(path, content))
        return lines;
    std::istringstream file(content);
    std::string text;
    std::string section;
    while (std::getline(file, text)) {
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        CProfileLine line{text, section, std::string()};
        const std::string trimmed = Trim(text);
        if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') {
            section = trimmed.substr(1, trimmed.size() - 2);
            // A header belongs to the section it opens, not the one before, so a write finds a
            // section that has no keys yet.
            line.Section = section;
        } else if (!trimmed.empty() && trimmed.front() != ';' && trimmed.front() != '#') {
            // The first equals sign splits the line: "a=b=c" has key "a" and value "b=c". Without
            // one, Key stays empty and the line is only carried along.
            const size_t equals = text.find('=');
            if (equals != std::string::npos)
                line.Key = Trim(text.substr(0, equals));
        }
        lines.push_back(line);
    }
    return lines;
}

bool MakeFolders(const std::string &path)
{
    // Creates parents from the top down, since mkdir makes one level at a time. "/a/b/c.ini" makes
    // "/a" and "/a/b"; starting at 1 skips the root slash, and the file name is never made a
    // folder.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

} // namespace

CZentraProfile::CZentraProfile(std::string path) : FPath(path.empty() ? DefaultPath() : std::move(path)) {}

std::string CZentraProfile::DefaultPath()
{
    return SMUserBaseFolder(SMUserFolderKind::Config) + ZSESSION_PROFILE_MAKER + "/" + ZSESSION_APP_TITLE +
           ".ini";
}

// The first match wins, and value is left untouched when there is none. Section and key compare
// case-sensitively.
bool CZentraProfile::Lookup(const char *section, const char *key, std::string &value) const
{
    std::lock_guard<std::mutex> guard(FLock);
    for (const CProfileLine &line : ReadLines(FPath)) {
        if (!line.Key.empty() && line.Section == section && line.Key == key) {
            const size_t equals = line.Text.find('=');
            value = Trim(line.Text.substr(equals + 1));
            return true;
        }
    }
    return false;
}

int CZentraProfile::GetProfileInt(const char *section, const char *key, int defaultValue) const
{
    std::string text;
    if (!Lookup(section, key, text) || text.empty())
        return defaultValue;
    char *end = nullptr;
    // strtol sets errno on overflow but never clears it, so an old ERANGE would reject a good
    // number.
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    // The whole text must be a number: "12px" stops at "p" and gives the default. The range test
    // matters where long is wider than int.
    if (end == text.c_str() || *end != '\0' || errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
        return defaultValue;
    return static_cast<int>(value);
}

std::string CZentraProfile::GetProfileString(const char *section, const char *key,
                                             const char *defaultValue) const
{
    std::string text;
    // The default stands in only for a missing key; a stored empty value comes back empty.
    if (!Lookup(section, key, text))
        return defaultValue ? defaultValue : "";
    return text;
}

bool CZentraProfile::WriteProfileInt(const char *section, const char *key, int value)
{
    return WriteProfileString(section, key, std::to_string(value).c_str());
}

bool CZentraProfile::WriteProfileString(const char *section, const char *key, const char *value)
{
    // Held from reading to commit, so a concurrent write through this object can't be lost in
    // between. The mutex isn't recursive: calling Lookup from here would deadlock.
    std::lock_guard<std::mutex> guard(FLock);
    const std::string sectionName = OneLine(section);
    const std::string keyName = OneLine(key);
    const std::string entry = keyName + "=" + OneLine(value);
    std::vector<CProfileLine> lines = ReadLines(FPath);
    bool done = false;
    size_t lastInSection = std::string::npos;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].Section != sectionName)
            continue;
        lastInSection = i;
        // Replaces the first match, the one Lookup returns; later duplicates stay as they are.
        if (!done && lines[i].Key == keyName) {
            lines[i].Text = entry;
            done = true;
        }
    }
    if (!done) {
        if (lastInSection == std::string::npos) {
            lines.push_back({"[" + sectionName + "]", sectionName, std::string()});
            lines.push_back({entry, sectionName, keyName});
        } else {
            // After the section's last non-blank line.
            size_t at = lastInSection;
            // With "[A]", "x=1", "" before "[B]", at steps back from 2 to 1 and the entry goes in
            // at 2, leaving the blank line as separator.
            while (at > 0 && Trim(lines[at].Text).empty())
                --at;
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at + 1), {entry, sectionName, keyName});
        }
    }
    std::ostringstream text;
    for (const CProfileLine &line : lines)
        text << line.Text << '\n';
    const std::string bytes = text.str();
    if (!MakeFolders(FPath))
        return false;
    SMAtomicFile file;
    if (!file.Begin(FPath))
        return false;
    std::FILE *stream = file.GetStream();
    if (!stream || std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size())
        return false;
    return file.Commit();
}
