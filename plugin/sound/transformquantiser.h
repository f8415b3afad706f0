#pragma once
// The lossy form of a sample block: runs of 64 samples go through a cosine
// transform, every coefficient index gets a power-of-two step chosen from
// the block's statistics and the quality, and the steps and quantised
// values are stored run-length coded inside one byte block.

#include <cstdint>
#include <vector>

constexpr uint32_t SCQ_FORMAT = 1;
constexpr uint32_t SCQ_LENGTH = 64;
constexpr uint32_t SCQ_MAX_STEP = 9;

class CQuantiserState
{
  public:
    CQuantiserState() = default;
    ~CQuantiserState() = default;
    CQuantiserState(const CQuantiserState &) = delete;
    CQuantiserState &operator=(const CQuantiserState &) = delete;

    // Rebuilds the tables when n differs (none for 0).
    void Resize(uint32_t n);
    // X[k] = c(k) sqrt(2/N) sum x[n] cos((2n+1) k pi / 2N), c(0) = 1/2.
    void ForwardTransform(const float *x, float *coefficients) const;
    // x[n] = sqrt(2/N) sum X[k] cos((2n+1) k pi / 2N).
    void InverseTransform(const float *coefficients, float *x) const;

    uint32_t FQuality = 50;
    int32_t FWindow = 0;
    float FWindowStrength = 0.0f;
    uint32_t FN = 0;
    uint32_t FFormat = SCQ_FORMAT;
    std::vector<float> FBasis;   // N rows of N
    std::vector<float> FForward; // N/2 columns of N rows: basis transposed over half the samples
    std::vector<float> FInverse; // N/2 rows of N: the basis by sample for the inverse
};

// Step exponents (0..9) per index from runs of coefficients (run-major,
// runs × N values).
void AllocateSteps(const float *coefficients, uint32_t runs, uint32_t n, uint32_t quality,
                   uint8_t *exponents);
// Writes the run-length code of count values; the bytes written.
uint32_t EncodeRuns(const int16_t *values, std::vector<uint8_t> &output, uint32_t count);
// Reads exactly count values from size bytes; 0, or -1 when the code runs
// short, past count or past the input. used gets the bytes read.
int32_t DecodeRuns(const uint8_t *input, uint32_t size, int16_t *values, uint32_t count, uint32_t *used);

// 0, or -1 when memory runs out.
int32_t EncodeQuantBlock(CQuantiserState *state, std::vector<uint8_t> &output, const int16_t *samples,
                         uint32_t *size, uint32_t count, uint32_t flags);
// 0, or -1 for a block of an even format (count silent samples), another
// length than 64, a window, or damage.
int32_t DecodeQuantBlock(CQuantiserState *state, const uint8_t *block, uint32_t available,
                         std::vector<int16_t> &samples, uint32_t *size, uint32_t *count);
