/*
 * Starts and steps the fade that blends comic head shapes in or out. SMStartFunMorph puts an idle
 * fade into its running state and refuses one that is already running; each SMFunMorphTick then
 * moves the weights by one step until the fade turns itself idle.
 */
#include "smfunmorphs.h"

#include "smmorph.h"

#include <algorithm>

const SMFunMorphItem SMFUNMORPH_ITEMS[SMFUNMORPH_ITEM_COUNT] = {
    {"Big Ears", "Putty_BigEars"},   {"Big Smile", "Putty_Bigsmile"},
    {"Big Nose", "Putty_Bignose"},   {"Mohican", "Hair_Mohican"},
    {"Flat Face", "Putty_FlatFace"}, {"Jaw Drop", "Putty_Jawdrop"},
    {"Ape", "Putty_Troglodyte"},     {"Alien", "Putty_Alien"},
    {"Eagle", "Putty_Eagle"},        {"Reset", nullptr}};

bool SMStartFunMorph(SMFunMorphFade &fade, SMMorphChannel *head, const char *frame)
{
    if (!head || fade.IsRunning())
        return false;
    if (frame) {
        SMMorphFrame *target = head->FindFrame(frame);
        if (!target || target->FWeight >= 1.0f)
            return false;
        fade.Weight = 0.0f;
        fade.Target = target;
        return true;
    }
    // One raised head frame is enough to start a reset; the ticks then lower the frames of both
    // channels.
    for (int i = 0; i < head->GetFrameCount(); i++)
        if (head->GetFrame(i)->FWeight > 0.0f) {
            fade.Weight = 0.0f;
            fade.Target = nullptr;
            return true;
        }
    return false;
}

bool SMFunMorphTick(SMFunMorphFade &fade, SMMorphChannel *head, SMMorphChannel *ett)
{
    if (!fade.IsRunning())
        return false;
    // With a step of 0.13, seven ticks reach 0.91 and the eighth is capped at 1 and ends the fade.
    // A reset runs equally long, enough to bring a weight of 1 down to 0.
    fade.Weight = std::min(1.0f, fade.Weight + SMFUNMORPH_STEP);
    if (fade.Target) {
        fade.Target->FWeight = fade.Weight;
        if (SMMorphFrame *partner = ett ? ett->FindFrame(fade.Target->GetName()) : nullptr)
            partner->FWeight = fade.Weight;
    } else {
        for (SMMorphChannel *channel : {head, ett})
            for (int i = 0; channel && i < channel->GetFrameCount(); i++) {
                SMMorphFrame *f = channel->GetFrame(i);
                f->FWeight = std::max(0.0f, f->FWeight - SMFUNMORPH_STEP);
            }
    }
    if (fade.Weight >= 1.0f) {
        fade.Weight = -1.0f;
        fade.Target = nullptr;
    }
    return true;
}
