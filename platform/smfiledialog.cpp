/*
 * Passes open and save requests to one process-wide service pointer that is swapped and read
 * atomically; the service runs the dialog, and its answer comes back as true or false.
 */
#include "smfiledialog.h"

#include <atomic>

namespace {

std::atomic<SMFileDialogService *> CurrentService{nullptr};

} // namespace

SMFileDialogService *SMSetFileDialogService(SMFileDialogService *service)
{
    return CurrentService.exchange(service);
}

SMFileDialogService *SMGetFileDialogService()
{
    return CurrentService.load();
}

bool SMShowOpenFileDialog(const SMOpenFileRequest &request, std::string &fileName)
{
    SMFileDialogService *service = CurrentService.load();
    if (!service)
        return false;
    // The service writes into a local, so the caller's fileName stays as it was when the dialog is
    // cancelled.
    std::string chosen;
    if (!service->OpenFile(request, chosen))
        return false;
    fileName = chosen;
    return true;
}

bool SMShowSaveFileDialog(const SMOpenFileRequest &request, std::string &fileName)
{
    SMFileDialogService *service = CurrentService.load();
    if (!service)
        return false;
    std::string chosen;
    if (!service->SaveFile(request, chosen))
        return false;
    fileName = chosen;
    return true;
}
