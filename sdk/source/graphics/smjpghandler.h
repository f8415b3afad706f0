#pragma once
// JPEG images for SMBitmap over any SMStream, through the JPEG library with
// blue-green-red rows so that bitmap rows pass to and from it unchanged.

#include "smfilehandler.h"
#include "smjpg.h"

class SMBitmap;

class SMJPGHandler : public SMFileHandler
{
  public:
    SMJPGHandler();

    int GetExtensionCount() override;
    const char *GetExtension(int index) override;
    const char *GetDescription() override;
    uint32_t GetCapabilities() override;
    int IdentifyStream(SMStream *stream) override;
    int LoadFromStream(SMStream *stream, void *object) override;
    int SaveToStream(SMStream *stream, void *object) override;
    // Quality 1..100; values outside are taken as the nearest end.
    virtual int SaveToStream(SMStream *stream, void *object, int quality);
    // The picture as LoadFromStream followed by SMBitmap::SetBitsPerPixel(32)
    // gives it (alpha 0), with colour rows decoded straight into the 32-bit
    // block instead of through a 24-bit one.
    int LoadAs32Bits(SMStream *stream, SMBitmap *bitmap);

    static int32_t ReadStream(void *handle, void *buffer, int32_t count);
    static int32_t WriteStream(void *handle, void *buffer, int32_t count);
    // The library's error exit: returns to the recovery point of the running
    // operation.
    static void ErrorExit(j_common_ptr cinfo);

  private:
    // Loading; wide decodes colour pictures into a 32-bit bitmap.
    int Decode(SMStream *stream, SMBitmap *bitmap, bool wide);
};
