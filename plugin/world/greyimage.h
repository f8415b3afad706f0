#pragma once
// The 8-bit greyscale image ("CIG8"): one byte of grey per pixel, made from
// four-byte pixels by a fixed weighting of the colour bytes, stored as raw
// bytes and handed out as grey four-byte pixels (alpha 0).

#include "texturenodes.h"

#include <cstdint>
#include <vector>

class CGreyImageNode : public CTextureNode
{
  public:
    CGreyImageNode();
    // Grey bytes from width × height four-byte pixels; without pixels the
    // grey bytes are 0. A size too large to hold gives an empty image.
    CGreyImageNode(const char *name, uint32_t width, uint32_t height, const uint8_t *pixels);

    // Refuses a size that the rest of the payload cannot hold; false for a
    // damaged payload, which leaves the image empty.
    bool Read(CChunkStream &stream) override;
    bool Write(CChunkStream &stream) override;

    // Stored grey bytes, row-major.
    const std::vector<uint8_t> &GetGrey() const { return FGrey; }
    static uint8_t GreyOf(const uint8_t *pixel);

  private:
    void BuildPixels();

    std::vector<uint8_t> FGrey;
};

CChunkNode *CreateGreyImageNode();
