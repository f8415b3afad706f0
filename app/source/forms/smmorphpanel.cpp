/*
 * Lays the morph frames out as a three-level tree whose leaf rows carry a frame pointer, and lets
 * the user drag weights on them. A delegate paints the sliders and an event filter on the tree's
 * viewport reads the mouse; both take their geometry from GetSliderRect, so what is drawn and what
 * can be hit agree. A left press on a slider starts a drag in FDragNode, mouse moves feed
 * SetWeight, and EndDrag finishes it. Weights live in the frames, not in the tree, so a repaint is
 * enough to show a change.
 */
#include "smmorphpanel.h"

#include "smbodygenerator.h"
#include "smmorph.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyledItemDelegate>

namespace {

// Pictures of the command image list the rows use.
enum SMMorphImage
{
    SMMORPHPANEL_CLOSED = 25,
    SMMORPHPANEL_OPEN = 26,
    SMMORPHPANEL_FRAME = 29
};

QIcon MorphIcon(int image)
{
    QStyle *style = QApplication::style();
    switch (image) {
    case SMMORPHPANEL_OPEN:
        return style->standardIcon(QStyle::SP_DirOpenIcon);
    case SMMORPHPANEL_FRAME:
        return style->standardIcon(QStyle::SP_FileIcon);
    default:
        return style->standardIcon(QStyle::SP_DirClosedIcon);
    }
}

QFont PanelFont()
{
    QFont font;
    if (QFontDatabase::families().contains("Verdana"))
        font.setFamily("Verdana");
    font.setPointSize(9);
    return font;
}

// Paints a frame row's slider over the row once the row itself is painted.
class SMMorphSliderDelegate : public QStyledItemDelegate
{
  public:
    SMMorphSliderDelegate(SMMorphPanel *panel) : QStyledItemDelegate(panel), FPanel(panel) {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
        QTreeWidgetItem *item = FPanel->GetTree()->itemFromIndex(index);
        SMMorphFrame *frame = SMMorphPanel::GetFrame(item);
        // The root and the group rows carry no frame and keep the standard painting alone.
        if (!frame)
            return;
        SMMorphSlider r = FPanel->GetSliderRect(item);
        const int x = int(SMMorphSliderPosition(r, frame->FWeight));
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, false);
        // QRect built from two points includes both corners. With Left 100, Right 200 and x 150,
        // green fills 101 to 149 and the base colour 150 to 199, which leaves columns 100 and 200
        // to the outline.
        painter->fillRect(QRect(QPoint(x, r.Top + 1), QPoint(r.Right - 1, r.Bottom - 1)),
                          option.palette.color(QPalette::Base));
        painter->fillRect(QRect(QPoint(r.Left + 1, r.Top + 1), QPoint(x - 1, r.Bottom - 1)),
                          QColor(0, 255, 0));
        painter->setPen(QPen(Qt::black, 0));
        const QPoint outline[5] = {
            {r.Left, r.Top}, {r.Right, r.Top}, {r.Right, r.Bottom}, {r.Left, r.Bottom}, {r.Left, r.Top}};
        painter->drawPolyline(outline, 5);
        painter->drawLine(x, r.Top, x, r.Bottom);
        painter->restore();
    }

  private:
    SMMorphPanel *FPanel;
};

} // namespace

SMMorphPanel::SMMorphPanel(QWidget *owner, SMBodyGenerator *generator)
    : SMExplorerPanel(owner), FBodyGenerator(generator),
      FMorphChannel(generator ? generator->GetTemplateHeadMorphs() : nullptr)
{
    setObjectName("SMMorphPanel");
    FTree = new QTreeWidget(this);
    FTree->setObjectName("MorphTree");
    FTree->setGeometry(rect());
    FTree->setHeaderHidden(true);
    FTree->header()->setStretchLastSection(true);
    FTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FTree->setFrameShape(QFrame::NoFrame);
    FTree->setFont(PanelFont());
    // A scroll bar that is always there keeps the viewport width steady as groups fold, and the
    // slider position is worked out from that width.
    FTree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The selection stays visible when the tree loses the focus.
    QPalette palette = FTree->palette();
    for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
        palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
    FTree->setPalette(palette);
    FTree->setItemDelegate(new SMMorphSliderDelegate(this));
    // Mouse events of a scroll area arrive at its viewport, so a filter on the tree itself would
    // miss them.
    FTree->viewport()->installEventFilter(this);
    FTree->viewport()->setMouseTracking(false);
    connect(FTree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem *item) {
        // The root has no parent and keeps its closed picture; only the group rows switch.
        if (item->parent())
            item->setIcon(0, MorphIcon(SMMORPHPANEL_OPEN));
        FTree->viewport()->update();
    });
    connect(FTree, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem *item) {
        if (item->parent())
            item->setIcon(0, MorphIcon(SMMORPHPANEL_CLOSED));
        FTree->viewport()->update();
    });
    BuildTree();
}

SMMorphFrame *SMMorphPanel::GetFrame(const QTreeWidgetItem *item)
{
    // The pointer is stored as an integer under UserRole. A row without that data yields 0, hence
    // null. The row doesn't own the frame, so the frame must outlive the tree.
    return item ? reinterpret_cast<SMMorphFrame *>(item->data(0, Qt::UserRole).value<quintptr>()) : nullptr;
}

void SMMorphPanel::BuildTree()
{
    FTree->setUpdatesEnabled(false);
    // Clearing deletes the items, so FDragNode must be null here. The constructor is the only
    // caller and runs before any drag.
    FTree->clear();
    auto *root = new QTreeWidgetItem(FTree, QStringList("Standard Morphs"));
    root->setIcon(0, MorphIcon(SMMORPHPANEL_CLOSED));
    for (const SMMorphTreeGroup &group : SMBuildMorphTree(FMorphChannel)) {
        auto *node = new QTreeWidgetItem(root, QStringList(QString::fromStdString(group.Text)));
        node->setIcon(0, MorphIcon(SMMORPHPANEL_CLOSED));
        for (const SMMorphTreeRow &row : group.Rows) {
            auto *leaf = new QTreeWidgetItem(node, QStringList(QString::fromStdString(row.Text)));
            leaf->setIcon(0, MorphIcon(SMMORPHPANEL_FRAME));
            leaf->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(row.Frame)));
        }
    }
    FTree->setUpdatesEnabled(true);
    FTree->expandAll();
}

SMMorphSlider SMMorphPanel::GetSliderRect(QTreeWidgetItem *item) const
{
    QRect text = FTree->visualItemRect(item);
    // Top plus height lies one past QRect::bottom(): a row at 40 that is 18 high passes 58, not
    // 57.
    return SMMorphSliderRect(FTree->viewport()->width(), text.top(), text.top() + text.height());
}

void SMMorphPanel::SetWeight(QTreeWidgetItem *item, int x)
{
    SMMorphSlider r = GetSliderRect(item);
    // When the weight isn't set, neither the repaint nor the callback happens.
    if (!SMSetMorphWeight(FBodyGenerator, GetFrame(item), SMMorphSliderWeight(r, x)))
        return;
    // repaint draws at once instead of queueing, so the slider keeps up with the mouse during a
    // drag.
    FTree->viewport()->repaint(QRect(QPoint(r.Left, r.Top), QPoint(r.Right, r.Bottom)));
    if (OnWeightChanged)
        OnWeightChanged();
}

void SMMorphPanel::EndDrag()
{
    FDragNode = nullptr;
    // The grab is released only if the viewport holds it, which makes the call harmless when no
    // drag is running.
    if (QWidget::mouseGrabber() == FTree->viewport())
        FTree->viewport()->releaseMouse();
}

bool SMMorphPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != FTree->viewport())
        return SMExplorerPanel::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    // Qt sends a double click in place of the second press, so it must start a drag as well.
    case QEvent::MouseButtonDblClick: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        const QPoint at = mouse->position().toPoint();
        QTreeWidgetItem *item = FTree->itemAt(at);
        if (mouse->button() == Qt::RightButton) {
            // A right press ends a running drag and selects the row under the pointer; returning
            // false lets the tree handle the press too.
            EndDrag();
            if (item)
                FTree->setCurrentItem(item);
            return false;
        }
        // GetFrame accepts the null item of a click on empty space and stops the test before
        // GetSliderRect would need a row.
        if (mouse->button() == Qt::LeftButton && GetFrame(item) &&
            GetSliderRect(item).Contains(at.x(), at.y())) {
            FDragNode = item;
            FTree->setCurrentItem(item);
            FTree->viewport()->grabMouse();
            SetWeight(item, at.x());
            return true;
        }
        return false;
    }
    case QEvent::MouseMove:
        // Only x counts during a drag, so the pointer may leave the row; the grab keeps the moves
        // coming.
        if (FDragNode) {
            SetWeight(FDragNode, static_cast<QMouseEvent *>(event)->position().toPoint().x());
            return true;
        }
        return false;
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton && FDragNode) {
            EndDrag();
            return true;
        }
        return false;
    case QEvent::ContextMenu:
        if (OnContextPopup)
            OnContextPopup(static_cast<QContextMenuEvent *>(event)->globalPos());
        // The event is consumed even without a callback, so it goes no further.
        event->accept();
        return true;
    default:
        return false;
    }
}

void SMMorphPanel::resizeEvent(QResizeEvent *event)
{
    SMExplorerPanel::resizeEvent(event);
    // No layout manages the tree, so its size is set by hand.
    FTree->setGeometry(rect());
    // The sliders follow the width.
    FTree->viewport()->update();
}
