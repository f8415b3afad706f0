/*
 * Checks the welcome dialog's start choice and its check box, both of which Execute takes and
 * returns by reference. A modal answer notes what the form shows, clicks as a user would and
 * closes it with OK or Cancel. The values are written back in either case. Choices 0, 1 and 2
 * belong to New1, OpenLast1 and OpenExisting1.
 */
#include "welcomefrm.h"

#include "smformstest.h"

#include "qxtestsupport.h"

#include <gtest/gtest.h>

TEST(WelcomeForm, PreselectsAndWritesBothValuesBackEvenOnCancel)
{
    QXTestApplication();
    struct Case
    {
        const char *Name;
        int32_t Option;
        bool Display;
        bool LastExists;
        const char *Shown;  // the ticked button when the dialog shows
        const char *Choose; // the button the user ticks, or null
        bool Untick;        // the user clears the check box
        bool OK;
        int32_t OptionAfter;
        bool DisplayAfter;
    };
    // Two kinds of input are corrected on opening. Choice 1 without a last model becomes 0, and an
    // index outside the range, 7 or -1, becomes 2. The corrected value is also what comes back,
    // even after Cancel.
    const Case cases[] = {
        {"defaults", 0, true, true, "New1", nullptr, false, true, 0, true},
        {"last model chosen", 0, true, true, "New1", "OpenLast1", false, true, 1, true},
        {"last model preselected", 1, true, true, "OpenLast1", nullptr, false, true, 1, true},
        {"no last model", 1, true, false, "New1", nullptr, false, true, 0, true},
        {"third choice and Cancel", 0, true, true, "New1", "OpenExisting1", false, false, 2, true},
        {"check box cleared and Cancel", 2, true, true, "OpenExisting1", nullptr, true, false, 2, false},
        {"index out of range", 7, false, true, "OpenExisting1", nullptr, false, false, 2, false},
        {"negative index", -1, true, false, "OpenExisting1", nullptr, false, true, 2, true},
    };
    for (const Case &c : cases) {
        TWelcomeForm form;
        std::string shown;
        // Starts as true so that a lambda that never ran would fail the rows without a last model.
        bool lastEnabled = true;
        SMModalAnswer answer(c.OK ? QDialog::Accepted : QDialog::Rejected, [&](QDialog *) {
            for (QRadioButton *button : {form.New1, form.OpenLast1, form.OpenExisting1})
                if (button->isChecked())
                    shown = button->objectName().toStdString();
            lastEnabled = form.OpenLast1->isEnabled();
            EXPECT_EQ(form.Display1->isChecked(), c.Display) << c.Name;
            // Looks the button up by its Qt object name, so the names in the table must match
            // those set in the form.
            if (c.Choose)
                form.findChild<QRadioButton *>(c.Choose)->click();
            // A click toggles the box, so Untick clears it only in rows where Display is true.
            if (c.Untick)
                form.Display1->click();
        });
        int32_t option = c.Option;
        bool display = c.Display;
        EXPECT_EQ(form.Execute(option, display, c.LastExists), c.OK) << c.Name;
        EXPECT_EQ(shown, c.Shown) << c.Name;
        EXPECT_EQ(lastEnabled, c.LastExists) << c.Name;
        EXPECT_EQ(option, c.OptionAfter) << c.Name;
        EXPECT_EQ(display, c.DisplayAfter) << c.Name;
    }
}

TEST(WelcomeForm, CaptionAndIntroductionNameTheApplication)
{
    QXTestApplication();
    TWelcomeForm form;
    EXPECT_EQ(form.windowTitle(), "Welcome to Orvanta");
    EXPECT_TRUE(form.Label5->text().startsWith("Orvanta lets you create photo-realistic 3D heads"));
    EXPECT_EQ(form.size(), QSize(452, 338));
}

TEST(WelcomeForm, DisabledLastModelCannotBeChosen)
{
    QXTestApplication();
    TWelcomeForm form;
    // Qt ignores click() on a disabled button. Passing false for the last model disables this one,
    // so the choice stays 0.
    SMModalAnswer answer(QDialog::Accepted, [&](QDialog *) { form.OpenLast1->click(); });
    int32_t option = 0;
    bool display = true;
    EXPECT_TRUE(form.Execute(option, display, false));
    EXPECT_EQ(option, 0);
}
