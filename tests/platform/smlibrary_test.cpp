#include "smlibrary.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>

namespace {

// The full path of the C library this process uses.
std::string CLibraryPath()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void *>(&strlen), &info) || !info.dli_fname)
        return "";
    return info.dli_fname;
}

} // namespace

TEST(Library, LoadsByFullPathAndFindsSymbols)
{
    std::string path = CLibraryPath();
    ASSERT_EQ(path.rfind('/', 0), 0u) << path;
    SMLibraryHandle library = SMLoadLibrary(path);
    ASSERT_NE(library, nullptr) << SMGetLibraryError();
    EXPECT_NE(SMGetLibrarySymbol(library, "strlen"), nullptr);
    EXPECT_EQ(SMGetLibrarySymbol(library, "NoSuchSymbolAnywhere"), nullptr);
    EXPECT_EQ(SMGetLibrarySymbol(library, nullptr), nullptr);
    SMFreeLibrary(library);
    SMFreeLibrary(nullptr);
}

TEST(Library, NeverSearchesTheLibraryPaths)
{
    // The C library is loaded under this name, yet a bare name is refused.
    for (const char *name : {"libc.so.6", "./libc.so.6", ""}) {
        EXPECT_EQ(SMLoadLibrary(name), nullptr) << name;
        EXPECT_FALSE(SMGetLibraryError().empty()) << name;
    }
    EXPECT_EQ(SMLoadLibrary("/no/such/folder/plugin.so"), nullptr);
    EXPECT_NE(SMGetLibraryError().find("plugin.so"), std::string::npos);
    EXPECT_EQ(SMGetLibrarySymbol(nullptr, "strlen"), nullptr);
}
