/*
 * Drives CSceneTree with calls and simulated input, and checks which items it shows, selects and
 * reports. A fixture fills a small tree with nodes, materials and textures and turns item names
 * into mouse and key events sent straight to the widget, so results can be read when the call
 * returns. The tree's own ordered selection is compared with the items Qt marks as selected. A
 * rebinding is reported through posted events, so the tests flush or wait before they judge the
 * listener's record. The last test feeds two thousand nodes twice and checks order, binding and
 * icon work.
 */
#include "scenetree.h"

#include "materialnode.h"
#include "scenenode.h"
#include "texturenodes.h"

#include "zwindowstest.h"

#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

// Returns a node on the heap. The caller owns it until it hangs below a parent, which then frees
// it along with its other children.
CSceneNode *Node(const char *name)
{
    auto *node = new CSceneNode;
    node->SetName(name);
    return node;
}

// A tree as the export fills it: two materials, a head with two eyes and a
// body below "Scene", two textures.
struct CWithApplication
{
    // A base class is built before the members of the derived one, so the application exists
    // before the fixture's tree does. Qt does not allow a widget to be made without it.
    CWithApplication() { ZTestApplication(); }
};

struct CTreeFixture : CWithApplication
{
    CTreeFixture()
    {
        // The size must leave free space below the last row, because Click uses the bottom right
        // corner as the empty space.
        tree.resize(300, 400);
        tree.AddCategories();
        materialA.SetName("Skin");
        materialB.SetName("Eyes");
        tree.AddMaterial(&materialA);
        tree.AddMaterial(&materialB);
        head = Node("Head");
        // Siblings go in against their alphabetical order, here and for the materials and
        // textures, so that a tree that merely kept the order of insertion would fail the sorting
        // checks.
        head->AddChild(Node("RightEye"));
        head->AddChild(Node("LeftEye"));
        body = Node("Body");
        // The body becomes the head's next sibling, so the one InsertNodes call on the head brings
        // in both as children of "Scene".
        head->AppendSiblings(body);
        tree.InsertNodes(head);
        textureA.SetName("face.png");
        textureB.SetName("eye.png");
        tree.SetTexture(&textureA);
        tree.SetTexture(&textureB);
        // Rows below a collapsed parent have no visual rectangle, so Click could not aim at them.
        tree.expandAll();
        // Set after the tree is filled, so the calls above are not recorded as they run.
        tree.SetSelectionListener([this](int32_t count) { notified.push_back(count); });
        tree.show();
    }
    ~CTreeFixture()
    {
        // The chain goes as a parent's list does, front to back, so that no
        // node of it names one already deleted.
        auto *holder = new CChunkNode;
        holder->AddChild(head);
        delete holder;
    }

    // Searches from category 1 upward and returns the first match, so a name should occur in one
    // category only. An unknown name gives null, which Click would take as a click on empty space.
    QTreeWidgetItem *Item(const char *name)
    {
        for (int i = 1; i < CSceneTree::CategoryCount; ++i)
            if (QTreeWidgetItem *item = tree.FindChildByName(tree.GetCategory(i), name))
                return item;
        return nullptr;
    }

    // Sends a press and a release to the viewport, the child widget that receives a view's mouse
    // input. Null means a click on empty space.
    void Click(QTreeWidgetItem *item, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // Five pixels in from the bottom right corner: in a viewport of 298 by 398 this is (293,
        // 393).
        QPoint at(tree.viewport()->width() - 5, tree.viewport()->height() - 5);
        if (item) {
            const QRect rect = tree.visualItemRect(item);
            // The visual rectangle starts after the indentation, so four pixels in hits the item
            // itself and not the arrow that folds it.
            at = QPoint(rect.left() + 4, rect.center().y());
        }
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), tree.viewport()->mapToGlobal(QPointF(at)),
                          Qt::LeftButton, Qt::LeftButton, modifiers);
        QCoreApplication::sendEvent(tree.viewport(), &press);
        // The button state is NoButton because it describes the buttons still down after the
        // event.
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at),
                            tree.viewport()->mapToGlobal(QPointF(at)), Qt::LeftButton, Qt::NoButton,
                            modifiers);
        QCoreApplication::sendEvent(tree.viewport(), &release);
    }

    // Sends only the press, and to the tree rather than its viewport. Direct sending makes the
    // test independent of which window has the keyboard focus.
    void Key(int key, Qt::KeyboardModifiers modifiers, const QString &text = QString())
    {
        QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
        QCoreApplication::sendEvent(&tree, &event);
    }

    // Names in the order the tree keeps its selection, which need not be the order on screen:
    // LeftEye and then Body, although Body is shown above it.
    std::vector<std::string> Selected() const
    {
        std::vector<std::string> names;
        for (QTreeWidgetItem *item : tree.GetSelection())
            names.push_back(item->text(0).toStdString());
        return names;
    }

    // Names of the items whose Qt selection flag is set, from top to bottom. This comes from the
    // view and not from GetSelection, so the two can expose a mismatch.
    std::vector<std::string> Highlighted()
    {
        std::vector<std::string> names;
        for (QTreeWidgetItemIterator it(&tree); *it; ++it)
            if ((*it)->isSelected())
                names.push_back((*it)->text(0).toStdString());
        return names;
    }

    CSceneTree tree;
    CMaterialNode materialA, materialB;
    CTextureNode textureA, textureB;
    // The fixture owns this chain through raw pointers and frees it in its destructor, which runs
    // before the tree member is destroyed.
    CSceneNode *head = nullptr;
    CSceneNode *body = nullptr;
    std::vector<int32_t> notified;
};

using Names = std::vector<std::string>;

} // namespace

TEST(SceneTree, FillsCategoriesSortedAndFindsItemsByName)
{
    CTreeFixture f;
    QTreeWidgetItem *scene = f.tree.GetCategory(CSceneTree::CategoryScene);
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->text(0), "Scene");
    ASSERT_EQ(scene->childCount(), 2);
    EXPECT_EQ(scene->child(0)->text(0), "Body") << "sorted by name";
    EXPECT_EQ(scene->child(1)->child(0)->text(0), "LeftEye");
    EXPECT_EQ(CSceneTree::ObjectOf(f.Item("Head")), f.head);
    EXPECT_EQ(CSceneTree::ObjectOf(f.Item("eye.png")), &f.textureB);
    EXPECT_EQ(f.tree.FindChildByName(nullptr, "Head"), nullptr);
    EXPECT_EQ(f.tree.FindChildByName(scene, "head"), nullptr) << "names compare exactly";
    // A texture set again keeps its one item.
    f.tree.SetTexture(&f.textureA);
    EXPECT_EQ(f.tree.GetCategory(CSceneTree::CategoryTextures)->childCount(), 2);
    // A node without an item changes nothing and tells nobody.
    CSceneNode stranger;
    stranger.SetName("Nobody");
    EXPECT_FALSE(f.tree.UpdateNode(&stranger));
    // Notices to the listener can be posted, so the queue must run first; otherwise an empty
    // record would prove nothing.
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(f.notified.empty());
    EXPECT_EQ(f.tree.GetSelectedObject(0), nullptr) << "past the selection's end";
    ZSaveScreenshot(&f.tree, "zentra-scene-tree");
}

TEST(SceneTree, ClicksFollowTheBranchRules)
{
    CTreeFixture f;
    // One click and the exact selection after it. The steps share one tree, so each starts from
    // the caret, anchor and selection left by the one before and the rows cannot be reordered. The
    // scene shows Body, Head, LeftEye, RightEye from top to bottom; with the anchor on LeftEye,
    // Shift on Head gives LeftEye, Head, and Shift on Body then gives LeftEye, Head, Body.
    struct Step
    {
        const char *Item; // null: empty space
        Qt::KeyboardModifiers Modifiers;
        Names Selected;
    } steps[] = {
        {"LeftEye", Qt::NoModifier, {"LeftEye"}},
        {"Body", Qt::ControlModifier, {"LeftEye", "Body"}},
        {"Skin", Qt::ControlModifier, {"LeftEye", "Body"}},      // another branch: refused
        {"Materials", Qt::ControlModifier, {"LeftEye", "Body"}}, // a category: refused
        {"Body", Qt::ControlModifier, {"LeftEye"}},              // Ctrl on the caret toggles it
        {"Head", Qt::ShiftModifier, {"LeftEye", "Head"}},        // upward from the anchor
        {"Body", Qt::ShiftModifier, {"LeftEye", "Head", "Body"}},
        {"Body", Qt::NoModifier, {"Body"}}, // a plain click on the caret narrows
        {"Materials", Qt::NoModifier, {"Materials", "Eyes", "Skin"}},
        {nullptr, Qt::ControlModifier, {"Materials", "Eyes", "Skin"}},
        {nullptr, Qt::NoModifier, {}},
    };
    for (const Step &s : steps) {
        QTreeWidgetItem *item = s.Item ? f.Item(s.Item) : nullptr;
        if (s.Item && !item) {
            // A name that Item does not find may still be a top-level category.
            for (int i = 0; i < f.tree.topLevelItemCount(); ++i)
                if (f.tree.topLevelItem(i)->text(0) == s.Item)
                    item = f.tree.topLevelItem(i);
        }
        // Without this stop a misspelt name would click empty space and the later steps would fail
        // for the wrong reason.
        ASSERT_TRUE(!s.Item || item) << s.Item;
        f.Click(item, s.Modifiers);
        EXPECT_EQ(f.Selected(), s.Selected) << (s.Item ? s.Item : "empty space");
        Names highlighted = f.Highlighted();
        Names expected = s.Selected;
        // The view reports in screen order and the tree in its selection order, so only the sorted
        // names can be compared.
        std::sort(highlighted.begin(), highlighted.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(highlighted, expected) << (s.Item ? s.Item : "empty space");
    }
    EXPECT_FALSE(f.notified.empty());
    EXPECT_EQ(f.notified.back(), 0) << "the empty click tells the dialog";
}

// The parent hears that the selection is about to change for every change
// the branch rules allow, and for none they refuse.
TEST(SceneTree, TheParentHearsOfEachAllowedChange)
{
    CTreeFixture f;
    int changing = 0;
    f.tree.SetChangingListener([&] { ++changing; });
    f.Click(f.Item("LeftEye"), Qt::NoModifier);
    // Checked as "more than before", since one click may announce more than one change. Only the
    // refused click is held to an exact count.
    EXPECT_GT(changing, 0);
    int heard = changing;
    f.Click(f.Item("Body"), Qt::ControlModifier);
    EXPECT_GT(changing, heard);
    heard = changing;
    f.Click(f.Item("Skin"), Qt::ControlModifier); // another branch: refused
    EXPECT_EQ(f.Selected(), (Names{"LeftEye", "Body"}));
    EXPECT_EQ(changing, heard);
}

TEST(SceneTree, CtrlArrowsMoveTheCaretOnlyAndCtrlSpaceToggles)
{
    CTreeFixture f;
    f.Click(f.Item("RightEye"));
    ASSERT_EQ(f.Selected(), Names{"RightEye"});
    f.Key(Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(f.tree.currentItem(), f.Item("LeftEye"));
    EXPECT_EQ(f.Selected(), Names{"RightEye"});
    EXPECT_EQ(f.Highlighted(), Names{"RightEye"});
    f.Key(Qt::Key_Space, Qt::ControlModifier, " ");
    EXPECT_EQ(f.Selected(), (Names{"RightEye", "LeftEye"}));
    f.Key(Qt::Key_Space, Qt::ControlModifier, " ");
    EXPECT_EQ(f.Selected(), Names{"RightEye"});
    // Backspace takes the caret from LeftEye to its parent, still without touching the selection.
    f.Key(Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_EQ(f.tree.currentItem(), f.Item("Head"));
    f.Key(Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(f.tree.currentItem(), f.tree.topLevelItem(0));
    EXPECT_EQ(f.Selected(), Names{"RightEye"});
    // Plain arrows move the caret and select; Shift extends from the anchor
    // but not out of the branch.
    f.Click(f.Item("Body"));
    f.Key(Qt::Key_Down, Qt::NoModifier);
    EXPECT_EQ(f.Selected(), Names{"Head"});
    f.Key(Qt::Key_Down, Qt::ShiftModifier);
    f.Key(Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(f.Selected(), (Names{"Head", "LeftEye", "RightEye"}));
    f.Key(Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(f.Selected(), (Names{"Head", "LeftEye", "RightEye"})) << "the next item is a category";
    EXPECT_EQ(f.tree.currentItem(), f.Item("RightEye"));
    // Space alone does nothing.
    f.Key(Qt::Key_Space, Qt::NoModifier, " ");
    EXPECT_EQ(f.Selected(), (Names{"Head", "LeftEye", "RightEye"}));
}

TEST(SceneTree, ObjectsOfSelectedItemsAndLateBindingNotify)
{
    CTreeFixture f;
    f.Click(f.Item("Textures"));
    // The category itself and its two textures, since a plain click on a category takes its
    // children too.
    ASSERT_EQ(f.tree.GetSelectionCount(), 3);
    EXPECT_EQ(f.tree.GetSelectedObject(0), nullptr) << "the category has no object";
    EXPECT_EQ(f.tree.GetSelectedObject(1), &f.textureB);
    EXPECT_EQ(f.tree.GetSelectedObject(2), &f.textureA);
    EXPECT_EQ(f.tree.GetSelectedObject(3), nullptr);
    // A new object for a selected item reaches the dialog through its queue.
    f.notified.clear();
    CTextureNode again;
    again.SetName("face.png");
    // The name matches an existing item, so that item is bound to the new object and stays
    // selected in its place.
    f.tree.SetTexture(&again);
    EXPECT_TRUE(f.notified.empty()) << "posted, not told at once";
    ASSERT_TRUE(ZWaitUntil([&] { return !f.notified.empty(); }));
    // One notice that carries the size of the whole selection, 3, and not the number of items
    // bound anew.
    EXPECT_EQ(f.notified, std::vector<int32_t>{3});
    EXPECT_EQ(f.tree.GetSelectedObject(2), &again);
    f.tree.SetCategoryObject(CSceneTree::CategoryHeader, &f.materialA);
    EXPECT_EQ(CSceneTree::ObjectOf(f.tree.GetCategory(CSceneTree::CategoryHeader)), &f.materialA);
}

// A world of many objects told to the tree one at a time, as the settings
// panel does: bind the item named as the node, else add one, then refresh the
// icons. Every object shows below its parent, sorted, with its icon; a second
// conversion binds the same items to the new objects. The icon look-ups
// count the work: one per item that changed, not one per item in the tree.
TEST(SceneTree, LargeWorldFillsEveryItemOnceWithItsIcon)
{
    CWithApplication app;
    CSceneTree tree;
    tree.AddCategories();
    QPixmap pixmap(8, 8);
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue};
    for (const QColor &colour : colours) {
        pixmap.fill(colour);
        // The index of each icon, in order of adding, is the number imageOf returns: 0 red, 1
        // green, 2 blue.
        tree.AddIcon(QIcon(pixmap));
    }
    constexpr int Groups = 500, ChildrenPerGroup = 3;
    // Names run backwards: group 0 is "Part499", and its children are "Part499_3", "Part499_2",
    // "Part499_1". Sorting therefore has real work to do.
    const auto groupName = [](int g) { return "Part" + std::to_string(Groups - 1 - g); };
    const auto childName = [&](int g, int c) {
        return groupName(g) + "_" + std::to_string(ChildrenPerGroup - c);
    };

    // Holds the nodes of both rounds to the end. While the second round is being bound, the tree
    // still refers to nodes of the first, so these must stay alive.
    std::vector<std::unique_ptr<CSceneNode>> rounds[2];
    std::unordered_set<const CChunkNode *> second;
    int64_t asked = 0;
    // Chooses the icon and counts the calls: 2 for a node of the second round, otherwise 0 for a
    // group and 1 for a child.
    const auto imageOf = [&](const CChunkNode *node) {
        ++asked;
        if (second.count(node))
            return 2;
        return node->GetFirstChild() ? 0 : 1;
    };
    for (int round = 0; round < 2; ++round) {
        // The nodes in scene order: each group, then its children.
        std::vector<CSceneNode *> order;
        for (int g = 0; g < Groups; ++g) {
            auto group = std::make_unique<CSceneNode>();
            group->SetName(groupName(g).c_str());
            order.push_back(group.get());
            for (int c = 0; c < ChildrenPerGroup; ++c) {
                CSceneNode *child = Node(childName(g, c).c_str());
                group->AddChild(child);
                order.push_back(child);
            }
            // Moving the pointer does not move the node, so the addresses in order stay valid.
            rounds[round].push_back(std::move(group));
        }
        if (round == 1)
            second.insert(order.begin(), order.end());
        asked = 0;
        for (CSceneNode *node : order) {
            // In the first round a group is unknown and AddNode brings its children along, so
            // these are then found by UpdateNode. In the second round the items already exist and
            // are only bound anew.
            if (!tree.UpdateNode(node))
                tree.AddNode(node);
            tree.UpdateIcons(imageOf);
        }
        // One look-up per item made or bound: a group's children are made
        // with it and bound again when they come.
        EXPECT_LE(asked, int64_t(Groups * (1 + 2 * ChildrenPerGroup))) << "round " << round;

        QTreeWidgetItem *scene = tree.GetCategory(CSceneTree::CategoryScene);
        ASSERT_EQ(scene->childCount(), Groups) << "round " << round;
        std::vector<std::string> sortedGroups;
        for (int g = 0; g < Groups; ++g)
            sortedGroups.push_back(groupName(g));
        // Must order names as the tree does. It compares text and not numbers, so "Part10" comes
        // before "Part2".
        const auto byText = [](const std::string &a, const std::string &b) {
            return QString::compare(QString::fromStdString(a), QString::fromStdString(b),
                                    Qt::CaseInsensitive) < 0;
        };
        std::sort(sortedGroups.begin(), sortedGroups.end(), byText);
        const int64_t iconKeys[] = {tree.GetIcon(0)->cacheKey(), tree.GetIcon(1)->cacheKey(),
                                    tree.GetIcon(2)->cacheKey()};
        // Wrong icons are counted and reported once, since a general fault would otherwise print
        // up to two thousand failures.
        int wrong = 0;
        for (int i = 0; i < Groups; ++i) {
            QTreeWidgetItem *item = scene->child(i);
            ASSERT_EQ(item->text(0).toStdString(), sortedGroups[size_t(i)]) << "round " << round;
            auto *group = static_cast<CSceneNode *>(CSceneTree::ObjectOf(item));
            ASSERT_NE(group, nullptr);
            EXPECT_EQ(group->GetName(), sortedGroups[size_t(i)]);
            wrong += item->icon(0).cacheKey() != iconKeys[round == 0 ? 0 : 2];
            ASSERT_EQ(item->childCount(), ChildrenPerGroup);
            std::vector<std::string> children;
            for (CChunkNode *child = group->GetFirstChild(); child; child = child->GetNextSibling())
                children.push_back(static_cast<CSceneNode *>(child)->GetName());
            std::sort(children.begin(), children.end(), byText);
            for (int c = 0; c < ChildrenPerGroup; ++c) {
                QTreeWidgetItem *childItem = item->child(c);
                EXPECT_EQ(childItem->text(0).toStdString(), children[size_t(c)]);
                const CChunkNode *object = CSceneTree::ObjectOf(childItem);
                // Both rounds use the same names, so only the object's parent shows that the item
                // left the first round's node.
                EXPECT_TRUE(object && object->GetParent() == group) << "bound to this round's node";
                wrong += childItem->icon(0).cacheKey() != iconKeys[round == 0 ? 1 : 2];
            }
        }
        EXPECT_EQ(wrong, 0) << "items with the wrong icon, round " << round;
    }
    tree.resize(320, 400);
    QTreeWidgetItem *scene = tree.GetCategory(CSceneTree::CategoryScene);
    tree.expandItem(scene);
    tree.expandItem(scene->child(0));
    tree.show();
    ZSaveScreenshot(&tree, "zentra-scene-tree-large");
}
