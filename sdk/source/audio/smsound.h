#pragma once
// The SDK's block of PCM audio: channels, bytes per sample and rate with one
// heap buffer of interleaved frames, its sample accessors on a common signed
// 16-bit scale, format conversion, the sound stream block and the sound
// file-handler registry.

#include "smstring.h"

#include <cstdint>

class SMStream;
class SMFileHandler;
class SMFormatHandler;

// The exchange form of a sound's format with the WAVE handler and the sound
// devices.
struct WAVEFORMATEX
{
    uint16_t wFormatTag = 0;
    uint16_t nChannels = 0;
    uint32_t nSamplesPerSec = 0;
    uint32_t nAvgBytesPerSec = 0;
    uint16_t nBlockAlign = 0;
    uint16_t wBitsPerSample = 0;
    uint16_t cbSize = 0;
};

constexpr uint16_t WAVE_FORMAT_PCM = 1;

void SMMakeWaveFormat(WAVEFORMATEX *format, int channels, int bitsPerSample, int sampleRate);

class SMSound
{
  public:
    SMSound();
    // A buffer of size bytes with undefined contents; when the heap refuses,
    // the sound has the format and no data.
    SMSound(int channels, int bitsPerSample, int sampleRate, int size);
    SMSound(const SMSound &other);
    SMSound &operator=(const SMSound &) = delete;
    virtual ~SMSound();

    void FreeData();

    int GetChannels() const { return FChannels; }
    int GetBitsPerSample() const { return FBytesPerSample * 8; }
    int GetSampleRate() const { return FSampleRate; }
    int GetDataSize() const { return FSize; }
    uint8_t *GetData() const { return FData; }
    int GetFrameSize() const { return FChannels * FBytesPerSample; }
    int GetSampleCount() const;
    uint8_t *GetSamplePointer(int frame) const;

    SMString GetName() const { return FName; }
    void SetName(const SMString &name) { FName = name; }

    void GetFormat(WAVEFORMATEX *format) const;
    // False, changing nothing, for a missing record, a format other than PCM
    // mono or stereo at 8 or 16 bits, or when the buffer cannot be had.
    bool SetFormat(const WAVEFORMATEX *format, int dataSize);

    bool GetSample(int frame, int32_t &left, int32_t &right) const;
    int32_t GetSample(int frame) const;
    bool SetSample(int frame, int32_t left, int32_t right);
    bool SetSample(int frame, int32_t value);
    int32_t GetPeak() const;

    uint8_t *AppendData(const void *bytes, int count);
    bool ConvertFormat(int channels, int bitsPerSample, int sampleRate);
    bool Normalise();

    void SaveToStream(SMStream *stream, bool compressed = false) const;
    // SM_OK, or a result code for a damaged or short block; the sound is then
    // unchanged. The block is consumed whole either way.
    int LoadFromStream(SMStream *stream);
    int LoadFromFile(const char *fileName);

    static SMFormatHandler &GetFileHandlers();
    static bool RegisterFileHandler(SMFileHandler *handler);

  private:
    int32_t ReadValue(const uint8_t *sample) const;
    void WriteValue(uint8_t *sample, int32_t value) const;

    int FChannels = 1;
    int FBytesPerSample = 2;
    int FSampleRate = 22050;
    int FSize = 0;
    int FCapacity = 0; // bytes held at FData; AppendData keeps room to spare
    uint8_t *FData = nullptr;
    SMString FName;
};
