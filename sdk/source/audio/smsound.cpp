/*
 * Holds PCM samples in one malloc'd buffer and reads, edits, converts, saves and loads them. The
 * sample accessors work in a signed 16-bit range whatever the stored width, so code above them
 * needs no case for each layout. FSize counts the bytes in use and FCapacity the bytes allocated;
 * they part when AppendData grows the buffer ahead of need. Operations that resize the buffer
 * leave the old sound as it was when memory runs out, and a stream is loaded into a separate sound
 * whose buffer is taken over at the end.
 */
#include "smsound.h"

#include "smcache.h"
#include "smfilehandler.h"
#include "smformathandler.h"
#include "smmemorystream.h"
#include "smstream.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

bool IsSupported(int channels, int bytesPerSample)
{
    // The layouts that ReadValue and WriteValue can handle; SetFormat, ConvertFormat and
    // LoadFromStream refuse the rest before they change the sound.
    return (channels == 1 || channels == 2) && (bytesPerSample == 1 || bytesPerSample == 2);
}

} // namespace

void SMMakeWaveFormat(WAVEFORMATEX *format, int channels, int bitsPerSample, int sampleRate)
{
    if (!format)
        return;
    format->wFormatTag = WAVE_FORMAT_PCM;
    format->nChannels = uint16_t(channels);
    format->nSamplesPerSec = uint32_t(sampleRate);
    // Bytes per frame: 2 channels of 16 bits give 4, and at 44100 frames a second that makes
    // 176400 bytes a second.
    format->nBlockAlign = uint16_t((channels * bitsPerSample) / 8);
    format->nAvgBytesPerSec = uint32_t(sampleRate) * format->nBlockAlign;
    format->wBitsPerSample = uint16_t(bitsPerSample);
    format->cbSize = 0;
}

SMSound::SMSound() = default;

SMSound::SMSound(int channels, int bitsPerSample, int sampleRate, int size)
    : FChannels(channels), FBytesPerSample(bitsPerSample / 8), FSampleRate(sampleRate)
{
    if (size > 0) {
        // The new bytes are not cleared. When the allocation fails the sound is empty, which shows
        // only in its size.
        FData = static_cast<uint8_t *>(std::malloc(size_t(size)));
        FSize = FData ? size : 0;
        FCapacity = FSize;
    }
}

SMSound::SMSound(const SMSound &other)
    : FChannels(other.FChannels), FBytesPerSample(other.FBytesPerSample), FSampleRate(other.FSampleRate)
{
    if (other.FSize > 0) {
        FData = static_cast<uint8_t *>(std::malloc(size_t(other.FSize)));
        // On failure the copy has the format but no samples; ConvertFormat notices this by
        // comparing sizes.
        if (FData) {
            std::memcpy(FData, other.FData, size_t(other.FSize));
            FSize = other.FSize;
            FCapacity = FSize;
        }
    }
}

SMSound::~SMSound()
{
    std::free(FData);
}

void SMSound::FreeData()
{
    std::free(FData);
    FData = nullptr;
    FSize = 0;
    FCapacity = 0;
}

int SMSound::GetSampleCount() const
{
    const int frameSize = GetFrameSize();
    // Bytes of an incomplete last frame are not counted: 10 bytes with frames of 4 make 2.
    return frameSize > 0 ? FSize / frameSize : 0;
}

uint8_t *SMSound::GetSamplePointer(int frame) const
{
    if (!FData)
        return nullptr;
    // The frame is not range-checked here; GetSample and SetSample do that first. The 64-bit
    // product keeps the offset from overflowing int.
    return FData + int64_t(frame) * GetFrameSize();
}

void SMSound::GetFormat(WAVEFORMATEX *format) const
{
    SMMakeWaveFormat(format, FChannels, GetBitsPerSample(), FSampleRate);
}

bool SMSound::SetFormat(const WAVEFORMATEX *format, int dataSize)
{
    if (!format || format->wFormatTag != WAVE_FORMAT_PCM || dataSize < 0)
        return false;
    // Other layouts would be misread by the sample accessors; a zero channel
    // or sample width would leave no frame size at all.
    const int channels = format->nChannels;
    const int bytesPerSample = format->wBitsPerSample / 8;
    // 12 bits would divide down to 1 byte and pass as 8-bit, hence the remainder test.
    if (!IsSupported(channels, bytesPerSample) || format->wBitsPerSample % 8 != 0)
        return false;
    if (dataSize == 0) {
        FreeData();
    } else {
        // A failed realloc leaves the old block valid, so returning before any field changes keeps
        // the sound whole. Bytes already present are kept as they are, not converted to the new
        // layout.
        uint8_t *data = static_cast<uint8_t *>(std::realloc(FData, size_t(dataSize)));
        if (!data)
            return false;
        FData = data;
        FCapacity = dataSize;
    }
    FChannels = channels;
    FBytesPerSample = bytesPerSample;
    FSampleRate = int(format->nSamplesPerSec);
    FSize = dataSize;
    return true;
}

int32_t SMSound::ReadValue(const uint8_t *sample) const
{
    // 8-bit samples are unsigned with silence at 128: 0 becomes -32768, 128 becomes 0 and 255
    // becomes 32512. 16-bit samples are signed, low byte first.
    if (FBytesPerSample == 1)
        return int32_t(sample[0]) * 256 - 32768;
    return int16_t(uint16_t(sample[0] | sample[1] << 8));
}

void SMSound::WriteValue(uint8_t *sample, int32_t value) const
{
    if (FBytesPerSample == 1) {
        // Reverses ReadValue: 0 gives 128 and 32767 gives 255. Nothing is clamped, so values must
        // lie within -32768 to 32767; 32768 would wrap round to byte 0.
        sample[0] = uint8_t((uint32_t(value) + 32768u) >> 8);
        return;
    }
    sample[0] = uint8_t(value);
    sample[1] = uint8_t(uint32_t(value) >> 8);
}

bool SMSound::GetSample(int frame, int32_t &left, int32_t &right) const
{
    if (frame < 0 || frame >= GetSampleCount()) {
        left = right = 0;
        return false;
    }
    const uint8_t *p = GetSamplePointer(frame);
    left = ReadValue(p);
    // A mono sound answers its one value for both sides, which is how ConvertFormat fills a second
    // channel.
    right = FChannels >= 2 ? ReadValue(p + FBytesPerSample) : left;
    return true;
}

int32_t SMSound::GetSample(int frame) const
{
    if (frame < 0 || frame >= GetSampleCount())
        return 0;
    return ReadValue(GetSamplePointer(frame));
}

bool SMSound::SetSample(int frame, int32_t left, int32_t right)
{
    if (frame < 0 || frame >= GetSampleCount())
        return false;
    uint8_t *p = GetSamplePointer(frame);
    WriteValue(p, left);
    // On a mono sound the right value is dropped.
    if (FChannels >= 2)
        WriteValue(p + FBytesPerSample, right);
    return true;
}

bool SMSound::SetSample(int frame, int32_t value)
{
    if (frame < 0 || frame >= GetSampleCount())
        return false;
    uint8_t *p = GetSamplePointer(frame);
    for (int c = 0; c < FChannels; ++c)
        WriteValue(p + c * FBytesPerSample, value);
    return true;
}

int32_t SMSound::GetPeak() const
{
    int32_t peak = 0;
    const int count = GetSampleCount();
    for (int i = 0; i < count; ++i) {
        // Taken in 32 bits, so -32768 gives 32768 instead of overflowing.
        const int32_t value = std::abs(GetSample(i));
        if (value > peak)
            peak = value;
    }
    return peak;
}

uint8_t *SMSound::AppendData(const void *bytes, int count)
{
    // Compared by subtraction, because FSize + count could overflow int.
    if (count <= 0 || count > std::numeric_limits<int>::max() - FSize)
        return nullptr;
    if (count > FCapacity - FSize) {
        // A recording arrives block by block: room grows by half again each
        // time, so that a long take is not copied over for every block.
        const int64_t needed = int64_t(FSize) + count;
        // A full buffer of 1000 bytes that needs 1100 grows to 1500; one that needs 2000 grows to
        // exactly that.
        const int64_t grown = std::min<int64_t>(std::max<int64_t>(needed, int64_t(FCapacity) * 3 / 2),
                                                std::numeric_limits<int>::max());
        uint8_t *data = static_cast<uint8_t *>(std::realloc(FData, size_t(grown)));
        int64_t capacity = grown;
        // When the larger size is refused the old block is still intact, so the exact size is
        // tried before giving up.
        if (!data && grown > needed) {
            data = static_cast<uint8_t *>(std::realloc(FData, size_t(needed)));
            capacity = needed;
        }
        if (!data)
            return nullptr;
        FData = data;
        FCapacity = int(capacity);
    }
    uint8_t *part = FData + FSize;
    // Null bytes only reserve room, which LoadFromStream then fills itself. The returned pointer
    // lasts until the buffer is next resized or freed.
    if (bytes)
        std::memcpy(part, bytes, size_t(count));
    FSize += count;
    return part;
}

bool SMSound::ConvertFormat(int channels, int bitsPerSample, int sampleRate)
{
    if (channels == FChannels && bitsPerSample == GetBitsPerSample() && sampleRate == FSampleRate)
        return true;
    if (!IsSupported(channels, bitsPerSample / 8) || bitsPerSample % 8 != 0 || sampleRate < 0)
        return false;
    // The buffer is resized and overwritten below, so samples are read from a copy; a copy of
    // another size means memory ran out.
    const SMSound source(*this);
    if (source.FSize != FSize)
        return false;
    const int n = source.GetSampleCount();
    // A sound without a rate has no time base to resample from.
    const double frames = FSampleRate > 0 ? double(n) * (double(sampleRate) / double(FSampleRate)) : 0.0;
    const int64_t bytesPerFrame = int64_t(channels) * (bitsPerSample / 8);
    // Checked in double, before the conversions to int that a larger value would not fit. Going
    // from 44100 to 22050 turns 1000 frames into 500, or 2000 bytes in 16-bit stereo.
    if (!(frames >= 0.0) || frames * double(bytesPerFrame) > double(std::numeric_limits<int>::max()))
        return false;
    const int m = int(std::trunc(frames));
    const int size = int(m * bytesPerFrame);
    if (size == 0) {
        FreeData();
    } else {
        uint8_t *data = static_cast<uint8_t *>(std::realloc(FData, size_t(size)));
        if (!data)
            return false;
        FData = data;
        FCapacity = size;
    }
    // SetSample relies on these fields, so they must describe the new layout before the loop
    // starts.
    FChannels = channels;
    FBytesPerSample = bitsPerSample / 8;
    FSampleRate = sampleRate;
    FSize = size;
    for (int i = 0; i < m; ++i) {
        // Picks the source frame at or before each position, without interpolation: 2 frames
        // stretched to 4 are read as 0, 0, 1, 1. As i is below m, the index stays below n.
        const int from = int(std::trunc(double(i) * double(n) / double(m)));
        int32_t left, right;
        source.GetSample(from, left, right);
        SetSample(i, left, right);
    }
    return true;
}

bool SMSound::Normalise()
{
    const float peak = float(GetPeak());
    // Silence has nothing to scale and would divide by zero.
    if (peak == 0.0f)
        return false;
    // Single precision, as the stored sounds were made with: 16383 at a peak
    // of 16384 comes out as 32765.
    const float scale = 32767.0f / peak;
    const int count = GetSampleCount();
    for (int i = 0; i < count; ++i)
        SetSample(i, int32_t(float(GetSample(i)) * scale));
    return true;
}

void SMSound::SaveToStream(SMStream *stream, bool compressed) const
{
    if (!stream)
        return;
    SMWriteCache cache(stream);
    WriteI16(&cache, 1);
    WriteU32(&cache, uint32_t(FChannels));
    WriteU32(&cache, uint32_t(FBytesPerSample));
    WriteU32(&cache, uint32_t(FSampleRate));
    // The plain size even when the block is compressed; loading checks the unpacked data against
    // it.
    WriteU32(&cache, uint32_t(FSize));
    WriteU8(&cache, compressed ? 1 : 0);
    if (!compressed) {
        if (FSize > 0)
            WriteBytes(&cache, FData, FSize);
        return;
    }
    SMMemoryStream block;
    if (FSize > 0)
        block.Write(FData, FSize);
    // A failed compression leaves the block plain, and its header says so.
    block.Compress();
    block.SaveToStream(&cache);
}

int SMSound::LoadFromStream(SMStream *stream)
{
    if (!stream)
        return SM_ERROR_INTERNAL;
    SMReadCache cache(stream);
    int16_t version;
    if (!ReadI16(&cache, version))
        return SM_ERROR_UNEXPECTED_EOF;
    // Counts as success and leaves the sound unchanged.
    if (version < 1)
        return SM_OK;
    uint32_t channels, bytesPerSample, sampleRate, size;
    uint8_t flag;
    if (!ReadU32(&cache, channels) || !ReadU32(&cache, bytesPerSample) || !ReadU32(&cache, sampleRate) ||
        !ReadU32(&cache, size) || !ReadU8(&cache, flag))
        return SM_ERROR_UNEXPECTED_EOF;
    // Every field comes from a file: a layout the sound cannot hold or a size
    // beyond what the block carries is damage.
    if (!IsSupported(int(channels), int(bytesPerSample)) || size > uint32_t(std::numeric_limits<int>::max()))
        return SM_ERROR_CORRUPT;
    SMSound loaded;
    const uint8_t *bytes = nullptr;
    SMMemoryStream block;
    if (flag == 0) {
        // Compared before allocating, so that a damaged size does not claim memory the stream
        // could not fill.
        if (int64_t(size) > SMRemainingBytes(&cache))
            return SM_ERROR_UNEXPECTED_EOF;
        if (size > 0 && !loaded.AppendData(nullptr, int(size)))
            return SM_ERROR_OUT_OF_MEMORY;
        if (size > 0 && !ReadBytes(&cache, loaded.FData, int32_t(size)))
            return SM_ERROR_UNEXPECTED_EOF;
    } else {
        const int result = block.LoadFromStream(&cache);
        if (result != SM_OK)
            return result;
        if (block.IsCompressed() && !block.Decompress())
            return SM_ERROR_CORRUPT;
        // The samples must come from the data, never from beyond them.
        if (int64_t(block.GetSize()) < int64_t(size))
            return SM_ERROR_CORRUPT;
        bytes = static_cast<const uint8_t *>(block.GetData());
        if (size > 0 && !loaded.AppendData(bytes, int(size)))
            return SM_ERROR_OUT_OF_MEMORY;
    }
    // Every failure has returned by now, so the old samples can go. The buffer changes owner, and
    // clearing the pointer in loaded keeps its destructor from freeing the same block.
    FreeData();
    FData = loaded.FData;
    FCapacity = loaded.FCapacity;
    loaded.FData = nullptr;
    loaded.FSize = 0;
    loaded.FCapacity = 0;
    FChannels = int(channels);
    FBytesPerSample = int(bytesPerSample);
    FSampleRate = int(sampleRate);
    FSize = int(size);
    return SM_OK;
}

int SMSound::LoadFromFile(const char *fileName)
{
    // The result code comes back to the caller unchanged.
    return GetFileHandlers().LoadFromFile(fileName, this);
}

SMFormatHandler &SMSound::GetFileHandlers()
{
    // Built on first use, before any handler registers itself, and destroyed
    // at exit with its handlers.
    static SMFormatHandler handlers;
    return handlers;
}

bool SMSound::RegisterFileHandler(SMFileHandler *handler)
{
    // Refused before the handler collection is built or touched.
    if (!handler)
        return false;
    GetFileHandlers().RegisterHandler(handler);
    return true;
}
