/*
 * Starting and stopping go through the manager's one device, so the position a sound reports is
 * the device's, whichever sound was started last.
 */
#include "soundresource.h"

uint32_t CSoundResource::GetPosition() const
{
    return FManager ? FManager->GetPosition() : 0;
}

bool CSoundManager::Play(CSoundResource *sound)
{
    if (!sound || !FDevice)
        return false;
    const bool started = FDevice->Play(0, sound->GetLength());
    sound->SetPlaying(started);
    return started;
}

void CSoundManager::Stop(CSoundResource *sound)
{
    if (!sound)
        return;
    if (FDevice)
        FDevice->Stop();
    sound->SetPlaying(false);
}
