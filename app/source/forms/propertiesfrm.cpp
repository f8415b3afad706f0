/*
 * Edits the five summary texts of a document in a modal dialog and records a confirmed change as
 * one undo step. SMEditDocumentProperties copies the texts from the generator's FProjectInfo into
 * a local struct, and Execute moves them between that struct and the dialog's controls. Nothing
 * reaches the document before OK. The results are then compared with the texts read at the start,
 * and a difference is written back through an SMPropertiesUndo record. Index 0 to 4 stands for
 * title, category, author, company and comments.
 */
#include "propertiesfrm.h"

#include "smbodygenerator.h"
#include "smformlayout.h"
#include "smformtext.h"
#include "smhelp.h"
#include "smmodal.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <array>

namespace {

const int SMPROPERTIES_WIDTH = 360;
const int SMPROPERTIES_HEIGHT = 434;

// Builds one captioned row and returns its edit. The buddy link makes Alt plus the letter after &
// in the caption focus the edit, so each caption on the page needs its own letter: here T, E, A, M
// and, for the comments, C.
QLineEdit *AddRow(QWidget *page, QGridLayout *grid, int row, const char *name, const char *caption)
{
    QLineEdit *edit = new QLineEdit(page);
    edit->setObjectName(name);
    QLabel *label = SMMakeLabel(page, (std::string(name) + "Label").c_str(), caption);
    label->setBuddy(edit);
    grid->addWidget(label, row, 0);
    grid->addWidget(edit, row, 1);
    return edit;
}

std::string Stored(const QLineEdit *edit)
{
    return SMCutText(edit->text().toStdString());
}

constexpr int SMPROPERTIES_TEXTS = 5;
using SMPropertyTexts = std::array<SMString, SMPROPERTIES_TEXTS>;

// Puts back the document's summary texts from before or after an edit.
class SMPropertiesUndo : public SMUndo
{
  public:
    // Holds full copies of both text sets, but only points to the generator, which must therefore
    // still exist whenever Apply runs.
    SMPropertiesUndo(SMBodyGenerator *generator, const SMPropertyTexts &before, const SMPropertyTexts &after)
        : FGenerator(generator), FBefore(before), FAfter(after)
    {
        SetDescription("Properties");
    }
    void Apply(bool redo) override
    {
        const SMPropertyTexts &texts = redo ? FAfter : FBefore;
        for (int i = 0; i < SMPROPERTIES_TEXTS; i++)
            FGenerator->FProjectInfo[i] = texts[i];
    }

  private:
    SMBodyGenerator *FGenerator;
    SMPropertyTexts FBefore, FAfter;
};

} // namespace

TPropertiesForm::TPropertiesForm(QWidget *owner, SMSummaryProperties *properties)
    : QDialog(owner), FProperties(properties)
{
    setWindowTitle("Properties");
    setFixedSize(SMPROPERTIES_WIDTH, SMPROPERTIES_HEIGHT);

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName("PageControl1");
    // The page has no parent yet; addTab below hands it to the tab widget, which then owns it.
    SummaryPage = new QWidget;
    SummaryPage->setObjectName("SummaryPage");
    QVBoxLayout *page = new QVBoxLayout(SummaryPage);
    QGridLayout *grid = new QGridLayout;
    Title = AddRow(SummaryPage, grid, 0, "Title", "&Title:");
    Category = AddRow(SummaryPage, grid, 1, "Category", "Cat&egory:");
    Author = AddRow(SummaryPage, grid, 2, "Author", "&Author:");
    Company = AddRow(SummaryPage, grid, 3, "Company", "Co&mpany:");
    page->addLayout(grid);
    page->addWidget(SMMakeBevel(SummaryPage, "Bevel1"));
    QLabel *commentsLabel = SMMakeLabel(SummaryPage, "CommentsLabel", "&Comments:");
    Comments = new QPlainTextEdit(SummaryPage);
    Comments->setObjectName("Comments");
    // Tab moves on to the next control; line breaks come from Return.
    Comments->setTabChangesFocus(true);
    commentsLabel->setBuddy(Comments);
    page->addWidget(commentsLabel);
    page->addWidget(Comments, 1);
    PageControl1->addTab(SummaryPage, "Summary");

    OKButton = new QPushButton("OK", this);
    OKButton->setObjectName("OKButton");
    OKButton->setDefault(true);
    OKButton->setAutoDefault(false);
    CancelButton = new QPushButton("Cancel", this);
    CancelButton->setObjectName("CancelButton");
    HelpButton = new QPushButton("Help", this);
    HelpButton->setObjectName("HelpButton");
    HelpButton->hide();
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(HelpButton, &QPushButton::clicked, this, [this] { HelpButtonClick(); });

    QVBoxLayout *form = new QVBoxLayout(this);
    form->addWidget(PageControl1, 1);
    QHBoxLayout *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKButton);
    buttons->addWidget(CancelButton);
    buttons->addWidget(HelpButton);
    form->addLayout(buttons);
}

bool TPropertiesForm::Execute()
{
    Title->setText(QString::fromStdString(FProperties->SummaryTitle));
    Category->setText(QString::fromStdString(FProperties->SummaryCategory));
    Author->setText(QString::fromStdString(FProperties->SummaryAuthor));
    Company->setText(QString::fromStdString(FProperties->SummaryCompany));
    Comments->setPlainText(QString::fromStdString(FProperties->SummaryComments));
    // Kept from before the dialog runs, because SMEditedText is given both the box and the text
    // first put into it.
    std::string shownComments = FProperties->SummaryComments;

    // Any result but OK leaves the struct as it was.
    if (SMExecuteModal(this) != QDialog::Accepted)
        return false;
    FProperties->SummaryTitle = Stored(Title);
    FProperties->SummaryCategory = Stored(Category);
    FProperties->SummaryAuthor = Stored(Author);
    FProperties->SummaryCompany = Stored(Company);
    FProperties->SummaryComments = SMEditedText(Comments, shownComments);
    return true;
}

void TPropertiesForm::FormShow()
{
    PageControl1->setCurrentWidget(SummaryPage);
}

void TPropertiesForm::HelpButtonClick()
{
    HelpShowKeyword("PropertiesDialog");
}

void TPropertiesForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    FormShow();
}

bool SMEditDocumentProperties(QWidget *owner, SMBodyGenerator *generator)
{
    if (!generator)
        return false;
    SMSummaryProperties properties;
    // Pairs each struct member with its FProjectInfo index; a different order here would swap
    // texts in the document.
    std::string *fields[SMPROPERTIES_TEXTS] = {&properties.SummaryTitle, &properties.SummaryCategory,
                                               &properties.SummaryAuthor, &properties.SummaryCompany,
                                               &properties.SummaryComments};
    SMPropertyTexts before, after;
    for (int i = 0; i < SMPROPERTIES_TEXTS; i++) {
        before[i] = generator->FProjectInfo[i];
        *fields[i] = before[i].c_str();
    }
    // The dialog keeps a pointer to properties, so it is declared after it and destroyed first.
    TPropertiesForm dialog(owner, &properties);
    if (!dialog.Execute())
        return false;
    bool changed = false;
    // Runs through all five even once a difference is found, because the record needs a complete
    // after set. With only the author edited, changed turns true at index 2 and stays so.
    for (int i = 0; i < SMPROPERTIES_TEXTS; i++) {
        after[i] = fields[i]->c_str();
        changed = changed || after[i] != before[i];
    }
    // OK without a difference still returns true but adds no undo step.
    if (!changed)
        return true;
    auto *record = new SMPropertiesUndo(generator, before, after);
    // Redo makes the first write of the new texts into the generator; nothing else here puts them
    // there.
    record->Redo();
    generator->GetUndoHistory()->Add(record);
    return true;
}
