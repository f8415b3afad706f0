/*
 * Loads and saves PCM sound as RIFF WAVE. Loading runs from LoadFromFile into SMWaveLoadStream,
 * which checks the RIFF header, decodes the format chunk, moves to the data chunk and only then
 * sizes the sound and fills it. Each step hands its chunk record on: the RIFF record bounds every
 * chunk search, and the data record caps the read. Saving writes the file front to back in one
 * pass, under the name that SMSaveThroughTemporaryFile supplies.
 */
#include "smwavhandler.h"

#include "smfile.h"
#include "smstream.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr uint8_t SMWAV_TAG_RIFF[4] = {'R', 'I', 'F', 'F'};
constexpr uint8_t SMWAV_TAG_WAVE[4] = {'W', 'A', 'V', 'E'};
constexpr uint8_t SMWAV_TAG_FMT[4] = {'f', 'm', 't', ' '};
constexpr uint8_t SMWAV_TAG_DATA[4] = {'d', 'a', 't', 'a'};

// Positions the file at a range of bytes that must lie wholly inside it.
bool SeekWithin(SMStream *file, int64_t position, int64_t count)
{
    // The sum is made in 64 bits, so it cannot wrap. GetSize is a 32-bit count, so a position that
    // passes the test also fits the cast.
    return position >= 0 && position + count <= file->GetSize() && file->SetPosition(int32_t(position));
}

// The end of the RIFF chunk's data, never beyond the end of the file.
int64_t RiffEnd(SMStream *file, const SMWaveChunk *riff)
{
    // The RIFF size counts from the form type, which is where FDataOffset points. A declared size
    // larger than the file is cut back to the file's end.
    const int64_t end = riff->FDataOffset + int64_t(riff->FSize);
    return std::min<int64_t>(end, file->GetSize());
}

// Searches the chunks inside the RIFF chunk, after its form type, for a tag.
bool FindChunk(SMStream *file, const SMWaveChunk *riff, const uint8_t tag[4], SMWaveChunk *chunk)
{
    const int64_t end = RiffEnd(file, riff);
    int64_t position = riff->FDataOffset + 4;
    // A whole 8-byte header must fit before it is read. Every round moves on by at least 8, so
    // chunks of size 0 cannot stall the loop; a chunk of 5 bytes at position 12 puts the next one
    // at 12 + 8 + 5 + 1 = 26.
    while (position + 8 <= end) {
        uint8_t id[4];
        uint32_t size;
        if (!SeekWithin(file, position, 8) || !ReadBytes(file, id, 4) || !ReadU32(file, size))
            return false;
        // Only the header is known to lie in the file here. The chunk's data may still run past
        // the end, so callers must check the size before relying on it.
        if (std::memcmp(id, tag, 4) == 0) {
            std::memcpy(chunk->FId, id, 4);
            chunk->FSize = size;
            chunk->FDataOffset = position + 8;
            return true;
        }
        // Chunks are padded to an even length.
        position += 8 + int64_t(size) + (size & 1);
    }
    return false;
}

bool WriteWave(SMStream *file, const SMSound &sound)
{
    WAVEFORMATEX format;
    sound.GetFormat(&format);
    const uint32_t size = uint32_t(sound.GetDataSize());
    const uint32_t pad = size & 1;
    // The RIFF size leaves out its own 8-byte header but includes the pad byte: 3 bytes of samples
    // give 38 + 3 + 1 = 42, in a file of 50 bytes. The data chunk's size field stays 3, without
    // the pad. The chain stops at the first write that fails.
    return WriteBytes(file, SMWAV_TAG_RIFF, 4) && WriteU32(file, 4 + 8 + 18 + 8 + size + pad) &&
           WriteBytes(file, SMWAV_TAG_WAVE, 4) && WriteBytes(file, SMWAV_TAG_FMT, 4) && WriteU32(file, 18) &&
           WriteU16(file, format.wFormatTag) && WriteU16(file, format.nChannels) &&
           WriteU32(file, format.nSamplesPerSec) && WriteU32(file, format.nAvgBytesPerSec) &&
           WriteU16(file, format.nBlockAlign) && WriteU16(file, format.wBitsPerSample) &&
           WriteU16(file, format.cbSize) && WriteBytes(file, SMWAV_TAG_DATA, 4) && WriteU32(file, size) &&
           (size == 0 || WriteBytes(file, sound.GetData(), int32_t(size))) && (pad == 0 || WriteU8(file, 0));
}

} // namespace

bool SMWaveOpenFile(SMStream *file, WAVEFORMATEX *format, SMWaveChunk *riff)
{
    if (!file || !format || !riff)
        return false;
    if (!SeekWithin(file, 0, 12) || !ReadBytes(file, riff->FId, 4) || !ReadU32(file, riff->FSize) ||
        !ReadBytes(file, riff->FFormType, 4) || std::memcmp(riff->FId, SMWAV_TAG_RIFF, 4) != 0 ||
        std::memcmp(riff->FFormType, SMWAV_TAG_WAVE, 4) != 0)
        return false;
    // The form type counts as the first 4 bytes of the RIFF data, so chunk searches start at 8 + 4
    // = 12.
    riff->FDataOffset = 8;
    return SMWaveReadFormat(file, riff, format);
}

// Decodes into a local record and copies it out at the end, so the caller's format is untouched on
// failure. Formats other than PCM pass here and are refused later by SMWaveLoadStream.
bool SMWaveReadFormat(SMStream *file, const SMWaveChunk *riff, WAVEFORMATEX *format)
{
    SMWaveChunk chunk;
    if (!file || !riff || !format || !FindChunk(file, riff, SMWAV_TAG_FMT, &chunk) || chunk.FSize < 16)
        return false;
    // The short form of the chunk has 16 bytes and no cbSize; anything past 18 bytes is left
    // unread.
    const int count = chunk.FSize >= 18 ? 18 : 16;
    // Zeroed so that cbSize is 0 when the chunk is short or the format is PCM, whose stored cbSize
    // is not read.
    WAVEFORMATEX record = {};
    if (!SeekWithin(file, chunk.FDataOffset, count) || !ReadU16(file, record.wFormatTag) ||
        !ReadU16(file, record.nChannels) || !ReadU32(file, record.nSamplesPerSec) ||
        !ReadU32(file, record.nAvgBytesPerSec) || !ReadU16(file, record.nBlockAlign) ||
        !ReadU16(file, record.wBitsPerSample))
        return false;
    if (record.wFormatTag != WAVE_FORMAT_PCM && count == 18) {
        // The extra bytes describe formats that are not loaded; they must
        // still lie inside the chunk.
        if (!ReadU16(file, record.cbSize) || 18u + record.cbSize > chunk.FSize)
            return false;
    }
    *format = record;
    return true;
}

// Leaves the stream on the first sample byte. The search starts again at the front of the RIFF
// data, so the data chunk may come before the format chunk.
bool SMWaveStartDataRead(SMStream *file, SMWaveChunk *data, const SMWaveChunk *riff)
{
    if (!file || !data || !riff || !FindChunk(file, riff, SMWAV_TAG_DATA, data))
        return false;
    return data->FDataOffset <= std::numeric_limits<int32_t>::max() &&
           file->SetPosition(int32_t(data->FDataOffset));
}

// Reads from where the stream stands, so SMWaveStartDataRead has to come first; data serves only
// to cap the count. Asking for 100 bytes of a 40-byte chunk reads 40 and succeeds.
bool SMWaveReadData(SMStream *file, uint32_t count, uint8_t *buffer, uint32_t *bytesRead,
                    const SMWaveChunk *data)
{
    if (!file || !data || !bytesRead)
        return false;
    *bytesRead = 0;
    if (count > data->FSize)
        count = data->FSize;
    // Tested before the buffer, so an empty chunk succeeds even with a null buffer.
    if (count == 0)
        return true;
    if (!buffer || count > uint32_t(std::numeric_limits<int32_t>::max()))
        return false;
    const int32_t read = file->Read(buffer, int32_t(count));
    *bytesRead = read > 0 ? uint32_t(read) : 0;
    // A short read answers false, but bytesRead still tells how much arrived.
    return *bytesRead == count;
}

int SMWaveLoadStream(SMStream *file, SMSound *sound)
{
    if (!file || !sound)
        return SM_ERROR_INTERNAL;
    WAVEFORMATEX format;
    SMWaveChunk riff;
    if (!SMWaveOpenFile(file, &format, &riff))
        return SM_ERROR_OPEN;
    SMWaveChunk data;
    if (!SMWaveStartDataRead(file, &data, &riff))
        return SM_ERROR_UNSUPPORTED;
    // The division rounds down, so 12 bits would pass as 1 byte per sample; the remainder test
    // below rejects it.
    const int bytesPerSample = format.wBitsPerSample / 8;
    if (format.wFormatTag != WAVE_FORMAT_PCM || format.wBitsPerSample % 8 != 0 ||
        (format.nChannels != 1 && format.nChannels != 2) || (bytesPerSample != 1 && bytesPerSample != 2))
        return SM_ERROR_UNSUPPORTED;
    // A chunk that claims more than the file holds is found out before its
    // size reaches the allocator.
    if (int64_t(data.FSize) > int64_t(file->GetSize()) - data.FDataOffset)
        return SM_ERROR_READ;
    // The sound is first touched here. Earlier failures leave it as it was, while a failed read
    // below leaves it with the new format.
    if (!sound->SetFormat(&format, int(data.FSize)))
        return SM_ERROR_OUT_OF_MEMORY;
    uint32_t read = 0;
    if (!SMWaveReadData(file, data.FSize, sound->GetData(), &read, &data))
        return SM_ERROR_READ;
    return SM_OK;
}

int SMWAVHandler::GetExtensionCount()
{
    return 1;
}

const char *SMWAVHandler::GetExtension(int)
{
    return ".wav";
}

const char *SMWAVHandler::GetDescription()
{
    return "WAVE Audio Files";
}

uint32_t SMWAVHandler::GetCapabilities()
{
    return 6;
}

int SMWAVHandler::LoadFromFile(const char *fileName, void *object)
{
    SMSound *sound = static_cast<SMSound *>(object);
    if (!fileName || !sound)
        return SM_ERROR_INTERNAL;
    SMFile file;
    if (!file.Open(fileName, "rb"))
        return SM_ERROR_OPEN;
    return SMWaveLoadStream(&file, sound);
}

int SMWAVHandler::SaveToFile(const char *fileName, void *object)
{
    const SMSound *sound = static_cast<const SMSound *>(object);
    if (!sound)
        return SM_ERROR_INTERNAL;
    // The lambda must write to the name it is given, not to fileName.
    return SMSaveThroughTemporaryFile(fileName, [sound](const char *name) {
        SMFile file;
        if (!file.Open(name, "wb"))
            return SM_ERROR_CREATE;
        // The result is kept rather than returned at once, so that Close runs whether or not the
        // write succeeded.
        const bool written = WriteWave(&file, *sound);
        // Data still in the buffers may fail to reach the file (a full disk).
        return file.Close() && written ? SM_OK : SM_ERROR_WRITE;
    });
}
