/*
 * Turns the key track of an animated node into packed sample planes and writes them, with the key
 * times, into the world file. Keys are sampled by index into three position and three angle
 * planes, stored as little-endian floats and deflated. PrepareWaveletKeyframes leaves its result
 * in PackedData and PaddedKeyCount of the nodes it finds, so it has to run before the tree is
 * written if the tracks are to share one sample count. The chunk writers use up PackedData and
 * clear it. CKeyTimeTable adds the frames, since the planes carry no times.
 */
#include "keyframenode.h"

#include "blockstream.h"
#include "chunkregistry.h"
#include "chunkstream.h"
#include "keytrack.h"
#include "movable.h"
#include "namednode.h"
#include "pathwavelet.h"
#include "quaternion.h"
#include "worldstream.h"

#include <cstring>
#include <memory>

namespace {

constexpr int32_t ZANIMATION_PLANES = 6;
// The world-wide qualities of the "Wavelet" preparation.
constexpr int32_t ZANIMATION_POSITION_QUALITY = 100;
constexpr int32_t ZANIMATION_ROTATION_QUALITY = 100;

CChunkNode *CreateKeyframeNode()
{
    return new CNodeMEBK;
}

// Fetches by key index, not by frame: mode 0 leaves the track's search cursor where it stands.
CMatrix4 KeyMatrix(CKeyTrack *track, uint32_t i)
{
    CMatrix4 m;
    if (track)
        std::memcpy(m.m, track->GetKeyValue(i, 0), sizeof m.m);
    return m;
}

// Value p (0-2 position, 3-5 angle) of key i.
float SampleKey(CKeyTrack *track, uint32_t i, int p)
{
    return p < 3 ? SampleKeyPosition(track, i, p) : SampleKeyAngle(track, i, p - 3);
}

// Six planes of n samples each: plane p holds value p of keys 0 .. n-1.
std::vector<float> KeyPlanes(CKeyTrack *track, uint32_t n)
{
    // Planes lie end to end, so value p of key i sits at p * n + i: with 10 keys, angle 1 (p = 4)
    // of key 2 is element 42. PrepareWaveletKeyframes builds the same order, positions before
    // angles, and the two must agree.
    std::vector<float> planes(static_cast<size_t>(ZANIMATION_PLANES) * n);
    for (int p = 0; p < ZANIMATION_PLANES; ++p)
        for (uint32_t i = 0; i < n; ++i)
            planes[static_cast<size_t>(p) * n + i] = SampleKey(track, i, p);
    return planes;
}

// Leaves out untouched when the deflate fails. Fixing the byte order first keeps the packed data
// independent of the host.
bool Pack(const std::vector<float> &values, std::vector<uint8_t> &out)
{
    const std::vector<uint8_t> bytes = FloatsLittleEndian(values);
    std::unique_ptr<CBlockStream> packed(DeflateBuffer(bytes.data(), static_cast<uint32_t>(bytes.size())));
    if (!packed)
        return false;
    out = TakeBlockBytes(std::move(packed));
    return true;
}

uint32_t KeyCountOf(const CKeyTrack *track)
{
    return track ? static_cast<uint32_t>(track->GetKeyCount()) : 0;
}

} // namespace

bool RegisterKeyframeNodeClass()
{
    static const bool registered = CChunkRegistry::Register(ZANIMATION_TAG_KEYFRAME_NODE, CreateKeyframeNode);
    return registered;
}

CNodeMEBK::CNodeMEBK()
{
    AddTag(ZANIMATION_TAG_KEYFRAME_NODE);
    SetPersistent(true);
    SetWritePriority(ZANIMATION_KEYFRAME_NODE_PRIORITY);
}

bool CNodeMEBK::PackKeyPlanes()
{
    return Pack(KeyPlanes(Track, KeyCountOf(Track)), PackedData);
}

uint32_t CNodeMEBK::OnMessage(uint32_t msg, uintptr_t a, uintptr_t b, CChunkNode *sender)
{
    if (msg == ZMODEL_MSG_LEFT_ROOT)
        World = nullptr;
    return CChunkNode::OnMessage(msg, a, b, sender);
}

CMethodSlot *CNodeMEBK::GetMethodSlot(uint8_t kind)
{
    return kind == ZWORLD_METHOD_KEYFRAMES && AnimatedNode && Track ? &Track->Method : nullptr;
}

bool CNodeMEBK::Write(CChunkStream &stream)
{
    // Without a method list and without an animated node or track, no key data is written and ok
    // stays true, so the key time chunk still follows, with an empty table.
    bool ok = true;
    if (CCompressionMethodList *methods = World ? World->GetCompressionMethods() : nullptr)
        ok = methods->WriteWith(ZWORLD_METHOD_KEYFRAMES, stream, this, 0);
    else if (AnimatedNode && Track)
        ok = WriteKeyframesWavelet(stream, *this, ZANIMATION_POSITION_QUALITY, ZANIMATION_ROTATION_QUALITY);
    if (!ok)
        return false;
    CKeyTimeTable table;
    table.Build(AnimatedNode ? Track.Get() : nullptr);
    return WriteSubChunk(stream, ChunkTag("KSTI"), [&](CChunkStream &out) { table.Write(out); });
}

float SampleKeyPosition(CKeyTrack *track, uint32_t i, int c)
{
    if (c < 0 || c > 2)
        return 0.0f;
    const CMatrix4 m = KeyMatrix(track, i);
    // The translation is the last element of each row: components 0, 1 and 2 are elements 3, 7 and
    // 11.
    return m.m[4 * c + 3];
}

float SampleKeyAngle(CKeyTrack *track, uint32_t i, int c)
{
    if (c < 0 || c > 2)
        return 0.0f;
    CMatrix4 m = KeyMatrix(track, i);
    // Only the rotation may reach the quaternion. For a pure rotation the transpose is the
    // inverse, so without that step the angles would describe the opposite rotation.
    m.ClearTranslation();
    m.Transpose();
    CQuaternion q;
    q.FromMatrix(m);
    float angles[3] = {0.0f, 0.0f, 0.0f};
    q.ToEulerAngles(angles);
    return angles[c];
}

float SampleNodeKeyPosition(CNamedNode *node, uint32_t i, int c)
{
    auto *movable = dynamic_cast<CMovable *>(node);
    return movable && movable->GetFirstKeyTrack() ? SampleKeyPosition(movable->GetFirstKeyTrack(), i, c)
                                                  : 0.0f;
}

float SampleNodeKeyAngle(CNamedNode *node, uint32_t i, int c)
{
    auto *movable = dynamic_cast<CMovable *>(node);
    return movable && movable->GetFirstKeyTrack() ? SampleKeyAngle(movable->GetFirstKeyTrack(), i, c) : 0.0f;
}

uint32_t KeyframeNodeId(const CNamedNode *node)
{
    // A null node shares the root's value, so the id alone does not tell the two apart.
    if (!node || (node->GetFlags() & ZWORLD_NODE_ROOT))
        return 0xFFFFFFFFu;
    return node->GetId();
}

bool WriteKeyframesUncompressed(CChunkStream &stream, CNodeMEBK &node)
{
    if (!node.Track)
        return true;
    const uint32_t n = KeyCountOf(node.Track);
    // Packs anew even when prepared planes are waiting: those may be padded to the longest track,
    // while this chunk states only the track's own key count.
    node.PackKeyPlanes();
    WriteSubChunk(stream, ChunkTag("KSUN"), [&](CChunkStream &out) {
        out.WriteString(node.Track->GetName());
        out.WriteULong(n);
        out.WriteULong(static_cast<uint32_t>(node.PackedData.size()));
        out.WriteULong(KeyframeNodeId(node.AnimatedNode));
        out.WriteBytes(node.PackedData.data(), static_cast<int32_t>(node.PackedData.size()));
    });
    node.PackedData.clear();
    return true;
}

bool WriteKeyframesWavelet(CChunkStream &stream, CNodeMEBK &node, int32_t positionQuality,
                           int32_t rotationQuality)
{
    if (!node.Track)
        return true;
    // A node the world did not prepare (one saved outside the world's
    // save) gets its own planes now rather than a size of -1.
    if (node.PackedData.empty()) {
        // The planes packed here hold just the track's own keys, so the padded count must be set
        // to match; a count left from an earlier preparation would misplace the planes after the
        // first.
        node.PaddedKeyCount = KeyCountOf(node.Track);
        if (!node.PackKeyPlanes())
            return true;
    }
    // The high four bits mark reduced positions, the low four reduced rotations: qualities 80 and
    // 100 give 0xF0, 100 and 100 give 0.
    uint8_t flags = 0;
    if (positionQuality < 100)
        flags |= 0xF0;
    if (rotationQuality < 100)
        flags |= 0x0F;
    // The packed block ends with its unpacked length; the length's top
    // byte is left out, as readers expect.
    const uint32_t written = static_cast<uint32_t>(node.PackedData.size()) - 1;
    WriteSubChunk(stream, ChunkTag("KWVS"), [&](CChunkStream &out) {
        out.WriteString(node.Track->GetName());
        out.WriteULong(KeyCountOf(node.Track));
        out.WriteULong(node.PaddedKeyCount);
        out.WriteUChar(flags);
        out.WriteULong(written);
        out.WriteULong(KeyframeNodeId(node.AnimatedNode));
        out.WriteBytes(node.PackedData.data(), static_cast<int32_t>(written));
    });
    // An empty buffer marks the node as unprepared, so the next write samples the keys as they are
    // then, unless a new preparation comes first.
    node.PackedData.clear();
    return true;
}

void CKeyTimeTable::Build(const CKeyTrack *track)
{
    FEntries.clear();
    FRuns = false;
    if (!track)
        return;
    // Holds pairs of key count and first frame, so the count of the run being extended is the last
    // element but one.
    std::vector<uint32_t> runs;
    std::vector<uint32_t> frames;
    uint32_t previous = 0;
    for (const CTrackKey *key = track->GetFirstKey(); key; key = key->Next()) {
        frames.push_back(key->Frame);
        // Only the next frame extends a run: a run decodes to consecutive
        // frames, so a key sharing its predecessor's frame starts anew.
        if (!runs.empty() && key->Frame == previous + 1 && previous != 0xFFFFFFFFu)
            ++runs[runs.size() - 2];
        else {
            runs.push_back(1);
            runs.push_back(key->Frame);
        }
        previous = key->Frame;
    }
    // Both sizes include the four-byte count. Frames 0, 1, 2, 3, 10 make two runs, 4 + 16 = 20
    // bytes against 4 + 20 = 24, so runs win; without frame 3 both take 20 and the list is kept.
    const uint64_t runBytes = 4 + 8 * static_cast<uint64_t>(runs.size() / 2);
    const uint64_t listBytes = 4 + 4 * static_cast<uint64_t>(frames.size());
    FRuns = runBytes < listBytes;
    FEntries = FRuns ? runs : frames;
}

bool CKeyTimeTable::Write(CChunkStream &stream) const
{
    stream.WriteUChar(FRuns ? 1 : 0);
    // Counts runs, not numbers: four entries in run form are written as 2.
    stream.WriteULong(static_cast<uint32_t>(FRuns ? FEntries.size() / 2 : FEntries.size()));
    for (uint32_t entry : FEntries)
        stream.WriteULong(entry);
    return true;
}

void PrepareWaveletKeyframes(CChunkNode *container)
{
    if (!container)
        return;
    std::vector<CNodeMEBK *> nodes;
    uint32_t longest = 0;
    for (CChunkNode *node = container; node; node = node->GetNextInTree(container)) {
        auto *keyframes = dynamic_cast<CNodeMEBK *>(node);
        if (!keyframes || !keyframes->Track)
            continue;
        nodes.push_back(keyframes);
        longest = std::max(longest, KeyCountOf(keyframes->Track));
    }
    // Each track takes three rows in both grids: the second one (t = 1) owns rows 3, 4 and 5.
    const int32_t rows = static_cast<int32_t>(3 * nodes.size());
    const int32_t columns = static_cast<int32_t>(longest);
    CPathWavelet positions(columns, rows);
    CPathWavelet angles(columns, rows);
    for (size_t t = 0; t < nodes.size(); ++t)
        for (int c = 0; c < 3; ++c) {
            const int32_t row = static_cast<int32_t>(3 * t) + c;
            // Goes on to the longest track's length: with tracks of 10 and 4 keys, samples 4 to 9
            // of the shorter repeat its key 3, because a lookup past the end returns the last key.
            for (int32_t i = 0; i < columns; ++i) {
                positions.GetRow(row)[i] = SampleKeyPosition(nodes[t]->Track, static_cast<uint32_t>(i), c);
                angles.GetRow(row)[i] = SampleKeyAngle(nodes[t]->Track, static_cast<uint32_t>(i), c);
            }
        }
    if (ZANIMATION_POSITION_QUALITY < 100)
        positions.Compress(ZANIMATION_POSITION_QUALITY);
    if (ZANIMATION_ROTATION_QUALITY < 100)
        angles.Compress(ZANIMATION_ROTATION_QUALITY);
    for (size_t t = 0; t < nodes.size(); ++t) {
        std::vector<float> planes;
        planes.reserve(static_cast<size_t>(ZANIMATION_PLANES) * longest);
        for (CPathWavelet *set : {&positions, &angles})
            for (int c = 0; c < 3; ++c) {
                const float *row = set->GetRow(static_cast<int32_t>(3 * t) + c);
                planes.insert(planes.end(), row, row + columns);
            }
        nodes[t]->PaddedKeyCount = longest;
        Pack(planes, nodes[t]->PackedData);
    }
}
