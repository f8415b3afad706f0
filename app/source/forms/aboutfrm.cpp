/*
 * Builds the whole dialog in its constructor: a white picture panel on the left, three tab pages
 * on the right and an OK button below them. The title and version text come from the application
 * options, while the notices and credits are fixed text. A page is made first, then filled through
 * its own vertical layout and closed with a stretch, so that its rows stay together at the top,
 * and last added to the tab control. No state is kept between showings and nothing is handed back;
 * OK merely accepts.
 */
#include "aboutfrm.h"

#include "smformlayout.h"
#include "smformpictures.h"
#include "smshell.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

// The dialog cannot be resized, so a longer notice or a further credits row has to fit into this
// size, or the size has to grow with it.
const int SMABOUT_WIDTH = 520;
const int SMABOUT_HEIGHT = 430;

// The roles of the credits page; the team is named by role only.
const char *const SMABOUT_ROLES[][3] = {
    {"Label6", "Modelling/Animation:", "The modelling and animation team"},
    {"Label7", "Programming:", "The programming team"},
    {"Label8", "Design:", "The design team"},
    {"Label9", "Web Programming:", "The web team"},
    {"Label10", "Marketing:", "The marketing team"},
    {"Label11", "Quality Assurance:", "The quality assurance team"},
};

} // namespace

// The owner may be null, which makes a dialog without a parent. The controls are children of the
// dialog or of its pages, so Qt deletes them along with it.
TAboutForm::TAboutForm(QWidget *owner) : QDialog(owner)
{
    const SMAppOptions &options = SMGetAppOptions();
    QString title = options.Title.c_str();
    setWindowTitle("About " + title);
    // CustomizeWindowHint switches off the default title bar buttons, so only those listed here
    // remain: the title, the system menu and the close button, without minimise or maximise.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(SMABOUT_WIDTH, SMABOUT_HEIGHT);

    Panel1 = SMMakeWhitePanel(this, "Panel1");
    QXWebImage1 = new TQXWebImage(Panel1);
    QXWebImage1->setObjectName("QXWebImage1");
    QXWebImage1->SetPicture(SMProductPicture(110, 140));
    QVBoxLayout *panelLayout = new QVBoxLayout(Panel1);
    panelLayout->addWidget(QXWebImage1);
    panelLayout->addStretch();

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName("PageControl1");

    // About.
    TabSheet1 = new QWidget;
    TabSheet1->setObjectName("TabSheet1");
    QVBoxLayout *about = new QVBoxLayout(TabSheet1);
    about->addWidget(SMMakeTitleRow(TabSheet1, Label3, Label5, "Label3", "Label5", title, 14));
    Label4 = SMMakeLabel(TabSheet1, "Label4", options.GetVersionString().c_str());
    about->addWidget(Label4);
    about->addWidget(SMMakeBevel(TabSheet1, "Bevel1"));
    about->addWidget(
        SMMakeLabel(TabSheet1, "Label2",
                    "Developed using patent-pending Solmarinth mesh technology and the Solmarinth "
                    "character-animation and rendering SDK's.",
                    true));
    about->addWidget(SMMakeLabel(
        TabSheet1, "Label15",
        "Portions of this software are based in part on the work of the Independent JPEG Group.", true));
    about->addWidget(SMMakeLabel(TabSheet1, "Label1",
                                 "Copyright (C) the makers of " + title + ". All rights reserved.", true));
    about->addWidget(
        SMMakeLabel(TabSheet1, "Label26",
                    "Warning: this program is protected by copyright law. Copying or distributing "
                    "it without permission is not allowed.",
                    true));
    about->addWidget(SMMakeBevel(TabSheet1, "Bevel2"));
    Retail1 = SMMakeLabel(TabSheet1, "Retail1", "Orvanta updates are available from:");
    Retail2 = new TQXWebLabel(TabSheet1);
    Retail2->setObjectName("Retail2");
    Retail2->setText("Program help and updates");
    SDK1 = SMMakeLabel(TabSheet1, "SDK1", "Solmarinth SDK information is available from:");
    SDK2 = new TQXWebLabel(TabSheet1);
    SDK2->setObjectName("SDK2");
    SDK2->setText("Solmarinth SDK");
    // The SDK pair stays in the layout but takes no room while hidden. An explicit hide() also
    // holds when the dialog is shown later, since showing a parent leaves such children hidden.
    SDK1->hide();
    SDK2->hide();
    about->addWidget(Retail1);
    about->addWidget(Retail2);
    about->addWidget(SDK1);
    about->addWidget(SDK2);
    about->addStretch();
    // The page was made without a parent; addTab gives it to the tab control, which owns it from
    // here on.
    PageControl1->addTab(TabSheet1, "About");

    // Credits, by role.
    TabSheet3 = new QWidget;
    TabSheet3->setObjectName("TabSheet3");
    QVBoxLayout *creditsPage = new QVBoxLayout(TabSheet3);
    QGridLayout *credits = new QGridLayout;
    int row = 0;
    // The table alone decides the rows, so a new entry needs no other change. An entry gives two
    // labels: the first one puts "Modelling/Animation:" in row 0 under the object name "Label6",
    // and its team beside it as "Label6Names".
    for (const auto &role : SMABOUT_ROLES) {
        // Aligned to the top so that the heading stays level with the first line of a team text
        // that runs over several.
        credits->addWidget(SMMakeLabel(TabSheet3, role[0], role[1]), row, 0, Qt::AlignTop);
        credits->addWidget(SMMakeLabel(TabSheet3, (std::string(role[0]) + "Names").c_str(), role[2], true),
                           row, 1);
        ++row;
    }
    creditsPage->addLayout(credits);
    QXWebLabel2 = new TQXWebLabel(TabSheet3);
    QXWebLabel2->setObjectName("QXWebLabel2");
    QXWebLabel2->setText("The makers' pages");
    creditsPage->addWidget(QXWebLabel2);
    creditsPage->addStretch();
    PageControl1->addTab(TabSheet3, "Credits");

    // The export plug-in.
    DravikPage = new QWidget;
    DravikPage->setObjectName("DravikPage");
    QVBoxLayout *plugins = new QVBoxLayout(DravikPage);
    QLabel *name = SMMakeLabel(DravikPage, "Label19", "Orvanta Zentra Exporter");
    // font() gives a read-only reference, so a copy is made bold and set back; the other labels
    // keep their weight.
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    plugins->addWidget(name);
    plugins->addWidget(SMMakeLabel(DravikPage, "Label20",
                                   "Copyright (C) the makers of the Zentra exporter. All rights reserved.",
                                   true));
    plugins->addWidget(SMMakeLabel(DravikPage, "Label21",
                                   "The Zentra format and player are the property of their makers.", true));
    QHBoxLayout *module = new QHBoxLayout;
    module->addWidget(SMMakeLabel(DravikPage, "Label22", "Module:"));
    Label23 = SMMakeLabel(DravikPage, "Label23", "smzentra.so");
    module->addWidget(Label23);
    module->addStretch();
    plugins->addLayout(module);
    QXWebLabel3 = new TQXWebLabel(DravikPage);
    QXWebLabel3->setObjectName("QXWebLabel3");
    QXWebLabel3->setText("The Zentra exporter's pages");
    plugins->addWidget(QXWebLabel3);
    plugins->addWidget(SMMakeLabel(DravikPage, "Label24", "Zentra Player:"));
    plugins->addWidget(
        SMMakeLabel(DravikPage, "Label25", "View your models on the web using the Zentra player.", true));
    QFrame *panel2 = SMMakeWhitePanel(DravikPage, "Panel2");
    // Made with no text because the label only carries the picture set on the next line.
    QLabel *image = SMMakeLabel(panel2, "Image1", QString());
    image->setPixmap(SMMakerPicture(120, 50));
    QHBoxLayout *panel2Layout = new QHBoxLayout(panel2);
    panel2Layout->addWidget(image);
    // The left alignment keeps the panel at its natural width; without it the layout would stretch
    // it across the page.
    plugins->addWidget(panel2, 0, Qt::AlignLeft);
    plugins->addStretch();
    PageControl1->addTab(DravikPage, "PlugIns");
    PageControl1->setCurrentIndex(0);

    OKButton = new QPushButton("&OK", this);
    OKButton->setObjectName("OKButton");
    // As the default button it answers the Enter key, and QDialog itself closes on Escape.
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

    // The picture panel spans both rows of column 0, with the tabs above the button row in column
    // 1. The stretch on column 1 gives the tabs the width that the picture does not need.
    QGridLayout *form = new QGridLayout(this);
    form->addWidget(Panel1, 0, 0, 2, 1);
    form->addWidget(PageControl1, 0, 1);
    QHBoxLayout *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKButton);
    form->addLayout(buttons, 1, 1);
    form->setColumnStretch(1, 1);
}
