/*
 * Turns the fitted curves of a node's seven channels into piece records and rebuilds key matrices
 * from such records. EncodeSpline fits the channels, writes the header values and lets
 * WritePieceRecords interleave the pieces pass by pass. DecodeSpline finds the track, and
 * SplineDecoder repeats the same passes, turning records into samples and samples into matrices.
 * Records carry neither channel nor piece number, so both sides must walk the channels and
 * ProgressiveOrder identically; a change on one side needs the same change on the other.
 */
#include "splineprogram.h"

#include "byteorder.h"
#include "chunkstream.h"
#include "keytrack.h"
#include "matrix4.h"
#include "movable.h"
#include "namednode.h"
#include "quaternion.h"
#include "smpaths.h"
#include "splinechannel.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

// Header word positions.
constexpr int32_t ZANIMATION_HEADER_POSITION_COUNTS = 0;
constexpr int32_t ZANIMATION_HEADER_LAST_POSITION = 3;
constexpr int32_t ZANIMATION_HEADER_ROTATION_COUNTS = 6;
constexpr int32_t ZANIMATION_HEADER_LAST_QUATERNION = 10;
constexpr int32_t ZANIMATION_HEADER_NODE_ID = 14;
// The smallest record: the short form's two words.
constexpr int32_t ZANIMATION_SHORT_RECORD_BYTES = 8;

// Channels 0 to 2 are the position, 3 to 6 the quaternion: channel 4 has its count in word 6 + 4 -
// 3 = 7.
int32_t CountWord(int32_t channel)
{
    return channel < 3 ? ZANIMATION_HEADER_POSITION_COUNTS + channel
                       : ZANIMATION_HEADER_ROTATION_COUNTS + channel - 3;
}

int32_t LastValueWord(int32_t channel)
{
    return channel < 3 ? ZANIMATION_HEADER_LAST_POSITION + channel
                       : ZANIMATION_HEADER_LAST_QUATERNION + channel - 3;
}

// Pass r writes the r-th piece of each channel's progressive order; a channel with fewer pieces
// drops out of later passes. Two channels with counts 1 and 3 give two records in pass 0, then one
// in each of passes 1 and 2.
void WritePieceRecords(CSplineTempStream &stream, const std::unique_ptr<CCubicCurve> (&curves)[7])
{
    std::vector<const CCubicPiece *> pieces[ZANIMATION_SPLINE_CHANNELS];
    std::vector<int32_t> orders[ZANIMATION_SPLINE_CHANNELS];
    for (int32_t k = 0; k < ZANIMATION_SPLINE_CHANNELS; ++k) {
        for (const CCubicPiece *p = curves[k]->GetHead(); p; p = p->Next)
            pieces[k].push_back(p);
        orders[k] = ProgressiveOrder(static_cast<int32_t>(pieces[k].size()));
    }
    for (size_t r = 0;; ++r) {
        bool any = false;
        for (int32_t k = 0; k < ZANIMATION_SPLINE_CHANNELS; ++k) {
            if (r >= pieces[k].size())
                continue;
            WritePieceRecord(stream, *pieces[k][static_cast<size_t>(orders[k][r])]);
            any = true;
        }
        if (!any)
            break;
    }
}

// One record as the decoder holds it.
struct PieceRecord
{
    bool Filled = false;
    int32_t Start = 0;
    float Value = 0.0f;
    float A = 0.0f;
    float B = 0.0f;
};

bool ReadWord(CChunkStream &stream, uint32_t &word)
{
    int32_t value = 0;
    if (stream.ReadLong(value) != 1)
        return false;
    word = static_cast<uint32_t>(value);
    return true;
}

// The first word alone decides the length: 0x80000007 opens a two-word record starting at 7,
// 0x00000007 a four-word one. Filled is set only after the last word, so a record cut short does
// not count as filled.
bool ReadPieceRecord(CChunkStream &stream, PieceRecord &record)
{
    uint32_t first = 0, value = 0;
    if (!ReadWord(stream, first) || !ReadWord(stream, value))
        return false;
    record.Value = std::bit_cast<float>(value);
    if (first & ZANIMATION_SPLINE_SHORT_RECORD) {
        record.Start = static_cast<int32_t>(first & ~ZANIMATION_SPLINE_SHORT_RECORD);
        record.A = record.B = 0.0f;
    } else {
        uint32_t a = 0, b = 0;
        if (!ReadWord(stream, a) || !ReadWord(stream, b))
            return false;
        record.Start = static_cast<int32_t>(first);
        record.A = std::bit_cast<float>(a);
        record.B = std::bit_cast<float>(b);
    }
    record.Filled = true;
    return true;
}

class SplineDecoder
{
  public:
    SplineDecoder(const CSplineHeader &header, CKeyTrack *track, CSplineWorldLock *lock)
        : FHeader(header), FTrack(track), FLock(lock), FN(track->GetKeyCount())
    {
        for (auto &v : FValues)
            v.assign(static_cast<size_t>(FN) + 1, 0.0f);
        for (auto &d : FDone)
            d.assign(static_cast<size_t>(FN) + 1, 0);
        FCommitted.assign(static_cast<size_t>(FN) + 1, 0);
    }

    // Every count fits in the node's keys (starts ascend below N) and in
    // the bytes that remain.
    bool CountsFit(const CChunkStream &stream)
    {
        int64_t records = 0;
        for (int32_t k = 0; k < ZANIMATION_SPLINE_CHANNELS; ++k) {
            const uint32_t count = FHeader[static_cast<size_t>(CountWord(k))];
            if (count > static_cast<uint32_t>(FN))
                return false;
            FCounts[k] = static_cast<int32_t>(count);
            records += count;
        }
        // Two words are the least a record takes, so counts adding up to 100 need 800 bytes. The
        // check bounds what Run allocates, and the 64-bit sum cannot overflow.
        return records * ZANIMATION_SHORT_RECORD_BYTES <= stream.GetRemaining();
    }

    // Needs the counts that CountsFit stored. A piece can be evaluated only once its successor's
    // start and value are known, so records wait in slots until FillAround finds a complete pair.
    // Keys are committed along the way.
    CSplineDecodeResult Run(CChunkStream &stream)
    {
        for (int32_t k = 0; k < ZANIMATION_SPLINE_CHANNELS; ++k) {
            FOrders[k] = ProgressiveOrder(FCounts[k]);
            FSlots[k].assign(static_cast<size_t>(FCounts[k]) + 1, PieceRecord{});
        }
        for (int32_t r = 0;; ++r) {
            bool any = false;
            for (int32_t k = 0; k < ZANIMATION_SPLINE_CHANNELS; ++k) {
                if (r >= FCounts[k])
                    continue;
                any = true;
                const int32_t q = FOrders[k][static_cast<size_t>(r)];
                PieceRecord record;
                if (!ReadPieceRecord(stream, record) || !InOrder(k, q, record.Start))
                    return CSplineDecodeResult::BadRecord;
                FSlots[k][static_cast<size_t>(q)] = record;
                if (FillAround(k, q))
                    CommitCovered();
            }
            if (!any)
                break;
        }
        // A channel's last piece has no successor, so it runs to key N - 1 and takes its end value
        // from the header. The range ends at FN, which is exclusive, so that the final key is set
        // too. A channel without pieces stays uncovered, and then no key is committed.
        for (int32_t k = 0; k < ZANIMATION_SPLINE_CHANNELS; ++k) {
            if (FCounts[k] == 0)
                continue;
            const PieceRecord &last = FSlots[k][static_cast<size_t>(FCounts[k] - 1)];
            const float end = std::bit_cast<float>(FHeader[static_cast<size_t>(LastValueWord(k))]);
            Fill(k, CCubicPiece(last.Start, FN - 1, last.Value, end, last.A, last.B), last.Start, FN);
        }
        CommitCovered();
        return CSplineDecodeResult::Done;
    }

  private:
    // A start below N that lies between the starts of the nearest filled
    // slots on either side.
    bool InOrder(int32_t k, int32_t q, int32_t start) const
    {
        if (start < 0 || start >= FN)
            return false;
        // Slots arrive out of sequence, so empty ones are skipped. With slot 1 at 10 and slot 4 at
        // 20, slot 2 may start at 11 to 19; an equal start is refused, which keeps starts strictly
        // ascending.
        const auto &slots = FSlots[k];
        for (int32_t p = q - 1; p >= 0; --p)
            if (slots[static_cast<size_t>(p)].Filled)
                return slots[static_cast<size_t>(p)].Start < start && NextAbove(k, q, start);
        return NextAbove(k, q, start);
    }

    bool NextAbove(int32_t k, int32_t q, int32_t start) const
    {
        const auto &slots = FSlots[k];
        for (int32_t p = q + 1; p < FCounts[k]; ++p)
            if (slots[static_cast<size_t>(p)].Filled)
                return slots[static_cast<size_t>(p)].Start > start;
        return true;
    }

    // Evaluates the piece over [from, to) where the channel is not yet set.
    bool Fill(int32_t k, const CCubicPiece &piece, int32_t from, int32_t to)
    {
        bool any = false;
        // The upper bound is exclusive because that index belongs to the next piece: starts 4 and
        // 9 set samples 4 to 8.
        for (int32_t i = std::max(from, 0); i < std::min(to, FN); ++i) {
            if (FDone[k][static_cast<size_t>(i)])
                continue;
            FValues[k][static_cast<size_t>(i)] = static_cast<float>(piece.Evaluate(i));
            FDone[k][static_cast<size_t>(i)] = 1;
            any = true;
        }
        return any;
    }

    bool FillBetween(int32_t k, int32_t q)
    {
        const PieceRecord &a = FSlots[k][static_cast<size_t>(q)];
        const PieceRecord &b = FSlots[k][static_cast<size_t>(q) + 1];
        Fill(k, CCubicPiece(a.Start, b.Start, a.Value, b.Value, a.A, a.B), a.Start, b.Start);
        return true;
    }

    // One record can complete two pieces: its own when the next slot is filled, and the one before
    // when that slot is filled. With five pieces arriving as 1, 2, 3, 4, 0, record 2 completes
    // piece 1 and record 0 piece 0; piece 4 waits for the end of Run.
    bool FillAround(int32_t k, int32_t q)
    {
        bool evaluated = false;
        const auto &slots = FSlots[k];
        if (q < FCounts[k] - 1 && slots[static_cast<size_t>(q) + 1].Filled)
            evaluated |= FillBetween(k, q);
        if (q > 0 && slots[static_cast<size_t>(q) - 1].Filled)
            evaluated |= FillBetween(k, q - 1);
        return evaluated;
    }

    // Scans the whole track, since one piece can cover many keys, and skips those already
    // committed. A key before some channel's first start is never covered and keeps the matrix it
    // had.
    void CommitCovered()
    {
        for (int32_t i = 0; i < FN; ++i) {
            if (FCommitted[static_cast<size_t>(i)])
                continue;
            bool covered = true;
            for (int32_t k = 0; k < ZANIMATION_SPLINE_CHANNELS && covered; ++k)
                covered = FDone[k][static_cast<size_t>(i)] != 0;
            if (covered)
                Commit(i);
        }
    }

    void Commit(int32_t i)
    {
        const size_t at = static_cast<size_t>(i);
        CQuaternion q(FValues[3][at], FValues[4][at], FValues[5][at], FValues[6][at]);
        // The channels are fitted apart; their quaternion is a rotation
        // only once it is a unit again.
        const float length = std::sqrt(q.Dot(q));
        // A zero, infinite or NaN length fails this test, and the quaternion goes on unscaled
        // instead of being divided by it.
        if (length > 0.0f && std::isfinite(length))
            q.ScaleBy(1.0f / length);
        CMatrix4 m;
        q.ToMatrix(m);
        // The position goes in after the transpose; written before it, elements 3, 7 and 11 would
        // move to 12, 13 and 14.
        m.Transpose();
        m.m[3] = FValues[0][at];
        m.m[7] = FValues[1][at];
        m.m[11] = FValues[2][at];
        // The arithmetic is done by now, so the lock is held for one matrix copy at a time and not
        // while records are read.
        if (FLock)
            FLock->Lock();
        if (CTrackKey *key = FTrack->GetKeyByIndex(static_cast<uint32_t>(i)))
            std::memcpy(key->Matrix, m.m, sizeof m.m);
        if (FLock)
            FLock->Unlock();
        FCommitted[at] = 1;
    }

    const CSplineHeader &FHeader;
    TCheckedPtr<CKeyTrack, "(anonymous namespace)::SplineDecoder::FTrack"> FTrack;
    CSplineWorldLock *FLock;
    int32_t FN;
    int32_t FCounts[ZANIMATION_SPLINE_CHANNELS] = {};
    std::vector<int32_t> FOrders[ZANIMATION_SPLINE_CHANNELS];
    std::vector<PieceRecord> FSlots[ZANIMATION_SPLINE_CHANNELS];
    std::vector<float> FValues[ZANIMATION_SPLINE_CHANNELS];
    std::vector<uint8_t> FDone[ZANIMATION_SPLINE_CHANNELS];
    std::vector<uint8_t> FCommitted;
};

} // namespace

CSplineTempStream::~CSplineTempStream()
{
    Close();
}

bool CSplineTempStream::Open(const CTempFileRegistrar &registrar, const std::string &folder)
{
    Close();
    FByteCount = 0;
    FFailed = false;
    const std::string base = folder.empty() ? SMUserFolder(SMUserFolderKind::Cache) : folder;
    if (base.empty())
        return false;
    std::string name = base + (base.back() == '/' ? "" : "/") + SM_TEMPORARY_SPLINE_NAME;
    // mkstemp creates the file under a unique name and writes that name over the X's in place, so
    // name holds the real path from here on.
    const int descriptor = mkstemp(name.data());
    if (descriptor < 0)
        return false;
    FFile = fdopen(descriptor, "wb");
    // Without a FILE to own it, the descriptor is closed here, and the file is removed because the
    // registrar has not been told of it.
    if (!FFile) {
        close(descriptor);
        std::remove(name.c_str());
        return false;
    }
    FPath = name;
    if (registrar)
        registrar(FPath.c_str());
    return true;
}

// Writes are buffered, so a full disk may show only in the flush or the close; both feed FFailed.
// A second call repeats the result.
bool CSplineTempStream::Close()
{
    if (!FFile)
        return !FFailed;
    if (std::fflush(FFile) != 0)
        FFailed = true;
    if (std::fclose(FFile) != 0)
        FFailed = true;
    FFile = nullptr;
    return !FFailed;
}

// A failure sticks until the next Open, so the writers return nothing and the outcome can be
// checked once at the end. Writing without an open file also fails.
void CSplineTempStream::Put(const uint8_t *bytes, size_t n)
{
    if (!FFile || std::fwrite(bytes, 1, n, FFile) != n)
        FFailed = true;
}

// Counts 4, not 5, as the type byte is left out. The 15 header values thus add 60, a full piece
// record 16 and a short one 8.
void CSplineTempStream::WriteTypedLong(uint32_t value)
{
    uint8_t bytes[5] = {ZANIMATION_TYPED_LONG};
    PutU32LE(bytes + 1, value);
    Put(bytes, sizeof bytes);
    FByteCount += 4;
}

void CSplineTempStream::WriteTypedShort(uint16_t value)
{
    uint8_t bytes[3] = {ZANIMATION_TYPED_SHORT};
    PutU16LE(bytes + 1, value);
    Put(bytes, sizeof bytes);
    FByteCount += 2;
}

void CSplineTempStream::WriteTypedFloat(float value)
{
    uint8_t bytes[5] = {ZANIMATION_TYPED_FLOAT};
    PutU32LE(bytes + 1, std::bit_cast<uint32_t>(value));
    Put(bytes, sizeof bytes);
    FByteCount += 4;
}

void CSplineTempStream::WriteTypedByte(uint8_t value)
{
    const uint8_t bytes[2] = {ZANIMATION_TYPED_BYTE, value};
    Put(bytes, sizeof bytes);
    FByteCount += 1;
}

void CSplineTempStream::WriteTypedFlag(uint8_t value)
{
    const uint8_t bytes[2] = {ZANIMATION_TYPED_FLAG, value};
    Put(bytes, sizeof bytes);
    FByteCount += 1;
}

void CSplineTempStream::WriteRawByte(uint8_t value)
{
    Put(&value, 1);
}

void WritePieceRecord(CSplineTempStream &stream, const CCubicPiece &piece)
{
    const int32_t s = piece.StartFrame;
    // A piece one index long is evaluated only at its start, so the value there is enough and a
    // and b are left out. The last piece has no Next and takes the full form, even when it covers
    // a single key.
    if (piece.Next && piece.Next->StartFrame == s + 1) {
        stream.WriteTypedLong(static_cast<uint32_t>(s) | ZANIMATION_SPLINE_SHORT_RECORD);
        stream.WriteTypedFloat(static_cast<float>(piece.Evaluate(s)));
        return;
    }
    stream.WriteTypedLong(static_cast<uint32_t>(s));
    stream.WriteTypedFloat(piece.StartValue);
    stream.WriteTypedFloat(piece.A);
    stream.WriteTypedFloat(piece.B);
}

// Spreads the early records over the whole channel. For n = 16 the order is 4, 5, 12, 13, then 2,
// 3, 6, 7, 10, 11, 14, 15, then 1, 9, and last 0, 8.
std::vector<int32_t> ProgressiveOrder(int32_t n)
{
    std::vector<int32_t> order;
    if (n <= 0)
        return order;
    order.reserve(static_cast<size_t>(n));
    if (n < 5) {
        for (int32_t i = 0; i < n; ++i)
            order.push_back(i);
        return order;
    }
    std::vector<uint8_t> marked(static_cast<size_t>(n), 0);
    int32_t step = n / 2;
    int32_t h = step / 2;
    while (h > 0) {
        for (int32_t i = h; i < n; i += step) {
            if (marked[static_cast<size_t>(i)])
                continue;
            marked[static_cast<size_t>(i)] = 1;
            order.push_back(i);
            // A piece is complete only with its successor, so the neighbour follows at once: after
            // 4 and 5 the decoder can evaluate piece 4.
            if (i < n - 1 && !marked[static_cast<size_t>(i) + 1]) {
                marked[static_cast<size_t>(i) + 1] = 1;
                order.push_back(i + 1);
            }
        }
        step = h;
        h /= 2;
    }
    // The strides begin at h, so index 0 and some others are left over; without them a decoder
    // slot would stay empty.
    for (int32_t i = 0; i < n; ++i)
        if (!marked[static_cast<size_t>(i)])
            order.push_back(i);
    return order;
}

// The values must come out in the order of the header words, because nothing in the stream names
// them. One fitter serves all channels, so its kind and threshold are set before the channels they
// apply to.
bool EncodeSpline(const CKeyTrack *track, uint32_t nodeId, CSplineTempStream &stream)
{
    if (!stream.IsOpen())
        return false;
    std::unique_ptr<CCubicCurve> curves[ZANIMATION_SPLINE_CHANNELS];
    CSplineChannelFitter fitter;
    fitter.Track = track;
    fitter.ChannelKind = CSplineChannelFitter::Kind::Position;
    fitter.Threshold = ZANIMATION_SPLINE_THRESHOLD;
    for (int32_t c = 0; c < 3; ++c)
        curves[c] = fitter.FitChannel(c);
    fitter.ChannelKind = CSplineChannelFitter::Kind::Rotation;
    for (int32_t c = 0; c < 3; ++c)
        curves[3 + c] = fitter.FitChannel(c);
    fitter.Threshold = ZANIMATION_SPLINE_THRESHOLD_W;
    curves[6] = fitter.FitChannel(3);

    const uint32_t n = track ? static_cast<uint32_t>(track->GetKeyCount()) : 0;
    const uint32_t last = n > 0 ? n - 1 : 0;
    for (int32_t k = 0; k < 3; ++k)
        stream.WriteTypedLong(static_cast<uint32_t>(curves[k]->GetPieceCount()));
    for (int32_t k = 0; k < 3; ++k)
        stream.WriteTypedFloat(SplineChannelSample(track, k, last));
    for (int32_t k = 3; k < ZANIMATION_SPLINE_CHANNELS; ++k)
        stream.WriteTypedLong(static_cast<uint32_t>(curves[k]->GetPieceCount()));
    for (int32_t k = 3; k < ZANIMATION_SPLINE_CHANNELS; ++k)
        stream.WriteTypedFloat(SplineChannelSample(track, k, last));
    stream.WriteTypedLong(nodeId);
    WritePieceRecords(stream, curves);
    stream.WriteRawByte(ZANIMATION_SPLINE_END_MARK);
    // Data may still sit in the file buffer, so the output is complete only when Close returns
    // true as well.
    return !stream.Failed();
}

// Expects stream to stand at the first record, as the header is passed separately. The track is
// looked up and the counts are checked before a record is read or a key changed.
CSplineDecodeResult DecodeSpline(const CSplineHeader &header, CChunkStream &stream, CNamedNode *root,
                                 CSplineWorldLock *lock)
{
    CNamedNode *node = root ? root->FindById(header[ZANIMATION_HEADER_NODE_ID]) : nullptr;
    auto *movable = dynamic_cast<CMovable *>(node);
    CKeyTrack *track = movable ? movable->GetFirstKeyTrack() : nullptr;
    if (!track)
        return CSplineDecodeResult::NoNode;
    SplineDecoder decoder(header, track, lock);
    if (!decoder.CountsFit(stream))
        return CSplineDecodeResult::BadHeader;
    return decoder.Run(stream);
}
