#include "smwizardcommands.h"

#include "docfrm.h"
#include "glasseswizardfrm.h"
#include "mainfrm.h"
#include "smshell.h"

void SMRegisterWizardCommands(TMainForm *form)
{
    form->SetHandler("dxGlassesWizardClick", [form] {
        if (!FDoc)
            return;
        TGlassesWizardForm wizard(form, FDoc);
        wizard.Execute();
    });
    // The refresh after the command shows or hides the tips by the option.
    form->SetHandler("dxHelpModelWizardClick",
                     [] { SMGetAppOptions().ModelWizard = !SMGetAppOptions().ModelWizard; });
}
