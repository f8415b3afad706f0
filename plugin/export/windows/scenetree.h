#pragma once
// The tree through which the user picks the world objects whose export
// settings the property pages show: the header, the background, materials,
// scene nodes with their hierarchy, textures and sounds, each below its
// category item. Several items may be selected with Shift (a range from the anchor)
// and Ctrl (toggling), but only within one branch below the top level;
// clicking a category selects it with everything below it. Each item holds
// the world object it stands for.

#include <QTreeWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

class CChunkNode;
class CMaterialNode;
class CSceneNode;
class CTextureNode;

class CSceneTree : public QTreeWidget
{
  public:
    // The category items the dialog fills; None is for what has no category.
    enum Category
    {
        CategoryHeader = 1,
        CategoryBackground = 2,
        CategoryMaterials = 3,
        CategoryScene = 4,
        CategoryTextures = 5,
        CategorySounds = 6,
        CategoryCount = 7
    };

    explicit CSceneTree(QWidget *parent = nullptr);

    // The dialog's side: told after every selection change with the number
    // of selected items (at once), and once more through its event queue
    // when an object of a selected item changed; asked before the caret moves.
    void SetSelectionListener(std::function<void(int32_t)> listener) { FChanged = std::move(listener); }
    void SetChangingListener(std::function<void()> listener) { FChanging = std::move(listener); }

    // Creates the six category items, "Header" to "Sounds".
    void AddCategories();
    QTreeWidgetItem *GetCategory(int index) const;

    // Filling, as objects enter the world.
    void AddMaterial(CMaterialNode *material);
    // Binds the item named as the node below "Scene"; false when none.
    bool UpdateNode(CSceneNode *node);
    void InsertNodes(CChunkNode *first);
    // Inserts an item for a node that has none yet, below the item of its
    // nearest ancestor that has one (else below "Scene"), with its children.
    void AddNode(CSceneNode *node);
    // Every item with an object shows the icon whose index imageOf answers
    // for it; -1 keeps the item's icon. Only the items made or given an
    // object since the last call are asked about: an icon depends on the
    // object alone, and a world of many objects is filled one at a time.
    void UpdateIcons(const std::function<int(const CChunkNode *)> &imageOf);
    const QIcon *GetIcon(int index) const;
    void SetTexture(CTextureNode *texture);
    // The item of a sound under "Sounds", made when it has none.
    void SetSound(CChunkNode *sound, const std::string &name);
    void SetCategoryObject(int index, CChunkNode *object);
    int AddIcon(const QIcon &icon);

    // The selection, in selection order; the first is the range anchor.
    int32_t GetSelectionCount() const { return int32_t(FSelection.size()); }
    // The object of the i-th selected item; null past the end.
    CChunkNode *GetSelectedObject(int32_t index) const;
    const std::vector<QTreeWidgetItem *> &GetSelection() const { return FSelection; }
    static CChunkNode *ObjectOf(const QTreeWidgetItem *item);

    // The rules, public for the dialog and the tests.
    QTreeWidgetItem *FindChildByName(QTreeWidgetItem *start, const std::string &name) const;
    void InsertSubtree(CChunkNode *first, QTreeWidgetItem *parent);
    static QTreeWidgetItem *GetTopLevelAncestor(QTreeWidgetItem *item);
    void SelectOnly(QTreeWidgetItem *item);
    void AddToSelection(QTreeWidgetItem *item);
    void RemoveFromSelection(QTreeWidgetItem *item);
    void SelectRange(QTreeWidgetItem *item);
    void SelectSubtree(QTreeWidgetItem *item);
    bool IsSelected(QTreeWidgetItem *item) const;

  protected:
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

  private:
    // Whether the caret may move to the item with the modifiers held.
    bool AllowChange(QTreeWidgetItem *item);
    void OnSelChanged(QTreeWidgetItem *previous, QTreeWidgetItem *item);
    void ClearSelection();
    void Append(QTreeWidgetItem *item);
    void NotifySelection(QTreeWidgetItem *item);
    // Moves the caret without changing which items are selected.
    void MoveCaretOnly(QTreeWidgetItem *target);
    QTreeWidgetItem *InsertSorted(int category, QTreeWidgetItem *parent, const std::string &name,
                                  CChunkNode *object);
    void SetObject(QTreeWidgetItem *item, CChunkNode *object);
    // FindChildByName from a category item, through the category's name index.
    QTreeWidgetItem *FindInCategory(int category, const std::string &name) const;

    bool FInternal = false;
    bool FShift = false;
    bool FCtrl = false;
    std::vector<QTreeWidgetItem *> FSelection;
    QTreeWidgetItem *FCategories[CategoryCount] = {};
    std::vector<QIcon> FIcons;
    // The items below each category by name, so that filling stays linear;
    // items are never removed from the tree.
    std::unordered_map<std::string, std::vector<QTreeWidgetItem *>> FNamed[CategoryCount];
    std::vector<QTreeWidgetItem *> FIconsPending;
    std::function<void(int32_t)> FChanged;
    std::function<void()> FChanging;
};
