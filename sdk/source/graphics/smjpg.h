#pragma once
// Glue between the JPEG library and the SDK's streams: the coder's data
// source and destination read and write through two process-wide functions,
// which the JPEG handler installs, so that the library never sees an
// SMStream itself.

#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

// Reads or writes up to count bytes for the opaque handle; returns how many
// moved.
typedef int32_t (*SMJPEGIOFunction)(void *handle, void *buffer, int32_t count);

void SMJPEGSetIOFunctions(SMJPEGIOFunction readFn, SMJPEGIOFunction writeFn);
int32_t SMJPEGRead(void *handle, void *buffer, int32_t count);
int32_t SMJPEGWrite(void *handle, void *buffer, int32_t count);

// Data source and destination over a handle, each with a 4096-byte buffer.
// The source reports an empty or ended input as a library error; the
// destination reports a short write as one.
void SMJPEGStreamSource(j_decompress_ptr cinfo, void *handle);
void SMJPEGStreamDest(j_compress_ptr cinfo, void *handle);
// Once the header is read: input that ends early from here on closes the
// image with an end marker and the library's premature-end warning
// (JWRN_JPEG_EOF), so that the rows which are there load.
void SMJPEGAcceptEarlyEnd(j_decompress_ptr cinfo);
