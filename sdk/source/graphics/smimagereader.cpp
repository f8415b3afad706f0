/*
 * Checks image dimensions and reads what is left of a stream into a vector sized from the stream
 * itself.
 */
#include "smimagereader.h"

#include "smfilehandler.h"
#include "smstream.h"

#include <new>

bool SMImageSizeAllowed(int64_t width, int64_t height)
{
    // Each side is bounded first, so the product is at most 2^56 and cannot overflow 64 bits.
    return width > 0 && height > 0 && width <= SMIMAGE_MAX_PIXELS && height <= SMIMAGE_MAX_PIXELS &&
           width * height <= SMIMAGE_MAX_PIXELS;
}

int SMReadRestOfStream(SMStream *stream, std::vector<uint8_t> &bytes)
{
    int64_t remaining = SMRemainingBytes(stream);
    if (remaining < 0)
        return SM_ERROR_READ;
    try {
        bytes.resize(size_t(remaining));
    } catch (const std::bad_alloc &) {
        return SM_ERROR_OUT_OF_MEMORY;
    }
    if (remaining > 0 && !ReadBytes(stream, bytes.data(), int32_t(remaining)))
        return SM_ERROR_READ;
    return SM_OK;
}
