#pragma once
// The document window's left-hand panes: the fun-morph side bar (a column
// of large-icon buttons, one a comic deformation, the last one Reset) in the
// pane "Fun Morphs", and the hidden explorer pane "Morphing Studio" that
// hosts the morph panel. What the panes ask of their document window goes
// through the callbacks it sets.

#include <QScrollArea>

#include <functional>

class QFrame;
class QLabel;
class QToolButton;
class SMBodyGenerator;
class SMMorphPanel;

inline constexpr int SMFUNMORPHBAR_PANE_WIDTH = 129;
inline constexpr int SMFUNMORPHBAR_EXPLORER_WIDTH = 280;
inline constexpr int SMFUNMORPHBAR_SPLIT_WIDTH = 4;
inline constexpr int SMFUNMORPHBAR_ITEM_GAP = 5;

// The side bar: one button per item of the fun-morph table, by tag.
class SMFunMorphBar : public QScrollArea
{
  public:
    explicit SMFunMorphBar(QWidget *owner);
    QToolButton *GetItem(int tag) const { return FItems[tag]; }
    // A click on an item, with its tag.
    std::function<void(int)> OnItemClick;
    // The 32 x 32 picture of an item.
    static QPixmap ItemPicture(int tag);

  private:
    QToolButton *FItems[10] = {};
};

// The left-hand panes of one document window.
class SMDocSidePanes : public QObject
{
  public:
    SMDocSidePanes(QWidget *form, SMBodyGenerator *generator);

    // Places the shown panes at the left of the area and returns what is
    // left of it for the photo and preview panes.
    QRect Place(const QRect &area);
    void SetFunMorphsVisible(bool visible);
    void SetExplorerVisible(bool visible);
    bool IsFunMorphsVisible() const { return FFunMorphsShown; }

    SMFunMorphBar *GetSideBar() const { return FSideBar; }
    SMMorphPanel *GetMorphPanel() const { return FMorphPanel; }
    QFrame *GetFunMorphsPanel() const { return FFunMorphsPanel; }
    QFrame *GetExplorerPanel() const { return FExplorerPanel; }

    // Asked for a new layout of the window (close buttons).
    std::function<void()> OnLayout;
    // A side-bar item: start the fade towards the named frame (null: every
    // frame back to 0).
    std::function<void(const char *)> OnFunMorph;
    // A morph panel weight changed the head.
    std::function<void()> OnWeightChanged;
    // A right-click on the morph panel, at the screen point.
    std::function<void(QPoint)> OnMorphPopup;

  private:
    QFrame *MakePane(QWidget *form, const char *name, const char *title, const char *closeName,
                     QWidget **body);

    QFrame *FFunMorphsPanel;
    QFrame *FExplorerPanel;
    QWidget *FExplorerSplit;
    SMFunMorphBar *FSideBar;
    SMMorphPanel *FMorphPanel;
    bool FFunMorphsShown;
    bool FExplorerShown = false;
};
