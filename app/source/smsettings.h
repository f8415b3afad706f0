#pragma once
// The settings file: where it lies, and reading and writing the options and
// the main window's remembered state. It is read once while the main window
// is created and written once when it closes. Every value read is brought
// into the range the program can use, so no text in the file can make the
// program fail.

#include "sminifile.h"
#include "smshell.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

// Longest recent-file list the options allow; list counts in the file are
// cut to it.
inline constexpr int32_t SMSETTINGS_MAX_HISTORY = 25;
// The sizes the export and the preview offer, in pixels.
inline constexpr int32_t SMSETTINGS_EXPORT_TEXTURE_SIZES[] = {128, 256, 512, 1024};
inline constexpr int32_t SMSETTINGS_PREVIEW_TEXTURE_SIZES[] = {16, 32, 64, 128, 256, 512, 1024, 2048};
// The section that keeps the toolbar layout, beside the program's own.
inline constexpr const char *SMSETTINGS_LAYOUT_SECTION = "ToolbarLayout";
// The prefix of the keys that hold a changed toolbar's items.
inline constexpr const char *SMSETTINGS_TOOLBAR_ITEMS_KEY = "Items.";
// The value of such a key once its bar is back as the table has it.
inline constexpr const char *SMSETTINGS_TOOLBAR_TABLE_ITEMS = "*";

struct SMScreenRect
{
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;
};

// The desktop as the window bounds are judged against it.
struct SMScreenInfo
{
    // The primary screen's area not covered by panels.
    SMScreenRect WorkArea;
    // Every screen's available area, negative coordinates included.
    std::vector<SMScreenRect> AvailableAreas;
};

// What the main window keeps in the file besides the options.
struct SMShellSettings
{
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    // Most recent first.
    std::vector<std::string> FileHistory;
    std::vector<std::string> AudioHistory;
    bool StatusBarVisible = true;
    int32_t ExecutionCount = 0;
    // The toolbar layout as text, empty when none was saved.
    std::string ToolbarLayout;
    // The items of each toolbar the user changed, by the bar's name: item
    // names separated by blanks.
    std::map<std::string, std::string> ToolbarItems;
};

// The settings file's full path: "smorvanta.ini" in the per-user config
// folder; empty when that folder cannot be made.
std::string SMGetIniFileName();

// The program folder's "Examples" folder, without a trailing separator.
std::string SMGetExamplesFolder();

// The user's documents folder, without a trailing separator: the first
// folder of project saves and exports.
std::string SMGetDocumentsFolder();

// Whether a preview renderer type can be used here (0 always can).
using SMRendererAvailable = std::function<bool(int32_t type)>;

// Reads the options and the shell's state from the file (missing keys give
// their defaults) and brings every value into range.
void SMLoadSettings(const SMIniFile &file, const SMScreenInfo &screen, const SMRendererAvailable &available,
                    SMAppOptions &options, SMShellSettings &shell);
// Writes every key, the default ones too. The History section is rewritten
// whole; AudioHistory keys beyond the new count stay.
void SMSaveSettings(SMIniFile &file, const SMAppOptions &options, const SMShellSettings &shell);

// The same through the file at path. Only a plain file is read: a pipe or a
// device (/dev/zero) in its place reads as no file. Loading returns why a
// file that is there could not be read, in words for the user ("it is a
// folder"); empty when it was read or does not exist (a first start). The
// defaults are loaded all the same.
std::string SMLoadSettingsFile(const std::string &path, const SMScreenInfo &screen,
                               const SMRendererAvailable &available, SMAppOptions &options,
                               SMShellSettings &shell);
// Saving keeps unknown sections and keys and writes the file in one go;
// false when it could not be written, with the reason in words for the user
// when one is asked for.
bool SMSaveSettingsFile(const std::string &path, const SMAppOptions &options, const SMShellSettings &shell,
                        std::string *reason = nullptr);

// The bounds kept when they meet some screen's available area with a
// positive size, else the primary work area.
void SMCheckWindowBounds(const SMScreenInfo &screen, SMShellSettings &shell);

// Brings the perimeter set choice within the sets the built-in geometry
// holds (0 when it holds none); run once the geometry is loaded.
void SMClampPerimeterIndex(SMAppOptions &options, int32_t perimeterSetCount);
