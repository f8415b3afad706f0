#pragma once
// The sound node that carries an export's speech sound into the world file,
// coded with the PV24 speech codec as "Solmarinth Sound".
//
// Ownership: the samples stay the model's; the node keeps a pointer.
#include "soundresource.h"

#include <cstdint>
#include <string>
#include <vector>

// The temporary sample file is written in pieces of at most this many bytes.
constexpr uint32_t ZEXPORT_SOUND_PIECE = 64000;

// The speech sound of the model as the exporter hands it over.
struct CExportSpeechSound
{
    uint16_t Channels = 0;
    uint16_t BytesPerSample = 0;
    uint32_t SampleRate = 0;
    const uint8_t *Data = nullptr;
    uint32_t Size = 0;
};

class CExportSoundNode : public CSoundResource
{
  public:
    // The sound must have channels and bytes per sample (see IsUsable).
    explicit CExportSoundNode(const CExportSpeechSound &sound);
    bool Read(CChunkStream &) override { return true; }
    // "72PS", "7404", then "7491" with the coded speech. Codes the speech
    // first unless Code ran; false, and no "7491", when it could not be.
    bool Write(CChunkStream &stream) override;

    // Codes the speech ahead of the write, so that a voice that cannot be
    // coded fails the export before its file is touched. False with the
    // reason in GetFailure; the result is kept for the write.
    bool Code();
    // Why the speech could not be coded, as a status text; empty while it
    // could.
    const std::string &GetFailure() const { return FFailure; }

    // Whether the sound describes samples the node can code.
    static bool IsUsable(const CExportSpeechSound &sound);
    uint32_t GetSampleCount() const { return FSampleCount; }
    // The source's format as the model handed it over.
    uint16_t GetSourceChannels() const { return FChannels; }
    uint32_t GetSourceRate() const { return FSampleRate; }
    uint16_t GetSourceBits() const { return FBitsPerSample; }
    // What the file carries whatever the source had: the coder hears only
    // this rate and channel count, so the speech is converted to them.
    static uint32_t GetCodedRate();
    static uint16_t GetCodedChannels();
    // Sizes of the pieces of the last temporary file, for the curious.
    const std::vector<uint32_t> &GetLastPieces() const { return FPieces; }

  private:
    // Writes the samples to a fresh file in the cache folder; its name, or
    // empty (and the failure set) when none could be written.
    std::string WriteTemporaryFile();
    // The PV24 frames of the samples in the file; false with the failure set.
    bool CodeFile(const std::string &path);

    uint16_t FChannels;
    uint32_t FSampleRate;
    uint16_t FBitsPerSample;
    uint32_t FSampleCount;
    const uint8_t *FData;
    uint32_t FDataSize;
    std::vector<uint32_t> FPieces;
    bool FCoded = false;
    std::vector<uint8_t> FFrames;
    std::string FFailure;
};
