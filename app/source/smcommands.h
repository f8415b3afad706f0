#pragma once
// The main window's command vocabulary and its state rules. The table holds
// every menu and toolbar item (caption, shortcut, hint, category, handler),
// the menus and pop-up menus that hold them and the toolbars; the window
// builds its menus and bars from it. SMRefreshCommands recomputes every
// item's visible, enabled and pressed state, the changing captions, the
// window caption and the status texts from a plain description of the
// program's state, so that the rules are tested without a window.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class SMCommandKind
{
    Button,
    Submenu,
    // An item whose entries are texts (the recent-file lists).
    List,
    // The list of toolbars with a check mark each.
    ToolbarList
};

struct SMCommandItem
{
    const char *Name;
    SMCommandKind Kind;
    // Index into SMCOMMAND_CATEGORIES.
    int Category;
    // '&' marks the access key.
    const char *Caption;
    // Qt's portable key text ("Ctrl+N", "F5", "["); empty for none.
    const char *Shortcut;
    // Tooltip before '|', status-bar text after it; one text serves both.
    const char *Hint;
    // Empty for items that do nothing when chosen.
    const char *Handler;
};

struct SMCommandMenu
{
    const char *Name;
    // Shown by the document window rather than held by the menu bar.
    bool Popup;
    // Item names separated by blanks; "|" stands for a separator.
    const char *Entries;
};

struct SMCommandToolbar
{
    const char *Caption;
    const char *Name;
    int Row;
    int Left;
    bool Visible;
    const char *Entries;
};

extern const char *const SMCOMMAND_CATEGORIES[9];
extern const SMCommandItem SMCOMMAND_ITEMS[];
extern const int SMCOMMAND_ITEM_COUNT;
extern const SMCommandMenu SMCOMMAND_MENUS[];
extern const int SMCOMMAND_MENU_COUNT;
extern const SMCommandToolbar SMCOMMAND_TOOLBARS[];
extern const int SMCOMMAND_TOOLBAR_COUNT;
// The toolbar that start-up hides and takes out of the toolbar list.
inline constexpr int SMCOMMAND_HIDDEN_TOOLBAR = 5;

// The item's index in SMCOMMAND_ITEMS, -1 for an unknown name.
int SMFindCommand(const std::string &name);
const SMCommandMenu *SMFindCommandMenu(const std::string &name);
// A menu's or toolbar's entries; "|" for a separator.
std::vector<std::string> SMSplitEntries(const char *entries);
// The caption without access-key marks ("&&" stays one '&').
std::string SMStripAccessKey(const std::string &caption);
// The tooltip and status parts of a hint.
std::string SMShortHint(const std::string &hint);
std::string SMLongHint(const std::string &hint);

struct SMCommandState
{
    bool Visible = true;
    bool Enabled = true;
    bool Pressed = false;
    std::string Caption;
    std::string Hint;
};

// One photograph pane as the status bar describes it.
struct SMPhotoInfo
{
    int Width = 0;
    int Height = 0;
    int BytesPerPixel = 0;
    float Zoom = 1.0f;
};

// The active document as the refresh reads it.
struct SMDocumentState
{
    // 0 front photograph, 1 side photograph, 2 3-D preview.
    int ActiveView = 0;
    bool FrontShown = true;
    bool SideShown = true;
    bool PreviewShown = true;
    // The project's path; empty for an unsaved one.
    std::string FileName;
    bool CanUndo = false;
    bool CanRedo = false;
    std::string UndoDescription;
    std::string RedoDescription;
    int UndoCount = 0;
    bool WizardStep1 = true;
    bool FreehandModelling = false;
    // 0 front, 1 right, 2 average, 3 blend.
    int GeometrySource = 0;
    bool CompositeTexture = false;
    // Point detail of the front photograph: 0 low, 1 medium, 2 all.
    int PointVisibility = 0;
    // 0 low, 1 medium, 2 high.
    int MeshLevel = 0;
    // 0 none, 1 rotate, 2 pan, 3 zoom.
    int Tool = 0;
    bool HasSpeechPlayer = true;
    bool SpeechPlaying = false;
    bool SoundOn = true;
    int BackgroundCount = 0;
    bool FirstBackgroundVisible = false;
    SMPhotoInfo Photos[2];
};

// The model player showing a model file alone.
struct SMPlayerState
{
    bool Animating = false;
    bool HasScene = true;
    // The model file's path.
    std::string FileName;
    int Tool = 0;
};

struct SMShellState
{
    // Null when there is none.
    const SMDocumentState *Document = nullptr;
    const SMPlayerState *Player = nullptr;
    std::string Title = "Orvanta";
    bool ModelWizard = true;
    bool Explorer = true;
    int SpinSpeed = 0;
    int RendererType = 0;
    bool StatusBarVisible = true;
    bool Direct3DAvailable = false;
};

// What the refresh gives besides the items' states.
struct SMShellTexts
{
    std::string Caption;
    // Unset when the renderer type names no renderer (the panel keeps its text).
    std::optional<std::string> RendererText;
    std::string DocumentText;
    // The document window should relayout its wizard tips.
    bool UpdateTips = false;
};

class SMCommandStates
{
  public:
    // Every item as the table gives it: shown, enabled, not pressed.
    SMCommandStates();
    SMCommandState &operator[](const std::string &name);
    const SMCommandState &operator[](const std::string &name) const;
    SMCommandState &At(int index) { return FStates[static_cast<size_t>(index)]; }
    const SMCommandState &At(int index) const { return FStates[static_cast<size_t>(index)]; }

  private:
    std::vector<SMCommandState> FStates;
};

// Sets every item from scratch and returns the captions and status texts.
SMShellTexts SMRefreshCommands(const SMShellState &state, SMCommandStates &items);

// "640x480, 24-bit color [150%]".
std::string SMDescribePhoto(const SMPhotoInfo &photo);
// The name and extension of a path.
std::string SMBaseFileName(const std::string &path);
