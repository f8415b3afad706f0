#include "smwizardcommands.h"

#include "docfrm.h"
#include "glasseswizardfrm.h"
#include "mainfrm.h"
#include "smshell.h"

void SMRegisterWizardCommands(TMainForm *form)
{
    form->SetHandler("dxGlassesWizardClick", [form] {
        TDocForm *doc = form->GetDocForm();
        if (!doc)
            return;
        TGlassesWizardForm wizard(form, doc);
        wizard.Execute();
    });
    // The refresh after the command shows or hides the tips by the option.
    form->SetHandler("dxHelpModelWizardClick",
                     [] { SMGetAppOptions().ModelWizard = !SMGetAppOptions().ModelWizard; });
}
