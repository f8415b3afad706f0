/*
 * Works out the folders the program uses from the environment, the password database, the
 * user-dirs.dirs file and /proc/self/exe. The helpers in the unnamed namespace feed each other:
 * HomeFolder is the fallback under the rest, SMUserBaseFolder picks an XDG variable or a folder
 * below home, and UserDirectory reads user-dirs.dirs from the config base folder. Nothing is
 * cached, so a changed variable shows at the next call. SMUserFolder alone creates a folder.
 */
#include "smpaths.h"

#include "smopenfile.h"

#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <sstream>
#include <system_error>
#include <unistd.h>

namespace {

std::string WithSlash(std::string folder)
{
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

std::string HomeFolder()
{
    // A relative HOME is passed over like a missing one, since the result must not depend on the
    // working folder.
    const char *home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return WithSlash(home);
    if (const passwd *entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return WithSlash(entry->pw_dir);
    return "/tmp/";
}

// An XDG variable counts only when it holds an absolute path.
const char *AbsoluteVariable(const char *name)
{
    const char *value = std::getenv(name);
    return value != nullptr && value[0] == '/' ? value : nullptr;
}

// The value of a folder's key ("XDG_DOCUMENTS_DIR") in a user-dirs.dirs
// file: a quoted path whose "$HOME" prefix stands for the home folder.
// Empty when absent.
std::string FolderFromUserDirs(const std::string &file, const std::string &name)
{
    std::string text;
    if (!SMReadFile(file, text))
        return {};
    std::istringstream in(text);
    std::string line, found;
    const std::string key = name + "=";
    while (std::getline(in, line)) {
        // Leading blanks are allowed. A line that begins with '#' cannot match the key, so
        // comments drop out here.
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0)
            continue;
        std::string value = line.substr(start + key.size());
        if (value.size() < 2 || value.front() != '"' || value.find('"', 1) == std::string::npos)
            continue;
        value = value.substr(1, value.find('"', 1) - 1);
        // With home /home/u/, "$HOME/Docs" is cut at 6 and gives /home/u/Docs, as HomeFolder
        // already ends with the slash; a bare "$HOME" is cut at 5 and gives /home/u/.
        if (value.rfind("$HOME", 0) == 0)
            value = HomeFolder() + value.substr(value.size() > 5 && value[5] == '/' ? 6 : 5);
        // No break here: when the key occurs twice, the last well-formed line wins, as it would if
        // a shell read the file.
        found = value;
    }
    return found;
}

bool IsFolder(const std::string &path)
{
    // The error_code form keeps an unreadable path from throwing; it counts as no folder.
    std::error_code error;
    return !path.empty() && path[0] == '/' && std::filesystem::is_directory(path, error);
}

// The user's folder of the given XDG name: the variable when it names an
// existing folder, else the user-dirs.dirs entry, else the home folder.
std::string UserDirectory(const char *name)
{
    if (const char *value = AbsoluteVariable(name); value && IsFolder(value))
        return WithSlash(value);
    std::string listed =
        FolderFromUserDirs(SMUserBaseFolder(SMUserFolderKind::Config) + "user-dirs.dirs", name);
    if (IsFolder(listed))
        return WithSlash(listed);
    return HomeFolder();
}

} // namespace

std::string SMDocumentsFolder()
{
    return UserDirectory("XDG_DOCUMENTS_DIR");
}

std::string SMPicturesFolder()
{
    return UserDirectory("XDG_PICTURES_DIR");
}

std::string SMProgramFolder()
{
    std::error_code error;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    // If the link cannot be read, the working folder stands in for the program's folder.
    if (error)
        return WithSlash(std::filesystem::current_path(error).string());
    return WithSlash(exe.parent_path().string());
}

std::string SMUserBaseFolder(SMUserFolderKind kind)
{
    switch (kind) {
    case SMUserFolderKind::Config:
        if (const char *value = AbsoluteVariable("XDG_CONFIG_HOME"))
            return WithSlash(value);
        return HomeFolder() + ".config/";
    case SMUserFolderKind::Data:
        if (const char *value = AbsoluteVariable("XDG_DATA_HOME"))
            return WithSlash(value);
        return HomeFolder() + ".local/share/";
    case SMUserFolderKind::Cache:
        if (const char *value = AbsoluteVariable("XDG_CACHE_HOME"))
            return WithSlash(value);
        return HomeFolder() + ".cache/";
    case SMUserFolderKind::Runtime:
        if (const char *value = AbsoluteVariable("XDG_RUNTIME_DIR"))
            return WithSlash(value);
        // Without a runtime variable this becomes the cache folder, which applies its own variable
        // and fallback.
        return SMUserBaseFolder(SMUserFolderKind::Cache);
    }
    return HomeFolder();
}

std::string SMUserFolder(SMUserFolderKind kind)
{
    std::string folder = SMUserBaseFolder(kind) + SMUserFolderName + '/';
    std::error_code error;
    // An existing folder is no error here, so success is judged by error and by what really lies
    // at the path.
    std::filesystem::create_directories(folder, error);
    if (error || !std::filesystem::is_directory(folder, error))
        return std::string();
    // Per-user files are the user's alone.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, error);
    return folder;
}
