/*
 * Turns a sound's loudness and a running clock into channel values and poses a head mesh with
 * them, live or baked into a script. On an update the player hands its playback position to its
 * generator, which computes the channels, weights and applies the morphs, then turns the head by a
 * matrix. Blink, brow and nostril schedules and the previous values sit in one static state shared
 * by all generators, so the order of calls and random draws affects results. The player counts as
 * playing exactly while it has a generator; its position comes from the sound channel or else a
 * stopwatch.
 */
#include "smspeechplayer.h"

#include "smaudiooutput.h"
#include "smbox.h"
#include "smlist.h"
#include "smmatrix.h"
#include "smmorph.h"
#include "smperformancecounter.h"
#include "smpolygonmesh.h"
#include "smprogress.h"
#include "smscene.h"
#include "smskeleton.h"
#include "smsound.h"
#include "smsounddevice.h"
#include "smspeechscript.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

const char *const SMSPEECH_CHANNEL_NAMES[SMSPEECH_CHANNEL_COUNT] = {
    "Phoneme_Eat",      "Phoneme_Earth",    "Phoneme_If",     "Phoneme_Ox",
    "Phoneme_Oat",      "Phoneme_Wet",      "Phoneme_Size",   "Phoneme_Church",
    "Phoneme_Fave",     "Phoneme_Though",   "Phoneme_Told",   "Phoneme_Bump",
    "Phoneme_New",      "Phoneme_Roar",     "Phoneme_Cage",   "Viseme_EB_Up_L",
    "Viseme_EB_Up_R",   "Viseme_Blink_L",   "Viseme_Blink_R", "Bone_Head_Pitch",
    "Bone_Head_Roll",   "Bone_Head_Yaw",    "Bone_Eye_Yaw_L", "Bone_Eye_Yaw_R",
    "Bone_Eye_Pitch_L", "Bone_Eye_Pitch_R", "Viseme_EB_Up",   "Viseme_Nostrils_Flare",
    "Viseme_Frown",     "Viseme_Smile"};

// How far a rate-limited channel may move in one evaluation.
constexpr float SMSPEECH_LARGEST_CHANGE = 0.2f;
// A negative limit switches limiting off in SetChannel. Blinks and head angles use it, so they
// follow their curves exactly.
constexpr float SMSPEECH_NO_LIMIT = -1.0f;
// The head of the built-in mesh: vertices 0 .. 460; its box is taken over
// the first 460. Vertices from 493 on were appended behind the neck ring.
constexpr int SMSPEECH_HEAD_BOX_COUNT = 460;
constexpr int SMSPEECH_HEAD_LAST = 460;
// Vertices 461 to 492 belong to neither range and stay where they are when a head without a
// skeleton turns.
constexpr int SMSPEECH_APPENDED_FIRST = 493;

// One idle event: a triangle envelope from start over duration.
struct SMSpeechEvent
{
    // -1 means nothing is scheduled. Envelope tests for it with ==, so code that cancels an event
    // must store exactly this value.
    float Start = -1.0f;
    float Duration = 0;
    float Amplitude = 0.25f;
};

// The classic 15-bit linear congruential sequence, so that every platform
// draws the same values.
class SMSpeechRandomSequence
{
  public:
    int Next()
    {
        // Unsigned arithmetic wraps, which the sequence relies on. From state 1 the next state is
        // 1103527590, and its bits 16 to 30 give 16838.
        FState = FState * 1103515245u + 12345u;
        return static_cast<int>((FState >> 16) & 0x7FFF);
    }
    void Reset() { FState = 1; }

  private:
    uint32_t FState = 1;
};

struct SMSpeechState
{
    SMSpeechState() { Reset(); }
    // The replaced clock and random source are left alone; only values, schedules and the built-in
    // sequence go back to their start.
    void Reset()
    {
        std::fill(std::begin(Previous), std::end(Previous), 0.0f);
        Blink = SMSpeechEvent{-1.0f, 0.2f, 0.25f};
        Brow = SMSpeechEvent{-1.0f, 2.0f, 0.25f};
        Nostril = SMSpeechEvent{-1.0f, 2.0f, 0.25f};
        Sequence.Reset();
    }

    float Previous[SMSPEECH_CHANNEL_COUNT];
    SMSpeechEvent Blink, Brow, Nostril;
    SMSpeechRandomSequence Sequence;
    std::function<double()> Clock;
    std::function<int()> Random;
};

SMSpeechState &State()
{
    static SMSpeechState state;
    return state;
}

// The speech clock starts with the program and is never restarted.
SMPerformanceCounter &ProgramClock()
{
    static SMPerformanceCounter clock;
    return clock;
}
// Builds the local static during program start-up; without this line it would be built at its
// first use.
[[maybe_unused]] const bool SMSPEECH_CLOCK_STARTED = (ProgramClock(), true);

// A random fraction from 0 to 1, both ends included. Each call consumes one value of the shared
// sequence.
float U()
{
    return static_cast<float>(SMSpeechGenerator::Random()) / 32767.0f;
}

// The envelope of an event at clock c; schedules the next one when none is.
template <typename Schedule> float Envelope(SMSpeechEvent &event, float c, float peak, Schedule schedule)
{
    float value = 0;
    if (event.Start == -1.0f) {
        schedule(event, c);
        return 0;
    }
    if (event.Start <= c && c < event.Start + event.Duration) {
        float p = (c - event.Start) / event.Duration;
        if (p >= 0.5f)
            p = 1 - p;
        value = 2 * peak * p;
    }
    // Clearing the event here only lets the next call schedule another. If the clock jumps past a
    // whole event, that event is dropped without being seen.
    if (event.Start + event.Duration < c)
        event.Start = -1.0f;
    return value;
}

// Uses the original vertices, so the centre the head turns about does not shift with morphs or
// earlier turns.
SMBox3 HeadBox(SMPolygonMesh *head)
{
    SMBox3 box;
    box.SetEmpty();
    int count = std::min(head->GetVertexCount(), SMSPEECH_HEAD_BOX_COUNT);
    for (int i = 0; i < count; i++)
        box.Include(head->GetOriginalVertex(i));
    return box;
}

// Both ends are inclusive and cut to the mesh, so a range wholly beyond its last vertex moves
// nothing.
void MoveAll(SMPolygonMesh *mesh, const SMMatrix3 &m, int first, int last)
{
    last = std::min(last, mesh->GetVertexCount() - 1);
    for (int i = std::max(first, 0); i <= last; i++)
        mesh->MoveVertex(i, m.TransformPoint(mesh->GetVertex(i)));
}

} // namespace

// All three tables begin and end with 0, so GetHeadMotion can wrap from the last entry to the
// first without a jump. At two entries a second they repeat after 14.5, 15 and 11.5 seconds, so
// the three axes drift against each other.
const float SMSpeechGenerator::SMSPEECH_TABLE_A[30] = {0, 2, 3, 2,  4,  5,  3,  2,  2,  3,  2,  1,  -1, 2, 1,
                                                       1, 0, 0, -1, -2, -3, -2, -1, -2, -2, -3, -2, -1, 0, 0};
const float SMSpeechGenerator::SMSPEECH_TABLE_B[31] = {
    0, 0, 0, 1, 2, 3, 2, 3, 3, 4, 4, 5, 3, 2, 1, 0, 1, 1, 0, -1, -2, -1, -2, -2, -3, -2, -2, -3, -2, -1, 0};
const float SMSpeechGenerator::SMSPEECH_TABLE_C[24] = {0, 0,  -1, -2, -3, -3, 0, 1, 2,  1,  1, 2,
                                                       0, -2, 0,  0,  1,  2,  1, 1, -1, -3, 1, 0};

const char *SMGetSpeechChannelName(int index)
{
    if (index < 0 || index >= SMSPEECH_CHANNEL_COUNT)
        return "";
    return SMSPEECH_CHANNEL_NAMES[index];
}

// ---------------------------------------------------------------- program-wide state

double SMSpeechGenerator::GetClock()
{
    SMSpeechState &state = State();
    return state.Clock ? state.Clock() : ProgramClock().GetElapsed();
}

void SMSpeechGenerator::SetClock(std::function<double()> clock)
{
    State().Clock = std::move(clock);
}

void SMSpeechGenerator::SetRandom(std::function<int()> random)
{
    State().Random = std::move(random);
}

int SMSpeechGenerator::Random()
{
    SMSpeechState &state = State();
    int value = state.Random ? state.Random() : state.Sequence.Next();
    // Keeps a replaced source within the range that U divides by.
    return std::clamp(value, 0, 32767);
}

void SMSpeechGenerator::ResetState()
{
    State().Reset();
}

const float *SMSpeechGenerator::GetPreviousValues()
{
    return State().Previous;
}

// ---------------------------------------------------------------- generator

void SMSpeechGenerator::SetSound(SMSound *sound)
{
    FSound = sound;
    FTime = 0;
}

float SMSpeechGenerator::GetAmplitude(const SMSound *sound, float time, float window)
{
    if (sound == nullptr)
        return 0;
    double rate = sound->GetSampleRate();
    double first = std::trunc(rate * static_cast<double>(time));
    double end = std::trunc(rate * (static_cast<double>(time) + static_cast<double>(window)));
    const double count = sound->GetSampleCount();
    // The negated comparisons also catch NaN times. Windows wholly before or after the sound count
    // as silence, and partly overlapping ones are cut to it below.
    if (!(first < count) || !(end > 0))
        return 0;
    int64_t from = static_cast<int64_t>(std::max(first, 0.0));
    int64_t to = static_cast<int64_t>(std::min(end, count));
    int32_t kept = 0;
    for (int64_t frame = from; frame < to; frame++) {
        int32_t value = sound->GetSample(static_cast<int>(frame));
        if (std::abs(value) > std::abs(kept))
            kept = value;
    }
    return std::clamp(static_cast<float>(std::abs(kept)) * (1.0f / 32768.0f), 0.0f, 1.0f);
}

// Blinks keep the 0.2 s duration set by Reset; only the start is random, 0.2 to 3.2 s after the
// scheduling call.
float SMSpeechGenerator::GetBlink(float clock)
{
    return Envelope(State().Blink, clock, 1.0f,
                    [](SMSpeechEvent &event, float c) { event.Start = c + 0.2f + 3 * U(); });
}

float SMSpeechGenerator::GetBrowRaise(float clock)
{
    SMSpeechEvent &event = State().Brow;
    // The amplitude is read before the lambda may redraw it, which does not matter because a
    // scheduling call returns 0. The three draws must keep their order for a repeatable sequence.
    return Envelope(event, clock, event.Amplitude, [](SMSpeechEvent &e, float c) {
        e.Start = c + 0.2f + U();
        e.Duration = 0.5f + 0.2f * U();
        e.Amplitude = 0.1f + 0.4f * U();
    });
}

float SMSpeechGenerator::GetNostrilFlare(float clock)
{
    SMSpeechEvent &event = State().Nostril;
    return Envelope(event, clock, event.Amplitude, [](SMSpeechEvent &e, float c) {
        e.Start = c + 0.2f + 5 * U();
        e.Duration = 0.3f + 0.5f * U();
        e.Amplitude = 0.1f + 0.45f * U();
    });
}

float SMSpeechGenerator::GetHeadMotion(int count, const float *table, float clock)
{
    if (count < 2 || table == nullptr)
        return 0;
    double span = count - 1;
    float x = static_cast<float>(std::fmod(2.0 * static_cast<double>(clock), span));
    // fmod keeps the sign of a negative clock, so the remainder is moved up by one span; NaN
    // becomes 0.
    if (!(x >= 0))
        x = x < 0 ? x + static_cast<float>(span) : 0.0f;
    // Rounding can make x equal to the span; the cap keeps i + 1 inside the table.
    int i = std::min(static_cast<int>(x), count - 2);
    float f = x - static_cast<float>(i);
    float degrees = table[i] + (table[i + 1] - table[i]) * f;
    return static_cast<float>(degrees * 3.14159265358979323846 / 180.0);
}

void SMSpeechGenerator::SetChannel(const float *previous, float *values, int index, float value,
                                   float largestChange)
{
    // With previous 0.1, target 0.5 and limit 0.2 the result is 0.3, and 0.5 is reached one
    // evaluation later. The limit counts evaluations, not seconds, so the tick or frame rate sets
    // how fast a channel moves.
    if (previous != nullptr && largestChange >= 0)
        value = std::clamp(value, previous[index] - largestChange, previous[index] + largestChange);
    values[index] = value;
}

void SMSpeechGenerator::ComputeChannels(const float *previous, float *values, float clock, float speech)
{
    // Channels not set below stay 0, so their morph frames get no weight.
    std::fill(values, values + SMSPEECH_CHANNEL_COUNT, 0.0f);
    float L = GetAmplitude(FSound, speech, FWindow);
    // This order fixes the random sequence.
    float blink = GetBlink(clock);
    // Drawn amplitudes run from 0.1 to 0.5, so the doubled brow peaks between 0.2 and 1.
    float brow = GetBrowRaise(clock) * 2.0f;
    float nostril = GetNostrilFlare(clock);
    float yaw = GetHeadMotion(30, SMSPEECH_TABLE_A, clock) * 2.0f / 3.0f;
    float pitch = GetHeadMotion(31, SMSPEECH_TABLE_B, clock) * 2.0f / 3.0f;
    float roll = GetHeadMotion(24, SMSPEECH_TABLE_C, clock) * 2.0f / 3.0f;
    const float limit = SMSPEECH_LARGEST_CHANGE;
    SetChannel(previous, values, SMSPEECH_PHONEME_BUMP, 0.5f * L, limit);
    SetChannel(previous, values, SMSPEECH_PHONEME_EAT, 0.5f * L, limit);
    SetChannel(previous, values, SMSPEECH_PHONEME_OX, 1.0f * L, limit);
    SetChannel(previous, values, SMSPEECH_PHONEME_SIZE, 0.5f * L, limit);
    SetChannel(previous, values, SMSPEECH_BROW_UP_L, brow, limit);
    SetChannel(previous, values, SMSPEECH_BROW_UP_R, brow, limit);
    SetChannel(previous, values, SMSPEECH_BLINK_L, blink, SMSPEECH_NO_LIMIT);
    SetChannel(previous, values, SMSPEECH_BLINK_R, blink, SMSPEECH_NO_LIMIT);
    SetChannel(previous, values, SMSPEECH_NOSTRILS_FLARE, nostril, limit);
    SetChannel(previous, values, SMSPEECH_HEAD_YAW, yaw, SMSPEECH_NO_LIMIT);
    SetChannel(previous, values, SMSPEECH_HEAD_PITCH, pitch, SMSPEECH_NO_LIMIT);
    SetChannel(previous, values, SMSPEECH_HEAD_ROLL, roll, SMSPEECH_NO_LIMIT);
    SetChannel(previous, values, SMSPEECH_BROW_UP, brow, limit);
}

void SMSpeechGenerator::SetFrameWeights(SMMorphChannel *channel, const float *values)
{
    if (channel == nullptr)
        return;
    for (int i = 0; i < SMSPEECH_CHANNEL_COUNT; i++) {
        SMMorphFrame *frame = channel->FindFrame(SMSPEECH_CHANNEL_NAMES[i]);
        if (frame != nullptr)
            frame->FWeight = values[i];
    }
}

SMSkeleton *SMSpeechGenerator::FindSkeleton(SMScene *scene, SMPolygonMesh *mesh)
{
    if (scene == nullptr)
        return nullptr;
    for (int i = 0; i < scene->GetEntityCount(); i++) {
        SMEntity *entity = scene->GetEntity(i);
        // The class is tested before the static cast, which checks nothing itself.
        if (entity->IsKindOf(SMCLASSID_SKELETON) && static_cast<SMSkeleton *>(entity)->GetMesh() == mesh)
            return static_cast<SMSkeleton *>(entity);
    }
    return nullptr;
}

SMBone *SMSpeechGenerator::FindHeadBone(SMSkeleton *skeleton)
{
    if (skeleton == nullptr)
        return nullptr;
    for (int i = 0; i < skeleton->GetBoneCount(); i++) {
        SMBone *bone = skeleton->GetBone(i);
        if (std::strstr(bone->GetName().c_str(), "Head") != nullptr)
            return bone;
    }
    return nullptr;
}

void SMSpeechGenerator::Apply(SMPolygonMesh *head, SMMorphChannel *headChannel, SMPolygonMesh *second,
                              SMMorphChannel *secondChannel, const SMList *attached)
{
    if (head == nullptr)
        return;
    SMSpeechState &state = State();
    float values[SMSPEECH_CHANNEL_COUNT];
    ComputeChannels(state.Previous, values, static_cast<float>(GetClock()), FTime);
    // Stored for the next call's rate limit. Since the state is shared, another generator's Apply
    // would continue from these values too.
    std::copy(values, values + SMSPEECH_CHANNEL_COUNT, state.Previous);

    SetFrameWeights(headChannel, values);
    if (headChannel != nullptr)
        headChannel->Apply(head);
    if (secondChannel != nullptr) {
        SetFrameWeights(secondChannel, values);
        if (second != nullptr)
            secondChannel->Apply(second);
    }

    SMMatrix3 M;
    M.SetIdentity();
    // The turn is built once and shared by the head, second and attached meshes, so they move
    // together about the head's centre.
    M.RotateAbout(HeadBox(head).GetCentre(), values[SMSPEECH_HEAD_YAW], values[SMSPEECH_HEAD_PITCH],
                  values[SMSPEECH_HEAD_ROLL]);

    SMSkeleton *skeleton = FindSkeleton(head->GetScene(), head);
    if (skeleton != nullptr) {
        SMBone *bone = FindHeadBone(skeleton);
        if (bone != nullptr) {
            // This works on the vertex array directly, so the mesh is invalidated afterwards. A
            // skeleton without a matching bone leaves the head mesh unturned.
            bone->TransformVertices(head->GetVertexCount(), head->GetVertices(), M);
            head->Invalidate();
        }
    } else {
        // The ranges are those of the built-in head, cut to what this mesh has.
        MoveAll(head, M, 0, SMSPEECH_HEAD_LAST);
        // The appended vertices turn only when no second mesh is given.
        if (second == nullptr)
            MoveAll(head, M, SMSPEECH_APPENDED_FIRST, head->GetVertexCount() - 1);
    }
    if (second != nullptr)
        MoveAll(second, M, 0, second->GetVertexCount() - 1);
    if (attached != nullptr) {
        for (int i = 0; i < attached->FCount; i++) {
            auto *mesh = static_cast<SMPolygonMesh *>(attached->FItems[i]);
            if (mesh == nullptr)
                continue;
            // Attached meshes go back to their rest shape first; otherwise the turns would add up
            // from tick to tick.
            mesh->ResetVertices();
            MoveAll(mesh, M, 0, mesh->GetVertexCount() - 1);
        }
    }
}

SMSpeechScript *SMSpeechGenerator::CreateSpeechScript(int32_t frameRate, float longest)
{
    SMSpeechState &state = State();
    // Events left from live playback are cancelled, so the bake makes its own schedule. The random
    // sequence is not rewound.
    state.Blink.Start = state.Brow.Start = state.Nostril.Start = -1.0f;
    const double c0 = GetClock();
    // Early exits return this script without tracks rather than null, so the caller has an object
    // to delete in each case.
    SMSpeechScript *script = new SMSpeechScript(nullptr);
    script->SetFrameRate(frameRate);
    if (FSound == nullptr)
        return script;
    // The whole duration, fractions of a second included: every track
    // carries its own value count, so readers need no whole seconds.
    const double bytesPerSecond = static_cast<double>(FSound->GetSampleRate()) * FSound->GetFrameSize();
    const double D = bytesPerSecond > 0 ? FSound->GetDataSize() / bytesPerSecond : 0.0;
    double length = (longest == 0 || longest > D) ? D : static_cast<double>(longest);
    if (!(length > 0) || frameRate <= 0)
        return script;
    // A partial last frame is dropped: 30 frames a second over 2.55 s gives 76.
    const int64_t n = static_cast<int64_t>(std::trunc(frameRate * length));
    if (n <= 0 || n > INT32_MAX)
        return script;
    std::unique_ptr<SMSpeechTrack> tracks[SMSPEECH_CHANNEL_COUNT];
    for (int i = 0; i < SMSPEECH_CHANNEL_COUNT; i++)
        tracks[i] = std::make_unique<SMSpeechTrack>(i, static_cast<int32_t>(n));
    // The bake limits against its own array from 0 and leaves the live previous values untouched.
    float previous[SMSPEECH_CHANNEL_COUNT] = {};
    float values[SMSPEECH_CHANNEL_COUNT];
    for (int64_t f = 0; f < n; f++) {
        // Computed from the frame index rather than summed, so rounding errors do not build up
        // over a long sound.
        double t = static_cast<double>(f) / frameRate;
        ComputeChannels(previous, values, static_cast<float>(c0 + t), static_cast<float>(t));
        std::copy(values, values + SMSPEECH_CHANNEL_COUNT, previous);
        for (int i = 0; i < SMSPEECH_CHANNEL_COUNT; i++)
            tracks[i]->SetValue(static_cast<int>(f), values[i]);
    }
    for (auto &track : tracks) {
        // Release hands the track to the script; silent tracks stay with their unique_ptr and are
        // deleted on return.
        if (!track->IsSilent())
            script->AddTrack(track.release());
    }
    return script;
}

// ---------------------------------------------------------------- scene subdivision

void SMSubdivideScene(SMScene *scene, int levels)
{
    if (scene == nullptr || levels <= 0)
        return;
    SMGlobalProgress.SetMessage("Creating Morph Targets");
    int channels = scene->GetChannelCount();
    for (int i = 0; i < channels; i++) {
        SMGlobalProgress.SetPercent(i * 100 / channels);
        SMChannel *channel = scene->GetChannel(i);
        SMChunk *target = channel->GetTarget();
        // Frames first, while the meshes still have their unsubdivided shape.
        if (channel->IsKindOf(SMCLASSID_MORPHCHANNEL) && target != nullptr &&
            target->IsKindOf(SMCLASSID_POLYGONMESH))
            static_cast<SMMorphChannel *>(channel)->SubdivideFrames(static_cast<SMPolygonMesh *>(target),
                                                                    levels, true, true);
    }
    SMGlobalProgress.Reset();
    SMGlobalProgress.SetMessage("Creating Meshes");
    int meshes = scene->GetMeshCount();
    for (int i = 0; i < meshes; i++) {
        SMGlobalProgress.SetPercent(i * 100 / meshes);
        scene->GetMesh(i)->SubdivideInPlace(levels, true);
    }
    SMGlobalProgress.Reset();
}

// ---------------------------------------------------------------- player

SMSpeechPlayer::~SMSpeechPlayer()
{
    // Generator and sound channel still refer to the sound, so they must go first.
    Stop();
    delete FSound;
}

bool SMSpeechPlayer::Start(SMSound *sound, bool withAudio)
{
    Stop();
    // The held sound may be passed in again, and must then survive.
    if (sound != FSound)
        delete FSound;
    FSound = sound;
    if (FSound != nullptr)
        FSound->Normalise();
    FGenerator = new SMSpeechGenerator;
    FGenerator->SetSound(FSound);
    FWithAudio = withAudio;
    if (withAudio && FSound != nullptr && SMAudioHasOutputDevice()) {
        FDevice = new SMWaveSoundDevice;
        FChannel = FDevice->CreateChannel(FSound);
        // The volume is set before playing begins, so a muted start is not briefly heard.
        if (FChannel != nullptr)
            static_cast<SMWaveSoundChannel *>(FChannel)->SetStartVolume(FSoundOn ? FVolume : 0.0f);
        if (FChannel != nullptr && FChannel->Play()) {
            FChannel->SetVolume(FSoundOn ? FVolume : 0.0f);
            return true;
        }
        delete FDevice;
        FDevice = nullptr;
        FChannel = nullptr;
    }
    // Reached without audio, sound or output device, and also when the channel could not be
    // created or played.
    FStopwatch = new SMPerformanceCounter;
    FStopwatch->Start();
    return false;
}

void SMSpeechPlayer::RestartSilently()
{
    Stop();
    FGenerator = new SMSpeechGenerator;
    FGenerator->SetSound(FSound);
    // Set although nothing is heard, because HasEnded would otherwise never report the end of this
    // run.
    FWithAudio = true;
    FStopwatch = new SMPerformanceCounter;
    FStopwatch->Start();
}

bool SMSpeechPlayer::Stop()
{
    // The device stops and deletes its channel.
    delete FDevice;
    FDevice = nullptr;
    FChannel = nullptr;
    delete FGenerator;
    FGenerator = nullptr;
    delete FStopwatch;
    FStopwatch = nullptr;
    return true;
}

float SMSpeechPlayer::GetDuration() const
{
    if (FSound == nullptr)
        return 0;
    double bytesPerSecond = static_cast<double>(FSound->GetSampleRate()) * FSound->GetFrameSize();
    return bytesPerSecond > 0 ? static_cast<float>(FSound->GetDataSize() / bytesPerSecond) : 0.0f;
}

float SMSpeechPlayer::GetPosition() const
{
    if (!IsPlaying())
        return 0;
    if (FChannel != nullptr) {
        int frameSize = FSound->GetFrameSize();
        int rate = FSound->GetSampleRate();
        if (frameSize <= 0 || rate <= 0)
            return 0;
        // The channel reports bytes. The integer division drops a partial frame: with 2-byte
        // frames at 22050 Hz, 44101 bytes become 22050 frames, or 1 second.
        return static_cast<float>(FChannel->GetPosition() / frameSize) / static_cast<float>(rate);
    }
    if (FStopwatch == nullptr)
        return 0;
    double seconds = FStopwatch->GetElapsed();
    float duration = GetDuration();
    // A silent run holds at the sound's length; with no length to go by it counts on.
    return static_cast<float>(duration > 0 ? std::min(seconds, static_cast<double>(duration)) : seconds);
}

bool SMSpeechPlayer::HasEnded() const
{
    if (!IsPlaying() || !FWithAudio)
        return false;
    if (FChannel != nullptr)
        return !FChannel->IsActive() || FSound == nullptr ||
               FChannel->GetPosition() >= FSound->GetDataSize() - 1;
    // Without a sound the duration is 0, so such a run ends at once.
    return FStopwatch == nullptr || FStopwatch->GetElapsed() >= GetDuration();
}

void SMSpeechPlayer::Update(SMPolygonMesh *head, SMMorphChannel *headChannel, SMPolygonMesh *second,
                            SMMorphChannel *secondChannel, const SMList *attached)
{
    if (!IsPlaying())
        return;
    // The position must be set before Apply, which reads the loudness at that time.
    FGenerator->SetTime(GetPosition());
    FGenerator->Apply(head, headChannel, second, secondChannel, attached);
}

void SMSpeechPlayer::SetSoundOn(bool on)
{
    if ((FSoundOn != 0) == on)
        return;
    FSoundOn = on ? 1 : 0;
    if (FChannel != nullptr)
        FChannel->SetVolume(FSoundOn ? FVolume : 0.0f);
}

bool SMSpeechPlayer::SetVolume(float volume)
{
    if (volume == FVolume)
        return true;
    // Stored even while muted, so SetSoundOn can bring this level back.
    FVolume = volume;
    if (FChannel != nullptr)
        return FChannel->SetVolume(FSoundOn ? FVolume : 0.0f);
    return true;
}
