/*
 * Keeps bitmaps in memory and draws on them with QPainter or by writing pixels directly. A section
 * is created or loaded from a file, selected into a context, and from then on shapes, text and
 * stretched copies reach its image through Paint, while lines and single pixels go through
 * SetPixel. Both ways honour the same clip region. The context only borrows the selected section,
 * so the section must outlive its selection. Colours come in with red in the low byte and are
 * converted to the image's order, which has blue there.
 */
#include "smmemorydc.h"

#include "smopenfile.h"

#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtGui/QFontMetrics>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPolygon>
#include <QtGui/QRegion>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t SMDC_MAX_SIDE = 32768;
constexpr int64_t SMDC_MAX_PIXELS = int64_t(1) << 26;

QColor ColourOf(uint32_t colour)
{
    return QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
}

// Swaps red and blue and sets full alpha: red 0x0000FF becomes 0xFFFF0000.
uint32_t PixelOf(uint32_t colour)
{
    return 0xFF000000u | ((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
}

// The reverse of PixelOf, with the alpha dropped so that the result compares equal to the colour
// that was set.
uint32_t ColourOfPixel(uint32_t pixel)
{
    return ((pixel >> 16) & 0xFF) | (pixel & 0xFF00) | ((pixel & 0xFF) << 16);
}

// The cast also gives null when there is no application object or only a QCoreApplication, so
// callers leave fonts alone in both cases.
bool HaveGuiApplication()
{
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr;
}

// Shifting out the low byte first gives little-endian output whatever the machine's own order.
void PutU32(std::vector<uint8_t> &out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutU16(std::vector<uint8_t> &out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

} // namespace

// Only one of the two stores is filled, depending on the bit count given to Create.
struct SMDibSection::Impl
{
    // 32 bits: the drawn pixels, top row first.
    QImage Image;
    // Other bit counts: the bottom-up rows.
    std::vector<uint8_t> Rows;
};

struct SMMemoryDC::Font
{
    // Cleared by DeleteFont. The entry itself stays in the table, so the handles of later fonts
    // keep their meaning.
    bool Live = true;
    QFont Face;
    int32_t Weight = SMDC_FW_NORMAL;
};

struct SMMemoryDC::Clip
{
    QRegion Region;
};

SMDibSection::SMDibSection() : FImpl(std::make_unique<Impl>()) {}

SMDibSection::~SMDibSection() = default;

std::unique_ptr<SMDibSection> SMDibSection::Create(int32_t width, int32_t height, int32_t bitsPerPixel)
{
    // The product is taken in 64 bits, since two sides within the limit can still overflow 32
    // bits: 32768 × 65536 would, and the check should not depend on the limits chosen.
    if (width < 1 || height < 1 || width > SMDC_MAX_SIDE || height > SMDC_MAX_SIDE ||
        int64_t(width) * height > SMDC_MAX_PIXELS)
        return nullptr;
    std::unique_ptr<SMDibSection> dib(new SMDibSection);
    dib->FWidth = width;
    dib->FHeight = height;
    dib->FBits = bitsPerPixel;
    switch (bitsPerPixel) {
    case 1:
        dib->FColours = {0x000000u, 0xFFFFFFu};
        break;
    case 4:
        dib->FColours = SMSixteenColourPalette();
        break;
    case 8:
        dib->FColours = SMSpectrumPalette();
        break;
    case 16:
    case 24:
    case 32:
        break;
    default:
        return nullptr;
    }
    if (bitsPerPixel == 32) {
        dib->FImpl->Image = QImage(width, height, QImage::Format_ARGB32);
        if (dib->FImpl->Image.isNull())
            return nullptr;
        // QImage leaves new pixels uninitialised; zero makes them black with zero alpha.
        dib->FImpl->Image.fill(0);
    } else {
        // Rows are padded to whole 32-bit units. Five pixels of 24 bits are 120 bits; (120 + 31) /
        // 32 is 4 units, so 16 bytes for 15 bytes of pixels.
        const size_t stride = ((size_t(width) * bitsPerPixel + 31) / 32) * 4;
        dib->FImpl->Rows.assign(stride * size_t(height), 0);
    }
    return dib;
}

// Writes the fields in their fixed order, so no line here can be moved. The colour table is only
// counted, not written; GetColourTable gives its entries.
std::vector<uint8_t> SMDibSection::GetHeaderBytes() const
{
    std::vector<uint8_t> out;
    PutU32(out, 40);
    PutU32(out, static_cast<uint32_t>(FWidth));
    PutU32(out, static_cast<uint32_t>(FHeight));
    PutU16(out, 1);
    PutU16(out, static_cast<uint16_t>(FBits));
    PutU32(out, HasBitFields() ? 3 : 0);
    for (int i = 0; i < 3; ++i)
        PutU32(out, 0); // image size, resolutions
    PutU32(out, static_cast<uint32_t>(FColours.size()));
    PutU32(out, 0);
    if (FBits == 16) {
        PutU32(out, 0x7C00);
        PutU32(out, 0x03E0);
        PutU32(out, 0x001F);
    } else if (FBits == 32) {
        // These masks fit the image's own pixel words, with red in bits 16 to 23 and blue in the
        // lowest byte.
        PutU32(out, 0xFF0000);
        PutU32(out, 0xFF00);
        PutU32(out, 0xFF);
    }
    return out;
}

// Each requested line keeps its own slot in out, even when it is skipped, so out needs room for
// count times the width. With height 10, first -2 and count 4, slots 0 and 1 stay untouched, slots
// 2 and 3 get image rows 9 and 8, and the result is 2.
int32_t SMDibSection::GetScanLines(int32_t first, int32_t count, uint32_t *out) const
{
    if (FBits != 32 || !out || count <= 0)
        return 0;
    int32_t copied = 0;
    for (int32_t n = 0; n < count; ++n) {
        // Widened so that a large first plus n cannot overflow.
        const int64_t line = int64_t(first) + n;
        if (line < 0 || line >= FHeight)
            continue;
        std::memcpy(out + size_t(n) * FWidth, FImpl->Image.constScanLine(FHeight - 1 - int32_t(line)),
                    size_t(FWidth) * 4);
        ++copied;
    }
    return copied;
}

// The mirror of GetScanLines: input slots of lines outside the bitmap are passed over, not closed
// up. Alpha bytes are stored just as they come.
int32_t SMDibSection::SetScanLines(int32_t first, int32_t count, const uint32_t *in)
{
    if (FBits != 32 || !in || count <= 0)
        return 0;
    int32_t copied = 0;
    for (int32_t n = 0; n < count; ++n) {
        const int64_t line = int64_t(first) + n;
        if (line < 0 || line >= FHeight)
            continue;
        std::memcpy(FImpl->Image.scanLine(FHeight - 1 - int32_t(line)), in + size_t(n) * FWidth,
                    size_t(FWidth) * 4);
        ++copied;
    }
    return copied;
}

SMMemoryDC::SMMemoryDC() = default;
SMMemoryDC::~SMMemoryDC() = default;

SMDibSection *SMMemoryDC::SelectBitmap(SMDibSection *bitmap)
{
    SMDibSection *old = FBitmap;
    // A section of another bit count deselects the current one, as null does. The drawing code
    // relies on this: it uses the image without checking the bit count again.
    FBitmap = bitmap && bitmap->GetBitCount() == 32 ? bitmap : nullptr;
    return old;
}

SMGdiHandle SMMemoryDC::CreateFont(int32_t height, int32_t weight, bool italic, bool underline,
                                   const std::string &face)
{
    if (!HaveGuiApplication())
        return 0;
    auto font = std::make_unique<Font>();
    font->Face = QFont(QString::fromUtf8(face.c_str()));
    font->Face.setPixelSize(std::max(1, std::abs(height)));
    font->Face.setWeight(weight >= SMDC_FW_BOLD ? QFont::Bold : QFont::Normal);
    font->Face.setItalic(italic);
    font->Face.setUnderline(underline);
    // GDI's text in a memory context is not smoothed: the colour lands whole.
    font->Face.setStyleStrategy(QFont::NoAntialias);
    font->Weight = weight >= SMDC_FW_BOLD ? SMDC_FW_BOLD : SMDC_FW_NORMAL;
    FFonts.push_back(std::move(font));
    // A handle is the table position plus one, which leaves 0 free for no font.
    return static_cast<SMGdiHandle>(FFonts.size());
}

SMGdiHandle SMMemoryDC::SelectFont(SMGdiHandle font)
{
    // Fonts are only added to the table, so a handle within its size can be looked up directly; a
    // deleted one is turned away by its Live flag.
    if (font != 0 && (font > FFonts.size() || !FFonts[font - 1]->Live))
        return 0;
    const SMGdiHandle old = FFont;
    FFont = font;
    return old;
}

bool SMMemoryDC::DeleteFont(SMGdiHandle font)
{
    // Refusing the selected font keeps FFont pointing at a live entry, so the text methods can use
    // it unchecked.
    if (font == 0 || font > FFonts.size() || !FFonts[font - 1]->Live || font == FFont)
        return false;
    FFonts[font - 1]->Live = false;
    return true;
}

bool SMMemoryDC::GetTextMetrics(SMTextMetrics &out) const
{
    if (FFont == 0 || !HaveGuiApplication())
        return false;
    const Font &font = *FFonts[FFont - 1];
    const QFontMetrics metrics(font.Face);
    out.Height = metrics.height();
    out.Ascent = metrics.ascent();
    out.Descent = metrics.descent();
    out.Weight = font.Weight;
    out.Italic = font.Face.italic();
    out.Underlined = font.Face.underline();
    return true;
}

bool SMMemoryDC::SetTextAlign(uint32_t flags)
{
    // The baseline and centre flags contain all bits of their groups, so they serve as masks. Part
    // values such as 16 or 4 match no alignment and are refused.
    const uint32_t vertical = flags & SMDC_TA_BASELINE;
    const uint32_t horizontal = flags & SMDC_TA_CENTER;
    if ((flags & ~(SMDC_TA_BASELINE | SMDC_TA_CENTER)) != 0 ||
        (vertical != SMDC_TA_TOP && vertical != SMDC_TA_BOTTOM && vertical != SMDC_TA_BASELINE) ||
        (horizontal != SMDC_TA_LEFT && horizontal != SMDC_TA_RIGHT && horizontal != SMDC_TA_CENTER))
        return false;
    FAlign = flags;
    return true;
}

// The common way to the image for everything but single pixels. The painter lives only for this
// call, so clip, pen and font settings never carry over to the next one.
template <class F> void SMMemoryDC::Paint(F &&draw)
{
    if (!FBitmap)
        return;
    QPainter painter(&FBitmap->GetImpl().Image);
    // Source mode replaces pixels, alpha included, instead of blending with what is there.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::TextAntialiasing, false);
    if (FClip)
        painter.setClipRegion(FClip->Region);
    draw(painter);
}

// Turns the reference point into a left edge and a baseline, the position drawText expects. At x
// 100 a text 40 wide starts at 80 when centred and at 60 when right-aligned.
void SMMemoryDC::TextOut(int32_t x, int32_t y, const std::string &text)
{
    if (!FBitmap || !HaveGuiApplication())
        return;
    const QFont face = FFont ? FFonts[FFont - 1]->Face : QFont();
    const QString string = QString::fromUtf8(text.c_str());
    const QFontMetrics metrics(face);
    const int width = metrics.horizontalAdvance(string);
    int left = x;
    // Centre contains the right flag's bit, so it must be tested first and in full; the same holds
    // for baseline and bottom below.
    if ((FAlign & SMDC_TA_CENTER) == SMDC_TA_CENTER)
        left = x - width / 2;
    else if (FAlign & SMDC_TA_RIGHT)
        left = x - width;
    int baseline = y + metrics.ascent();
    if ((FAlign & SMDC_TA_BASELINE) == SMDC_TA_BASELINE)
        baseline = y;
    else if (FAlign & SMDC_TA_BOTTOM)
        baseline = y - metrics.descent();
    Paint([&](QPainter &painter) {
        // The opaque background covers the text's advance width and font height, and must be
        // filled before the glyphs.
        if (!FTransparent)
            painter.fillRect(QRect(left, baseline - metrics.ascent(), width, metrics.height()), Qt::white);
        // Glyphs go over the background instead of replacing it as Paint's mode would.
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setFont(face);
        painter.setPen(ColourOf(FTextColour));
        painter.drawText(left, baseline, string);
    });
}

int32_t SMMemoryDC::GetTextWidth(const std::string &text) const
{
    if (!HaveGuiApplication())
        return 0;
    const QFont face = FFont ? FFonts[FFont - 1]->Face : QFont();
    return QFontMetrics(face).horizontalAdvance(QString::fromUtf8(text.c_str()));
}

void SMMemoryDC::SetClipRect(int32_t x, int32_t y, int32_t width, int32_t height)
{
    FClip = std::make_unique<Clip>();
    // Negative sizes become zero, giving an empty region in which SetPixel writes nothing.
    FClip->Region = QRegion(x, y, std::max(width, 0), std::max(height, 0));
}

void SMMemoryDC::IntersectClipRect(int32_t x, int32_t y, int32_t width, int32_t height)
{
    // No clip means the whole bitmap, so the first intersection is the rectangle itself.
    if (!FClip) {
        SetClipRect(x, y, width, height);
        return;
    }
    FClip->Region = FClip->Region.intersected(QRegion(x, y, std::max(width, 0), std::max(height, 0)));
}

void SMMemoryDC::SetPixel(int32_t x, int32_t y, uint32_t colour)
{
    if (!FBitmap || x < 0 || y < 0 || x >= FBitmap->GetWidth() || y >= FBitmap->GetHeight())
        return;
    // This path bypasses the painter, so the clip has to be tested here.
    if (FClip && !FClip->Region.contains(QPoint(x, y)))
        return;
    reinterpret_cast<uint32_t *>(FBitmap->GetImpl().Image.scanLine(y))[x] = PixelOf(colour);
}

uint32_t SMMemoryDC::GetPixel(int32_t x, int32_t y) const
{
    if (!FBitmap || x < 0 || y < 0 || x >= FBitmap->GetWidth() || y >= FBitmap->GetHeight())
        return SMDC_CLR_INVALID;
    return ColourOfPixel(reinterpret_cast<const uint32_t *>(FBitmap->GetImpl().Image.constScanLine(y))[x]);
}

bool SMMemoryDC::StretchBlt(int32_t x, int32_t y, int32_t width, int32_t height, const SMMemoryDC &source,
                            int32_t sx, int32_t sy, int32_t sw, int32_t sh)
{
    if (!FBitmap || !source.FBitmap || width <= 0 || height <= 0 || sw <= 0 || sh <= 0)
        return false;
    // The copy is taken before painting, so source may be this same context with overlapping
    // areas. Parts of the rectangle outside the source image come out as zero pixels and are
    // written as such.
    const QImage from = source.FBitmap->GetImpl().Image.copy(sx, sy, sw, sh);
    Paint([&](QPainter &painter) { painter.drawImage(QRect(x, y, width, height), from); });
    return true;
}

void SMMemoryDC::Rectangle(int x1, int y1, int x2, int y2)
{
    const SMGdiObject pen = Pen();
    const SMGdiObject brush = Brush();
    Paint([&](QPainter &painter) {
        // The right and bottom edges are left out, and QRect includes both its corner points,
        // hence the minus one. Corners 0 and 10 cover pixels 0 to 9 in either order.
        const QRect area(QPoint(std::min(x1, x2), std::min(y1, y2)),
                         QPoint(std::max(x1, x2) - 1, std::max(y1, y2) - 1));
        if (brush.Style == SMDC_BS_SOLID)
            painter.fillRect(area, ColourOf(brush.Colour));
        if (pen.Style != SMDC_PS_NULL) {
            painter.setPen(QPen(ColourOf(pen.Colour), 0));
            painter.setBrush(Qt::NoBrush);
            // drawRect's outline reaches one pixel beyond the rectangle's size, so it is shrunk to
            // land on the fill's edge. It comes after the fill, which would otherwise cover it.
            painter.drawRect(area.adjusted(0, 0, -1, -1));
        }
    });
}

void SMMemoryDC::Ellipse(int x1, int y1, int x2, int y2)
{
    const SMGdiObject pen = Pen();
    const SMGdiObject brush = Brush();
    Paint([&](QPainter &painter) {
        painter.setPen(pen.Style == SMDC_PS_NULL ? QPen(Qt::NoPen) : QPen(ColourOf(pen.Colour), 0));
        painter.setBrush(brush.Style == SMDC_BS_SOLID ? QBrush(ColourOf(brush.Colour)) : QBrush(Qt::NoBrush));
        painter.drawEllipse(QRect(QPoint(x1, y1), QPoint(x2 - 1, y2 - 1)).adjusted(0, 0, -1, -1));
    });
}

// Since DrawLine omits its end point, the last point of the chain stays unpainted. Fewer than two
// points draw nothing.
void SMMemoryDC::Polyline(const SMPoint *points, int count)
{
    for (int i = 1; points && i < count; ++i)
        DrawLine(points[i - 1].x, points[i - 1].y, points[i].x, points[i].y);
}

void SMMemoryDC::Polygon(const SMPoint *points, int count)
{
    if (!points || count < 2)
        return;
    QPolygon polygon;
    for (int i = 0; i < count; ++i)
        polygon << QPoint(points[i].x, points[i].y);
    const SMGdiObject pen = Pen();
    const SMGdiObject brush = Brush();
    Paint([&](QPainter &painter) {
        painter.setPen(pen.Style == SMDC_PS_NULL ? QPen(Qt::NoPen) : QPen(ColourOf(pen.Colour), 0));
        painter.setBrush(brush.Style == SMDC_BS_SOLID ? QBrush(ColourOf(brush.Colour)) : QBrush(Qt::NoBrush));
        painter.drawPolygon(polygon);
    });
}

// Bresenham's steps with one error term for both axes, where dy is kept negative. From (0,0) to
// (3,1) the error starts at 2 and the pixels set are (0,0), (1,0) and (2,1). Equal end points draw
// nothing.
void SMMemoryDC::DrawLine(int x1, int y1, int x2, int y2)
{
    const SMGdiObject pen = Pen();
    if (!FBitmap || pen.Style == SMDC_PS_NULL)
        return;
    // One-pixel lines step like the window system's: the end point is left
    // out, so joined lines do not draw their joints twice.
    const int dx = std::abs(x2 - x1), dy = -std::abs(y2 - y1);
    const int stepX = x1 < x2 ? 1 : -1, stepY = y1 < y2 ? 1 : -1;
    int error = dx + dy;
    int x = x1, y = y1;
    while (x != x2 || y != y2) {
        SetPixel(x, y, pen.Colour);
        // Both tests use this value, taken before either changes the error, so one pass may step
        // in x and y together for a diagonal move.
        const int e2 = 2 * error;
        if (e2 >= dy) {
            error += dy;
            x += stepX;
        }
        if (e2 <= dx) {
            error += dx;
            y += stepY;
        }
    }
}

std::vector<uint32_t> SMSpectrumPalette()
{
    std::vector<uint32_t> colours(256);
    // The index splits into three bits of red, three of green and two of blue. Entry 77 has red
    // 160, green 32 and blue 64, giving 0x4020A0.
    for (uint32_t i = 0; i < 256; ++i)
        colours[i] = (32 * (i % 8)) | ((32 * ((i / 8) % 8)) << 8) | ((64 * (i / 64)) << 16);
    return colours;
}

std::vector<uint32_t> SMSixteenColourPalette()
{
    static const uint8_t rgb[16][3] = {{0, 0, 0},       {0, 0, 128},   {0, 128, 0},   {0, 128, 128},
                                       {128, 0, 0},     {128, 0, 128}, {128, 128, 0}, {192, 192, 192},
                                       {128, 128, 128}, {0, 0, 255},   {0, 255, 0},   {0, 255, 255},
                                       {255, 0, 0},     {255, 0, 255}, {255, 255, 0}, {255, 255, 255}};
    std::vector<uint32_t> colours;
    for (const auto &c : rgb)
        colours.push_back(c[0] | (c[1] << 8) | (c[2] << 16));
    return colours;
}

std::unique_ptr<SMDibSection> SMLoadBitmapFile(const std::string &path)
{
    std::string bytes;
    // loadFromData is given its size as an int, so longer files are refused before the cast.
    if (!SMReadFile(path, bytes) || bytes.size() > static_cast<size_t>(INT_MAX))
        return nullptr;
    QImage image;
    if (!image.loadFromData(reinterpret_cast<const uchar *>(bytes.data()), static_cast<int>(bytes.size()),
                            "BMP"))
        return nullptr;
    // Create applies its size limits to the file's dimensions; its blank image is then replaced by
    // one of the same size, as the row arithmetic requires.
    std::unique_ptr<SMDibSection> dib = SMDibSection::Create(image.width(), image.height(), 32);
    if (!dib)
        return nullptr;
    dib->GetImpl().Image = image.convertToFormat(QImage::Format_ARGB32);
    return dib;
}
