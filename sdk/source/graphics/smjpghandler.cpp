#include "smjpghandler.h"

#include "smbitmap.h"
#include "smprogress.h"
#include "smreport.h"
#include "smstream.h"

#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// The largest picture one file may make. A few hundred bytes of header can
// claim any size; beyond this the picture is refused before anything is
// allocated for it.
constexpr int64_t SMJPG_MAX_PIXELS = 100'000'000;
// The decoder's own buffers. A progressive or multi-scan image keeps all its
// coefficients (two bytes per sample) from the start of decoding, before any
// scan data are read, so a damaged header could otherwise claim gigabytes.
// This holds progressive photographs of 80 million full-colour pixels.
constexpr long SMJPG_MAX_DECODER_MEMORY = 512L << 20;

struct SMJPEGError
{
    jpeg_error_mgr Public;
    std::jmp_buf Recovery;
    // The data stopped inside the scans: rows were filled in.
    bool EndedEarly = false;
};

// The SDK shows nothing itself: messages of the library stay quiet.
void SilentMessage(j_common_ptr) {}

// Warnings are counted as the library does; the premature end is noted for
// the one warning the handler gives.
void NoteMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return;
    cinfo->err->num_warnings++;
    if (cinfo->err->msg_code == JWRN_JPEG_EOF)
        reinterpret_cast<SMJPEGError *>(cinfo->err)->EndedEarly = true;
}

void InstallErrorManager(SMJPEGError &error)
{
    jpeg_std_error(&error.Public);
    error.Public.error_exit = SMJPGHandler::ErrorExit;
    error.Public.output_message = SilentMessage;
    error.Public.emit_message = NoteMessage;
}

// Four decoded channels to blue, green, red. Files with an Adobe marker store
// the channels inverted, which is how the common writers make them.
void CMYKRowToBGR(const JSAMPLE *cmyk, uint8_t *bgr, JDIMENSION width, bool inverted)
{
    for (JDIMENSION x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
        int c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        bgr[0] = uint8_t((y * k + 127) / 255);
        bgr[1] = uint8_t((m * k + 127) / 255);
        bgr[2] = uint8_t((c * k + 127) / 255);
    }
}

// The library fills the fourth byte of padded pixels; a 24-bit picture
// widened to 32 bits has alpha 0.
void ClearAlpha(uint8_t *row, int width)
{
    for (int x = 0; x < width; ++x) {
        uint32_t pixel;
        std::memcpy(&pixel, row + size_t(x) * 4, 4);
        pixel &= 0x00FFFFFFu;
        std::memcpy(row + size_t(x) * 4, &pixel, 4);
    }
}

void ReportHugePicture(JDIMENSION width, JDIMENSION height)
{
    SMReport({SMReportKind::Warning, "JPEG",
              "The picture is " + std::to_string(width) + " x " + std::to_string(height) +
                  " pixels; pictures of more than 100 megapixels cannot be loaded."});
}

} // namespace

SMJPGHandler::SMJPGHandler()
{
    SMJPEGSetIOFunctions(ReadStream, WriteStream);
}

int SMJPGHandler::GetExtensionCount()
{
    return 3;
}

const char *SMJPGHandler::GetExtension(int index)
{
    static const char *const extensions[] = {".jpg", ".jif", ".jpeg"};
    return index >= 0 && index < 3 ? extensions[index] : "";
}

const char *SMJPGHandler::GetDescription()
{
    return "JPEG - JFIF Compliant";
}

uint32_t SMJPGHandler::GetCapabilities()
{
    return 15;
}

int32_t SMJPGHandler::ReadStream(void *handle, void *buffer, int32_t count)
{
    return static_cast<SMStream *>(handle)->Read(buffer, count);
}

int32_t SMJPGHandler::WriteStream(void *handle, void *buffer, int32_t count)
{
    return static_cast<SMStream *>(handle)->Write(buffer, count);
}

void SMJPGHandler::ErrorExit(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<SMJPEGError *>(cinfo->err)->Recovery, 1);
}

// Between setjmp and the library calls below nothing with a destructor is
// alive, so the jump back from the error exit skips no clean-up.

int SMJPGHandler::IdentifyStream(SMStream *stream)
{
    if (!stream)
        return SM_ERROR_INTERNAL;
    jpeg_decompress_struct cinfo;
    SMJPEGError error;
    cinfo.err = &error.Public;
    InstallErrorManager(error);
    if (setjmp(error.Recovery)) {
        jpeg_destroy_decompress(&cinfo);
        return SM_ERROR_INTERNAL;
    }
    jpeg_create_decompress(&cinfo);
    SMJPEGStreamSource(&cinfo, stream);
    const int header = jpeg_read_header(&cinfo, TRUE);
    jpeg_destroy_decompress(&cinfo);
    return header == JPEG_HEADER_OK ? SM_OK : SM_ERROR_NOT_RECOGNISED;
}

int SMJPGHandler::LoadFromStream(SMStream *stream, void *object)
{
    return Decode(stream, static_cast<SMBitmap *>(object), false);
}

int SMJPGHandler::LoadAs32Bits(SMStream *stream, SMBitmap *bitmap)
{
    const int result = Decode(stream, bitmap, true);
    if (result == SM_OK && !bitmap->SetBitsPerPixel(32))
        return SM_ERROR_OUT_OF_MEMORY;
    return result;
}

int SMJPGHandler::Decode(SMStream *stream, SMBitmap *bitmap, bool wide)
{
    if (!stream || !bitmap)
        return SM_ERROR_INTERNAL;
    jpeg_decompress_struct cinfo;
    SMJPEGError error;
    cinfo.err = &error.Public;
    InstallErrorManager(error);
    volatile bool reporting = false;
    if (setjmp(error.Recovery)) {
        const int code = error.Public.msg_code;
        jpeg_destroy_decompress(&cinfo);
        if (reporting)
            SMGlobalProgress.Reset();
        return code == JERR_NO_BACKING_STORE || code == JERR_OUT_OF_MEMORY ? SM_ERROR_OUT_OF_MEMORY
                                                                           : SM_ERROR_INTERNAL;
    }
    jpeg_create_decompress(&cinfo);
    // Beyond the limit the library asks for backing store, which this build
    // has none of: the request fails through the error exit.
    cinfo.mem->max_memory_to_use = SMJPG_MAX_DECODER_MEMORY;
    SMJPEGStreamSource(&cinfo, stream);
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return SM_ERROR_NOT_RECOGNISED;
    }
    // CMYK and YCCK come out as four channels and are turned into colour
    // here; every other colour image comes out in the bitmaps' byte order.
    const bool fourChannels = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    if (fourChannels)
        cinfo.out_color_space = JCS_CMYK;
    else if (cinfo.jpeg_color_space == JCS_YCbCr || cinfo.jpeg_color_space == JCS_RGB)
        cinfo.out_color_space = wide ? JCS_EXT_BGRX : JCS_EXT_BGR;
    // A header that claims a huge picture is refused before the decoder
    // allocates its buffers for it.
    if (int64_t(cinfo.image_width) * cinfo.image_height > SMJPG_MAX_PIXELS) {
        const JDIMENSION width = cinfo.image_width, height = cinfo.image_height;
        jpeg_destroy_decompress(&cinfo);
        ReportHugePicture(width, height);
        return SM_ERROR_OUT_OF_MEMORY;
    }
    SMJPEGAcceptEarlyEnd(&cinfo);
    jpeg_start_decompress(&cinfo);
    // Colour decoded four bytes a pixel; the fourth is cleared row by row.
    const bool padded = cinfo.out_color_space == JCS_EXT_BGRX;
    const int components = padded ? 3 : cinfo.output_components;
    if (components != 1 && components != 3 && !(components == 4 && fourChannels)) {
        jpeg_destroy_decompress(&cinfo);
        return SM_ERROR_UNSUPPORTED;
    }
    const int width = int(cinfo.output_width);
    const int height = int(cinfo.output_height);
    if (!bitmap->Create(width, height, padded ? 32 : components == 1 ? 8 : 24)) {
        jpeg_destroy_decompress(&cinfo);
        return SM_ERROR_OUT_OF_MEMORY;
    }
    JSAMPARRAY cmykRow = nullptr;
    if (fourChannels)
        cmykRow = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                             cinfo.output_width * 4, 1);
    reporting = true;
    SMGlobalProgress.SetMessage("Decompressing Image");
    for (int y = 0; y < height; ++y) {
        if (y & 1)
            SMGlobalProgress.SetPercent(int(int64_t(y) * 100 / height));
        if (cmykRow) {
            jpeg_read_scanlines(&cinfo, cmykRow, 1);
            CMYKRowToBGR(cmykRow[0], bitmap->GetScanLine(y), cinfo.output_width, cinfo.saw_Adobe_marker);
        } else {
            JSAMPROW row = bitmap->GetScanLine(y);
            jpeg_read_scanlines(&cinfo, &row, 1);
            if (padded)
                ClearAlpha(row, width);
        }
    }
    SMGlobalProgress.Reset();
    reporting = false;
    jpeg_finish_decompress(&cinfo);
    const bool endedEarly = error.EndedEarly;
    jpeg_destroy_decompress(&cinfo);
    if (endedEarly)
        SMReport({SMReportKind::Warning, "JPEG",
                  "The picture ends early; the rows that are missing are filled in."});
    return SM_OK;
}

int SMJPGHandler::SaveToStream(SMStream *stream, void *object)
{
    return SaveToStream(stream, object, 100);
}

namespace {

// The coding itself, apart from the copy above it, so that nothing the
// recovery point returns to can have changed since setjmp.
int Encode(SMStream *stream, const SMBitmap *source, int quality)
{
    jpeg_compress_struct cinfo;
    SMJPEGError error;
    cinfo.err = &error.Public;
    InstallErrorManager(error);
    volatile bool reporting = false;
    if (setjmp(error.Recovery)) {
        // A failed write (a full disk) or an image the coder cannot take.
        jpeg_destroy_compress(&cinfo);
        if (reporting)
            SMGlobalProgress.Reset();
        return SM_ERROR_WRITE;
    }
    jpeg_create_compress(&cinfo);
    SMJPEGStreamDest(&cinfo, stream);
    cinfo.image_width = JDIMENSION(source->GetWidth());
    cinfo.image_height = JDIMENSION(source->GetHeight());
    // 32-bit rows go in as they are; the library skips their fourth byte.
    const bool padded = source->GetPixelSize() == 4;
    cinfo.input_components = padded ? 4 : 3;
    cinfo.in_color_space = padded ? JCS_EXT_BGRX : JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.optimize_coding = TRUE;
    jpeg_start_compress(&cinfo, TRUE);
    reporting = true;
    SMGlobalProgress.SetMessage("Compressing Image");
    const int height = source->GetHeight();
    for (int y = 0; y < height; ++y) {
        SMGlobalProgress.SetPercent(int(int64_t(y) * 100 / height));
        JSAMPROW row = source->GetScanLine(y);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    SMGlobalProgress.Reset();
    reporting = false;
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return SM_OK;
}

} // namespace

int SMJPGHandler::SaveToStream(SMStream *stream, void *object, int quality)
{
    const SMBitmap *bitmap = static_cast<const SMBitmap *>(object);
    if (!stream || !bitmap)
        return SM_ERROR_INTERNAL;
    if (bitmap->GetPixelSize() == 3 || bitmap->GetPixelSize() == 4)
        return Encode(stream, bitmap, quality);
    // The coder takes 24- and 32-bit rows; grey goes through an owned copy so
    // that the caller's bitmap (which may borrow its pixels) stays as it is.
    SMBitmap copy(bitmap->GetWidth(), bitmap->GetHeight(), bitmap->GetPixelSize() * 8);
    if (copy.GetWidth() != bitmap->GetWidth() || copy.GetHeight() != bitmap->GetHeight())
        return SM_ERROR_OUT_OF_MEMORY;
    const size_t rowBytes = size_t(bitmap->GetWidth()) * size_t(bitmap->GetPixelSize());
    for (int y = 0; y < bitmap->GetHeight() && rowBytes > 0; ++y)
        std::copy_n(bitmap->GetScanLine(y), rowBytes, copy.GetScanLine(y));
    if (!copy.SetBitsPerPixel(24))
        return SM_ERROR_OUT_OF_MEMORY;
    return Encode(stream, &copy, quality);
}
