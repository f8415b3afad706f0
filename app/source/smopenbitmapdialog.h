#pragma once
// What the picture and project open dialogs show beside the file list,
// without a window: the picture a file gives and its three information
// lines. Files are never trusted: anything short, damaged or not a plain
// file gives no preview, never a crash or a wait.

#include "smstring.h"

#include <functional>
#include <memory>
#include <string>

class SMBitmap;
class SMStream;

// The information lines shown under a preview.
struct SMPreviewLines
{
    SMString Line[3];
};

// A preview loader: fills the (empty) bitmap and the lines for the file and
// answers whether the dialog shows them.
using SMPreviewLoader =
    std::function<bool(const SMString &fileName, SMBitmap *bitmap, SMPreviewLines &lines)>;

// Pictures: the image loaded by the image handlers, "Size: WxH",
// "Depth: N bpp" and an empty third line. False for a file that is not a
// plain file, does not load, or has no pixels.
bool SMLoadBitmapPreview(const SMString &fileName, SMBitmap *bitmap, SMPreviewLines &lines);

// Projects: the stored preview, else the front photograph; "<program> File",
// "Version: a.b.c" and "(No Preview Found)" when the file stores no preview
// of its own. A project without a front photograph answers true with the
// bitmap left empty. False for anything that is not a readable project of
// version 10 or later (newer versions are shown while their header reads).
// Needs the built-in head data to step over the body template.
bool SMLoadProjectPreview(const SMString &fileName, SMBitmap *bitmap, SMPreviewLines &lines);
// The same from a stream at the file's first byte.
bool SMReadProjectPreview(SMStream *stream, SMBitmap *bitmap, SMPreviewLines &lines);

// A dialog's preview for the selection: the loader's picture for the file
// the selection names, shrunk to fit a preview window of the given size;
// null (lines untouched beyond what the loader wrote) when there is none.
std::unique_ptr<SMBitmap> SMMakePreview(const SMPreviewLoader &loader, const std::string &selection,
                                        int windowWidth, int windowHeight, SMPreviewLines &lines);

// The folder a photograph dialog starts in: the folder of the last
// photograph chosen while it still exists, else the user's pictures folder
// (the home folder when there is none). The examples folder holds no
// photographs, so a stored examples folder counts as none chosen.
std::string SMPhotoStartFolder(const std::string &lastFolder);

// The picture dialog's filter: every image format the program reads.
std::string SMBitmapOpenFilter();
// The project dialogs' filters: open offers projects and model files, save
// projects; both end with all files.
std::string SMProjectOpenFilter();
std::string SMProjectSaveFilter();
