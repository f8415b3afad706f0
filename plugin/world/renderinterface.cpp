/*
 * Holds one process-wide factory pointer; installing null makes later mesh drawer requests answer
 * null again.
 */
#include "renderinterface.h"

namespace {
CMeshDrawerFactory gMeshDrawerFactory = nullptr;
} // namespace

void SetMeshDrawerFactory(CMeshDrawerFactory factory)
{
    gMeshDrawerFactory = factory;
}

CMeshDrawer *CreateMeshDrawer()
{
    return gMeshDrawerFactory ? gMeshDrawerFactory() : nullptr;
}
