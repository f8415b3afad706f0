#pragma once
// The model wizard's tip strip without its window: which step the document
// is in, the texts and links the strip shows for it, what its links do and
// where the first link sits.

class SMBodyGenerator;

// 1 scale to the photographs, 2 position the features, 3 freehand modelling.
int SMWizardStep(const SMBodyGenerator *generator);
int SMWizardStep(bool step1, bool freehand);

struct SMWizardTip
{
    const char *Title;
    const char *Text;
    const char *Link;
    // False: the first link keeps the visibility it had.
    bool ShowLink;
    // Empty when the second link is hidden.
    const char *Link2;
};

// The strip's content for a step (1..3; others read as 3).
const SMWizardTip &SMWizardTipFor(int step);
// The main-window handler the first link runs: the next step, then Parlomail.
const char *SMTipLinkCommand(int step);
// The help keyword of the second link; null in step 3.
const char *SMTipLink2Keyword(int step);
// The first link's left edge: 10 pixels from the white panel's right edge.
int SMTipLinkLeft(int panelWidth, int linkWidth);
