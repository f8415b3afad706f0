/*
 * Asks for an author and an organization and keeps them only when accept goes through. Typing runs
 * OnAuthorChanged, which switches OK on and off, while accept tests the author again, since it can
 * be reached without the button. The getters are therefore to be read after the dialog has closed.
 */
#include "defaultauthordialog.h"

#include "zwindowsui.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

// The hints ask for a title bar without a close button, which leaves OK and Escape as the ways
// out.
CDefaultAuthorDialog::CDefaultAuthorDialog(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("DefaultAuthorDialog"));
    setWindowTitle(QStringLiteral("Default Author/Organization"));
    setWindowIcon(ZentraIcon());
    const CDialogUnits du(font());
    auto *authorLabel = new QLabel(QStringLiteral("Author"), this);
    authorLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    authorLabel->setGeometry(du.Rect(8, 7, 40, 12));
    FAuthorEdit = new QLineEdit(this);
    FAuthorEdit->setObjectName(QStringLiteral("author"));
    FAuthorEdit->setGeometry(du.Rect(51, 7, 128, 12));
    auto *organizationLabel = new QLabel(QStringLiteral("Organization"), this);
    organizationLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Both labels end at unit 48 (8 + 40 and 2 + 46), 3 units before the edits.
    organizationLabel->setGeometry(du.Rect(2, 22, 46, 12));
    FOrganizationEdit = new QLineEdit(this);
    FOrganizationEdit->setObjectName(QStringLiteral("organization"));
    FOrganizationEdit->setGeometry(du.Rect(51, 22, 128, 12));
    auto *note =
        new QLabel(QStringLiteral("Note: Author/Organization entered here will be used as the default "
                                  "parameters for exported objects."),
                   this);
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    note->setGeometry(du.Rect(7, 40, 172, 25));
    FOK = new QPushButton(QStringLiteral("OK"), this);
    FOK->setObjectName(QStringLiteral("ok"));
    FOK->setGeometry(du.Rect(64, 68, 50, 14));
    FOK->setDefault(true);
    // The edit starts empty and has sent no textChanged yet, so the first state is set by hand.
    FOK->setEnabled(false);
    connect(FOK, &QPushButton::clicked, this, &CDefaultAuthorDialog::accept);
    connect(FAuthorEdit, &QLineEdit::textChanged, this, &CDefaultAuthorDialog::OnAuthorChanged);
    setFixedSize(du.X(186), du.Y(89));
}

void CDefaultAuthorDialog::OnAuthorChanged(const QString &text)
{
    FOK->setEnabled(!text.isEmpty());
}

void CDefaultAuthorDialog::accept()
{
    // Enter with an empty author does nothing, as the disabled button.
    if (FAuthorEdit->text().isEmpty())
        return;
    // Stored before QDialog::accept ends the dialog; the organization may be empty.
    FAuthor = FAuthorEdit->text().toStdString();
    FOrganization = FOrganizationEdit->text().toStdString();
    QDialog::accept();
}
