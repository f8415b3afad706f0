#include "smpaths.h"

#include <cstdlib>
#include <filesystem>
#include <pwd.h>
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

} // namespace

std::string SMProgramFolder()
{
    std::error_code error;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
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
        return SMUserBaseFolder(SMUserFolderKind::Cache);
    }
    return HomeFolder();
}

std::string SMUserFolder(SMUserFolderKind kind)
{
    std::string folder = SMUserBaseFolder(kind) + SMUserFolderName + '/';
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error || !std::filesystem::is_directory(folder, error))
        return std::string();
    // Per-user files are the user's alone.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, error);
    return folder;
}
