#pragma once
// Copies of image nodes of every stored kind, for holders that need their
// own picture (the world's background, typed parameters).

class CChunkNode;
class CTextureNode;

// A new, unattached copy owned by the caller; none for a node that is not
// one of the six image kinds.
CTextureNode *CloneImageNode(CChunkNode *image);
