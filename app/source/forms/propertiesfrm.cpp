#include "propertiesfrm.h"

#include "smformlayout.h"
#include "smformtext.h"
#include "smhelp.h"
#include "smmodal.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

const int SMPROPERTIES_WIDTH = 360;
const int SMPROPERTIES_HEIGHT = 434;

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

} // namespace

TPropertiesForm::TPropertiesForm(QWidget *owner, SMSummaryProperties *properties)
    : QDialog(owner), FProperties(properties)
{
    setWindowTitle("Properties");
    setFixedSize(SMPROPERTIES_WIDTH, SMPROPERTIES_HEIGHT);

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName("PageControl1");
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
    std::string shownComments = FProperties->SummaryComments;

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
