// The model wizard's tips: the step a document is in and what the strip
// shows and does for it.

#include "smwizardtips.h"

#include <gtest/gtest.h>

#include <string>

// The step flag wins: with both flags set the step is still 1. Only when it is clear does the
// freehand flag choose between 2 and 3. The four cases are all the combinations.
TEST(WizardTips, StepFollowsTheStepFlagThenFreehandModelling)
{
    struct Case
    {
        bool Step1, Freehand;
        int Step;
    };
    for (Case c : {Case{true, false, 1}, Case{true, true, 1}, Case{false, false, 2}, Case{false, true, 3}})
        EXPECT_EQ(SMWizardStep(c.Step1, c.Freehand), c.Step) << c.Step1 << c.Freehand;
}

TEST(WizardTips, TextsLinksAndCommandsPerStep)
{
    struct Case
    {
        int Step;
        const char *Title, *TextStart, *Link;
        // Step 3 has a link text and a command although this is false, so the flag cannot be
        // derived from an empty Link.
        bool ShowLink;
        const char *Link2, *Command, *Keyword;
    };
    const Case cases[] = {
        {1, "Model Wizard - Scale To Images", "Align the boxes to fit the head", "Goto Feature Mode", true,
         "Box Positions Example", "dxEditStep2Click", "Bounding Box Alignment"},
        {2, "Model Wizard - Position Features On Images", "Click Goto Freehand-Modelling Mode",
         "Goto Freehand-Modelling Mode", true, "Feature Positions Example", "dxEditStep3Click",
         "Perimeter Alignment"},
        {3, "Model Wizard - Freehand Modelling",
         "Congratulations! You have just created a model using Orvanta.", "Send Parlomail", false, "",
         "dxMailRecipientClick", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Step);
        const SMWizardTip &tip = SMWizardTipFor(c.Step);
        EXPECT_STREQ(tip.Title, c.Title);
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // test of how the text begins.
        EXPECT_EQ(std::string(tip.Text).rfind(c.TextStart, 0), 0u);
        EXPECT_STREQ(tip.Link, c.Link);
        EXPECT_EQ(tip.ShowLink, c.ShowLink);
        EXPECT_STREQ(tip.Link2, c.Link2);
        EXPECT_STREQ(SMTipLinkCommand(c.Step), c.Command);
        if (c.Keyword) {
            EXPECT_STREQ(SMTipLink2Keyword(c.Step), c.Keyword);
        } else {
            // Step 3 has an empty second link, and its keyword must be null, not an empty string.
            EXPECT_EQ(SMTipLink2Keyword(c.Step), nullptr);
        }
    }
    // The loop compares just the beginnings, so the full wording of steps 1 and 3 is pinned here.
    EXPECT_STREQ(
        SMWizardTipFor(1).Text,
        "Align the boxes to fit the head on the front image, and side image (if present). If there is "
        "no side image, you may still want to adjust the box for the profile. Click Goto Feature Mode "
        "when you have finished positioning the boxes.");
    EXPECT_STREQ(
        SMWizardTipFor(3).Text,
        "Congratulations! You have just created a model using Orvanta. Use the 3D menu's Spin commands "
        "to spin the model or the Speech menu to make it speak a sound file back to you. You can now "
        "morph the model by moving the feature points.");
}

TEST(WizardTips, FirstLinkKeepsTenPixelsFromTheRightEdge)
{
    // Strip width less link width less ten: 600 - 120 - 10 = 470.
    EXPECT_EQ(SMTipLinkLeft(600, 120), 470);
    // A link too wide for the strip gets a negative position, 100 - 95 - 10 = -5; it is not held
    // at zero.
    EXPECT_EQ(SMTipLinkLeft(100, 95), -5);
}
