#pragma once
// What the morph panel shows and does, without its window: the frames of
// the head's morph channel grouped by the prefix of their names, the slider
// of a frame row, and setting a weight from a slider in steps of 0.01 on
// the frame and its eyes-teeth-tongue partner.

#include <string>
#include <vector>

class SMBodyGenerator;
class SMMorphChannel;
class SMMorphFrame;

inline constexpr int SMMORPHTREE_PREFIX_COUNT = 5;
extern const char *const SMMORPHTREE_PREFIXES[SMMORPHTREE_PREFIX_COUNT];

// Underscores and digits become blanks; blanks at either end go.
std::string SMMorphDisplayName(const std::string &text);

struct SMMorphTreeRow
{
    std::string Text;
    SMMorphFrame *Frame;
};

struct SMMorphTreeGroup
{
    std::string Text;
    std::vector<SMMorphTreeRow> Rows;
};

// One group for each prefix, in the order of the prefixes, each with the
// frames whose names begin with it (case-sensitive) in channel order; other
// frames are not listed. The frames' marks are 0 before and after.
std::vector<SMMorphTreeGroup> SMBuildMorphTree(SMMorphChannel *channel);

// The slider of a frame row, right and bottom excluded.
struct SMMorphSlider
{
    int Left, Top, Right, Bottom;
    bool Contains(int x, int y) const { return x >= Left && x < Right && y >= Top && y < Bottom; }
};

inline constexpr double SMMORPHTREE_MINIMUM = 0.0;
inline constexpr double SMMORPHTREE_MAXIMUM = 1.0;

// From the tree's client width and the row's text rectangle.
SMMorphSlider SMMorphSliderRect(int clientWidth, int textTop, int textBottom);
double SMMorphSliderPosition(const SMMorphSlider &slider, double weight);
double SMMorphSliderWeight(const SMMorphSlider &slider, int x);
// The value brought to a multiple of 0.01 (a remainder of half a step or
// more rounds up), then limited to the slider's range.
float SMMorphSliderStep(double value);

// Sets the frame and the eyes-teeth-tongue frame of the same name to the
// stepped value and marks the model out of date. False when the weight
// stayed as it was.
bool SMSetMorphWeight(SMBodyGenerator *generator, SMMorphFrame *frame, double value);
