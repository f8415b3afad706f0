#pragma once
// File handles backed by memory: a read file over a caller's buffer and a
// write file that collects its bytes in a CBlockStream. The deflate engine
// reads and writes through them. One process-wide table under one lock;
// every open file gets its own handle, so several runs may hold files at
// once. Errors also set errno (9 for a bad handle or the wrong direction).

#include <cstdint>

class CBlockStream;

constexpr uint8_t MEMFILE_READ = 0;
constexpr uint8_t MEMFILE_WRITE = 255;
// What MemFileOpen returns for a mode other than the two above.
constexpr int32_t MEMFILE_BAD_MODE = 22;
// The first handle given out; handles below it are never valid.
constexpr int32_t MEMFILE_FIRST_HANDLE = 4;

// Mode 0: a read file over size bytes of data (kept by the caller). Mode
// 255: a write file with a new block stream of 8192-byte blocks. Returns
// the handle, MEMFILE_BAD_MODE for another mode, or -1 when memory runs out.
int32_t MemFileOpen(const void *data, uint8_t mode, uint32_t size);
// Bytes copied (0 at the end), or -1.
int32_t MemFileRead(int32_t handle, void *destination, uint32_t n);
// n after appending, or -1.
int32_t MemFileWrite(int32_t handle, const void *bytes, uint32_t n);
// The read file's size or the bytes written so far; 0, or -1.
int32_t MemFileGetSize(int32_t handle, uint32_t *size);
// The write file's block stream, or null. The caller that takes it owns it:
// closing the file does not delete it.
CBlockStream *MemFileGetStream(int32_t handle);
// 0, or -1 for a handle not in the table.
int32_t MemFileClose(int32_t handle);
