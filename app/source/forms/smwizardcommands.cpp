#include "smwizardcommands.h"

#include "docfrm.h"
#include "glasseswizardfrm.h"
#include "smmainhost.h"
#include "smshell.h"

#include <QMainWindow>

void SMRegisterWizardCommands(SMMainHost *form)
{
    form->SetHandler("dxGlassesWizardClick", [form] {
        TDocForm *doc = form->GetDocForm();
        if (!doc)
            return;
        TGlassesWizardForm wizard(form->GetWindow(), doc);
        wizard.Execute();
    });
    // The refresh after the command shows or hides the tips by the option.
    form->SetHandler("dxHelpModelWizardClick",
                     [] { SMGetAppOptions().ModelWizard = !SMGetAppOptions().ModelWizard; });
}
