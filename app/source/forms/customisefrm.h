#pragma once
// The Customise dialog of the main window's toolbars: shows or hides each
// of the six bars, puts a bar back as it came, and adds commands of the
// nine categories to a bar or takes them off it. Changes show at once; the
// shell's settings keep them.

#include <QDialog>

#include <string>

class QComboBox;
class QListWidget;
class QPushButton;
class QTabWidget;
class SMMainHost;

class TCustomiseForm : public QDialog
{
  public:
    explicit TCustomiseForm(SMMainHost *form);

    // Runs the dialog; it has nothing to cancel.
    void Execute();

    // The toolbar the Commands page works on (an index into the table's bars).
    void SelectToolbar(int bar);
    void SelectCategory(int category);
    // The selected command of the category onto the selected bar.
    void AddClick();
    // The selected item off the selected bar.
    void RemoveClick();
    // The bar selected on the Toolbars page as the table has it.
    void ResetClick();
    void ToolbarChecked(int bar, bool visible);

    QTabWidget *PageControl;
    QListWidget *ToolbarList;
    QPushButton *ResetBut;
    QComboBox *ToolbarBox;
    QListWidget *CategoryList;
    QListWidget *CommandList;
    QListWidget *ItemList;
    QPushButton *AddBut;
    QPushButton *RemoveBut;
    QPushButton *CloseBut;

  private:
    void FillToolbars();
    void FillItems();
    std::string SelectedBar() const;

    SMMainHost *FForm;
    bool FFilling = false;
};

// Puts every bar's items as the shell's settings keep them; bars the user
// never changed keep what the main window built.
void SMApplyToolbarItems(SMMainHost *form);
// Rebuilds one bar (by its name) from the shell's settings.
void SMApplyToolbar(SMMainHost *form, const std::string &bar);
