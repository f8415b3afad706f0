/*
 * Turns 16-bit samples into a stream of self-contained blocks and back, with a WAVE file converter
 * on top of each direction. InitEncoder comes first, then Compress any number of times and Finish
 * once; what a call produces stays in FOutput until the next one, so the caller must take it each
 * time. Compress keeps the samples short of a full block in FSampleBuffer, and Finish writes them
 * and the closing empty block. Decoding mirrors this: after InitDecoder, Decompress keeps
 * incomplete blocks in FPending and hands out samples through FDecoded.
 */
#include "samplecompressor.h"

#include "byteorder.h"
#include "smprocess.h"
#include "wavefile.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <thread>

namespace {

constexpr uint32_t SC_HEADER_SIZE = 8;
constexpr uint32_t SC_READ_PIECE = 8192;
// The WAVE front end reads eight blocks of samples at a time: whole blocks
// in one call are coded side by side.
constexpr uint32_t SC_ENCODE_PIECE = 8 * 2 * SC_BLOCK_SAMPLES;

} // namespace

// The quality travels in the low byte of the flags and, with SCF_QUANT, in the quantiser too. The
// buffer gets its full size here, as Compress writes into it by index; Finish releases it, so each
// new stream begins with this call.
int32_t CSampleCompressor::InitEncoder(uint32_t flags, uint32_t quality)
{
    FFlags = flags | (quality & SCF_QUALITY_MASK);
    FQuality = quality;
    FQuantiser.reset();
    try {
        if (FFlags & SCF_QUANT) {
            FQuantiser = std::make_unique<CQuantiserState>();
            FQuantiser->FQuality = quality;
        }
        FSampleBuffer.assign(SC_BLOCK_SAMPLES, 0);
    } catch (const std::bad_alloc &) {
        return SC_NO_MEMORY;
    }
    FCapacity = SC_BLOCK_SAMPLES;
    FBuffered = 0;
    FTotalSamples = 0;
    FTotalBytes = 0;
    FFinished = 0;
    FOutput.clear();
    return SC_OK;
}

bool CSampleCompressor::WriteBlock(const int16_t *samples, uint32_t n)
{
    uint32_t size = 0;
    try {
        return EncodeSampleBlock(FOutput, samples, &size, n, FFlags, FQuantiser.get()) == 0;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

bool CSampleCompressor::WriteBlocks(const std::vector<const int16_t *> &blocks)
{
    if (blocks.size() == 1)
        return WriteBlock(blocks[0], FCapacity);
    // Blocks do not depend on one another: each is coded on its own with a
    // quantiser of its own and the results are put in order, so the stream
    // is the same whatever the number of threads.
    const size_t count = blocks.size();
    // Each block has an output of its own, so threads share no vector while coding, and FOutput is
    // touched only after all have succeeded.
    std::vector<std::vector<uint8_t>> outputs;
    std::vector<std::unique_ptr<CQuantiserState>> quantisers;
    try {
        outputs.resize(count);
        quantisers.resize(count);
        for (size_t i = 0; i < count && FQuantiser; ++i) {
            quantisers[i] = std::make_unique<CQuantiserState>();
            quantisers[i]->FQuality = FQuantiser->FQuality;
        }
    } catch (const std::bad_alloc &) {
        return false;
    }
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        // The atomic counter hands each index to one thread, which takes another as soon as it is
        // free. Running out of memory is caught in here, since an exception leaving a helper would
        // end the program.
        for (size_t i = next++; i < count; i = next++) {
            uint32_t size = 0;
            try {
                if (EncodeSampleBlock(outputs[i], blocks[i], &size, FCapacity, FFlags, quantisers[i].get()) !=
                    0)
                    failed = true;
            } catch (const std::bad_alloc &) {
                failed = true;
            }
        }
    };
    // The calling thread works too: 3 blocks on 8 processors start 2 helpers.
    const size_t wanted = std::min<size_t>(count, static_cast<size_t>(SMUsableProcessorCount())) - 1;
    std::vector<std::thread> helpers;
    for (size_t t = 0; t < wanted; ++t) {
        try {
            helpers.emplace_back(work);
        } catch (const std::exception &) {
            break; // fewer threads only take longer
        }
    }
    work();
    // The helpers use locals of this call, so all must be joined before outputs is read or the
    // function returns.
    for (std::thread &helper : helpers)
        helper.join();
    if (failed)
        return false;
    try {
        for (const std::vector<uint8_t> &block : outputs)
            FOutput.insert(FOutput.end(), block.begin(), block.end());
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

int32_t CSampleCompressor::Compress(const int16_t *samples, uint32_t n)
{
    if (FFinished)
        return SC_FINISHED;
    FOutput.clear();
    try {
        FOutput.reserve((static_cast<size_t>(n) + FBuffered) * 5 / 2 + 200);
    } catch (const std::bad_alloc &) {
        return SC_NO_MEMORY;
    }
    // The block begun by earlier calls is completed first; whole blocks of
    // this call are then coded from the caller's samples, all together.
    std::vector<const int16_t *> blocks;
    uint32_t taken = 0;
    if (FBuffered > 0) {
        taken = std::min(FCapacity - FBuffered, n);
        std::copy(samples, samples + taken, FSampleBuffer.begin() + FBuffered);
        FBuffered += taken;
        if (FBuffered == FCapacity) {
            // The block still lies in FSampleBuffer although FBuffered is back at 0, so the
            // remainder may be copied there only after WriteBlocks has read it. With 30000 samples
            // waiting and 70000 arriving, 2768 complete this block, two more are taken straight
            // from the caller and 1696 remain.
            blocks.push_back(FSampleBuffer.data());
            FBuffered = 0;
        }
    }
    try {
        for (; n - taken >= FCapacity; taken += FCapacity)
            blocks.push_back(samples + taken);
    } catch (const std::bad_alloc &) {
        return SC_NO_MEMORY;
    }
    if (!blocks.empty() && !WriteBlocks(blocks))
        return SC_NO_MEMORY;
    // Fewer than FCapacity samples are left, so they fit. If the buffered block was not filled,
    // taken equals n and nothing is copied.
    std::copy(samples + taken, samples + n, FSampleBuffer.begin() + FBuffered);
    FBuffered += n - taken;
    FTotalSamples += n;
    FTotalBytes += static_cast<uint32_t>(FOutput.size());
    return SC_OK;
}

int32_t CSampleCompressor::Finish()
{
    if (FFinished)
        return SC_FINISHED;
    FOutput.clear();
    // With nothing buffered this block has count 0 and is itself the end block; otherwise an empty
    // one follows. Either way the stream closes with one such block.
    if (!WriteBlock(FSampleBuffer.data(), FBuffered))
        return SC_NO_MEMORY;
    if (FBuffered > 0 && !WriteBlock(nullptr, 0))
        return SC_NO_MEMORY;
    FTotalBytes += static_cast<uint32_t>(FOutput.size());
    FSampleBuffer.clear();
    FSampleBuffer.shrink_to_fit();
    FFinished = 1;
    if (FFlags & SCF_QUANT)
        FQuantiser.reset();
    return SC_FINISHED;
}

int32_t CSampleCompressor::InitDecoder()
{
    FPending.clear();
    FDecoded.clear();
    FTotalSamples = 0;
    FTotalBytes = 0;
    // Made whatever the stream uses, since the flags come with each block and are not known yet.
    FQuantiser = std::make_unique<CQuantiserState>();
    FFinished = 0;
    return SC_OK;
}

int32_t CSampleCompressor::Decompress(const uint8_t *bytes, uint32_t n)
{
    FDecoded.clear();
    FOutput.clear();
    if (FFinished)
        return SC_FINISHED;
    try {
        FPending.insert(FPending.end(), bytes, bytes + n);
    } catch (const std::bad_alloc &) {
        return SC_NO_MEMORY;
    }
    FTotalBytes += n;
    size_t at = 0;
    int32_t result = SC_OK;
    std::vector<int16_t> block;
    // A block is taken only when it is pending whole: with 100 bytes pending and a size of 300 in
    // the header, all 100 stay for the next call. at marks the bytes used, which are removed
    // together after the loop.
    while (FPending.size() - at >= SCF_HEADER_SIZE) {
        const uint8_t *header = FPending.data() + at;
        uint32_t size = GetBlockSize(header);
        uint32_t count = GetBlockCount(header);
        // A size below the header would never advance; a count above a
        // block's capacity was never written by the encoder.
        if (size < SCF_HEADER_SIZE || count > SC_BLOCK_SAMPLES) {
            result = SC_DAMAGED;
            break;
        }
        if (FPending.size() - at < size)
            break;
        uint32_t used = 0, decodedCount = 0;
        // The block must use exactly the size in its header, or the next header would be looked
        // for in the wrong place.
        if (DecodeSampleBlock(header, size, block, &used, &decodedCount, FQuantiser.get()) != 0 ||
            used != size) {
            result = SC_DAMAGED;
            break;
        }
        FDecoded.insert(FDecoded.end(), block.begin(), block.end());
        at += size;
        if (count == 0) {
            result = SC_FINISHED;
            break;
        }
    }
    FPending.erase(FPending.begin(), FPending.begin() + static_cast<long>(at));
    FTotalSamples += static_cast<uint32_t>(FDecoded.size());
    // Samples decoded before the damage are still handed out. Later calls then return SC_FINISHED,
    // so the caller has to keep this result.
    if (result != SC_OK)
        FFinished = 1;
    return result;
}

int32_t CSampleCompressor::EndDecoder()
{
    FQuantiser.reset();
    FPending.clear();
    FDecoded.clear();
    FFinished = 1;
    return SC_FINISHED;
}

bool CompressWaveFile(const char *path, CSoundChunkStream *stream, uint32_t quality)
{
    if (path == nullptr || stream == nullptr)
        return false;
    CSampleCompressor compressor;
    if (compressor.InitEncoder(SC_SOUND_FLAGS, quality) != SC_OK)
        return false;
    uint8_t error = 0;
    SoundFormat format{};
    CWaveFile wave(path, false, &error, &format, WAVE_BACKING_FILE);
    if (error != 0)
        return false;
    format = wave.GetFormat();
    if ((format.Channels != 1 && format.Channels != 2) ||
        (format.BitsPerSample != 8 && format.BitsPerSample != 16))
        return false;
    uint8_t header[SC_HEADER_SIZE];
    PutU16LE(header, format.Channels);
    PutU16LE(header + 2, 0);
    PutU32LE(header + 4, format.SampleRate);
    stream->WriteBytes(header, SC_HEADER_SIZE);
    // 8-bit samples arrive widened to 16 bits.
    bool widen = format.BitsPerSample == 8;
    std::vector<uint8_t> buffer(SC_ENCODE_PIECE);
    std::vector<int16_t> samples(SC_ENCODE_PIECE / 2);
    uint8_t carry = 0;
    bool haveCarry = false;
    uint32_t count = 0;
    while (wave.Read(buffer.data(), SC_ENCODE_PIECE, &count, widen) && count > 0) {
        // A piece of odd size leaves its last byte for the next one.
        uint32_t n = 0;
        uint32_t i = 0;
        // The carried byte is the low half of a sample and the first new byte its high half.
        // Pieces of 5 and 3 bytes give two samples and a carried byte, then one joined sample and
        // one whole one. A byte still carried when the file ends is dropped.
        if (haveCarry) {
            samples[n++] = static_cast<int16_t>(carry | buffer[0] << 8);
            i = 1;
            haveCarry = false;
        }
        for (; i + 1 < count; i += 2)
            samples[n++] = static_cast<int16_t>(GetU16LE(buffer.data() + i));
        if (i < count) {
            carry = buffer[i];
            haveCarry = true;
        }
        if (compressor.Compress(samples.data(), n) != SC_OK)
            return false;
        stream->WriteBytes(compressor.GetOutput(), compressor.GetOutputSize());
    }
    if (compressor.Finish() != SC_FINISHED)
        return false;
    stream->WriteBytes(compressor.GetOutput(), compressor.GetOutputSize());
    return stream->GetError() == 0;
}

bool ExpandToWaveFile(CSoundChunkStream *stream, const char *path)
{
    if (stream == nullptr || path == nullptr)
        return false;
    uint8_t header[SC_HEADER_SIZE];
    if (stream->ReadBytes(header, SC_HEADER_SIZE) != SC_HEADER_SIZE || stream->GetError() != 0)
        return false;
    SoundFormat format{};
    format.Channels = GetU16LE(header);
    format.SampleRate = GetU32LE(header + 4);
    format.BitsPerSample = 16;
    if (format.Channels == 0 || format.SampleRate == 0)
        return false;
    CSampleCompressor decoder;
    decoder.InitDecoder();
    uint8_t error = 0;
    CWaveFile wave(path, true, &error, &format, WAVE_BACKING_FILE);
    if (error != 0)
        return false;
    std::vector<uint8_t> piece(SC_READ_PIECE);
    std::vector<uint8_t> bytes;
    int32_t result = SC_OK;
    for (;;) {
        uint32_t n = stream->ReadBytes(piece.data(), SC_READ_PIECE);
        // Input that ends before the end block leaves result at SC_OK, and the function then
        // returns false.
        if (n == 0)
            break;
        result = decoder.Decompress(piece.data(), n);
        bytes.resize(2 * static_cast<size_t>(decoder.GetDecodedCount()));
        for (uint32_t i = 0; i < decoder.GetDecodedCount(); ++i)
            PutU16LE(bytes.data() + 2 * i, static_cast<uint16_t>(decoder.GetDecoded()[i]));
        // Written before the result is tested, so samples decoded ahead of damage still reach the
        // file.
        if (!wave.Write(bytes.data(), static_cast<uint32_t>(bytes.size())))
            return false;
        if (result != SC_OK)
            break;
    }
    decoder.EndDecoder();
    bool closed = wave.Close();
    return closed && result == SC_FINISHED;
}
