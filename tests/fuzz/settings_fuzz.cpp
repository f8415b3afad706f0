// The settings file on arbitrary text: loading never fails, every value read
// lies in its range, and what is saved reads back the same.
#include "sminifile.h"
#include "smsettings.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

// Parses the input into an SMIniFile, loads options and shell settings from it, saves them into
// that same object, and loads its text a second time to compare; a broken expectation aborts so
// that the fuzzer reports the input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Exactly 65536 bytes still runs; one more is skipped.
    if (size > (1u << 16))
        return 0;
    SMIniFile file;
    file.LoadFromText(std::string(reinterpret_cast<const char *>(data), size));
    SMScreenInfo screen;
    screen.WorkArea = {0, 0, 1024, 768};
    screen.AvailableAreas = {screen.WorkArea};
    SMAppOptions options;
    SMShellSettings shell;
    SMLoadSettings(
        file, screen, [](int32_t type) { return type == 1; }, options, shell);
    if (options.RendererType < 0 || options.RendererType > 1 || shell.Width <= 0 || shell.Height <= 0 ||
        shell.FileHistory.size() > size_t(SMSETTINGS_MAX_HISTORY) || options.ExportSubdivisionLevel < 0 ||
        options.ExportSubdivisionLevel > 2 || options.RecentlyUsedFileListMaxEntries < 1)
        std::abort();
    SMSaveSettings(file, options, shell);
    SMIniFile again;
    again.LoadFromText(file.SaveToText());
    SMAppOptions reread;
    SMShellSettings rereadShell;
    // The screen and the type predicate match the first load, so a difference must come from
    // saving or parsing.
    SMLoadSettings(
        again, screen, [](int32_t type) { return type == 1; }, reread, rereadShell);
    // Only these three fields are compared; c_str() makes the name comparison stop at the first
    // NUL.
    if (reread.RendererType != options.RendererType || rereadShell.FileHistory != shell.FileHistory ||
        std::string(reread.SoundFileName.c_str()) != options.SoundFileName.c_str())
        std::abort();
    return 0;
}
