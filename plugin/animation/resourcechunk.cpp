/*
 * Embeds an attached file in the world file. ReadWhole loads it into memory before any chunk is
 * opened, so the size can be written ahead of the bytes and a failed read still yields a
 * well-formed entry without data.
 */
#include "resourcechunk.h"

#include "arraysort.h"
#include "chunkregistry.h"
#include "chunkstream.h"
#include "itemlists.h"
#include "smopenfile.h"
#include "smreport.h"
#include "worldstream.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr size_t ZANIMATION_RESOURCE_PIECE = 8192;

// The whole file, or false when it cannot be read whole or is too large.
bool ReadWhole(const char *path, std::vector<uint8_t> &bytes)
{
    bytes.clear();
    std::FILE *file = path ? SMOpenFile(path, "rb") : nullptr;
    if (!file)
        return false;
    uint8_t piece[ZANIMATION_RESOURCE_PIECE];
    size_t n;
    bool fits = true;
    while ((n = std::fread(piece, 1, sizeof piece, file)) > 0) {
        // Tested before the piece is added, so the collected size fits the 32-bit size field.
        if (bytes.size() + n > ZANIMATION_RESOURCE_MAX_SIZE) {
            fits = false;
            break;
        }
        bytes.insert(bytes.end(), piece, piece + n);
    }
    // fread returns 0 both at the end and on an error, so ferror tells a complete file from a
    // broken read.
    const bool whole = fits && !std::ferror(file);
    std::fclose(file);
    if (!whole)
        bytes.clear();
    return whole;
}

} // namespace

bool WriteResourceFileChunk(CChunkStream &stream, const char *path, const CNamedItemList &properties)
{
    std::vector<uint8_t> bytes;
    if (!ReadWhole(path, bytes)) {
        SMReportMessage message;
        message.Kind = SMReportKind::Warning;
        message.Caption = "Resource file";
        message.Text = "The attached file \"" + std::string(path ? path : "") +
                       "\" cannot be read or is larger than 4 GiB; it is saved without its data.";
        SMReport(message);
    }
    return WriteSubChunk(stream, ChunkTag("7601"), [&](CChunkStream &entry) {
        WriteSubChunk(entry, ChunkTag("72PS"),
                      [&](CChunkStream &out) { WritePropertyList(properties, out); });
        WriteSubChunk(entry, ChunkTag("7699"), [&](CChunkStream &out) {
            // Only the file name is stored, without its folders; a null path gives an empty name.
            out.WriteString(path ? GetFileNamePart(path) : "");
            out.WriteULong(static_cast<uint32_t>(bytes.size()));
            // WriteBytes takes an int32_t count, which a large file could exceed in one call. A
            // file of 20000 bytes goes out as 8192, 8192 and 3616.
            for (size_t at = 0; at < bytes.size(); at += ZANIMATION_RESOURCE_PIECE)
                out.WriteBytes(bytes.data() + at,
                               static_cast<int32_t>(std::min(ZANIMATION_RESOURCE_PIECE, bytes.size() - at)));
        });
    });
}
