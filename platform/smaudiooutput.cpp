/*
 * Plays and records PCM through PortAudio's default devices. Format queries and stream opening
 * share one path: initialise the library once, check the arguments, then fill in the stream
 * parameters. An open stream is driven by PortAudio's callbacks, which fetch or deliver data
 * through the caller's function. The output callback also notes in a small ring which sound bytes
 * it supplied and when they will be heard, and GetPlayedBytes reads that ring from the caller's
 * thread to turn stream time into a byte position.
 */
#include "smaudiooutput.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

void SMAlsaQuiet(const char *, int, const char *, int, const char *, ...) {}
void SMJackQuiet(const char *) {}

// The outcome of the first call is kept for the life of the process: a failed start is not tried
// again, and later callers get the same false.
bool SMAudioInitialise()
{
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        // The handlers go in before Pa_Initialize because probing the devices is what makes ALSA
        // and JACK print.
        snd_lib_error_set_handler(SMAlsaQuiet);
        jack_set_error_function(SMJackQuiet);
        jack_set_info_function(SMJackQuiet);
        ready = Pa_Initialize() == paNoError;
    });
    return ready;
}

PaSampleFormat SMSampleFormat(int bitsPerSample)
{
    return bitsPerSample == 8 ? paUInt8 : paInt16;
}

// Shared by the format queries and Open. The parameters are written only after a default device
// was found, so false leaves them untouched.
bool SMFillParameters(bool output, int channels, int bitsPerSample, PaStreamParameters &parameters)
{
    if (!SMAudioInitialise() || channels < 1 || (bitsPerSample != 8 && bitsPerSample != 16))
        return false;
    PaDeviceIndex device = output ? Pa_GetDefaultOutputDevice() : Pa_GetDefaultInputDevice();
    if (device == paNoDevice)
        return false;
    const PaDeviceInfo *info = Pa_GetDeviceInfo(device);
    if (!info)
        return false;
    std::memset(&parameters, 0, sizeof(parameters));
    parameters.device = device;
    parameters.channelCount = channels;
    parameters.sampleFormat = SMSampleFormat(bitsPerSample);
    parameters.suggestedLatency = output ? info->defaultLowOutputLatency : info->defaultLowInputLatency;
    return true;
}

bool SMIsSupported(bool output, int channels, int bitsPerSample, int sampleRate)
{
    PaStreamParameters parameters;
    if (sampleRate <= 0 || !SMFillParameters(output, channels, bitsPerSample, parameters))
        return false;
    // The direction that is not used is passed as null, which tells PortAudio that the stream runs
    // one way only.
    return Pa_IsFormatSupported(output ? nullptr : &parameters, output ? &parameters : nullptr, sampleRate) ==
           paFormatIsSupported;
}

} // namespace

bool SMAudioHasOutputDevice()
{
    return SMAudioInitialise() && Pa_GetDefaultOutputDevice() != paNoDevice;
}

bool SMAudioHasInputDevice()
{
    return SMAudioInitialise() && Pa_GetDefaultInputDevice() != paNoDevice;
}

bool SMAudioIsOutputFormatSupported(int channels, int bitsPerSample, int sampleRate)
{
    return SMIsSupported(true, channels, bitsPerSample, sampleRate);
}

bool SMAudioIsInputFormatSupported(int channels, int bitsPerSample, int sampleRate)
{
    return SMIsSupported(false, channels, bitsPerSample, sampleRate);
}

SMAudioStream::~SMAudioStream()
{
    Close();
}

bool SMAudioStream::Open(bool output, int channels, int bitsPerSample, int sampleRate)
{
    // The old stream has to stop first, since its callback reads the frame size and advances the
    // counters reset below.
    Close();
    PaStreamParameters parameters;
    if (sampleRate <= 0 || !SMFillParameters(output, channels, bitsPerSample, parameters))
        return false;
    // For 16-bit stereo this is 2 * 16 / 8 = 4 bytes a frame, and at 44100 Hz 176400 bytes a
    // second.
    FFrameSize = channels * bitsPerSample / 8;
    FBytesPerSecond = double(FFrameSize) * sampleRate;
    FSoundBytes = 0;
    // The old records stay in the ring, but a count of 0 hides them from GetPlayedBytes.
    FRecordCount.store(0);
    PaStream *stream = nullptr;
    PaStreamCallback *callback =
        reinterpret_cast<PaStreamCallback *>(output ? OutputCallback : InputCallback);
    // The callbacks get this object's address as their user data. The buffer size is left open, so
    // the number of frames may differ from call to call.
    PaError error = Pa_OpenStream(&stream, output ? nullptr : &parameters, output ? &parameters : nullptr,
                                  sampleRate, paFramesPerBufferUnspecified, paNoFlag, callback, this);
    if (error != paNoError)
        return false;
    FStream = stream;
    return true;
}

bool SMAudioStream::OpenOutput(int channels, int bitsPerSample, int sampleRate, SMAudioPullFunction pull,
                               void *user)
{
    FPull = pull;
    FPush = nullptr;
    FUser = user;
    return pull && Open(true, channels, bitsPerSample, sampleRate);
}

bool SMAudioStream::OpenInput(int channels, int bitsPerSample, int sampleRate, SMAudioPushFunction push,
                              void *user)
{
    FPush = push;
    FPull = nullptr;
    FUser = user;
    return push && Open(false, channels, bitsPerSample, sampleRate);
}

bool SMAudioStream::Start()
{
    return FStream && Pa_StartStream(static_cast<PaStream *>(FStream)) == paNoError;
}

// A stream that is already stopped counts as success. An error from Pa_IsStreamStopped is
// negative, not 1, and so still leads to the abort.
bool SMAudioStream::Abort()
{
    if (!FStream)
        return false;
    PaStream *stream = static_cast<PaStream *>(FStream);
    if (Pa_IsStreamStopped(stream) == 1)
        return true;
    return Pa_AbortStream(stream) == paNoError;
}

void SMAudioStream::Close()
{
    if (!FStream)
        return;
    Abort();
    Pa_CloseStream(static_cast<PaStream *>(FStream));
    FStream = nullptr;
}

// Extrapolates from each record whose time has come and takes the furthest position. With 176400
// bytes a second, a record from 4000 to 8000 due at 10.00 s gives 4000 + 1764 = 5764 at 10.01 s.
// The cap at End keeps silence after the sound from being counted.
int64_t SMAudioStream::GetPlayedBytes() const
{
    if (!FStream)
        return 0;
    double now = Pa_GetStreamTime(static_cast<PaStream *>(FStream));
    // Acquire pairs with the release store in OutputCallback, so the records below this count are
    // visible with their fields filled in.
    int count = FRecordCount.load(std::memory_order_acquire);
    int64_t played = 0;
    for (int i = std::max(0, count - SMAUDIO_RECORDS); i < count; ++i) {
        const PlayRecord &record = FRecords[i % SMAUDIO_RECORDS];
        int64_t start = record.Start.load(std::memory_order_relaxed);
        int64_t end = record.End.load(std::memory_order_relaxed);
        double time = record.Time.load(std::memory_order_relaxed);
        if (time > now)
            continue;
        int64_t heard = start + int64_t((now - time) * FBytesPerSecond);
        played = std::max(played, std::min(heard, end));
    }
    // Rounds down to a whole frame, so a position never splits a sample or a channel group.
    return played - played % std::max(1, FFrameSize);
}

int SMAudioStream::OutputCallback(const void *, void *output, unsigned long frames, const void *timeInfo,
                                  unsigned long, void *self)
{
    SMAudioStream *stream = static_cast<SMAudioStream *>(self);
    int bytes = int(frames) * stream->FFrameSize;
    // The clamp keeps a wrong answer from the pull function from moving the position backwards or
    // past this buffer.
    int sound = std::clamp(stream->FPull(stream->FUser, static_cast<uint8_t *>(output), bytes), 0, bytes);
    const PaStreamCallbackTimeInfo *time = static_cast<const PaStreamCallbackTimeInfo *>(timeInfo);
    int count = stream->FRecordCount.load(std::memory_order_relaxed);
    PlayRecord &record = stream->FRecords[count % SMAUDIO_RECORDS];
    record.Start.store(stream->FSoundBytes, std::memory_order_relaxed);
    stream->FSoundBytes += sound;
    record.End.store(stream->FSoundBytes, std::memory_order_relaxed);
    record.Time.store(time ? time->outputBufferDacTime : 0.0, std::memory_order_relaxed);
    // Published last: a reader that sees the new count also sees the record it covers.
    stream->FRecordCount.store(count + 1, std::memory_order_release);
    // The stream goes on even when nothing but silence was supplied; it ends through Abort or
    // Close.
    return paContinue;
}

int SMAudioStream::InputCallback(const void *input, void *, unsigned long frames, const void *, unsigned long,
                                 void *self)
{
    SMAudioStream *stream = static_cast<SMAudioStream *>(self);
    if (input)
        stream->FPush(stream->FUser, static_cast<const uint8_t *>(input), int(frames) * stream->FFrameSize);
    return paContinue;
}
