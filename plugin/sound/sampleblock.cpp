/*
 * Packs sound samples and plain bytes into self-describing blocks and unpacks them again. Each
 * block starts with a header of size, count and flags, and the flags tell the decoder which form
 * to undo. The sample functions peel off one form at a time: differences recurse into an inner
 * sample block, bands and quantising go to their own coders, and the rest ends in byte blocks
 * nested inside the sample block. Byte blocks are stored, arithmetic coded or deflated. Encoders
 * append to the caller's vector, while a separate set of streaming zlib calls shares one
 * process-wide state and needs init, data, end in that order.
 */
#include "sampleblock.h"

#include "arithmeticcoder.h"
#include "bandcoder.h"
#include "byteorder.h"
#include "smprocess.h"
#include "transformquantiser.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

namespace {

// Encoder and decoder both pass this symbol count to the arithmetic coder, so a change here makes
// existing arithmetic-coded blocks unreadable.
constexpr int32_t SCF_ARITH_SYMBOLS = 257;
// Lets DecodeByteBlock tell an empty block that names no coding, which it accepts, from one that
// names a coding it cannot read.
constexpr uint32_t SCF_BYTE_CODINGS = SCF_STORE | SCF_ARITH | SCF_ZLIB | SCF_BEST;
// Output room assumed when a streaming init gets a room of zero or less. zlib then has no real
// bound to stop at, so the caller's buffer must be large enough for the whole result.
constexpr uInt SCF_ZLIB_ROOM = 0x7FFFFFFF;
// Byte blocks from this size on code their two trials side by side.
constexpr uint32_t SCF_SIDE_BY_SIDE = 4096;

// Takes an offset rather than a pointer because the vector may have reallocated while the payload
// was appended. It runs after the payload is in place, when the size is known.
void PutHeader(std::vector<uint8_t> &output, size_t at, uint32_t size, uint32_t count, uint32_t flags)
{
    SetBlockSize(output.data() + at, size);
    SetBlockCount(output.data() + at, count);
    SetBlockFlags(output.data() + at, flags);
}

bool ArithEncode(std::vector<uint8_t> &output, const uint8_t *bytes, uint32_t count)
{
    CArithmeticCoder coder;
    return coder.EncodeValues(output, reinterpret_cast<const int8_t *>(bytes), count, SCF_ARITH_SYMBOLS);
}

// Reads the header of a block that must lie within available bytes.
bool ReadHeader(const uint8_t *block, uint32_t available, uint32_t &size, uint32_t &count, uint32_t &flags)
{
    // The out parameters stay unset on this early exit, so callers must test the result before
    // using them. A size smaller than the header is refused below, which keeps the later
    // subtraction of SCF_HEADER_SIZE from wrapping.
    if (block == nullptr || available < SCF_HEADER_SIZE)
        return false;
    size = GetBlockSize(block);
    count = GetBlockCount(block);
    flags = GetBlockFlags(block);
    return size >= SCF_HEADER_SIZE && size <= available;
}

} // namespace

uint32_t GetBlockSize(const uint8_t *block)
{
    // The header is three little-endian 32-bit words: size at offset 0, count at 4, flags at 8.
    // The size includes the header itself. These accessors check no bounds, so the caller must own
    // a full header's worth of bytes.
    return GetU32LE(block);
}

uint32_t GetBlockCount(const uint8_t *block)
{
    return GetU32LE(block + 4);
}

uint32_t GetBlockFlags(const uint8_t *block)
{
    return GetU32LE(block + 8);
}

void SetBlockSize(uint8_t *block, uint32_t size)
{
    PutU32LE(block, size);
}

void SetBlockCount(uint8_t *block, uint32_t count)
{
    PutU32LE(block + 4, count);
}

void SetBlockFlags(uint8_t *block, uint32_t flags)
{
    PutU32LE(block + 8, flags);
}

// ---------------------------------------------------------------------------
// zlib.

// Each call has a stream of its own, so blocks may be coded on several
// threads at once.
uint32_t ZlibCompressBlock(std::vector<uint8_t> &output, const uint8_t *bytes, uint32_t count)
{
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, 15, 9, Z_FILTERED) != Z_OK)
        return 0;
    // The stream is appended after whatever the vector already holds. On failure the vector
    // returns to this length and the result is 0, a size no finished zlib stream can have.
    size_t start = output.size();
    try {
        output.resize(start + deflateBound(&z, count) + 64);
    } catch (const std::bad_alloc &) {
        deflateEnd(&z);
        output.resize(start);
        return 0;
    }
    // zlib keeps this raw pointer, so the vector must not be resized again until deflateEnd.
    z.next_out = output.data() + start;
    z.avail_out = static_cast<uInt>(output.size() - start);
    // Five parts, as a writer with a bounded input buffer hands them over.
    uint32_t part = (count + 4) / 5;
    bool ok = true;
    // The rounded-up division makes part at least 1 for a nonzero count, so the loop advances.
    // With count 13, part is 3 and the calls take 3, 3, 3, 3 and 1 bytes. With count 0 the loop is
    // skipped and Z_FINISH still writes a valid empty stream.
    for (uint32_t offset = 0; offset < count && ok; offset += part) {
        uint32_t n = std::min(part, count - offset);
        z.next_in = const_cast<uint8_t *>(bytes + offset);
        z.avail_in = n;
        ok = deflate(&z, Z_NO_FLUSH) == Z_OK && z.avail_in == 0;
    }
    ok = ok && deflate(&z, Z_FINISH) == Z_STREAM_END;
    uint32_t produced = static_cast<uint32_t>(z.total_out);
    deflateEnd(&z);
    output.resize(ok ? start + produced : start);
    return ok ? produced : 0;
}

uint32_t ZlibDecompressBlock(std::vector<uint8_t> &output, const uint8_t *stream, uint32_t length,
                             uint32_t limit)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return 0;
    size_t start = output.size();
    // One byte of room past the limit shows a stream that would produce more.
    output.resize(start + limit + 1);
    z.next_out = output.data() + start;
    z.avail_out = limit + 1;
    uint32_t part = (length + 9) / 10;
    int rc = Z_OK;
    // Input goes in up to ten parts: a length of 25 gives parts of 3 and a last one of 1. The loop
    // also stops at Z_STREAM_END, so bytes after the end of the stream are ignored.
    for (uint32_t offset = 0; offset < length && rc == Z_OK; offset += part) {
        z.next_in = const_cast<uint8_t *>(stream + offset);
        z.avail_in = std::min(part, length - offset);
        rc = inflate(&z, Z_PARTIAL_FLUSH);
        // Input left over after Z_OK means the output room ran out, so the stream holds more than
        // the limit allows.
        if (rc == Z_OK && z.avail_in != 0)
            rc = Z_BUF_ERROR;
    }
    if (rc == Z_OK)
        rc = inflate(&z, Z_FINISH);
    uint32_t produced = static_cast<uint32_t>(z.total_out);
    inflateEnd(&z);
    // A stream that yields fewer bytes than the limit still succeeds here; DecodeByteBlock
    // compares the result with its exact count.
    bool ok = rc == Z_STREAM_END && produced <= limit;
    output.resize(ok ? start + produced : start);
    return ok ? produced : 0;
}

namespace {

// State behind the ZlibStream functions: one deflater and one inflater for the whole process. The
// two directions are independent, but two streams of the same direction cannot be interleaved, and
// calls from several threads need outside locking. The open flags guard against using or ending a
// stream that was not initialised.
struct ZlibStreams
{
    z_stream Deflater{};
    z_stream Inflater{};
    bool DeflaterOpen = false;
    bool InflaterOpen = false;
};

ZlibStreams &Streams()
{
    static ZlibStreams streams;
    return streams;
}

} // namespace

// Returns true on failure, unlike the bool helpers above. A stream still open from an earlier run
// is dropped first so that its zlib memory is freed. The output pointer is kept across calls, so
// the buffer must stay valid until ZlibStreamDeflateEnd.
bool ZlibStreamDeflateInit(uint8_t *output, int32_t room)
{
    ZlibStreams &s = Streams();
    if (s.DeflaterOpen)
        deflateEnd(&s.Deflater);
    s.Deflater = z_stream{};
    s.DeflaterOpen = deflateInit2(&s.Deflater, 9, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY) == Z_OK;
    s.Deflater.next_out = output;
    s.Deflater.avail_out = room > 0 ? static_cast<uInt>(room) : SCF_ZLIB_ROOM;
    return !s.DeflaterOpen;
}

uint32_t ZlibStreamDeflate(const uint8_t *bytes, uint32_t count)
{
    ZlibStreams &s = Streams();
    if (!s.DeflaterOpen)
        return 0;
    s.Deflater.next_in = const_cast<uint8_t *>(bytes);
    s.Deflater.avail_in = count;
    if (deflate(&s.Deflater, Z_NO_FLUSH) != Z_OK || s.Deflater.avail_in != 0)
        return 0;
    // This is the running total since init, not the bytes added by this call.
    return static_cast<uint32_t>(s.Deflater.total_out);
}

int32_t ZlibStreamDeflateEnd()
{
    ZlibStreams &s = Streams();
    if (!s.DeflaterOpen)
        return 1;
    // Writes out what zlib still holds back, so the output buffer needs room left at this point.
    // The stream is closed whether or not this succeeds.
    bool ok = deflate(&s.Deflater, Z_FINISH) == Z_STREAM_END;
    deflateEnd(&s.Deflater);
    s.DeflaterOpen = false;
    return ok ? 0 : 1;
}

// Mirrors ZlibStreamDeflateInit, including the true result on failure and the need to keep the
// output buffer alive between calls.
bool ZlibStreamInflateInit(uint8_t *output, int32_t room)
{
    ZlibStreams &s = Streams();
    if (s.InflaterOpen)
        inflateEnd(&s.Inflater);
    s.Inflater = z_stream{};
    s.InflaterOpen = inflateInit(&s.Inflater) == Z_OK;
    s.Inflater.next_out = output;
    s.Inflater.avail_out = room > 0 ? static_cast<uInt>(room) : SCF_ZLIB_ROOM;
    return !s.InflaterOpen;
}

uint32_t ZlibStreamInflate(const uint8_t *bytes, uint32_t count)
{
    ZlibStreams &s = Streams();
    if (!s.InflaterOpen)
        return 0;
    s.Inflater.next_in = const_cast<uint8_t *>(bytes);
    s.Inflater.avail_in = count;
    int rc = inflate(&s.Inflater, Z_PARTIAL_FLUSH);
    // Z_STREAM_END is the normal result of the call that delivers the last bytes, so it counts as
    // success. The value returned is again the total since init.
    if (rc != Z_OK && rc != Z_STREAM_END)
        return 0;
    return static_cast<uint32_t>(s.Inflater.total_out);
}

int32_t ZlibStreamInflateEnd()
{
    ZlibStreams &s = Streams();
    if (!s.InflaterOpen)
        return 1;
    int rc = inflateEnd(&s.Inflater);
    s.InflaterOpen = false;
    return rc == Z_OK ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Byte blocks.

int32_t EncodeByteBlock(std::vector<uint8_t> &output, const uint8_t *bytes, uint32_t *size, uint32_t count,
                        uint32_t flags)
{
    // The header's space is reserved first so that the codings can append straight after it. The
    // flags are tested in the order arithmetic, zlib, store, best, and the first match wins. With
    // none of them set, the block is a bare header that still records the count.
    size_t at = output.size();
    output.resize(at + SCF_HEADER_SIZE);
    uint32_t recorded = flags;
    if (flags & SCF_ARITH) {
        if (!ArithEncode(output, bytes, count)) {
            output.resize(at);
            return -1;
        }
    } else if (flags & SCF_ZLIB) {
        // An empty stream would be a block that no reader can decode.
        if (ZlibCompressBlock(output, bytes, count) == 0) {
            output.resize(at);
            return -1;
        }
    } else if (flags & SCF_STORE) {
        output.insert(output.end(), bytes, bytes + count);
    } else if (flags & SCF_BEST) {
        std::vector<uint8_t> arith;
        std::vector<uint8_t> zlib;
        arith.reserve(count + 2000);
        zlib.reserve(count + 2000);
        // A coding that failed is not a candidate (zlib reports failure as size 0).
        // The zlib trial takes the longer: a block worth the thread runs it on
        // one of its own beside the arithmetic coding, which gives the same
        // two codings and so the same choice.
        bool haveZlib = false;
        auto zlibTrial = [&] { haveZlib = ZlibCompressBlock(zlib, bytes, count) != 0; };
        // While this thread runs, zlib and haveZlib belong to it. They may be read only after the
        // join, and destroying a std::thread that is still joinable would terminate the program.
        std::thread trial;
        if (count >= SCF_SIDE_BY_SIDE && SMUsableProcessorCount() > 1) {
            try {
                trial = std::thread(zlibTrial);
            } catch (const std::system_error &) {
                // Without a thread both codings run here.
            }
        }
        bool haveArith = false;
        try {
            haveArith = ArithEncode(arith, bytes, count);
        } catch (...) {
            // The trial's thread must end before its buffers go.
            if (trial.joinable())
                trial.join();
            output.resize(at);
            throw;
        }
        // Not joinable covers a small block, a single usable processor and a thread that failed to
        // start; the trial then runs here instead.
        if (trial.joinable())
            trial.join();
        else
            zlibTrial();
        // A coding qualifies if it is no larger than the raw bytes, and zlib wins a tie. For 5000
        // bytes, 3000 arithmetic against 3000 zlib picks zlib, 2900 against 3000 picks arithmetic,
        // and 5100 against 5200 stores the bytes. The header records the winner instead of
        // SCF_BEST, since the decoder needs the actual coding.
        bool arithFits = haveArith && arith.size() <= count;
        bool zlibFits = haveZlib && zlib.size() <= count;
        if (!arithFits && !zlibFits) {
            recorded = SCF_STORE;
            output.insert(output.end(), bytes, bytes + count);
        } else if (!arithFits || (zlibFits && arith.size() >= zlib.size())) {
            recorded = SCF_ZLIB;
            output.insert(output.end(), zlib.begin(), zlib.end());
        } else {
            recorded = SCF_ARITH;
            output.insert(output.end(), arith.begin(), arith.end());
        }
    }
    uint32_t blockSize = static_cast<uint32_t>(output.size() - at);
    PutHeader(output, at, blockSize, count, recorded);
    *size = blockSize;
    return 0;
}

int32_t DecodeByteBlock(const uint8_t *block, uint32_t available, std::vector<uint8_t> &bytes, uint32_t *size,
                        uint32_t *count)
{
    uint32_t blockSize, n, flags;
    bytes.clear();
    // The count is capped before it sizes any buffer. Size and count are handed back once the
    // header passes, even if the payload then fails, so callers must rely on the return value.
    if (!ReadHeader(block, available, blockSize, n, flags) || n > SCF_MAX_BYTES)
        return -1;
    *size = blockSize;
    *count = n;
    const uint8_t *payload = block + SCF_HEADER_SIZE;
    uint32_t payloadSize = blockSize - SCF_HEADER_SIZE;
    if (flags & SCF_ARITH) {
        bytes.resize(n);
        CArithmeticCoder coder;
        size_t position = 0;
        size_t decoded = 0;
        if (!coder.DecodeValues(payload, payloadSize, position, reinterpret_cast<int8_t *>(bytes.data()), n,
                                decoded, SCF_ARITH_SYMBOLS) ||
            decoded != n)
            return -1;
    } else if (flags & SCF_ZLIB) {
        if (ZlibDecompressBlock(bytes, payload, payloadSize, n) != n)
            return n == 0 ? 0 : -1;
    } else if (flags & SCF_STORE) {
        if (payloadSize < n)
            return -1;
        bytes.assign(payload, payload + n);
    } else if (n != 0 || (flags & SCF_BYTE_CODINGS) != 0) {
        // Reached by a nonempty block with no coding, or by one that names just SCF_BEST, which is
        // a request to the encoder and not a coding.
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Sample blocks.

int32_t EncodeSampleBlock(std::vector<uint8_t> &output, const int16_t *samples, uint32_t *size,
                          uint32_t count, uint32_t flags, CQuantiserState *state)
{
    size_t at = output.size();
    if (count == 0) {
        // An empty block is a header alone. Its flags are kept as given, and the decoder returns
        // before looking at them.
        output.resize(at + SCF_HEADER_SIZE);
        PutHeader(output, at, SCF_HEADER_SIZE, 0, flags);
        *size = SCF_HEADER_SIZE;
        return 0;
    }
    // Differences coded by a lossy form would add their errors up along the
    // block: such a block codes the samples themselves, and its header says
    // so.
    const bool lossy =
        (flags & SCF_QUANT) != 0 || ((flags & SCF_BANDS) != 0 && (flags & SCF_QUALITY_MASK) < 100);
    // With SCF_BANDS at quality 90 the difference flag is dropped; at quality 100 it stays, unless
    // SCF_QUANT is also set.
    if (lossy)
        flags &= ~SCF_DELTA;
    // The forms are tried in the order the decoder reads them: differences
    // first, coded as an inner block by the rest of the flags.
    if (flags & SCF_DELTA) {
        output.resize(at + SCF_HEADER_SIZE);
        uint32_t inner = 0;
        try {
            std::vector<int16_t> differences(count);
            // The first entry is the sample itself, which gives the decoder its starting value.
            // The others wrap modulo 65536, so no step is too large: 30000 followed by -30000
            // stores 5536, and 30000 + 5536 = 35536 reads back as -30000.
            differences[0] = samples[0];
            for (uint32_t i = 1; i < count; ++i)
                differences[i] = static_cast<int16_t>(static_cast<uint16_t>(samples[i]) -
                                                      static_cast<uint16_t>(samples[i - 1]));
            // Clearing SCF_DELTA ends the recursion after one level. The inner block is appended
            // behind the header space reserved above.
            if (EncodeSampleBlock(output, differences.data(), &inner, count, flags & ~SCF_DELTA, state) !=
                0) {
                output.resize(at);
                return -1;
            }
        } catch (const std::bad_alloc &) {
            output.resize(at);
            return -1;
        }
        // The outer header keeps the requested flags, while the inner one names the form really
        // used. The decoder acts on SCF_DELTA alone at this level, so the two may differ.
        PutHeader(output, at, SCF_HEADER_SIZE + inner, count, flags);
        *size = SCF_HEADER_SIZE + inner;
        return 0;
    }
    if (flags & SCF_BANDS) {
        // Results other than SCB_OUT_OF_RANGE, errors included, are final and go straight to the
        // caller.
        int32_t result = EncodeBandBlock(output, samples, size, count, flags);
        if (result != SCB_OUT_OF_RANGE)
            return result;
        // Bands cannot hold these samples exactly: the block takes the next
        // form its flags allow, which its header then names.
        flags &= ~SCF_BANDS;
    }
    if (flags & SCF_QUANT)
        return EncodeQuantBlock(state, output, samples, size, count, flags);
    output.resize(at + SCF_HEADER_SIZE);
    uint32_t inner = 0;
    try {
        // The high bytes form one byte block and the low bytes a second, in that order. Sample -2
        // is 0xFFFE, so it gives 0xFF to the first and 0xFE to the second. Under SCF_BEST the two
        // may end up with different codings.
        if (flags & SCF_PLANES) {
            std::vector<uint8_t> high(count), low(count);
            for (uint32_t i = 0; i < count; ++i) {
                uint16_t s = static_cast<uint16_t>(samples[i]);
                high[i] = static_cast<uint8_t>(s >> 8);
                low[i] = static_cast<uint8_t>(s);
            }
            uint32_t first = 0, second = 0;
            if (EncodeByteBlock(output, high.data(), &first, count, flags) != 0 ||
                EncodeByteBlock(output, low.data(), &second, count, flags) != 0)
                return -1;
            inner = first + second;
        } else {
            // Two bytes per sample, low byte first.
            std::vector<uint8_t> bytes(2 * static_cast<size_t>(count));
            for (uint32_t i = 0; i < count; ++i)
                PutU16LE(bytes.data() + 2 * i, static_cast<uint16_t>(samples[i]));
            // The inner count is in bytes, the outer one in samples: 1000 samples make an inner
            // count of 2000, which the decoder checks.
            if (EncodeByteBlock(output, bytes.data(), &inner, 2 * count, flags) != 0)
                return -1;
        }
    } catch (const std::bad_alloc &) {
        output.resize(at);
        return -1;
    }
    PutHeader(output, at, SCF_HEADER_SIZE + inner, count, flags);
    *size = SCF_HEADER_SIZE + inner;
    return 0;
}

int32_t DecodeSampleBlock(const uint8_t *block, uint32_t available, std::vector<int16_t> &samples,
                          uint32_t *size, uint32_t *count, CQuantiserState *state)
{
    uint32_t blockSize, n, flags;
    samples.clear();
    if (!ReadHeader(block, available, blockSize, n, flags) || n > SCF_MAX_SAMPLES)
        return -1;
    *size = blockSize;
    *count = n;
    // Leaving here also guarantees that the difference path below has a first element to read.
    if (n == 0)
        return 0;
    if (flags & SCF_DELTA) {
        std::vector<int16_t> differences;
        uint32_t innerSize = 0, innerCount = 0;
        // The inner block is offered just the bytes inside this one, so its header cannot claim
        // data beyond the outer block.
        if (DecodeSampleBlock(block + SCF_HEADER_SIZE, blockSize - SCF_HEADER_SIZE, differences, &innerSize,
                              &innerCount, state) != 0 ||
            innerCount != n)
            return -1;
        samples.resize(n);
        samples[0] = differences[0];
        for (uint32_t i = 1; i < n; ++i)
            samples[i] = static_cast<int16_t>(static_cast<uint16_t>(samples[i - 1]) +
                                              static_cast<uint16_t>(differences[i]));
        return 0;
    }
    // Bands and quantised blocks receive the whole block with its header, unlike the nested forms,
    // which start behind it.
    if (flags & SCF_BANDS)
        return DecodeBandBlock(block, blockSize, samples, size, count);
    if (flags & SCF_QUANT)
        return DecodeQuantBlock(state, block, blockSize, samples, size, count);
    const uint8_t *at = block + SCF_HEADER_SIZE;
    uint32_t left = blockSize - SCF_HEADER_SIZE;
    if (flags & SCF_PLANES) {
        std::vector<uint8_t> high, low;
        uint32_t highSize = 0, highCount = 0, lowSize = 0, lowCount = 0;
        // The left-hand call must run first, since it supplies highSize, the offset of the low
        // plane. A successful decode means highSize is at most left, so the subtraction cannot
        // wrap.
        if (DecodeByteBlock(at, left, high, &highSize, &highCount) != 0 ||
            DecodeByteBlock(at + highSize, left - highSize, low, &lowSize, &lowCount) != 0)
            return -1;
        // Planes of another length than the block's count would leave
        // samples undefined or run past the arrays.
        if (highCount != n || lowCount != n) {
            return -1;
        }
        samples.resize(n);
        for (uint32_t i = 0; i < n; ++i)
            samples[i] = static_cast<int16_t>(static_cast<uint16_t>(high[i] << 8 | low[i]));
        return 0;
    }
    std::vector<uint8_t> bytes;
    uint32_t innerSize = 0, innerCount = 0;
    if (DecodeByteBlock(at, left, bytes, &innerSize, &innerCount) != 0 || innerCount != 2 * n)
        return -1;
    samples.resize(n);
    // Rebuilds each sample from its low byte first, the order in which EncodeSampleBlock wrote
    // them.
    for (uint32_t i = 0; i < n; ++i)
        samples[i] = static_cast<int16_t>(GetU16LE(bytes.data() + 2 * i));
    return 0;
}
