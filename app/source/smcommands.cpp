/*
 * Keeps the fixed tables of commands, menus and toolbars, and works out from the current document
 * and player how each command should look. The tables refer to commands by name, and a lookup map
 * built on first use turns a name into its row number, which is also the slot of that command's
 * changeable state. A state object starts with the captions and hints of the table, and the
 * refresh function then overwrites flags and some captions in it each time it is called. Fields
 * the refresh does not write keep whatever they held before. The refresh also returns the window
 * caption and status texts, while small helpers split entry lists, captions, hints and paths.
 */
#include "smcommands.h"

#include <cmath>
#include <cstdio>
#include <unordered_map>

// The number in the third column of each command row is a position in this list, so dxEditUndo
// with 1 belongs to "Edit" and dxMorphReset with 8 to "Morph". Reordering the list would move
// commands to another category without any compile error.
const char *const SMCOMMAND_CATEGORIES[9] = {"File", "Edit",   "View",  "Window", "Help",
                                             "3D",   "Speech", "Image", "Morph"};

// clang-format off
const SMCommandItem SMCOMMAND_ITEMS[] = {
    {"dxFileNew", SMCommandKind::Button, 0, "&New...", "Ctrl+N", "New|Create a new model", "dxFileNewClick"},
    {"dxFileOpen", SMCommandKind::Button, 0, "&Open...", "Ctrl+O", "Open|Open an existing model", "dxFileOpenClick"},
    {"dxFileSave", SMCommandKind::Button, 0, "&Save", "Ctrl+S", "Save|Save the current model", "dxFileSaveClick"},
    {"dxFileSaveAs", SMCommandKind::Button, 0, "Save &As...", "", "Save As|Save the current model with a different filename", "dxFileSaveAsClick"},
    {"dxFileClose", SMCommandKind::Button, 0, "&Close", "", "Close|Close the current model", "dxFileCloseClick"},
    {"dxFileExit", SMCommandKind::Button, 0, "E&xit", "", "Exit|Exit the application", "dxFileExitClick"},
    {"dxFileHistory", SMCommandKind::List, 0, "File History", "", "", "dxFileHistoryClick"},
    {"dxReopen", SMCommandKind::Submenu, 0, "&Reopen", "", "", ""},
    {"dxFileMenu", SMCommandKind::Submenu, 0, "&File", "", "", ""},
    {"dxEditMenu", SMCommandKind::Submenu, 0, "&Edit", "", "", ""},
    {"dxZentExport", SMCommandKind::Button, 0, "Zentra Internet File...", "", "Zentra|Create a Zentra Internet File", "dxZentExportClick"},
    {"dxSolExport", SMCommandKind::Button, 0, "solPlayer File...", "Ctrl+E", "Create a SOL File for playback in solPlayer", "dxSolExportClick"},
    {"dxHTMLSaveAs", SMCommandKind::Button, 0, "Save As &Web Page...", "", "Save As Web Page|Save As a Web Page which uses the Zentra player", "dxHTMLSaveAsClick"},
    {"dxHTMLPreview", SMCommandKind::Button, 0, "Web Page Pre&view", "", "", "dxHTMLPreviewClick"},
    {"dxExportMenu", SMCommandKind::Submenu, 0, "&Export", "", "", ""},
    {"dxSendToMenu", SMCommandKind::Submenu, 0, "Sen&d To", "", "", ""},
    {"dxMailRecipient", SMCommandKind::Button, 0, "Send &Parlomail...", "Ctrl+T", "Send Parlomail|Send Parlomail (Recipient will require solPlayer)", "dxMailRecipientClick"},
    {"dxProperties", SMCommandKind::Button, 0, "P&roperties", "", "Properties|View properties for the current model", "dxPropertiesClick"},
    {"dx3DSExport", SMCommandKind::Button, 0, "&3D Studio Model...", "", "", "dx3DSExportClick"},
    {"dxQMVExport", SMCommandKind::Button, 0, "Export &QMV Player File...", "", "", "dxQMVExportClick"},
    {"dxVRMLExport", SMCommandKind::Button, 0, "&VRML File...", "", "", "dxVRMLExportClick"},
    {"dxSTLExport", SMCommandKind::Button, 0, "&StereoLitho Geometry...", "", "", "dxSTLExportClick"},
    {"dxOBJExport", SMCommandKind::Button, 0, "Alias/Wavefront...", "", "", "dxOBJExportClick"},
    {"dxRAWExport", SMCommandKind::Button, 0, "RAW....", "", "RAW.", "dxRAWExportClick"},
    {"dxRAXExport", SMCommandKind::Button, 0, "&Extended RAW...", "", "", "dxRAXExportClick"},
    {"dxXExport", SMCommandKind::Button, 0, "DirectX File...", "", "", "dxXExportClick"},
    {"dxMAXExport", SMCommandKind::Button, 0, "&3D Studio MAX...", "", "", "dxMAXExportClick"},
    {"dxEditUndo", SMCommandKind::Button, 1, "&Undo", "Ctrl+Z", "", "dxEditUndoClick"},
    {"dxEditRedo", SMCommandKind::Button, 1, "&Redo", "Ctrl+Y", "", "dxEditRedoClick"},
    {"dxEditStep1", SMCommandKind::Button, 1, "Step 1 - &Scale to Images", "Ctrl+A", "", "dxEditStep1Click"},
    {"dxEditStep2", SMCommandKind::Button, 1, "Step 2 - &Position Features on Images", "Ctrl+B", "", "dxEditStep2Click"},
    {"dxEditStep3", SMCommandKind::Button, 1, "Step 3 - Freehand &Modelling", "Ctrl+M", "", "dxEditStep3Click"},
    {"dxBarEditMode", SMCommandKind::Submenu, 1, "Mo&de", "", "", ""},
    {"dxOptions", SMCommandKind::Button, 1, "&Options", "", "Options|Display application options", "dxOptionsClick"},
    {"dxGlassesWizard", SMCommandKind::Button, 1, "Spectacles &Wizard...", "", "", "dxGlassesWizardClick"},
    {"dxBackgroundWizard", SMCommandKind::Button, 1, "&Background Image Wizard...", "", "", ""},
    {"dxViewStatusBar", SMCommandKind::Button, 2, "&Status Bar", "", "Status Bar|Show/Hide the Status Bar", "dxViewStatusBarClick"},
    {"dxViewToolbarList", SMCommandKind::ToolbarList, 2, "&Toolbars", "", "", ""},
    {"dxViewMenu", SMCommandKind::Submenu, 2, "&View", "", "", ""},
    {"dxPointsLow", SMCommandKind::Button, 2, "&Low Points", "F3", "Low Points|Show low-detail editing points", "dxPointsLowClick"},
    {"dxPointsHigh", SMCommandKind::Button, 2, "&All Points", "F5", "All Points|Show all editing points", "dxPointsHighClick"},
    {"dxPointsMedium", SMCommandKind::Button, 2, "&Medium Points", "F4", "Medium Points|Show medium-detail editing points", "dxPointsMediumClick"},
    {"dxViewZoomIn", SMCommandKind::Button, 2, "&Zoom In", "[", "Zoom In|Zoom into the current window", "dxViewZoomInClick"},
    {"dxViewZoomOut", SMCommandKind::Button, 2, "Zoom &Out", "]", "Zoom Out|Zoom out of the current window", "dxViewZoomOutClick"},
    {"dxViewFitImage", SMCommandKind::Button, 2, "&Fit Image", "", "", "dxViewFitImageClick"},
    {"dxHelpModelWizard", SMCommandKind::Button, 2, "Model &Wizard", "", "Model Wizard||Show/hide the Model Wizard", "dxHelpModelWizardClick"},
    {"dxExplorer", SMCommandKind::Button, 2, "Mo&rphing Studio", "", "", "dxExplorerClick"},
    {"dxViewZoom100", SMCommandKind::Button, 2, "100%", "", "", "dxViewZoom100Click"},
    {"dxViewZoomMenu", SMCommandKind::Submenu, 2, "&Quick Zoom", "", "", ""},
    {"dxViewZoom200", SMCommandKind::Button, 2, "200%", "", "", "dxViewZoom200Click"},
    {"dxViewZoom400", SMCommandKind::Button, 2, "400%", "", "", "dxViewZoom400Click"},
    {"dxViewZoom150", SMCommandKind::Button, 2, "150%", "", "", "dxViewZoom150Click"},
    {"dxViewZoom800", SMCommandKind::Button, 2, "800%", "", "", "dxViewZoom800Click"},
    {"dxViewZoom50", SMCommandKind::Button, 2, "50%", "", "", "dxViewZoom50Click"},
    {"dxViewZoom25", SMCommandKind::Button, 2, "25%", "", "", "dxViewZoom25Click"},
    {"dxViewZoom75", SMCommandKind::Button, 2, "75%", "", "", "dxViewZoom75Click"},
    {"dxWindowFront", SMCommandKind::Button, 3, "&Front", "Ctrl+1", "Front|Show the front image window", "dxWindowFrontClick"},
    {"dxWindowFrontRight", SMCommandKind::Button, 3, "Front and Right &Profile", "Ctrl+2", "Front and Right Profile|Show the front and right profile image windows", "dxWindowFrontRightClick"},
    {"dxWindowRight", SMCommandKind::Button, 3, "&Right Profile", "Ctrl+3", "Right Profile|Show the right profile image window", "dxWindowRightClick"},
    {"dxWindowFrontPreview", SMCommandKind::Button, 3, "Front and 3&D", "Ctrl+4", "Front and 3D|Show the front image window and the 3D model window", "dxWindowFrontPreviewClick"},
    {"dxWindowRightPreview", SMCommandKind::Button, 3, "Right Pr&ofile and 3D", "Ctrl+5", "Right Pr&ofile and 3D|Show the right profile image window and the 3D window", "dxWindowRightPreviewClick"},
    {"dxWindowPreview", SMCommandKind::Button, 3, "&3D", "Ctrl+6", "3D|Show the 3D window", "dxWindowPreviewClick"},
    {"dxWindowAll", SMCommandKind::Button, 3, "&All", "Ctrl+7", "All|Show both image windows and the 3D window", "dxWindowAllClick"},
    {"dxWindowMenu", SMCommandKind::Submenu, 3, "&Window", "", "", ""},
    {"dxHelpContents", SMCommandKind::Button, 4, "&Contents", "F1", "Contents|Show Help Contents and Index", "dxHelpContentsClick"},
    {"dxHelpWelcome", SMCommandKind::Button, 4, "&Welcome to Orvanta...", "", "Welcome to Orvanta|Display the welcome screen", "dxHelpWelcomeClick"},
    {"dxHelpReadMe", SMCommandKind::Button, 4, "&Read Me File...", "", "Read Me File|Show the Read Me File", "dxHelpReadMeClick"},
    {"dxBarSubItem2", SMCommandKind::Submenu, 4, "Solmarinth &on the Web", "", "", ""},
    {"dxHelpBugReport", SMCommandKind::Button, 4, "Submit &Bug Report", "", "", "dxHelpBugReportClick"},
    {"dxHelpAbout", SMCommandKind::Button, 4, "&About", "", "About|Display application and version information", "dxHelpAboutClick"},
    {"dxHelpMenu", SMCommandKind::Submenu, 4, "&Help", "", "", ""},
    {"dxWebProducts", SMCommandKind::Button, 4, "&Product News", "", "https://www.solmarinth.example/news/", "dxWebLinkClick"},
    {"dxWebDemos", SMCommandKind::Button, 4, "&Demos and Downloads Page", "", "https://www.solmarinth.example/downloads/", "dxWebLinkClick"},
    {"dxWebHome", SMCommandKind::Button, 4, "Solmarinth &Home Page", "", "https://www.solmarinth.example/", "dxWebLinkClick"},
    {"dxHelpSearch", SMCommandKind::Button, 4, "&Search for Help On...", "Shift+F1", "", "dxHelpSearchClick"},
    {"dxHelpKeyboard", SMCommandKind::Button, 4, "&Keyboard Reference", "", "Keyboard Reference|Show Keyboard Reference", "dxHelpKeyboardClick"},
    {"dxHelpOnHelp", SMCommandKind::Button, 4, "&How to use Help", "", "", ""},
    {"dxWebOrvanta", SMCommandKind::Button, 4, "Orvanta Home &Page", "", "https://www.orvanta.example/", ""},
    {"dxWebOrvantaSupport", SMCommandKind::Button, 4, "Orvanta Technical &Support", "", "https://www.orvanta.example/support/", ""},
    {"dxRenderMenu", SMCommandKind::Submenu, 5, "R&endering", "", "", ""},
    {"dxRenderSoftware", SMCommandKind::Button, 5, "&Software Rendering", "Ctrl+F1", "Software|Use software rendering to display the model", "dxRenderSoftwareClick"},
    {"dxRenderOpenGL", SMCommandKind::Button, 5, "&OpenGL", "Ctrl+F2", "OpenGL|Using OpenGL rendering to display the model", "dxRenderOpenGLClick"},
    {"dxCameraMenu", SMCommandKind::Submenu, 5, "&Camera", "", "", ""},
    {"dxCameraFront", SMCommandKind::Button, 5, "&Front", "1", "Front|View from the front", "dxCameraFrontClick"},
    {"dxCameraLeft", SMCommandKind::Button, 5, "&Left", "2", "Left|View from the left", "dxCameraLeftClick"},
    {"dxCameraRight", SMCommandKind::Button, 5, "&Right", "3", "Right|View from the right", "dxCameraRightClick"},
    {"dxCameraBack", SMCommandKind::Button, 5, "&Back", "4", "Back|View from behind", "dxCameraBackClick"},
    {"dxCameraTop", SMCommandKind::Button, 5, "&Top", "5", "Top|View from above", "dxCameraTopClick"},
    {"dxCameraBottom", SMCommandKind::Button, 5, "B&ottom", "6", "Bottom|View from below", "dxCameraBottomClick"},
    {"dxCameraPan", SMCommandKind::Button, 5, "&Pan", "P", "Pan|Pan the 3D view", "dxCameraPanClick"},
    {"dxCameraRotate", SMCommandKind::Button, 5, "&Rotate", "C", "Rotate|Rotate the 3D view", "dxCameraRotateClick"},
    {"dxCameraZoom", SMCommandKind::Button, 5, "&Zoom", "Z", "Zoom|Zoom the 3D view", "dxCameraZoomClick"},
    {"dxMeshMenu", SMCommandKind::Submenu, 5, "&Detail", "", "", ""},
    {"dxMeshHigh", SMCommandKind::Button, 5, "&High", "F12", "High Detail|Show the model with high-detail", "dxMeshHighClick"},
    {"dxMeshMedium", SMCommandKind::Button, 5, "&Medium", "F11", "Medium Detail|Show the model with medium detail", "dxMeshMediumClick"},
    {"dxMeshLow", SMCommandKind::Button, 5, "&Low", "F10", "Low Detail|Show the model with low detail", "dxMeshLowClick"},
    {"dx3DMenu", SMCommandKind::Submenu, 5, "&3D", "", "", ""},
    {"dxGeometryType", SMCommandKind::Submenu, 5, "Mesh &Generation", "", "", ""},
    {"dxGeometryFront", SMCommandKind::Button, 5, "From &Front Only", "", "", "dxGeometryFrontClick"},
    {"dxGeometryRight", SMCommandKind::Button, 5, "From &Right Profile Only", "", "", "dxGeometryRightClick"},
    {"dxGeometryAverage", SMCommandKind::Button, 5, "Averaged", "", "", "dxGeometryAverageClick"},
    {"dxGeometryBlend", SMCommandKind::Button, 5, "Weighted (Using Image Blend)", "", "", "dxGeometryBlendClick"},
    {"dxMap", SMCommandKind::Submenu, 5, "&Mapping", "", "", ""},
    {"dxMapMulti", SMCommandKind::Button, 5, "Blended &Multi-Texturing", "", "", "dxMapMultiClick"},
    {"dxMapComposite", SMCommandKind::Button, 5, "&Composite Texture", "", "", "dxMapCompositeClick"},
    {"dxBackgroundSelect", SMCommandKind::Button, 5, "&Open Background Image...", "", "Open Background|Select a new background image", "dxBackgroundSelectClick"},
    {"dxBackgroundShow", SMCommandKind::Button, 5, "Show &Background", "", "Show Background|Show/Hide the current background image", "dxBackgroundShowClick"},
    {"dxSpinMenu", SMCommandKind::Submenu, 5, "Spi&n", "", "", ""},
    {"dxSpinNone", SMCommandKind::Button, 5, "&None", "N", "No Spin|Stop the model spinning", "dxSpinNoneClick"},
    {"dxSpinSlow", SMCommandKind::Button, 5, "&Slow", "S", "Slow Spin|Spin the model slowly", "dxSpinSlowClick"},
    {"dxSpinMedium", SMCommandKind::Button, 5, "&Medium", "M", "Medium Spin|Spin the model with medium speed", "dxSpinMediumClick"},
    {"dxSpinFast", SMCommandKind::Button, 5, "&Fast", "F", "Fast Spin|Spin the model quickly", "dxSpinFastClick"},
    {"dxCameraPerspective", SMCommandKind::Button, 5, "&Perspective", "", "", "dxCameraPerspectiveClick"},
    {"dxCameraOrtho", SMCommandKind::Button, 5, "&Ortho", "", "", "dxCameraOrthoClick"},
    {"dxCameraTypeMenu", SMCommandKind::Submenu, 5, "Camera  &Parameters", "", "", ""},
    {"dxCameraFOV", SMCommandKind::Submenu, 5, "&FOV", "", "", ""},
    {"dxCamera45", SMCommandKind::Button, 5, "45'", "", "", "dxCamera45Click"},
    {"dxCamera60", SMCommandKind::Button, 5, "60'", "", "", "dxCamera60Click"},
    {"dxCamera90", SMCommandKind::Button, 5, "90'", "", "", "dxCamera90Click"},
    {"dxCamera120", SMCommandKind::Button, 5, "120'", "", "", "dxCamera120Click"},
    {"dx3DWireframe", SMCommandKind::Button, 5, "&Wireframe", "", "", "dx3DWireframeClick"},
    {"dx3DSolid", SMCommandKind::Button, 5, "So&lid", "", "", "dx3DSolidClick"},
    {"dx3DSolidAndWireframe", SMCommandKind::Button, 5, "Solid &And Wireframe", "", "", "dx3DSolidAndWireframeClick"},
    {"dxSolCompositeImage", SMCommandKind::Button, 5, "Solmarinth Compatible &Texture...", "", "", "dxSolCompositeImageClick"},
    {"dxRenderDirect3D", SMCommandKind::Button, 5, "&DirectX 8.0", "Ctrl+F5", "", "dxRenderDirect3DClick"},
    {"dxTransparent3D", SMCommandKind::Button, 5, "&Transparent", "", "", "dxTransparent3DClick"},
    {"dx3DSelect", SMCommandKind::Button, 5, "&Select", "E", "", "dx3DSelectClick"},
    {"dx3DPoints", SMCommandKind::Button, 5, "&Vertices", "", "", "dx3DPointsClick"},
    {"dxSpeechStop", SMCommandKind::Button, 6, "&Stop", "Ctrl+Q", "Stop|Stop the current speech", "dxSpeechStopClick"},
    {"dxSpeechMenu", SMCommandKind::Submenu, 6, "&Speech", "", "", ""},
    {"dxSpeechRecord", SMCommandKind::Button, 6, "&Record", "Ctrl+R", "Record (Ctrl+R)|Record a new speech file", "dxSpeechRecordClick"},
    {"dxSpeechLoad", SMCommandKind::Button, 6, "&Open Audio File...", "Ctrl+W", "Open Audio File|Select an audio file to play and change current audio folder", "dxSpeechLoadClick"},
    {"dxSpeechPlay", SMCommandKind::Button, 6, "Pla&y", "Ctrl+P", "Play|Play the current audio file", "dxSpeechPlayClick"},
    {"dxAudioHistory", SMCommandKind::List, 6, "Audio History", "", "", "dxAudioHistoryClick"},
    {"dxPlayList", SMCommandKind::Submenu, 6, "&Play File", "", "", ""},
    {"dxSpeechPause", SMCommandKind::Button, 6, "Pause", "", "", ""},
    {"dxSpeechForward", SMCommandKind::Button, 6, "Next", "Ctrl+F4", "Next File|Play speech from the next file in the current audio files folder", "dxSpeechForwardClick"},
    {"dxSpeechBack", SMCommandKind::Button, 6, "Previous", "Ctrl+F3", "Previous File|Play speech from the previous file in the current audio files folder", "dxSpeechBackClick"},
    {"dxVolumeUp", SMCommandKind::Button, 6, "&Up", "F8", "", "dxVolumeUpClick"},
    {"dxVolumeMenu", SMCommandKind::Submenu, 6, "Vol&ume", "", "", ""},
    {"dxVolumeDown", SMCommandKind::Button, 6, "&Down", "F7", "", "dxVolumeDownClick"},
    {"dxVolumeMute", SMCommandKind::Button, 6, "&Mute", "F6", "", "dxVolumeMuteClick"},
    {"dxVolumeControls", SMCommandKind::Button, 6, "&Open Volume Controls...", "", "", "dxVolumeControlsClick"},
    {"dxImageExport", SMCommandKind::Button, 7, "&Export...", "", "", "dxImageExportClick"},
    {"dxImageMenu", SMCommandKind::Submenu, 7, "&Image", "", "", ""},
    {"dxImageReload", SMCommandKind::Button, 7, "&Reload", "Ctrl+L", "", "dxImageReloadClick"},
    {"dxImageSelectNew", SMCommandKind::Button, 7, "Select &New Image...", "Ctrl+I", "", "dxImageSelectNewClick"},
    {"dxImageFlipH", SMCommandKind::Button, 7, "Flip &Horizontal", "", "", "dxImageFlipHClick"},
    {"dxImageFlipV", SMCommandKind::Button, 7, "Flip &Vertical", "", "", "dxImageFlipVClick"},
    {"dxImageReloadAll", SMCommandKind::Button, 7, "Reload A&ll", "Ctrl+Shift+L", "", "dxImageReloadAllClick"},
    {"dxImageProperties", SMCommandKind::Button, 7, "Proper&ties", "", "", "dxImagePropertiesClick"},
    {"dxImageCut", SMCommandKind::Button, 7, "&Cut", "", "", ""},
    {"dxImageCopy", SMCommandKind::Button, 7, "&Copy To Clipboard", "Ctrl+C", "", "dxImageCopyClick"},
    {"dxImagePasteNewImage", SMCommandKind::Button, 7, "&New Image", "Ctrl+V", "", "dxImagePasteNewImageClick"},
    {"dxImagePasteAs", SMCommandKind::Submenu, 7, "&Paste As", "", "", ""},
    {"dxImageEdit", SMCommandKind::Button, 7, "&Open", "", "", "dxImageEditClick"},
    {"dxImageIncBrightness", SMCommandKind::Button, 7, "Increase Brightness", "", "", "dxImageIncBrightnessClick"},
    {"dxImageDecBrightness", SMCommandKind::Button, 7, "Decrease Brightness", "", "", "dxImageDecBrightnessClick"},
    {"dxImageIncContrast", SMCommandKind::Button, 7, "Increase Contrast", "", "", "dxImageIncContrastClick"},
    {"dxImageDecreaseContrast", SMCommandKind::Button, 7, "Decrease Contrast", "", "", "dxImageDecreaseContrastClick"},
    {"dxImageRotateLeft", SMCommandKind::Button, 7, "Rotate Left", "", "", "dxImageRotateLeftClick"},
    {"dxImageRotateRight", SMCommandKind::Button, 7, "Rotate Right", "", "", "dxImageRotateRightClick"},
    {"dxImageBrightnessContrast", SMCommandKind::Button, 7, "&Brightness and Contrast...", "", "", "dxImageBrightnessContrastClick"},
    {"dxImageColorsMenu", SMCommandKind::Submenu, 7, "&Adjust", "", "", ""},
    {"dxImageOptionsMenu", SMCommandKind::Submenu, 7, "&Positioning", "", "", ""},
    {"dxImageGreyScale", SMCommandKind::Button, 7, "Convert to &Grey Scale", "", "", "dxImageGreyScaleClick"},
    {"dxImageNegative", SMCommandKind::Button, 7, "&Negative", "", "", "dxImageNegativeClick"},
    {"dxImageRGB", SMCommandKind::Button, 7, "&Red/Green/Blue...", "", "", "dxImageRGBClick"},
    {"dxImageReset", SMCommandKind::Button, 7, "Reset &Image", "", "", "dxImageResetClick"},
    {"dxMorphOpenAll", SMCommandKind::Button, 8, "&Open All", "", "", "dxMorphOpenAllClick"},
    {"dxMorphCloseAll", SMCommandKind::Button, 8, "&Close All", "", "", "dxMorphCloseAllClick"},
    {"dxMorphResetAll", SMCommandKind::Button, 8, "Reset A&ll", "", "", "dxMorphResetAllClick"},
    {"dxMorphReset", SMCommandKind::Button, 8, "&Reset", "", "", "dxMorphResetClick"},
    {"dxMorphOptions", SMCommandKind::Button, 8, "O&ptions", "", "", "dxMorphOptionsClick"},
    {"dxMorphAddFromPerimeters", SMCommandKind::Button, 8, "&Add...", "", "", "dxMorphAddFromPerimetersClick"},
};

// Each row holds a menu name, a popup flag and the entries in display order. Entries are parted by
// single spaces, and a lone "|" is an entry of its own that marks a group break, so it needs a
// space on both sides. Rows with false share their name with a Submenu row in the command table.
// Rows with true have no command row, so SMFindCommand returns -1 for them while SMFindCommandMenu
// finds them. An empty string is a menu with no fixed entries.
const SMCommandMenu SMCOMMAND_MENUS[] = {
    {"dxFileMenu", false, "dxFileNew dxFileOpen | dxFileSave dxFileSaveAs dxHTMLSaveAs | dxQMVExport dxExportMenu | dxHTMLPreview | dxMailRecipient | dxProperties | dxFileClose | dxFileHistory | dxFileExit"},
    {"dxExportMenu", false, "dxSolExport | dxMAXExport dxZentExport dxXExport dxOBJExport dxRAWExport dxRAXExport dxSTLExport dxVRMLExport | dxSolCompositeImage"},
    {"dxReopen", false, ""},
    {"dxSendToMenu", false, ""},
    {"dxEditMenu", false, "dxEditUndo dxEditRedo | dxEditStep1 dxEditStep2 dxEditStep3 | dxGlassesWizard | dxOptions"},
    {"dxBarEditMode", false, "dxEditStep1 dxEditStep2 dxEditStep3"},
    {"dxViewMenu", false, "dxViewZoomMenu | dxViewZoomIn dxViewZoomOut | dxPointsHigh dxPointsMedium dxPointsLow | dxHelpModelWizard dxExplorer | dxViewToolbarList dxViewStatusBar"},
    {"dxViewZoomMenu", false, "dxViewFitImage | dxViewZoom25 dxViewZoom50 dxViewZoom75 dxViewZoom100 dxViewZoom150 dxViewZoom200 dxViewZoom400 dxViewZoom800"},
    {"dxWindowMenu", false, "dxWindowFront dxWindowFrontRight dxWindowRight | dxWindowFrontPreview dxWindowRightPreview dxWindowPreview | dxWindowAll"},
    {"dxHelpMenu", false, "dxHelpContents | dxHelpWelcome dxHelpReadMe | dxBarSubItem2 | dxHelpAbout"},
    {"dxBarSubItem2", false, "dxHelpBugReport | dxWebProducts dxWebDemos | dxWebHome"},
    {"dx3DMenu", false, "dxCameraMenu | dx3DSelect | dxCameraPan dxCameraRotate dxCameraZoom | dxBackgroundSelect dxBackgroundShow | dxMeshMenu | dx3DWireframe dx3DSolid dx3DSolidAndWireframe | dx3DPoints | dxGeometryType dxMap dxTransparent3D | dxRenderMenu dxSpinMenu"},
    {"dxCameraMenu", false, "dxCameraFront dxCameraLeft dxCameraRight dxCameraBack | dxCameraTop dxCameraBottom"},
    {"dxMeshMenu", false, "dxMeshHigh dxMeshMedium dxMeshLow"},
    {"dxGeometryType", false, "dxGeometryFront dxGeometryRight | dxGeometryAverage dxGeometryBlend"},
    {"dxMap", false, "dxMapMulti dxMapComposite"},
    {"dxRenderMenu", false, "dxRenderSoftware dxRenderOpenGL"},
    {"dxSpinMenu", false, "dxSpinFast dxSpinMedium dxSpinSlow | dxSpinNone"},
    {"dxCameraTypeMenu", false, "dxCameraPerspective dxCameraOrtho | dxCameraFOV"},
    {"dxCameraFOV", false, "dxCamera45 dxCamera60 dxCamera90 dxCamera120"},
    {"dxSpeechMenu", false, "dxSpeechLoad | dxSpeechPlay dxSpeechRecord dxSpeechStop | dxSpeechBack dxSpeechForward | dxVolumeMenu | dxAudioHistory"},
    {"dxVolumeMenu", false, "dxVolumeUp dxVolumeDown dxVolumeMute"},
    {"dxPlayList", false, "dxAudioHistory"},
    {"dxImageMenu", false, "dxImageEdit | dxImageColorsMenu | dxImageSelectNew dxImageExport | dxImageCopy dxImagePasteAs | dxImageReload dxImageReloadAll | dxImageProperties"},
    {"dxImagePasteAs", false, "dxImagePasteNewImage"},
    {"dxImageColorsMenu", false, "dxImageBrightnessContrast dxImageRGB | dxImageGreyScale dxImageNegative | dxImageReset"},
    {"dxImageOptionsMenu", false, "dxImageFlipH dxImageFlipV"},
    {"dxPreviewPopup", true, "dxSpeechPlay dxSpeechStop | dxCameraMenu | dxCameraPan dxCameraRotate dxCameraZoom | dxBackgroundSelect dxBackgroundShow | dxMeshMenu | dx3DWireframe dx3DSolid dx3DSolidAndWireframe | dx3DPoints | dxTransparent3D | dxRenderMenu dxSpinMenu"},
    {"dxViewPopup", true, "dxViewZoomMenu | dxImageSelectNew dxImageExport | dxImageCopy dxImagePasteAs | dxViewZoomIn dxViewZoomOut | dxPointsHigh dxPointsMedium dxPointsLow | dxBarEditMode"},
    {"dxOpenProjectPopup", true, "dxFileHistory"},
    {"dxOpenAudioPopup", true, "dxAudioHistory"},
    {"dxModePopup", true, "dxEditStep1 dxEditStep2 dxEditStep3"},
    {"dxMorphPopup", true, "dxMorphAddFromPerimeters | dxMorphOpenAll dxMorphCloseAll | dxMorphReset dxMorphResetAll | dxMorphOptions"},
};
// clang-format on

const int SMCOMMAND_ITEM_COUNT = static_cast<int>(sizeof(SMCOMMAND_ITEMS) / sizeof(SMCOMMAND_ITEMS[0]));
// The count comes from the array's own size, so adding or removing a row needs no second edit. It
// has to stay in the file that defines the array, because sizeof needs the complete array type.
const int SMCOMMAND_MENU_COUNT = static_cast<int>(sizeof(SMCOMMAND_MENUS) / sizeof(SMCOMMAND_MENUS[0]));

// clang-format off
const SMCommandToolbar SMCOMMAND_TOOLBARS[] = {
    {"Menu", "dxMenuTB", 0, 0, true,
     "dxFileMenu dxEditMenu dxViewMenu dxImageMenu dx3DMenu dxSpeechMenu dxWindowMenu dxHelpMenu"},
    {"Standard", "dxStandardTB", 1, 0, true, "dxFileNew dxFileOpen dxFileSave dxEditUndo dxEditRedo"},
    {"Edit", "dxEditTB", 1, 134, true,
     "dxBarEditMode dxPointsLow dxPointsMedium dxPointsHigh dxViewZoomIn dxViewZoomOut"},
    {"3D", "dx3DTB", 1, 575, false, "dxCameraPan dxCameraRotate dxCameraZoom dxMeshMenu"},
    {"Speech", "dxAnimateTB", 1, 330, true, "dxSpeechPlay dxSpeechStop dxSpeechBack dxSpeechForward"},
    {"Image", "dxImageTB", 1, 471, true,
     "dxImageSelectNew dxImageIncContrast dxImageDecreaseContrast dxImageIncBrightness dxImageDecBrightness "
     "dxImageColorsMenu"},
};
// clang-format on
const int SMCOMMAND_TOOLBAR_COUNT =
    static_cast<int>(sizeof(SMCOMMAND_TOOLBARS) / sizeof(SMCOMMAND_TOOLBARS[0]));

namespace {

// Returns a reference to one shared map, not a copy. SMFindCommand depends on this, since it
// compares an iterator from one call with the end iterator from another, and the two must belong
// to the same map.
const std::unordered_map<std::string, int> &CommandIndex()
{
    // The map is filled by the lambda on the first call and then kept until the program ends. The
    // language guarantees that this initialisation runs once, even if several threads make the
    // first call together.
    static const std::unordered_map<std::string, int> index = [] {
        std::unordered_map<std::string, int> map;
        // The stored value is the row number in SMCOMMAND_ITEMS, which SMCommandStates uses
        // unchanged as its slot number. If a name were listed twice, emplace would keep the first
        // row and ignore the later one.
        for (int i = 0; i < SMCOMMAND_ITEM_COUNT; i++)
            map.emplace(SMCOMMAND_ITEMS[i].Name, i);
        return map;
    }();
    return index;
}

} // namespace

// Looks the exact, case-sensitive name up in the hash map and returns its row number, or -1 when
// no row has that name. Callers must test for -1 before indexing, as SMCommandStates does.
int SMFindCommand(const std::string &name)
{
    auto found = CommandIndex().find(name);
    return found == CommandIndex().end() ? -1 : found->second;
}

// Scans the table from the top and returns the first match, so the cost grows with the number of
// menus. The pointer refers to the static table itself, so it stays valid for the whole run and
// must not be freed. An unknown name gives nullptr.
const SMCommandMenu *SMFindCommandMenu(const std::string &name)
{
    for (int i = 0; i < SMCOMMAND_MENU_COUNT; i++)
        if (name == SMCOMMAND_MENUS[i].Name)
            return &SMCOMMAND_MENUS[i];
    return nullptr;
}

// Breaks a table's entry string into words. "dxVolumeUp dxVolumeDown" gives two entries, and
// "dxEditUndo | dxOptions" gives three, because the bar is returned like any other word and the
// caller must recognise it. The argument must be a non-null, zero-terminated string.
std::vector<std::string> SMSplitEntries(const char *entries)
{
    std::vector<std::string> result;
    std::string current;
    // The loop has no end condition because the terminating zero must still pass through the body.
    // That is what stores the last word, which has no space after it.
    for (const char *c = entries;; c++) {
        if (*c == ' ' || *c == '\0') {
            // Skipping empty words means leading, trailing or doubled spaces add no blank entries.
            // It also makes an empty string, such as the one for dxReopen, return an empty list.
            if (!current.empty())
                result.push_back(current);
            current.clear();
            if (*c == '\0')
                break;
        } else {
            current += *c;
        }
    }
    return result;
}

// Removes the "&" that marks the keyboard access letter and keeps the letter itself, so "Sen&d To"
// becomes "Send To". A doubled "&&" stands for a real ampersand and yields one "&".
std::string SMStripAccessKey(const std::string &caption)
{
    std::string text;
    for (size_t i = 0; i < caption.size(); i++) {
        if (caption[i] == '&') {
            // The length test comes first so that an ampersand at the very end does not read past
            // the string; such a lone one is dropped. The pre-increment copies the second "&" and
            // also steps over it, otherwise the next round would treat it as a new marker.
            if (i + 1 < caption.size() && caption[i + 1] == '&')
                text += caption[++i];
            continue;
        }
        text += caption[i];
    }
    return text;
}

// Returns the part of a hint before the first bar, so "New|Create a new model" gives "New". A hint
// without a bar serves as both short and long form, which is why the whole text comes back, for
// example for the web links.
std::string SMShortHint(const std::string &hint)
{
    size_t bar = hint.find('|');
    return bar == std::string::npos ? hint : hint.substr(0, bar);
}

// Counterpart of SMShortHint: the same hint gives "Create a new model". The cut is at the first
// bar, so later bars stay in the result. If the bar is the last character, substr starts exactly
// at the end and returns an empty string.
std::string SMLongHint(const std::string &hint)
{
    size_t bar = hint.find('|');
    return bar == std::string::npos ? hint : hint.substr(bar + 1);
}

// Creates one state per table row, in table order. This equal ordering is the rule that lets the
// lookup operator use SMFindCommand's result directly as a slot number.
SMCommandStates::SMCommandStates() : FStates(static_cast<size_t>(SMCOMMAND_ITEM_COUNT))
{
    for (int i = 0; i < SMCOMMAND_ITEM_COUNT; i++) {
        // Caption and hint are copied because SMRefreshCommands replaces some of them at run time
        // while the table stays constant. The copied caption still contains its "&" markers. The
        // other fields keep the initial values that SMCommandState gives them.
        FStates[static_cast<size_t>(i)].Caption = SMCOMMAND_ITEMS[i].Caption;
        FStates[static_cast<size_t>(i)].Hint = SMCOMMAND_ITEMS[i].Hint;
    }
}

// Gives write access to the state of a named command. The result is a reference into FStates, so
// assigning to its fields changes the stored state, and it must not be used after this object is
// gone.
SMCommandState &SMCommandStates::operator[](const std::string &name)
{
    int index = SMFindCommand(name);
    // Names come from the table itself; an unknown one is a program fault.
    if (index < 0) {
        static SMCommandState unknown;
        // The fallback object is shared by all failed lookups, so it is reset on each one. Values
        // written through an earlier unknown name therefore do not show up in the next, and a
        // reference kept from before is reset as well. Table states are not touched.
        unknown = SMCommandState();
        return unknown;
    }
    return FStates[static_cast<size_t>(index)];
}

// Reuses the writable lookup so both forms follow the same rule for unknown names. Casting const
// away is acceptable here because that lookup does not modify FStates, and the caller still
// receives a const reference.
const SMCommandState &SMCommandStates::operator[](const std::string &name) const
{
    return const_cast<SMCommandStates &>(*this)[name];
}

// Builds the status text for one photo. A width of 640, height of 480, 3 bytes per pixel and zoom
// of 1.5 give "640x480, 24-bit color [150%]".
std::string SMDescribePhoto(const SMPhotoInfo &photo)
{
    char zoom[32];
    // Zoom is a factor where 1.0 means full size, hence the multiplication by 100. "%.0f" rounds
    // to a whole percent, so 0.333 prints as 33. The buffer size passed to snprintf makes an
    // extremely large value get cut short instead of running past the array.
    std::snprintf(zoom, sizeof(zoom), "%.0f", static_cast<double>(photo.Zoom) * 100.0);
    return std::to_string(photo.Width) + "x" + std::to_string(photo.Height) + ", " +
           std::to_string(photo.BytesPerPixel * 8) + "-bit color [" + zoom + "%]";
}

// Cuts after the last forward slash, so "models/head.sol" becomes "head.sol". A path without a
// slash is returned whole, and one ending in a slash gives an empty name. Backslashes do not count
// as separators.
std::string SMBaseFileName(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Recomputes command states from the shell state and returns the caption and status texts.
// Document and Player are both optional, and all four combinations are handled. The items object
// is both input and output: fields not assigned here survive from earlier calls, so a newly
// state-dependent command needs its value set in both the on and the off case. Calling it again
// with the same state writes the same values.
SMShellTexts SMRefreshCommands(const SMShellState &state, SMCommandStates &items)
{
    const SMDocumentState *doc = state.Document;
    const SMPlayerState *player = state.Player;
    bool isDoc = doc != nullptr;
    bool isPlayer = player != nullptr;
    // Zoom levels apply only while view 0 or 1 is active. The same test later guards the use of
    // ActiveView as an index into Photos, so widening it here also affects that access.
    bool zoomable = isDoc && (doc->ActiveView == 0 || doc->ActiveView == 1);

    // This helper only switches visibility off. Nothing later turns these names on again in
    // general, so a command taken out of a hide list also needs an explicit Visible = true if the
    // same object had hidden it before.
    auto hide = [&](std::initializer_list<const char *> names) {
        for (const char *name : names)
            items[name].Visible = false;
    };
    auto enable = [&](std::initializer_list<const char *> names, bool on) {
        for (const char *name : names)
            items[name].Enabled = on;
    };

    // The morph commands are hidden whatever the document or player state is.
    hide({"dxMorphOpenAll", "dxMorphCloseAll", "dxMorphReset", "dxMorphResetAll", "dxMorphOptions",
          "dxMorphAddFromPerimeters"});
    enable({"dxVolumeUp", "dxVolumeDown", "dxVolumeMute"}, isDoc);
    // The button is pressed while sound is off. The document test must come first, because it
    // stops the expression before the null pointer would be read; the same order is used
    // throughout this function.
    items["dxVolumeMute"].Pressed = isDoc && !doc->SoundOn;
    items["dxVolumeControls"].Enabled = true;
    // Hiding the dxImageMenu entry alone would not be enough, since its commands are also named by
    // the toolbar and popup tables. The individual commands are therefore hidden too.
    hide({"dxImageMenu",          "dxImageSelectNew",
          "dxImageExport",        "dxImageEdit",
          "dxImageFlipH",         "dxImageFlipV",
          "dxImageCopy",          "dxImagePasteAs",
          "dxImagePasteNewImage", "dxImageReload",
          "dxImageReloadAll",     "dxImageProperties",
          "dxImageIncContrast",   "dxImageDecreaseContrast",
          "dxImageIncBrightness", "dxImageDecBrightness",
          "dxImageRotateLeft",    "dxImageRotateRight",
          "dxTransparent3D",      "dx3DSolid",
          "dx3DWireframe",        "dx3DSolidAndWireframe",
          "dx3DPoints",           "dxMap",
          "dx3DSExport"});
    // Set explicitly in both directions of use: the command is always shown, and without a
    // document it appears disabled rather than disappearing.
    items["dxGlassesWizard"].Visible = true;
    items["dxGlassesWizard"].Enabled = isDoc;
    hide({"dxSTLExport", "dxOBJExport", "dxVRMLExport", "dxRAWExport", "dxRAXExport", "dxXExport",
          "dxMAXExport"});
    // The submenu dxViewZoomMenu is switched together with its entries, so it cannot be opened
    // when none of the zoom levels applies. Zoom in and out are handled separately below and need
    // just a document.
    enable({"dxViewFitImage", "dxViewZoom25", "dxViewZoom50", "dxViewZoom75", "dxViewZoom100",
            "dxViewZoom150", "dxViewZoom200", "dxViewZoom400", "dxViewZoom800", "dxViewZoomMenu"},
           zoomable);
    enable({"dxAudioHistory", "dxMailRecipient", "dxHelpModelWizard"}, isDoc);
    // Pressed follows the shell's flag, not the document. The button can thus be disabled and
    // still look pressed when no document is open.
    items["dxHelpModelWizard"].Pressed = state.ModelWizard;
    items["dxExplorer"].Enabled = isDoc;
    items["dxExplorer"].Pressed = state.Explorer;
    // Replaces the table caption "Mo&rphing Studio" on each refresh. The new text has no "&", so
    // this command has no access letter afterwards.
    items["dxExplorer"].Caption = "Fun Morphs";
    hide({"dxBackgroundWizard", "dxMap", "dxMapMulti", "dxMapComposite", "dxGeometryType", "dxGeometryFront",
          "dxGeometryRight", "dxGeometryAverage", "dxGeometryBlend"});
    // Enabled and Visible are independent. dxBackgroundWizard was just hidden, yet its enabled
    // flag is still kept in step with the document.
    enable({"dxBackgroundWizard", "dxProperties", "dxExportMenu", "dxZentExport"}, isDoc);
    items["dxQMVExport"].Enabled = false;
    items["dxQMVExport"].Visible = false;
    items["dxSolExport"].Enabled = isDoc;
    // This caption depends on the title in the shell state, so it is built here instead of being
    // fixed in the table.
    items["dxHelpWelcome"].Caption = "Welcome to " + state.Title;
    // These menus also serve a player without a document, so either one makes them visible. The
    // window menu on the next lines switches between document views and therefore needs a
    // document.
    for (const char *menu : {"dxEditMenu", "dxViewMenu", "dx3DMenu", "dxSpeechMenu"})
        items[menu].Visible = isDoc || isPlayer;
    items["dxWindowMenu"].Visible = isDoc;
    enable({"dxFileSave", "dxFileSaveAs"}, isDoc);
    items["dxFileClose"].Enabled = isDoc || isPlayer;
    items["dxHTMLPreview"].Visible = false;
    items["dxHTMLPreview"].Enabled = isDoc;
    items["dxHTMLSaveAs"].Enabled = isDoc;
    items["dxSolCompositeImage"].Visible = false;

    // The reference saves repeated lookups and stays valid because nothing in this function
    // resizes the state storage.
    SMCommandState &undo = items["dxEditUndo"];
    undo.Enabled = isDoc && doc->CanUndo;
    // Enabled must be set before this line, because it decides the text and also proves that doc
    // is not null before the description is read. With the description "Move" the caption is "Undo
    // Move"; without a document or an undo step it is "Can't Undo".
    undo.Caption = undo.Enabled ? "Undo " + doc->UndoDescription : "Can't Undo";
    // The caption replaces the hint as well, so a tooltip names the same step. As long as the
    // description contains no bar, SMShortHint and SMLongHint both return this full text.
    undo.Hint = undo.Caption;
    SMCommandState &redo = items["dxEditRedo"];
    redo.Enabled = isDoc && doc->CanRedo;
    redo.Caption = redo.Enabled ? "Redo " + doc->RedoDescription : "Can't Redo";
    redo.Hint = redo.Caption;

    enable({"dxViewZoomIn", "dxViewZoomOut"}, isDoc);
    // This flag outranks FreehandModelling. With a document exactly one of the three step buttons
    // is pressed: step 1 if the flag is set, otherwise step 3 for freehand modelling and step 2
    // for the rest. Without a document none is.
    bool step1 = isDoc && doc->WizardStep1;
    // The point detail commands stay disabled during step 1 even though a document is open.
    enable({"dxPointsHigh", "dxPointsMedium", "dxPointsLow"}, isDoc && !step1);
    // Step 1 can be shown as pressed but cannot be chosen, because it is disabled in every state.
    // Its pressed flag still reports the current step.
    items["dxEditStep1"].Enabled = false;
    items["dx3DSelect"].Visible = false;
    items["dxEditStep1"].Pressed = step1;
    items["dxEditStep2"].Enabled = isDoc;
    items["dxEditStep2"].Pressed = isDoc && !step1 && !doc->FreehandModelling;
    items["dxEditStep3"].Enabled = isDoc;
    items["dxEditStep3"].Pressed = isDoc && !step1 && doc->FreehandModelling;
    items["dxViewStatusBar"].Pressed = state.StatusBarVisible;
    enable(
        {"dxCameraFront", "dxCameraRight", "dxCameraLeft", "dxCameraBack", "dxCameraTop", "dxCameraBottom"},
        isDoc);
    // Unlike the fixed camera views above, these three tools also work on a player, which has a
    // Tool value of its own.
    enable({"dxCameraPan", "dxCameraRotate", "dxCameraZoom"}, isDoc || isPlayer);
    items["dxBackgroundSelect"].Enabled = isDoc;
    // Combining both conditions once keeps the two lines below from reading the first background's
    // visibility when there is no document or no background.
    bool hasBackground = isDoc && doc->BackgroundCount > 0;
    items["dxBackgroundShow"].Enabled = hasBackground;
    items["dxBackgroundShow"].Pressed = hasBackground && doc->FirstBackgroundVisible;
    // The order of this array is the meaning of GeometrySource: 0 is front, 1 right, 2 average and
    // 3 blend. Reordering the names would press the wrong button, and a value outside 0 to 3
    // presses none.
    const char *sources[] = {"dxGeometryFront", "dxGeometryRight", "dxGeometryAverage", "dxGeometryBlend"};
    for (int i = 0; i < 4; i++) {
        items[sources[i]].Enabled = isDoc;
        items[sources[i]].Pressed = isDoc && doc->GeometrySource == i;
    }
    enable({"dxMeshHigh", "dxMeshMedium", "dxMeshLow"}, isDoc);
    enable({"dxRenderSoftware", "dxRenderOpenGL"}, isDoc || isPlayer);
    // Needs something to display and also the availability flag. The software and OpenGL entries
    // above have no such extra condition.
    items["dxRenderDirect3D"].Enabled = (isDoc || isPlayer) && state.Direct3DAvailable;
    // RendererType is 0 for software, 1 for OpenGL and 2 for Direct3D. The status text near the
    // end uses the same numbers, so a new renderer has to be added in both places.
    items["dxRenderSoftware"].Pressed = state.RendererType == 0;
    items["dxRenderOpenGL"].Pressed = state.RendererType == 1;
    items["dxRenderDirect3D"].Pressed = state.RendererType == 2;
    items["dxMapMulti"].Enabled = isDoc;
    // The two mapping commands act as a pair: with a document exactly one is pressed, and without
    // one both are released.
    items["dxMapMulti"].Pressed = isDoc && !doc->CompositeTexture;
    items["dxMapComposite"].Enabled = isDoc;
    items["dxMapComposite"].Pressed = isDoc && doc->CompositeTexture;
    items["dxSpeechLoad"].Enabled = isDoc;
    items["dxSpeechPlay"].Enabled = isDoc || isPlayer;

    // A document takes precedence over a player. If both exist and the document is silent, the
    // result is false even while the player is animating.
    bool playing = false;
    if (isDoc)
        playing = doc->HasSpeechPlayer && doc->SpeechPlaying;
    else if (isPlayer)
        playing = player->Animating;
    items["dxSpeechPlay"].Pressed = playing;
    // Play stays available during playback, whereas stop is usable only while something is
    // playing.
    items["dxSpeechStop"].Enabled = playing;

    enable({"dxSpeechRecord", "dxSpeechBack", "dxSpeechForward"}, isDoc);
    items["dxSpeechRecord"].Visible = false;
    // As with the geometry sources, the position in the array is the SpinSpeed value, from 0 for
    // none to 3 for fast. The speed comes from the shell, so its button stays marked even when no
    // document is open and all four are disabled.
    const char *spins[] = {"dxSpinNone", "dxSpinSlow", "dxSpinMedium", "dxSpinFast"};
    for (int i = 0; i < 4; i++) {
        items[spins[i]].Pressed = state.SpinSpeed == i;
        items[spins[i]].Enabled = isDoc;
    }

    // Maps a tool number to the pressed camera button: 1 is rotate, 2 is pan and 3 is zoom. Each
    // call sets all three flags, so a later call fully replaces an earlier one, and any other
    // number releases all of them.
    auto pressTools = [&](int tool) {
        items["dxCameraPan"].Pressed = tool == 2;
        items["dxCameraRotate"].Pressed = tool == 1;
        items["dxCameraZoom"].Pressed = tool == 3;
    };
    if (isDoc) {
        // Point visibility and mesh level both count upwards in detail, from 0 for low to 2 for
        // high. A level of 1 therefore presses the medium button and releases the other two.
        items["dxPointsHigh"].Pressed = doc->PointVisibility == 2;
        items["dxPointsMedium"].Pressed = doc->PointVisibility == 1;
        items["dxPointsLow"].Pressed = doc->PointVisibility == 0;
        pressTools(doc->Tool);
        items["dxMeshLow"].Pressed = doc->MeshLevel == 0;
        items["dxMeshMedium"].Pressed = doc->MeshLevel == 1;
        items["dxMeshHigh"].Pressed = doc->MeshLevel == 2;
    } else {
        // Nothing decides these without a document: none is pressed.
        for (const char *name :
             {"dxPointsHigh", "dxPointsMedium", "dxPointsLow", "dxMeshLow", "dxMeshMedium", "dxMeshHigh"})
            items[name].Pressed = false;
        // Zero matches none of the tools, so this releases all three buttons, including one left
        // pressed by a document that has since been closed.
        pressTools(0);
    }
    // Runs after the document branch on purpose: when both are present, the player's tool is the
    // one shown. With a player alone it replaces the cleared state set just above.
    if (isPlayer)
        pressTools(player->Tool);

    const char *layouts[] = {"dxWindowFront",        "dxWindowFrontRight",   "dxWindowRight",
                             "dxWindowFrontPreview", "dxWindowRightPreview", "dxWindowPreview",
                             "dxWindowAll"};
    // Pressed is cleared first because the block below runs only with a document. Without this,
    // the last layout would still look active after the document is gone.
    for (const char *name : layouts) {
        items[name].Enabled = isDoc;
        items[name].Pressed = false;
    }
    if (isDoc) {
        // Each button stands for one exact combination of the three visible windows, so at most
        // one is pressed. Front and preview shown without the side window press
        // dxWindowFrontPreview alone. If none of the windows is shown, no button is pressed.
        bool f = doc->FrontShown, s = doc->SideShown, p = doc->PreviewShown;
        items["dxWindowFront"].Pressed = f && !s && !p;
        items["dxWindowFrontRight"].Pressed = f && s && !p;
        items["dxWindowRight"].Pressed = s && !f && !p;
        items["dxWindowFrontPreview"].Pressed = f && p && !s;
        items["dxWindowRightPreview"].Pressed = s && p && !f;
        items["dxWindowPreview"].Pressed = p && !f && !s;
        items["dxWindowAll"].Pressed = f && s && p;
    }

    SMShellTexts texts;
    texts.Caption = state.Title;
    if (isDoc) {
        // Only the file name is shown, not its folder. With the title "Studio", the file
        // "models/head.sol" and two undo steps, the caption becomes "Studio - head.sol*".
        texts.Caption += doc->FileName.empty() ? " - Untitled" : " - " + SMBaseFileName(doc->FileName);
        // The star depends on UndoCount, not on the CanUndo flag used for the undo command. It is
        // added before any player text, so it stays next to the document's name.
        if (doc->UndoCount > 0)
            texts.Caption += "*";
    }
    // This is not an alternative to the document part: when both exist, the scene's file name is
    // appended after it. A player that has no scene adds nothing.
    if (isPlayer && player->HasScene)
        texts.Caption += " - " + SMBaseFileName(player->FileName);
    // For a RendererType other than 0, 1 or 2 no branch applies, and RendererText keeps its
    // initial value.
    if (state.RendererType == 0)
        texts.RendererText = "Software Rendering";
    else if (state.RendererType == 1)
        texts.RendererText = "OpenGL";
    else if (state.RendererType == 2)
        texts.RendererText = "DirectX 8.0";
    // zoomable already guarantees that doc is not null and that the index is 0 or 1, so no further
    // test is needed here. In other views DocumentText is left at its initial value.
    if (zoomable)
        texts.DocumentText = SMDescribePhoto(doc->Photos[doc->ActiveView]);
    // The flag is simply true whenever a document is open; the function itself does nothing with
    // tips and leaves that to the caller.
    texts.UpdateTips = isDoc;
    return texts;
}
