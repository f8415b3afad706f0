/*
 * Keeps a picture twice: FGrey holds one byte per pixel and is what gets stored, while FPixels is
 * the four-byte form derived from it. The constructor and Read both fill FGrey first and then call
 * BuildPixels, which must run again after any change to FGrey.
 */
#include "greyimage.h"

#include "chunkstream.h"
#include "worldstream.h"

CChunkNode *CreateGreyImageNode()
{
    return new CGreyImageNode;
}

CGreyImageNode::CGreyImageNode()
{
    AddTag(ZWORLD_TAG_GREY_IMAGE);
}

CGreyImageNode::CGreyImageNode(const char *name, uint32_t width, uint32_t height, const uint8_t *pixels)
    : CGreyImageNode()
{
    SetName(name);
    FChangeCounter = 1;
    // A zero side is an empty picture; a side beyond the limit is one no
    // image node holds.
    if (width > ZWORLD_MAX_IMAGE_SIDE || height > ZWORLD_MAX_IMAGE_SIDE)
        return;
    FWidth = width;
    FHeight = height;
    const size_t count = static_cast<size_t>(width) * height;
    FGrey.assign(count, 0);
    if (pixels)
        for (size_t i = 0; i < count; ++i)
            FGrey[i] = GreyOf(pixels + 4 * i);
    BuildPixels();
}

uint8_t CGreyImageNode::GreyOf(const uint8_t *pixel)
{
    // The weights add up to 1, so the sum fits a byte; the fraction is cut off, not rounded. Bytes
    // 10, 20, 30 give 5.4 + 10.2 + 3.1 = 18.7, stored as 18.
    const float grey = 0.18f * static_cast<float>(pixel[2]) + 0.51f * static_cast<float>(pixel[1]) +
                       0.31f * static_cast<float>(pixel[0]);
    return static_cast<uint8_t>(grey);
}

void CGreyImageNode::BuildPixels()
{
    FPixels.assign(FGrey.size() * 4, 0);
    for (size_t i = 0; i < FGrey.size(); ++i) {
        FPixels[4 * i] = FGrey[i];
        FPixels[4 * i + 1] = FGrey[i];
        FPixels[4 * i + 2] = FGrey[i];
    }
}

bool CGreyImageNode::Write(CChunkStream &stream)
{
    stream.WriteString(FName);
    stream.WriteULong(FWidth);
    stream.WriteULong(FHeight);
    // No length is written; Read derives the byte count from width times height.
    stream.WriteBytes(FGrey.data(), static_cast<int32_t>(FGrey.size()));
    return StreamOk(stream);
}

bool CGreyImageNode::Read(CChunkStream &stream)
{
    uint32_t width = 0, height = 0;
    stream.ReadString(FName);
    stream.ReadULong(width);
    stream.ReadULong(height);
    // The old picture goes before the checks, so a refused size leaves none of it behind.
    FGrey.clear();
    ClearPicture();
    // The grey bytes follow in the payload, so a size they cannot fill is
    // damage, not a reason to allocate.
    const uint64_t count = static_cast<uint64_t>(width) * height;
    if (!StreamOk(stream) || width > ZWORLD_MAX_IMAGE_SIDE || height > ZWORLD_MAX_IMAGE_SIDE ||
        count > static_cast<uint64_t>(stream.GetRemaining()))
        return false;
    FWidth = width;
    FHeight = height;
    Announce();
    // The size is already set here, so a failed read has to clear the picture again.
    if (!ReadByteArray(stream, count, FGrey)) {
        FGrey.clear();
        ClearPicture();
        return false;
    }
    BuildPixels();
    Touch();
    return StreamOk(stream);
}
