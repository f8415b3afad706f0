#pragma once
// The software rasteriser's span pipeline: a triangle becomes horizontal
// spans, each span is depth-tested into visible and hidden runs and stored
// as a span record, and batches of records run through a chain of span
// stages that compute the pixel colour step by step in scratch channels.
//
// Span record (32-bit words): 0 visible pixels, 1 length in words, 2 byte
// offset of the first pixel from the render target's start, 3 and 4 start x
// and y in attribute space, 5 attribute-space y change per unit of x, then
// pairs of a skip entry (minus the hidden pixels, position of the next drawn
// pixel centre) and draw entries (pixels, x advance per pixel), ended by
// ZRENDER_SPAN_END.
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int32_t ZRENDER_SPAN_END = static_cast<int32_t>(0x80000000u);
constexpr int32_t ZRENDER_MAX_STAGES = 16;
constexpr int32_t ZRENDER_BATCH_PIXELS = 128;

// What the span pipeline draws into; the software device keeps it current.
struct SpanTarget
{
    uint32_t *target = nullptr; // 32-bit pixels
    int32_t targetPitch = 0;    // bytes
    uint32_t *depth = nullptr;
    int32_t depthPitch = 0; // bytes
    uint32_t *targetMask = nullptr;
    int32_t blockShift = 3;
    int32_t width = 0; // render-target pixels
    int32_t height = 0;
    float viewCentreX = 0;
    float viewCentreY = 0;
    float viewHalfWidth = 0;
    float viewHalfHeight = 0;
    float zNearScaled = 0;
};

// One channel of a stage's list: the slot that points at its pixels and
// whether it is the frame (then the record's offset applies).
struct SpanChannel
{
    uint32_t **slot = nullptr;
    uint32_t frame = 0;
};

constexpr uint32_t ZRENDER_STAGE_SETUP = 2;

class CSpanStage
{
  public:
    virtual ~CSpanStage() = default;
    virtual void Process(int32_t spanCount, const int32_t *records) = 0;
    // Gradients c0..c5 and vertex 0's first attribute of this stage; the
    // same attribute of vertices 1 and 2 lies one and two strides further.
    virtual void Setup(const float *gradients, const float *attributes);
    virtual uint32_t GetRequirements(int32_t &vertexFloats) = 0;
    void Bind(const SpanChannel *channels, int32_t stride)
    {
        FChannels = channels;
        FStride = stride;
    }
    // Plane a(X, Y) = A X + B Y + C through the three vertex values.
    static void FitPlane(const float *c, float a0, float a1, float a2, float *plane);

  protected:
    const SpanChannel *FChannels = nullptr;
    int32_t FStride = 3;
};

class CSpanPipeline;

class CSpanStageChain
{
  public:
    explicit CSpanStageChain(CSpanPipeline *owner) : FOwner(owner) {}
    virtual ~CSpanStageChain() = default;
    void SetChannelBuffers(uint32_t **slots, uint32_t **base);
    // channels: channel numbers 0-7 ended by -1. False when the chain or
    // the list is full.
    bool AddStage(CSpanStage *stage, const int32_t *channels);
    void Bind();
    void SetupTriangle(const float *gradients, const float *vertices);
    // frame: the render target's first byte, the base of channel 0.
    void RunBatch(int32_t spanCount, int32_t pixelCount, const int32_t *firstRecord, uint32_t *frame);
    int32_t GetStageCount() const { return FCount; }
    CSpanStage *GetStage(int32_t i) const { return FEntries[i].stage; }

  private:
    struct Entry
    {
        CSpanStage *stage = nullptr;
        SpanChannel channels[8];
        int32_t firstAttribute = 0;
    };
    CSpanPipeline *FOwner;
    uint32_t **FBase = nullptr;
    uint32_t **FSlots = nullptr;
    Entry FEntries[ZRENDER_MAX_STAGES];
    int32_t FCount = 0;
    Entry *FSetup[ZRENDER_MAX_STAGES] = {};
    int32_t FSetupCount = 0;
    int32_t FAttributes = 0;
};

// Depth-run context and functions.
struct DepthRunContext
{
    int32_t *runs = nullptr;
    int32_t count = 0;
    uint32_t *depth = nullptr;
    float z = 0;
    float step = 0;
};
using DepthRunFunction = bool (*)(DepthRunContext &);
bool DepthRunsTestWrite(DepthRunContext &c);
bool DepthRunsTest(DepthRunContext &c);
bool DepthRunsAll(DepthRunContext &c);

// Truncation toward zero of the float's bits, 0 when its biased exponent is
// below 119 or above 181 (so NaN, infinities and huge values give 0).
int32_t TruncGuarded(float v);

// Pixel index of a screen coordinate: trunc(v + 0.5), the sum taken in float,
// through TruncGuarded, so that nothing out of its range becomes an index.
int32_t RoundScreen(float v);

class CSpanPipeline
{
  public:
    CSpanPipeline();
    virtual ~CSpanPipeline();
    CSpanPipeline(const CSpanPipeline &) = delete;
    CSpanPipeline &operator=(const CSpanPipeline &) = delete;

    // Vertices: three of (x, y, depth, attributes of the chain's stages).
    // False when nothing was scanned (empty or degenerate triangle).
    virtual bool DrawTriangle(const float *vertices);

    // The target must stay valid while drawing; the buffers are sized from
    // its width. False when memory runs out.
    bool SetTarget(const SpanTarget *target);
    void SetDepthWriteDisabled(bool disabled);
    void SetDepthTestDisabled(bool disabled);
    int32_t GetDepthMode() const { return FDepthMode; }
    void Prepare();
    void FlushSpans(int32_t spanCount);
    void SetAttributeCount(int32_t n)
    {
        FStride = n + 3;
        FAttributeCount = n;
    }
    int32_t GetStride() const { return FStride; }
    CSpanStageChain &GetChain() { return *FChain; }
    int32_t *GetSpanBuffer() { return FSpans.data(); }
    size_t GetRunListSize() const { return FRuns.size(); }

  private:
    struct EdgeMap
    {
        bool on = false;
        float k = 0, y0 = 0;
        float slope = 0, intercept = 0;
    };
    bool Scan(bool perspective);
    void EmitRow(float y, const EdgeMap &left, const EdgeMap &right, bool perspective);

    DepthRunContext FDepth;
    std::vector<int32_t> FRuns;
    DepthRunFunction FDepthRun = DepthRunsTestWrite;
    CSpanStageChain *FChain;
    const SpanTarget *FTarget = nullptr;
    int32_t FStride = 3;
    int32_t FAttributeCount = 0;
    float FX[3] = {}, FY[3] = {}, FZ[3] = {};
    std::vector<int32_t> FSpans;
    int32_t FSpanLimit = 0; // words after which the records are flushed
    int32_t *FSpanPos = nullptr;
    int32_t FSpanCount = 0;
    const float *FVertices = nullptr;
    float FGrad[6] = {};
    float FBottomY = 0;
    int32_t FTop = 0, FBottom = 0, FMiddle = 0, FOrientation = 0;
    int32_t FFirstRow = 0;
    float FRowY = 0;
    float FDzDx = 0, FDzDy = 0, FZ0 = 0;
    uint32_t FBlockMask = 0;
    uint8_t FDepthWriteDisabled = 0;
    uint8_t FDepthTestDisabled = 0;
    int32_t FDepthMode = 1;
    int32_t FBatchCount = 0;
    // Row being scanned.
    uint8_t *FFrameRow = nullptr;
    uint8_t *FDepthRow = nullptr;
    uint32_t *FMaskRow = nullptr;
    float FMinX = 0, FMaxX = 0;
    int32_t FPiece = 100000;
};
