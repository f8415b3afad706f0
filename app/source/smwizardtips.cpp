/*
 * Works out which of the three wizard steps a document is in and looks up what the tip strip shows
 * and does for that step. The step number is the only thing that links the functions: a caller
 * gets it from SMWizardStep and hands it to the lookups, which keep no state and return static
 * strings.
 */
#include "smwizardtips.h"

#include "smbodygenerator.h"

namespace {

constexpr int SMTIPS_LINK_MARGIN = 10;

const SMWizardTip SMTIPS_STEPS[3] = {
    {"Model Wizard - Scale To Images",
     "Align the boxes to fit the head on the front image, and side image (if present). If there is no side "
     "image, you may still want to adjust the box for the profile. Click Goto Feature Mode when you have "
     "finished positioning the boxes.",
     "Goto Feature Mode", true, "Box Positions Example"},
    {"Model Wizard - Position Features On Images",
     "Click Goto Freehand-Modelling Mode when you have finished positioning the features.",
     "Goto Freehand-Modelling Mode", true, "Feature Positions Example"},
    {"Model Wizard - Freehand Modelling",
     "Congratulations! You have just created a model using Orvanta. Use the 3D menu's Spin commands to spin "
     "the model or the Speech menu to make it speak a sound file back to you. You can now morph the model by "
     "moving the feature points.",
     "Send Parlomail", false, ""},
};

int Index(int step)
{
    // Steps count from 1, the tables from 0. A step that is neither 1 nor 2 (0 or 7, say) lands on
    // the last entry, so the index stays inside the arrays.
    return step == 1 ? 0 : step == 2 ? 1 : 2;
}

} // namespace

int SMWizardStep(bool step1, bool freehand)
{
    // The first flag outranks freehand: with both set the step is 1.
    if (step1)
        return 1;
    return freehand ? 3 : 2;
}

int SMWizardStep(const SMBodyGenerator *generator)
{
    if (generator == nullptr)
        return 1;
    return SMWizardStep(generator->GetStepFlag(), generator->GetFreehandModelling());
}

const SMWizardTip &SMWizardTipFor(int step)
{
    return SMTIPS_STEPS[Index(step)];
}

const char *SMTipLinkCommand(int step)
{
    const char *commands[3] = {"dxEditStep2Click", "dxEditStep3Click", "dxMailRecipientClick"};
    return commands[Index(step)];
}

const char *SMTipLink2Keyword(int step)
{
    if (step == 1)
        return "Bounding Box Alignment";
    if (step == 2)
        return "Perimeter Alignment";
    return nullptr;
}

int SMTipLinkLeft(int panelWidth, int linkWidth)
{
    // A 400 pixel panel and a 120 pixel link give 400 - 120 - 10 = 270.
    return panelWidth - linkWidth - SMTIPS_LINK_MARGIN;
}
