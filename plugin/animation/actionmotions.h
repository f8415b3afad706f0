#pragma once
// The motions that actions start: the real motion classes, and the jump
// motion, which keeps only its kind until its own class lands.

#include "aimmotion.h"
#include "keyframemotion.h"
#include "meshmotion.h"
#include "motion.h"
#include "rampmotion.h"

constexpr uint8_t ZANIMATION_KIND_JUMP_TO = 7;

// Stands in for the jump motion: it clones itself and writes the common
// motion chunks.
class CJumpToMotion : public CMotion
{
  public:
    CJumpToMotion() { SetKind(ZANIMATION_KIND_JUMP_TO); }
    bool Write(CChunkStream &stream) override
    {
        WriteBase(stream);
        return true;
    }
    CMotion *Clone() const override
    {
        auto *clone = new CJumpToMotion;
        CopyTo(*clone);
        clone->MarkCopy();
        return clone;
    }
};
