#pragma once
// The world's list of started motions. Removing a motion deletes it;
// unlinking leaves it with its node. Once per world step Purge takes out
// the motions that have finished.
//
// Ownership: the list owns the motions it holds, except those a node keeps
// for itself (CMotion::OwnedByNode), which it only lets go of. A motion
// deleted elsewhere leaves the list on its own.

#include "itemlist.h"

#include <cstdint>

class CMotion;

class CMotionList : public CItemList
{
  public:
    CMotionList() = default;
    ~CMotionList() override;

    CMotion *GetFirst() const;
    CMotion *GetNext(const CMotion *motion) const;
    // Appends a motion the list does not hold yet.
    void Add(CMotion *motion);
    // Removes and deletes the motion (a node's own motion is only let go).
    void Remove(CMotion *motion);
    // Lets go of the motion without deleting it.
    void Release(CMotion *motion);
    // Removes and deletes every motion of the kind (its low byte).
    void RemoveKind(uint32_t kind);
    // For each finished motion: triggers its completion event, then deletes
    // it when it is to be removed when finished, else stops it (if still
    // playing) and unlinks it.
    void Purge();
};
