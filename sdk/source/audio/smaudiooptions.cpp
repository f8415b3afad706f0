#include "smaudiooptions.h"

#include "smprocess.h"

#include <unistd.h>

namespace {

// Only these two places are trusted: the search path may name anything.
constexpr const char *SMAUDIO_VOLUME_CONTROLS[] = {"/usr/bin/pavucontrol", "/usr/local/bin/pavucontrol"};

} // namespace

SMString SMAudioOptions::GetVolumeControlPath()
{
    for (const char *path : SMAUDIO_VOLUME_CONTROLS)
        if (access(path, X_OK) == 0)
            return SMString(path);
    return SMString();
}

bool SMAudioOptions::ShowVolumeControl()
{
    SMString path = GetVolumeControlPath();
    if (path.c_str()[0] == 0)
        return false;
    return SMStartDetached(path.c_str(), {});
}
