#pragma once
// An uncompressed stream of a mesh node's vertex keys, its size, and two
// small smoothing filters for float curves.

#include <cstdint>

class CChunkStream;
class CMovable;

// The node's name, u32 vertex count, u32 key step s, an identity index
// table (u32 per vertex), then the positions (3 f32 per vertex) of keys 0,
// s, 2s, ... and of every key after the last of those whose step reaches
// the end. Nothing for a node that is not a mesh node or has no keys; a key
// step below 1 writes every key. False when nothing was written.
bool WriteVertexKeysRaw(CMovable &node, CChunkStream &stream);
// Adds to the counter what WriteVertexKeysRaw writes.
void GetVertexKeysRawSize(CMovable &node, uint64_t &counter);

// v[i] = mean of v[i-1 .. i+1] for 1 <= i <= n-2, from the old values.
void Smooth3(float *values, int32_t n);
// v[i] = (v[i-2] + 2 v[i-1] + 3 v[i] + 2 v[i+1] + v[i+2]) / 9 for
// 2 <= i <= n-3, from the old values.
void Smooth5(float *values, int32_t n);
