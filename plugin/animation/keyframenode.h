#pragma once
// The keyframe motion node "MEBK": carries the key track of one named node
// into the world file through the keyframe compression assigned to the
// track from the world's method list ("None" writes "KSUN", "Wavelet"
// writes "KWVS"), followed by the key times in "KSTI". The "Wavelet" data
// of every keyframe node is prepared once for the whole world before the
// tree is written.
//
// Ownership: the node owns its packed key data; the world, the animated
// node and the key track are links (the track belongs to its node). Once
// the animated node is deleted, the node lets go of it and of its track, and
// writes no keys; a node that leaves its world's tree lets go of the world.

#include "chunknode.h"
#include "compressionmethod.h"
#include "keytrack.h"
#include "namednode.h"

#include <cstdint>
#include <vector>

class CChunkStream;
class CNamedNode;
class CNodeMEBK;

constexpr uint32_t ZANIMATION_TAG_KEYFRAME_NODE = ChunkTag("MEBK");
constexpr int32_t ZANIMATION_KEYFRAME_NODE_PRIORITY = 150;

class CNodeMEBK : public CChunkNode, public CCompressedObject, private CNodeLinkListener
{
  public:
    CNodeMEBK();
    ~CNodeMEBK() override = default;

    // Accepts the payload without reading it.
    bool Read(CChunkStream &) override { return true; }
    // The method's chunk, then "KSTI"; false (and no "KSTI") when the
    // world's list has no keyframe method to write it with. Without a world
    // the key data goes out as the default "Wavelet" form at full quality.
    bool Write(CChunkStream &stream) override;
    uint32_t OnMessage(uint32_t msg, uintptr_t a, uintptr_t b, CChunkNode *sender) override;
    // The track's method slot; null without an animated node or a track.
    CMethodSlot *GetMethodSlot(uint8_t kind) override;

    // Packs the six key planes of the track's own keys into the packed data.
    bool PackKeyPlanes();

    // The world whose method list writes the key data.
    TNodeLink<CWorldHost> World;
    TNodeLink<CNamedNode> AnimatedNode{static_cast<CNodeLinkListener *>(this)};
    TNodeLink<CKeyTrack> Track;
    // Set, a clean-up of the world removes the node.
    uint8_t Discard = 0;
    // Samples per plane of the prepared "Wavelet" data.
    uint32_t PaddedKeyCount = 0;
    std::vector<uint8_t> PackedData;

  private:
    void LinkedNodeGone(CNodeLink &) override { Track = nullptr; }
};

// Registers the "MEBK" class once; true when it is registered.
bool RegisterKeyframeNodeClass();

// Key values of key i (the last key past the end, the identity without
// keys): position component c, or angle c of the key's rotation; 0 for c
// outside 0 to 2.
float SampleKeyPosition(CKeyTrack *track, uint32_t i, int c);
float SampleKeyAngle(CKeyTrack *track, uint32_t i, int c);
// The same on the node's first key track (0 without one).
float SampleNodeKeyPosition(CNamedNode *node, uint32_t i, int c);
float SampleNodeKeyAngle(CNamedNode *node, uint32_t i, int c);

// The id written for the animated node: 0xFFFFFFFF for a root.
uint32_t KeyframeNodeId(const CNamedNode *node);

// "KSUN": the key planes packed at write time.
bool WriteKeyframesUncompressed(CChunkStream &stream, CNodeMEBK &node);
// "KWVS": the prepared planes; a node never prepared is prepared here with
// its own key count. The flags tell which quality is below 100.
bool WriteKeyframesWavelet(CChunkStream &stream, CNodeMEBK &node, int32_t positionQuality,
                           int32_t rotationQuality);

// The key times of "KSTI": runs of consecutive frames, or the plain list
// when that is no longer.
class CKeyTimeTable
{
  public:
    void Build(const CKeyTrack *track);
    bool Write(CChunkStream &stream) const;
    bool IsRuns() const { return FRuns; }
    // Runs: key count and first frame each; list: one frame per key.
    const std::vector<uint32_t> &GetEntries() const { return FEntries; }

  private:
    bool FRuns = false;
    std::vector<uint32_t> FEntries;
};

// Prepares the "Wavelet" data of every keyframe node with a track under
// the container, all sampled to the largest key count, before the world is
// written.
void PrepareWaveletKeyframes(CChunkNode *container);
