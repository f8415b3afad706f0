#pragma once
// The main window's model-file and player-file export commands, run
// through its export host (whose settings dialog is TSolExportForm).

class TMainForm;

void SMRegisterModelExportCommands(TMainForm *form);
