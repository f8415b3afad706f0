#pragma once
// The main window's wizard commands: the Spectacles Wizard and the switch
// that shows or hides the model wizard's tips.

class SMMainHost;

void SMRegisterWizardCommands(SMMainHost *form);
