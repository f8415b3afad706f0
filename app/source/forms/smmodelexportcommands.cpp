/*
 * Binds two handler names to exports; the host is fetched at each run, and the UI refreshed
 * afterwards.
 */
#include "smmodelexportcommands.h"

#include "mainfrm.h"
#include "smexportcommands.h"

void SMRegisterModelExportCommands(TMainForm *form)
{
    form->SetHandler("dxSolExportClick", [form] {
        SMSolExport(form->GetExportHost());
        form->UpdateUI();
    });
    form->SetHandler("dxQMVExportClick", [form] {
        SMQmvExport(form->GetExportHost());
        form->UpdateUI();
    });
}
