// The headerless PCM source on arbitrary files. The first byte chooses the
// format the caller claims (channels, bits, widening) and the sizes asked
// for; the rest is the file. Unwidened reads must hand back exactly the
// file's bytes in order, widened ones one 16-bit sample per byte.
//
// Corpus: empty (no bytes after the choice), a short odd-sized file, a
// 16-bit ramp of 9000 bytes (more than two refill blocks), an 8-bit ramp
// read widened, and a stereo file of 4097 bytes (one byte past a block).
#include "wavefile.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The source takes a path, so every input goes through one scratch file of
// this process, removed at exit.
struct ScratchFile
{
    std::string Path =
        (std::filesystem::temp_directory_path() / ("rawpcm_fuzz." + std::to_string(getpid()) + ".pcm"))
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
    if (size < 1)
        return 0;
    const uint8_t choice = data[0];
    const uint8_t *body = data + 1;
    const size_t length = size - 1;
    if (!WriteFile(scratch.Path, body, length))
        return 0;
    SoundFormat format{};
    format.Channels = (choice & 1) ? 2 : 1;
    format.BitsPerSample = (choice & 2) ? 16 : 8;
    format.SampleRate = 8000;
    const bool widen = (choice & 4) != 0;
    uint8_t error = 2;
    CWaveFile source(scratch.Path.c_str(), false, &error, &format, WAVE_BACKING_RAW);
    if (error != 0)
        std::abort();
    const uint32_t asks[] = {1, 2, 7, 360, 361, 4096, 3};
    const size_t offset = choice >> 3;
    static uint8_t piece[4096];
    std::vector<uint8_t> received;
    uint32_t count = 0;
    for (size_t i = 0;; ++i) {
        // A widened read of one byte asks for no sample at all.
        const uint32_t ask = std::max<uint32_t>(asks[(i + offset) % 7], widen ? 2 : 1);
        std::memset(piece, 0xA5, sizeof piece);
        if (!source.Read(piece, ask, &count, widen))
            break;
        if (count == 0 || count > ask)
            std::abort();
        if (!widen) {
            received.insert(received.end(), piece, piece + count);
            continue;
        }
        // Each byte b arrives as the sample b * 257 - 32768; an odd ask ends
        // with one zero byte.
        for (uint32_t k = 0; k + 1 < count; k += 2) {
            const int32_t sample = static_cast<int16_t>(piece[k] | piece[k + 1] << 8);
            const int32_t byte = sample + 32768;
            if (byte % 257 != 0)
                std::abort();
            received.push_back(static_cast<uint8_t>(byte / 257));
        }
        if (count % 2 == 1 && piece[count - 1] != 0)
            std::abort();
    }
    if (count != 0 || received.size() != length ||
        (length > 0 && std::memcmp(received.data(), body, length) != 0))
        std::abort();
    // A source at its end stays there.
    if (source.Read(piece, 16, &count, false) || count != 0)
        std::abort();
    return 0;
}
