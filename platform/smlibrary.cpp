/*
 * Wraps the dynamic loader; the handle SMLoadLibrary gives serves symbol lookups until
 * SMFreeLibrary, and a failed load leaves its reason in per-thread text.
 */
#include "smlibrary.h"

#include <dlfcn.h>

namespace {

thread_local std::string LastError;

} // namespace

SMLibraryHandle SMLoadLibrary(const std::string &path)
{
    // A name without a slash would be looked up on the library paths.
    if (path.empty() || path[0] != '/') {
        LastError = "not an absolute path: " + path;
        return nullptr;
    }
    // Immediate binding makes unresolved functions fail here, not at their first call.
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        // Reading dlerror clears it, so it is called once.
        const char *reason = dlerror();
        LastError = reason ? reason : "cannot load " + path;
        return nullptr;
    }
    LastError.clear();
    return library;
}

void *SMGetLibrarySymbol(SMLibraryHandle library, const char *name)
{
    if (!library || !name)
        return nullptr;
    return dlsym(library, name);
}

void SMFreeLibrary(SMLibraryHandle library)
{
    if (library)
        dlclose(library);
}

std::string SMGetLibraryError()
{
    return LastError;
}
