#pragma once
// The main window's commands that act on documents, model files and what
// leaves the program: the File menu through the file commands, the Speech
// menu on the open document, the export and web commands, the background
// and texture display, the camera tools, the fun-morph pane, and the
// welcome dialog. Also what the command rules read of the open document
// window.

#include <string>

class QWidget;
class SMBodyGenerator;
class TDocForm;
class SMMainHost;
struct SMDocumentState;

// Puts the handlers of these commands into the main window's table.
void SMRegisterMainCommands(SMMainHost *form);
// The command of the fun-morph pane ("dxExplorerClick").
void SMRegisterMorphCommands(SMMainHost *form);

// The document window's state as the command rules read it.
void SMFillDocumentState(TDocForm *doc, SMDocumentState &state);

// The welcome dialog and what its choice asks for: a new project, the most
// recent project, or the open dialog. False when it was cancelled.
bool SMRunWelcome(SMMainHost *form);

// The properties dialog on the document's summary texts; true on OK.
bool SMRunPropertiesDialog(QWidget *owner, SMBodyGenerator *generator);

// Starts a fun morph of the window's open document towards the named frame
// (null: all fade out); false without a document or when nothing starts.
bool SMMainStartFunMorph(SMMainHost *form, const char *frame);
