#pragma once
// What the engine needs of the application shell: its options record, the
// document window that owns a body generator and its two photo views, and
// the window whose document the main window's commands act on. The shell
// implements SMDocumentWindow with its own document window; the engine
// keeps no window code of its own.

#include "smstring.h"

#include <cstdint>

class SMBodyGenerator;
class SMRenderWindow;

// The preview window; null when there is none.
using SMWindowHandle = SMRenderWindow *;

// The application's single options record: the program's constants and
// the user's options, which the settings file keeps between runs.
struct SMAppOptions
{
    // Not stored: sound output and volume of new speech players.
    bool SoundOn = true;
    float Volume = 1.0f;
    // Major in bits 24..31, minor in 16..23, build in 0..15; written into
    // every project file.
    uint32_t Version = 0x01000025;
    SMString ProductName = "Orvanta";
    // Captions, and the name of the single-instance channel.
    SMString Title = "Orvanta";
    SMString ProjectSignature = "Orvanta\n";
    // Without the point.
    SMString ProjectExtension = "orv";
    SMString ProjectFilter = ProductName + " Files (*." + ProjectExtension + ")|*." + ProjectExtension;
    SMString BackupExtension = "bak";
    // Last folders used.
    SMString ImagesFolder;
    SMString ModelsFolder;
    SMString ExportedFilesFolder;
    SMString SoundsFolder;
    // 0 new, 1 last project, 2 open existing.
    int32_t WelcomeSelectedOption = 0;
    bool WelcomeDisplayAtStartup = true;
    int32_t ExportTextureSize = 512;
    int32_t ExportSubdivisionLevel = 0;
    // Not stored.
    int32_t ExportImageQuality = 55;
    bool ExportSingleMesh = true;
    // Not stored: 0 none, 1 slow, 2 medium, 3 fast.
    int32_t SpinSpeed = 0;
    // The current speech sound.
    SMString SoundFileName;
    // The program that opens the mail client's compose window.
    SMString MailLauncher = "/usr/bin/xdg-email";
    bool ModelWizard = true;
    bool Explorer = true;
    bool ReloadLastProjectOnStartup = false;
    bool RecentlyUsedFileLists = true;
    int32_t RecentlyUsedFileListMaxEntries = 10;
    bool PromptForProperties = false;
    bool CreateBackups = false;
    SMString ImageEditorTitle;
    SMString ImageEditorLocation;
    bool ReloadWhenActivated = false;
    int32_t SnapshotWidth = 640;
    int32_t SnapshotHeight = 480;

    // "major.minor.build", each in decimal.
    SMString GetVersionString() const;

    // 0 software, 1 OpenGL, 2 Direct3D 8.
    int32_t RendererType = 0;
    int32_t MaxTextureSize = 512;
    uint8_t TextureFiltering = 0;
    // JPEG quality of the textures of exported scenes.
    int32_t TextureQuality = 55;
    // 0x00RRGGBB.
    uint32_t PreviewBackground = 0xFFFFFF;
    // Copied by every new body generator.
    SMString NewProjectTitle;
    SMString NewProjectCategory;
    SMString NewProjectAuthor;
    SMString NewProjectCompany;
    SMString NewProjectComments;
    // Photo view colours, 0xRRGGBB.
    uint32_t SelectedPointColour = 0xFF0000;
    uint32_t KeyPointColour = 0x0000FF;
    uint32_t PointColour = 0xFFFF00;
    uint32_t OutlineColour = 0x00FF00;
    uint32_t BackgroundColour = 0xFFFFFF;
    uint32_t SilhouetteColour = 0x888888;
    uint32_t BlendMarkerColour = 0xFF0000;
    bool UpdatePreviewDuringEdit = true;
    // The built-in perimeter set a new project copies: 0 minimum .. 3 high detail.
    int32_t PerimeterIndex = 0;
};

SMAppOptions &SMGetAppOptions();

// The document window as the engine sees it.
class SMDocumentWindow
{
  public:
    virtual ~SMDocumentWindow() = default;
    virtual SMBodyGenerator *GetBodyGenerator() = 0;
    // Repaints both photo views at once.
    virtual void RepaintPhotoViews() = 0;
    // Asks for the 3-D preview pane to be repainted.
    virtual void InvalidatePreview() = 0;
    // False once the window is being closed.
    virtual bool IsReady() const = 0;
};

// The window whose document the main window's commands act on; null when
// there is none. The shell sets it; the undo records read it.
SMDocumentWindow *SMGetActiveDocumentWindow();
void SMSetActiveDocumentWindow(SMDocumentWindow *window);
