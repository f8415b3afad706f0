// The JPEG reader on arbitrary bytes, reached directly and through a
// texture inside a model file (the first byte picks the road). Any input
// gives a result code; a picture that loads saves and loads again.
#include "smbitmap.h"
#include "smjpghandler.h"
#include "smmaterial.h"
#include "smmemorystream.h"
#include "smscene.h"
#include "smsolhandler.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// Pictures beyond a few megapixels only make the fuzzer slow: the reader
// takes up to 100 megapixels, and what it does with them is what it does
// with small ones.
constexpr uint32_t JPEG_FUZZ_MAX_PIXELS = 4u << 20;

bool ClaimsHugePicture(const uint8_t *data, size_t size)
{
    for (size_t at = 0; at + 8 < size; at++) {
        if (data[at] != 0xFF || data[at + 1] < 0xC0 || data[at + 1] > 0xCF)
            continue;
        if (data[at + 1] == 0xC4 || data[at + 1] == 0xC8 || data[at + 1] == 0xCC)
            continue;
        const uint32_t height = uint32_t(data[at + 5]) << 8 | data[at + 6];
        const uint32_t width = uint32_t(data[at + 7]) << 8 | data[at + 8];
        if (uint64_t(width) * height > JPEG_FUZZ_MAX_PIXELS)
            return true;
    }
    return false;
}

void Append(std::vector<uint8_t> &out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; i++)
        out.push_back(uint8_t(value >> (8 * i)));
}

// A model file of one texture held in memory as a JPEG block of the bytes.
std::vector<uint8_t> ModelFileAround(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> file(SMSOLHandler::SM_SIGNATURE,
                              SMSOLHandler::SM_SIGNATURE + SMSOLHandler::SMSOL_SIGNATURE_LENGTH);
    Append(file, 3, 2);                 // format version
    Append(file, 0, 2);                 // not compressed, reserved
    Append(file, 1, 2);                 // section version
    Append(file, 1, 4);                 // one chunk
    Append(file, SMCLASSID_TEXTURE, 4); // a texture
    Append(file, 3, 2);                 // body version
    Append(file, 0, 2);                 // empty name
    Append(file, 1, 1);                 // in memory
    Append(file, 1, 1);                 // JPEG
    Append(file, 1, 2);                 // block version
    Append(file, 0xFFFFFFFFu, 4);       // not compressed
    Append(file, uint32_t(size), 4);    // block size
    file.insert(file.end(), data, data + size);
    Append(file, 0, 2); // empty file name
    return file;
}

void CheckPicture(SMBitmap &bitmap)
{
    SMJPGHandler handler;
    SMMemoryStream saved;
    if (handler.SaveToStream(&saved, &bitmap, 75) != SM_OK)
        std::abort();
    saved.FPosition = 0;
    SMBitmap again;
    if (handler.LoadFromStream(&saved, &again) != SM_OK || again.GetWidth() != bitmap.GetWidth() ||
        again.GetHeight() != bitmap.GetHeight())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > (1u << 20) || ClaimsHugePicture(data + 1, size - 1))
        return 0;
    const bool throughModelFile = data[0] & 1;
    SMMemoryStream stream;
    if (!throughModelFile) {
        if (size > 1)
            stream.Write(data + 1, int32_t(size - 1));
        SMJPGHandler handler;
        stream.FPosition = 0;
        handler.IdentifyStream(&stream);
        stream.FPosition = 0;
        SMBitmap bitmap;
        if (handler.LoadFromStream(&stream, &bitmap) == SM_OK && bitmap.GetWidth() > 0)
            CheckPicture(bitmap);
        return 0;
    }
    const std::vector<uint8_t> file = ModelFileAround(data + 1, size - 1);
    stream.Write(file.data(), int32_t(file.size()));
    stream.FPosition = 0;
    SMScene scene;
    SMSOLHandler handler;
    if (handler.LoadFromStream(&stream, &scene) != SM_OK) {
        if (scene.GetChunkCount() != 0)
            std::abort();
        return 0;
    }
    SMTexture *texture = static_cast<SMTexture *>(scene.GetChunk(0));
    SMBitmap *bitmap = texture->GetBitmap();
    if (bitmap && bitmap->GetWidth() > 0)
        CheckPicture(*bitmap);
    return 0;
}
