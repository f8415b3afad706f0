/*
 * Fills a tree of world objects under six fixed categories and keeps its own ordered list of
 * selected items beside Qt's caret. Filling goes through InsertSorted and SetObject, which file an
 * item under its raw name and queue it until UpdateIcons runs. For user input, the mouse and key
 * handlers first store Shift and Ctrl in members, then move the caret; Qt answers with
 * currentChanged, which asks AllowChange and lets OnSelChanged rebuild the selection and call the
 * listener. Caret moves made while FInternal is set leave the selection alone. AddCategories has
 * to run before anything is filled in.
 */
#include "scenetree.h"

#include "materialnode.h"
#include "scenenode.h"
#include "texturenodes.h"
#include "zwindowsui.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>

namespace {

// The object's address, kept as a quintptr; ObjectOf turns it back into a pointer, so the item
// does not own the object.
constexpr int ObjectRole = Qt::UserRole;
// The name as raw bytes, kept apart from the displayed text, because lookups compare exact bytes
// while sorting ignores case.
constexpr int NameRole = Qt::UserRole + 1;

} // namespace

CSceneTree::CSceneTree(QWidget *parent) : QTreeWidget(parent)
{
    setColumnCount(1);
    setHeaderHidden(true);
    // The tree keeps its own selection; the view only shows it.
    setSelectionMode(QAbstractItemView::NoSelection);
}

void CSceneTree::AddCategories()
{
    // The order must match the Category enum: names[3], "Scene", becomes FCategories[4], which is
    // CategoryScene.
    static const char *const names[] = {"Header", "Background", "Materials", "Scene", "Textures", "Sounds"};
    // Runs over six names, i = 0 to 5. Slot 0 of FCategories stays null, so category 0 means no
    // category everywhere else.
    for (int i = 0; i < CategoryCount - 1; ++i) {
        auto *item = new QTreeWidgetItem(QStringList(QString::fromLatin1(names[i])));
        item->setData(0, NameRole, QByteArray(names[i]));
        addTopLevelItem(item);
        FCategories[i + 1] = item;
    }
}

QTreeWidgetItem *CSceneTree::GetCategory(int index) const
{
    // Besides a bad index, the result is also null for a valid one as long as AddCategories has
    // not run.
    return index > 0 && index < CategoryCount ? FCategories[index] : nullptr;
}

CChunkNode *CSceneTree::ObjectOf(const QTreeWidgetItem *item)
{
    // An item that was given no object has no data under this role; the value then reads as 0 and
    // the result is null.
    return item ? reinterpret_cast<CChunkNode *>(item->data(0, ObjectRole).value<quintptr>()) : nullptr;
}

// Creates the item, places it in order among its siblings and enters it in the name index. A null
// parent means the top level. It does not look for an existing item of that name, so callers that
// want one item per name must search first.
QTreeWidgetItem *CSceneTree::InsertSorted(int category, QTreeWidgetItem *parent, const std::string &name,
                                          CChunkNode *object)
{
    auto *item = new QTreeWidgetItem(QStringList(ZentraText(name)));
    item->setData(0, NameRole, QByteArray(name.data(), qsizetype(name.size())));
    SetObject(item, object);
    const QString text = item->text(0);
    // Strictly greater, so an item whose text equals an existing one goes behind it and equal
    // names keep their order of arrival.
    const auto after = [&text](const QTreeWidgetItem *other) {
        return QString::compare(other->text(0), text, Qt::CaseInsensitive) > 0;
    };
    int at = 0;
    if (parent) {
        // Children only ever enter here, so they stay sorted: the first one
        // after the name is found by halving.
        int high = parent->childCount();
        // Everything before at sorts no later than the text, everything from high on sorts after
        // it. With children "a", "C", "e" and the new text "c": middle 1 gives at = 2, middle 2
        // gives high = 2, and the item lands at 2, behind "C".
        while (at < high) {
            const int middle = at + (high - at) / 2;
            if (after(parent->child(middle)))
                high = middle;
            else
                at = middle + 1;
        }
        parent->insertChild(at, item);
    } else {
        // The categories at the top keep their own order.
        const int count = topLevelItemCount();
        // The categories are not in alphabetical order, so halving would not work here. "Lamp"
        // passes "Header" and "Background" and stops before "Materials", at index 2.
        while (at < count && !after(topLevelItem(at)))
            ++at;
        insertTopLevelItem(at, item);
    }
    // Category 0 is not indexed: FindInCategory cannot find such an item, though FindChildByName
    // still can.
    if (category > 0 && category < CategoryCount)
        FNamed[category][name].push_back(item);
    return item;
}

void CSceneTree::SetObject(QTreeWidgetItem *item, CChunkNode *object)
{
    // Overwrites the former object while name, position and selection state stay. A null object is
    // allowed and makes ObjectOf answer null.
    item->setData(0, ObjectRole, QVariant::fromValue(reinterpret_cast<quintptr>(object)));
    // An item bound twice before the next UpdateIcons stands here twice; that costs one more
    // question and sets the same item's icon again.
    FIconsPending.push_back(item);
}

namespace {

// The child indices from the top down to item.
std::vector<int> PathOf(const QTreeWidget &tree, const QTreeWidgetItem *item)
{
    // With just the categories at the top, the second child of "Scene" gives 1, then 3, reversed
    // to {3, 1}. Compared as vectors, such paths follow the order from the top down: {3, 1} is
    // before its own child {3, 1, 0}, and that before {3, 2}.
    std::vector<int> path;
    for (; item; item = item->parent())
        path.push_back(item->parent() ? item->parent()->indexOfChild(const_cast<QTreeWidgetItem *>(item))
                                      : tree.indexOfTopLevelItem(const_cast<QTreeWidgetItem *>(item)));
    std::reverse(path.begin(), path.end());
    return path;
}

// The category index of the top-level item above parent (or of parent); 0
// when it is none.
int CategoryIndex(QTreeWidgetItem *const (&categories)[CSceneTree::CategoryCount], QTreeWidgetItem *parent)
{
    while (parent && parent->parent())
        parent = parent->parent();
    for (int i = 1; parent && i < CSceneTree::CategoryCount; ++i)
        if (categories[i] == parent)
            return i;
    return 0;
}

} // namespace

QTreeWidgetItem *CSceneTree::FindInCategory(int category, const std::string &name) const
{
    QTreeWidgetItem *start = GetCategory(category);
    if (!start)
        return nullptr;
    // The category item itself counts as a match, as it does in FindChildByName, so a name equal
    // to the category's own yields the category item.
    if (start->data(0, NameRole).toByteArray() == QByteArray(name.data(), qsizetype(name.size())))
        return start;
    const auto found = FNamed[category].find(name);
    if (found == FNamed[category].end() || found->second.empty())
        return nullptr;
    // Of items sharing the name, the first from the top, as a walk finds it.
    QTreeWidgetItem *first = found->second.front();
    // The index lists items in order of insertion, which need not be their order in the tree, so
    // duplicates are compared by path. A unique name skips this cost.
    if (found->second.size() > 1) {
        std::vector<int> firstPath = PathOf(*this, first);
        for (size_t i = 1; i < found->second.size(); ++i) {
            std::vector<int> path = PathOf(*this, found->second[i]);
            if (path < firstPath) {
                first = found->second[i];
                firstPath = std::move(path);
            }
        }
    }
    return first;
}

void CSceneTree::AddMaterial(CMaterialNode *material)
{
    // Adds an item without a search, so two materials of the same name get two items.
    InsertSorted(CategoryMaterials, FCategories[CategoryMaterials], material->GetName(), material);
    viewport()->update();
}

bool CSceneTree::UpdateNode(CSceneNode *node)
{
    QTreeWidgetItem *item = FindInCategory(CategoryScene, node->GetName());
    if (!item)
        return false;
    SetObject(item, node);
    viewport()->update();
    // The item may be selected already. The selection then stays as it is but stands for another
    // object, so the listener has to hear of it.
    NotifySelection(item);
    return true;
}

void CSceneTree::InsertNodes(CChunkNode *first)
{
    // Takes first and the siblings after it, each with its descendants, and does not check whether
    // items for them exist.
    InsertSubtree(first, FCategories[CategoryScene]);
    viewport()->update();
}

void CSceneTree::AddNode(CSceneNode *node)
{
    QTreeWidgetItem *scene = FCategories[CategoryScene];
    QTreeWidgetItem *parent = scene;
    // Climbs until an ancestor has an item. Ancestors that are no CSceneNode, or have no item yet,
    // are skipped, so the node may end up below a more distant one.
    for (CChunkNode *up = node->GetParent(); up; up = up->GetParent()) {
        auto *named = dynamic_cast<CSceneNode *>(up);
        if (QTreeWidgetItem *item = named ? FindInCategory(CategoryScene, named->GetName()) : nullptr) {
            parent = item;
            break;
        }
    }
    // Must come before the children: their own AddNode looks up this node by name to find the
    // parent item.
    InsertSorted(CategoryScene, parent, node->GetName(), node);
    // A child whose name already has an item is just bound to it, where that item stands; the
    // others are added recursively.
    for (CChunkNode *child = node->GetFirstChild(); child; child = child->GetNextSibling())
        if (auto *scene = dynamic_cast<CSceneNode *>(child); scene && !UpdateNode(scene))
            AddNode(scene);
    viewport()->update();
}

void CSceneTree::UpdateIcons(const std::function<int(const CChunkNode *)> &imageOf)
{
    std::vector<QTreeWidgetItem *> pending;
    // Emptying the member first means that an item bound while imageOf runs waits for the next
    // call instead of changing the list being walked.
    pending.swap(FIconsPending);
    for (QTreeWidgetItem *item : pending)
        if (const CChunkNode *object = ObjectOf(item))
            if (const QIcon *icon = GetIcon(imageOf(object)))
                item->setIcon(0, *icon);
}

const QIcon *CSceneTree::GetIcon(int index) const
{
    // The pointer goes into FIcons, so it is good only until the next AddIcon, which may move the
    // elements.
    return index >= 0 && size_t(index) < FIcons.size() ? &FIcons[size_t(index)] : nullptr;
}

void CSceneTree::SetTexture(CTextureNode *texture)
{
    // A texture is known by its name: setting one of the same name again rebinds the existing item
    // instead of adding a second.
    QTreeWidgetItem *item = FindInCategory(CategoryTextures, texture->GetName());
    if (!item)
        item = InsertSorted(CategoryTextures, FCategories[CategoryTextures], texture->GetName(), texture);
    else
        SetObject(item, texture);
    viewport()->update();
    NotifySelection(item);
}

void CSceneTree::SetSound(CChunkNode *sound, const std::string &name)
{
    QTreeWidgetItem *item = FindInCategory(CategorySounds, name);
    if (!item)
        item = InsertSorted(CategorySounds, FCategories[CategorySounds], name, sound);
    else
        SetObject(item, sound);
    viewport()->update();
    NotifySelection(item);
}

void CSceneTree::SetCategoryObject(int index, CChunkNode *object)
{
    QTreeWidgetItem *item = GetCategory(index);
    if (!item)
        return;
    SetObject(item, object);
    viewport()->update();
    NotifySelection(item);
}

int CSceneTree::AddIcon(const QIcon &icon)
{
    FIcons.push_back(icon);
    // The position of the new icon, 0 for the first; icons are not removed, so the number stays
    // valid.
    return int(FIcons.size()) - 1;
}

CChunkNode *CSceneTree::GetSelectedObject(int32_t index) const
{
    if (index < 0 || index >= GetSelectionCount())
        return nullptr;
    return ObjectOf(FSelection[size_t(index)]);
}

QTreeWidgetItem *CSceneTree::FindChildByName(QTreeWidgetItem *start, const std::string &name) const
{
    if (!start)
        return nullptr;
    const QByteArray wanted(name.data(), qsizetype(name.size()));
    // A stack of its own instead of recursion. Children are pushed last to first, so the first
    // child is taken next and the match found is the topmost one, with start itself tried first.
    std::vector<QTreeWidgetItem *> pending{start};
    while (!pending.empty()) {
        QTreeWidgetItem *item = pending.back();
        pending.pop_back();
        if (item->data(0, NameRole).toByteArray() == wanted)
            return item;
        for (int i = item->childCount() - 1; i >= 0; --i)
            pending.push_back(item->child(i));
    }
    return nullptr;
}

void CSceneTree::InsertSubtree(CChunkNode *first, QTreeWidgetItem *parent)
{
    // Worked out once for the whole row of siblings, since they share the parent. It is 0 when
    // parent is not within a category, and the items then stay out of the name index.
    const int category = CategoryIndex(FCategories, parent);
    for (CChunkNode *node = first; node; node = node->GetNextSibling()) {
        auto *scene = dynamic_cast<CSceneNode *>(node);
        QTreeWidgetItem *item =
            InsertSorted(category, parent, scene ? scene->GetName() : std::string(), node);
        if (node->GetFirstChild())
            InsertSubtree(node->GetFirstChild(), item);
    }
}

QTreeWidgetItem *CSceneTree::GetTopLevelAncestor(QTreeWidgetItem *item)
{
    // The category item a multiple selection stays within; none for a
    // top-level item.
    QTreeWidgetItem *parent = item ? item->parent() : nullptr;
    // For "Scene" > "room" > "lamp", the lamp starts at "room" and climbs to "Scene"; for "Scene"
    // itself the result is null.
    while (parent && parent->parent())
        parent = parent->parent();
    return parent;
}

bool CSceneTree::IsSelected(QTreeWidgetItem *item) const
{
    return std::find(FSelection.begin(), FSelection.end(), item) != FSelection.end();
}

void CSceneTree::ClearSelection()
{
    // Tells no listener; OnSelChanged does so once the new selection is complete.
    for (QTreeWidgetItem *item : FSelection)
        item->setSelected(false);
    FSelection.clear();
}

void CSceneTree::Append(QTreeWidgetItem *item)
{
    // Does not check for duplicates, so the caller makes sure the item is not in the list. List
    // and view flag are set together to stay in step.
    FSelection.push_back(item);
    item->setSelected(true);
}

void CSceneTree::SelectOnly(QTreeWidgetItem *item)
{
    ClearSelection();
    if (item)
        Append(item);
}

void CSceneTree::AddToSelection(QTreeWidgetItem *item)
{
    if (FSelection.empty())
        SelectOnly(item);
    else if (item && !IsSelected(item))
        Append(item);
}

void CSceneTree::RemoveFromSelection(QTreeWidgetItem *item)
{
    const auto at = std::find(FSelection.begin(), FSelection.end(), item);
    if (at == FSelection.end())
        return;
    item->setSelected(false);
    // Keeps the order of the rest. When the first item goes, the next one becomes the anchor for
    // Shift.
    FSelection.erase(at);
}

void CSceneTree::SelectRange(QTreeWidgetItem *item)
{
    if (FSelection.empty() || !item) {
        SelectOnly(item);
        return;
    }
    QTreeWidgetItem *anchor = FSelection.front();
    bool down = item == anchor;
    // The tree cannot tell which of two items is higher, so the rows below the anchor are walked;
    // if item is not met there, the range runs upwards.
    for (QTreeWidgetItem *walk = itemBelow(anchor); walk && !down; walk = itemBelow(walk))
        down = walk == item;
    // The anchor goes back in first, so further Shift clicks start from the same item. With rows a
    // to e and anchor c, a click on a gives c, b, a, and one on e then gives c, d, e.
    ClearSelection();
    Append(anchor);
    if (item == anchor)
        return;
    // Steps by visible rows, so items inside a folded branch are left out.
    for (QTreeWidgetItem *walk = down ? itemBelow(anchor) : itemAbove(anchor); walk;
         walk = down ? itemBelow(walk) : itemAbove(walk)) {
        Append(walk);
        if (walk == item)
            break;
    }
}

void CSceneTree::SelectSubtree(QTreeWidgetItem *item)
{
    ClearSelection();
    if (!item)
        return;
    // Goes by children and not by rows, so folded items are taken too. The item itself comes first
    // and becomes the anchor.
    std::vector<QTreeWidgetItem *> pending{item};
    while (!pending.empty()) {
        QTreeWidgetItem *next = pending.back();
        pending.pop_back();
        Append(next);
        for (int i = next->childCount() - 1; i >= 0; --i)
            pending.push_back(next->child(i));
    }
}

void CSceneTree::NotifySelection(QTreeWidgetItem *item)
{
    if (!IsSelected(item))
        return;
    const int32_t count = GetSelectionCount();
    // Queued, so the listener runs after the current filling step and not in the middle of it. The
    // count is taken now; FChanged is tested later because it may have been cleared by then.
    QMetaObject::invokeMethod(
        this,
        [this, count] {
            if (FChanged)
                FChanged(count);
        },
        Qt::QueuedConnection);
}

bool CSceneTree::AllowChange(QTreeWidgetItem *item)
{
    // Holding both keys counts as holding neither, as in OnSelChanged. After a category click the
    // anchor is the category itself, which has no branch, so moving to another item with Shift or
    // Ctrl is refused until a plain click.
    if (FShift != FCtrl && !FSelection.empty()) {
        QTreeWidgetItem *branch = GetTopLevelAncestor(item);
        if (!branch || branch != GetTopLevelAncestor(FSelection.front())) {
            QApplication::beep();
            return false;
        }
    }
    // Called once the move is allowed but before FSelection changes, so the listener still sees
    // the old selection.
    if (FChanging)
        FChanging();
    return true;
}

void CSceneTree::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QTreeWidget::currentChanged(current, previous);
    // Set while MoveCaretOnly or the step back below moves the caret; without this test, those
    // moves would change the selection.
    if (FInternal)
        return;
    QTreeWidgetItem *item = itemFromIndex(current);
    QTreeWidgetItem *old = itemFromIndex(previous);
    if (!AllowChange(item)) {
        // Refused: the caret goes back where it was.
        FInternal = true;
        setCurrentIndex(previous);
        FInternal = false;
        return;
    }
    OnSelChanged(old, item);
}

void CSceneTree::OnSelChanged(QTreeWidgetItem *, QTreeWidgetItem *item)
{
    // Shift alone makes a range and Ctrl alone toggles; neither or both select afresh.
    if (FShift && !FCtrl) {
        SelectRange(item);
    } else if (FCtrl && !FShift) {
        if (item && IsSelected(item))
            RemoveFromSelection(item);
        else if (item)
            AddToSelection(item);
    } else if (GetTopLevelAncestor(item)) {
        SelectOnly(item);
    } else {
        // A category click takes everything in it; an empty click nothing.
        SelectSubtree(item);
    }
    viewport()->update();
    if (FChanged)
        FChanged(GetSelectionCount());
}

void CSceneTree::mousePressEvent(QMouseEvent *event)
{
    // currentChanged gets no modifiers from Qt, so they are left in members for it. Each way out
    // clears them, or a later caret move from code would be taken for a Shift or Ctrl click.
    FShift = event->modifiers().testFlag(Qt::ShiftModifier);
    FCtrl = event->modifiers().testFlag(Qt::ControlModifier);
    const QPoint at = event->position().toPoint();
    QTreeWidgetItem *item = itemAt(at);
    bool onItem = false;
    if (item) {
        const QRect rect = visualItemRect(item);
        const int iconWidth = item->icon(0).isNull() ? 0 : iconSize().width() + 4;
        // The row reaches further than its text, so the end of the text is worked out. With left
        // 40, a 16 pixel icon and 50 pixels of text it is 40 + 20 + 50 + 8 = 118: x = 118 hits the
        // item, 119 counts as empty space.
        const int textRight = rect.left() + iconWidth + fontMetrics().horizontalAdvance(item->text(0)) + 8;
        if (at.x() < rect.left()) {
            // The branch marks: let the view fold and unfold.
            QTreeWidget::mousePressEvent(event);
            FShift = FCtrl = false;
            return;
        }
        onItem = at.x() <= textRight;
    }
    if (!onItem) {
        // Taking the caret away reaches OnSelChanged with no item, which empties the selection.
        // With a modifier held, a click beside the items changes nothing.
        if (!FShift && !FCtrl)
            setCurrentIndex(QModelIndex());
    } else if (item == currentItem()) {
        // The caret does not move, so the view would not tell: a plain click
        // narrows a multiple selection to this item, a Ctrl click toggles it.
        OnSelChanged(item, item);
    } else {
        setCurrentItem(item);
    }
    event->accept();
    FShift = FCtrl = false;
}

void CSceneTree::MoveCaretOnly(QTreeWidgetItem *target)
{
    if (!target || target == currentItem())
        return;
    FInternal = true;
    // currentChanged runs inside this call, so the flag has to be set around it.
    setCurrentItem(target);
    FInternal = false;
    scrollToItem(target);
}

void CSceneTree::keyPressEvent(QKeyEvent *event)
{
    FShift = event->modifiers().testFlag(Qt::ShiftModifier);
    FCtrl = event->modifiers().testFlag(Qt::ControlModifier);
    QTreeWidgetItem *caret = currentItem();
    // A caret on a category, or no caret at all, leads to the first category.
    const auto toParent = [&]() -> QTreeWidgetItem * {
        if (caret && caret->parent())
            return caret->parent();
        return topLevelItem(0);
    };
    // With Ctrl held, the navigation keys move the caret alone, so that Space can then toggle
    // single items.
    if (FCtrl) {
        switch (event->key()) {
        case Qt::Key_Backspace:
            MoveCaretOnly(toParent());
            break;
        case Qt::Key_PageUp:
        case Qt::Key_PageDown: {
            const int rowHeight = caret ? std::max(1, visualItemRect(caret).height()) : 0;
            // One row less than fits, so a row of the old page stays in view: a height of 200 with
            // rows of 20 gives 9 steps. The loop stops early at the first or last row.
            const int steps = rowHeight ? viewport()->height() / rowHeight - 1 : 0;
            QTreeWidgetItem *target = caret;
            for (int i = 0; i < steps && target; ++i) {
                QTreeWidgetItem *next =
                    event->key() == Qt::Key_PageUp ? itemAbove(target) : itemBelow(target);
                if (!next)
                    break;
                target = next;
            }
            MoveCaretOnly(target);
            break;
        }
        case Qt::Key_End: {
            // Walks the visible rows, so the end is the last row shown and not an item inside a
            // folded branch.
            QTreeWidgetItem *last = topLevelItem(0);
            while (last && itemBelow(last))
                last = itemBelow(last);
            MoveCaretOnly(last);
            break;
        }
        case Qt::Key_Home:
            MoveCaretOnly(topLevelItem(0));
            break;
        case Qt::Key_Left:
            // The first press folds an open item, the next one goes to its parent; Key_Right
            // reverses this by unfolding first and then entering the first child.
            if (caret && caret->isExpanded())
                caret->setExpanded(false);
            else
                MoveCaretOnly(toParent());
            break;
        case Qt::Key_Right:
            if (caret && caret->isExpanded())
                MoveCaretOnly(caret->child(0));
            else if (caret && caret->childCount() > 0)
                caret->setExpanded(true);
            break;
        case Qt::Key_Up:
            MoveCaretOnly(caret ? itemAbove(caret) : nullptr);
            break;
        case Qt::Key_Down:
            MoveCaretOnly(caret ? itemBelow(caret) : nullptr);
            break;
        case Qt::Key_Space:
            // Toggles the caret item, as a Ctrl click on it does.
            if (caret)
                OnSelChanged(caret, caret);
            break;
        // Does nothing, but the event is accepted below, so neither the base view nor a parent
        // widget acts on it.
        case Qt::Key_Return:
        case Qt::Key_Enter:
            break;
        default:
            QTreeWidget::keyPressEvent(event);
        }
        event->accept();
        FShift = FCtrl = false;
        return;
    }
    // Space and the delete character without Ctrl are dropped here and do not reach the base view.
    if (event->text() == QStringLiteral(" ") || event->text() == QString(QChar(127))) {
        event->accept();
        FShift = FCtrl = false;
        return;
    }
    // The base view moves the caret for the plain and Shift arrows and thereby calls
    // currentChanged, so the modifiers may be cleared only afterwards.
    QTreeWidget::keyPressEvent(event);
    FShift = FCtrl = false;
}

void CSceneTree::focusInEvent(QFocusEvent *event)
{
    // A style may draw selected rows differently with and without focus, so all rows are painted
    // again here and in focusOutEvent.
    QTreeWidget::focusInEvent(event);
    viewport()->update();
}

void CSceneTree::focusOutEvent(QFocusEvent *event)
{
    QTreeWidget::focusOutEvent(event);
    viewport()->update();
}
