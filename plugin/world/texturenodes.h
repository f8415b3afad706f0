#pragma once
// The pictures of a world: the texture base (a named buffer of four-byte
// pixels, bytes 0 to 2 colour and byte 3 alpha), the four image nodes that
// store a picture in the file (wavelet, palette, 24-bit and 32-bit with row
// differences) and the background node.

#include "checkedpointer.h"
#include "chunknode.h"
#include "containers.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CRenderSurface;
class CWaveletDecoder;

constexpr uint32_t ZWORLD_TAG_TEXTURE = ChunkTag("TXTB");
constexpr uint32_t ZWORLD_TAG_WAVELET_IMAGE = ChunkTag("WAVL");
constexpr uint32_t ZWORLD_TAG_PALETTE_IMAGE = ChunkTag("CIMG");
constexpr uint32_t ZWORLD_TAG_RGB_IMAGE = ChunkTag("CI24");
constexpr uint32_t ZWORLD_TAG_RGBA_IMAGE = ChunkTag("CI32");
constexpr uint32_t ZWORLD_TAG_GREY_IMAGE = ChunkTag("CIG8");
constexpr uint32_t ZWORLD_TAG_BACKGROUND = ChunkTag("BGDI");

// Largest width or height of an image; larger ones are refused as damaged.
constexpr uint32_t ZWORLD_MAX_IMAGE_SIDE = 131071;

// Whether width × height is an image size the nodes accept.
bool ImageSizeOk(uint32_t width, uint32_t height);

class CTextureNode : public CChunkNode
{
  public:
    CTextureNode();
    // An image of that size with the given pixels (width × height × 4 bytes).
    CTextureNode(uint32_t width, uint32_t height, std::vector<uint8_t> pixels);
    ~CTextureNode() override;

    uint32_t OnMessage(uint32_t msg, uintptr_t a, uintptr_t b, CChunkNode *sender) override;
    // The pixels, or none while the node holds no complete picture.
    virtual const uint8_t *GetPixels() const;
    // The pixels for changing in place (none without a complete picture);
    // callers Touch the node afterwards.
    uint8_t *EditPixels() { return PixelsComplete() ? FPixels.data() : nullptr; }

    const std::string &GetName() const { return FName; }
    void SetName(const char *text);
    uint32_t GetWidth() const { return FWidth; }
    uint32_t GetHeight() const { return FHeight; }
    uint32_t GetChangeCounter() const { return FChangeCounter; }
    void Touch() { ++FChangeCounter; }
    CRenderSurface *GetSurface();
    void SetSurface(CRenderSurface *surface);

    uint32_t GetPixel(int32_t x, int32_t y) const;
    uint32_t GetPixelAt(float u, float v) const;
    void MakeOpaqueExcept(uint32_t key);

    static void ConvertRgbToRgba(uint32_t width, uint32_t height, const uint8_t *rgb, uint8_t *rgba);
    static void ConvertRowRgbToRgba(uint32_t width, const uint8_t *rgb, uint8_t *rgba);
    static void ConvertRgbaToRgb(uint32_t width, uint32_t height, const uint8_t *rgba, uint8_t *rgb);
    static void ConvertRowRgbaToRgb(uint32_t width, const uint8_t *rgba, uint8_t *rgb);
    static std::vector<uint8_t> DuplicatePixels(uint32_t width, uint32_t height, const uint8_t *pixels);

  protected:
    // Pixels of a complete picture: width × height × 4 bytes, else empty.
    bool PixelsComplete() const;
    void ClearPicture();
    void Announce();
    // A reader whose picture lives elsewhere while it arrives (a decoder's
    // preview) marks the pixels pending instead of copying each refresh;
    // whoever reads them next has UpdatePendingPixels bring them up to date.
    void MarkPixelsPending() { FPixelsPending = 1; }
    void TakePendingPixels() const;
    virtual void UpdatePendingPixels() {}

    uint32_t FWidth = 0;
    uint32_t FHeight = 0;
    std::string FName;
    std::vector<uint8_t> FPixels;
    uint32_t FChangeCounter = 0;
    TCheckedPtr<CRenderSurface, "CTextureNode::FSurface"> FSurface;

  private:
    mutable std::atomic<uint8_t> FPixelsPending{0};
};

// Both readers decode the stream while it arrives (waveletimagenode.cpp):
// each preview the decoder paints refreshes the pixels, the first one is
// announced, and a stream cut short keeps a preview that was shown.
class CWaveletImageNode : public CTextureNode
{
  public:
    CWaveletImageNode();
    CWaveletImageNode(const char *name, uint32_t width, uint32_t height, const uint8_t *pixels,
                      uint32_t quality);
    ~CWaveletImageNode() override;
    // The whole payload, the coded stream in pieces of at most 500 bytes.
    bool Read(CChunkStream &stream) override;
    bool Write(CChunkStream &stream) override;
    // The payload as it arrives; false when it ended before the stream did
    // and no preview had been shown.
    bool ReadProgressive(CChunkStream &stream, int32_t available, int32_t total, bool last) override;

    CWaveletImageNode *Clone() const;
    uint32_t GetQuality() const { return FQuality; }
    // The coded stream: of a cut stream, the bytes that arrived.
    const std::vector<uint8_t> &GetCoded() const { return FCoded; }

  private:
    void BeginCoded(uint32_t width, uint32_t height, uint32_t size, uint64_t room);
    bool TakeCodedPiece(CChunkStream &stream, uint32_t want);
    void StartDecoder();
    void RunDecoder();
    void Refresh();
    // The decoder's newest picture into the pixels, opaque except black.
    void UpdatePendingPixels() override;
    bool EndCoded(bool cut);
    void DropDecoder();

    // Reserved at its final length before the decoder starts, which reads
    // it in place: it never grows past that.
    std::vector<uint8_t> FCoded;
    uint32_t FCodedSize = 0;
    int32_t FState = 0;
    uint32_t FNameLength = 0;
    // Paints its pictures into pixels of its own, and its previews only
    // when the node's pixels are read, which a draw may do on another thread
    // than the reading one: the lock keeps the decoder whole meanwhile.
    std::unique_ptr<CWaveletDecoder> FDecoder;
    std::mutex FDecoderLock;
    uint8_t FDecoderRefused = 0; // the stream's header is not this image's
    uint8_t FDecoded = 0;        // the decoder finished the image
    uint8_t FAnnounced = 0;
    uint32_t FQuality = 0;
};

class CPaletteImageNode : public CTextureNode
{
  public:
    CPaletteImageNode();
    CPaletteImageNode(const char *name, uint32_t width, uint32_t height, const uint8_t *pixels);
    bool Read(CChunkStream &stream) override;
    bool Write(CChunkStream &stream) override;

    const std::vector<uint8_t> &GetPalette() const { return FPalette; }
    const std::vector<uint8_t> &GetIndices() const { return FIndices; }

  private:
    void AppendPixelRow(const uint8_t *indices);

    std::vector<uint8_t> FPalette;
    std::vector<uint8_t> FIndices;
};

// The 24- and 32-bit images: stored rows, each later row as bytewise
// differences from the row above.
class CRowImageNode : public CTextureNode
{
  public:
    bool ReadProgressive(CChunkStream &stream, int32_t available, int32_t total, bool last) override;

  protected:
    CRowImageNode(uint32_t tag, uint32_t bytesPerPixel);
    CRowImageNode(uint32_t tag, uint32_t bytesPerPixel, const char *name, uint32_t width, uint32_t height,
                  const uint8_t *pixels);
    bool WriteRows(CChunkStream &stream);
    // Stored row ↔ four-byte pixels.
    void StoreRow(const uint8_t *pixels, uint8_t *stored) const;
    void AppendRow(const uint8_t *stored);
    void StepCountdown();

    uint32_t FBytesPerPixel;
    int32_t FState = 0;
    uint32_t FRow = 0;
    int32_t FCountdown = 16;
    uint32_t FNameLength = 0;
    std::vector<uint8_t> FRowBuffer;
    std::vector<uint8_t> FStoredRow;
};

class CRgbImageNode : public CRowImageNode
{
  public:
    CRgbImageNode();
    CRgbImageNode(const char *name, uint32_t width, uint32_t height, const uint8_t *pixels);
    bool Read(CChunkStream &stream) override;
    bool Write(CChunkStream &stream) override { return WriteRows(stream); }
};

class CRgbaImageNode : public CRowImageNode
{
  public:
    CRgbaImageNode();
    CRgbaImageNode(const char *name, uint32_t width, uint32_t height, const uint8_t *pixels);
    bool Write(CChunkStream &stream) override { return WriteRows(stream); }
};

// The background's images are normally its children; a host may delete
// them, or set one from elsewhere: the background then has none, and says it
// changed.
class CBackgroundNode : public CChunkNode, private CNodeLinkListener
{
  public:
    CBackgroundNode();
    explicit CBackgroundNode(uint32_t colour);
    // The image becomes a child and the background's image.
    CBackgroundNode(CTextureNode *image, uint32_t mode);
    bool Read(CChunkStream &stream) override;
    bool Write(CChunkStream &stream) override;
    uint32_t OnMessage(uint32_t msg, uintptr_t a, uintptr_t b, CChunkNode *sender) override;

    void SetColor(uint32_t colour) { FColour = colour; }
    uint32_t GetColour() const { return FColour; }
    void SetImageMode(uint32_t mode);
    uint32_t GetImageMode() const { return FMode; }
    void SetImage(CTextureNode *image);
    CTextureNode *GetImage() const { return FImage; }
    CTextureNode *GetGreyImage() const { return FGreyImage; }
    void SetChanged(bool flag) { FChanged = flag ? 1 : 0; }
    bool TakeChanged();

  private:
    uint32_t FColour = 0;
    uint32_t FMode = 0;
    void LinkedNodeGone(CNodeLink &) override { FChanged = 1; }

    TNodeLink<CTextureNode> FImage{nullptr, this};
    TNodeLink<CTextureNode> FGreyImage{nullptr, this};
    uint8_t FChanged = 1;
};

// Whether a texture bound by a holder is in another world than the holder: a
// holder moved there drops it. A texture in no world (a host's own) is not.
bool IsOfAnotherWorld(const CChunkNode *texture, const CChunkNode *holder);

// Calls visit with every texture of the root's texture containers, in their
// order: what a holder binds by name.
template <class CVisit> void ForEachWorldTexture(const CChunkNode *root, CVisit visit)
{
    for (CChunkNode *box = root ? root->GetFirstChild() : nullptr; box; box = box->GetNextSibling())
        if (box->HasTag(ZWORLD_TAG_TEXTURES))
            for (CChunkNode *node = box->GetFirstChild(); node; node = node->GetNextSibling())
                if (auto *texture =
                        node->HasTag(ZWORLD_TAG_TEXTURE) ? dynamic_cast<CTextureNode *>(node) : nullptr)
                    visit(texture);
}

CChunkNode *CreateWaveletImageNode();
CChunkNode *CreatePaletteImageNode();
CChunkNode *CreateRgbImageNode();
CChunkNode *CreateRgbaImageNode();
CChunkNode *CreateBackgroundNode();
