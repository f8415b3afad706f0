/*
 * Exercises the sample compressor at two levels: whole wave files through CompressWaveFile and
 * ExpandToWaveFile, and raw 16-bit samples through CSampleCompressor. Helpers make or fetch
 * interleaved sound, wrap it as wave bytes, read it back and measure the error left. An encoder is
 * initialised, fed by Compress and ended by Finish, and its output has to be copied after each
 * Compress and Finish, because the next call brings new output. DecodeAll does the same on the
 * decoder side, feeding a stream in pieces until a status other than SC_OK ends it.
 */
#include "samplecompressor.h"
#include "smtestsupport.h"
#include "wavefile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Samples = std::vector<int16_t>;

// Music-like material: a few notes of a chord with a decaying envelope and
// a little noise.
Samples Music(size_t frames, int channels, uint32_t rate)
{
    std::mt19937 rng(3);
    Samples s(frames * static_cast<size_t>(channels));
    const double notes[] = {220.0, 277.18, 329.63, 440.0};
    for (size_t t = 0; t < frames; ++t) {
        double time = static_cast<double>(t) / rate;
        double envelope = std::exp(-3.0 * std::fmod(time, 0.5));
        for (int c = 0; c < channels; ++c) {
            double v = 0;
            // The four notes weigh 1, 1/2, 1/3 and 1/4, at most 2.08 together, so the peak is near
            // 18750 plus 100 of noise and the cast to int16_t below can't overflow. The second
            // channel is tuned 0.2 % higher, which keeps the channels close but not equal.
            for (int k = 0; k < 4; ++k)
                v += std::sin(2 * M_PI * notes[k] * (1 + 0.002 * c) * time) / (k + 1);
            v = 9000.0 * envelope * v + static_cast<double>(rng() % 200) - 100.0;
            s[t * channels + c] = static_cast<int16_t>(std::lrint(v));
        }
    }
    return s;
}

// Builds a whole wave file in memory. With a 16-byte format chunk the fields land at fixed offsets
// (format tag 20, channels 22, bits 34, samples from 44), and RefusesWhatIsNotPcmWave patches
// bytes by these offsets.
Bytes WaveBytes(const Samples &samples, int channels, uint32_t rate, int bits)
{
    uint32_t dataSize = static_cast<uint32_t>(samples.size() * (bits / 8));
    Bytes w;
    auto tag = [&](const char *t) { w.insert(w.end(), t, t + 4); };
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            w.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto u16 = [&](uint16_t v) {
        w.push_back(static_cast<uint8_t>(v));
        w.push_back(static_cast<uint8_t>(v >> 8));
    };
    tag("RIFF");
    // The RIFF size leaves out its own 8 bytes: 4 for WAVE, 24 for the format chunk and 8 for the
    // data header make 36, then come the samples and 12 bytes for the LIST chunk.
    u32(36 + dataSize + 12);
    tag("WAVE");
    tag("fmt ");
    u32(16);
    u16(1);
    u16(static_cast<uint16_t>(channels));
    u32(rate);
    u32(rate * channels * (bits / 8));
    u16(static_cast<uint16_t>(channels * (bits / 8)));
    u16(static_cast<uint16_t>(bits));
    tag("data");
    u32(dataSize);
    for (int16_t s : samples) {
        // Eight-bit wave samples are unsigned with silence at 128: 1000 >> 8 is 3, stored as 131,
        // and -1 becomes 127.
        if (bits == 8)
            w.push_back(static_cast<uint8_t>((s >> 8) + 128));
        else
            u16(static_cast<uint16_t>(s));
    }
    // A chunk after the data that must not be compressed.
    tag("LIST");
    u32(4);
    tag("INFO");
    return w;
}

// The samples a reader of the file sees (8-bit ones widened).
Samples Widened(const Samples &samples, int bits)
{
    if (bits == 16)
        return samples;
    Samples out;
    for (int16_t s : samples) {
        uint8_t b = static_cast<uint8_t>((s >> 8) + 128);
        // Multiplying by 257 spreads 0..255 over the full 16-bit range: 0 gives -32768, 255 gives
        // 32767, and the silent byte 128 gives 128, not 0. The sample 1000, stored as 131, comes
        // back as 899. With any other widening here, the difference would count as coding noise.
        out.push_back(static_cast<int16_t>(static_cast<uint16_t>(b * 257 - 32768)));
    }
    return out;
}

Samples ReadWave16(const std::string &path, SoundFormat &format)
{
    uint8_t error = 0;
    CWaveFile wave(path.c_str(), false, &error, &format, WAVE_BACKING_FILE);
    EXPECT_EQ(error, 0);
    format = wave.GetFormat();
    Samples out;
    Bytes buffer(4096);
    uint32_t count = 0;
    // Reading stops on a failed read or an empty one, so the length of the data need not be known
    // beforehand.
    while (wave.Read(buffer.data(), 4096, &count, false) && count > 0)
        for (uint32_t i = 0; i + 1 < count; i += 2)
            out.push_back(static_cast<int16_t>(buffer[i] | buffer[i + 1] << 8));
    return out;
}

// Gives the ratio of signal to error energy in decibels: an error of a hundredth of the signal's
// amplitude gives 40 dB. Just the shorter length is compared, so callers must check the sizes
// first or missing samples would go unseen.
double Snr(const Samples &a, const Samples &b)
{
    double signal = 0, noise = 0;
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        signal += static_cast<double>(a[i]) * a[i];
        noise += (static_cast<double>(a[i]) - b[i]) * (static_cast<double>(a[i]) - b[i]);
    }
    // Identical input would divide by zero; 999 stands for a perfect match and still passes the
    // tests that ask for a least ratio.
    return noise == 0 ? 999.0 : 10.0 * std::log10(signal / noise);
}

// Data stays at 16 bits even when Bits is 8. WaveBytes and Widened do the narrowing, so 8-bit
// material must be compared with its widened samples, not with Data.
struct Material
{
    std::string Name;
    Samples Data; // interleaved
    int Channels;
    uint32_t Rate;
    int Bits;
};

// Speech from espeak-ng (installed by the dependency script), music-like
// material made here; each also in the other width and channel count.
std::vector<Material> Materials(const SMTempFolder &folder)
{
    std::string speechPath = folder.File("speech.wav");
    EXPECT_EQ(SMRunCommand("espeak-ng -w " + SMShellQuote(speechPath) +
                           " 'The head turns and speaks: seven visemes, one bone, and a quiet voice.'"),
              0);
    SoundFormat format{};
    Samples speech = ReadWave16(speechPath, format);
    EXPECT_GT(speech.size(), 20000u);
    Samples stereoSpeech;
    for (size_t i = 0; i < speech.size(); ++i) {
        stereoSpeech.push_back(speech[i]);
        // The right channel is the left one 40 samples later at half volume, so the two are alike
        // but not equal. The first samples have nothing that far back and repeat sample 0.
        stereoSpeech.push_back(static_cast<int16_t>(speech[i > 40 ? i - 40 : 0] / 2));
    }
    return {{"speech mono 16", speech, 1, format.SampleRate, 16},
            {"speech stereo 8", stereoSpeech, 2, format.SampleRate, 8},
            {"music stereo 16", Music(40000, 2, 22050), 2, 22050, 16},
            {"music mono 8", Music(30000, 1, 11025), 1, 11025, 8}};
}

// Keeps what each call decoded, empty results included, so the index of an entry tells which call
// gave it. The call that ends the loop is kept too, since it may bring samples along with its
// status. last is the status of the final call, or SC_OK if data is empty.
std::vector<Samples> DecodeAll(CSampleCompressor &decoder, const Bytes &data, size_t piece, int32_t &last)
{
    std::vector<Samples> pieces;
    last = SC_OK;
    for (size_t at = 0; at < data.size(); at += piece) {
        size_t n = std::min(piece, data.size() - at);
        last = decoder.Decompress(data.data() + at, static_cast<uint32_t>(n));
        pieces.emplace_back(decoder.GetDecoded(), decoder.GetDecoded() + decoder.GetDecodedCount());
        if (last != SC_OK)
            break;
    }
    return pieces;
}

} // namespace

TEST(SampleCompressor, BlocksOfAWaveFile)
{
    SMTempFolder folder;
    std::string path = folder.File("long.wav");
    Samples samples = Music(70000, 1, 22050);
    ASSERT_TRUE(SMWriteWholeFile(path, WaveBytes(samples, 1, 22050, 16)));
    CSoundMemoryStream stream;
    ASSERT_TRUE(CompressWaveFile(path.c_str(), &stream, 60));
    const Bytes &data = stream.Bytes();
    ASSERT_GT(data.size(), 8u);
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 2), (Bytes{1, 0}));
    // The rate sits in the 8-byte stream header low byte first: 22050 is 0x5622.
    EXPECT_EQ(Bytes(data.begin() + 4, data.begin() + 8), (Bytes{0x22, 0x56, 0, 0}));
    std::vector<uint32_t> counts;
    // A block's size counts its own header, so adding it leads to the next block.
    for (size_t at = 8; at + GetBlockHeaderSize() <= data.size(); at += GetBlockSize(data.data() + at)) {
        counts.push_back(GetBlockCount(data.data() + at));
        EXPECT_EQ(GetBlockFlags(data.data() + at), 0x9800u | 60u);
    }
    // 70000 samples fill two blocks of 32768 and leave 4464; a block with count 0 closes the
    // stream.
    EXPECT_EQ(counts, (std::vector<uint32_t>{32768, 32768, 4464, 0}));

    ASSERT_TRUE(SMWriteWholeFile(path, WaveBytes({}, 1, 8000, 16)));
    CSoundMemoryStream empty;
    ASSERT_TRUE(CompressWaveFile(path.c_str(), &empty, 60));
    EXPECT_EQ(GetBlockHeaderSize(), 12u);
    // A wave without samples still gives a whole stream: the 8-byte header and the closing block,
    // 20 bytes.
    EXPECT_EQ(empty.Bytes().size(), 8u + GetBlockHeaderSize());
}

TEST(SampleCompressor, RefusesWhatIsNotPcmWave)
{
    SMTempFolder folder;
    Bytes wave = WaveBytes(Music(100, 1, 8000), 1, 8000, 16);
    struct Case
    {
        const char *Name;
        size_t Offset;
        uint8_t Value;
    };
    // A case changes one byte, the low one of its field, and leaves the rest of the file as it
    // was, so a refusal is due to that field.
    const Case cases[] = {
        {"not RIFF", 0, 'X'}, {"format tag 3", 20, 3}, {"three channels", 22, 3}, {"24 bits", 34, 24}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes damaged = wave;
        damaged[c.Offset] = c.Value;
        std::string path = folder.File("bad.wav");
        SMWriteWholeFile(path, damaged);
        CSoundMemoryStream stream;
        EXPECT_FALSE(CompressWaveFile(path.c_str(), &stream, 50));
    }
    CSoundMemoryStream stream;
    EXPECT_FALSE(CompressWaveFile(folder.File("missing.wav").c_str(), &stream, 50));
}

TEST(SampleCompressor, WaveRoundTripsAtSeveralQualities)
{
    SMTempFolder folder;
    for (const Material &m : Materials(folder)) {
        SCOPED_TRACE(m.Name);
        std::string in = folder.File("in.wav");
        ASSERT_TRUE(SMWriteWholeFile(in, WaveBytes(m.Data, m.Channels, m.Rate, m.Bits)));
        Samples reference = Widened(m.Data, m.Bits);
        // Qualities run upwards, and a step may lose at most 0.1 dB against the one before.
        // Starting from -1 puts the floor for quality 0 at -1.1 dB.
        double previous = -1.0;
        std::string line = m.Name + ":";
        for (uint32_t quality : {0u, 25u, 50u, 75u, 100u}) {
            CSoundMemoryStream packed;
            ASSERT_TRUE(CompressWaveFile(in.c_str(), &packed, quality));
            CSoundMemoryStream source(packed.Bytes());
            std::string out = folder.File("out.wav");
            ASSERT_TRUE(ExpandToWaveFile(&source, out.c_str()));
            SoundFormat format{};
            Samples back = ReadWave16(out, format);
            EXPECT_EQ(format.Channels, m.Channels);
            EXPECT_EQ(format.SampleRate, m.Rate);
            EXPECT_EQ(format.BitsPerSample, 16);
            ASSERT_EQ(back.size(), reference.size());
            double snr = Snr(reference, back);
            EXPECT_GE(snr, previous - 0.1) << quality;
            previous = snr;
            char figure[64];
            // The 8 bytes of the stream header are left out, so the figure gives the cost of the
            // blocks alone.
            std::snprintf(figure, sizeof figure, " q%u %.1f dB (%.2f bits/sample)", quality, snr,
                          8.0 * (packed.Bytes().size() - 8) / reference.size());
            line += figure;
        }
        EXPECT_GT(previous, 40.0);
        std::printf("SNR %s\n", line.c_str());
    }
}

TEST(SampleCompressor, LosslessSettingsGiveIdenticalSamples)
{
    SMTempFolder folder;
    for (const Material &m : Materials(folder)) {
        SCOPED_TRACE(m.Name);
        Samples reference = Widened(m.Data, m.Bits);
        // Bands belong here because the quality is 100; at a lower one they may lose detail, as
        // EveryFlagSetDecodesWhatWasCoded allows for.
        for (uint32_t flags :
             {SCF_DELTA | SCF_PLANES | SCF_BEST, SCF_PLANES | SCF_BEST, SCF_BANDS | SCF_BEST}) {
            CSampleCompressor encoder;
            ASSERT_EQ(encoder.InitEncoder(flags, 100), SC_OK);
            Bytes data;
            // Pieces of awkward sizes.
            for (size_t at = 0; at < reference.size(); at += 7919) {
                uint32_t n = static_cast<uint32_t>(std::min<size_t>(7919, reference.size() - at));
                ASSERT_EQ(encoder.Compress(reference.data() + at, n), SC_OK);
                data.insert(data.end(), encoder.GetOutput(), encoder.GetOutput() + encoder.GetOutputSize());
            }
            ASSERT_EQ(encoder.Finish(), SC_FINISHED);
            data.insert(data.end(), encoder.GetOutput(), encoder.GetOutput() + encoder.GetOutputSize());
            // Equality shows that the outputs copied after Compress and Finish join up without a
            // gap or a repeat.
            EXPECT_EQ(encoder.GetTotalBytes(), data.size());
            CSampleCompressor decoder;
            decoder.InitDecoder();
            int32_t last = 0;
            Samples back;
            for (const Samples &piece : DecodeAll(decoder, data, 5000, last))
                back.insert(back.end(), piece.begin(), piece.end());
            EXPECT_EQ(last, SC_FINISHED);
            EXPECT_EQ(back, reference);
        }
    }
}

TEST(SampleCompressor, ByteByByteDecodingGivesEachBlockOnItsLastByte)
{
    Samples samples = Music(40000, 1, 8000);
    CSampleCompressor encoder;
    encoder.InitEncoder(SC_SOUND_FLAGS, 70);
    encoder.Compress(samples.data(), static_cast<uint32_t>(samples.size()));
    Bytes data(encoder.GetOutput(), encoder.GetOutput() + encoder.GetOutputSize());
    // 40000 samples hold one full block, which Compress gives out at once. The other 7232 wait for
    // Finish, so the size here marks where the second block begins.
    uint32_t firstBlock = static_cast<uint32_t>(data.size());
    encoder.Finish();
    data.insert(data.end(), encoder.GetOutput(), encoder.GetOutput() + encoder.GetOutputSize());
    EXPECT_EQ(encoder.Compress(samples.data(), 10), SC_FINISHED);

    CSampleCompressor decoder;
    decoder.InitDecoder();
    int32_t last = 0;
    std::vector<Samples> pieces = DecodeAll(decoder, data, 1, last);
    EXPECT_EQ(last, SC_FINISHED);
    EXPECT_EQ(pieces.size(), data.size()); // 17 on the very last byte
    for (size_t i = 0; i < pieces.size(); ++i) {
        // With one byte per call, entry i belongs to byte i. The first block appears on its last
        // byte, and the second, with 7232 samples, just before the 12 bytes of the closing block.
        // Other calls must give nothing.
        size_t expected = i + 1 == firstBlock ? 32768 : 0;
        if (i + 1 == pieces.size() - 12)
            expected = 40000 - 32768;
        EXPECT_EQ(pieces[i].size(), expected) << i;
    }
    EXPECT_EQ(decoder.GetTotalSamples(), 40000u);
    // A finished decoder takes no more input, and its count must be 0 so that a caller can't
    // collect samples twice.
    EXPECT_EQ(decoder.Decompress(data.data(), 1), SC_FINISHED);
    EXPECT_EQ(decoder.GetDecodedCount(), 0u);
    EXPECT_EQ(decoder.EndDecoder(), SC_FINISHED);
}

TEST(SampleCompressor, DamagedStreamsStop)
{
    Samples samples = Music(5000, 1, 8000);
    CSampleCompressor encoder;
    encoder.InitEncoder(SC_SOUND_FLAGS, 50);
    encoder.Compress(samples.data(), static_cast<uint32_t>(samples.size()));
    encoder.Finish();
    // 5000 samples are less than a block, so the output after Finish holds the whole stream, with
    // the first block's header at offset 0.
    Bytes good(encoder.GetOutput(), encoder.GetOutput() + encoder.GetOutputSize());
    struct Case
    {
        const char *Name;
        size_t Offset;
        uint32_t Value;
    };
    // Size is the 32-bit field at offset 0, count the one at 4. 11 is one less than a header,
    // 32769 one more than a full block, and 4000 is a possible count that doesn't fit the 5000
    // samples coded.
    const Case cases[] = {
        {"size below the header", 0, 11}, {"count above a block", 4, 32769}, {"count too small", 4, 4000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes damaged = good;
        for (int i = 0; i < 4; ++i)
            damaged[c.Offset + i] = static_cast<uint8_t>(c.Value >> (8 * i));
        CSampleCompressor decoder;
        decoder.InitDecoder();
        EXPECT_EQ(decoder.Decompress(damaged.data(), static_cast<uint32_t>(damaged.size())), SC_DAMAGED);
        // Damage is reported once; after it the decoder answers as if finished.
        EXPECT_EQ(decoder.Decompress(damaged.data(), 1), SC_FINISHED);
    }
    std::mt19937 rng(2);
    for (int trial = 0; trial < 300; ++trial) {
        Bytes damaged = good;
        damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        size_t cut = trial % 3 == 0 ? rng() % damaged.size() : damaged.size();
        CSampleCompressor decoder;
        decoder.InitDecoder();
        int32_t last = 0;
        size_t total = 0;
        for (const Samples &piece :
             DecodeAll(decoder, Bytes(damaged.begin(), damaged.begin() + static_cast<long>(cut)), 777, last))
            total += piece.size();
        // A flipped bit may just change the sound, so the status isn't checked. What must hold is
        // that decoding ends and gives at most one full block beyond the 5000 samples, 37768 in
        // all.
        EXPECT_LE(total, samples.size() + 32768);
    }
}

TEST(SampleCompressor, ExpandRefusesDamagedData)
{
    SMTempFolder folder;
    std::string out = folder.File("out.wav");
    CSoundMemoryStream shortHeader(Bytes{1, 0, 0});
    EXPECT_FALSE(ExpandToWaveFile(&shortHeader, out.c_str()));
    // A whole header for 8000 Hz (0x1F40) with no closing block after it must count as a stream
    // cut short.
    CSoundMemoryStream noEnd(Bytes{1, 0, 0, 0, 0x40, 0x1F, 0, 0});
    EXPECT_FALSE(ExpandToWaveFile(&noEnd, out.c_str()));
}

namespace {

// Kinds of sound the coder was not tuned on: espeak-ng's speech brought to
// 8 and 16 kHz and to full scale by sox, music at 22 kHz, and stereo at 48 kHz, once with
// close channels and once with channels in opposite phase near full scale,
// whose interleaved neighbours differ by more than 16 bits can hold.
std::vector<Material> HeldOutMaterials(const SMTempFolder &folder)
{
    std::string speechPath = folder.File("held-out.wav");
    EXPECT_EQ(SMRunCommand("espeak-ng -w " + SMShellQuote(speechPath) +
                           " 'Four fine fellows fetched the sheep, and shouted at the quiet shore.'"),
              0);
    std::vector<Material> materials;
    for (uint32_t rate : {8000u, 16000u}) {
        std::string path = folder.File("speech" + std::to_string(rate) + ".wav");
        EXPECT_EQ(SMRunCommand("sox " + SMShellQuote(speechPath) + " -r " + std::to_string(rate) + " " +
                               SMShellQuote(path) + " gain -n"),
                  0);
        SoundFormat format{};
        Samples speech = ReadWave16(path, format);
        EXPECT_EQ(format.SampleRate, rate);
        EXPECT_GT(speech.size(), rate);
        materials.push_back({"speech " + std::to_string(rate / 1000) + " kHz", speech, 1, rate, 16});
    }
    materials.push_back({"music 22 kHz", Music(22050, 1, 22050), 1, 22050, 16});
    materials.push_back({"stereo 48 kHz", Music(24000, 2, 48000), 2, 48000, 16});
    Samples wide = Music(24000, 2, 48000);
    for (size_t i = 0; i + 1 < wide.size(); i += 2) {
        // Limiting to 32767 on both sides keeps -v within int16_t. A sample of 16000 becomes 28000
        // on the left and -28000 on the right, a step of 56000 between neighbours, so a difference
        // held in 16 bits would wrap.
        int32_t v = std::clamp(wide[i] * 7 / 4, -32767, 32767);
        wide[i] = static_cast<int16_t>(v);
        wide[i + 1] = static_cast<int16_t>(-v);
    }
    materials.push_back({"wide stereo 48 kHz", wide, 2, 48000, 16});
    return materials;
}

Samples RoundTrip(const Samples &input, uint32_t flags, uint32_t quality, int32_t &last)
{
    CSampleCompressor encoder;
    // The checks are EXPECT, since gtest's ASSERT macros return without a value and can't be used
    // in a function that returns one.
    EXPECT_EQ(encoder.InitEncoder(flags, quality), SC_OK);
    Bytes data;
    for (size_t at = 0; at < input.size(); at += 30011) {
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(30011, input.size() - at));
        EXPECT_EQ(encoder.Compress(input.data() + at, n), SC_OK);
        data.insert(data.end(), encoder.GetOutput(), encoder.GetOutput() + encoder.GetOutputSize());
    }
    EXPECT_EQ(encoder.Finish(), SC_FINISHED);
    data.insert(data.end(), encoder.GetOutput(), encoder.GetOutput() + encoder.GetOutputSize());
    CSampleCompressor decoder;
    decoder.InitDecoder();
    Samples back;
    for (const Samples &piece : DecodeAll(decoder, data, 9000, last))
        back.insert(back.end(), piece.begin(), piece.end());
    return back;
}

} // namespace

TEST(SampleCompressor, EveryFlagSetDecodesWhatWasCoded)
{
    SMTempFolder folder;
    const std::vector<Material> materials = HeldOutMaterials(folder);
    const uint32_t forms[] = {SCF_PLANES, SCF_DELTA, SCF_BANDS, SCF_QUANT};
    const uint32_t codings[] = {SCF_STORE, SCF_ARITH, SCF_ZLIB, SCF_BEST};
    // The bits of set choose entries of forms: set 5 is SCF_PLANES with SCF_BANDS. For 16 sets,
    // four codings at quality 100 and one at 40 make 80 settings, run on five materials.
    for (uint32_t set = 0; set < 16; ++set) {
        uint32_t form = 0;
        for (uint32_t f = 0; f < 4; ++f)
            if (set & (1u << f))
                form |= forms[f];
        for (uint32_t quality : {100u, 40u}) {
            // Byte codings change nothing in the samples: the lossy quality
            // tries only the one the sound method uses.
            for (uint32_t coding : codings) {
                if (quality != 100 && coding != SCF_BEST)
                    continue;
                const uint32_t flags = form | coding;
                // Bands are exact at quality 100; the transform quantiser
                // never is.
                const bool exact = (form & SCF_QUANT) == 0 && ((form & SCF_BANDS) == 0 || quality == 100);
                for (const Material &m : materials) {
                    SCOPED_TRACE(testing::Message() << m.Name << ", flags 0x" << std::hex << flags << std::dec
                                                    << ", quality " << quality);
                    int32_t last = SC_OK;
                    Samples back = RoundTrip(m.Data, flags, quality, last);
                    EXPECT_EQ(last, SC_FINISHED);
                    // Snr looks at the shorter length, so the sizes must agree before it runs.
                    ASSERT_EQ(back.size(), m.Data.size());
                    if (exact) {
                        EXPECT_TRUE(back == m.Data);
                    } else {
                        EXPECT_GT(Snr(m.Data, back), quality == 100 ? 50.0 : 20.0);
                    }
                }
            }
        }
    }
}
