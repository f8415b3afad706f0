/*
 * Turns raw speech samples into PV24 frames and writes them as a sound node. Code puts the samples
 * into a temporary file, CodeFile reads that back into FFrames, and Write sends the frames after
 * the property and kind sub-chunks. Success is remembered in FCoded, so Code before Write does the
 * work once, while a failed attempt is repeated on the next call. The samples are not copied and
 * must stay alive until coding has succeeded.
 */
#include "exportsound.h"

#include "pv24codec.h"
#include "pv24driver.h"
#include "smpaths.h"
#include "wavefile.h"
#include "worldevents.h"
#include "worldstream.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>

CExportSoundNode::CExportSoundNode(const CExportSpeechSound &sound)
    : FChannels(sound.Channels), FSampleRate(sound.SampleRate),
      FBitsPerSample(static_cast<uint16_t>(8 * sound.BytesPerSample)), FSampleCount(0), FData(sound.Data),
      FDataSize(sound.Data ? sound.Size : 0)
{
    SetName(ZEXPORT_SPEECH_SOUND_NAME);
    // One frame is a sample for each channel: 16-bit stereo takes 4 bytes, so 64000 bytes give
    // 16000 samples, and a partial frame at the end is not counted. A zero frame size gives a
    // count of 0 instead of a division by zero.
    const uint32_t frame = static_cast<uint32_t>(sound.BytesPerSample) * (sound.Channels == 1 ? 1u : 2u);
    FSampleCount = frame ? FDataSize / frame : 0;
}

bool CExportSoundNode::IsUsable(const CExportSpeechSound &sound)
{
    return sound.Channels != 0 && sound.BytesPerSample != 0;
}

namespace {
constexpr char ZEXPORT_SPEECH_FAILURE[] = "The speech sound could not be coded: ";

constexpr uint16_t ZEXPORT_CODED_BITS = 16;
} // namespace

// The coder hears 8000 Hz mono, and a player must play the frames so.
uint32_t CExportSoundNode::GetCodedRate()
{
    CodecInfo info{};
    return Pv24GetInfo(&info) == CODEC_OK ? info.SampleRate : 8000u;
}

uint16_t CExportSoundNode::GetCodedChannels()
{
    return 1;
}

std::string CExportSoundNode::WriteTemporaryFile()
{
    FPieces.clear();
    const std::string folder = SMUserFolder(SMUserFolderKind::Cache);
    if (folder.empty()) {
        FFailure = ZEXPORT_SPEECH_FAILURE + std::string("there is no cache folder for its temporary file (") +
                   SMUserBaseFolder(SMUserFolderKind::Cache) + ")";
        return {};
    }
    std::string name = folder + SM_TEMPORARY_SPEECH_NAME;
    // mkstemp creates the file and writes its final name into this string, which is why the string
    // must be writable and is used as the path from here on.
    const int descriptor = mkstemp(name.data());
    if (descriptor < 0) {
        FFailure = ZEXPORT_SPEECH_FAILURE + std::string("its temporary file could not be created in ") +
                   folder + " (" + std::strerror(errno) + ")";
        return {};
    }
    std::FILE *file = fdopen(descriptor, "wb");
    if (!file) {
        FFailure = ZEXPORT_SPEECH_FAILURE + std::string("its temporary file could not be opened (") +
                   std::strerror(errno) + ")";
        // A failed fdopen leaves the descriptor open, so it is closed here; the message was built
        // first because close may change errno.
        close(descriptor);
        std::remove(name.c_str());
        return {};
    }
    bool ok = true;
    int error = 0;
    // 150000 bytes go out as pieces of 64000, 64000 and 22000. Without data the loop does not run
    // and an empty file is still returned by name.
    for (uint32_t at = 0; ok && at < FDataSize;) {
        const uint32_t piece = std::min(ZEXPORT_SOUND_PIECE, FDataSize - at);
        ok = std::fwrite(FData + at, 1, piece, file) == piece;
        if (!ok)
            error = errno;
        FPieces.push_back(piece);
        at += piece;
    }
    // Buffered data may fail to reach the disk as late as the flush or the close, so both results
    // count. The first error is kept, and the file is closed even after a failed write.
    if (std::fflush(file) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        FFailure = ZEXPORT_SPEECH_FAILURE + std::string("its temporary file in ") + folder +
                   " could not be written (" + std::strerror(error) + ")";
        std::remove(name.c_str());
        return {};
    }
    return name;
}

bool CExportSoundNode::CodeFile(const std::string &path)
{
    SoundFormat format{FChannels, FSampleRate, FBitsPerSample, FSampleCount};
    // Starting at 1 makes the open count as failed unless the reader clears it. The file holds
    // bare samples, so the format is passed in.
    uint8_t error = 1;
    auto reader = std::make_unique<CWaveFile>(path.c_str(), false, &error, &format, WAVE_BACKING_RAW);
    if (error) {
        FFailure = ZEXPORT_SPEECH_FAILURE + std::string("its temporary file could not be read back");
        return false;
    }
    if (!CodePv24Frames(reader.get(), FFrames)) {
        FFailure = ZEXPORT_SPEECH_FAILURE + std::string("the PV24 coder refused its ") +
                   std::to_string(FSampleRate) + " Hz samples";
        return false;
    }
    return true;
}

bool CExportSoundNode::Code()
{
    if (FCoded)
        return true;
    FFailure.clear();
    FFrames.clear();
    const std::string path = WriteTemporaryFile();
    if (path.empty())
        return false;
    FCoded = CodeFile(path);
    // The reader is destroyed when CodeFile returns, so the file is no longer in use by it; it is
    // removed whether coding worked or not.
    std::remove(path.c_str());
    return FCoded;
}

bool CExportSoundNode::Write(CChunkStream &stream)
{
    // The samples go out as a WAVE file's would.
    SetKind(1);
    WriteSubChunk(stream, ChunkTag("72PS"), [&](CChunkStream &out) { WritePropertyList(*this, out); });
    WriteSubChunk(stream, ChunkTag("7404"), [&](CChunkStream &out) { out.WriteUChar(GetKind()); });
    // The two sub-chunks above are already in the stream if this fails.
    if (!Code())
        return false;
    // The header describes the coded frames, not the source: the coder
    // worked on 8000 Hz mono, so that is the rate the frames play at.
    WritePv24Chunk(stream, ZEXPORT_SPEECH_SOUND_NAME, "Solmarinth.wav", ZEXPORT_CODED_BITS,
                   GetCodedChannels(), GetCodedRate(), FFrames);
    return true;
}
