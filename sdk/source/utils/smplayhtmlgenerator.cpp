/*
 * Builds an HTML page with a scene and a sound embedded as script arrays. Generate reads the
 * template, finds the placeholder and lets WritePage write the text before it, the model, the
 * sound and the text after it. Both kinds of data take the same path: they are saved to a memory
 * stream, packed by SMPackBlock into a block with header and checksum, turned into base-85 text
 * and cut into quoted lines by WriteLines. The first failing step decides the result code, which
 * Generate reduces to true or false.
 */
#include "smplayhtmlgenerator.h"

#include "smbitmap.h"
#include "smcompressor.h"
#include "smfile.h"
#include "smfilehandler.h"
#include "smmaterial.h"
#include "smmemorystream.h"
#include "smopenfile.h"
#include "smpaths.h"
#include "smscene.h"
#include "smsolhandler.h"
#include "smsound.h"

#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr const char *SMPLAYHTML_ARRAY_START = " = new Array (\r\n";
constexpr const char *SMPLAYHTML_LINE_END = "\",\r\n";
constexpr const char *SMPLAYHTML_ARRAY_END = ");\r\n\r\n";

bool WriteText(SMStream *output, const char *text, size_t length)
{
    while (length > 0) {
        // Stream writes take a 32-bit count, so longer text goes out in parts of at most 1 GiB.
        int32_t part = length > 0x40000000 ? 0x40000000 : int32_t(length);
        if (output->Write(text, part) != part)
            return false;
        text += part;
        length -= size_t(part);
    }
    return true;
}

bool WriteText(SMStream *output, const char *text)
{
    return WriteText(output, text, std::strlen(text));
}

// Stores the low byte first whatever the machine's byte order: 0x01020304 becomes 04 03 02 01.
void PutWord(unsigned char *at, uint32_t value)
{
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
    at[2] = uint8_t(value >> 16);
    at[3] = uint8_t(value >> 24);
}

// The whole template, or false when it cannot be read.
bool ReadTemplate(const char *path, std::string &page)
{
    return path != nullptr && SMReadFile(path, page);
}

} // namespace

int64_t SMPlayHTMLSoundBytes(const SMSound &sound, int32_t longestSeconds)
{
    int64_t size = sound.GetDataSize();
    if (longestSeconds <= 0)
        return size;
    // The first factor is widened so that the product is computed in 64 bits. Ten seconds at 44100
    // Hz with 4-byte frames give 1,764,000 bytes. The frame size is a factor, so a cut falls
    // between frames. Zero or negative seconds mean no limit.
    int64_t longest = int64_t(sound.GetSampleRate()) * longestSeconds * sound.GetFrameSize();
    return longest >= 0 && longest < size ? longest : size;
}

// Takes whole 4-byte words only; any other count gives false and empty text. Every word becomes
// five characters, so 8 bytes give 10.
bool SMEncodeBase85(const void *bytes, int64_t count, std::string &text)
{
    text.clear();
    if (count < 0 || (count & 3) != 0)
        return false;
    const unsigned char *at = static_cast<const unsigned char *>(bytes);
    text.resize(size_t(count / 4 * 5));
    char *out = text.data();
    for (int64_t i = 0; i < count; i += 4) {
        uint32_t word = uint32_t(at[i]) | uint32_t(at[i + 1]) << 8 | uint32_t(at[i + 2]) << 16 |
                        uint32_t(at[i + 3]) << 24;
        // Five digits are enough because 85 to the fifth power, 4,437,053,125, exceeds the 32-bit
        // range. The lowest digit comes first: the word 86 gives the digits 1, 1, 0, 0, 0. A
        // decoder must use the same order.
        for (int k = 0; k < 5; ++k) {
            *out++ = SMPLAYHTML_BASE85[word % 85];
            word /= 85;
        }
    }
    return true;
}

int SMPackBlock(const void *data, int64_t length, std::string &text)
{
    text.clear();
    // The length field is 32 bits wide, and the CRC takes 32-bit counts.
    if (length < 0 || length > int64_t(0xFFFFFFF0u) || (length > 0 && data == nullptr))
        return SM_ERROR_INTERNAL;
    try {
        // The data is rounded up to a multiple of four for the encoder: 5 bytes take 8, and 8 stay
        // 8. The vector starts zeroed, so the padding is zero.
        std::vector<unsigned char> block(size_t(SMPLAYHTML_BLOCK_HEADER + ((length + 3) & ~int64_t(3))), 0);
        std::memcpy(block.data(), SMPLAYHTML_BLOCK_TAG, 4);
        PutWord(block.data() + 4, 0);
        // The checksum covers the data alone, not the header or the padding. Empty data gets 0.
        PutWord(block.data() + 8, length > 0 ? SMCompressor::CRC32(data, uint32_t(length)) : 0);
        // The length before padding, from which a reader can tell where the data ends.
        PutWord(block.data() + 12, uint32_t(length));
        if (length > 0)
            std::memcpy(block.data() + SMPLAYHTML_BLOCK_HEADER, data, size_t(length));
        SMEncodeBase85(block.data(), int64_t(block.size()), text);
    } catch (const std::bad_alloc &) {
        // The allocation may fail in the encoder as well, so text is cleared to leave no partial
        // result.
        text.clear();
        return SM_ERROR_OUT_OF_MEMORY;
    }
    return SM_OK;
}

SMPlayHTMLGenerator::SMPlayHTMLGenerator(const SMString &templatePath) : FTemplatePath(templatePath) {}

SMPlayHTMLGenerator::~SMPlayHTMLGenerator() = default;

std::string SMPlayHTMLGenerator::GetTemplatePath()
{
    return SMProgramFolder() + SMPLAYHTML_TEMPLATE_FOLDER + SMPLAYHTML_TEMPLATE_NAME;
}

std::string SMPlayHTMLGenerator::GetPagePath()
{
    std::string folder = SMUserFolder(SMUserFolderKind::Cache);
    // An empty folder is returned as it is; adding the page name would give a relative path in the
    // current directory.
    return folder.empty() ? folder : folder + SMPLAYHTML_PAGE_NAME;
}

int SMPlayHTMLGenerator::WriteLines(SMStream *output, const char *text, int64_t length)
{
    // The test for start == 0 lets empty text through once, which writes a single pair of quotes.
    // Otherwise the loop ends at the break: the last piece gets no comma, and a text that exactly
    // fills its lines is not followed by an empty one.
    for (int64_t start = 0; start < length || start == 0; start += SMPLAYHTML_LINE_LENGTH) {
        int64_t count = length - start < SMPLAYHTML_LINE_LENGTH ? length - start : SMPLAYHTML_LINE_LENGTH;
        bool last = start + count >= length;
        if (!WriteText(output, "\"") || !WriteText(output, text + start, size_t(count)) ||
            !WriteText(output, last ? "\"" : SMPLAYHTML_LINE_END))
            return SM_ERROR_WRITE;
        if (last)
            break;
    }
    return SM_OK;
}

int SMPlayHTMLGenerator::WriteArray(const char *name, SMStream *output, SMMemoryStream *data)
{
    std::string text;
    // Packed before anything is written, so a packing failure adds nothing to the output.
    int result = SMPackBlock(data->GetData(), data->GetSize(), text);
    if (result != SM_OK)
        return result;
    if (!WriteText(output, name) || !WriteText(output, SMPLAYHTML_ARRAY_START))
        return SM_ERROR_WRITE;
    result = WriteLines(output, text.data(), int64_t(text.size()));
    if (result != SM_OK)
        return result;
    return WriteText(output, SMPLAYHTML_ARRAY_END) ? SM_OK : SM_ERROR_WRITE;
}

bool SMPlayHTMLGenerator::Generate(const char *outputPath, SMScene *scene, SMSound *sound,
                                   int32_t longestSeconds)
{
    if (outputPath == nullptr || scene == nullptr || sound == nullptr)
        return false;
    std::string page;
    if (!ReadTemplate(FTemplatePath.c_str(), page))
        return false;
    // Checked before any output is opened, so a template without the placeholder cannot disturb an
    // existing page. Only the first occurrence is replaced.
    size_t placeholder = page.find(SMPLAYHTML_PLACEHOLDER);
    if (placeholder == std::string::npos)
        return false;
    // The callback must write to the name it is given, not to outputPath.
    int result = SMSaveThroughTemporaryFile(outputPath, [&](const char *name) {
        return WritePage(name, page, placeholder, scene, sound, longestSeconds);
    });
    return result == SM_OK;
}

int SMPlayHTMLGenerator::WritePage(const char *outputPath, const std::string &page, size_t placeholder,
                                   SMScene *scene, SMSound *sound, int32_t longestSeconds)
{
    SMFile output;
    if (!output.Open(outputPath, "wb"))
        return SM_ERROR_CREATE;
    // Each later step runs only while the result is SM_OK, so the first error is the one returned.
    // The file is closed in either case.
    int result = WriteText(&output, page.data(), placeholder) ? SM_OK : SM_ERROR_WRITE;
    if (result == SM_OK)
        result = WriteModel(&output, scene);
    if (result == SM_OK)
        result = WriteSound(&output, sound, longestSeconds);
    size_t after = placeholder + std::strlen(SMPLAYHTML_PLACEHOLDER);
    if (result == SM_OK && !WriteText(&output, page.data() + after, page.size() - after))
        result = SM_ERROR_WRITE;
    // Data still buffered may fail to reach the file (a full disk).
    if (!output.Close() && result == SM_OK)
        result = SM_ERROR_WRITE;
    return result;
}

int SMPlayHTMLGenerator::WriteModel(SMStream *output, SMScene *scene)
{
    // The textures are shrunk in a copy, so that the caller's scene keeps them.
    SMSOLHandler handler;
    SMMemoryStream original;
    int result = handler.SaveToStream(&original, scene);
    if (result != SM_OK)
        return result;
    // Saving leaves the position at the end; loading has to start from the beginning.
    original.SetPosition(0);
    SMScene copy;
    result = handler.LoadFromStream(&original, &copy);
    if (result != SM_OK)
        return result;
    result = ShrinkTextures(&copy);
    if (result != SM_OK)
        return result;
    SMMemoryStream model;
    // Saved a second time because the first stream still holds the textures at their old size.
    result = handler.SaveToStream(&model, &copy);
    if (result != SM_OK)
        return result;
    return WriteArray("Model", output, &model);
}

int SMPlayHTMLGenerator::ShrinkTextures(SMScene *copy)
{
    for (int i = 0; i < copy->GetTextureCount(); ++i) {
        SMTexture *texture = copy->GetTexture(i);
        // A texture whose image cannot be had stays as it is.
        if (!texture->Load())
            continue;
        SMBitmap *bitmap = texture->GetBitmap();
        if (bitmap == nullptr || bitmap->GetWidth() <= 0 || bitmap->GetHeight() <= 0)
            continue;
        bool head = texture->GetName() == SMPLAYHTML_HEAD_TEXTURE;
        int32_t size = head ? FHeadTextureSize : FOtherTextureSize;
        // The image becomes a square whatever its proportions were. Unlike an image that cannot be
        // loaded, a failed resize ends the whole export.
        if (!bitmap->Resize(size, size))
            return SM_ERROR_OUT_OF_MEMORY;
        texture->SetJPEG(1);
        texture->SetQuality(head ? FHeadTextureQuality : FOtherTextureQuality);
    }
    return SM_OK;
}

int SMPlayHTMLGenerator::WriteSound(SMStream *output, SMSound *sound, int32_t longestSeconds)
{
    int64_t bytes = SMPlayHTMLSoundBytes(*sound, longestSeconds);
    SMSound part(sound->GetChannels(), sound->GetBitsPerSample(), sound->GetSampleRate(), int(bytes));
    // A constructor returns no result, so the size shows whether the buffer was obtained. The
    // comparison also catches a byte count that was changed by the conversion to int.
    if (part.GetDataSize() != bytes)
        return SM_ERROR_OUT_OF_MEMORY;
    if (bytes > 0)
        std::memcpy(part.GetData(), sound->GetData(), size_t(bytes));
    SMMemoryStream block;
    part.SaveToStream(&block, true);
    // The block is a length and at least its 19 fixed bytes; less means the
    // memory stream could not grow.
    if (block.GetSize() < 4 + 19)
        return SM_ERROR_OUT_OF_MEMORY;
    return WriteArray("Sound", output, &block);
}
