// The WAVE reader on arbitrary files: the header is parsed and the data read
// back in pieces of varied sizes, widened when 8-bit; small sounds are then
// coded by the PV24 encoder, which converts whatever format the header
// claims.
//
// Corpus: mono16-8k.wav, stereo8-11k.wav and mono16-16k.wav made with
//   sox -n -r 8000 -b 16 -c 1 mono16-8k.wav synth 0.05 sine 200 vol 0.5
//   sox -n -r 11025 -b 8 -c 2 stereo8-11k.wav synth 0.03 sine 300 vol 0.5
//   sox -n -r 16000 -b 16 -c 1 mono16-16k.wav synth 0.03 sine 500 vol 0.5
// mono8-8k.wav is the sound fixture tone8.wav; list-fmt18.wav is
// mono16-8k.wav with a 3-byte "LIST" chunk spliced in before an 18-byte
// "fmt " chunk, truncated.wav its first 144 bytes.
#include "pv24driver.h"
#include "wavefile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// The reader takes a path, so every input goes through one scratch file of
// this process, removed at exit.
struct ScratchFile
{
    std::string Path =
        (std::filesystem::temp_directory_path() / ("soundwave_fuzz." + std::to_string(getpid()) + ".wav"))
            .string();
    ~ScratchFile() { std::remove(Path.c_str()); }
};

bool WriteFile(const std::string &path, const uint8_t *data, size_t size)
{
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    bool ok = size == 0 || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static ScratchFile scratch;
    if (!WriteFile(scratch.Path, data, size))
        return 0;
    SoundFormat format{};
    uint8_t error = 2;
    {
        CWaveFile source(scratch.Path.c_str(), false, &error, &format, WAVE_BACKING_FILE);
        if (error > 1)
            std::abort();
        const uint32_t asks[] = {2, 7, 360, 361, 4096};
        static uint8_t piece[4096];
        bool widen = error == 0 && format.BitsPerSample == 8;
        uint64_t taken = 0;
        uint32_t count = 0;
        for (size_t i = 0; source.Read(piece, asks[i % 5], &count, widen); ++i) {
            if (error != 0 || count > asks[i % 5])
                std::abort();
            taken += widen ? count / 2 : count;
        }
        // No byte comes from outside the file, whatever the header says.
        if (taken > size)
            std::abort();
    }
    if (error != 0 || size > 2048)
        return 0;
    uint8_t sinkError = 0;
    CWaveFile source(scratch.Path.c_str(), false, &error, nullptr, WAVE_BACKING_FILE);
    CSoundMemoryStream coded;
    CWaveFile sink(&coded, true, &sinkError);
    bool ok = EncodeSoundPV24(PV24_SOUND_TAG, &source, &sink);
    bool convertible = format.SampleRate >= 1000 && format.SampleRate <= 384000;
    if (!ok && (convertible || (format.Channels == 1 && format.SampleRate == 8000)))
        std::abort();
    return 0;
}
