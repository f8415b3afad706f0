#pragma once
// The background and texture-display commands without their window: the
// image behind the 3-D preview and the switch between the blended
// photographs and the composite texture.

class SMBitmap;
class SMBodyGenerator;
class SMDocumentWindow;

// Puts the image (taken over) behind the head: the first call makes the
// scene's background with its texture and material, later calls only
// replace the texture's image. The background becomes visible.
void SMSetBackgroundImage(SMBodyGenerator *generator, SMBitmap *bitmap);
// Shows or hides the scene's first background; false when it has none.
bool SMToggleBackground(SMBodyGenerator *generator);
// Switches the texture display as one undoable step of the window's
// document; false without a document.
bool SMSetTextureDisplay(SMDocumentWindow *window, bool composite);
