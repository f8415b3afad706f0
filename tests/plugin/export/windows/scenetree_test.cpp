#include "scenetree.h"

#include "materialnode.h"
#include "scenenode.h"
#include "texturenodes.h"

#include "zwindowstest.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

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
    CWithApplication() { ZTestApplication(); }
};

struct CTreeFixture : CWithApplication
{
    CTreeFixture()
    {
        tree.resize(300, 400);
        tree.AddCategories();
        materialA.SetName("Skin");
        materialB.SetName("Eyes");
        tree.AddMaterial(&materialA);
        tree.AddMaterial(&materialB);
        head = Node("Head");
        head->AddChild(Node("RightEye"));
        head->AddChild(Node("LeftEye"));
        body = Node("Body");
        head->AppendSiblings(body);
        tree.InsertNodes(head);
        textureA.SetName("face.png");
        textureB.SetName("eye.png");
        tree.SetTexture(&textureA);
        tree.SetTexture(&textureB);
        tree.expandAll();
        tree.SetSelectionListener([this](int32_t count) { notified.push_back(count); });
        tree.show();
    }
    ~CTreeFixture()
    {
        delete body;
        delete head;
    }

    QTreeWidgetItem *Item(const char *name)
    {
        for (int i = 1; i < CSceneTree::CategoryCount; ++i)
            if (QTreeWidgetItem *item = tree.FindChildByName(tree.GetCategory(i), name))
                return item;
        return nullptr;
    }

    void Click(QTreeWidgetItem *item, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QPoint at(tree.viewport()->width() - 5, tree.viewport()->height() - 5);
        if (item) {
            const QRect rect = tree.visualItemRect(item);
            at = QPoint(rect.left() + 4, rect.center().y());
        }
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), tree.viewport()->mapToGlobal(QPointF(at)),
                          Qt::LeftButton, Qt::LeftButton, modifiers);
        QCoreApplication::sendEvent(tree.viewport(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at),
                            tree.viewport()->mapToGlobal(QPointF(at)), Qt::LeftButton, Qt::NoButton,
                            modifiers);
        QCoreApplication::sendEvent(tree.viewport(), &release);
    }

    void Key(int key, Qt::KeyboardModifiers modifiers, const QString &text = QString())
    {
        QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
        QCoreApplication::sendEvent(&tree, &event);
    }

    std::vector<std::string> Selected() const
    {
        std::vector<std::string> names;
        for (QTreeWidgetItem *item : tree.GetSelection())
            names.push_back(item->text(0).toStdString());
        return names;
    }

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
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(f.notified.empty());
    EXPECT_EQ(f.tree.GetSelectedObject(0), nullptr) << "past the selection's end";
    ZSaveScreenshot(&f.tree, "zentra-scene-tree");
}

TEST(SceneTree, ClicksFollowTheBranchRules)
{
    CTreeFixture f;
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
            for (int i = 0; i < f.tree.topLevelItemCount(); ++i)
                if (f.tree.topLevelItem(i)->text(0) == s.Item)
                    item = f.tree.topLevelItem(i);
        }
        ASSERT_TRUE(!s.Item || item) << s.Item;
        f.Click(item, s.Modifiers);
        EXPECT_EQ(f.Selected(), s.Selected) << (s.Item ? s.Item : "empty space");
        Names highlighted = f.Highlighted();
        Names expected = s.Selected;
        std::sort(highlighted.begin(), highlighted.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(highlighted, expected) << (s.Item ? s.Item : "empty space");
    }
    EXPECT_FALSE(f.notified.empty());
    EXPECT_EQ(f.notified.back(), 0) << "the empty click tells the dialog";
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
    ASSERT_EQ(f.tree.GetSelectionCount(), 3);
    EXPECT_EQ(f.tree.GetSelectedObject(0), nullptr) << "the category has no object";
    EXPECT_EQ(f.tree.GetSelectedObject(1), &f.textureB);
    EXPECT_EQ(f.tree.GetSelectedObject(2), &f.textureA);
    EXPECT_EQ(f.tree.GetSelectedObject(3), nullptr);
    // A new object for a selected item reaches the dialog through its queue.
    f.notified.clear();
    CTextureNode again;
    again.SetName("face.png");
    f.tree.SetTexture(&again);
    EXPECT_TRUE(f.notified.empty()) << "posted, not told at once";
    ASSERT_TRUE(ZWaitUntil([&] { return !f.notified.empty(); }));
    EXPECT_EQ(f.notified, std::vector<int32_t>{3});
    EXPECT_EQ(f.tree.GetSelectedObject(2), &again);
    f.tree.SetCategoryObject(CSceneTree::CategoryHeader, &f.materialA);
    EXPECT_EQ(CSceneTree::ObjectOf(f.tree.GetCategory(CSceneTree::CategoryHeader)), &f.materialA);
}
