#pragma once
// Opens the system's volume control.

#include "smstring.h"

class SMAudioOptions
{
  public:
    virtual ~SMAudioOptions() = default;

    // The volume control program's full path, empty when it is not installed.
    static SMString GetVolumeControlPath();
    // False when the program is missing or could not be started.
    static bool ShowVolumeControl();
};
