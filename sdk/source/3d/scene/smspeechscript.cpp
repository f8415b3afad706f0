/*
 * Ties the lifetime of sounds and track values to their holders: clips delete their sound, scripts
 * their tracks, and tracks their value array.
 */
#include "smspeechscript.h"

#include "smsound.h"

#include <new>

SMExtension::SMExtension(SMScene *scene) : SMChunk(scene, SMKIND_EXTENSION) {}

SMAudioClip::SMAudioClip(SMScene *scene) : SMExtension(scene), FSound(new SMSound) {}

SMAudioClip::~SMAudioClip()
{
    delete FSound;
}

bool SMAudioClip::SetSound(SMSound *sound)
{
    if (!sound)
        return false;
    // Setting the sound already held must not delete it, as the same pointer is kept.
    if (sound != FSound)
        delete FSound;
    FSound = sound;
    return true;
}

SMSpeechTrack::SMSpeechTrack(int32_t channel, int32_t count) : FChannel(channel), FCount(0), FValues(nullptr)
{
    if (count <= 0)
        return;
    // A failed allocation leaves an empty track, so GetCount can be below the requested count.
    FValues = new (std::nothrow) float[count]();
    if (FValues)
        FCount = count;
}

SMSpeechTrack::~SMSpeechTrack()
{
    Free();
}

bool SMSpeechTrack::IsSilent() const
{
    for (int i = 0; i < FCount; i++)
        if (FValues[i] != 0)
            return false;
    return true;
}

void SMSpeechTrack::Free()
{
    delete[] FValues;
    FValues = nullptr;
    FCount = 0;
}

SMSpeechScript::SMSpeechScript(SMScene *scene) : SMExtension(scene) {}

SMSpeechScript::~SMSpeechScript()
{
    ClearTracks();
}

void SMSpeechScript::AddTrack(SMSpeechTrack *track)
{
    if (!track)
        return;
    int before = FTracks.FCount;
    FTracks.Add(track);
    // An unchanged count means the list did not take the track, so it is deleted here.
    if (FTracks.FCount == before)
        delete track;
}

void SMSpeechScript::ClearTracks()
{
    for (int i = FTracks.FCount - 1; i >= 0; i--)
        delete GetTrack(i);
    FTracks.Clear();
}
