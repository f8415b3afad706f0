#pragma once
// The main window's edit, window, camera, mesh, view and help commands:
// puts them into the window's handler table, answering what they ask of the
// window through the open document window, the model player, the dialogs
// and the desktop.

class SMEditCommands;
class SMMainHost;

// Registers the commands and the Customise entry of the Toolbars menu, and
// puts the user's toolbar items in place. Called once by the main window.
void SMRegisterEditCommands(SMMainHost *form);
// The commands registered for the window; null before registration.
SMEditCommands *SMGetEditCommands(SMMainHost *form);
