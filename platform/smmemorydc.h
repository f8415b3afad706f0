#pragma once
// Off-screen drawing in the manner of a window system's memory device
// context: device-independent bitmaps ("DIB sections"), fonts and text,
// clipping regions, single pixels, scan lines and stretched copies, on top of
// the pens, brushes and shapes of SMDeviceContext. The pixels of a 32-bit
// section are bytes blue, green, red, alpha; scan lines count from the
// bottom row as a bottom-up bitmap's do, drawing coordinates from the top.
// Drawing goes through QtGui (no widgets); text needs a QGuiApplication
// (the offscreen platform will do) and is left out without one.

#include "smdevicecontext.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Colours are 0x00BBGGRR; SMDC_CLR_INVALID marks a pixel outside the bitmap.
inline constexpr uint32_t SMDC_CLR_INVALID = 0xFFFFFFFFu;
// Text alignment flags.
inline constexpr uint32_t SMDC_TA_TOP = 0;
inline constexpr uint32_t SMDC_TA_LEFT = 0;
inline constexpr uint32_t SMDC_TA_RIGHT = 2;
inline constexpr uint32_t SMDC_TA_CENTER = 6;
inline constexpr uint32_t SMDC_TA_BOTTOM = 8;
inline constexpr uint32_t SMDC_TA_BASELINE = 24;
inline constexpr int32_t SMDC_FW_NORMAL = 400;
inline constexpr int32_t SMDC_FW_BOLD = 700;

// A bottom-up device-independent bitmap of 1, 4, 8, 16, 24 or 32 bits per
// pixel with its header and colour table. Only 32-bit sections are drawn on.
class SMDibSection
{
  public:
    ~SMDibSection();
    SMDibSection(const SMDibSection &) = delete;
    SMDibSection &operator=(const SMDibSection &) = delete;

    // Null for a size below 1 × 1, over 32768 on a side or 2^28 pixels, and
    // for another bit count.
    static std::unique_ptr<SMDibSection> Create(int32_t width, int32_t height, int32_t bitsPerPixel);

    int32_t GetWidth() const { return FWidth; }
    int32_t GetHeight() const { return FHeight; }
    int32_t GetBitCount() const { return FBits; }
    // Bit fields (16 and 32 bits): compression 3 and three masks.
    bool HasBitFields() const { return FBits == 16 || FBits == 32; }
    const std::vector<uint32_t> &GetColourTable() const { return FColours; }
    // The 40-byte header (52 with the masks), little-endian.
    std::vector<uint8_t> GetHeaderBytes() const;

    // Scan lines of a 32-bit section, line 0 the bottom row, width pixels
    // each; the lines outside the bitmap are skipped. Returns the lines
    // copied.
    int32_t GetScanLines(int32_t first, int32_t count, uint32_t *out) const;
    int32_t SetScanLines(int32_t first, int32_t count, const uint32_t *in);

    struct Impl;
    Impl &GetImpl() const { return *FImpl; }

  private:
    SMDibSection();
    int32_t FWidth = 0;
    int32_t FHeight = 0;
    int32_t FBits = 0;
    std::vector<uint32_t> FColours;
    std::unique_ptr<Impl> FImpl;
};

struct SMTextMetrics
{
    int32_t Height = 0;
    int32_t Ascent = 0;
    int32_t Descent = 0;
    int32_t Weight = 0;
    bool Italic = false;
    bool Underlined = false;
};

// A memory context: draws into the 32-bit section selected into it; without
// one, drawing does nothing.
class SMMemoryDC : public SMDeviceContext
{
  public:
    SMMemoryDC();
    ~SMMemoryDC() override;

    // Selects the section (null deselects) and gives the one it replaces.
    SMDibSection *SelectBitmap(SMDibSection *bitmap);
    SMDibSection *GetBitmap() const { return FBitmap; }

    // Fonts live in a table of their own; 0 when no font can be made (no
    // QGuiApplication). height < 0: character height; > 0: cell height.
    SMGdiHandle CreateFont(int32_t height, int32_t weight, bool italic, bool underline,
                           const std::string &face);
    // Gives the font it replaces (0 for none, also for an unknown handle,
    // which changes nothing); 0 selects no font.
    SMGdiHandle SelectFont(SMGdiHandle font);
    SMGdiHandle GetCurrentFont() const { return FFont; }
    // False for the selected font and unknown handles.
    bool DeleteFont(SMGdiHandle font);
    bool GetTextMetrics(SMTextMetrics &out) const;
    void SetTextColor(uint32_t colour) { FTextColour = colour; }
    void SetBkTransparent(bool transparent) { FTransparent = transparent; }
    // False (nothing changes) for flags outside the alignment set.
    bool SetTextAlign(uint32_t flags);
    void TextOut(int32_t x, int32_t y, const std::string &text);
    int32_t GetTextWidth(const std::string &text) const;

    // Clipping: a rectangle (x, y, width, height), an intersection with the
    // current one, or none.
    void SetClipRect(int32_t x, int32_t y, int32_t width, int32_t height);
    void IntersectClipRect(int32_t x, int32_t y, int32_t width, int32_t height);

    // Row y from the top.
    void SetPixel(int32_t x, int32_t y, uint32_t colour);
    uint32_t GetPixel(int32_t x, int32_t y) const;
    // A copy of source's rectangle stretched into this one's, unclipped by
    // the source and clipped to this context.
    bool StretchBlt(int32_t x, int32_t y, int32_t width, int32_t height, const SMMemoryDC &source, int32_t sx,
                    int32_t sy, int32_t sw, int32_t sh);

    void Rectangle(int x1, int y1, int x2, int y2) override;
    void Ellipse(int x1, int y1, int x2, int y2) override;
    void Polyline(const SMPoint *points, int count) override;
    void Polygon(const SMPoint *points, int count) override;

  protected:
    void DrawLine(int x1, int y1, int x2, int y2) override;

  private:
    struct Font;
    struct Clip;
    template <class F> void Paint(F &&draw);

    SMDibSection *FBitmap = nullptr;
    std::vector<std::unique_ptr<Font>> FFonts;
    SMGdiHandle FFont = 0;
    uint32_t FTextColour = 0;
    bool FTransparent = false;
    uint32_t FAlign = SMDC_TA_TOP;
    std::unique_ptr<Clip> FClip;
};

// The 256-colour spectrum: entry i is red 32 (i mod 8), green 32 ((i / 8)
// mod 8), blue 64 (i / 64), as 0x00BBGGRR.
std::vector<uint32_t> SMSpectrumPalette();
// The 16 colours of a 4-bit section.
std::vector<uint32_t> SMSixteenColourPalette();
// A BMP file read into a 32-bit section; null when it cannot be read.
std::unique_ptr<SMDibSection> SMLoadBitmapFile(const std::string &path);
