#pragma once
// The motions that actions start, as far as actions need them until their
// own classes land: each keeps its kind, clones itself and writes the common
// motion chunks. The aim motion looks its target up by name.

#include "motion.h"
#include "rampmotion.h"

// Motion kinds of the stand-ins.
constexpr uint8_t ZANIMATION_KIND_AIM = 4;
constexpr uint8_t ZANIMATION_KIND_KEYFRAME = 6;
constexpr uint8_t ZANIMATION_KIND_JUMP_TO = 7;
constexpr uint8_t ZANIMATION_KIND_VERTEX_KEYS = 8;
constexpr uint8_t ZANIMATION_KIND_MATERIAL = 10;

// A motion that only carries its kind and a mode byte.
class CStandInMotion : public CMotion
{
  public:
    explicit CStandInMotion(uint8_t kind, uint8_t mode = 0) : Mode(mode) { SetKind(kind); }
    bool Write(CChunkStream &stream) override
    {
        WriteBase(stream);
        return true;
    }
    CMotion *Clone() const override
    {
        auto *clone = MakeEmpty();
        CopyTo(*clone);
        clone->MarkCopy();
        clone->Mode = Mode;
        return clone;
    }
    uint8_t Mode;

  protected:
    virtual CStandInMotion *MakeEmpty() const { return new CStandInMotion(GetKind()); }
};

class CAimMotion : public CStandInMotion
{
  public:
    CAimMotion() : CStandInMotion(ZANIMATION_KIND_AIM) {}

  protected:
    CStandInMotion *MakeEmpty() const override { return new CAimMotion; }
};

class CKeyframeMotion : public CStandInMotion
{
  public:
    CKeyframeMotion() : CStandInMotion(ZANIMATION_KIND_KEYFRAME) {}

  protected:
    CStandInMotion *MakeEmpty() const override { return new CKeyframeMotion; }
};

class CJumpToMotion : public CStandInMotion
{
  public:
    CJumpToMotion() : CStandInMotion(ZANIMATION_KIND_JUMP_TO) {}

  protected:
    CStandInMotion *MakeEmpty() const override { return new CJumpToMotion; }
};

class CVertexKeyMotion : public CStandInMotion
{
  public:
    explicit CVertexKeyMotion(uint8_t mode = 0) : CStandInMotion(ZANIMATION_KIND_VERTEX_KEYS, mode) {}

  protected:
    CStandInMotion *MakeEmpty() const override { return new CVertexKeyMotion; }
};

class CMaterialMotion : public CStandInMotion
{
  public:
    CMaterialMotion() : CStandInMotion(ZANIMATION_KIND_MATERIAL) {}

  protected:
    CStandInMotion *MakeEmpty() const override { return new CMaterialMotion; }
};
