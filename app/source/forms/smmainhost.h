#pragma once
// The main window as its command groups and their dialogs see it: the
// command table's handlers, menus and toolbars, the open document's window,
// and the parts of the program the commands reach through it. The main
// window implements it and hands itself to each group it registers, so the
// groups never need the window's own header.

#include "smcommands.h"

#include <functional>
#include <string>

class QAction;
class QEvent;
class QMainWindow;
class QMenu;
class QToolBar;
class SMExportHost;
class SMFileCommands;
class SMPlayer;
class SMSpeechCommands;
class SMStatusBar;
class TDocForm;
struct SMShellSettings;

// The model player as the paint panel needs it: it draws a model file shown
// alone into the panel and takes the panel's events.
class SMPanelPlayer
{
  public:
    virtual ~SMPanelPlayer() = default;
    // Asks for a repaint of the panel.
    virtual void Invalidate() = 0;
    // Adapts the renderer to the panel's new size.
    virtual void Resize() = 0;
    // Mouse tools, painting and the player's timer.
    virtual void HandleEvent(QEvent *event) = 0;
    // True while playback is pending or speech plays.
    virtual bool IsAnimating() = 0;
    virtual double GetFramesPerSecond() = 0;
    virtual int GetTriangleCount() = 0;
    // What the command rules read of it.
    virtual SMPlayerState GetPlayerState() = 0;
    // The player itself, for the camera tool and renderer commands; null
    // when there is none to reach.
    virtual SMPlayer *GetPlayer() { return nullptr; }
};

class SMMainHost
{
  public:
    virtual ~SMMainHost() = default;

    // The window itself: the owner of dialogs and of the groups' helpers.
    virtual QMainWindow *GetWindow() = 0;
    // The open document's window; null while no project is open.
    virtual TDocForm *GetDocForm() const = 0;
    // The model player in the paint panel; null for none.
    virtual SMPanelPlayer *GetModelPlayer() const = 0;

    // The code a command handler name runs; a quiet one refreshes the
    // command state itself.
    virtual void SetHandler(const std::string &handler, std::function<void()> run) = 0;
    virtual void SetQuietHandler(const std::string &handler, std::function<void()> run) = 0;
    // Runs a command's code as its menu item would; false when it has none.
    virtual bool RunHandler(const std::string &handler) = 0;
    // Recomputes every item, the caption and the status texts.
    virtual void UpdateUI() = 0;
    // The open-file dispatch of projects and model files.
    virtual bool OpenFile(const std::string &path) = 0;

    // The action of a table item, a menu, a toolbar; null for unknown names.
    virtual QAction *GetAction(const std::string &name) const = 0;
    virtual QMenu *GetMenu(const std::string &name) const = 0;
    virtual QToolBar *GetToolbar(const std::string &name) const = 0;
    virtual SMStatusBar *GetStatusBar() const = 0;
    virtual SMShellSettings &GetShellSettings() = 0;

    // The file commands (null until the program sets them), the Speech and
    // Volume menus' commands, and the export commands' view of the window.
    virtual SMFileCommands *GetFileCommands() const = 0;
    virtual SMSpeechCommands *GetSpeechCommands() const = 0;
    virtual SMExportHost *GetExportHost() const = 0;
    // Asks for an image and puts it behind the open document's head.
    virtual void dxBackgroundSelectClick() = 0;
};
