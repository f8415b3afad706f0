#pragma once
// Library start-up: checks that the caller was built against this SDK and
// registers the built-in image, scene and sound file handlers once per
// process. The program calls it before it loads the export plug-in, so that
// plug-in formats join a registry that already holds the built-in ones.

#include <cstdint>

inline constexpr int32_t SMVERSION_LIBRARY = 0x01000011;

// Stops the program when the version differs from SMVERSION_LIBRARY (a
// program built against another SDK). Registers the handlers on the first
// call only. Always true.
bool SMInitialiseLibrary(int32_t version);

bool SMRegisterFileHandlers();
bool SMRegisterImageHandlers();
bool SMRegisterSceneHandlers();
bool SMRegisterSoundHandlers();
