#pragma once
// Loading a world file into a run-time world as its host does. The host
// drives four parts of the road itself:
// 1. CWorld::BeginLoad, which makes the world's loading state;
// 2. the container's reader filling the world's own container
//    (CChunkRoot::ReadFromFile), so that the world's hooks hear every node
//    join (run-time objects, world pointers) and every node read (the head
//    node's start camera, mesh objects, check records); a host that reads on
//    another thread while it steps brackets the reading with the world's
//    BeginChange and EndChange;
// 3. the host's reader telling the loading state that new data arrived
//    (CPendingNodes::SetSecondFlag), after every piece it read: the library
//    holds no caller of the readers, so it never sets that flag itself;
// 4. CWorld::EndLoad once the reader is done.
// The world's frame steps then take the data and the end of the load: the
// world becomes loaded, registers its meshes, starts when auto start is set
// and tells the host once that it is ready. The host steps until then.

#include "world.h"

#include <string>

// False when the file could not be read whole or the world did not finish
// loading; the nodes read before a damage stay in the world.
inline bool LoadWorldFile(CWorld &world, const std::string &path)
{
    world.BeginLoad(0);
    world.BeginChange();
    const bool read = world.GetContainer()->ReadFromFile(path, ZWORLD_FILE_TAG);
    world.EndChange();
    if (CPendingNodes *loading = world.GetLoadingState())
        loading->SetSecondFlag();
    world.EndLoad(true);
    // One step takes both flags; the bound only guards against a hang.
    for (int i = 0; i < 100 && (world.GetLoadingState() || !world.IsLoaded()); ++i)
        world.Frames().Step(false, false);
    return read && world.IsLoaded() && !world.GetLoadingState();
}
