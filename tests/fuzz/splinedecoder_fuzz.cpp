// Feeds arbitrary record bytes to the spline keyframe decoder: the first 60
// bytes are the header words, the next two the key count of the target
// track (at most 4095), the rest the records.
#include "blockbuffer.h"
#include "byteorder.h"
#include "chunkstream.h"
#include "keytrack.h"
#include "movable.h"
#include "splineprogram.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    constexpr size_t headerBytes = 4 * ZANIMATION_SPLINE_HEADER_WORDS;
    if (size < headerBytes + 2)
        return 0;
    CSplineHeader header;
    for (size_t w = 0; w < header.size(); ++w)
        header[w] = GetU32LE(data + 4 * w);
    const uint32_t keys = GetU16LE(data + headerBytes) & 0x0FFF;

    CRootNode root;
    auto *node = new CMovable;
    // Half the inputs name a node that is there.
    node->SetId((header[14] & 1) ? header[14] : 1);
    node->AttachTo(&root);
    auto *track = new CKeyTrack;
    node->AddKeyTrack(track);
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (uint32_t i = 0; i < keys; ++i)
        track->AddKey(i, identity, true);

    CBlockBuffer buffer;
    if (size > headerBytes + 2)
        buffer.Write(data + headerBytes + 2, static_cast<int32_t>(size - headerBytes - 2));
    CChunkStream stream(&buffer, false);
    DecodeSpline(header, stream, &root);
    if (track->GetKeyCount() != static_cast<int32_t>(keys))
        __builtin_trap();
    return 0;
}
