/*
 * Edits the toolbars of the running main window directly. A click on Add, Remove or Reset first
 * changes the item list in the shell's settings, then SMApplyToolbar rebuilds the live bar from
 * it, and then the dialog's own list is filled again, so the settings lead and both displays
 * follow. Whether a bar is shown is not kept here but read from and set on the toolbar itself.
 * Bars go by their index in SMCOMMAND_TOOLBARS, and the list and the combo box are filled in that
 * order, so a row number is also a table index.
 */
#include "customisefrm.h"

#include "smcommands.h"
#include "smmainhost.h"
#include "smmodal.h"
#include "smsettings.h"
#include "smtoolbaritems.h"

#include <QAction>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The menu bar is the first of the table's bars; it stays shown, since
// without it nothing would lead back here.
constexpr int SMCUSTOMISE_MENU_BAR = 0;

// A name that the command table lacks gives a negative index; the name itself then serves as
// caption, so the row is still readable.
QString Caption(const std::string &name)
{
    int index = SMFindCommand(name);
    return QString::fromStdString(SMStripAccessKey(index < 0 ? name : SMCOMMAND_ITEMS[index].Caption));
}

// Giving the list to the constructor appends the item and makes the list its owner. The caption is
// for display only; the command's name travels in UserRole, since the settings functions go by
// name.
QListWidgetItem *NamedItem(QListWidget *list, const std::string &name)
{
    auto *item = new QListWidgetItem(Caption(name), list);
    item->setData(Qt::UserRole, QString::fromStdString(name));
    return item;
}

// A null item, as currentItem() returns when nothing is selected, gives an empty string, which
// AddClick and RemoveClick take as nothing to do.
std::string NameOf(const QListWidgetItem *item)
{
    return item ? item->data(Qt::UserRole).toString().toStdString() : std::string();
}

} // namespace

void SMApplyToolbar(SMMainHost *form, const std::string &bar)
{
    std::vector<std::string> items = SMToolbarItems(form->GetShellSettings(), bar);
    // The menu bar is a QMenuBar and not a QToolBar, so it is rebuilt by itself. A name is tried
    // as a menu first and then as a plain action; one that is neither is passed over.
    if (bar == SMCOMMAND_TOOLBARS[SMCUSTOMISE_MENU_BAR].Name) {
        QMenuBar *menuBar = form->GetWindow()->menuBar();
        menuBar->clear();
        for (const std::string &name : items) {
            if (QMenu *menu = form->GetMenu(name))
                menuBar->addMenu(menu);
            else if (QAction *action = form->GetAction(name))
                menuBar->addAction(action);
        }
        return;
    }
    QToolBar *toolbar = form->GetToolbar(bar);
    if (!toolbar)
        return;
    // clear() takes the actions off the bar without deleting them, so those the main window owns
    // can be added again in the new order.
    toolbar->clear();
    for (const std::string &name : items) {
        QAction *action = form->GetAction(name);
        if (!action)
            continue;
        toolbar->addAction(action);
        // The bar makes a new button whenever an action is added, so the button's settings have to
        // be made again at each rebuild. The cast gives null where the action is shown by some
        // other widget.
        if (auto *button = qobject_cast<QToolButton *>(toolbar->widgetForAction(action))) {
            // Opens the menu at a plain click on the button instead of after holding it down.
            if (action->menu())
                button->setPopupMode(QToolButton::InstantPopup);
            // An action without an icon would give a blank button, so it shows its text instead.
            button->setToolButtonStyle(action->icon().isNull() ? Qt::ToolButtonTextOnly
                                                               : Qt::ToolButtonIconOnly);
        }
    }
}

void SMApplyToolbarItems(SMMainHost *form)
{
    for (int i = 0; i < SMCOMMAND_TOOLBAR_COUNT; i++)
        if (form->GetShellSettings().ToolbarItems.count(SMCOMMAND_TOOLBARS[i].Name))
            SMApplyToolbar(form, SMCOMMAND_TOOLBARS[i].Name);
}

// The order matters: the lists are filled before the signals are connected, and the first
// selections are made after that, so that the handlers fill the lists that depend on them.
TCustomiseForm::TCustomiseForm(SMMainHost *form) : QDialog(form->GetWindow()), FForm(form)
{
    setObjectName("CustomiseForm");
    setWindowTitle("Customise");
    auto *layout = new QVBoxLayout(this);
    PageControl = new QTabWidget(this);
    layout->addWidget(PageControl);

    auto *toolbarsPage = new QWidget(PageControl);
    auto *toolbarsLayout = new QGridLayout(toolbarsPage);
    auto *toolbarsLabel = new QLabel("&Toolbars:", toolbarsPage);
    toolbarsLayout->addWidget(toolbarsLabel, 0, 0);
    ToolbarList = new QListWidget(toolbarsPage);
    ToolbarList->setObjectName("ToolbarList");
    toolbarsLabel->setBuddy(ToolbarList);
    toolbarsLayout->addWidget(ToolbarList, 1, 0);
    ResetBut = new QPushButton("&Reset", toolbarsPage);
    ResetBut->setObjectName("ResetBut");
    auto *toolbarButtons = new QVBoxLayout;
    toolbarButtons->addWidget(ResetBut);
    toolbarButtons->addStretch(1);
    toolbarsLayout->addLayout(toolbarButtons, 1, 1);
    PageControl->addTab(toolbarsPage, "Toolbars");

    auto *commandsPage = new QWidget(PageControl);
    // Four columns: the categories, their commands, the two move buttons and the items on the bar.
    // The combo box above spans the last three.
    auto *commandsLayout = new QGridLayout(commandsPage);
    auto *toolbarLabel = new QLabel("Tool&bar:", commandsPage);
    commandsLayout->addWidget(toolbarLabel, 0, 0);
    ToolbarBox = new QComboBox(commandsPage);
    ToolbarBox->setObjectName("ToolbarBox");
    toolbarLabel->setBuddy(ToolbarBox);
    commandsLayout->addWidget(ToolbarBox, 0, 1, 1, 3);
    auto *categoriesLabel = new QLabel("Cate&gories:", commandsPage);
    auto *commandsLabel = new QLabel("Co&mmands:", commandsPage);
    auto *itemsLabel = new QLabel("&On the toolbar:", commandsPage);
    commandsLayout->addWidget(categoriesLabel, 1, 0);
    commandsLayout->addWidget(commandsLabel, 1, 1);
    commandsLayout->addWidget(itemsLabel, 1, 3);
    CategoryList = new QListWidget(commandsPage);
    CategoryList->setObjectName("CategoryList");
    CommandList = new QListWidget(commandsPage);
    CommandList->setObjectName("CommandList");
    ItemList = new QListWidget(commandsPage);
    ItemList->setObjectName("ItemList");
    categoriesLabel->setBuddy(CategoryList);
    commandsLabel->setBuddy(CommandList);
    itemsLabel->setBuddy(ItemList);
    AddBut = new QPushButton("&Add >", commandsPage);
    AddBut->setObjectName("AddBut");
    RemoveBut = new QPushButton("< R&emove", commandsPage);
    RemoveBut->setObjectName("RemoveBut");
    auto *moveButtons = new QVBoxLayout;
    moveButtons->addStretch(1);
    moveButtons->addWidget(AddBut);
    moveButtons->addWidget(RemoveBut);
    moveButtons->addStretch(1);
    commandsLayout->addWidget(CategoryList, 2, 0);
    commandsLayout->addWidget(CommandList, 2, 1);
    commandsLayout->addLayout(moveButtons, 2, 2);
    commandsLayout->addWidget(ItemList, 2, 3);
    PageControl->addTab(commandsPage, "Commands");

    CloseBut = new QPushButton("Close", this);
    CloseBut->setObjectName("CloseBut");
    auto *bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(CloseBut);
    layout->addLayout(bottom);

    for (int i = 0; i < SMCOMMAND_TOOLBAR_COUNT; i++)
        ToolbarBox->addItem(QString::fromUtf8(SMCOMMAND_TOOLBARS[i].Caption));
    for (const char *category : SMCOMMAND_CATEGORIES)
        CategoryList->addItem(QString::fromUtf8(category));
    FillToolbars();

    // itemChanged also comes when code sets a row's flags or check state. FFilling keeps
    // FillToolbars, which does both, from switching bars while it only reads them.
    connect(ToolbarList, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
        if (!FFilling)
            ToolbarChecked(ToolbarList->row(item), item->checkState() == Qt::Checked);
    });
    connect(ResetBut, &QPushButton::clicked, this, [this] { ResetClick(); });
    connect(ToolbarBox, &QComboBox::currentIndexChanged, this, [this](int bar) { SelectToolbar(bar); });
    connect(CategoryList, &QListWidget::currentRowChanged, this, [this](int row) { SelectCategory(row); });
    connect(CommandList, &QListWidget::itemDoubleClicked, this, [this] { AddClick(); });
    connect(ItemList, &QListWidget::itemDoubleClicked, this, [this] { RemoveClick(); });
    connect(AddBut, &QPushButton::clicked, this, [this] { AddClick(); });
    connect(RemoveBut, &QPushButton::clicked, this, [this] { RemoveClick(); });
    connect(CloseBut, &QPushButton::clicked, this, &QDialog::accept);

    // Starts on the first bar after the menu bar. The combo box went to index 0 when it was
    // filled, so SelectToolbar(1) changes it and fills the item list.
    ToolbarList->setCurrentRow(1);
    SelectToolbar(1);
    ToolbarBox->setCurrentIndex(1);
    // The category list has no current row yet, so this raises currentRowChanged, and
    // SelectCategory fills the commands.
    CategoryList->setCurrentRow(0);
    resize(620, 380);
}

void TCustomiseForm::Execute()
{
    SMExecuteModal(this);
}

// Reads the state anew from the main window. Clearing the list drops its current row, so a caller
// that needs the selection has to set it again, as ResetClick does.
void TCustomiseForm::FillToolbars()
{
    FFilling = true;
    ToolbarList->clear();
    for (int i = 0; i < SMCOMMAND_TOOLBAR_COUNT; i++) {
        auto *item = new QListWidgetItem(QString::fromUtf8(SMCOMMAND_TOOLBARS[i].Caption), ToolbarList);
        bool shown = true;
        if (i == SMCUSTOMISE_MENU_BAR) {
            // The menu bar's row is ticked but disabled, so the user cannot clear it.
            item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
        } else if (QToolBar *toolbar = FForm->GetToolbar(SMCOMMAND_TOOLBARS[i].Name)) {
            // isHidden() tells whether the bar itself was hidden; isVisible() would also be false
            // whenever the main window is not on screen.
            shown = !toolbar->isHidden();
        }
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // A row shows a check box only once it has a check state.
        item->setCheckState(shown ? Qt::Checked : Qt::Unchecked);
    }
    FFilling = false;
}

void TCustomiseForm::ToolbarChecked(int bar, bool visible)
{
    // Index 0 is refused as well as those outside the table, so the menu bar cannot be hidden by
    // this way either.
    if (bar <= SMCUSTOMISE_MENU_BAR || bar >= SMCOMMAND_TOOLBAR_COUNT)
        return;
    if (QToolBar *toolbar = FForm->GetToolbar(SMCOMMAND_TOOLBARS[bar].Name))
        toolbar->setVisible(visible);
}

// Works on the row of the Toolbars page, which may be another bar than the one chosen on the
// Commands page.
void TCustomiseForm::ResetClick()
{
    int bar = ToolbarList->currentRow();
    if (bar < 0 || bar >= SMCOMMAND_TOOLBAR_COUNT)
        return;
    const char *name = SMCOMMAND_TOOLBARS[bar].Name;
    SMResetToolbarItems(FForm->GetShellSettings(), name);
    SMApplyToolbar(FForm, name);
    if (bar != SMCUSTOMISE_MENU_BAR) {
        // The bar at SMCOMMAND_HIDDEN_TOOLBAR goes back to hidden whatever its Visible entry says;
        // the others follow that entry.
        bool shown = SMCOMMAND_TOOLBARS[bar].Visible && bar != SMCOMMAND_HIDDEN_TOOLBAR;
        ToolbarChecked(bar, shown);
    }
    FillToolbars();
    ToolbarList->setCurrentRow(bar);
    // The Commands page lists the items of one bar, so it needs filling again only when that is
    // the bar just reset.
    if (ToolbarBox->currentIndex() == bar)
        FillItems();
}

std::string TCustomiseForm::SelectedBar() const
{
    int bar = ToolbarBox->currentIndex();
    return bar < 0 || bar >= SMCOMMAND_TOOLBAR_COUNT ? std::string() : SMCOMMAND_TOOLBARS[bar].Name;
}

void TCustomiseForm::SelectToolbar(int bar)
{
    // Setting another index raises the signal, which calls this method again with the two equal,
    // so it nests once at most. The items are then filled twice, with the same result since
    // FillItems clears first.
    if (ToolbarBox->currentIndex() != bar)
        ToolbarBox->setCurrentIndex(bar);
    FillItems();
}

void TCustomiseForm::SelectCategory(int category)
{
    if (CategoryList->currentRow() != category)
        CategoryList->setCurrentRow(category);
    CommandList->clear();
    for (const std::string &name : SMCategoryCommands(category))
        NamedItem(CommandList, name);
    // Selects the first command so that Add has something to work on at once.
    if (CommandList->count() > 0)
        CommandList->setCurrentRow(0);
}

void TCustomiseForm::FillItems()
{
    // Cleared before the bar is looked at, so that without a selected bar the list ends up empty
    // and does not keep the former bar's items.
    ItemList->clear();
    std::string bar = SelectedBar();
    if (bar.empty())
        return;
    for (const std::string &name : SMToolbarItems(FForm->GetShellSettings(), bar))
        NamedItem(ItemList, name);
}

void TCustomiseForm::AddClick()
{
    std::string bar = SelectedBar();
    std::string name = NameOf(CommandList->currentItem());
    // When the settings do not take the command, neither the bar nor the list is touched and the
    // selection stays.
    if (bar.empty() || name.empty() || !SMAddToolbarItem(FForm->GetShellSettings(), bar, name))
        return;
    SMApplyToolbar(FForm, bar);
    FillItems();
    ItemList->setCurrentRow(ItemList->count() - 1);
}

void TCustomiseForm::RemoveClick()
{
    std::string bar = SelectedBar();
    // Read before FillItems clears the list, since the row is needed afterwards.
    int row = ItemList->currentRow();
    std::string name = NameOf(ItemList->currentItem());
    if (bar.empty() || name.empty() || !SMRemoveToolbarItem(FForm->GetShellSettings(), bar, name))
        return;
    SMApplyToolbar(FForm, bar);
    FillItems();
    // Keeps the same row so that repeated clicks work down the list. Taking row 3 of four items
    // leaves three, and min(3, 2) selects the new last one; taking the only item gives -1, no
    // selection, and a further click does nothing.
    ItemList->setCurrentRow(std::min(row, ItemList->count() - 1));
}
