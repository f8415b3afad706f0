#pragma once
// The lookup tables the software rasteriser and its span fillers read, built
// once by the render system's Init and read-only afterwards.

#include <cstdint>

// Index: a cosine in 0..1 scaled to 0..16383. Entry: the angle above the
// horizon as a fraction of a right angle, scaled to 0..65535; its high byte
// indexes a material's 256-entry colour ramp.
constexpr int32_t ZRENDER_ANGLE_RAMP_SIZE = 16384;
// Index: a squared radius in 0..1 scaled to 0..16383. Entry: a ramp index,
// 255 at the centre falling to 0 at the rim. The entries from 16384 on are 0
// so that an index that overflows the disc needs no bounds test.
constexpr int32_t ZRENDER_DISC_RAMP_SIZE = 65536;

extern uint16_t AngleRampTable[ZRENDER_ANGLE_RAMP_SIZE];
extern uint32_t DiscRampTable[ZRENDER_DISC_RAMP_SIZE];

// Fills both tables; calling it again yields the same contents.
void BuildRampTables();
