/*
 * Computes texture pixels from a few parameters and writes those parameters to a chunk stream.
 * SetGenerator hands the image a generator to own and makes the image its owner; only then can
 * Regenerate let it fill the pixel buffer, which must already have its final size. Both gradient
 * ramps share one two-part colour ramp, while the checkerboard and the corner gradient work out
 * their pixels themselves. Drawing and writing take their colours through PackColour, so both see
 * the same byte values.
 */
#include "proceduralimage.h"

#include "byteorder.h"
#include "chunkstream.h"
#include "worldstream.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace {
// The parameter fields go into a sub-chunk with this tag, nested inside the one whose tag tells
// the kind of generator.
constexpr uint32_t ZWORLD_TAG_GENERATOR_PARAMS = ChunkTag("7475");
constexpr uint32_t ZWORLD_TAG_LINEAR = ChunkTag("7478");
constexpr uint32_t ZWORLD_TAG_RADIAL = ChunkTag("7479");
constexpr uint32_t ZWORLD_TAG_CHECKER = ChunkTag("7480");
constexpr uint32_t ZWORLD_TAG_CORNERS = ChunkTag("7481");
constexpr float ZWORLD_HALF_PI = 1.5707964f;
constexpr double ZWORLD_PI = 3.14159265358979323846;

// Whole part toward zero; parameters may be anything, so NaN gives 0 and
// values beyond the integers saturate.
int32_t WholeOf(float value)
{
    // NaN is the one value unequal to itself. The special cases must come before the cast, because
    // converting a NaN or an out-of-range float to an integer is undefined.
    if (!(value == value))
        return 0;
    // 2147483520 is the largest float below 2^31; the next one is 2^31 itself, which an int32_t
    // cannot hold.
    if (value >= 2147483520.0f)
        return INT32_MAX;
    if (value <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

// Adds one when the fraction left after truncation is at least a half: 2.5 gives 3 and 2.4 gives
// 2. For a negative value that remainder is never positive, so -2.7 gives -2. The INT32_MAX test
// keeps a saturated value from overflowing.
int32_t HalfUp(float value)
{
    const int32_t whole = WholeOf(value);
    return value - static_cast<float>(whole) >= 0.5f && whole < INT32_MAX ? whole + 1 : whole;
}

// Clamping keeps a channel within its eight bits, so shifting it into a packed colour cannot spill
// into its neighbour.
uint32_t ToByte(int32_t value)
{
    return static_cast<uint32_t>(std::clamp(value, 0, 255));
}

// Splits 0xRRGGBB into signed channels, so that differences such as M[k] - A[k] may be negative.
struct CChannels
{
    int32_t R, G, B;
    explicit CChannels(uint32_t packed)
        : R(static_cast<int32_t>(packed >> 16 & 0xFF)), G(static_cast<int32_t>(packed >> 8 & 0xFF)),
          B(static_cast<int32_t>(packed & 0xFF))
    {
    }
    int32_t operator[](int k) const { return k == 0 ? R : k == 1 ? G : B; }
};

uint32_t Opaque(uint32_t r, uint32_t g, uint32_t b)
{
    return 0xFF000000u | r << 16 | g << 8 | b;
}

// The index counts pixels, four bytes each. Little-endian order puts 0xAARRGGBB into memory as
// blue, green, red, alpha.
void PutPixel(uint8_t *pixels, size_t index, uint32_t value)
{
    PutU32LE(pixels + index * 4, value);
}

// The two-part ramp shared by the linear and radial gradients: from A to
// the middle colour over the first T × ratio, then on to B. A part of zero
// length keeps its start colour rather than dividing by zero.
struct CGradientRamp
{
    CChannels A, M;
    float T1 = 0;
    float Slope1[3] = {0, 0, 0};
    float Slope2[3] = {0, 0, 0};

    // The middle colour is C when Flag is set, else the average of A and B. With a length of 100
    // and a Ratio of 0.5 both parts are 50 long; a channel going from 0 through 100 to 200 gets a
    // slope of 2 in each.
    CGradientRamp(const CColourGenerator &g, float length)
        : A(PackColour(g.A)), M(g.Flag ? PackColour(g.C) : MiddleOf(g))
    {
        const CChannels b(PackColour(g.B));
        T1 = length * g.Ratio;
        const float t2 = (1.0f - g.Ratio) * length;
        for (int k = 0; k < 3; ++k) {
            Slope1[k] = T1 != 0 ? static_cast<float>(M[k] - A[k]) / T1 : 0.0f;
            Slope2[k] = t2 != 0 ? static_cast<float>(b[k] - M[k]) / t2 : 0.0f;
        }
    }

    // Integer halves are cut off: 255 and 0 give 127.
    static uint32_t MiddleOf(const CColourGenerator &g)
    {
        const CChannels a(PackColour(g.A)), b(PackColour(g.B));
        return static_cast<uint32_t>((a.R + b.R) / 2) << 16 | static_cast<uint32_t>((a.G + b.G) / 2) << 8 |
               static_cast<uint32_t>((a.B + b.B) / 2);
    }

    // Each part starts from its own exact colour and adds the rounded change. With the slopes of 2
    // above, d = 75 lies 25 past T1 and gives 100 + 50 = 150. ToByte catches values that leave the
    // byte range, as a Ratio outside 0..1 can cause.
    uint32_t At(float d) const
    {
        uint32_t c[3];
        for (int k = 0; k < 3; ++k)
            c[k] =
                d > T1 ? ToByte(M[k] + HalfUp((d - T1) * Slope2[k])) : ToByte(A[k] + HalfUp(d * Slope1[k]));
        return Opaque(c[0], c[1], c[2]);
    }
};

bool WriteParameters(CChunkStream &stream, uint32_t tag, const std::function<void(CChunkStream &)> &fields)
{
    return WriteSubChunk(
        stream, tag, [&](CChunkStream &outer) { WriteSubChunk(outer, ZWORLD_TAG_GENERATOR_PARAMS, fields); });
}
} // namespace

// Red is shifted in first and so ends up highest. Adding 0.5 before truncating rounds: 0.5 becomes
// 127.5 + 0.5 = 128. Components outside 0..1 clamp to 0 or 255, and NaN gives 0.
uint32_t PackColour(const float colour[3])
{
    uint32_t packed = 0;
    for (int k = 0; k < 3; ++k)
        packed = packed << 8 | ToByte(WholeOf(colour[k] * 255.0f + 0.5f));
    return packed;
}

// ---------------------------------------------------------------------------
// Generators

void CLinearGradientGenerator::Generate()
{
    // PixelData is null for an empty buffer, so an image without pixels is left alone and not
    // touched.
    if (!FOwner || !FOwner->PixelData())
        return;
    const auto W = static_cast<float>(FOwner->GetWidth());
    const auto H = static_cast<float>(FOwner->GetHeight());
    const float c = std::cos(Angle), s = std::sin(Angle);
    float T = 0;
    // T is the image's extent along the gradient direction. At angle 0 it is the width; with sine
    // 1 and cosine 0 it is the height.
    if (c >= 0 && s >= 0)
        T = W * c + H * s;
    else if (c <= 0 && s >= 0)
        T = -W * c + H * s;
    else if (Angle >= ZWORLD_PI && Angle <= 1.5 * ZWORLD_PI)
        T = -W * c - H * s;
    else if (c >= 0 && s <= 0)
        T = W * c - H * s;
    const CGradientRamp ramp(*this, T);
    uint8_t *pixels = FOwner->PixelData();
    const uint32_t width = FOwner->GetWidth(), height = FOwner->GetHeight();
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const auto fx = static_cast<float>(x), fy = static_cast<float>(y);
            float d = 0;
            // Distance is measured from the corner where the gradient starts, chosen by the signs
            // of c and s so that d is never negative: bottom left, bottom right, top right, then
            // top left. Row 0 is the top, hence H - 1 - fy where the gradient runs upward.
            if (c >= 0 && s >= 0)
                d = fx * c + (H - 1 - fy) * s;
            else if (c <= 0 && s >= 0)
                d = (W - 1 - fx) * -c + (H - 1 - fy) * s;
            else if (c <= 0 && s <= 0)
                d = (W - 1 - fx) * -c - fy * s;
            else if (c >= 0 && s <= 0)
                d = fx * c - fy * s;
            PutPixel(pixels, static_cast<size_t>(y) * width + x, ramp.At(d));
        }
    FOwner->Touch();
}

bool CLinearGradientGenerator::Write(CChunkStream &stream)
{
    // The order of the fields is the file format. Colours are reduced to bytes here, while Angle
    // and Ratio keep their full float value; C is written even if Flag leaves it unused.
    return WriteParameters(stream, ZWORLD_TAG_LINEAR, [this](CChunkStream &s) {
        s.WriteULong(PackColour(A));
        s.WriteULong(PackColour(B));
        s.WriteULong(PackColour(C));
        s.WriteFloat(Angle);
        s.WriteFloat(Ratio);
        s.WriteUChar(Flag);
    });
}

void CRadialGradientGenerator::Generate()
{
    if (!FOwner || !FOwner->PixelData())
        return;
    const uint32_t width = FOwner->GetWidth(), height = FOwner->GetHeight();
    const auto W = static_cast<float>(width), H = static_cast<float>(height);
    // The centre snaps to a whole pixel: a width of 101 and a Centre of 0.5 give 50.
    const auto cx = static_cast<float>(WholeOf(W * Centre[0]));
    const auto cy = static_cast<float>(WholeOf(H * Centre[1]));
    auto distance = [&](float x, float y) { return std::sqrt((cx - x) * (cx - x) + (cy - y) * (cy - y)); };
    // The point of a rectangle farthest from any centre is a corner, so the largest of the four
    // corner distances ends the ramp, and no pixel lies beyond it.
    const float T = std::max(std::max(distance(0, 0), distance(W - 1, 0)),
                             std::max(distance(0, H - 1), distance(W - 1, H - 1)));
    const CGradientRamp ramp(*this, T);
    uint8_t *pixels = FOwner->PixelData();
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            PutPixel(pixels, static_cast<size_t>(y) * width + x,
                     ramp.At(distance(static_cast<float>(x), static_cast<float>(y))));
    FOwner->Touch();
}

bool CRadialGradientGenerator::Write(CChunkStream &stream)
{
    return WriteParameters(stream, ZWORLD_TAG_RADIAL, [this](CChunkStream &s) {
        s.WriteULong(PackColour(A));
        s.WriteULong(PackColour(B));
        s.WriteULong(PackColour(C));
        s.WriteFloat(Centre[0]);
        s.WriteFloat(Centre[1]);
        s.WriteFloat(Ratio);
        s.WriteUChar(Flag);
    });
}

// Only B is changed, to white; A keeps the blue inherited from CColourGenerator.
CCheckerGenerator::CCheckerGenerator() : CColourGenerator(ZWORLD_GENERATOR_CHECKER)
{
    B[0] = B[1] = B[2] = 1.0f;
}

void CCheckerGenerator::Generate()
{
    if (!FOwner || !FOwner->PixelData())
        return;
    const uint32_t width = FOwner->GetWidth(), height = FOwner->GetHeight();
    const auto W = static_cast<float>(width), H = static_cast<float>(height);
    const uint32_t colours[2] = {PackColour(A), PackColour(B)};
    // The default Angle equals ZWORLD_HALF_PI, so p is 1 and q is 0 and the cells line up with the
    // image edges.
    const float p = std::cos(ZWORLD_HALF_PI - Angle), q = std::sin(ZWORLD_HALF_PI - Angle);
    // Cell is a fraction of the image side, and kx and ky are cells per pixel: width 100 and Cell
    // 0.1 give 0.1. A cell under one pixel, including the infinity from a zero Cell, becomes two
    // pixels wide.
    float kx = 1.0f / (W * Cell[0]), ky = 1.0f / (H * Cell[1]);
    if (kx > 1.0f)
        kx = 0.5f;
    if (ky > 1.0f)
        ky = 0.5f;
    uint8_t *pixels = FOwner->PixelData();
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const auto fx = static_cast<float>(x), fy = static_cast<float>(y);
            float u = 0, v = 0;
            // Rotates the pixel position about a corner picked by the signs of p and q: bottom
            // left, bottom right, top right or top left.
            if (p >= 0 && q >= 0) {
                u = fx * p - (H - 1 - fy) * q;
                v = fx * q + (H - 1 - fy) * p;
            } else if (p >= 0 && q <= 0) {
                u = -(W - 1 - fx) * p - (H - 1 - fy) * q;
                v = -(W - 1 - fx) * q + (H - 1 - fy) * p;
            } else if (p <= 0 && q <= 0) {
                u = -(W - 1 - fx) * p + fy * q;
                v = -(W - 1 - fx) * q - fy * p;
            } else if (p <= 0 && q >= 0) {
                u = fx * p + fy * q;
                v = fx * q - fy * p;
            }
            u *= kx;
            v *= ky;
            // Truncation would put -0.3 and 0.3 in the same cell 0 and double its width. Mirroring
            // turns -0.3 into 1.3, cell 1, so the colours still alternate across zero.
            if (u < 0)
                u = 1 - u;
            if (v < 0)
                v = 1 - v;
            // The sum is 64-bit because both parts may be saturated at INT32_MAX. An even sum
            // picks A, an odd one B.
            const int64_t n = static_cast<int64_t>(WholeOf(u)) + WholeOf(v);
            PutPixel(pixels, static_cast<size_t>(y) * width + x, colours[n & 1]);
        }
    FOwner->Touch();
}

bool CCheckerGenerator::Write(CChunkStream &stream)
{
    return WriteParameters(stream, ZWORLD_TAG_CHECKER, [this](CChunkStream &s) {
        s.WriteULong(PackColour(A));
        s.WriteULong(PackColour(B));
        s.WriteFloat(Cell[0]);
        s.WriteFloat(Cell[1]);
        s.WriteFloat(Angle);
    });
}

// A is the top left corner and B the top right, red and green here; D and E are the bottom left
// and right.
CCornerGradientGenerator::CCornerGradientGenerator() : CColourGenerator(ZWORLD_GENERATOR_CORNERS)
{
    A[0] = 1, A[1] = 0, A[2] = 0;
    B[0] = 0, B[1] = 1, B[2] = 0;
}

void CCornerGradientGenerator::Generate()
{
    if (!FOwner || !FOwner->PixelData())
        return;
    const uint32_t width = FOwner->GetWidth(), height = FOwner->GetHeight();
    // An empty image has no first or last column to fill.
    if (width == 0 || height == 0)
        return;
    const auto W = static_cast<float>(width), H = static_cast<float>(height);
    auto channels = [](const float colour[3], float out[3]) {
        const CChannels c(PackColour(colour));
        for (int k = 0; k < 3; ++k)
            out[k] = static_cast<float>(c[k]);
    };
    float a[3], b[3], d[3], e[3];
    channels(A, a);
    channels(B, b);
    channels(D, d);
    channels(E, e);
    std::vector<float> first(static_cast<size_t>(width) * 3), last(static_cast<size_t>(width) * 3);
    // Blends one row without rounding. The last column is set directly because the steps divide by
    // W: from 0 to 200 over four columns gives 0, 50, 100, 200. With a single column, the end
    // colour overwrites the start.
    auto fillRow = [&](std::vector<float> &row, const float *start, const float *end) {
        for (uint32_t i = 1; i + 1 < width; ++i)
            for (int k = 0; k < 3; ++k)
                row[3 * i + k] = start[k] + static_cast<float>(i) * (end[k] - start[k]) / W;
        for (int k = 0; k < 3; ++k) {
            row[k] = start[k];
            row[3 * (width - 1) + k] = end[k];
        }
    };
    fillRow(first, a, b);
    fillRow(last, d, e);
    uint8_t *pixels = FOwner->PixelData();
    for (uint32_t x = 0; x < width; ++x)
        for (uint32_t y = 0; y < height; ++y) {
            uint32_t c[3];
            for (int k = 0; k < 3; ++k) {
                const float top = first[3 * x + k], bottom = last[3 * x + k];
                // Blends down the column between the two finished rows; rounding happens only
                // here, once per channel.
                c[k] = ToByte(HalfUp(top + static_cast<float>(y) * (bottom - top) / H));
            }
            PutPixel(pixels, static_cast<size_t>(y) * width + x, Opaque(c[0], c[1], c[2]));
        }
    FOwner->Touch();
}

bool CCornerGradientGenerator::Write(CChunkStream &stream)
{
    return WriteParameters(stream, ZWORLD_TAG_CORNERS, [this](CChunkStream &s) {
        s.WriteULong(PackColour(A));
        s.WriteULong(PackColour(B));
        s.WriteULong(PackColour(D));
        s.WriteULong(PackColour(E));
    });
}

// The caller owns the new generator, which has no owner until SetGenerator receives it.
CImageGenerator *CreateImageGenerator(uint16_t type)
{
    switch (type) {
    case ZWORLD_GENERATOR_LINEAR:
        return new CLinearGradientGenerator;
    case ZWORLD_GENERATOR_RADIAL:
        return new CRadialGradientGenerator;
    case ZWORLD_GENERATOR_CHECKER:
        return new CCheckerGenerator;
    case ZWORLD_GENERATOR_CORNERS:
        return new CCornerGradientGenerator;
    default:
        return nullptr;
    }
}

CImageGenerator *ReplaceImageGenerator(CImageGenerator *generator, uint16_t type)
{
    if (generator && generator->GetType() == type)
        return generator;
    // The new generator is made before the old one is deleted, so an unknown type leaves the old
    // one intact. After a replacement the caller must go on with the returned pointer.
    CImageGenerator *fresh = CreateImageGenerator(type);
    if (!fresh)
        return generator;
    delete generator;
    return fresh;
}

CImageGenerator *CloneImageGenerator(const CImageGenerator *generator)
{
    if (!generator)
        return nullptr;
    CImageGenerator *copy = CreateImageGenerator(generator->GetType());
    auto *to = dynamic_cast<CColourGenerator *>(copy);
    const auto *from = dynamic_cast<const CColourGenerator *>(generator);
    if (!to || !from)
        return copy;
    std::copy(from->A, from->A + 3, to->A);
    std::copy(from->B, from->B + 3, to->B);
    std::copy(from->C, from->C + 3, to->C);
    to->Ratio = from->Ratio;
    to->Flag = from->Flag;
    // Both objects have the same type number, and each number belongs to one class, so a match on
    // the copy makes the static_cast of the source valid. A parameter added to a generator class
    // must be copied here too.
    if (auto *linear = dynamic_cast<CLinearGradientGenerator *>(copy))
        linear->Angle = static_cast<const CLinearGradientGenerator *>(from)->Angle;
    if (auto *radial = dynamic_cast<CRadialGradientGenerator *>(copy))
        std::copy(static_cast<const CRadialGradientGenerator *>(from)->Centre,
                  static_cast<const CRadialGradientGenerator *>(from)->Centre + 2, radial->Centre);
    if (auto *checker = dynamic_cast<CCheckerGenerator *>(copy)) {
        const auto *source = static_cast<const CCheckerGenerator *>(from);
        std::copy(source->Cell, source->Cell + 2, checker->Cell);
        checker->Angle = source->Angle;
    }
    if (auto *corners = dynamic_cast<CCornerGradientGenerator *>(copy)) {
        const auto *source = static_cast<const CCornerGradientGenerator *>(from);
        std::copy(source->D, source->D + 3, corners->D);
        std::copy(source->E, source->E + 3, corners->E);
    }
    return copy;
}

// ---------------------------------------------------------------------------
// Procedural image

CChunkNode *CProceduralImage::Create()
{
    return new CProceduralImage;
}

CProceduralImage::CProceduralImage()
{
    AddTag(ZWORLD_TAG_PROCEDURAL_IMAGE);
    SetPersistent(true);
}

// An image with a side over the limit stays 0 by 0, without pixels or generator, but keeps its
// name. Otherwise the pixels are all zero until Regenerate runs.
CProceduralImage::CProceduralImage(const char *name, uint32_t width, uint32_t height, uint16_t type)
    : CProceduralImage()
{
    SetName(name);
    FChangeCounter = 1;
    if (width > ZWORLD_MAX_IMAGE_SIDE || height > ZWORLD_MAX_IMAGE_SIDE)
        return;
    FWidth = width;
    FHeight = height;
    FPixels.assign(static_cast<size_t>(width) * height * 4, 0);
    SetGenerator(CreateImageGenerator(type));
}

CProceduralImage::~CProceduralImage()
{
    delete FGenerator;
}

// Passing the generator already held must not delete it, hence the comparison first.
void CProceduralImage::SetGenerator(CImageGenerator *generator)
{
    if (generator != FGenerator)
        delete FGenerator;
    FGenerator = generator;
    if (FGenerator)
        FGenerator->SetOwner(this);
}

// The pixels are recomputed, not copied: the buffer is sized first, then the generator is
// attached, then it runs. Without a generator the copy's pixels stay zero.
CProceduralImage *CProceduralImage::Clone() const
{
    auto *copy = new CProceduralImage;
    copy->FName = FName;
    copy->FWidth = FWidth;
    copy->FHeight = FHeight;
    copy->FPixels.assign(FPixels.size(), 0);
    copy->FChangeCounter = 1;
    copy->SetGenerator(CloneImageGenerator(FGenerator));
    copy->Regenerate();
    return copy;
}

void CProceduralImage::Regenerate()
{
    if (FGenerator)
        FGenerator->Generate();
}

bool CProceduralImage::Write(CChunkStream &stream)
{
    // The generator's chunk follows this one as a sibling, not nested in it. Results of the single
    // writes are ignored because the stream's state is checked at the end.
    WriteSubChunk(stream, ZWORLD_TAG_PROCEDURAL_IMAGE, [this](CChunkStream &s) {
        s.WriteString(FName);
        s.WriteULong(FWidth);
        s.WriteULong(FHeight);
    });
    if (FGenerator)
        FGenerator->Write(stream);
    return StreamOk(stream);
}
