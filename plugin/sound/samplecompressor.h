#pragma once
// The 16-bit sample compressor stream: cuts samples into sample blocks of at
// most 32768 and puts them back together, taking input and giving output in
// pieces of any size. Its WAVE front end writes the data of the "7498"
// sound compression method: channels (u16), two reserved bytes, samples per
// second (u32), then the sample blocks and a block of count 0.

#include "sampleblock.h"
#include "transformquantiser.h"

#include <cstdint>
#include <memory>
#include <vector>

class CSoundChunkStream;

constexpr int32_t SC_OK = 0;
constexpr int32_t SC_FINISHED = 17;
constexpr int32_t SC_NO_MEMORY = -1;
constexpr int32_t SC_DAMAGED = -2; // a block that does not decode; the decoder stops
constexpr uint32_t SC_BLOCK_SAMPLES = 32768;
// The flags of the sound compression method, less the quality.
constexpr uint32_t SC_SOUND_FLAGS = SCF_QUANT | SCF_PLANES | SCF_BEST;

class CSampleCompressor
{
  public:
    CSampleCompressor() = default;
    ~CSampleCompressor() = default;
    CSampleCompressor(const CSampleCompressor &) = delete;
    CSampleCompressor &operator=(const CSampleCompressor &) = delete;

    int32_t InitEncoder(uint32_t flags) { return InitEncoder(flags, 50); }
    int32_t InitEncoder(uint32_t flags, uint32_t quality);
    // Output of each call: GetOutput / GetOutputSize, valid until the next.
    int32_t Compress(const int16_t *samples, uint32_t n);
    int32_t Finish();

    int32_t InitDecoder();
    // SC_OK while more is expected, SC_FINISHED once the end block was
    // read, SC_DAMAGED for a block that does not decode.
    int32_t Decompress(const uint8_t *bytes, uint32_t n);
    int32_t EndDecoder();

    const uint8_t *GetOutput() const { return FOutput.data(); }
    uint32_t GetOutputSize() const { return static_cast<uint32_t>(FOutput.size()); }
    const int16_t *GetDecoded() const { return FDecoded.data(); }
    uint32_t GetDecodedCount() const { return static_cast<uint32_t>(FDecoded.size()); }
    uint32_t GetTotalBytes() const { return FTotalBytes; }
    uint32_t GetTotalSamples() const { return FTotalSamples; }

  private:
    bool WriteBlock(const int16_t *samples, uint32_t n);
    // Whole blocks, coded at once on as many threads as the machine has.
    bool WriteBlocks(const std::vector<const int16_t *> &blocks);

    std::vector<uint8_t> FOutput;
    uint32_t FTotalBytes = 0;
    std::vector<int16_t> FDecoded;
    uint32_t FTotalSamples = 0;
    std::unique_ptr<CQuantiserState> FQuantiser;
    std::vector<uint8_t> FPending;
    std::vector<int16_t> FSampleBuffer;
    uint32_t FCapacity = SC_BLOCK_SAMPLES;
    uint32_t FBuffered = 0;
    uint32_t FFlags = 0;
    uint32_t FQuality = 0;
    uint8_t FFinished = 0;
};

// Reads a PCM WAVE file (mono or stereo, 8 or 16 bits) and writes its
// compressed sound to the stream. False for a file that cannot be read or
// is not such a file.
bool CompressWaveFile(const char *path, CSoundChunkStream *stream, uint32_t quality);
// Writes the sound held by the stream as a 16-bit WAVE file. False when the
// stream is damaged or the file cannot be written.
bool ExpandToWaveFile(CSoundChunkStream *stream, const char *path);
