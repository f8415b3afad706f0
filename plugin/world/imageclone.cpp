/*
 * Copies an image node by testing tags for four plain kinds and classes for two others, and hands
 * the new node to the caller.
 */
#include "imageclone.h"

#include "greyimage.h"
#include "proceduralimage.h"
#include "texturenodes.h"

CTextureNode *CloneImageNode(CChunkNode *image)
{
    // A null image ends here too, since dynamic_cast turns a null pointer into null.
    auto *texture = dynamic_cast<CTextureNode *>(image);
    if (!texture)
        return nullptr;
    const char *name = texture->GetName().c_str();
    const uint32_t width = texture->GetWidth();
    const uint32_t height = texture->GetHeight();
    // The constructors take their own copy of the pixels.
    const uint8_t *pixels = texture->GetPixels();
    if (texture->HasTag(ZWORLD_TAG_GREY_IMAGE))
        return new CGreyImageNode(name, width, height, pixels);
    if (texture->HasTag(ZWORLD_TAG_RGB_IMAGE))
        return new CRgbImageNode(name, width, height, pixels);
    if (texture->HasTag(ZWORLD_TAG_RGBA_IMAGE))
        return new CRgbaImageNode(name, width, height, pixels);
    if (texture->HasTag(ZWORLD_TAG_PALETTE_IMAGE))
        return new CPaletteImageNode(name, width, height, pixels);
    // Wavelet and procedural images are recognised by class and copy themselves; the name, size
    // and pixels read above play no part here.
    if (auto *wavelet = dynamic_cast<CWaveletImageNode *>(texture))
        return wavelet->Clone();
    if (auto *procedural = dynamic_cast<CProceduralImage *>(texture))
        return procedural->Clone();
    return nullptr;
}
