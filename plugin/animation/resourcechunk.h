#pragma once
// The chunks that embed an attached resource file in the world file: "7601"
// holding "72PS" (the file's properties) and "7699" (its name, size and
// bytes, read when written).

#include <cstdint>

class CChunkStream;
class CNamedItemList;

// Files past this size do not fit the size field.
constexpr uint64_t ZANIMATION_RESOURCE_MAX_SIZE = 0xFFFFFFFFull;

// Writes "7601" for the file at path with its property items. The file is
// read first and the size of what was read is written; a file that cannot
// be read whole, or is larger than 4 GiB, is written with size 0 and no
// bytes, and a warning tells the user.
bool WriteResourceFileChunk(CChunkStream &stream, const char *path, const CNamedItemList &properties);
