#pragma once
// Helpers between the SDK and the windowed program: the error box, loaders
// that report their own failures, and the sound open dialog. These are the
// only SDK functions that show anything; everything else returns result
// codes.

#include "smstring.h"

class SMBitmap;
class SMSound;

// Formats like printf (the text is cut at 2047 characters) and shows it in
// an error box captioned "Error".
void SMShowError(const char *format, ...) __attribute__((format(printf, 1, 2)));

// A new bitmap or sound named after the file, owned by the caller; null
// after an error box "Unable to load <file>\n(<reason>)".
SMBitmap *SMLoadBitmap(const char *fileName);
SMSound *SMLoadSound(const char *fileName);

// Asks for a sound file with the open dialog ("Open..." without a title)
// starting in the folder, and loads it. On a confirmed choice the folder
// becomes the chosen file's; a cancelled dialog gives null and changes
// nothing.
SMSound *SMOpenSound(const char *title, SMString &folder);
