/*
 * Drops child nodes and arrays when a face set's last reference goes; the node itself is left to
 * its holder.
 */
#include "tcfaceset.h"

namespace {

template <typename Node> void ReleaseChild(Node *&node)
{
    if (node != nullptr && node->Release() == 0)
        delete node;
    node = nullptr;
}

} // namespace

uint32_t TCNode::Release()
{
    // Content was freed on reaching 0, so further calls do nothing.
    if (FRefCount == 0)
        return 0;
    if (--FRefCount == 0)
        FreeContent();
    return FRefCount;
}

void TCIndexedFaceSet::FreeContent()
{
    coordIndex.clear();
    texCoordIndex.clear();
    colorIndex.clear();
    normalIndex.clear();
    ReleaseChild(coord);
    ReleaseChild(texCoord);
    ReleaseChild(color);
    ReleaseChild(normal);
}
