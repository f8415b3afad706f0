// The BMP reader on arbitrary bytes: any input gives a result code; an
// image that loads has the block its size promises and is written and read
// again.
#include "smbitmap.h"
#include "smbmphandler.h"
#include "smmemorystream.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    SMMemoryStream stream;
    if (size > 0)
        stream.Write(data, int32_t(size));
    stream.FPosition = 0;
    SMBMPHandler handler;
    SMBitmap bitmap;
    if (handler.LoadFromStream(&stream, &bitmap) != SM_OK)
        return 0;
    if (bitmap.GetPitch() < bitmap.GetWidth() * bitmap.GetPixelSize())
        std::abort();
    SMMemoryStream saved;
    if (handler.SaveToStream(&saved, &bitmap) != SM_OK)
        std::abort();
    saved.FPosition = 0;
    SMBitmap again;
    if (handler.LoadFromStream(&saved, &again) != SM_OK || again.GetWidth() != bitmap.GetWidth())
        std::abort();
    return 0;
}
