#pragma once
// The project properties dialog: the five summary texts of one document
// (title, category, author, company, comments), edited in memory; they
// reach the disk with the project.

#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>

#include <string>

class SMBodyGenerator;
// The document's summary properties as the dialog edits them.
struct SMSummaryProperties
{
    std::string SummaryTitle;
    std::string SummaryCategory;
    std::string SummaryAuthor;
    std::string SummaryCompany;
    std::string SummaryComments;
};

class TPropertiesForm : public QDialog
{
  public:
    // The properties are not owned and must outlive the dialog.
    TPropertiesForm(QWidget *owner, SMSummaryProperties *properties);

    // Fills, runs the dialog and on OK copies the texts back. True on OK.
    bool Execute();
    // Every showing starts on the Summary page.
    void FormShow();
    void HelpButtonClick();

    QTabWidget *PageControl1;
    QWidget *SummaryPage;
    QLineEdit *Title;
    QLineEdit *Category;
    QLineEdit *Author;
    QLineEdit *Company;
    QPlainTextEdit *Comments;
    QPushButton *OKButton;
    QPushButton *CancelButton;
    QPushButton *HelpButton;

  protected:
    void showEvent(QShowEvent *event) override;

  private:
    SMSummaryProperties *FProperties;
};

// Runs the dialog on the document's summary texts. Confirmed changes become
// one undoable step, which makes the document count as modified so that
// closing asks to save them. True on OK.
bool SMEditDocumentProperties(QWidget *owner, SMBodyGenerator *generator);
