#pragma once
// RIFF WAVE files for SMSound: PCM only, read by searching the "fmt " and
// "data" chunks (other chunks are skipped), written as one fmt chunk of 18
// bytes and one data chunk.

#include "smfilehandler.h"
#include "smsound.h"

#include <cstdint>

class SMStream;

// Where a chunk lies: its four-character tag, its size and the stream
// position of its first data byte. A RIFF chunk also carries its form type.
struct SMWaveChunk
{
    uint8_t FId[4] = {0, 0, 0, 0};
    uint32_t FSize = 0;
    uint8_t FFormType[4] = {0, 0, 0, 0};
    int64_t FDataOffset = 0;
};

// Reading helpers over a stream positioned anywhere; each answers false when
// the file is not what it should be.
bool SMWaveOpenFile(SMStream *file, WAVEFORMATEX *format, SMWaveChunk *riff);
bool SMWaveReadFormat(SMStream *file, const SMWaveChunk *riff, WAVEFORMATEX *format);
bool SMWaveStartDataRead(SMStream *file, SMWaveChunk *data, const SMWaveChunk *riff);
bool SMWaveReadData(SMStream *file, uint32_t count, uint8_t *buffer, uint32_t *bytesRead,
                    const SMWaveChunk *data);

// Reads a whole WAVE file from a stream into the sound; the result codes of
// SMWAVHandler::LoadFromFile.
int SMWaveLoadStream(SMStream *file, SMSound *sound);

class SMWAVHandler : public SMFileHandler
{
  public:
    int GetExtensionCount() override;
    const char *GetExtension(int index) override;
    const char *GetDescription() override;
    uint32_t GetCapabilities() override;
    int LoadFromFile(const char *fileName, void *object) override;
    int SaveToFile(const char *fileName, void *object) override;
};
