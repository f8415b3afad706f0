/*
 * Turns a selected file into a small picture with three lines of text. SMMakePreview takes the
 * file name out of the selection, runs the loader it was given and shrinks the result. The project
 * loader walks the file in stored order, since each part starts where the one before it ends:
 * length and signature, header, body, photograph flags, photograph. The remaining functions supply
 * the dialogs' start folder and filter texts.
 */
#include "smopenbitmapdialog.h"

#include "smbitmap.h"
#include "smbody.h"
#include "smcache.h"
#include "smfile.h"
#include "smfilehandler.h"
#include "smformathandler.h"
#include "smgeometry.h"
#include "smjpghandler.h"
#include "smmemorystream.h"
#include "smopendialog.h"
#include "smpaths.h"
#include "smprojectfile.h"
#include "smsettings.h"
#include "smshell.h"
#include "smsolhandler.h"
#include "smstream.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace {

// Only plain files: a pipe or a device would block or never end.
bool IsPlainFile(const SMString &fileName)
{
    // stat follows links, so a link to a plain file counts as one.
    struct stat info;
    return fileName.Length() > 0 && stat(fileName.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Copies a picture into the dialog's bitmap.
bool CopyBitmap(const SMBitmap &source, SMBitmap *target)
{
    if (!target->Create(source.GetWidth(), source.GetHeight(), source.GetPixelSize() * 8))
        return false;
    // Rows are copied one at a time through GetScanLine, so the two bitmaps need not lay out their
    // rows alike in memory.
    const size_t rowBytes =
        static_cast<size_t>(source.GetWidth()) * static_cast<size_t>(source.GetPixelSize());
    for (int y = 0; y < source.GetHeight(); y++)
        std::memcpy(target->GetScanLine(y), source.GetScanLine(y), rowBytes);
    return true;
}

// A stored JPEG memory block (version, packing, byte count, bytes) decoded
// into the bitmap.
bool ReadJpegBlock(SMStream *stream, SMBitmap *bitmap)
{
    int16_t version;
    uint32_t packing, count;
    if (!ReadI16(stream, version) || !ReadU32(stream, packing) || !ReadU32(stream, count) || count == 0)
        return false;
    // The count comes from the file and may be close to 4 GB, so it is held against the bytes left
    // before memory is taken for it. A negative remainder skips the check.
    int64_t remaining = SMRemainingBytes(stream);
    if (remaining >= 0 && count > remaining)
        return false;
    std::vector<uint8_t> bytes(count);
    if (!ReadBytes(stream, bytes.data(), static_cast<int32_t>(count)))
        return false;
    SMMemoryStream memory;
    if (memory.Write(bytes.data(), static_cast<int32_t>(count)) != static_cast<int32_t>(count))
        return false;
    // Writing left the position at the end; the decoder has to start at the first byte.
    memory.SetPosition(0);
    SMJPGHandler handler;
    return handler.LoadFromStream(&memory, bitmap) == SM_OK && bitmap->GetWidth() > 0 &&
           bitmap->GetHeight() > 0;
}

SMString VersionText(uint32_t version)
{
    char text[64];
    // The top byte, the next byte and the low 16 bits: 0x01020003 reads "Version: 1.2.3".
    std::snprintf(text, sizeof(text), "Version: %u.%u.%u", version >> 24, (version >> 16) & 0xFF,
                  version & 0xFFFF);
    return SMString(text);
}

} // namespace

bool SMLoadBitmapPreview(const SMString &fileName, SMBitmap *bitmap, SMPreviewLines &lines)
{
    if (!IsPlainFile(fileName) || bitmap->LoadFromFile(fileName.c_str()) != SM_OK)
        return false;
    if (bitmap->GetWidth() == 0 || bitmap->GetHeight() == 0)
        return false;
    bitmap->SetName(fileName);
    char text[64];
    std::snprintf(text, sizeof(text), "Size: %dx%d", bitmap->GetWidth(), bitmap->GetHeight());
    lines.Line[0] = text;
    std::snprintf(text, sizeof(text), "Depth: %d bpp", bitmap->GetPixelSize() * 8);
    lines.Line[1] = text;
    lines.Line[2] = SMString();
    return true;
}

bool SMReadProjectPreview(SMStream *stream, SMBitmap *bitmap, SMPreviewLines &lines)
{
    // A quick look at the signature before the payload is taken in.
    const SMString &signature = SMGetAppOptions().ProjectSignature;
    const int length = signature.Length();
    const int32_t start = stream->GetPosition();
    // Six bytes stand before the signature's text: the 4-byte payload length and the 2-byte length
    // of the signature string.
    std::vector<uint8_t> head(static_cast<size_t>(6 + length));
    if (stream->Read(head.data(), 6 + length) != 6 + length ||
        std::memcmp(head.data() + 6, signature.c_str(), static_cast<size_t>(length)) != 0)
        return false;
    // Low byte first, so 00 01 00 00 is 256. The last byte is made unsigned before its shift
    // because a value of 128 or more would not fit a signed int.
    const uint32_t payloadLength =
        head[0] | head[1] << 8 | head[2] << 16 | static_cast<uint32_t>(head[3]) << 24;
    // The cache has to begin at the length field again, so the look ahead is undone.
    if (!stream->SetPosition(start))
        return false;
    // The length does not count its own 4 bytes: a payload of 500 needs 504 bytes from here.
    const int64_t available = SMRemainingBytes(stream);
    if (available >= 0 && static_cast<int64_t>(payloadLength) > available - 4)
        return false;

    SMReadCache cache(stream);
    SMProjectHeader header;
    const int result = SMReadProjectHeader(&cache, header, true);
    // Takes ownership before the result is looked at, so a preview read ahead of a later failure
    // is freed too.
    std::unique_ptr<SMBitmap> preview(header.Preview);
    if (result != SM_OK)
        return false;
    // Before the program's version was stored, it was 1.0 and the format's.
    const uint32_t programVersion = header.FormatVersion >= 14
                                        ? header.ProgramVersion
                                        : 0x01000000u | static_cast<uint16_t>(header.FormatVersion);

    // Step over the body template by reading it.
    SMGeometry &geometry = SMGetGeometry();
    uint32_t bodyLength;
    if (!geometry.IsLoaded() || !ReadU32(&cache, bodyLength))
        return false;
    // The body's length is read only to compare it with what is left. The position then goes back
    // 4 bytes because LoadFromStream expects to read that length itself.
    const int64_t remaining = SMRemainingBytes(&cache);
    if (remaining >= 0 && bodyLength > remaining)
        return false;
    cache.SetPosition(cache.GetPosition() - 4);
    {
        SMBody body(geometry.FDefaultMesh);
        body.Clear();
        if (!body.LoadFromStream(&cache))
            return false;
    }

    uint8_t frontFlag, sideFlag, jpegFlag;
    if (!ReadU8(&cache, frontFlag) || !ReadU8(&cache, sideFlag) || !ReadU8(&cache, jpegFlag))
        return false;
    // A stored preview wins and the front photograph is then not decoded, which spares the slowest
    // part of the read.
    if (preview) {
        if (!CopyBitmap(*preview, bitmap))
            return false;
    } else if (frontFlag) {
        // The flag tells how the photograph was stored; both forms must yield a bitmap with
        // pixels.
        if (jpegFlag ? !ReadJpegBlock(&cache, bitmap)
                     : (bitmap->LoadFromStream(&cache) != SM_OK || bitmap->GetWidth() <= 0 ||
                        bitmap->GetHeight() <= 0))
            return false;
    }

    lines.Line[0] = header.ProgramTitle + " File";
    lines.Line[1] = VersionText(programVersion);
    lines.Line[2] = preview ? SMString() : SMString("(No Preview Found)");
    return true;
}

bool SMLoadProjectPreview(const SMString &fileName, SMBitmap *bitmap, SMPreviewLines &lines)
{
    if (!IsPlainFile(fileName))
        return false;
    SMFile file;
    if (!file.Open(fileName.c_str(), "rb") || !SMReadProjectPreview(&file, bitmap, lines))
        return false;
    // The name is set only once the whole preview has been read.
    bitmap->SetName(fileName);
    return true;
}

std::unique_ptr<SMBitmap> SMMakePreview(const SMPreviewLoader &loader, const std::string &selection,
                                        int windowWidth, int windowHeight, SMPreviewLines &lines)
{
    auto bitmap = std::make_unique<SMBitmap>();
    const std::string fileName = SMPreviewFileName(selection);
    if (fileName.empty() || !loader(SMString(fileName.c_str()), bitmap.get(), lines))
        return nullptr;
    int width, height;
    // SMPreviewFitSize answers false for a picture that already fits, and Resize is then skipped.
    if (SMPreviewFitSize(bitmap->GetWidth(), bitmap->GetHeight(), windowWidth, windowHeight, width, height) &&
        !bitmap->Resize(width, height))
        return nullptr;
    return bitmap;
}

std::string SMPhotoStartFolder(const std::string &lastFolder)
{
    std::error_code error;
    // The forms with an error code do not throw when a folder has gone. If the comparison with the
    // examples folder fails, the two count as different and the last folder is used.
    if (!lastFolder.empty() && std::filesystem::is_directory(lastFolder, error) &&
        !std::filesystem::equivalent(lastFolder, SMGetExamplesFolder(), error))
        return lastFolder;
    std::string pictures = SMPicturesFolder();
    // A closing slash is dropped, but the root folder "/" keeps its only character.
    if (pictures.size() > 1 && pictures.back() == '/')
        pictures.pop_back();
    return pictures;
}

std::string SMBitmapOpenFilter()
{
    return SMBitmap::GetFileHandlers().GetFilter().c_str();
}

std::string SMProjectOpenFilter()
{
    const SMAppOptions &options = SMGetAppOptions();
    SMSOLHandler models;
    // The texts must stay in description|pattern pairs for SMParseFilter. ProjectFilter already is
    // such a pair, while the model handler's entry is only a description and gets its pattern
    // here.
    return std::string("Supported Formats|*.") + options.ProjectExtension.c_str() + ";*.sol|" +
           options.ProjectFilter.c_str() + "|" + models.GetFilterEntry().c_str() +
           "|*.sol|All Files (*.*)|*.*";
}

std::string SMProjectSaveFilter()
{
    return std::string(SMGetAppOptions().ProjectFilter.c_str()) + "|All Files (*.*)|*.*";
}
