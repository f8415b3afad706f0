#include "exportsound.h"

#include "exportstatus.h"
#include "pv24driver.h"
#include "smpaths.h"
#include "wavefile.h"
#include "worldevents.h"
#include "worldstream.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>

CExportSoundNode::CExportSoundNode(const CExportSpeechSound &sound)
    : FChannels(sound.Channels), FSampleRate(sound.SampleRate),
      FBitsPerSample(static_cast<uint16_t>(8 * sound.BytesPerSample)), FSampleCount(0), FData(sound.Data),
      FDataSize(sound.Data ? sound.Size : 0)
{
    SetName(ZEXPORT_SPEECH_SOUND_NAME);
    const uint32_t frame = static_cast<uint32_t>(sound.BytesPerSample) * (sound.Channels == 1 ? 1u : 2u);
    FSampleCount = frame ? FDataSize / frame : 0;
}

bool CExportSoundNode::IsUsable(const CExportSpeechSound &sound)
{
    return sound.Channels != 0 && sound.BytesPerSample != 0;
}

std::string CExportSoundNode::WriteTemporaryFile()
{
    FPieces.clear();
    const std::string folder = SMUserFolder(SMUserFolderKind::Cache);
    if (folder.empty())
        return {};
    std::string name = folder + "smsXXXXXX";
    const int descriptor = mkstemp(name.data());
    if (descriptor < 0)
        return {};
    std::FILE *file = fdopen(descriptor, "wb");
    if (!file) {
        close(descriptor);
        std::remove(name.c_str());
        return {};
    }
    bool ok = true;
    for (uint32_t at = 0; ok && at < FDataSize;) {
        const uint32_t piece = std::min(ZEXPORT_SOUND_PIECE, FDataSize - at);
        ok = std::fwrite(FData + at, 1, piece, file) == piece;
        FPieces.push_back(piece);
        at += piece;
    }
    ok = std::fflush(file) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    if (!ok) {
        std::remove(name.c_str());
        return {};
    }
    return name;
}

void CExportSoundNode::WriteCodedSound(CChunkStream &stream, const std::string &path)
{
    SoundFormat format{FChannels, FSampleRate, FBitsPerSample, FSampleCount};
    uint8_t error = 1;
    std::unique_ptr<CWaveFile> reader;
    if (!path.empty())
        reader = std::make_unique<CWaveFile>(path.c_str(), false, &error, &format, WAVE_BACKING_RAW);
    if (reader && !error) {
        WriteSubChunk(stream, PV24_SOUND_TAG, [&](CChunkStream &out) {
            out.WriteString(ZEXPORT_SPEECH_SOUND_NAME);
            out.WriteString("Solmarinth.wav");
            out.WriteUShort(FBitsPerSample == 8 ? 16 : FBitsPerSample);
            out.WriteUShort(FChannels);
            out.WriteULong(FSampleRate);
            CSoundChunkStreamAdapter adapter(out);
            uint8_t sinkError = 1;
            CWaveFile writer(&adapter, true, &sinkError);
            if (sinkError || !EncodeSoundPV24(PV24_SOUND_TAG, reader.get(), &writer))
                SetExportStatus("The speech sound could not be coded");
        });
    }
    reader.reset();
    if (!path.empty())
        std::remove(path.c_str());
}

bool CExportSoundNode::Write(CChunkStream &stream)
{
    // The samples go out as a WAVE file's would.
    SetKind(1);
    WriteSubChunk(stream, ChunkTag("72PS"), [&](CChunkStream &out) { WritePropertyList(*this, out); });
    WriteSubChunk(stream, ChunkTag("7404"), [&](CChunkStream &out) { out.WriteUChar(GetKind()); });
    WriteCodedSound(stream, WriteTemporaryFile());
    return true;
}
