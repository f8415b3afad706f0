#pragma once
// The export dialog's settings: the scene tree of the world's objects and
// the property sheet with a tab for each page the selection binds, and the
// "Apply" button, which applies the shown pages to the selected objects and
// stores their property sets. The panel keeps one window per registered
// page while it lives; the page icons enter the tree's images here.

#include <QWidget>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class CChunkNode;
class CExportDialog;
class CPageWindow;
class CSceneTree;
class CZentraProperties;
class QKeyEvent;
class QPushButton;
class QTabWidget;

class CSettingsPanel : public QWidget
{
  public:
    explicit CSettingsPanel(CExportDialog &session, QWidget *parent = nullptr);
    ~CSettingsPanel() override;

    // The size the panel takes, in pixels for the font.
    static QSize PanelSize(const QFont &font);

    CPageWindow *WindowOf(const CZentraProperties *page) const;

    // The dialog's tree listener: an object entered the world or took an
    // old one's place.
    void OnTreeObject(int32_t kind, CChunkNode *object);
    void OnSelectionChanged();
    void OnApply();
    // Apply is enabled while a shown page has changes the export may still take.
    void UpdateApply();

  protected:
    // Enter in an edit of a page applies what was typed and keeps the
    // export open; elsewhere it goes on to the dialog.
    void keyPressEvent(QKeyEvent *event) override;

  private:
    CExportDialog &FSession;
    CSceneTree *FTree;
    QTabWidget *FSheet;
    QPushButton *FApply;
    std::map<const CZentraProperties *, std::unique_ptr<CPageWindow>> FWindows;
    std::vector<CZentraProperties *> FShown;
};
