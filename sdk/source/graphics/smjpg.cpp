#include "smjpg.h"

#include <jerror.h>

#include <atomic>
#include <cassert>

namespace {

constexpr int32_t BufferSize = 4096;

std::atomic<SMJPEGIOFunction> FReadFn{nullptr};
std::atomic<SMJPEGIOFunction> FWriteFn{nullptr};

struct SMJPEGSource
{
    jpeg_source_mgr Public;
    void *Handle;
    bool StartOfFile;
    JOCTET Buffer[BufferSize];
};

struct SMJPEGDest
{
    jpeg_destination_mgr Public;
    void *Handle;
    JOCTET Buffer[BufferSize];
};

// These callbacks run inside the library and may leave by the error
// manager's jump: they hold nothing that needs cleaning up.

void InitSource(j_decompress_ptr cinfo)
{
    reinterpret_cast<SMJPEGSource *>(cinfo->src)->StartOfFile = true;
}

boolean FillInputBuffer(j_decompress_ptr cinfo)
{
    SMJPEGSource *source = reinterpret_cast<SMJPEGSource *>(cinfo->src);
    const int32_t count = SMJPEGRead(source->Handle, source->Buffer, BufferSize);
    if (count <= 0) {
        // An image that ends before its end marker is damaged: reporting it
        // as an error keeps a half-grey picture from passing as loaded.
        if (source->StartOfFile)
            ERREXIT(cinfo, JERR_INPUT_EMPTY);
        ERREXIT(cinfo, JERR_INPUT_EOF);
    }
    source->Public.next_input_byte = source->Buffer;
    source->Public.bytes_in_buffer = size_t(count);
    source->StartOfFile = false;
    return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count)
{
    if (count <= 0)
        return;
    jpeg_source_mgr *source = cinfo->src;
    while (count > long(source->bytes_in_buffer)) {
        count -= long(source->bytes_in_buffer);
        FillInputBuffer(cinfo);
    }
    source->next_input_byte += size_t(count);
    source->bytes_in_buffer -= size_t(count);
}

void TermSource(j_decompress_ptr) {}

void InitDestination(j_compress_ptr cinfo)
{
    SMJPEGDest *dest = reinterpret_cast<SMJPEGDest *>(cinfo->dest);
    dest->Public.next_output_byte = dest->Buffer;
    dest->Public.free_in_buffer = BufferSize;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo)
{
    SMJPEGDest *dest = reinterpret_cast<SMJPEGDest *>(cinfo->dest);
    if (SMJPEGWrite(dest->Handle, dest->Buffer, BufferSize) != BufferSize)
        ERREXIT(cinfo, JERR_FILE_WRITE);
    dest->Public.next_output_byte = dest->Buffer;
    dest->Public.free_in_buffer = BufferSize;
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo)
{
    SMJPEGDest *dest = reinterpret_cast<SMJPEGDest *>(cinfo->dest);
    const int32_t count = BufferSize - int32_t(dest->Public.free_in_buffer);
    if (count > 0 && SMJPEGWrite(dest->Handle, dest->Buffer, count) != count)
        ERREXIT(cinfo, JERR_FILE_WRITE);
}

} // namespace

void SMJPEGSetIOFunctions(SMJPEGIOFunction readFn, SMJPEGIOFunction writeFn)
{
    FReadFn = readFn;
    FWriteFn = writeFn;
}

int32_t SMJPEGRead(void *handle, void *buffer, int32_t count)
{
    const SMJPEGIOFunction readFn = FReadFn;
    assert(readFn && "FReadFn");
    return readFn ? readFn(handle, buffer, count) : 0;
}

int32_t SMJPEGWrite(void *handle, void *buffer, int32_t count)
{
    const SMJPEGIOFunction writeFn = FWriteFn;
    assert(writeFn && "FWriteFn");
    return writeFn ? writeFn(handle, buffer, count) : 0;
}

void SMJPEGStreamSource(j_decompress_ptr cinfo, void *handle)
{
    if (!cinfo->src)
        cinfo->src = static_cast<jpeg_source_mgr *>((*cinfo->mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(SMJPEGSource)));
    SMJPEGSource *source = reinterpret_cast<SMJPEGSource *>(cinfo->src);
    source->Public.init_source = InitSource;
    source->Public.fill_input_buffer = FillInputBuffer;
    source->Public.skip_input_data = SkipInputData;
    source->Public.resync_to_restart = jpeg_resync_to_restart;
    source->Public.term_source = TermSource;
    source->Public.bytes_in_buffer = 0;
    source->Public.next_input_byte = nullptr;
    source->Handle = handle;
    source->StartOfFile = true;
}

void SMJPEGStreamDest(j_compress_ptr cinfo, void *handle)
{
    if (!cinfo->dest)
        cinfo->dest = static_cast<jpeg_destination_mgr *>((*cinfo->mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(SMJPEGDest)));
    SMJPEGDest *dest = reinterpret_cast<SMJPEGDest *>(cinfo->dest);
    dest->Public.init_destination = InitDestination;
    dest->Public.empty_output_buffer = EmptyOutputBuffer;
    dest->Public.term_destination = TermDestination;
    dest->Handle = handle;
}
