/*
 * Keeps one replaceable runner for the whole program; while it is empty, dialogs run through their
 * own exec.
 */
#include "smmodal.h"

namespace {

SMModalRunner ModalRunner;

} // namespace

int SMExecuteModal(QDialog *dialog)
{
    if (ModalRunner)
        return ModalRunner(dialog);
    return dialog->exec();
}

SMModalRunner SMSetModalRunner(SMModalRunner runner)
{
    SMModalRunner previous = std::move(ModalRunner);
    ModalRunner = std::move(runner);
    return previous;
}
