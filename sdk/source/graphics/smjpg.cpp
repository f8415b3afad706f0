/*
 * Feeds the JPEG library from an opaque handle and takes its output back, through 4096-byte
 * buffers. SMJPEGStreamSource and SMJPEGStreamDest hang the callbacks on the coder object; the
 * library then calls them when it needs bytes or room, and they go through SMJPEGRead and
 * SMJPEGWrite to the two installed functions. SMJPEGSetIOFunctions therefore has to run before
 * coding starts. Failures leave through the library's error exit, not by a return value.
 */
#include "smjpg.h"

#include <jerror.h>

#include <atomic>
#include <cassert>

namespace {

constexpr int32_t SMJPEG_BUFFER_SIZE = 4096;

std::atomic<SMJPEGIOFunction> FReadFn{nullptr};
std::atomic<SMJPEGIOFunction> FWriteFn{nullptr};

struct SMJPEGSource
{
    // Must stay the first member: the library holds a pointer to this part, and the callbacks cast
    // it back to the whole struct.
    jpeg_source_mgr Public;
    void *Handle;
    bool StartOfFile;
    // Whether data that end early close the image (after its header) or
    // are an error (inside it).
    bool EarlyEndClosesImage;
    JOCTET Buffer[SMJPEG_BUFFER_SIZE];
};

struct SMJPEGDest
{
    jpeg_destination_mgr Public;
    void *Handle;
    JOCTET Buffer[SMJPEG_BUFFER_SIZE];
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
    const int32_t count = SMJPEGRead(source->Handle, source->Buffer, SMJPEG_BUFFER_SIZE);
    if (count <= 0) {
        // Still set while no read of this image has delivered a byte, which tells an empty input
        // from one that stops partway.
        if (source->StartOfFile)
            ERREXIT(cinfo, JERR_INPUT_EMPTY);
        // A header without its end cannot be decoded at all.
        if (!source->EarlyEndClosesImage)
            ERREXIT(cinfo, JERR_INPUT_EOF);
        // Scan data that stop early (a partly copied photograph) end the
        // image: the library warns and fills the rows that are missing.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        source->Buffer[0] = JOCTET(0xFF);
        source->Buffer[1] = JOCTET(JPEG_EOI);
        source->Public.next_input_byte = source->Buffer;
        source->Public.bytes_in_buffer = 2;
        return TRUE;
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
    // Each fill replaces the spent buffer. With 1000 bytes buffered and 10000 to skip, full reads
    // leave 9000, 4904 and 808 to go, and the last 808 are stepped over within the buffer.
    while (count > long(source->bytes_in_buffer)) {
        count -= long(source->bytes_in_buffer);
        FillInputBuffer(cinfo);
    }
    source->next_input_byte += size_t(count);
    source->bytes_in_buffer -= size_t(count);
}

// Bytes read ahead into the buffer are not given back, so the handle may stand past the end of the
// image.
void TermSource(j_decompress_ptr) {}

void InitDestination(j_compress_ptr cinfo)
{
    SMJPEGDest *dest = reinterpret_cast<SMJPEGDest *>(cinfo->dest);
    dest->Public.next_output_byte = dest->Buffer;
    dest->Public.free_in_buffer = SMJPEG_BUFFER_SIZE;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo)
{
    SMJPEGDest *dest = reinterpret_cast<SMJPEGDest *>(cinfo->dest);
    // The library calls this with the buffer full and does not keep free_in_buffer current for it,
    // so the whole size is written.
    if (SMJPEGWrite(dest->Handle, dest->Buffer, SMJPEG_BUFFER_SIZE) != SMJPEG_BUFFER_SIZE)
        ERREXIT(cinfo, JERR_FILE_WRITE);
    dest->Public.next_output_byte = dest->Buffer;
    dest->Public.free_in_buffer = SMJPEG_BUFFER_SIZE;
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo)
{
    SMJPEGDest *dest = reinterpret_cast<SMJPEGDest *>(cinfo->dest);
    // What has gathered since the last full write: with 3996 bytes free, 100 go out.
    const int32_t count = SMJPEG_BUFFER_SIZE - int32_t(dest->Public.free_in_buffer);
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
    // Loaded once so that the test and the call use the same pointer even if another thread
    // installs a new one.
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
    // Taken from the permanent pool, so it lives until the coder object is destroyed and serves
    // its next image too; a source already present has to be one of ours.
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
    source->EarlyEndClosesImage = false;
}

void SMJPEGAcceptEarlyEnd(j_decompress_ptr cinfo)
{
    reinterpret_cast<SMJPEGSource *>(cinfo->src)->EarlyEndClosesImage = true;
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
