#pragma once
// "Default Author/Organization": the small modal dialog that asks for the
// author and organization the exporter writes into every world file's
// header until the user changes them. OK stays disabled while the author
// is empty; Escape leaves both values empty.

#include <QDialog>

#include <string>

class QLineEdit;
class QPushButton;

class CDefaultAuthorDialog : public QDialog
{
    Q_OBJECT

  public:
    explicit CDefaultAuthorDialog(QWidget *parent = nullptr);

    // What the user confirmed with OK; empty otherwise.
    const std::string &GetAuthor() const { return FAuthor; }
    const std::string &GetOrganization() const { return FOrganization; }

    QLineEdit *AuthorEdit() const { return FAuthorEdit; }
    QLineEdit *OrganizationEdit() const { return FOrganizationEdit; }
    QPushButton *OKButton() const { return FOK; }

  public slots:
    void accept() override;

  private:
    void OnAuthorChanged(const QString &text);

    QLineEdit *FAuthorEdit;
    QLineEdit *FOrganizationEdit;
    QPushButton *FOK;
    std::string FAuthor;
    std::string FOrganization;
};
