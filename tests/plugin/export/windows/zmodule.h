#pragma once
// The plug-in module as the program loads it: by its full path, once per
// process. The module reads its profile (the Viewer switch, the windows'
// places, the default author) from where the per-user folders pointed when
// it was loaded, and keeps what one export leaves there for the next, as it
// should. Here that profile lies in a folder of its own that lives as long
// as the test program, so that each trial sets the values it relies on
// through ZModuleProfile, whichever trials ran before it.

#include "smlibrary.h"
#include "smplugininfo.h"
#include "zentraprofile.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

struct ZModule
{
    SMLibraryHandle Handle = nullptr;
    SMExportPlugInInfo Info{};
    std::string ProfilePath;
    // Why the module or its exporter is missing, else empty.
    std::string Error;
};

namespace zmodule_detail {

// The module's per-user configuration folder, removed when the program ends.
struct CModuleHome
{
    std::filesystem::path Path;
    ~CModuleHome()
    {
        std::error_code ignored;
        if (!Path.empty())
            std::filesystem::remove_all(Path, ignored);
    }
};

inline ZModule Load()
{
    static CModuleHome home;
    ZModule module;
    std::string pattern = (std::filesystem::temp_directory_path() / "zmodule-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        module.Error = "no folder for the module's profile";
        return module;
    }
    home.Path = pattern;
    const char *was = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = was ? was : "";
    setenv("XDG_CONFIG_HOME", pattern.c_str(), 1);
    module.ProfilePath = CZentraProfile::DefaultPath();
    module.Handle = SMLoadLibrary(std::string(SM_TEST_OUTPUT_DIR) + "/smzentra.so");
    if (was)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    if (!module.Handle) {
        module.Error = SMGetLibraryError();
        return module;
    }
    auto get =
        reinterpret_cast<SMGetExportPlugInFunction>(SMGetLibrarySymbol(module.Handle, "SMGetExportPlugIn"));
    if (!get || get(0, &module.Info) != 1)
        module.Error = "the module hands out no exporter";
    return module;
}

} // namespace zmodule_detail

inline const ZModule &ZLoadModule()
{
    static const ZModule module = zmodule_detail::Load();
    return module;
}

// The loaded module's profile, to set what a trial relies on.
inline CZentraProfile ZModuleProfile()
{
    return CZentraProfile(ZLoadModule().ProfilePath);
}

// A new user's module: no profile yet (no author, no places, the Viewer on).
inline void ZForgetModuleProfile()
{
    std::error_code ignored;
    std::filesystem::remove(ZLoadModule().ProfilePath, ignored);
}
