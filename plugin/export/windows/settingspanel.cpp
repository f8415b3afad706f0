/*
 * Joins the object tree with a tab sheet of property pages and an Apply button. Objects arrive
 * through OnTreeObject and become tree items; a change of selection comes back through the tree's
 * listener to OnSelectionChanged, which lets the session bind the objects and shows the pages it
 * returns. Edits in a page reach UpdateApply, and OnApply saves them, hands them to the session
 * and loads the pages again. FWindows owns one window per registered page for the panel's whole
 * life, while FShown lists those now in the sheet.
 */
#include "settingspanel.h"

#include "chunknode.h"
#include "exportsession.h"
#include "materialnode.h"
#include "propertyfile.h"
#include "propertypages.h"
#include "scenenode.h"
#include "scenetree.h"
#include "soundresource.h"
#include "texturenodes.h"
#include "zentraapp.h"
#include "zwindowsui.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

namespace {

// The panel's layout in dialog units: the tree on the left, the sheet on
// the right with "Apply" below it.
constexpr int TREE_WIDTH = 120;
constexpr int GAP = 6;
constexpr int SHEET_HEIGHT = 178;
constexpr int BUTTON_HEIGHT = 14;

} // namespace

QSize CSettingsPanel::PanelSize(const QFont &font)
{
    const CDialogUnits units(font);
    const QSize page = CPageWindow::PageSize(font);
    // The constructor subtracts the tree and the gap again, which leaves the sheet 8 pixels wider
    // than a page. The height is 178 + 4 + 14 = 196 dialog units.
    return QSize(units.X(TREE_WIDTH + GAP) + page.width() + 8, units.Y(SHEET_HEIGHT + 4 + BUTTON_HEIGHT));
}

CSettingsPanel::CSettingsPanel(CExportDialog &session, QWidget *parent) : QWidget(parent), FSession(session)
{
    setObjectName(QStringLiteral("settings"));
    const CDialogUnits units(font());
    const QSize size = PanelSize(font());
    resize(size);
    FTree = new CSceneTree(this);
    FTree->setObjectName(QStringLiteral("tree"));
    FTree->setGeometry(0, 0, units.X(TREE_WIDTH), size.height());
    // Has to come before the first object arrives, since the tree files objects below these items.
    FTree->AddCategories();
    const int sheetLeft = units.X(TREE_WIDTH + GAP);
    FSheet = new QTabWidget(this);
    FSheet->setObjectName(QStringLiteral("sheet"));
    FSheet->setGeometry(sheetLeft, 0, size.width() - sheetLeft, units.Y(SHEET_HEIGHT));
    FApply = new QPushButton(QStringLiteral("Apply"), this);
    FApply->setObjectName(QStringLiteral("apply"));
    // Otherwise Enter in a surrounding dialog could press this button; keyPressEvent decides about
    // Enter instead.
    FApply->setAutoDefault(false);
    FApply->setEnabled(false);
    const QRect button = units.Rect(0, 0, 50, BUTTON_HEIGHT);
    FApply->setGeometry(size.width() - button.width(), size.height() - button.height(), button.width(),
                        button.height());
    connect(FApply, &QPushButton::clicked, this, [this] { OnApply(); });

    // One window per registered page; each icon enters the tree's images.
    CZentraApp &app = ZentraApp();
    for (int32_t i = 0; i < app.GetPageCount(); ++i) {
        CZentraProperties *page = app.GetPage(i);
        std::unique_ptr<CPageWindow> window = MakePageWindow(*page);
        window->SetChangeHandler([this] { UpdateApply(); });
        window->hide();
        // The index ties the page to its icon in the tree; OnTreeObject reads it back to choose an
        // object's icon.
        page->SetImageIndex(FTree->AddIcon(PageIcon(page->GetTag())));
        FWindows[page] = std::move(window);
    }
    // Set after the windows exist, because OnSelectionChanged looks them up. The direct call that
    // follows brings sheet and button in line with the empty selection.
    FTree->SetSelectionListener([this](int32_t) { OnSelectionChanged(); });
    OnSelectionChanged();
}

CSettingsPanel::~CSettingsPanel()
{
    // The tree is a child widget and outlives this destructor's body, so it must not call back
    // into a panel whose members are gone.
    FTree->SetSelectionListener(nullptr);
    for (auto &[page, window] : FWindows) {
        // The icons go away with the tree, so the pages, which belong to the application, must not
        // keep an index into them.
        const_cast<CZentraProperties *>(page)->SetImageIndex(-1);
        // The sheet must not delete what the map owns.
        const int index = FSheet->indexOf(window.get());
        if (index >= 0)
            FSheet->removeTab(index);
        window->setParent(nullptr);
    }
    FWindows.clear();
}

CPageWindow *CSettingsPanel::WindowOf(const CZentraProperties *page) const
{
    // Callers use the result without a test, so the pages the session returns must be among those
    // registered when the panel was built.
    const auto found = FWindows.find(page);
    return found == FWindows.end() ? nullptr : found->second.get();
}

void CSettingsPanel::OnTreeObject(int32_t kind, CChunkNode *object)
{
    switch (kind) {
    case ZEXPORT_SECTION_HEADER:
        FTree->SetCategoryObject(CSceneTree::CategoryHeader, object);
        break;
    case ZEXPORT_SECTION_BACKGROUND:
        FTree->SetCategoryObject(CSceneTree::CategoryBackground, object);
        break;
    case ZEXPORT_SECTION_MATERIAL:
        FTree->AddMaterial(static_cast<CMaterialNode *>(object));
        break;
    case ZEXPORT_SECTION_NODE: {
        auto *node = dynamic_cast<CSceneNode *>(object);
        // Rebinds the item of that name if there is one, so a node reported twice does not appear
        // twice.
        if (node && !FTree->UpdateNode(node))
            FTree->AddNode(node);
        break;
    }
    case ZEXPORT_SECTION_TEXTURE:
        FTree->SetTexture(static_cast<CTextureNode *>(object));
        break;
    case ZEXPORT_SECTION_SOUND:
        // A sound without a name is filed under the empty string, because a std::string cannot be
        // built from null.
        if (auto *sound = dynamic_cast<CSoundResource *>(object))
            FTree->SetSound(sound, sound->GetName() ? sound->GetName() : "");
        break;
    default:
        // Nothing was added, so the icon update is skipped.
        return;
    }
    CZentraApp &app = ZentraApp();
    FTree->UpdateIcons([&app](const CChunkNode *node) {
        // The first page along the class chain that has an icon.
        for (int32_t depth = 0;; ++depth) {
            // Tag 0 ends the chain, and -1 then leaves the item's icon as it is. A page without an
            // image does not end the search; the next tag is tried.
            const uint32_t tag = node->GetTagAt(depth);
            if (tag == 0)
                return -1;
            if (CZentraProperties *page = app.FindPage(tag); page && page->GetImageIndex() >= 0)
                return int(page->GetImageIndex());
        }
    });
}

void CSettingsPanel::OnSelectionChanged()
{
    std::vector<CChunkNode *> objects;
    bool withoutObject = false;
    for (int32_t i = 0; i < FTree->GetSelectionCount(); ++i) {
        CChunkNode *object = FTree->GetSelectedObject(i);
        // A category that was given no object counts as selected too. Its null stays in the list,
        // and the flag tells the session about it.
        withoutObject = withoutObject || !object;
        objects.push_back(object);
    }
    bool changed = false;
    const std::vector<CZentraProperties *> pages = FSession.BindSelection(objects, withoutObject, changed);
    // The order counts as well. When the same pages stay, the sheet is not rebuilt and the user
    // keeps the current tab.
    if (pages != FShown) {
        // The old pages leave while FShown still names them, from last to first. removeTab does
        // not delete the window, so it can be shown again later.
        for (auto page = FShown.rbegin(); page != FShown.rend(); ++page) {
            (*page)->ClearModified();
            CPageWindow *window = WindowOf(*page);
            window->Load(true);
            FSheet->removeTab(FSheet->indexOf(window));
        }
        FShown = pages;
        for (CZentraProperties *page : FShown) {
            CPageWindow *window = WindowOf(page);
            window->Load(true);
            FSheet->addTab(window, PageIcon(page->GetTag()), window->GetCaption());
        }
        FSheet->setCurrentIndex(0);
        // Rebuilding the tabs may move the focus; giving it back lets the arrow keys go on through
        // the tree. While the panel is hidden, as during construction, this is left out.
        if (isVisible())
            FTree->setFocus();
    } else {
        for (CZentraProperties *page : FShown)
            WindowOf(page)->Load(changed);
    }
    UpdateApply();
}

void CSettingsPanel::UpdateApply()
{
    bool modified = false;
    for (const CZentraProperties *page : FShown)
        modified = modified || page->IsModified();
    // Needs both an edited page and the session's consent, so a change in either calls for another
    // UpdateApply.
    FApply->setEnabled(modified && FSession.IsApplyAllowed());
}

void CSettingsPanel::OnApply()
{
    // The button shows the state of the last UpdateApply, so the session is asked again at the
    // moment of applying.
    if (!FSession.IsApplyAllowed())
        return;
    // What the user edited goes into the pages' values first.
    for (CZentraProperties *page : FShown)
        if (page->IsModified())
            WindowOf(page)->Save();
    std::vector<CChunkNode *> objects;
    // Unlike in OnSelectionChanged, items without an object are left out here, so the session gets
    // no null pointers.
    for (int32_t i = 0; i < FTree->GetSelectionCount(); ++i)
        if (CChunkNode *object = FTree->GetSelectedObject(i))
            objects.push_back(object);
    FSession.OnApply(FShown, objects);
    // Loaded only after the session has applied the values, so the fields show what the pages hold
    // now; the button is then set from their new state.
    for (CZentraProperties *page : FShown)
        WindowOf(page)->Load(true);
    UpdateApply();
}

void CSettingsPanel::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        auto *edit = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        // Applies just for an editable field inside this panel; any other Enter goes on to the
        // base class. It is accepted even while Apply is disabled, or it would travel on to the
        // dialog and could press its default button.
        if (edit && !edit->isReadOnly() && isAncestorOf(edit)) {
            if (FApply->isEnabled())
                OnApply();
            event->accept();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}
