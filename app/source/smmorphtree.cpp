/*
 * Builds the data behind a morph panel and writes weights back into the frames. SMBuildMorphTree
 * sorts a channel's frames into groups, using each frame's FMarker as scratch space. The slider
 * functions turn a weight into a pixel and back. SMSetMorphWeight ends the path: it rounds the
 * value, stores it and invalidates the generator.
 */
#include "smmorphtree.h"

#include "smbodygenerator.h"
#include "smmorph.h"

#include <algorithm>
#include <cmath>

const char *const SMMORPHTREE_PREFIXES[SMMORPHTREE_PREFIX_COUNT] = {"Phoneme_", "Viseme_", "Morph_", "Hair_",
                                                                    "Putty_"};

std::string SMMorphDisplayName(const std::string &text)
{
    std::string name = text;
    for (char &c : name)
        if (c == '_' || (c >= '0' && c <= '9'))
            c = ' ';
    size_t first = name.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    size_t last = name.find_last_not_of(' ');
    return name.substr(first, last - first + 1);
}

std::vector<SMMorphTreeGroup> SMBuildMorphTree(SMMorphChannel *channel)
{
    std::vector<SMMorphTreeGroup> groups;
    const int count = channel ? channel->GetFrameCount() : 0;
    for (int i = 0; i < count; i++)
        channel->GetFrame(i)->FMarker = 0;
    for (const char *prefix : SMMORPHTREE_PREFIXES) {
        SMMorphTreeGroup group;
        group.Text = SMMorphDisplayName(prefix);
        const std::string start = prefix;
        // A claimed frame is skipped, so it lands in one group at most. "Morph_Eye_Left2" loses
        // its prefix and shows as "Eye Left". A null channel still gives every group, without
        // rows.
        for (int i = 0; i < count; i++) {
            SMMorphFrame *frame = channel->GetFrame(i);
            std::string name = frame->GetName().c_str();
            if (frame->FMarker != 0 || name.compare(0, start.size(), start) != 0)
                continue;
            frame->FMarker = 1;
            group.Rows.push_back({SMMorphDisplayName(name.substr(start.size())), frame});
        }
        groups.push_back(std::move(group));
    }
    for (int i = 0; i < count; i++)
        channel->GetFrame(i)->FMarker = 0;
    return groups;
}

SMMorphSlider SMMorphSliderRect(int clientWidth, int textTop, int textBottom)
{
    // The right edge stays at 204 or more, so the slider is at least 4 wide and
    // SMMorphSliderWeight never divides by zero for it.
    return {200, textTop + 1, std::max(clientWidth - 4, 204), textBottom - 1};
}

double SMMorphSliderPosition(const SMMorphSlider &slider, double weight)
{
    return slider.Left + (slider.Right - slider.Left) * (weight - SMMORPHTREE_MINIMUM) /
                             (SMMORPHTREE_MAXIMUM - SMMORPHTREE_MINIMUM);
}

double SMMorphSliderWeight(const SMMorphSlider &slider, int x)
{
    return SMMORPHTREE_MINIMUM + (SMMORPHTREE_MAXIMUM - SMMORPHTREE_MINIMUM) * (x - slider.Left) /
                                     double(slider.Right - slider.Left);
}

float SMMorphSliderStep(double value)
{
    // 0.126 gives 12 whole steps and a remainder of 0.006, so it becomes 13 steps, or 0.13.
    double steps = std::trunc(value * 100.0);
    if (std::fmod(value, 0.01) >= 0.005)
        steps += 1.0;
    return float(std::clamp(steps / 100.0, SMMORPHTREE_MINIMUM, SMMORPHTREE_MAXIMUM));
}

bool SMSetMorphWeight(SMBodyGenerator *generator, SMMorphFrame *frame, double value)
{
    // Rounding comes before the comparison, so a drag within one step changes nothing and causes
    // no rebuild.
    const float weight = SMMorphSliderStep(value);
    if (!frame || frame->FWeight == weight)
        return false;
    frame->FWeight = weight;
    if (SMMorphChannel *ett = generator ? generator->GetTemplateEttMorphs() : nullptr)
        if (SMMorphFrame *partner = ett->FindFrame(frame->GetName()))
            partner->FWeight = weight;
    if (generator)
        generator->Invalidate();
    return true;
}
