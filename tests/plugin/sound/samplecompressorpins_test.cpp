// Pins the bytes the sample compressor writes today and the samples its
// decoder makes of them, so that work on its speed provably leaves every
// stream as it was.
#include "samplecompressor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Hashes bytes by 64-bit FNV-1a: xor first, then multiply, with the product wrapping modulo 2^64.
// The order of the bytes counts, so moved data shows as well as changed data. Empty input gives
// the start value.
uint64_t Fnv1a(const uint8_t *bytes, size_t n)
{
    uint64_t hash = 14695981039346656037ull;
    for (size_t i = 0; i < n; ++i) {
        hash ^= bytes[i];
        hash *= 1099511628211ull;
    }
    return hash;
}

// Speech-like (a gliding pulse train through a moving resonance) or music
// (decaying harmonic chords), interleaved when stereo.
std::vector<int16_t> Sound(int kind, int channels, size_t frames)
{
    std::vector<int16_t> s;
    // Seeded by kind, so a sound is repeatable. One number is drawn per sample in interleaved
    // order; a changed draw, formula or order of steps here gives other samples and makes the
    // pinned rows fail though the compressor is unchanged.
    std::mt19937 random(41 + kind);
    double phase = 0.0, low = 0.0, band = 0.0;
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / 22050.0;
        for (int c = 0; c < channels; ++c) {
            double v;
            if (kind == 0) {
                // The voice advances on channel 0 only, so the channels share one signal, the
                // second at 0.7 of the level. Stepping it for each channel would double its speed
                // in stereo.
                if (c == 0) {
                    phase += (100.0 + 25.0 * std::sin(t * 2.3)) / 22050.0;
                    phase -= std::floor(phase);
                    // The pulse lasts 5 % of a period, and taking off 0.05 brings its average to
                    // about zero.
                    const double source = (phase < 0.05 ? 1.0 : 0.0) - 0.05;
                    const double f = 2.0 * std::sin(M_PI * (600.0 + 300.0 * std::sin(t * 2.9)) / 22050.0);
                    // low is updated from the old band, then band from the new low; swapping the
                    // two would change the samples. f follows a centre that moves between 300 and
                    // 900 Hz.
                    low += f * band;
                    band += f * (source * 8.0 - low - 0.15 * band);
                }
                v = 2500.0 * band * (1.0 - 0.3 * c);
            } else {
                v = 0.0;
                // Five harmonics of 196 Hz, or 246 Hz on the second channel, weighted 1/h and
                // fading faster the higher they are. The weights add up to 2.28, so the peak stays
                // near 16000 at most.
                for (int h = 1; h <= 5; ++h)
                    v += std::sin(2.0 * M_PI * (196.0 + 50.0 * c) * h * t) / h *
                         std::exp(-std::fmod(t, 0.6) * h);
                v *= 7000.0;
            }
            v += double(random() % 61) - 30.0;
            s.push_back(static_cast<int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, v)))));
        }
    }
    return s;
}

TEST(SampleCompressorPins, SampleCompressorStreamsMatchPinnedChecksums)
{
    // The stream and the decoded samples are pinned apart, so a failure tells whether just the
    // coding changed or the sound too.
    struct Case
    {
        int Kind, Channels;
        uint32_t Flags, Quality;
        size_t Size;
        uint64_t StreamHash, DecodedHash;
    };
    // Within one sound the rows with planes or delta share one DecodedHash, since they give back
    // the samples exactly. The SC_SOUND_FLAGS rows differ from it even at quality 100, so that
    // setting stays lossy at the top quality.
    const Case cases[] = {
        {0, 1, SC_SOUND_FLAGS, 20, 13554, 0x4c55ca8b15e7c0a7ull, 0x387cb5234104cabeull},
        {0, 1, SC_SOUND_FLAGS, 50, 21136, 0xcc2ee0f56d92647eull, 0xab202d166f1969b7ull},
        {0, 1, SC_SOUND_FLAGS, 100, 77943, 0xfa96c7e99ab65665ull, 0x81263116fe7787eeull},
        {0, 1, SCF_PLANES | SCF_BEST, 0, 82945, 0x290d57ebb59f9bcbull, 0xe165f2ded5c6b233ull},
        {0, 1, SCF_DELTA | SCF_PLANES | SCF_BEST, 0, 63734, 0x16e1380a143ce188ull, 0xe165f2ded5c6b233ull},
        {0, 1, SCF_DELTA | SCF_BEST, 0, 87747, 0xfc74796ab1bf1d93ull, 0xe165f2ded5c6b233ull},
        {0, 2, SC_SOUND_FLAGS, 20, 29218, 0x047285cd414f070full, 0x15d05f41e2451373ull},
        {0, 2, SC_SOUND_FLAGS, 50, 53098, 0xa7b37b9929db13fbull, 0x44d809209d819741ull},
        {0, 2, SC_SOUND_FLAGS, 100, 166740, 0x4aac007bb9317374ull, 0x91e83119cea44221ull},
        {0, 2, SCF_PLANES | SCF_BEST, 0, 154209, 0x4fc964ae805260fbull, 0xb3393319bc2b4ca1ull},
        {0, 2, SCF_DELTA | SCF_PLANES | SCF_BEST, 0, 136499, 0x2f9627de8e0f89efull, 0xb3393319bc2b4ca1ull},
        {0, 2, SCF_DELTA | SCF_BEST, 0, 183501, 0x5f6fbb64bb47c9ffull, 0xb3393319bc2b4ca1ull},
        {1, 1, SC_SOUND_FLAGS, 20, 9982, 0xe787e3cecf7b5af0ull, 0xa38a0ccc2d42ed39ull},
        {1, 1, SC_SOUND_FLAGS, 50, 24634, 0x4c3b82c26bb72d9cull, 0x8808b08a98bbe06cull},
        {1, 1, SC_SOUND_FLAGS, 100, 57185, 0xbb99353ceb6f1e31ull, 0x1e8e4ad42a22457eull},
        {1, 1, SCF_PLANES | SCF_BEST, 0, 62001, 0xbff81e6ae25b7367ull, 0xe2f849bd2c22a60cull},
        {1, 1, SCF_DELTA | SCF_PLANES | SCF_BEST, 0, 54105, 0x485ccd81f3058036ull, 0xe2f849bd2c22a60cull},
        {1, 1, SCF_DELTA | SCF_BEST, 0, 72946, 0x6e282e5a84fa4fdeull, 0xe2f849bd2c22a60cull},
        {1, 2, SC_SOUND_FLAGS, 20, 24926, 0x341747b1bbcfdeddull, 0x4b1d417e5398fe59ull},
        {1, 2, SC_SOUND_FLAGS, 50, 43263, 0x6a18302594eec821ull, 0x6926f0ffc890721full},
        {1, 2, SC_SOUND_FLAGS, 100, 171679, 0xcd9b679d140aee4full, 0x789af2429a199586ull},
        {1, 2, SCF_PLANES | SCF_BEST, 0, 163988, 0xb90aea561c07fc34ull, 0x4d804350c6e8c6e2ull},
        {1, 2, SCF_DELTA | SCF_PLANES | SCF_BEST, 0, 146354, 0x9e56c771a1c82ce7ull, 0x4d804350c6e8c6e2ull},
        {1, 2, SCF_DELTA | SCF_BEST, 0, 192823, 0x29736fc872d52780ull, 0x4d804350c6e8c6e2ull},
    };
    for (const Case &c : cases) {
        // 50000 frames give one full block of 32768 and 17232 samples over in mono, three full
        // blocks and 1696 over in stereo. So it is the stereo sound in one piece that hands
        // several whole blocks to a single call.
        const std::vector<int16_t> samples = Sound(c.Kind, c.Channels, 50000);
        // Pieces smaller than a block, and the whole sound at once: whole
        // blocks of one call are coded side by side, to the same bytes.
        for (size_t piece : {size_t(7000), samples.size()}) {
            SCOPED_TRACE(piece);
            CSampleCompressor encoder;
            ASSERT_EQ(encoder.InitEncoder(c.Flags, c.Quality), SC_OK);
            Bytes stream;
            for (size_t at = 0; at < samples.size(); at += piece) {
                const uint32_t n = static_cast<uint32_t>(std::min<size_t>(piece, samples.size() - at));
                ASSERT_EQ(encoder.Compress(samples.data() + at, n), SC_OK);
                stream.insert(stream.end(), encoder.GetOutput(),
                              encoder.GetOutput() + encoder.GetOutputSize());
            }
            ASSERT_EQ(encoder.Finish(), SC_FINISHED);
            stream.insert(stream.end(), encoder.GetOutput(), encoder.GetOutput() + encoder.GetOutputSize());
            CSampleCompressor decoder;
            decoder.InitDecoder();
            // The whole stream goes in at once, so GetDecoded then holds the samples of all its
            // blocks together.
            ASSERT_EQ(decoder.Decompress(stream.data(), static_cast<uint32_t>(stream.size())), SC_FINISHED);
            const auto *decoded = reinterpret_cast<const uint8_t *>(decoder.GetDecoded());
            // Two bytes per sample, hashed as they lie in memory, so the pinned values depend on
            // the byte order of the host.
            const uint64_t decodedHash = Fnv1a(decoded, 2 * size_t(decoder.GetDecodedCount()));
            EXPECT_EQ(stream.size(), c.Size) << c.Kind << " flags " << c.Flags << " quality " << c.Quality;
            EXPECT_EQ(Fnv1a(stream.data(), stream.size()), c.StreamHash) << c.Kind << " flags " << c.Flags;
            EXPECT_EQ(decodedHash, c.DecodedHash)
                << c.Kind << " flags " << c.Flags << " quality " << c.Quality;
        }
    }
}

} // namespace
