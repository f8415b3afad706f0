#pragma once
// The fun morphs: comic deformations that fade into the head over a few
// ticks of the document window, or all fade out again. A head frame and
// the eyes-teeth-tongue frame of the same name always get the same weight.

class SMMorphChannel;
class SMMorphFrame;

struct SMFunMorphItem
{
    const char *Caption;
    // Null for the reset item.
    const char *Frame;
};

inline constexpr int SMFUNMORPH_ITEM_COUNT = 10;
extern const SMFunMorphItem SMFUNMORPH_ITEMS[SMFUNMORPH_ITEM_COUNT];
inline constexpr float SMFUNMORPH_STEP = 0.13f;

// The running fade: weight -1 when idle; no target fades everything out.
struct SMFunMorphFade
{
    float Weight = -1.0f;
    SMMorphFrame *Target = nullptr;
    bool IsRunning() const { return Weight != -1.0f; }
};

// Starts a fade from idle towards the named frame (null: reset). A frame
// the head does not have, one already at full weight, or a reset with
// nothing to reset starts nothing. True when a fade started.
bool SMStartFunMorph(SMFunMorphFade &fade, SMMorphChannel *head, const char *frame);
// One tick of a running fade; true when weights changed.
bool SMFunMorphTick(SMFunMorphFade &fade, SMMorphChannel *head, SMMorphChannel *ett);
