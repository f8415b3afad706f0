// The open dialog's project preview on arbitrary bytes, over the small
// synthetic head: it answers, never crashes, and a picture it answers with
// has pixels or none at all; the dialog's shrinking of it stays in bounds.
#include "smbitmap.h"
#include "smgeometry.h"
#include "smmemorystream.h"
#include "smopenbitmapdialog.h"
#include "smopendialog.h"
#include "smsynthetichead.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    static bool installed = [] {
        std::string folder =
            (std::filesystem::temp_directory_path() / ("previewloader_fuzz." + std::to_string(getpid())))
                .string();
        std::filesystem::create_directories(folder);
        bool ok = SMInstallSyntheticGeometry(folder + "/");
        std::filesystem::remove_all(folder);
        return ok;
    }();
    if (!installed)
        std::abort();
    SMMemoryStream stream;
    if (size)
        stream.Write(data, static_cast<int32_t>(size));
    stream.SetPosition(0);
    SMBitmap bitmap;
    SMPreviewLines lines;
    if (!SMReadProjectPreview(&stream, &bitmap, lines))
        return 0;
    if ((bitmap.GetWidth() > 0) != (bitmap.GetHeight() > 0) || (bitmap.GetWidth() > 0 && !bitmap.GetPixels()))
        std::abort();
    if (lines.Line[0].Length() < 5 || lines.Line[1].Length() < 9)
        std::abort();
    int width, height;
    if (SMPreviewFitSize(bitmap.GetWidth(), bitmap.GetHeight(), 184, 156, width, height)) {
        if (width < 1 || height < 1 || width > 184 || height > 156 || !bitmap.Resize(width, height))
            std::abort();
    }
    return 0;
}
