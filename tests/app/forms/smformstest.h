#pragma once
// What the form tests share: answering the modal run of a dialog.

#include "smmodal.h"

#include <QDialog>

#include <functional>

// While it lives, every modal run lets the test act on the dialog and then
// answers with the given result instead of waiting for a user.
class SMModalAnswer
{
  public:
    explicit SMModalAnswer(int result, std::function<void(QDialog *)> act = nullptr)
    {
        FPrevious = SMSetModalRunner([this, result, act](QDialog *dialog) {
            ++Runs;
            if (act)
                act(dialog);
            return result;
        });
    }
    ~SMModalAnswer() { SMSetModalRunner(FPrevious); }
    SMModalAnswer(const SMModalAnswer &) = delete;
    SMModalAnswer &operator=(const SMModalAnswer &) = delete;

    int Runs = 0;

  private:
    SMModalRunner FPrevious;
};
