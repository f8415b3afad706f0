#pragma once
// The slowly varying pitch factor that the speech decoder loop hands to the
// voice decoder before each frame when wobble is on. Successive calls walk a
// sine wave that lingers near its middle and passes its extremes fast, and
// map it to a factor between one third and three.

// One step of the walk from phase: the factor for this phase, and the phase
// of the next call in next.
float PitchWobbleStep(float phase, float &next);

// The next factor of the process-wide walk. Safe to call from several
// threads at once: every call advances the one shared phase by one step.
float PitchWobbleFactor();

// The process-wide phase the next call starts from.
float PitchWobblePhase();
