/*
 * Shows the program's options in a modal dialog and puts them into effect. The constructor only
 * builds the pages; Execute fills the controls from the shared options record and runs the dialog.
 * On OK, StoreOptions writes the controls back to the record, and ApplyOptions then reads that
 * record to update the history lists, renderers and commands reached through FTarget. This order
 * must stay, as ApplyOptions does not look at the controls. Cancelling leaves both the record and
 * the target untouched.
 */
#include "optionsfrm.h"

#include "smfiledialog.h"
#include "smformlayout.h"
#include "smformpictures.h"
#include "smformtext.h"
#include "smhelp.h"
#include "smmodal.h"
#include "smshell.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <filesystem>

namespace {

const int SMOPTIONS_WIDTH = 539;
const int SMOPTIONS_HEIGHT = 310;

// The three makers below give each control its parent, which deletes it, and its object name. The
// caller still has to add it to a layout.
QCheckBox *MakeCheckBox(QWidget *parent, const char *name, const char *caption)
{
    QCheckBox *box = new QCheckBox(caption, parent);
    box->setObjectName(name);
    return box;
}

QLineEdit *MakeEdit(QWidget *parent, const char *name)
{
    QLineEdit *edit = new QLineEdit(parent);
    edit->setObjectName(name);
    return edit;
}

QGroupBox *MakeGroup(QWidget *parent, const char *name, const char *caption)
{
    QGroupBox *group = new QGroupBox(caption, parent);
    group->setObjectName(name);
    return group;
}

// The fixed-size dialog has room for its pages only with tight spacing.
template <typename Layout> Layout *Tight(Layout *layout)
{
    // Returns the layout it was given with its own type, so a call can wrap the construction and
    // the result still offers the grid's or box's own functions.
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(2);
    return layout;
}

QString Text(const SMString &text)
{
    return QString::fromUtf8(text.c_str());
}

SMString Stored(const QString &text)
{
    // Qt's text goes to UTF-8 here and Text reads it back as UTF-8, so letters beyond ASCII
    // survive the round trip. SMCutText is applied to the text before it is stored.
    return SMString(SMCutText(text.toStdString()).c_str());
}

// Deletes the oldest entries beyond the limit.
void Trim(std::vector<std::string> *list, int32_t limit)
{
    // The front of the list is kept: with a limit of 3, a list of five loses its last two. A null
    // list is skipped. A negative limit counts as 0 and empties the list; cast to size_t directly
    // it would become huge and trim nothing.
    if (list && list->size() > size_t(std::max(limit, 0)))
        list->resize(size_t(std::max(limit, 0)));
}

} // namespace

// The histories in the target are the caller's own lists, reached by pointer, so they must stay
// alive until Execute has returned.
TOptionsForm::TOptionsForm(QWidget *owner, SMOptionsTarget target)
    : QDialog(owner), FTarget(std::move(target))
{
    setWindowTitle("Orvanta Options");
    setFixedSize(SMOPTIONS_WIDTH, SMOPTIONS_HEIGHT);

    Panel1 = SMMakeWhitePanel(this, "Panel1");
    Panel1->setFixedWidth(130);
    QXWebImage1 = new TQXWebImage(Panel1);
    QXWebImage1->setObjectName("QXWebImage1");
    QXWebImage1->SetPicture(SMProductPicture(110, 140));
    QXWebImage2 = new TQXWebImage(Panel1);
    QXWebImage2->setObjectName("QXWebImage2");
    QXWebImage2->SetPicture(SMMakerPicture(110, 50));
    QVBoxLayout *panelLayout = new QVBoxLayout(Panel1);
    panelLayout->addWidget(QXWebImage1);
    panelLayout->addStretch();
    panelLayout->addWidget(QXWebImage2);

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName("PageControl1");

    // General.
    GeneralPage = new QWidget;
    // The page has no parent yet; addTab at the end of this block hands it to the tab control.
    GeneralPage->setObjectName("GeneralPage");
    QVBoxLayout *general = Tight(new QVBoxLayout(GeneralPage));
    QGroupBox *generalGroup = MakeGroup(GeneralPage, "GroupBox1", "General");
    QVBoxLayout *generalLayout = Tight(new QVBoxLayout(generalGroup));
    ReloadLastProjectCB =
        MakeCheckBox(generalGroup, "ReloadLastProjectCB", "&Reload last project at startup");
    generalLayout->addWidget(ReloadLastProjectCB);
    QHBoxLayout *history = new QHBoxLayout;
    HistoryCB = MakeCheckBox(generalGroup, "HistoryCB", "Recently &used file lists:");
    HistoryCountEdit = new TQXEdit(generalGroup);
    HistoryCountEdit->setObjectName("HistoryCountEdit");
    HistoryCountEdit->SetWidth(60);
    HistoryCountEdit->setFixedSize(60, 22);
    QLabel *entries = SMMakeLabel(generalGroup, "Label1", "&entries");
    // The label's shortcut has to move the focus to the part that takes the typing, not to the
    // frame around it.
    entries->setBuddy(HistoryCountEdit->GetEditPart());
    history->addWidget(HistoryCB);
    history->addWidget(HistoryCountEdit);
    history->addWidget(entries);
    history->addStretch();
    generalLayout->addLayout(history);
    general->addWidget(generalGroup);
    QGroupBox *editGroup = MakeGroup(GeneralPage, "GroupBox2", "Edit");
    QVBoxLayout *editLayout = Tight(new QVBoxLayout(editGroup));
    UpdateDuringEditCB = MakeCheckBox(editGroup, "UpdateDuringEditCB", "Update previe&w during edit");
    editLayout->addWidget(UpdateDuringEditCB);
    general->addWidget(editGroup);
    QGroupBox *saveGroup = MakeGroup(GeneralPage, "GroupBox3", "Save");
    QVBoxLayout *saveLayout = Tight(new QVBoxLayout(saveGroup));
    PromptForPropertiesCB = MakeCheckBox(saveGroup, "PromptForPropertiesCB", "&Prompt for properties");
    AlwaysBackupCB = MakeCheckBox(saveGroup, "AlwaysBackupCB", "Always create a &backup copy");
    saveLayout->addWidget(PromptForPropertiesCB);
    saveLayout->addWidget(AlwaysBackupCB);
    general->addWidget(saveGroup);
    general->addStretch();
    PageControl1->addTab(GeneralPage, "General");

    // Images (its tab is hidden whenever the dialog shows).
    ImagesPage = new QWidget;
    // Although the tab is hidden, Execute fills these controls and StoreOptions reads them back.
    // Removing a control means changing both, or its option would no longer be carried through.
    ImagesPage->setObjectName("ImagesPage");
    QVBoxLayout *images = Tight(new QVBoxLayout(ImagesPage));
    QGroupBox *editorGroup = MakeGroup(ImagesPage, "GroupBox4", "Image Editor");
    QGridLayout *editorLayout = Tight(new QGridLayout(editorGroup));
    ImageEditorTitleEdit = MakeEdit(editorGroup, "ImageEditorTitleEdit");
    ImageEditorLocationEdit = MakeEdit(editorGroup, "ImageEditorLocationEdit");
    ImageEditorBrowseBut = new QPushButton("&Browse...", editorGroup);
    ImageEditorBrowseBut->setObjectName("ImageEditorBrowseBut");
    QLabel *editorTitle = SMMakeLabel(editorGroup, "Label2", "&Title:");
    editorTitle->setBuddy(ImageEditorTitleEdit);
    QLabel *editorLocation = SMMakeLabel(editorGroup, "Label3", "&Location:");
    editorLocation->setBuddy(ImageEditorLocationEdit);
    editorLayout->addWidget(editorTitle, 0, 0);
    editorLayout->addWidget(ImageEditorTitleEdit, 0, 1);
    editorLayout->addWidget(editorLocation, 1, 0);
    editorLayout->addWidget(ImageEditorLocationEdit, 1, 1);
    editorLayout->addWidget(ImageEditorBrowseBut, 1, 2);
    images->addWidget(editorGroup);
    ReloadImagesOnActivateCB =
        MakeCheckBox(ImagesPage, "ReloadImagesOnActivateCB", "&Reload images when application is activated");
    images->addWidget(ReloadImagesOnActivateCB);
    images->addStretch();
    PageControl1->addTab(ImagesPage, "Images");
    connect(ImageEditorBrowseBut, &QPushButton::clicked, this, [this] { ImageEditorBrowseButClick(); });

    // OpenGL.
    OpenGLPage = new QWidget;
    OpenGLPage->setObjectName("OpenGLPage");
    QVBoxLayout *openGL = Tight(new QVBoxLayout(OpenGLPage));
    QLabel *picture = SMMakeLabel(OpenGLPage, "Image1", QString());
    picture->setPixmap(SMMakerPicture(160, 40));
    openGL->addWidget(picture);
    QGroupBox *renderGroup = MakeGroup(OpenGLPage, "GroupBox5", "Options");
    QVBoxLayout *renderLayout = Tight(new QVBoxLayout(renderGroup));
    HardwareCB = MakeCheckBox(renderGroup, "HardwareCB", "Use &hardware acceleration");
    TextureFilteringCB = MakeCheckBox(renderGroup, "TextureFilteringCB", "&Texture filtering");
    renderLayout->addWidget(HardwareCB);
    renderLayout->addWidget(TextureFilteringCB);
    openGL->addWidget(renderGroup);
    QGroupBox *textureGroup = MakeGroup(OpenGLPage, "GroupBox6", "Texture Display");
    QHBoxLayout *textureLayout = Tight(new QHBoxLayout(textureGroup));
    MaxTextureSizeCombo = new QComboBox(textureGroup);
    // Left empty here; Execute fills the list and selects the entry.
    MaxTextureSizeCombo->setObjectName("MaxTextureSizeCombo");
    QLabel *sizeLabel = SMMakeLabel(textureGroup, "Label4", "&Maximum texture size:");
    sizeLabel->setBuddy(MaxTextureSizeCombo);
    textureLayout->addWidget(sizeLabel);
    textureLayout->addWidget(MaxTextureSizeCombo);
    textureLayout->addWidget(SMMakeLabel(textureGroup, "Label5", "pixels"));
    textureLayout->addStretch();
    openGL->addWidget(textureGroup);
    openGL->addStretch();
    PageControl1->addTab(OpenGLPage, "OpenGL");

    // Default properties of new projects (its tab is never shown).
    TabSheet1 = new QWidget;
    // These edits also take part in Execute and StoreOptions, so the stored defaults pass through
    // them on every OK.
    TabSheet1->setObjectName("TabSheet1");
    QFormLayout *defaults = new QFormLayout(TabSheet1);
    Title = MakeEdit(TabSheet1, "Title");
    Category = MakeEdit(TabSheet1, "Category");
    Author = MakeEdit(TabSheet1, "Author");
    Company = MakeEdit(TabSheet1, "Company");
    Comments = new QPlainTextEdit(TabSheet1);
    Comments->setObjectName("Comments");
    Comments->setLineWrapMode(QPlainTextEdit::NoWrap);
    Comments->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Comments->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    defaults->addRow("&Title:", Title);
    defaults->addRow("Cat&egory:", Category);
    defaults->addRow("&Author:", Author);
    defaults->addRow("Co&mpany:", Company);
    defaults->addRow("&Comments:", Comments);
    PageControl1->addTab(TabSheet1, "Default Properties");
    // Possible only after addTab, because indexOf finds no index for a page that has not been
    // added.
    PageControl1->setTabVisible(PageControl1->indexOf(TabSheet1), false);

    OKBut = new QPushButton("OK", this);
    OKBut->setObjectName("OKBut");
    OKBut->setDefault(true);
    CancelBut = new QPushButton("Cancel", this);
    CancelBut->setObjectName("CancelBut");
    HelpBut = new QPushButton("Help", this);
    HelpBut->setObjectName("HelpBut");
    HelpBut->hide();
    // OK only closes the dialog. The storing is done by Execute once the modal run has returned.
    connect(OKBut, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBut, &QPushButton::clicked, this, &QDialog::reject);
    connect(HelpBut, &QPushButton::clicked, this, [this] { HelpButClick(); });

    QGridLayout *form = new QGridLayout(this);
    // The picture panel spans both rows, so it stands beside the pages and the buttons alike.
    form->addWidget(Panel1, 0, 0, 2, 1);
    form->addWidget(PageControl1, 0, 1);
    QHBoxLayout *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKBut);
    buttons->addWidget(CancelBut);
    buttons->addWidget(HelpBut);
    form->addLayout(buttons, 1, 1);
    // Extra width goes to the pages, while the picture panel keeps its fixed 130 pixels.
    form->setColumnStretch(1, 1);

    // Built and laid out, but hidden; the layout gives a hidden widget no room.
    QXWebImage2->hide();
}

// Returns true only after OK, when the options have been stored and applied. The controls are
// filled afresh on each call, so edits from a cancelled run do not come back.
bool TOptionsForm::Execute()
{
    SMAppOptions &options = SMGetAppOptions();
    HistoryCountEdit->SetDecimalPlaces(0);
    // The same range, 1 to 25, is written out again in StoreOptions; change both together.
    HistoryCountEdit->SetMin(1);
    HistoryCountEdit->SetMax(25);
    HistoryCountEdit->SetUseMin(true);
    HistoryCountEdit->SetUseMax(true);

    ReloadLastProjectCB->setChecked(options.ReloadLastProjectOnStartup);
    HistoryCB->setChecked(options.RecentlyUsedFileLists);
    UpdateDuringEditCB->setChecked(options.UpdatePreviewDuringEdit);
    PromptForPropertiesCB->setChecked(options.PromptForProperties);
    AlwaysBackupCB->setChecked(options.CreateBackups);
    HistoryCountEdit->SetValue(options.RecentlyUsedFileListMaxEntries);
    ImageEditorTitleEdit->setText(Text(options.ImageEditorTitle));
    ImageEditorLocationEdit->setText(Text(options.ImageEditorLocation));
    ReloadImagesOnActivateCB->setChecked(options.ReloadWhenActivated);
    // Any renderer type but 0 shows as ticked, and StoreOptions writes a tick as 1. A stored 2
    // would thus become 1 after OK, even if the user changed nothing.
    HardwareCB->setChecked(options.RendererType != 0);
    TextureFilteringCB->setChecked(options.TextureFiltering != 0);

    MaxTextureSizeCombo->setUpdatesEnabled(false);
    // Needed for a second run, which would otherwise add the sizes again after the first set.
    MaxTextureSizeCombo->clear();
    // Stays selected when the stored size is not in the table. OK then stores this default size in
    // place of the unlisted one.
    int selected = SMOPTIONS_DEFAULT_TEXTURE_INDEX;
    for (int i = 0; i < int(std::size(SMOPTIONS_TEXTURE_SIZES)); ++i) {
        // Entries must keep the table's order, because StoreOptions uses the selected index to
        // look the size up in the same table.
        MaxTextureSizeCombo->addItem(QString::number(SMOPTIONS_TEXTURE_SIZES[i]));
        if (SMOPTIONS_TEXTURE_SIZES[i] == options.MaxTextureSize)
            selected = i;
    }
    MaxTextureSizeCombo->setUpdatesEnabled(true);
    MaxTextureSizeCombo->setCurrentIndex(selected);

    Title->setText(Text(options.NewProjectTitle));
    Category->setText(Text(options.NewProjectCategory));
    Author->setText(Text(options.NewProjectAuthor));
    Company->setText(Text(options.NewProjectCompany));
    // The text as it was put into the edit is kept, because StoreOptions hands it to SMEditedText
    // together with the edit.
    FShownComments = options.NewProjectComments.c_str();
    Comments->setPlainText(QString::fromStdString(FShownComments));

    // Leaving here on a cancel is what keeps the record unchanged, since nothing has been written
    // to it so far.
    if (SMExecuteModal(this) != QDialog::Accepted)
        return false;
    // Store first: ApplyOptions takes the new values from the record.
    StoreOptions();
    ApplyOptions();
    return true;
}

void TOptionsForm::StoreOptions()
{
    SMAppOptions &options = SMGetAppOptions();
    options.ReloadLastProjectOnStartup = ReloadLastProjectCB->isChecked();
    options.RecentlyUsedFileLists = HistoryCB->isChecked();
    options.UpdatePreviewDuringEdit = UpdateDuringEditCB->isChecked();
    options.PromptForProperties = PromptForPropertiesCB->isChecked();
    options.CreateBackups = AlwaysBackupCB->isChecked();
    // Cut toward zero; the edit holds 1..25 once its text was accepted.
    double entries = std::clamp(HistoryCountEdit->GetValue(), 1.0, 25.0);
    // The value was limited before the cut, so 0.4 gives 1 and not 0, 7.9 gives 7, and 40 gives
    // 25.
    options.RecentlyUsedFileListMaxEntries = int32_t(entries);
    options.ImageEditorTitle = Stored(ImageEditorTitleEdit->text());
    options.ImageEditorLocation = Stored(ImageEditorLocationEdit->text());
    options.ReloadWhenActivated = ReloadImagesOnActivateCB->isChecked();
    options.RendererType = HardwareCB->isChecked() ? 1 : 0;
    options.TextureFiltering = TextureFilteringCB->isChecked() ? 1 : 0;
    int index = MaxTextureSizeCombo->currentIndex();
    // The index is -1 when nothing is selected, which would read before the start of the table;
    // the default entry is taken instead.
    options.MaxTextureSize = SMOPTIONS_TEXTURE_SIZES[index >= 0 ? index : SMOPTIONS_DEFAULT_TEXTURE_INDEX];
    options.NewProjectTitle = Stored(Title->text());
    options.NewProjectCategory = Stored(Category->text());
    options.NewProjectAuthor = Stored(Author->text());
    options.NewProjectCompany = Stored(Company->text());
    options.NewProjectComments = SMString(SMEditedText(Comments, FShownComments).c_str());
}

// Every pointer and callback of the target may be empty and is tested before use, so a caller can
// leave out what it does not have.
void TOptionsForm::ApplyOptions()
{
    const SMAppOptions &options = SMGetAppOptions();
    // Switching the lists off empties them at once; switching them on again later does not bring
    // the old entries back.
    if (!options.RecentlyUsedFileLists) {
        if (FTarget.FileHistory)
            FTarget.FileHistory->clear();
        if (FTarget.AudioHistory)
            FTarget.AudioHistory->clear();
    } else {
        // The limit holds for each list by itself: with 5 entries allowed, eight files and three
        // sounds become five files and three sounds.
        Trim(FTarget.FileHistory, options.RecentlyUsedFileListMaxEntries);
        Trim(FTarget.AudioHistory, options.RecentlyUsedFileListMaxEntries);
    }
    // The renderers are remade on every confirmation, changed or not.
    if (FTarget.RecreateDocumentRenderer)
        FTarget.RecreateDocumentRenderer();
    if (FTarget.SetPlayerRenderer)
        FTarget.SetPlayerRenderer(options.RendererType != 0 ? 1 : 0);
    // Comes last, so that the refresh sees the shortened lists and the new renderers.
    if (FTarget.UpdateUI)
        FTarget.UpdateUI();
}

void TOptionsForm::FormShow()
{
    // Done at each showing and not in the constructor, so a later run opens on the General page
    // again, whichever page was left open.
    PageControl1->setTabVisible(PageControl1->indexOf(ImagesPage), false);
    PageControl1->setCurrentWidget(GeneralPage);
}

void TOptionsForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    FormShow();
}

void TOptionsForm::ImageEditorBrowseButClick()
{
    // The dialog starts in the folder of the present program: "/usr/bin/editor" gives "/usr/bin".
    // An empty location, or a bare name without a folder, gives an empty start folder.
    std::filesystem::path location(ImageEditorLocationEdit->text().toStdString());
    SMOpenFileRequest request;
    request.Title = "Select Image Editor...";
    // Programs here carry no extension: every file is offered.
    request.Filter = "Programs|*|All Files (*.*)|*";
    request.InitialFolder = location.parent_path().string();
    request.HideReadOnly = true;
    request.PathMustExist = true;
    request.FileMustExist = true;
    std::string chosen;
    // On a cancel both edits keep their text.
    if (!SMShowOpenFileDialog(request, chosen))
        return;
    // The title is replaced by the chosen file's name, so "/usr/bin/editor" gives "editor", even
    // over a title typed before. Only the edits change here; the options follow on OK.
    ImageEditorTitleEdit->setText(QString::fromStdString(std::filesystem::path(chosen).filename().string()));
    ImageEditorLocationEdit->setText(QString::fromStdString(chosen));
}

void TOptionsForm::HelpButClick()
{
    HelpShowKeyword("OptionsDialog");
}
