/*
 * Holds the pictures of a world as four-byte pixels and converts them from and to their stored
 * forms. CTextureNode supplies the common part: pixel access with wrapping coordinates, the device
 * surface and the change messages. CPaletteImageNode stores a palette with one index per pixel,
 * while CRowImageNode, the base of the 24- and 32-bit images, stores rows as differences from the
 * row before. A reader sets the size first and then appends rows, so PixelsComplete holds pictures
 * back until the last row is in. CBackgroundNode listens to its child textures and takes up the
 * first plain and first grey one.
 */
#include "texturenodes.h"

#include "byteorder.h"
#include "chunkstream.h"
#include "containers.h"
#include "palettequantizer.h"
#include "worldstream.h"

namespace {
// Bytes of a palette: 256 entries of three bytes.
constexpr uint32_t ZWORLD_PALETTE_BYTES = 768;
// Rows an image reader takes before it announces a change again.
constexpr int32_t ZWORLD_REFRESH_ROWS = 16;

// Gives the largest power of two not above size, less one: 64 and 100 both give 63, 1 and 0 give
// 0. The search starts at bit 16, so size must stay below 131072.
uint32_t LowMask(uint32_t size)
{
    for (int bit = 16; bit >= 0; --bit)
        if (size & (1u << bit))
            return (1u << bit) - 1u;
    return 0;
}
} // namespace

// A null texture, or one not yet under a root, does not count as foreign. The holder must not be
// null.
bool IsOfAnotherWorld(const CChunkNode *texture, const CChunkNode *holder)
{
    return texture && texture->GetRoot() && texture->GetRoot() != holder->GetRoot();
}

// Readers call this before they allocate, so that a size from the stream cannot ask for an empty
// or oversized picture.
bool ImageSizeOk(uint32_t width, uint32_t height)
{
    return width >= 1 && height >= 1 && width <= ZWORLD_MAX_IMAGE_SIDE && height <= ZWORLD_MAX_IMAGE_SIDE;
}

CChunkNode *CreatePaletteImageNode()
{
    return new CPaletteImageNode;
}
CChunkNode *CreateRgbImageNode()
{
    return new CRgbImageNode;
}
CChunkNode *CreateRgbaImageNode()
{
    return new CRgbaImageNode;
}
CChunkNode *CreateBackgroundNode()
{
    return new CBackgroundNode;
}

// ---------------------------------------------------------------------------
// Texture base

CTextureNode::CTextureNode()
{
    AddTag(ZWORLD_TAG_TEXTURE);
    SetPersistent(true);
}

CTextureNode::CTextureNode(uint32_t width, uint32_t height, std::vector<uint8_t> pixels) : CTextureNode()
{
    // Pixels that do not fit the size are dropped and the node stays empty. The cast makes the
    // product size_t, so it is not cut to 32 bits.
    if (ImageSizeOk(width, height) && pixels.size() == static_cast<size_t>(width) * height * 4) {
        FWidth = width;
        FHeight = height;
        FPixels = std::move(pixels);
    }
    FChangeCounter = 1;
}

CTextureNode::~CTextureNode()
{
    // Gives back the reference that SetSurface took.
    SetSurface(nullptr);
}

void CTextureNode::TakePendingPixels() const
{
    // The exchange clears the flag and reads it in one step, so one caller does the update, and a
    // pixel query made during the update does not start it again.
    if (!FPixelsPending.exchange(0))
        return;
    // Only the pixels change, as their reader expects.
    const_cast<CTextureNode *>(this)->UpdatePendingPixels();
}

// Pending pixels are fetched first, as they may complete the picture. A 64 × 32 image needs 8192
// bytes; while rows are still arriving there are fewer and the answer is false.
bool CTextureNode::PixelsComplete() const
{
    TakePendingPixels();
    return FWidth > 0 && FHeight > 0 && FPixels.size() == static_cast<size_t>(FWidth) * FHeight * 4;
}

// The pointer leads into FPixels and holds only until the pixels next change; null means there is
// no complete picture.
const uint8_t *CTextureNode::GetPixels() const
{
    return PixelsComplete() ? FPixels.data() : nullptr;
}

void CTextureNode::ClearPicture()
{
    // Dropping the pending mark keeps a later pixel query from starting an update on the cleared
    // picture. The name stays.
    FPixelsPending = 0;
    FPixels.clear();
    FWidth = 0;
    FHeight = 0;
}

void CTextureNode::Announce()
{
    SendMessage(ZMODEL_MSG_CONTENT_CHANGED, 0, 0);
}

void CTextureNode::SetName(const char *text)
{
    // Null keeps the present name.
    if (text)
        FName = text;
}

uint32_t CTextureNode::OnMessage(uint32_t msg, uintptr_t, uintptr_t, CChunkNode *)
{
    // A frame update is passed on as a content change, so holders subscribed to that message, such
    // as CBackgroundNode, hear of it.
    if (msg == ZMODEL_MSG_FRAME_UPDATE)
        Announce();
    return 0;
}

// Drops a surface that is no longer valid and then returns null, which tells the caller to supply
// a new one. No reference is added for the caller.
CRenderSurface *CTextureNode::GetSurface()
{
    if (FSurface && !FSurface->IsValid()) {
        CRenderSurface *old = FSurface;
        FSurface = nullptr;
        old->Release();
    }
    return FSurface;
}

void CTextureNode::SetSurface(CRenderSurface *surface)
{
    // The new reference is taken before the old one is released, so setting the same surface again
    // cannot destroy it in between.
    if (surface)
        surface->AddRef();
    CRenderSurface *old = FSurface;
    FSurface = surface;
    if (old)
        old->Release();
}

uint32_t CTextureNode::GetPixel(int32_t x, int32_t y) const
{
    if (!PixelsComplete())
        return 0;
    // The mask wraps coordinates, negative ones too: in a width of 64, column -1 is 63 and column
    // 80 is 16. For a width that is not a power of two, only the columns below the next lower
    // power are reached.
    const uint32_t column = static_cast<uint32_t>(x) & LowMask(FWidth);
    const uint32_t row = static_cast<uint32_t>(y) & LowMask(FHeight);
    return GetU32LE(FPixels.data() + (static_cast<size_t>(row) * FWidth + column) * 4);
}

uint32_t CTextureNode::GetPixelAt(float u, float v) const
{
    const float x = u * static_cast<float>(FWidth);
    const float y = v * static_cast<float>(FHeight);
    // Far outside the picture the coordinate only has to wrap somewhere.
    auto whole = [](float value) {
        // Written as a negated range test so that NaN also ends up at 0. The limits lie within
        // int32_t, which keeps the cast below defined.
        if (!(value > -2.0e9f && value < 2.0e9f))
            return 0;
        // The cast cuts toward zero: u = 1.25 in a width of 64 gives 80, which GetPixel wraps to
        // 16.
        return static_cast<int32_t>(value);
    };
    return GetPixel(whole(x), whole(y));
}

// Compares the low 24 bits, so the top byte of key does not matter. Pixels of the key colour keep
// the alpha they have; it is not set to 0.
void CTextureNode::MakeOpaqueExcept(uint32_t key)
{
    TakePendingPixels();
    for (size_t i = 0; i + 3 < FPixels.size(); i += 4)
        if ((GetU32LE(&FPixels[i]) & 0xFFFFFFu) != (key & 0xFFFFFFu))
            FPixels[i + 3] = 255;
}

void CTextureNode::ConvertRowRgbToRgba(uint32_t width, const uint8_t *rgb, uint8_t *rgba)
{
    for (uint32_t x = 0; x < width; ++x) {
        rgba[4 * x] = rgb[3 * x];
        rgba[4 * x + 1] = rgb[3 * x + 1];
        rgba[4 * x + 2] = rgb[3 * x + 2];
        rgba[4 * x + 3] = 255;
    }
}

void CTextureNode::ConvertRgbToRgba(uint32_t width, uint32_t height, const uint8_t *rgb, uint8_t *rgba)
{
    for (uint32_t y = 0; y < height; ++y)
        ConvertRowRgbToRgba(width, rgb + static_cast<size_t>(y) * width * 3,
                            rgba + static_cast<size_t>(y) * width * 4);
}

void CTextureNode::ConvertRowRgbaToRgb(uint32_t width, const uint8_t *rgba, uint8_t *rgb)
{
    for (uint32_t x = 0; x < width; ++x) {
        rgb[3 * x] = rgba[4 * x];
        rgb[3 * x + 1] = rgba[4 * x + 1];
        rgb[3 * x + 2] = rgba[4 * x + 2];
    }
}

void CTextureNode::ConvertRgbaToRgb(uint32_t width, uint32_t height, const uint8_t *rgba, uint8_t *rgb)
{
    for (uint32_t y = 0; y < height; ++y)
        ConvertRowRgbaToRgb(width, rgba + static_cast<size_t>(y) * width * 4,
                            rgb + static_cast<size_t>(y) * width * 3);
}

// Copies width × height × 4 bytes, which the caller must supply; null gives an empty vector.
std::vector<uint8_t> CTextureNode::DuplicatePixels(uint32_t width, uint32_t height, const uint8_t *pixels)
{
    if (!pixels)
        return {};
    return std::vector<uint8_t>(pixels, pixels + static_cast<size_t>(width) * height * 4);
}

// ---------------------------------------------------------------------------
// Palette image

CPaletteImageNode::CPaletteImageNode()
{
    AddTag(ZWORLD_TAG_PALETTE_IMAGE);
}

CPaletteImageNode::CPaletteImageNode(const char *name, uint32_t width, uint32_t height, const uint8_t *pixels)
    : CPaletteImageNode()
{
    SetName(name);
    FChangeCounter = 1;
    if (!pixels || !ImageSizeOk(width, height))
        return;
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    // Alpha is dropped before quantizing, since palette entries have three bytes. The pixels are
    // rebuilt below from the palette, so the node shows the reduced colours that Write will store.
    ConvertRgbaToRgb(width, height, pixels, rgb.data());
    FIndices = QuantizeToPalette(rgb.data(), static_cast<int32_t>(width), static_cast<int32_t>(height), 256,
                                 FPalette);
    // Without a full set of indices and 256 entries the node stays empty, since AppendPixelRow
    // indexes both without checks.
    if (FIndices.size() != static_cast<size_t>(width) * height || FPalette.size() != ZWORLD_PALETTE_BYTES) {
        FIndices.clear();
        FPalette.clear();
        return;
    }
    // The width must be set before the rows, because AppendPixelRow takes its length from FWidth.
    FWidth = width;
    FHeight = height;
    for (uint32_t y = 0; y < height; ++y)
        AppendPixelRow(&FIndices[static_cast<size_t>(y) * width]);
}

void CPaletteImageNode::AppendPixelRow(const uint8_t *indices)
{
    // Palette entries hold the colour bytes 2, 1, 0: the word
    // entry[0] << 16 | entry[1] << 8 | entry[2] puts them back in place.
    for (uint32_t x = 0; x < FWidth; ++x) {
        // The highest index, 255, reaches bytes 765 to 767, the last of a full palette. An entry
        // of 10, 20, 30 gives the pixel bytes 30, 20, 10, 0.
        const uint8_t *entry = &FPalette[3u * indices[x]];
        uint8_t pixel[4];
        PutU32LE(pixel, static_cast<uint32_t>(entry[0]) * 65536u + static_cast<uint32_t>(entry[1]) * 256u +
                            entry[2]);
        FPixels.insert(FPixels.end(), pixel, pixel + 4);
    }
}

// Writes name, width, height, palette and indices, the order in which Read takes them. An
// incomplete picture is written with size 0 and no indices, and Read answers false for it.
bool CPaletteImageNode::Write(CChunkStream &stream)
{
    stream.WriteString(FName);
    const bool complete =
        FPalette.size() == ZWORLD_PALETTE_BYTES && FIndices.size() == static_cast<size_t>(FWidth) * FHeight;
    stream.WriteULong(complete ? FWidth : 0);
    stream.WriteULong(complete ? FHeight : 0);
    // A copy is padded with zeros to full length, so the palette takes 768 bytes in the stream
    // even when the node has none.
    std::vector<uint8_t> palette = FPalette;
    palette.resize(ZWORLD_PALETTE_BYTES);
    stream.WriteBytes(palette.data(), static_cast<int32_t>(palette.size()));
    if (complete)
        stream.WriteBytes(FIndices.data(), static_cast<int32_t>(FIndices.size()));
    return StreamOk(stream);
}

bool CPaletteImageNode::Read(CChunkStream &stream)
{
    uint32_t width = 0, height = 0;
    stream.ReadString(FName);
    stream.ReadULong(width);
    stream.ReadULong(height);
    // The old picture goes before the checks, so a failed read does not leave old pixels under a
    // new name.
    ClearPicture();
    FIndices.clear();
    if (!StreamOk(stream) || !ImageSizeOk(width, height))
        return false;
    if (!ReadByteArray(stream, ZWORLD_PALETTE_BYTES, FPalette))
        return false;
    FWidth = width;
    FHeight = height;
    Announce();
    // Memory grows with the rows that really arrive, so a large size in a short stream fails
    // early.
    std::vector<uint8_t> row(width);
    for (uint32_t y = 0; y < height; ++y) {
        if (stream.ReadBytes(row.data(), static_cast<int32_t>(width)) != static_cast<int32_t>(width)) {
            // Rows already taken are thrown away, so a broken stream leaves no partial picture.
            ClearPicture();
            FIndices.clear();
            return false;
        }
        FIndices.insert(FIndices.end(), row.begin(), row.end());
        AppendPixelRow(row.data());
        Touch();
    }
    Touch();
    return StreamOk(stream);
}

// ---------------------------------------------------------------------------
// 24- and 32-bit images

CRowImageNode::CRowImageNode(uint32_t tag, uint32_t bytesPerPixel) : FBytesPerPixel(bytesPerPixel)
{
    AddTag(tag);
}

// The pixels passed in have four bytes each for both kinds; bytesPerPixel affects only the stored
// form.
CRowImageNode::CRowImageNode(uint32_t tag, uint32_t bytesPerPixel, const char *name, uint32_t width,
                             uint32_t height, const uint8_t *pixels)
    : CRowImageNode(tag, bytesPerPixel)
{
    SetName(name);
    FChangeCounter = 1;
    if (!pixels || !ImageSizeOk(width, height))
        return;
    FWidth = width;
    FHeight = height;
    FPixels = DuplicatePixels(width, height, pixels);
}

// Turns a row of pixels into its stored form, the reverse of AppendRow. With three bytes the alpha
// is dropped; with four, the row is split into planes: pixels a0 a1 a2 a3, b0 b1 b2 b3 become a0
// b0 a1 b1 a2 b2 a3 b3.
void CRowImageNode::StoreRow(const uint8_t *pixels, uint8_t *stored) const
{
    if (FBytesPerPixel == 3) {
        ConvertRowRgbaToRgb(FWidth, pixels, stored);
        return;
    }
    for (uint32_t plane = 0; plane < 4; ++plane)
        for (uint32_t x = 0; x < FWidth; ++x)
            stored[plane * FWidth + x] = pixels[4 * x + plane];
}

void CRowImageNode::AppendRow(const uint8_t *stored)
{
    const size_t at = FPixels.size();
    FPixels.resize(at + static_cast<size_t>(FWidth) * 4);
    // The address is taken after the resize, which may move the buffer.
    uint8_t *out = &FPixels[at];
    if (FBytesPerPixel == 3) {
        ConvertRowRgbToRgba(FWidth, stored, out);
        return;
    }
    for (uint32_t plane = 0; plane < 4; ++plane)
        for (uint32_t x = 0; x < FWidth; ++x)
            out[4 * x + plane] = stored[plane * FWidth + x];
}

bool CRowImageNode::WriteRows(CChunkStream &stream)
{
    stream.WriteString(FName);
    const bool complete = PixelsComplete();
    stream.WriteULong(complete ? FWidth : 0);
    stream.WriteULong(complete ? FHeight : 0);
    // A size of 0 × 0 ends the record for an incomplete picture.
    if (!complete)
        return StreamOk(stream);
    const size_t rowBytes = static_cast<size_t>(FWidth) * FBytesPerPixel;
    std::vector<uint8_t> above(rowBytes), current(rowBytes), out(rowBytes);
    for (uint32_t y = 0; y < FHeight && StreamOk(stream); ++y) {
        StoreRow(&FPixels[static_cast<size_t>(y) * FWidth * 4], current.data());
        // Differences wrap at 256: 4 below 250 is stored as 10, and reading adds 250 + 10 = 260,
        // which is 4 again. The first row is stored as it is.
        for (size_t i = 0; i < rowBytes; ++i)
            out[i] = static_cast<uint8_t>(current[i] - (y > 0 ? above[i] : 0));
        stream.WriteBytes(out.data(), static_cast<int32_t>(rowBytes));
        // above must receive the true row, not the differences, because the next row is subtracted
        // from it.
        above.swap(current);
    }
    return StreamOk(stream);
}

// Limits how often progress is reported. From 16, seventeen calls bring the count to -1; the
// eighteenth calls Touch and starts again at 16.
void CRowImageNode::StepCountdown()
{
    const bool wasNegative = FCountdown < 0;
    --FCountdown;
    if (wasNegative) {
        FCountdown = ZWORLD_REFRESH_ROWS;
        Touch();
    }
}

// Takes the payload in pieces as it arrives. FState tells what comes next: 0 the name length, 1
// the name, 2 the size, 3 the first row, 4 the difference rows, 6 nothing more. A piece is read
// once it is wholly available; otherwise the loop ends and the next call resumes from the members.
// Given 10 bytes and a name of 5, the first call takes 4 and 5 and leaves 1 until the 8 size bytes
// are there.
bool CRowImageNode::ReadProgressive(CChunkStream &stream, int32_t available, int32_t, bool last)
{
    const auto rowBytes = [this] { return static_cast<int64_t>(FWidth) * FBytesPerPixel; };
    for (bool progress = true; progress;) {
        progress = false;
        if (FState == 0 && available >= 4) {
            FCountdown = ZWORLD_REFRESH_ROWS;
            stream.ReadULong(FNameLength);
            available -= 4;
            FState = 1;
            progress = true;
        } else if (FState == 1 && static_cast<uint32_t>(available) >= FNameLength) {
            std::vector<uint8_t> name;
            ReadByteArray(stream, FNameLength, name);
            FName.assign(name.begin(), name.end());
            available -= static_cast<int32_t>(FNameLength);
            FState = 2;
            progress = true;
        } else if (FState == 2 && available >= 8) {
            uint32_t width = 0, height = 0;
            stream.ReadULong(width);
            stream.ReadULong(height);
            available -= 8;
            FRow = 0;
            FPixels.clear();
            if (ImageSizeOk(width, height)) {
                FWidth = width;
                FHeight = height;
                FRowBuffer.assign(static_cast<size_t>(rowBytes()), 0);
                FStoredRow.assign(static_cast<size_t>(rowBytes()), 0);
                FState = 3;
            } else {
                // State 6 has no branch in the loop, so the rest of a picture with a bad size is
                // left unread.
                ClearPicture();
                FState = 6;
            }
            progress = true;
        } else if (FState == 3 && available >= rowBytes()) {
            stream.ReadBytes(FRowBuffer.data(), static_cast<int32_t>(rowBytes()));
            available -= static_cast<int32_t>(rowBytes());
            AppendRow(FRowBuffer.data());
            StepCountdown();
            // The first row is complete in itself and stays in FRowBuffer as the base for the
            // differences that follow.
            FRow = 1;
            Announce();
            FState = 4;
            progress = true;
        } else if (FState == 4 && FRow < FHeight && available >= rowBytes()) {
            stream.ReadBytes(FStoredRow.data(), static_cast<int32_t>(rowBytes()));
            available -= static_cast<int32_t>(rowBytes());
            // FRowBuffer becomes the new true row in place, with the sums wrapping at 256 as in
            // WriteRows.
            for (size_t i = 0; i < FRowBuffer.size(); ++i)
                FRowBuffer[i] = static_cast<uint8_t>(FRowBuffer[i] + FStoredRow[i]);
            AppendRow(FRowBuffer.data());
            StepCountdown();
            ++FRow;
            progress = true;
        }
    }
    if (last) {
        // A picture whose rows did not all arrive is not shown at all.
        if (FState != 4 || FRow < FHeight)
            ClearPicture();
        Touch();
        FRowBuffer.clear();
        FStoredRow.clear();
        FState = 6;
    }
    return true;
}

CRgbImageNode::CRgbImageNode() : CRowImageNode(ZWORLD_TAG_RGB_IMAGE, 3) {}

CRgbImageNode::CRgbImageNode(const char *name, uint32_t width, uint32_t height, const uint8_t *pixels)
    : CRowImageNode(ZWORLD_TAG_RGB_IMAGE, 3, name, width, height, pixels)
{
}

// Reads the whole image at once, undoing the row differences of WriteRows. kept holds the latest
// true row; it is appended at the start of the next pass, and the last one after the loop.
bool CRgbImageNode::Read(CChunkStream &stream)
{
    uint32_t width = 0, height = 0;
    stream.ReadString(FName);
    stream.ReadULong(width);
    stream.ReadULong(height);
    ClearPicture();
    if (!StreamOk(stream) || !ImageSizeOk(width, height))
        return false;
    FWidth = width;
    FHeight = height;
    const auto rowBytes = static_cast<int32_t>(width * 3);
    std::vector<uint8_t> kept(static_cast<size_t>(rowBytes)), difference(static_cast<size_t>(rowBytes));
    // No row is there yet, so a listener that asks for pixels now gets null.
    Announce();
    // Rows arrive one by one, so a size the payload cannot hold costs nothing.
    if (stream.ReadBytes(kept.data(), rowBytes) != rowBytes) {
        ClearPicture();
        return false;
    }
    for (uint32_t y = 1; y < height; ++y) {
        AppendRow(kept.data());
        Touch();
        if (stream.ReadBytes(difference.data(), rowBytes) != rowBytes) {
            ClearPicture();
            return false;
        }
        for (int32_t i = 0; i < rowBytes; ++i)
            kept[i] = static_cast<uint8_t>(kept[i] + difference[i]);
    }
    AppendRow(kept.data());
    return StreamOk(stream);
}

CRgbaImageNode::CRgbaImageNode() : CRowImageNode(ZWORLD_TAG_RGBA_IMAGE, 4) {}

CRgbaImageNode::CRgbaImageNode(const char *name, uint32_t width, uint32_t height, const uint8_t *pixels)
    : CRowImageNode(ZWORLD_TAG_RGBA_IMAGE, 4, name, width, height, pixels)
{
}

// ---------------------------------------------------------------------------
// Background

CBackgroundNode::CBackgroundNode()
{
    AddTag(ZWORLD_TAG_BACKGROUND);
    SetPersistent(true);
}

CBackgroundNode::CBackgroundNode(uint32_t colour) : CBackgroundNode()
{
    FColour = colour;
}

CBackgroundNode::CBackgroundNode(CTextureNode *image, uint32_t mode) : CBackgroundNode()
{
    FMode = mode;
    if (image) {
        // The image becomes a child of this node, and FImage is set directly rather than left to a
        // message from it.
        AddChild(image);
        FImage = image;
    }
}

// Stores just the mode and colour, in the order Read expects; the images are not part of this
// record.
bool CBackgroundNode::Write(CChunkStream &stream)
{
    stream.WriteULong(FMode);
    stream.WriteULong(FColour);
    return StreamOk(stream);
}

bool CBackgroundNode::Read(CChunkStream &stream)
{
    stream.ReadULong(FMode);
    stream.ReadULong(FColour);
    return StreamOk(stream);
}

void CBackgroundNode::SetImageMode(uint32_t mode)
{
    // Setting the same mode again does not count as a change, whereas SetImage marks one on every
    // call.
    if (mode != FMode)
        FChanged = 1;
    FMode = mode;
}

void CBackgroundNode::SetImage(CTextureNode *image)
{
    FImage = image;
    FChanged = 1;
}

// Reading the mark also clears it: after one change the first call answers true and the next
// false, so it serves a single consumer.
bool CBackgroundNode::TakeChanged()
{
    const bool changed = FChanged != 0;
    FChanged = 0;
    return changed;
}

uint32_t CBackgroundNode::OnMessage(uint32_t msg, uintptr_t, uintptr_t, CChunkNode *sender)
{
    // Subscribing waits for this node's own attachment; from then on it hears when textures are
    // read or changed.
    if (msg == ZMODEL_MSG_ATTACHED && sender == this) {
        Subscribe(ZMODEL_MSG_CONTENT_CHANGED, ZWORLD_TAG_TEXTURE);
        Subscribe(ZMODEL_MSG_NODE_READ, ZWORLD_TAG_TEXTURE);
    }
    // Only textures directly below this node count. The first grey one goes to FGreyImage and the
    // first other one to FImage; further ones do not displace them, but still mark a change.
    if ((msg == ZMODEL_MSG_NODE_READ || msg == ZMODEL_MSG_CONTENT_CHANGED || msg == ZMODEL_MSG_ATTACHED) &&
        sender && sender != this && sender->HasTag(ZWORLD_TAG_TEXTURE) && sender->GetParent() == this) {
        auto *texture = dynamic_cast<CTextureNode *>(sender);
        if (sender->HasTag(ZWORLD_TAG_GREY_IMAGE)) {
            if (!FGreyImage)
                FGreyImage = texture;
        } else if (!FImage) {
            FImage = texture;
        }
        FChanged = 1;
    }
    return 0;
}
