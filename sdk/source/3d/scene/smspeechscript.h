/*
 * Declares scene chunks that hold audio and speech data. Type tests climb the class chain: each
 * IsKindOf compares its own id and then asks its base, so an audio clip also answers to the
 * extension id. A script owns its tracks and deletes them when cleared or destroyed, while each
 * track owns a float array whose length is fixed at construction until Free drops it.
 */
#pragma once
// The non-geometric chunks: audio clips carry a sound, speech scripts carry
// one track of per-frame values for each speech channel that moves.

#include "smchunk.h"
#include "smlist.h"

#include <cstdint>

class SMSound;

class SMExtension : public SMChunk
{
  public:
    explicit SMExtension(SMScene *scene);

    int32_t GetClassID() const override { return SMCLASSID_EXTENSION; }
    bool IsKindOf(int32_t id) const override { return id == SMCLASSID_EXTENSION || SMChunk::IsKindOf(id); }
};

class SMAudioClip : public SMExtension
{
  public:
    explicit SMAudioClip(SMScene *scene);
    ~SMAudioClip() override;

    int32_t GetClassID() const override { return SMCLASSID_AUDIOCLIP; }
    bool IsKindOf(int32_t id) const override
    {
        return id == SMCLASSID_AUDIOCLIP || SMExtension::IsKindOf(id);
    }

    SMSound *GetSound() const { return FSound; }
    // Takes ownership; null is refused.
    bool SetSound(SMSound *sound);

  private:
    SMSound *FSound;
};

class SMSpeechTrack
{
  public:
    // The values start at 0; a negative count gives an empty track.
    SMSpeechTrack(int32_t channel, int32_t count);
    SMSpeechTrack(const SMSpeechTrack &) = delete;
    SMSpeechTrack &operator=(const SMSpeechTrack &) = delete;
    virtual ~SMSpeechTrack();

    int32_t GetChannel() const { return FChannel; }
    int32_t GetCount() const { return FCount; }
    // There is no range check: i must lie in 0 to GetCount() - 1, so no index is valid after Free.
    float GetValue(int i) const { return FValues[i]; }
    void SetValue(int i, float value) { FValues[i] = value; }
    // Also true for a track without values, and so after Free.
    bool IsSilent() const;
    void Free();

  private:
    int32_t FChannel;
    int32_t FCount;
    float *FValues;
};

class SMSpeechScript : public SMExtension
{
  public:
    explicit SMSpeechScript(SMScene *scene);
    ~SMSpeechScript() override;

    int32_t GetClassID() const override { return SMCLASSID_SPEECHSCRIPT; }
    bool IsKindOf(int32_t id) const override
    {
        return id == SMCLASSID_SPEECHSCRIPT || SMExtension::IsKindOf(id);
    }

    int32_t GetFrameRate() const { return FFrameRate; }
    void SetFrameRate(int32_t rate) { FFrameRate = rate; }
    int GetTrackCount() const { return FTracks.FCount; }
    SMSpeechTrack *GetTrack(int i) const { return static_cast<SMSpeechTrack *>(FTracks.FItems[i]); }
    // Takes ownership; null is ignored.
    void AddTrack(SMSpeechTrack *track);
    void ClearTracks();
    SMAudioClip *GetAudioClip() const { return FAudioClip; }
    void SetAudioClip(SMAudioClip *clip) { FAudioClip = clip; }

  private:
    int32_t FFrameRate = 30;
    SMList FTracks;
    // Not owned: destroying the script deletes its tracks but leaves the clip alone.
    SMAudioClip *FAudioClip = nullptr;
};
