#pragma once
// A small built-in head of the structure the engine relies on, for tests
// and benchmarks: a template head "Geo_Human" of 461 head vertices and a
// neck ring of 24 (456 quadrilaterals) with the eight head morph targets,
// the eyes-teeth-tongue mesh "Ett_Reset" with its targets and texture, the
// logo texture, three neck bases, glasses with two styles, and four
// perimeter sets read from perimeter text. It is written to "0.dat"
// through the data file writer and read back as the program's geometry.

#include <string>

class SMGeometry;

inline constexpr int SMSYNTH_RING_COUNT = 19;
inline constexpr int SMSYNTH_SEGMENTS = 24;
inline constexpr int SMSYNTH_HEAD_VERTICES = 461;
inline constexpr int SMSYNTH_VERTEX_COUNT = SMSYNTH_HEAD_VERTICES + SMSYNTH_SEGMENTS;
inline constexpr int SMSYNTH_POLYGON_COUNT = (SMSYNTH_RING_COUNT - 1) * SMSYNTH_SEGMENTS + SMSYNTH_SEGMENTS;

// The template vertex of ring k (0 at the top) and segment j (6 faces the
// front, that is the largest z).
inline int SMSynthVertex(int ring, int segment)
{
    return ring * SMSYNTH_SEGMENTS + (segment % SMSYNTH_SEGMENTS);
}

struct SMSyntheticOptions
{
    // Leaves this head morph target out (-1 keeps all eight).
    int MissingTarget = -1;
    // Lists scale indices so that the head bounds leave out the neck.
    bool ScaleIndices = true;
};

// The perimeter set text used for all four sets.
std::string SMSyntheticPerimeterText(bool scaleIndices);

// Fills the geometry (cleared first) with the synthetic head. The
// perimeter text is written into the folder (ending with '/').
bool SMBuildSyntheticGeometry(SMGeometry &geometry, const std::string &folder,
                              const SMSyntheticOptions &options);

// Builds the synthetic head, saves it as folder + "0.dat" and loads that
// file into the program's geometry (SMGetGeometry). Answers whether all
// of it succeeded.
bool SMInstallSyntheticGeometry(const std::string &folder, const SMSyntheticOptions &options = {});
