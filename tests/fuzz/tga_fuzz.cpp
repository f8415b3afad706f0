// The Targa reader on arbitrary bytes: any input gives a result code; an
// image that loads has the block its size promises.
#include "smbitmap.h"
#include "smmemorystream.h"
#include "smtgahandler.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    // Images of more than 2^22 pixels only make the runs slow: that the
    // reader refuses sizes beyond its limit is a unit test's business.
    if (size >= 16 && uint32_t(data[12] | data[13] << 8) * uint32_t(data[14] | data[15] << 8) > (1u << 22))
        return 0;
    SMMemoryStream stream;
    if (size > 0)
        stream.Write(data, int32_t(size));
    stream.FPosition = 0;
    SMTGAHandler handler;
    SMBitmap bitmap;
    if (handler.LoadFromStream(&stream, &bitmap) != SM_OK)
        return 0;
    if (bitmap.GetPitch() < bitmap.GetWidth() * bitmap.GetPixelSize())
        std::abort();
    (void)bitmap.GetPixel(bitmap.GetWidth() - 1, bitmap.GetHeight() - 1);
    return 0;
}
