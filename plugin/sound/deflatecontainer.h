#pragma once
// The deflate front end: compresses a byte block into a deflate container
// and back, through in-memory files, under one lock for the whole run (the
// engine's buffers are shared by every run in the process).

#include <cstdint>

class CBlockStream;
class CDeflateEngine;

// Compresses size bytes. On success *output gets a new block stream holding
// the container (the caller owns it) and the container's size is returned;
// -1 when it could not be made (*output is then null).
int32_t DeflateCompressBlock(const void *data, uint32_t size, CBlockStream **output);
// Decompresses one container. On success *output gets a new block stream
// holding the bytes (the caller owns it) and their count is returned;
// otherwise *output is null and the result is minus the DEFLATE_ status
// (DEFLATE_TRUNCATED also when the input is shorter than a header).
int32_t DeflateDecompressBlock(const void *data, uint32_t size, CBlockStream **output);

// The process-wide engine; hold DeflateLock while using it.
CDeflateEngine &DeflateEngine();
void DeflateLock();
void DeflateUnlock();

// Lower-cases the ASCII letters of a zero-terminated text in place.
char *LowerCase(char *text);
