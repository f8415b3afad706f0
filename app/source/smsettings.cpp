/*
 * Moves the program's options and the main window's state between memory and a settings file of
 * named sections and keys. A load reads each value with a default, brings numbers and window
 * bounds into a usable range, and so gives a complete set of options even from an empty file. A
 * save writes the same sections and keys back, so a key renamed on one side has to be renamed on
 * the other. The two functions that take a path wrap this with opening, storing and a readable
 * reason for failure.
 */
#include "smsettings.h"

#include "smfilecommands.h"
#include "smpaths.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Accepts exact matches only: a size between two allowed ones is not rounded to the nearer, it
// becomes the fallback. The fallback itself is not looked up in the list, so callers must pass a
// valid one.
template <size_t N> int32_t OneOf(int32_t value, const int32_t (&allowed)[N], int32_t fallback)
{
    for (int32_t size : allowed)
        if (size == value)
            return value;
    return fallback;
}

// Bridges the two string types: the settings file works with std::string, the options hold
// SMString.
SMString ReadText(const SMIniFile &file, const char *section, const char *key, const SMString &def)
{
    return SMString(file.ReadString(section, key, def.c_str()).c_str());
}

// Entries are numbered from 1. Empty ones are skipped, so the result can be shorter than Count:
// with Count 3 and an empty File2 the list holds File1 and File3, and the next save numbers them 1
// and 2.
std::vector<std::string> ReadList(const SMIniFile &file, const char *section)
{
    std::vector<std::string> list;
    // Count comes from a file that can be edited by hand; the clamp turns a negative number into
    // an empty list and keeps a huge one from running the loop for long.
    int32_t count = std::clamp(file.ReadInteger(section, "Count", 0), 0, SMSETTINGS_MAX_HISTORY);
    for (int32_t i = 1; i <= count; i++) {
        std::string entry = file.ReadString(section, "File" + std::to_string(i), "");
        if (!entry.empty())
            list.push_back(entry);
    }
    return list;
}

// Numbers from 1 to match ReadList. Keys above the new Count are not removed here; ReadList does
// not look past Count.
void WriteList(SMIniFile &file, const char *section, const std::vector<std::string> &list)
{
    file.WriteInteger(section, "Count", static_cast<int32_t>(list.size()));
    for (size_t i = 0; i < list.size(); i++)
        file.WriteString(section, "File" + std::to_string(i + 1), list[i]);
}

// True when the window and the area share some surface. Touching edges do not count: with an area
// from 0 to 1920, a window at Left 1920 fails the first test.
bool Meets(const SMScreenRect &area, int32_t left, int32_t top, int32_t width, int32_t height)
{
    // Position and size may be any stored integers, so the sums are made in 64 bits; 2147483647
    // plus 1 would overflow 32.
    int64_t right = int64_t(left) + width;
    int64_t bottom = int64_t(top) + height;
    return left < area.Right && right > area.Left && top < area.Bottom && bottom > area.Top;
}

} // namespace

// Gives an empty string when there is no settings folder; the load and save functions below take
// an empty path as that case. The name is appended directly, so the folder has to end with a
// separator.
std::string SMGetIniFileName()
{
    std::string folder = SMUserFolder(SMUserFolderKind::Config);
    if (folder.empty())
        return std::string();
    return folder + "smorvanta.ini";
}

// Returned without a trailing slash; SMLoadSettings adds one before the example sound's name.
std::string SMGetExamplesFolder()
{
    return SMProgramFolder() + "Examples";
}

// Drops one trailing slash, but leaves a folder that is just "/" alone, since removing it would
// leave an empty path.
std::string SMGetDocumentsFolder()
{
    std::string folder = SMDocumentsFolder();
    if (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

// Keeps the stored bounds if the window overlaps at least one available area, however slightly.
// Otherwise all four values are replaced together: with a single area of 0,0 to 1920,1040, a
// window stored at Left 2500 from a screen since removed gets 0, 0, 1920, 1040.
void SMCheckWindowBounds(const SMScreenInfo &screen, SMShellSettings &shell)
{
    // Meets alone would accept a zero width inside an area, so empty and negative sizes are ruled
    // out first.
    if (shell.Width > 0 && shell.Height > 0) {
        for (const SMScreenRect &area : screen.AvailableAreas)
            if (Meets(area, shell.Left, shell.Top, shell.Width, shell.Height))
                return;
    }
    shell.Left = screen.WorkArea.Left;
    shell.Top = screen.WorkArea.Top;
    shell.Width = screen.WorkArea.Right - screen.WorkArea.Left;
    shell.Height = screen.WorkArea.Bottom - screen.WorkArea.Top;
}

// To be called once the number of sets is known, as loading only removes negative values. Index 7
// with 5 sets becomes 4. Zero sets need their own branch because std::clamp is undefined when the
// upper bound lies below the lower.
void SMClampPerimeterIndex(SMAppOptions &options, int32_t perimeterSetCount)
{
    if (perimeterSetCount <= 0)
        options.PerimeterIndex = 0;
    else
        options.PerimeterIndex = std::clamp(options.PerimeterIndex, 0, perimeterSetCount - 1);
}

void SMLoadSettings(const SMIniFile &file, const SMScreenInfo &screen, const SMRendererAvailable &available,
                    SMAppOptions &o, SMShellSettings &shell)
{
    const SMScreenRect &work = screen.WorkArea;
    // Without stored bounds the window fills the work area. The check has to wait until all four
    // values are read, since it judges and replaces them as one rectangle.
    shell.Left = file.ReadInteger("MainWindow", "Left", work.Left);
    shell.Top = file.ReadInteger("MainWindow", "Top", work.Top);
    shell.Width = file.ReadInteger("MainWindow", "Width", work.Right - work.Left);
    shell.Height = file.ReadInteger("MainWindow", "Height", work.Bottom - work.Top);
    SMCheckWindowBounds(screen, shell);

    // Sounds are first opened from the examples; photographs from the user's
    // pictures until one is chosen (the dialog decides, so the folder starts
    // empty); projects and exports go where the user keeps documents, since
    // the program's own folder may not be writable.
    SMString examples(SMGetExamplesFolder().c_str());
    SMString documents(SMGetDocumentsFolder().c_str());
    o.ImagesFolder = ReadText(file, "Folders", "Images", SMString());
    o.ModelsFolder = ReadText(file, "Folders", "Models", documents);
    o.ExportedFilesFolder = ReadText(file, "Folders", "ExportedFiles", documents);
    o.SoundsFolder = ReadText(file, "Folders", "Sounds", examples);
    o.SoundFileName = ReadText(file, "Sound", "FileName", examples + "/example.wav");

    shell.FileHistory = ReadList(file, "History");
    shell.AudioHistory = ReadList(file, "AudioHistory");

    o.WelcomeSelectedOption = std::clamp(file.ReadInteger("WelcomeScreen", "SelectedOption", 0), 0, 2);
    o.WelcomeDisplayAtStartup = file.ReadBool("WelcomeScreen", "DisplayAtStartup", true);
    o.ExportTextureSize =
        OneOf(file.ReadInteger("Export", "TextureSize", 512), SMSETTINGS_EXPORT_TEXTURE_SIZES, 512);
    o.ExportSubdivisionLevel = std::clamp(file.ReadInteger("Export", "SubdivisionLevel", 0), 0, 2);
    o.ExportSingleMesh = file.ReadBool("Export", "SingleMesh", true);
    // Only the lower limit is enforced, so a picture has at least one pixel each way.
    o.SnapshotWidth = std::max(1, file.ReadInteger("Snapshot", "Width", 640));
    o.SnapshotHeight = std::max(1, file.ReadInteger("Snapshot", "Height", 480));
    shell.StatusBarVisible = file.ReadBool("View", "StatusBar", true);
    shell.ExecutionCount = std::max(0, file.ReadInteger("Info", "ExecutionCount", 0));
    o.ModelWizard = file.ReadBool("Options", "ModelWizard", true);
    o.Explorer = file.ReadBool("Options", "Explorer", true);
    o.ReloadLastProjectOnStartup = file.ReadBool("General", "ReloadLastProjectOnStartup", false);
    o.RecentlyUsedFileLists = file.ReadBool("General", "RecentlyUsedFileLists", true);
    o.RecentlyUsedFileListMaxEntries = std::clamp(
        file.ReadInteger("General", "RecentlyUsedFileListMaxEntries", 10), 1, SMSETTINGS_MAX_HISTORY);
    o.UpdatePreviewDuringEdit = file.ReadBool("Edit", "UpdatePreviewDuringEdit", true);
    o.PromptForProperties = file.ReadBool("Save", "PromptForProperties", false);
    o.CreateBackups = file.ReadBool("Save", "CreateBackups", false);
    o.ImageEditorTitle = ReadText(file, "Images", "EditorTitle", SMString());
    o.ImageEditorLocation = ReadText(file, "Images", "EditorLocation", SMString());
    o.ReloadWhenActivated = file.ReadBool("Images", "ReloadWhenActivated", false);
    // Type 0 is the fallback and is accepted without asking. The clamp comes first, so the
    // callback is asked only about 1 or 2; without a callback both become 0.
    int32_t renderer = std::clamp(file.ReadInteger("Renderer", "Type", 0), 0, 2);
    if (renderer != 0 && !(available && available(renderer)))
        renderer = 0;
    o.RendererType = renderer;
    o.TextureFiltering = file.ReadBool("Renderer", "TextureFiltering", false) ? 1 : 0;
    o.MaxTextureSize =
        OneOf(file.ReadInteger("Renderer", "MaxTextureSize", 512), SMSETTINGS_PREVIEW_TEXTURE_SIZES, 512);
    // Cut to the sets that exist once the geometry is loaded.
    o.PerimeterIndex = std::max(0, file.ReadInteger("NewProject", "PerimeterIndex", 0));
    o.NewProjectTitle = ReadText(file, "NewProject", "Title", SMString());
    o.NewProjectCategory = ReadText(file, "NewProject", "Category", SMString());
    o.NewProjectAuthor = ReadText(file, "NewProject", "Author", SMString());
    o.NewProjectCompany = ReadText(file, "NewProject", "Company", SMString());
    o.NewProjectComments = ReadText(file, "NewProject", "Comments", SMString());

    shell.ToolbarLayout = file.ReadString(SMSETTINGS_LAYOUT_SECTION, "State", "");
    // The loop below only adds entries, so items left from an earlier load must go first.
    shell.ToolbarItems.clear();
    // A toolbar key is the common prefix followed by the bar's name, which becomes the map key; a
    // key consisting of the prefix alone names no bar and is passed over.
    for (const std::string &key : file.ReadSection(SMSETTINGS_LAYOUT_SECTION))
        if (key.rfind(SMSETTINGS_TOOLBAR_ITEMS_KEY, 0) == 0 &&
            key.size() > std::strlen(SMSETTINGS_TOOLBAR_ITEMS_KEY)) {
            std::string items = file.ReadString(SMSETTINGS_LAYOUT_SECTION, key, "");
            // The marker value means the bar uses its built-in items. Such a bar stays out of the
            // map, so absence from ToolbarItems carries that meaning, and saving relies on it.
            if (items != SMSETTINGS_TOOLBAR_TABLE_ITEMS)
                shell.ToolbarItems[key.substr(std::strlen(SMSETTINGS_TOOLBAR_ITEMS_KEY))] = items;
        }
}

// Values are written as they stand, since the range checks are made on loading. The toolbar part
// also depends on what the file object already contains.
void SMSaveSettings(SMIniFile &file, const SMAppOptions &o, const SMShellSettings &shell)
{
    file.WriteInteger("MainWindow", "Left", shell.Left);
    file.WriteInteger("MainWindow", "Top", shell.Top);
    file.WriteInteger("MainWindow", "Width", shell.Width);
    file.WriteInteger("MainWindow", "Height", shell.Height);
    file.WriteString("Folders", "Images", o.ImagesFolder.c_str());
    file.WriteString("Folders", "Models", o.ModelsFolder.c_str());
    file.WriteString("Folders", "ExportedFiles", o.ExportedFilesFolder.c_str());
    file.WriteString("Folders", "Sounds", o.SoundsFolder.c_str());
    file.WriteString("Sound", "FileName", o.SoundFileName.c_str());
    // Clears the numbered keys of a formerly longer list, so paths dropped from the history do not
    // linger in the file.
    file.EraseSection("History");
    WriteList(file, "History", shell.FileHistory);
    WriteList(file, "AudioHistory", shell.AudioHistory);
    file.WriteInteger("WelcomeScreen", "SelectedOption", o.WelcomeSelectedOption);
    file.WriteBool("WelcomeScreen", "DisplayAtStartup", o.WelcomeDisplayAtStartup);
    file.WriteInteger("Info", "ExecutionCount", shell.ExecutionCount);
    file.WriteInteger("Export", "TextureSize", o.ExportTextureSize);
    file.WriteInteger("Export", "SubdivisionLevel", o.ExportSubdivisionLevel);
    file.WriteBool("Export", "SingleMesh", o.ExportSingleMesh);
    file.WriteInteger("Snapshot", "Width", o.SnapshotWidth);
    file.WriteInteger("Snapshot", "Height", o.SnapshotHeight);
    file.WriteBool("View", "StatusBar", shell.StatusBarVisible);
    file.WriteBool("Options", "ModelWizard", o.ModelWizard);
    file.WriteBool("Options", "Explorer", o.Explorer);
    file.WriteBool("General", "ReloadLastProjectOnStartup", o.ReloadLastProjectOnStartup);
    file.WriteBool("General", "RecentlyUsedFileLists", o.RecentlyUsedFileLists);
    file.WriteInteger("General", "RecentlyUsedFileListMaxEntries", o.RecentlyUsedFileListMaxEntries);
    file.WriteBool("Edit", "UpdatePreviewDuringEdit", o.UpdatePreviewDuringEdit);
    file.WriteBool("Save", "PromptForProperties", o.PromptForProperties);
    file.WriteBool("Save", "CreateBackups", o.CreateBackups);
    file.WriteString("Images", "EditorTitle", o.ImageEditorTitle.c_str());
    file.WriteString("Images", "EditorLocation", o.ImageEditorLocation.c_str());
    file.WriteBool("Images", "ReloadWhenActivated", o.ReloadWhenActivated);
    file.WriteInteger("Renderer", "Type", o.RendererType);
    file.WriteBool("Renderer", "TextureFiltering", o.TextureFiltering != 0);
    file.WriteInteger("Renderer", "MaxTextureSize", o.MaxTextureSize);
    file.WriteInteger("NewProject", "PerimeterIndex", o.PerimeterIndex);
    file.WriteString("NewProject", "Title", o.NewProjectTitle.c_str());
    file.WriteString("NewProject", "Category", o.NewProjectCategory.c_str());
    file.WriteString("NewProject", "Author", o.NewProjectAuthor.c_str());
    file.WriteString("NewProject", "Company", o.NewProjectCompany.c_str());
    file.WriteString("NewProject", "Comments", o.NewProjectComments.c_str());
    // Bars put back as the table has them must not keep their old items.
    for (const std::string &key : file.ReadSection(SMSETTINGS_LAYOUT_SECTION))
        if (key.rfind(SMSETTINGS_TOOLBAR_ITEMS_KEY, 0) == 0 &&
            !shell.ToolbarItems.count(key.substr(std::strlen(SMSETTINGS_TOOLBAR_ITEMS_KEY))))
            file.WriteString(SMSETTINGS_LAYOUT_SECTION, key, SMSETTINGS_TOOLBAR_TABLE_ITEMS);
    // An empty layout means there is nothing to store, and a State already in the file is kept.
    if (!shell.ToolbarLayout.empty())
        file.WriteString(SMSETTINGS_LAYOUT_SECTION, "State", shell.ToolbarLayout);
    for (const auto &[bar, items] : shell.ToolbarItems)
        file.WriteString(SMSETTINGS_LAYOUT_SECTION, SMSETTINGS_TOOLBAR_ITEMS_KEY + bar, items);
}

// Fills options and shell in every case and returns an empty string when there is nothing to
// report. A file that does not exist counts as normal, as on a first start; other load errors give
// a reason, and the settings still get their values.
std::string SMLoadSettingsFile(const std::string &path, const SMScreenInfo &screen,
                               const SMRendererAvailable &available, SMAppOptions &options,
                               SMShellSettings &shell)
{
    SMIniFile file;
    std::string reason;
    if (path.empty())
        reason = "the settings folder cannot be made";
    else if (!file.Load(path) && errno != ENOENT)
        reason = SMReadErrorReason(errno);
    SMLoadSettings(file, screen, available, options, shell);
    return reason;
}

// Returns false on failure and then fills reason, which may be null; on success reason is left
// untouched.
bool SMSaveSettingsFile(const std::string &path, const SMAppOptions &options, const SMShellSettings &shell,
                        std::string *reason)
{
    if (path.empty()) {
        if (reason)
            *reason = "the settings folder cannot be made";
        return false;
    }
    SMIniFile file(path);
    SMSaveSettings(file, options, shell);
    if (file.Save(path))
        return true;
    // Kept at once, because the calls that look for a reason may change errno. The text from
    // SMSaveFailureReason is preferred, and this error is used only when that is empty.
    const int error = errno;
    if (reason) {
        *reason = SMSaveFailureReason(path);
        if (reason->empty())
            *reason = SMWriteErrorReason(error);
    }
    return false;
}
