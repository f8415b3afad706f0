// The document window's model wizard tips: the strip below the panes that
// explains the current wizard step and links to the next one.

#include "docfrm.h"

#include "smdocumentlayout.h"
#include "smhelp.h"
#include "smshell.h"
#include "smtipstrip.h"
#include "smwizardtips.h"

#include <QLabel>

namespace {

constexpr int DOC_TIPS_BORDER = 2;

} // namespace

void TDocForm::CreateTips()
{
    FTipSplit = new SMTipSplitter(this);
    FTipSplit->OnMoved = [this](int y) { DragTipSplitter(y); };
    FTipStrip = new SMTipStrip(this);
    FTipStrip->OnClose = [this] { TipCloseButClick(); };
    FTipStrip->OnLink = [this] { TipLinkClick(); };
    FTipStrip->OnLink2 = [this] { TipLink2Click(); };
    FTipStrip->OnPanelResize = [this] { UpdateTips(false); };
}

QWidget *TDocForm::GetTipSplit() const
{
    return FTipSplit;
}

int TDocForm::GetWizardStep()
{
    return SMWizardStep(FBodyGenerator.get());
}

int TDocForm::PlaceTips()
{
    if (FTipStrip == nullptr || FTipStrip->isHidden())
        return 0;
    const int stripWidth = std::max(width() - 2 * DOC_TIPS_BORDER, 0);
    const int bottom = height() - DOC_TIPS_BORDER;
    FTipStrip->setGeometry(DOC_TIPS_BORDER, bottom - FTipHeight, stripWidth, FTipHeight);
    FTipSplit->setGeometry(DOC_TIPS_BORDER, bottom - FTipHeight - SMDOC_SPLITTER, stripWidth, SMDOC_SPLITTER);
    return FTipHeight + SMDOC_SPLITTER;
}

void TDocForm::DragTipSplitter(int y)
{
    // The strip's height, kept between 20 and the window's height less 20.
    const int proposed = height() - DOC_TIPS_BORDER - y - SMDOC_SPLITTER / 2;
    FTipHeight = SMClampSplitter(proposed, SMDOC_PANE_MINIMUM, height());
    LayoutPanes();
}

void TDocForm::UpdateTips(bool relayout)
{
    if (FTipStrip == nullptr)
        return;
    const bool shown = SMGetAppOptions().ModelWizard;
    if (FTipStrip->isHidden() == shown) {
        FTipStrip->setVisible(shown);
        FTipSplit->setVisible(shown);
        if (relayout)
            LayoutPanes();
    }
    // Filled also while hidden, so that it is right when shown again.
    const SMWizardTip &tip = SMWizardTipFor(GetWizardStep());
    FTipStrip->HintTitle->setText(tip.Title);
    FTipStrip->TipLabel->setText(tip.Text);
    QLabel *link = FTipStrip->TipLink;
    if (link->text() != tip.Link) {
        link->setText(tip.Link);
        link->adjustSize();
    }
    if (tip.ShowLink)
        link->show();
    QLabel *link2 = FTipStrip->TipLink2;
    if (*tip.Link2) {
        if (link2->text() != tip.Link2) {
            link2->setText(tip.Link2);
            link2->adjustSize();
        }
        link2->show();
    } else {
        link2->hide();
    }
    link->move(SMTipLinkLeft(FTipStrip->Panel2->width(), link->width()), link->y());
}

void TDocForm::TipCloseButClick()
{
    SMGetAppOptions().ModelWizard = false;
    UpdateUI();
    // The main window's refresh may have hidden the strip already; without
    // one the strip follows the option itself.
    UpdateTips(true);
}

void TDocForm::TipLinkClick()
{
    if (OnRunCommand)
        OnRunCommand(SMTipLinkCommand(GetWizardStep()));
}

void TDocForm::TipLink2Click()
{
    if (const char *keyword = SMTipLink2Keyword(GetWizardStep()))
        HelpShowKeyword(keyword);
}
