#pragma once
// Running the program's dialogs modally. Every form's Execute goes through
// here, so that tests answer OK or Cancel (and set controls) without a
// display.

#include <QDialog>

#include <functional>

// Shows the dialog modally and returns its result (QDialog::Accepted for
// OK, QDialog::Rejected otherwise).
int SMExecuteModal(QDialog *dialog);

// Replaces the modal run and returns the previous runner; an empty function
// restores the real one.
using SMModalRunner = std::function<int(QDialog *dialog)>;
SMModalRunner SMSetModalRunner(SMModalRunner runner);
