// The wavelet image: made from pixels through the wavelet coder, written as
// its coded stream, and read by two readers (the whole payload at once, or
// the payload as it arrives) that both feed the stream to the progressive
// decoder piece by piece, so that a picture shows while it is still coming.
#include "texturenodes.h"

#include "byteorder.h"
#include "chunkstream.h"
#include "colourconversion.h"
#include "progressivedecoder.h"
#include "waveletdecoder.h"
#include "waveletencoder.h"
#include "worldstream.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <new>

namespace {
// Coded bytes read before the decoder runs again.
constexpr uint32_t ZWORLD_WAVELET_PIECE = 500;
// Header bytes that hold the stream's image size.
constexpr size_t ZWORLD_WAVELET_SIZE_BYTES = 20;
// Decoder runs in a row while it paints: a stream has at most nine levels,
// and every run that paints decodes at least one of them.
constexpr int32_t ZWORLD_WAVELET_MAX_RUNS = 2 * (WAVELET_MAX_LEVELS + 1);

// The longest coded stream a width × height image can have: the coder
// spends far less than 16 bytes a pixel even on noise. The progressive
// reader, which cannot see where its payload ends, reserves no more.
uint64_t LongestCodedStream(uint32_t width, uint32_t height)
{
    return 16 * uint64_t(width) * height + 65536;
}
} // namespace

CChunkNode *CreateWaveletImageNode()
{
    return new CWaveletImageNode;
}

CWaveletImageNode::CWaveletImageNode()
{
    AddTag(ZWORLD_TAG_WAVELET_IMAGE);
}

CWaveletImageNode::CWaveletImageNode(const char *name, uint32_t width, uint32_t height, const uint8_t *pixels,
                                     uint32_t quality)
    : CWaveletImageNode()
{
    SetName(name);
    FQuality = std::min<uint32_t>(quality, 100);
    FChangeCounter = 1;
    if (!pixels || !ImageSizeOk(width, height))
        return;
    FWidth = width;
    FHeight = height;
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    ConvertRgbaToRgb(width, height, pixels, rgb.data());
    if (EncodeRgbImage(static_cast<int32_t>(width), static_cast<int32_t>(height), rgb.data(),
                       static_cast<int32_t>(FQuality), FCoded) != WAVELET_OK)
        FCoded.clear();
    FCodedSize = static_cast<uint32_t>(FCoded.size());
    // The node shows what the file will show.
    int32_t decodedWidth = 0, decodedHeight = 0;
    std::vector<uint8_t> decoded;
    FPixels = DuplicatePixels(width, height, pixels);
    if (!FCoded.empty() &&
        DecodeRgbImage(FCoded.data(), FCoded.size(), decodedWidth, decodedHeight, decoded) == WAVELET_OK &&
        decodedWidth == static_cast<int32_t>(width) && decodedHeight == static_cast<int32_t>(height))
        ConvertRgbToRgba(width, height, decoded.data(), FPixels.data());
}

CWaveletImageNode::~CWaveletImageNode() = default;

bool CWaveletImageNode::Write(CChunkStream &stream)
{
    stream.WriteString(FName);
    stream.WriteULong(FWidth);
    stream.WriteULong(FHeight);
    stream.WriteULong(static_cast<uint32_t>(FCoded.size()));
    stream.WriteBytes(FCoded.data(), static_cast<int32_t>(FCoded.size()));
    return StreamOk(stream);
}

// ---------------------------------------------------------------------------
// Reading

void CWaveletImageNode::BeginCoded(uint32_t width, uint32_t height, uint32_t size, uint64_t room)
{
    DropDecoder();
    FDecoderRefused = 0;
    FDecoded = 0;
    FAnnounced = 0;
    FWidth = width;
    FHeight = height;
    FPixels.clear();
    FCodedSize = size;
    std::vector<uint8_t>().swap(FCoded);
    // Only what can arrive is reserved; a claim beyond it ends as a cut.
    try {
        FCoded.reserve(static_cast<size_t>(std::min<uint64_t>(size, room)));
    } catch (const std::bad_alloc &) {
    }
}

bool CWaveletImageNode::TakeCodedPiece(CChunkStream &stream, uint32_t want)
{
    want = std::min(want, ZWORLD_WAVELET_PIECE);
    // The decoder reads the buffer in place, so it must never move.
    const uint32_t room = static_cast<uint32_t>(FCoded.capacity() - FCoded.size());
    const uint32_t asked = std::min(want, room);
    std::array<uint8_t, ZWORLD_WAVELET_PIECE> piece;
    const int32_t got =
        asked > 0 ? std::max(stream.ReadBytes(piece.data(), static_cast<int32_t>(asked)), 0) : 0;
    FCoded.insert(FCoded.end(), piece.begin(), piece.begin() + got);
    RunDecoder();
    return static_cast<uint32_t>(got) == want;
}

void CWaveletImageNode::StartDecoder()
{
    if (FDecoder || FDecoderRefused || FCoded.size() < ZWORLD_WAVELET_SIZE_BYTES)
        return;
    // The decoder paints the image its header names: it must be this one.
    int32_t width = 0, height = 0;
    if (GetImageSize(FCoded.data(), FCoded.size(), width, height) != WAVELET_OK ||
        width != static_cast<int32_t>(FWidth) || height != static_cast<int32_t>(FHeight) ||
        uint64_t(FWidth) * FHeight > WAVELET_MAX_PIXELS) {
        FDecoderRefused = 1;
        return;
    }
    try {
        FPixels.reserve(static_cast<size_t>(FWidth) * FHeight * 4);
    } catch (const std::bad_alloc &) {
        FDecoderRefused = 1;
        return;
    }
    auto decoder = std::make_unique<CWaveletDecoder>(FCoded.data(), nullptr);
    decoder->SetDeferredPreviews(true);
    std::lock_guard<std::mutex> lock(FDecoderLock);
    FDecoder = std::move(decoder);
}

void CWaveletImageNode::RunDecoder()
{
    StartDecoder();
    if (!FDecoder || FDecoded)
        return;
    for (int32_t run = 0; run < ZWORLD_WAVELET_MAX_RUNS; ++run) {
        int32_t result;
        {
            std::lock_guard<std::mutex> lock(FDecoderLock);
            FDecoder->SetAvailable(static_cast<uint32_t>(FCoded.size()));
            result = FDecoder->Decode();
        }
        if (result == WAVELET_MORE_LEVELS || result == WAVELET_OK)
            Refresh();
        if (result == WAVELET_OK)
            FDecoded = 1;
        // More input, done, or a stream that does not decode.
        if (result != WAVELET_MORE_LEVELS)
            return;
    }
}

// Each refresh only counts: the picture is painted and copied once someone
// reads the pixels, so a load that nobody watches pays for the last only.
void CWaveletImageNode::Refresh()
{
    MarkPixelsPending();
    Touch();
    if (!FAnnounced) {
        FAnnounced = 1;
        Announce();
    }
}

void CWaveletImageNode::UpdatePendingPixels()
{
    std::lock_guard<std::mutex> lock(FDecoderLock);
    if (!FDecoder || !FDecoder->Pixels())
        return;
    const size_t count = static_cast<size_t>(FWidth) * FHeight;
    FPixels.resize(count * 4);
    uint8_t *out = FPixels.data();
    // What is shown is opaque except black.
    const size_t rowBytes = static_cast<size_t>(FWidth) * 4;
    const auto takeRow = [&](uint32_t row, const uint8_t *bgr) {
        PixelsToOpaqueExceptBlack(bgr, out + row * rowBytes, static_cast<int32_t>(FWidth));
    };
    // The finished picture comes from the decoder's planes straight into the
    // pixels; previews through the decoder's own picture.
    if (FDecoder->TakeFinishedRows(takeRow))
        return;
    FDecoder->PaintPreview();
    const uint32_t *painted = FDecoder->Pixels();
    for (size_t i = 0; i < count; ++i) {
        // The decoder writes red << 16 | green << 8 | blue: bytes 0 to 2 as
        // the image keeps them.
        const uint32_t colour = painted[i] & 0xFFFFFFu;
        PutU32LE(out + 4 * i, colour | (colour != 0 ? 0xFF000000u : 0u));
    }
}

void CWaveletImageNode::DropDecoder()
{
    std::lock_guard<std::mutex> lock(FDecoderLock);
    FDecoder.reset();
}

bool CWaveletImageNode::EndCoded(bool cut)
{
    // What was shown stays once the decoder is gone.
    TakePendingPixels();
    DropDecoder();
    if (!cut) {
        // A stream that does not decode shows what it showed, if anything.
        if (!FDecoded && !FAnnounced)
            FPixels.clear();
        return true;
    }
    if (FAnnounced) {
        FCoded.shrink_to_fit();
        FCodedSize = static_cast<uint32_t>(FCoded.size());
        return true;
    }
    std::vector<uint8_t>().swap(FCoded);
    FCodedSize = 0;
    ClearPicture();
    return false;
}

bool CWaveletImageNode::Read(CChunkStream &stream)
{
    uint32_t width = 0, height = 0, size = 0;
    stream.ReadString(FName);
    stream.ReadULong(width);
    stream.ReadULong(height);
    stream.ReadULong(size);
    DropDecoder();
    FCoded.clear();
    FCodedSize = 0;
    if (!StreamOk(stream) || !ImageSizeOk(width, height))
        return false;
    BeginCoded(width, height, size, static_cast<uint64_t>(stream.GetRemaining()));
    while (FCoded.size() < FCodedSize)
        if (!TakeCodedPiece(stream, FCodedSize - static_cast<uint32_t>(FCoded.size())))
            return EndCoded(true);
    RunDecoder();
    return EndCoded(false);
}

bool CWaveletImageNode::ReadProgressive(CChunkStream &stream, int32_t available, int32_t, bool last)
{
    for (bool progress = true; progress;) {
        progress = false;
        if (FState == 0 && available >= 4) {
            FAnnounced = 0;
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
        } else if (FState == 2 && available >= 12) {
            uint32_t width = 0, height = 0, size = 0;
            stream.ReadULong(width);
            stream.ReadULong(height);
            stream.ReadULong(size);
            available -= 12;
            if (ImageSizeOk(width, height) && uint64_t(width) * height <= WAVELET_MAX_PIXELS &&
                size <= LongestCodedStream(width, height)) {
                BeginCoded(width, height, size, size);
                FState = 3;
            } else {
                FCoded.clear();
                FCodedSize = 0;
                ClearPicture();
                FState = 5;
            }
            progress = true;
        } else if (FState == 3 && available > 0 && FCoded.size() < FCodedSize &&
                   FCoded.size() < FCoded.capacity()) {
            const uint32_t want =
                std::min(static_cast<uint32_t>(available), FCodedSize - static_cast<uint32_t>(FCoded.size()));
            const size_t before = FCoded.size();
            TakeCodedPiece(stream, want);
            available -= static_cast<int32_t>(FCoded.size() - before);
            progress = FCoded.size() > before;
        }
    }
    if (!last)
        return true;
    if (FState == 3) {
        const bool cut = FCoded.size() < FCodedSize;
        if (!cut)
            RunDecoder();
        const bool ok = EndCoded(cut);
        FState = cut ? 5 : 0;
        return ok;
    }
    // The payload ended before its header did, or the header was refused.
    if (FState != 5) {
        FCoded.clear();
        FCodedSize = 0;
        ClearPicture();
    }
    FState = 5;
    return false;
}

CWaveletImageNode *CWaveletImageNode::Clone() const
{
    TakePendingPixels();
    auto *copy = new CWaveletImageNode;
    copy->FCoded = FCoded;
    copy->FCodedSize = FCodedSize;
    copy->FState = FState;
    copy->FNameLength = FNameLength;
    copy->FQuality = FQuality;
    copy->FWidth = FWidth;
    copy->FHeight = FHeight;
    copy->FName = FName;
    copy->FPixels = FPixels;
    copy->FChangeCounter = FChangeCounter;
    return copy;
}
