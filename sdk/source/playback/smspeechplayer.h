#pragma once
// Speech: the player plays a sound and poses the head for the playback
// position on every tick of its owner's timer; the generator turns the
// sound's loudness around a time into mouth movement and adds idle motion
// (blinks, brow raises, nostril flares, a slow head wobble) that does not
// depend on the sound. Results are values of the 30 speech channels, which
// name morph frames of the head; three of them turn the head. The same
// generator bakes speech scripts for export.
//
// The idle motion runs on one program-wide clock with one program-wide
// state (previous values and event schedules); its clock and its random
// source (15-bit values, 0 .. 32767) can be replaced, for tests.

#include <cstdint>
#include <functional>

class SMList;
class SMMorphChannel;
class SMPerformanceCounter;
class SMPolygonMesh;
class SMScene;
class SMSkeleton;
class SMBone;
class SMSound;
class SMSoundChannel;
class SMSoundDevice;
class SMSpeechScript;

inline constexpr int SMSPEECH_CHANNEL_COUNT = 30;

// Speech channel indices the generator drives.
inline constexpr int SMSPEECH_PHONEME_EAT = 0;
inline constexpr int SMSPEECH_PHONEME_OX = 3;
inline constexpr int SMSPEECH_PHONEME_SIZE = 6;
inline constexpr int SMSPEECH_PHONEME_BUMP = 11;
inline constexpr int SMSPEECH_BROW_UP_L = 15;
inline constexpr int SMSPEECH_BROW_UP_R = 16;
inline constexpr int SMSPEECH_BLINK_L = 17;
inline constexpr int SMSPEECH_BLINK_R = 18;
inline constexpr int SMSPEECH_HEAD_PITCH = 19;
inline constexpr int SMSPEECH_HEAD_ROLL = 20;
inline constexpr int SMSPEECH_HEAD_YAW = 21;
inline constexpr int SMSPEECH_BROW_UP = 26;
inline constexpr int SMSPEECH_NOSTRILS_FLARE = 27;

// The channel's name for 0 .. 29; an empty text for any other index.
const char *SMGetSpeechChannelName(int index);

// Re-expresses every morph channel of the scene for its mesh subdivided by
// the levels, then subdivides every polygon mesh in place. Nothing for 0.
void SMSubdivideScene(SMScene *scene, int levels);

class SMSpeechGenerator
{
  public:
    SMSpeechGenerator() = default;
    SMSpeechGenerator(const SMSpeechGenerator &) = delete;
    SMSpeechGenerator &operator=(const SMSpeechGenerator &) = delete;
    virtual ~SMSpeechGenerator() = default;

    // The sound is not owned; the time returns to 0.
    void SetSound(SMSound *sound);
    SMSound *GetSound() const { return FSound; }
    void SetTime(float seconds) { FTime = seconds; }
    float GetTime() const { return FTime; }
    float GetWindow() const { return FWindow; }

    // All 30 values for the clock and speech times; previous (or null)
    // limits how far the rate-limited channels may move.
    void ComputeChannels(const float *previous, float *values, float clock, float speech);
    // Poses the head (and the second mesh, and the attached meshes, a list
    // of SMPolygonMesh pointers) for the generator's time on the speech
    // clock. Any mesh or channel but the head mesh may be null.
    void Apply(SMPolygonMesh *head, SMMorphChannel *headChannel, SMPolygonMesh *second,
               SMMorphChannel *secondChannel, const SMList *attached);
    // A new script, owned by the caller and in no scene: the channel values
    // at the frame rate over the sound (or its first longest seconds when
    // that is not 0), one track per channel that moves.
    SMSpeechScript *CreateSpeechScript(int32_t frameRate, float longest);

    // Loudness 0 .. 1 of the first channel over window seconds from time.
    static float GetAmplitude(const SMSound *sound, float time, float window);
    static float GetBlink(float clock);
    static float GetBrowRaise(float clock);
    static float GetNostrilFlare(float clock);
    // Radians, interpolated in a table of degrees sampled twice a second.
    static float GetHeadMotion(int count, const float *table, float clock);
    // values[index] = value, limited to within largestChange of
    // previous[index] when previous is given and largestChange >= 0.
    static void SetChannel(const float *previous, float *values, int index, float value, float largestChange);
    // Frames named after the channels take their values as weights.
    static void SetFrameWeights(SMMorphChannel *channel, const float *values);
    // The first skeleton of the scene over the mesh; null when none.
    static SMSkeleton *FindSkeleton(SMScene *scene, SMPolygonMesh *mesh);
    // The first bone whose name contains "Head"; null when none.
    static SMBone *FindHeadBone(SMSkeleton *skeleton);

    // ---- Program-wide state
    // Seconds on the speech clock.
    static double GetClock();
    // Null restores the program's own clock and generator.
    static void SetClock(std::function<double()> clock);
    static void SetRandom(std::function<int()> random);
    // The next random value, 0 .. 32767.
    static int Random();
    // No event scheduled, the previous values 0, and the program's own
    // random sequence from its start.
    static void ResetState();
    static const float *GetPreviousValues();

    static const float SMSPEECH_TABLE_A[30];
    static const float SMSPEECH_TABLE_B[31];
    static const float SMSPEECH_TABLE_C[24];

  private:
    SMSound *FSound = nullptr;
    float FWindow = 0.01f;
    float FTime = 0;
};

class SMSpeechPlayer
{
  public:
    SMSpeechPlayer() = default;
    SMSpeechPlayer(const SMSpeechPlayer &) = delete;
    SMSpeechPlayer &operator=(const SMSpeechPlayer &) = delete;
    virtual ~SMSpeechPlayer();

    // Takes ownership of the sound (the held one is deleted first),
    // normalises it and starts playing. True only when audio output started;
    // false means the animation runs silently on a stopwatch, for the
    // sound's length as it would with audio.
    bool Start(SMSound *sound, bool withAudio);
    bool Play(SMSound *sound) { return Start(sound, true); }
    // Runs the held sound again from its start without audio, ending at its
    // length: a silent run begun afresh once the user has read why it is
    // silent (the run that the failed start began went on unseen meanwhile).
    void RestartSilently();
    // Back to idle; the sound stays.
    bool Stop();
    SMSound *GetSound() const { return FSound; }
    bool IsPlaying() const { return FGenerator != nullptr; }
    bool IsAudible() const { return FChannel != nullptr; }
    // Playing, and the sound has been heard (or its silent run has lasted)
    // to its end; the caller stops the player. Never for a sound started
    // without audio (one being recorded into).
    bool HasEnded() const;
    float GetDuration() const;
    float GetPosition() const;
    // Poses the meshes for the current position while playing.
    void Update(SMPolygonMesh *head, SMMorphChannel *headChannel, SMPolygonMesh *second,
                SMMorphChannel *secondChannel, const SMList *attached);
    bool GetSoundOn() const { return FSoundOn != 0; }
    void SetSoundOn(bool on);
    float GetVolume() const { return FVolume; }
    // The channel's answer when one exists, else true.
    bool SetVolume(float volume);

  private:
    SMSound *FSound = nullptr;
    SMSpeechGenerator *FGenerator = nullptr;
    SMPerformanceCounter *FStopwatch = nullptr;
    SMSoundDevice *FDevice = nullptr;
    SMSoundChannel *FChannel = nullptr;
    uint8_t FSoundOn = 1;
    bool FWithAudio = false;
    float FVolume = 1.0f;
};
