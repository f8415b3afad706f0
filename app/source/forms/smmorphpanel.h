#pragma once
// The morph panel: every morph frame of the head in a tree grouped by the
// prefix of its name, each row with a slider that sets the frame's weight
// (and its eyes-teeth-tongue partner's) in steps of 0.01. The tree is built
// once, from the frames the head has when the panel is made.

#include "smexplorerpanel.h"
#include "smmorphtree.h"

#include <QTreeWidget>

#include <functional>

class SMBodyGenerator;
class SMMorphChannel;
class SMMorphFrame;

class SMMorphPanel : public SMExplorerPanel
{
  public:
    // The generator is not owned.
    SMMorphPanel(QWidget *owner, SMBodyGenerator *generator);

    QTreeWidget *GetTree() const { return FTree; }
    // The frame a row carries; null for the root and the groups.
    static SMMorphFrame *GetFrame(const QTreeWidgetItem *item);
    // The slider of a frame row in the tree's viewport.
    SMMorphSlider GetSliderRect(QTreeWidgetItem *item) const;
    QTreeWidgetItem *GetDragNode() const { return FDragNode; }

    // The context menu over the tree, at a screen position.
    std::function<void(QPoint)> OnContextPopup;
    // A slider changed the model.
    std::function<void()> OnWeightChanged;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

  private:
    void BuildTree();
    void SetWeight(QTreeWidgetItem *item, int x);
    void EndDrag();

    SMBodyGenerator *FBodyGenerator;
    SMMorphChannel *FMorphChannel;
    QTreeWidget *FTree;
    QTreeWidgetItem *FDragNode = nullptr;
};
