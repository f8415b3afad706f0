#pragma once
// The options a host sets on a world before it starts, stops or saves it.
// The world reads them; nothing here changes them.

#include <cstdint>

struct CWorldSettings
{
    // Read at start and stop: put back the meshes' visibility, the node
    // hierarchy, the meshes' vertices and the background the world had.
    uint8_t RestoreMeshVisibility = 1;
    uint8_t RestoreHierarchy = 1;
    uint8_t RestoreMeshVertices = 1;
    uint8_t RestoreBackgroundOption = 1;
    // The file writer marks clone meshes when set.
    uint8_t CloneFlag = 0;
    // Files older than version 900 take the head node's legacy flag when
    // set.
    uint8_t LegacyHeaderSwitch = 1;
};
