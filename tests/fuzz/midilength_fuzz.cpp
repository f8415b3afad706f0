// The MIDI length reader on arbitrary bytes: it must answer without reading
// outside the data, and a file it accepts has a length it can repeat.
//
// Corpus: a format-0 file with two tempo changes, a format-1 file with a
// tempo track and running status, and a file timed in SMPTE frames.
#include "soundplayer.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A copy of exactly the input, so that reads past it are caught.
    std::vector<uint8_t> bytes(data, data + size);
    uint32_t first = 0;
    const bool accepted = ReadMidiLength(bytes.data(), bytes.size(), first);
    uint32_t second = 0;
    if (ReadMidiLength(bytes.data(), bytes.size(), second) != accepted || first != second)
        std::abort();
    return 0;
}
