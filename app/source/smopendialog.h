#pragma once
// What the program's file dialogs decide without a window: the open or save
// options, the information box's controls, the conversion of our
// "description|pattern" filters into the window system's form, the file a
// preview is taken from and the size a preview picture is shrunk to.

#include <string>
#include <vector>

enum SMDialogType
{
    dlgOpen,
    dlgSave
};

// The information box's controls, by the index the control operations take.
inline constexpr int SMOPENDIALOG_BUTTON = 0;      // "Button1", hidden
inline constexpr int SMOPENDIALOG_PREVIEW = 1;     // the preview window
inline constexpr int SMOPENDIALOG_CHECKBOX = 2;    // "CheckBox1", hidden
inline constexpr int SMOPENDIALOG_SHOWPREVIEW = 3; // "&Show Preview"
inline constexpr int SMOPENDIALOG_LINE1 = 4;       // the three information lines
inline constexpr int SMOPENDIALOG_LINE2 = 5;
inline constexpr int SMOPENDIALOG_LINE3 = 6;
inline constexpr int SMOPENDIALOG_GROUP = 7; // "Information"
inline constexpr int SMOPENDIALOG_CONTROL_COUNT = 8;

struct SMOpenDialogOptions
{
    bool OverwritePrompt = false;
    bool PathMustExist = true;
    bool FileMustExist = true;
    bool HideReadOnly = true;
};

// Open: the file must exist; save: asks before overwriting.
SMOpenDialogOptions SMDialogOptionsFor(SMDialogType type);

struct SMNameFilter
{
    std::string Description;
    std::vector<std::string> Patterns;
    // "Description (pattern pattern)", the form the file dialog shows.
    std::string Text() const;
};

// Splits "desc|*.a;*.b|desc|*.c" into its pairs. A description that
// already ends with its patterns in parentheses loses them (the dialog adds
// the real ones); "*.*" becomes "*", which on Linux also lists files without
// an extension. An odd last description without patterns is dropped.
std::vector<SMNameFilter> SMParseFilter(const std::string &filter);
// The same as the dialog's list of filter texts.
std::vector<std::string> SMConvertFilter(const std::string &filter);

// The file a preview is taken from: with several files selected ("a" "b"),
// the text between the first two double quotes; otherwise the selection.
std::string SMPreviewFileName(const std::string &selection);

// The size a picture is shown at in a preview window of the given size: a
// picture wider than the window less 8 or higher than it less 16 shrinks by
// the smaller of (window height - 8) / height and (window width - 16) /
// width, each side truncated but never below 1. Answers whether it shrank.
bool SMPreviewFitSize(int width, int height, int windowWidth, int windowHeight, int &fitWidth,
                      int &fitHeight);
