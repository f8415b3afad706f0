#pragma once
// The system beep: a short sine tone on the default sound output. It plays
// on a thread of its own, so the caller never waits for the sound; without
// an output device it is silent. A beep asked for while one still sounds is
// dropped.

#include <cstdint>
#include <vector>

// Sample rate of the tone.
constexpr int SMBEEP_RATE = 22050;

void SMBeep(int frequency, int milliseconds);

// Where beeps go instead of the device (a host without sound, a test);
// null gives them back to the device. Returns the previous output.
using SMBeepOutput = void (*)(int frequency, int milliseconds);
SMBeepOutput SMSetBeepOutput(SMBeepOutput output);

// The tone as 16-bit mono samples at SMBEEP_RATE: milliseconds long (none
// for 0 or less), faded in and out over a millisecond so it starts and ends
// without a click.
std::vector<int16_t> SMBeepTone(int frequency, int milliseconds);
