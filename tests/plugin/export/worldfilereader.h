/*
 * Turns a world file into a flat list of records in file order, where nesting survives only as
 * parent ids. Reading stops without an error at the first record that does not fit, and what was
 * read so far is returned, so EndFound is what tells a whole file from a cut one.
 */
#pragma once
// A test-side reader of world files: unscrambles the file, splits it into
// node records (tag, parent id, flags) and unpacks each payload, so that
// tests check what a writer produced without the writer's own code.

#include "blockbuffer.h"
#include "byteorder.h"
#include "chunkstream.h"
#include "chunkwalker.h"
#include "testnodes.h"

#include "smtestsupport.h"

#include <cstdint>
#include <string>
#include <vector>

struct CFileRecord
{
    std::string Tag;
    uint32_t ParentId = 0;
    uint8_t Flags = 0;
    std::vector<uint8_t> Payload; // unpacked
};

struct CWorldFile
{
    std::string Header; // tag and version
    std::vector<CFileRecord> Records;
    bool EndFound = false;
};

inline std::vector<uint8_t> Unpack(const std::vector<uint8_t> &packed, int method)
{
    CBlockBuffer buffer;
    // An empty payload is a valid record and skips the write.
    if (!packed.empty())
        buffer.Write(packed.data(), static_cast<int32_t>(packed.size()));
    CChunkStream raw(&buffer, false);
    CChunkStream unpacked(&raw, method);
    std::vector<uint8_t> out;
    uint8_t piece[4096];
    int32_t n;
    // A failed read ends the loop just as the end of the data does, so the result is then merely
    // shorter.
    while ((n = unpacked.ReadRaw(piece, sizeof piece)) > 0)
        out.insert(out.end(), piece, piece + n);
    return out;
}

// The records of a world file, their payloads unpacked.
inline CWorldFile ReadWorldFile(const std::string &path)
{
    CWorldFile file;
    const std::vector<uint8_t> logical = UnscrambleWorld(SMReadWholeFile(path));
    if (logical.size() < 8)
        return file;
    file.Header.assign(logical.begin(), logical.begin() + 8);
    size_t at = 8;
    while (at + 4 <= logical.size()) {
        const uint32_t tag = GetU32LE(&logical[at]);
        if (tag == ChunkTag("END ")) {
            // The end tag counts only as the very last four bytes; anything after it leaves
            // EndFound false.
            file.EndFound = at + 4 == logical.size();
            break;
        }
        if (at + 13 > logical.size())
            break;
        CFileRecord record;
        record.Tag.assign(reinterpret_cast<const char *>(&logical[at]), 4);
        const uint32_t length = GetU32LE(&logical[at + 4]);
        record.ParentId = GetU32LE(&logical[at + 8]);
        record.Flags = logical[at + 12];
        // The length counts the parent id, the flags and the packed payload but not the tag or
        // itself, so 5 means an empty payload and the next record starts 8 + length further on.
        if (length < 5 || at + 8 + length > logical.size())
            break;
        const std::vector<uint8_t> packed(logical.begin() + static_cast<std::ptrdiff_t>(at + 13),
                                          logical.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
        // The low seven bits of the flags choose the unpacking method.
        record.Payload = Unpack(packed, record.Flags & 0x7F);
        file.Records.push_back(std::move(record));
        at += 8 + length;
    }
    return file;
}

// Gives the first match or null; the pointer is good only while the file's record list lives
// unchanged.
inline const CFileRecord *FindRecord(const CWorldFile &file, const std::string &tag)
{
    for (const CFileRecord &record : file.Records)
        if (record.Tag == tag)
            return &record;
    return nullptr;
}

inline const CWalkedChunk *FindChunk(const std::vector<CWalkedChunk> &chunks, const std::string &tag)
{
    for (const CWalkedChunk &chunk : chunks)
        if (chunk.Tag == tag)
            return &chunk;
    return nullptr;
}
