#pragma once
// Decoder of the TB transform codecs: the state IniDecAc builds from a
// configuration key, frame reading into the frame parameter record, and the
// conversion of the synthesised samples to 16-bit PCM. Spectrum
// reconstruction is in acspectrum.h, synthesis and concealment in
// acsynthesis.h. The state owns everything it points to.

#include "accodebooks.h"
#include "acconfig.h"
#include "aclayout.h"
#include "codec.h"

#include <cstdint>
#include <vector>

struct AcFrameParams
{
    uint32_t First[AC_MAX_VECTORS];  // first index of every spectral vector
    uint32_t Second[AC_MAX_VECTORS]; // second index
    uint32_t Envelope[32];           // per channel, block, part
    uint32_t Predict[32];            // per channel and block
    uint32_t Gains[34];              // long: per channel; else per channel the gain, then block gains
    uint32_t Lsp[2][23];             // per channel: mode, first stage, second stages
    uint32_t Pitch[2];
    uint32_t PpcFirst[AC_MAX_PPC_VECTORS];
    uint32_t PpcSecond[AC_MAX_PPC_VECTORS];
    uint32_t PpcGain[2];
    uint32_t Sparseness; // 0..3
    uint32_t WindowType; // 0..8
    uint32_t BlockClass; // AC_CLASS_LONG, _MEDIUM or _SHORT
};

struct AcDecoder
{
    // Configuration.
    uint32_t Key = 0;
    AcKeyInfo KeyInfo{};
    const AcConfig *Config = nullptr;
    AcGeometry Geometry{};

    // Frame layout.
    AcFrameLayout Layout;
    AcFieldList Fields{};

    // Tables.
    std::vector<float> LongSlope, MediumSlope, ShortTable, Twiddle, Weights;
    // Pre- and post-rotations of the inverse transform per class (complex, L/2 each).
    std::vector<float> ImdctPre[AC_CLASS_COUNT], ImdctPost[AC_CLASS_COUNT];
    AcBandTable Bands[AC_CLASS_COUNT];
    int EnvDimension[AC_CLASS_COUNT] = {};
    AcCodebooks Books;
    int SplitBounds[5] = {};
    AcLspTables Lsp{};

    // Signal history.
    std::vector<float> LspResidual;                // LspOrder + 1 per channel
    std::vector<float> Overlap;                    // N per channel
    std::vector<float> EnvHistory[AC_CLASS_COUNT]; // bands per channel
    std::vector<float> Output;                     // N per channel, and room for a block tail

    // Concealment.
    std::vector<float> ShapeA, ShapeB, ConcealWindow;
    int LostFrames = 0;
    int ConcealedFrames = 0;
    int LastType = 0;

    AcScratchArena *Arena = nullptr;
};

constexpr int AC_OUTPUT_CAPACITY = 5112;
constexpr int AC_OVERLAP_CAPACITY = 4096;

// 0, or 1 for a key outside the accepted set or a failed allocation. The
// state is handed out as soon as it exists: after a failure the caller frees
// what was built with FreeAcDecoder.
int IniDecAc(AcDecoder **state, uint32_t key);
void FreeAcDecoder(AcDecoder **state);

// One field, least significant bit first, from a ring of size bytes.
uint32_t ReadBits(const uint8_t *buffer, uint32_t size, uint32_t *byte, uint32_t *bit, int width);
// Reads the window type into values[0] and then the fields of its list;
// returns the type (9 to 14 come back as 2).
int UnpackFields(const uint8_t *buffer, uint16_t *values, uint32_t size, uint32_t *byte, uint32_t *bit,
                 const AcFieldList &fields);
void FillFrameParams(AcFrameParams *params, const uint16_t *values, const AcDecoder &state);
// Reads one frame: a missing frame (type 15) only counts. Refuses a ring
// position outside the buffer.
CodecStatus ReadAcFrame(AcScratchArena *arena, AcFrameParams *params, const uint8_t *buffer, uint32_t *byte,
                        uint32_t *bit, uint32_t size, AcDecoder *state);
// 16-bit PCM: mono in order, stereo as left, right from mid and side.
void ConvertAcOutput(const float *samples, int16_t *out, int n, int channels);

// One frame from the ring to N × channels samples: read, rebuild, synthesise,
// convert.
CodecStatus DecodeAcFrame(AcDecoder *state, const uint8_t *buffer, uint32_t size, uint32_t *byte,
                          uint32_t *bit, int16_t *samples);
