/*
 * Builds a fixed-size dialog in code, runs it modally and turns its radio buttons into an option
 * number and back. The constructor makes the widgets and gives them to Qt parents, so they are
 * freed with the dialog. Execute first sets the buttons from the caller's values, then shows the
 * dialog, and reads the buttons again once it has closed. Showing it triggers showEvent, which
 * moves the focus to the button Execute has just ticked, so the ticking must come before the modal
 * call.
 */
#include "welcomefrm.h"

#include "smformlayout.h"
#include "smformpictures.h"
#include "smhelp.h"
#include "smmodal.h"
#include "smshell.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

const int SMWELCOME_WIDTH = 452;
const int SMWELCOME_HEIGHT = 338;
const int SMWELCOME_BAND_HEIGHT = 77;

// Makes one row of picture and radio button; for name "New1" the picture label is called
// "New1Image". The buttons get the group box as their common parent, and Qt makes radio buttons
// with one parent exclusive, so ticking one unticks the others.
QRadioButton *AddChoice(QGroupBox *group, QVBoxLayout *layout, const char *name, const char *caption,
                        int choice)
{
    QHBoxLayout *row = new QHBoxLayout;
    QLabel *picture = SMMakeLabel(group, (std::string(name) + "Image").c_str(), QString());
    picture->setPixmap(SMWelcomeChoicePicture(choice));
    QRadioButton *button = new QRadioButton(caption, group);
    button->setObjectName(name);
    row->addWidget(picture);
    // The stretch of 1 gives the button the spare width, while the picture keeps its own.
    row->addWidget(button, 1);
    layout->addLayout(row);
    return button;
}

} // namespace

TWelcomeForm::TWelcomeForm(QWidget *owner) : QDialog(owner)
{
    QString title = SMGetAppOptions().Title.c_str();
    setWindowTitle("Welcome to " + title);
    // CustomizeWindowHint turns off the default title bar hints, so just the title, system menu
    // and close button listed here are asked for.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(SMWELCOME_WIDTH, SMWELCOME_HEIGHT);

    QFrame *band = SMMakeWhitePanel(this, "Panel1");
    band->setFrameShape(QFrame::NoFrame);
    band->setFixedHeight(SMWELCOME_BAND_HEIGHT);
    Image1 = SMMakeLabel(band, "Image1", QString());
    Image1->setPixmap(SMProductPicture(60, 69));
    Label4 = SMMakeLabel(band, "Label4", "Welcome");
    QFont bold = Label4->font();
    bold.setBold(true);
    bold.setPointSize(bold.pointSize() + 3);
    Label4->setFont(bold);
    Label5 =
        SMMakeLabel(band, "Label5",
                    title + " lets you create photo-realistic 3D heads from a front image and an optional "
                            "side image.",
                    true);
    QHBoxLayout *bandLayout = new QHBoxLayout(band);
    bandLayout->setContentsMargins(8, 4, 8, 4);
    bandLayout->addWidget(Image1);
    QVBoxLayout *bandText = new QVBoxLayout;
    bandText->addWidget(Label4);
    bandText->addWidget(Label5);
    bandLayout->addLayout(bandText, 1);

    Label1 = SMMakeLabel(this, "Label1", "What do you want to do?");
    GroupBox1 = new QGroupBox(this);
    GroupBox1->setObjectName("GroupBox1");
    QVBoxLayout *choices = new QVBoxLayout(GroupBox1);
    New1 = AddChoice(GroupBox1, choices, "New1", "Create a &new model", 0);
    OpenLast1 = AddChoice(GroupBox1, choices, "OpenLast1", "Open the last model that you had &open", 1);
    OpenExisting1 = AddChoice(GroupBox1, choices, "OpenExisting1", "Open an &existing model", 2);
    // Stays ticked when Execute gets an option outside 0 to 2, so one choice is ticked even then.
    OpenExisting1->setChecked(true);
    Display1 = new QCheckBox("&Show this screen at startup", this);
    Display1->setObjectName("Display1");

    OKBut = new QPushButton("&OK", this);
    OKBut->setObjectName("OKBut");
    // Enter presses this button unless another push button has the focus.
    OKBut->setDefault(true);
    CancelBut = new QPushButton("Cancel", this);
    CancelBut->setObjectName("CancelBut");
    HelpBut = new QPushButton("&Help", this);
    HelpBut->setObjectName("HelpBut");
    connect(OKBut, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBut, &QPushButton::clicked, this, &QDialog::reject);
    // Help leaves the dialog open, as it calls neither accept nor reject.
    connect(HelpBut, &QPushButton::clicked, this, [this] { HelpButClick(); });

    QVBoxLayout *form = new QVBoxLayout(this);
    form->setContentsMargins(0, 0, 0, 8);
    form->addWidget(band);
    QVBoxLayout *body = new QVBoxLayout;
    body->setContentsMargins(12, 4, 12, 0);
    body->addWidget(Label1);
    body->addWidget(GroupBox1);
    body->addWidget(Display1);
    body->addStretch();
    body->addWidget(SMMakeBevel(this, "Bevel1"));
    QHBoxLayout *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKBut);
    buttons->addWidget(CancelBut);
    buttons->addWidget(HelpBut);
    body->addLayout(buttons);
    form->addLayout(body);
}

bool TWelcomeForm::Execute(int32_t &option, bool &displayAtStartup, bool lastModelExists)
{
    // Must run before the buttons are set: option 1 without a last model becomes 0, so New1 is
    // ticked instead of a disabled button. The caller gets 0 back even after Cancel, unless the
    // user picks another choice.
    if (!lastModelExists && option == 1)
        option = 0;
    OpenLast1->setEnabled(lastModelExists);
    if (option == 0)
        New1->setChecked(true);
    else if (option == 1)
        OpenLast1->setChecked(true);
    else if (option == 2)
        OpenExisting1->setChecked(true);
    Display1->setChecked(displayAtStartup);

    // Accepted comes from OK; the other ways of closing give false.
    bool confirmed = SMExecuteModal(this) == QDialog::Accepted;

    // Kept on Cancel too: the user's last choice and check box.
    if (New1->isChecked())
        option = 0;
    else if (OpenLast1->isChecked())
        option = 1;
    else if (OpenExisting1->isChecked())
        option = 2;
    displayAtStartup = Display1->isChecked();
    return confirmed;
}

void TWelcomeForm::FormShow()
{
    // The buttons exclude each other, so at most one of them takes the focus.
    for (QRadioButton *button : {New1, OpenLast1, OpenExisting1})
        if (button->isChecked())
            button->setFocus();
}

void TWelcomeForm::HelpButClick()
{
    HelpShowKeyword("Welcome Dialog");
}

void TWelcomeForm::showEvent(QShowEvent *event)
{
    // The base class handles the event first, so that the focus set by FormShow is the last word.
    QDialog::showEvent(event);
    FormShow();
}
