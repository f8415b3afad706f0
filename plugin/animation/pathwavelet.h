#pragma once
// Animated values stored as paths: one row of samples per animated quantity.
// A path set Haar-transforms every row, drops the smallest coefficients of
// the whole set so that a chosen share of them survives, and transforms
// back; users then flatten the rows and pack them with DeflateBuffer.
// OptimizeVertexPaths does that for the vertex keys of a mesh node.

#include <cstdint>
#include <memory>
#include <vector>

class CBlockStream;
class CEventRegistry;
class CMovable;

class CPathWavelet
{
  public:
    // Rows of columns samples, each padded with zeros to a power of two.
    CPathWavelet(int32_t columns, int32_t rows);
    virtual ~CPathWavelet() = default;
    CPathWavelet(const CPathWavelet &) = delete;
    CPathWavelet &operator=(const CPathWavelet &) = delete;

    int32_t GetColumnCount() const { return FColumns; }
    int32_t GetPaddedColumnCount() const { return FPadded; }
    int32_t GetRowCount() const { return FRows; }
    // The row's start; null outside 0 .. rows-1.
    float *GetRow(int32_t row);
    // The row's start in another buffer of the same layout.
    float *GetRowIn(float *buffer, int32_t row) const;
    // Keeps quality per cent of the coefficients of the whole set (the
    // largest) and transforms back; the padding counts too.
    void Compress(int32_t quality);
    std::vector<float> CopyValues() const { return FValues; }
    // Zeroes every row's padding, then transforms each padded row.
    void ForwardAll();
    // Transforms each padded row of the buffer (of the set when null) back
    // and keeps only the first columns values of each row.
    void InverseAll(float *buffer);

  private:
    int32_t FRows = 0;
    int32_t FColumns = 0;
    int32_t FPadded = 1;
    int32_t FTotal = 0;
    // Coefficient indices, ranked by magnitude while compressing.
    std::vector<int32_t> FOrder;
    std::vector<float> FValues;
};

// Orthonormal Haar transforms of n values, n a power of two.
void HaarForward(float *x, int32_t n);
void HaarInverse(float *x, int32_t n);
// Keeps only the coefficients of magnitude at least threshold.
void ThresholdSignal(float *x, int32_t n, float threshold);

// Packs size bytes into the deflate container (method 8, flags, raw deflate
// data, CRC-32, length); the caller owns the result, null on failure.
CBlockStream *DeflateBuffer(const void *data, uint32_t size);
// The floats as little-endian bytes, one after another.
std::vector<uint8_t> FloatsLittleEndian(const std::vector<float> &values);
// The packed bytes of a block stream, read out; empty for none.
std::vector<uint8_t> TakeBlockBytes(std::unique_ptr<CBlockStream> stream);

// What OptimizeVertexPaths leaves for the vertex-path chunk writers.
struct CVertexPaths
{
    std::vector<uint8_t> Packed;
    // The keys sampled by the "Optimization" method; empty otherwise.
    std::vector<int32_t> SelectedKeys;
};

// Samples every vertex coordinate of the node's vertex keys over the keys
// (all of them, or for a method named exactly "Optimization" the frames
// the world's jump actions reference), thresholds the paths when quality is
// below 100 and packs them row after row. False, with out untouched, for a
// node without vertex keys or when packing fails.
bool OptimizeVertexPaths(CMovable *node, const CEventRegistry *registry, const char *methodName,
                         int32_t quality, CVertexPaths &out);
