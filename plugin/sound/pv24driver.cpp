/*
 * Runs whole sounds through the PV24 codec, from one wave file object to another. Encoding brings
 * the source to 8000 Hz mono where needed, codes it frame by frame and joins the 54-bit frames
 * without gaps through WriteStreamBits, whose writer keeps the leftover bits between frames.
 * Decoding feeds a small byte ring from the source, since frames rarely start on a byte boundary,
 * and calls the decoder until it reports each frame consumed. Both directions create one codec
 * handle and release it after the loop, also when a step in the loop fails.
 */
#include "pv24driver.h"

#include "byteorder.h"
#include "pv24codec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

namespace {

constexpr uint32_t PV24_READ_PIECE = 4096;
// Rates the converter takes: a header that claims more or less is damaged,
// and converting it would cost absurd memory and time.
constexpr uint32_t PV24_LOWEST_SOURCE_RATE = 1000;
constexpr uint32_t PV24_HIGHEST_SOURCE_RATE = 384000;

// The index counts samples, not bytes, so bytes 2 * i and 2 * i + 1 must exist.
int16_t SampleAt(const uint8_t *bytes, size_t i)
{
    return static_cast<int16_t>(GetU16LE(bytes + 2 * i));
}

// Every sample of the source as 16-bit values, 8-bit sources widened.
void ReadAllSamples(CWaveFile *source, std::vector<int16_t> &samples)
{
    // With widen set, 8-bit sources also arrive as two bytes per sample, so the code below handles
    // one layout.
    bool widen = source->GetFormat().BitsPerSample == 8;
    std::vector<uint8_t> bytes;
    uint8_t piece[PV24_READ_PIECE];
    uint32_t count = 0;
    while (source->Read(piece, PV24_READ_PIECE, &count, widen) && count > 0)
        bytes.insert(bytes.end(), piece, piece + count);
    // An odd byte at the end is dropped.
    samples.resize(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = SampleAt(bytes.data(), i);
}

// Both directions refuse the same calls before touching the codec.
bool CodecInfoFor(uint32_t tag, const CWaveFile *source, const CWaveFile *sink, CodecInfo &info)
{
    // The tests run left to right, so info is filled only when the tag and both files are
    // accepted.
    return tag == PV24_SOUND_TAG && source != nullptr && sink != nullptr && Pv24GetInfo(&info) == CODEC_OK;
}

// The frame borrows the storage of both vectors: they must outlive it and must not be resized
// while it is in use. Both ring positions start at 0, and the size of bits must fit 16 bits.
CodecFrame FrameOver(std::vector<int16_t> &samples, std::vector<uint8_t> &bits)
{
    CodecFrame frame{};
    frame.Samples = samples.data();
    frame.BitBuffer = bits.data();
    frame.BufferSize = static_cast<uint16_t>(bits.size());
    return frame;
}

double Sinc(double x)
{
    // The limit at zero is 1; the formula itself would divide 0 by 0 there.
    return x == 0.0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
}

} // namespace

// Filters with a windowed sinc, using either a table of ready taps per phase or, near the ends and
// for awkward rate ratios, the kernel directly. The output is emptied first, so early returns
// leave it empty, and in must not point into out.
void ResampleMono(const int16_t *in, size_t count, uint32_t fromRate, uint32_t toRate,
                  std::vector<int16_t> &out)
{
    out.clear();
    if (count == 0 || fromRate == 0 || toRate == 0)
        return;
    if (fromRate == toRate) {
        out.assign(in, in + count);
        return;
    }
    double step = static_cast<double>(fromRate) / toRate; // input samples per output sample
    // Rounded down: 100 samples from 48000 to 8000 Hz have a step of 6 and give 16.
    size_t outCount = static_cast<size_t>(std::floor(static_cast<double>(count) / step));
    if (outCount == 0)
        return;
    // Cut off a little below the lower Nyquist frequency, in cycles per input sample.
    double cutoff = 0.46 * std::min(1.0, static_cast<double>(toRate) / fromRate);
    // Lowering the rate widens the filter: about 17.4 input samples each side when the rate goes
    // up, about 95.9 from 44100 to 8000 Hz.
    double halfWidth = 8.0 / cutoff; // sixteen zero crossings each side
    // The Blackman-windowed sinc tabulated at 1/256 of an input sample, read
    // with linear interpolation.
    constexpr int PV24_KERNEL_STEPS = 256;
    // The spare entries hold zeros, so the kernel ends cleanly when interpolation runs past the
    // window.
    size_t tableHalf = static_cast<size_t>(std::ceil(halfWidth * PV24_KERNEL_STEPS)) + 2;
    std::vector<float> kernel(tableHalf + 1);
    for (size_t i = 0; i <= tableHalf; ++i) {
        double x = static_cast<double>(i) / PV24_KERNEL_STEPS;
        if (x >= halfWidth) {
            kernel[i] = 0.0f;
            continue;
        }
        double window =
            0.42 + 0.5 * std::cos(M_PI * x / halfWidth) + 0.08 * std::cos(2.0 * M_PI * x / halfWidth);
        kernel[i] = static_cast<float>(2.0 * cutoff * Sinc(2.0 * cutoff * x) * window);
    }
    // The kernel is symmetric, so only one half is stored and the sign of the distance is dropped.
    // A distance of -1.25 reads entry 320. The test against tableHalf also keeps index + 1 inside
    // the table.
    auto weightAt = [&](double distance) {
        double position = std::fabs(distance) * PV24_KERNEL_STEPS;
        size_t index = static_cast<size_t>(position);
        if (index >= tableHalf)
            return 0.0;
        double fraction = position - static_cast<double>(index);
        return kernel[index] + (kernel[index + 1] - kernel[index]) * fraction;
    };
    // One output sample straight from the kernel table; near the ends of the
    // input, where part of the filter falls outside it.
    auto direct = [&](size_t j) {
        double centre = static_cast<double>(j) * step;
        // The range of taps is cut to the samples that exist, which is what makes this path usable
        // at both ends of the input.
        int64_t first = std::max<int64_t>(static_cast<int64_t>(std::ceil(centre - halfWidth)), 0);
        int64_t last = std::min<int64_t>(static_cast<int64_t>(std::floor(centre + halfWidth)),
                                         static_cast<int64_t>(count) - 1);
        double sum = 0.0, weights = 0.0;
        for (int64_t i = first; i <= last; ++i) {
            double w = weightAt(static_cast<double>(i) - centre);
            sum += w * in[i];
            weights += w;
        }
        // Normalised by the weights, so that the level holds at the edges too.
        double value = weights != 0.0 ? sum / weights : 0.0;
        // The filter can overshoot the 16-bit range at steep edges, so the value is limited before
        // the cast; otherwise it would wrap to the opposite sign.
        return static_cast<int16_t>(std::clamp(std::lrint(value), -32768L, 32767L));
    };
    out.resize(outCount);

    // Output j lies at j * from / to input samples: its fraction repeats with
    // a period of to / gcd outputs, so each of those phases gets its taps,
    // normalised, once. A period longer than the output is not worth it.
    const uint64_t divisor = std::gcd(fromRate, toRate);
    const uint64_t phases = toRate / divisor;
    const uint64_t advance = fromRate / divisor; // input samples per period
    // From 44101 to 8000 Hz there would be 8000 phases, so a sound with fewer output samples than
    // that takes the direct path. The test also keeps the number of tap rows within the output
    // length.
    if (phases > outCount) {
        for (size_t j = 0; j < outCount; ++j)
            out[j] = direct(j);
        return;
    }
    // Taps from input offset -reach to +reach around the phase's integer part,
    // padded to whole groups of eight so that the sums vectorise.
    const auto reach = static_cast<int64_t>(std::ceil(halfWidth)) + 1;
    // From 44100 to 8000 Hz reach is 97, so 195 taps are padded to 200; the last five stay zero.
    const size_t width = (static_cast<size_t>(2 * reach + 1) + 7) / 8 * 8;
    std::vector<float> taps(static_cast<size_t>(phases) * width, 0.0f);
    std::vector<int64_t> whole(static_cast<size_t>(phases));
    for (uint64_t r = 0; r < phases; ++r) {
        // Whole part and fraction come from integers, so no rounding error builds up along the
        // sound. In the 441/80 case phase 1 lies at 5 and 41/80.
        whole[r] = static_cast<int64_t>(r * advance / phases);
        const double fraction = static_cast<double>(r * advance % phases) / static_cast<double>(phases);
        float *row = &taps[r * width];
        double weights = 0.0;
        // The weights are summed first so that each row can be scaled to a total of 1, which gives
        // the same level as the direct path.
        for (int64_t k = -reach; k <= reach; ++k)
            weights += weightAt(static_cast<double>(k) - fraction);
        for (int64_t k = -reach; k <= reach; ++k)
            row[k + reach] = weights != 0.0
                                 ? static_cast<float>(weightAt(static_cast<double>(k) - fraction) / weights)
                                 : 0.0f;
    }
    // The input as floats with room for the padded taps past its end.
    std::vector<float> samples(count + width, 0.0f);
    std::copy(in, in + count, samples.begin());
    for (size_t j = 0; j < outCount; ++j) {
        const uint64_t r = j % phases;
        // In the 441/80 case output 81 is phase 1 of the second period: 441 + 5 - 97 = 349 is its
        // first input sample.
        const int64_t start = static_cast<int64_t>(j / phases * advance) + whole[r] - reach;
        // If one of the real taps would fall outside the input, the direct path takes over, as it
        // renormalises over the samples that are left.
        if (start < 0 || start + 2 * reach >= static_cast<int64_t>(count)) {
            out[j] = direct(j);
            continue;
        }
        const float *row = &taps[r * width];
        const float *x = &samples[static_cast<size_t>(start)];
        // Eight independent partial sums let the compiler use vector instructions. Float addition
        // depends on its order, so regrouping these sums can change output samples.
        float lanes[8] = {};
        for (size_t k = 0; k < width; k += 8)
            for (size_t l = 0; l < 8; ++l)
                lanes[l] += row[k + l] * x[k + l];
        const float value =
            ((lanes[0] + lanes[4]) + (lanes[1] + lanes[5])) + ((lanes[2] + lanes[6]) + (lanes[3] + lanes[7]));
        out[j] = static_cast<int16_t>(std::clamp(std::lrint(value), -32768L, 32767L));
    }
}

// Joins frames lowest bit first. A first frame of 54 bits writes 6 bytes and leaves 6 bits
// pending; a second makes 60 bits, writes 7 bytes and leaves 4. The same writer must be passed for
// the whole stream.
bool WriteStreamBits(Pv24BitWriter &writer, const uint8_t *bits, CWaveFile *sink, uint32_t count, bool last)
{
    int p = writer.Count;
    unsigned a = writer.Pending;
    int64_t total = static_cast<int64_t>(count) + p;
    size_t i = 0;
    bool ok = true;
    // The loop stops at 8 bits, not below, so a full byte can stay pending with Count at 8: after
    // four frames, 216 bits, 26 bytes are written and the 27th waits. The shifts below handle a
    // Count of 8 as well.
    while (total > 8) {
        unsigned byte = bits[i++];
        a |= (byte << p) & 255;
        uint8_t out = static_cast<uint8_t>(a);
        // A refused byte is remembered but does not stop the loop, so the writer's state stays in
        // step with the frame.
        ok = sink->Write(&out, 1) && ok;
        a = p == 0 ? 0 : byte >> (8 - p);
        total -= 8;
    }
    // After the loop the pending byte already holds p bits; another source byte is read only if
    // the frame has bits beyond those.
    if (total > p)
        a |= (static_cast<unsigned>(bits[i]) << p) & 255;
    p = static_cast<int>(total);
    // Clears whatever lies above the valid bits, because the next frame is combined with them by
    // OR.
    a &= p >= 8 ? 255u : (1u << p) - 1;
    if (last && p >= 1) {
        uint8_t out = static_cast<uint8_t>(a);
        ok = sink->Write(&out, 1) && ok;
        a = 0;
        p = 0;
    }
    writer.Pending = static_cast<uint8_t>(a);
    writer.Count = p;
    return ok;
}

bool EncodeSoundPV24(uint32_t tag, CWaveFile *source, CWaveFile *sink)
{
    CodecInfo info;
    if (!CodecInfoFor(tag, source, sink, info))
        return false;
    const uint32_t frameLength = info.FrameLength;
    const uint32_t bitsPerFrame = info.BitsPerFrame[0];
    // 54 bits round up to 7 bytes.
    const uint32_t frameBytes = (bitsPerFrame + 7) / 8;
    std::vector<int16_t> samples(frameLength);
    std::vector<uint8_t> bitBuffer(frameBytes + 2, 0);
    std::vector<uint8_t> raw(2 * frameLength);

    // Sounds in another format are brought to 8000 Hz mono first; the codec
    // would otherwise code them at the wrong speed and pitch.
    const SoundFormat &format = source->GetFormat();
    // A channel count or rate of 0 counts as already suitable, so such a source is read without
    // conversion.
    bool direct = format.Channels <= 1 && (format.SampleRate == info.SampleRate || format.SampleRate == 0);
    // The limits apply only to sources that need conversion. A stereo source with rate 0 does, and
    // is refused here.
    if (!direct &&
        (format.SampleRate < PV24_LOWEST_SOURCE_RATE || format.SampleRate > PV24_HIGHEST_SOURCE_RATE))
        return false;
    std::vector<int16_t> converted;
    size_t convertedPosition = 0;
    if (!direct) {
        std::vector<int16_t> all;
        // Conversion needs the whole sound in memory; the raw and mono copies are released at the
        // end of this block, before coding starts.
        ReadAllSamples(source, all);
        uint16_t channels = std::max<uint16_t>(format.Channels, 1);
        // Samples that do not fill every channel at the end are dropped.
        std::vector<int16_t> mono(all.size() / channels);
        for (size_t i = 0; i < mono.size(); ++i) {
            // 32 bits are enough even for 65535 channels at full scale.
            int32_t sum = 0;
            for (uint16_t c = 0; c < channels; ++c)
                sum += all[i * channels + c];
            mono[i] = static_cast<int16_t>(sum / channels);
        }
        ResampleMono(mono.data(), mono.size(), format.SampleRate, info.SampleRate, converted);
    }

    CodecHandle *handle = nullptr;
    if (Pv24EncodeInit(&handle) != CODEC_OK)
        return false;
    CodecFrame frame = FrameOver(samples, bitBuffer);
    Pv24BitWriter writer;
    bool ok = true;
    bool last = false;
    bool widen = format.BitsPerSample == 8;
    while (!last && ok) {
        // Each frame is packed from the start of the buffer, so the write position afterwards is
        // the frame's length in bits.
        frame.WriteByte = 0;
        frame.WriteBit = 0;
        // Pads a short final frame with silence.
        std::fill(samples.begin(), samples.end(), int16_t{0});
        uint32_t got = 0;
        if (direct) {
            uint32_t count = 0;
            // A read may deliver less than asked, so reading goes on until the frame is full or
            // the source ends.
            while (got < raw.size() &&
                   source->Read(raw.data() + got, static_cast<uint32_t>(raw.size()) - got, &count, widen) &&
                   count > 0)
                got += count;
            got /= 2;
            for (uint32_t i = 0; i < got; ++i)
                samples[i] = SampleAt(raw.data(), i);
        } else {
            got = static_cast<uint32_t>(std::min<size_t>(frameLength, converted.size() - convertedPosition));
            std::copy_n(converted.begin() + static_cast<std::ptrdiff_t>(convertedPosition), got,
                        samples.begin());
            convertedPosition += got;
        }
        // The end shows only as a short frame, so a source of exactly two frames is coded as
        // three, the last one silent, and an empty source still gives one frame.
        last = got < frameLength;
        std::fill(bitBuffer.begin(), bitBuffer.end(), uint8_t{0});
        if (Pv24Encode(handle, &frame) != CODEC_OK) {
            ok = false;
            break;
        }
        // A 54-bit frame ends at byte 6, bit 6: 6 * 8 + 6.
        uint32_t count = frame.WriteByte * 8u + frame.WriteBit;
        ok = WriteStreamBits(writer, bitBuffer.data(), sink, count, last);
    }
    // Also reached when the loop stops on a failure, so the handle is always released once it
    // exists.
    if (Pv24EncodeFree(&handle) != CODEC_OK)
        ok = false;
    return ok;
}

bool DecodeSoundPV24(uint32_t tag, CWaveFile *source, CWaveFile *sink)
{
    CodecInfo info;
    if (!CodecInfoFor(tag, source, sink, info))
        return false;
    const uint32_t frameLength = info.FrameLength;
    const uint32_t bitsPerFrame = info.BitsPerFrame[0];
    const uint32_t frameBytes = (bitsPerFrame + 7) / 8;
    std::vector<int16_t> samples(frameLength);
    // 9 bytes for a 7-byte frame. A frame that starts inside a byte can touch 8 bytes, and one
    // more must stay free because equal positions mean empty.
    std::vector<uint8_t> ring(frameBytes + 2, 0);
    CodecHandle *handle = nullptr;
    if (Pv24DecodeInit(&handle) != CODEC_OK)
        return false;
    // If building the table fails, ok keeps the loop from using the pointer, and the handle is
    // still freed below.
    bool ok = Pv24BuildExtensions(handle) == CODEC_OK;
    CodecExtensions *extensions = Pv24GetExtensions(handle);
    CodecFrame frame = FrameOver(samples, ring);
    std::vector<uint8_t> out(2 * frameLength);
    bool ended = false;
    while (ok && !ended) {
        // Top the ring up to one frame's bytes past the read position.
        frame.WriteBit = 0;
        uint32_t size = frame.BufferSize;
        // A partly read byte does not count as available. With write at 7 and read at byte 6, bit
        // 6, nothing is available, so 7 bytes are fetched and 58 bits are ready.
        uint32_t available = (frame.WriteByte + size - frame.ReadByte) % size - (frame.ReadBit != 0 ? 1 : 0);
        // The cap at size - 1 keeps the write position from coming round to the read position.
        uint32_t wanted = frameBytes > available ? std::min(frameBytes - available, size - 1) : 0;
        for (uint32_t i = 0; i < wanted; ++i) {
            uint8_t byte = 0;
            uint32_t count = 0;
            if (!source->Read(&byte, 1, &count, false) || count == 0) {
                // The source may end while a whole frame is already in the ring, so decoding still
                // gets its turn. The ring holds at most 8 bytes, less than two frames, so none is
                // left behind.
                ended = true;
                break;
            }
            ring[frame.WriteByte] = byte;
            frame.WriteByte = static_cast<uint16_t>((frame.WriteByte + 1) % size);
        }
        // The zero bits that complete the last byte are no frame.
        if (Pv24BitsAvailable(&frame) < bitsPerFrame)
            break;
        // At a scale of 1 the gate drops no frames, so the sound keeps its length.
        if (extensions->SetTimeScale(handle, 1.0f) != CODEC_OK) {
            ok = false;
            break;
        }
        uint8_t consumed = 0;
        int calls = 0;
        do {
            // A decoder that never reports the frame consumed ends in failure after 16 accepted
            // calls instead of looping forever.
            if (Pv24Decode(handle, &frame) != CODEC_OK || ++calls > 16) {
                ok = false;
                break;
            }
            if (frame.SampleCount != 0) {
                for (uint32_t i = 0; i < frame.SampleCount; ++i) {
                    uint16_t v = static_cast<uint16_t>(samples[i]);
                    // Split by shifts, so the bytes are little-endian on any host.
                    out[2 * i] = static_cast<uint8_t>(v & 0xFF);
                    out[2 * i + 1] = static_cast<uint8_t>(v >> 8);
                }
                if (!sink->Write(out.data(), 2u * frame.SampleCount))
                    ok = false;
            }
            if (extensions->IsFrameConsumed(handle, &consumed) != CODEC_OK)
                ok = false;
        } while (ok && consumed == 0);
    }
    // This also deletes the extension table, so extensions must not be used afterwards.
    if (Pv24DecodeFree(&handle) != CODEC_OK)
        ok = false;
    return ok;
}
