#pragma once
// The movable scene nodes of a world file that carry no mesh: the header
// record the player starts from, the dummy (a named transform), the camera
// and the bones marker. Each movable node writes its link record "MMOV"
// first, then its scene-node data.
//
// Ownership: the run-time objects and the worlds the nodes point to are not
// owned; the nodes hold them by link. A node that leaves its world's tree
// lets go of the world; its run-time object stays until the world deletes
// it, or the world the node joins next gives it its own.
#include "boundednode.h"
#include "compressionmethod.h"
#include "matrix4.h"
#include "namednode.h"
#include "scenenode.h"
#include "worldbinding.h"

#include <cstdint>

class CMovable;
class CMovableCamera;

constexpr uint32_t ZWORLD_TAG_HEAD = ChunkTag("AHEA");
constexpr uint32_t ZWORLD_TAG_DUMMY = ChunkTag("DMMY");
constexpr uint32_t ZWORLD_TAG_CAMERA = ChunkTag("CMRA");
constexpr uint32_t ZWORLD_TAG_BONES = ChunkTag("BNEY");
constexpr uint32_t ZWORLD_TAG_PARTICLES = ChunkTag("PSDY");
constexpr uint32_t ZWORLD_TAG_LINK = ChunkTag("MMOV");

// Header format version the player compares with 4000.
constexpr uint32_t ZWORLD_HEAD_VERSION = 4002;
constexpr int32_t ZWORLD_HEAD_PRIORITY = 9900;
constexpr int32_t ZWORLD_CAMERA_PRIORITY = 400;
// The default opening angle, bits 0x3F490FD0.
constexpr float ZWORLD_CAMERA_FOV = 0.7853975f;
// Smallest normal float: stands in for zero where a division follows.
constexpr float ZWORLD_TINY = 1.1754944e-38f;

class CHeadNode : public CChunkNode
{
  public:
    CHeadNode();
    // The library never reads its own header back.
    bool Read(CChunkStream &) override { return true; }
    bool Write(CChunkStream &stream) override;

    uint32_t Version = ZWORLD_HEAD_VERSION;
    CMatrix4 CameraMatrix;
    int32_t CameraLink = -1;
    uint8_t LegacyFlag = 1;
    uint16_t ValueA = 1;
    uint16_t ValueB = 1;
};

// Writes "MMOV" with the link record, then "NODE" with the scene node.
bool WriteMovableParts(CChunkStream &stream, const CMovableLink &link, CSceneNode &node);

class CDummyNode : public CSceneNode, public CMovableLink, public TWorldBinding<CMovable>
{
  public:
    CDummyNode();
    bool Read(CChunkStream &) override { return true; }
    bool Write(CChunkStream &stream) override;
    uint32_t OnMessage(uint32_t msg, uintptr_t a, uintptr_t b, CChunkNode *sender) override;
    void SetLinkValue(int32_t value) { Link = value; }
};

class CCameraNode : public CSceneNode, public CMovableLink, public TWorldBinding<CMovableCamera>
{
  public:
    CCameraNode();
    // Copies the settings, the run-time object, the local matrix and the
    // name; the link keeps its defaults.
    explicit CCameraNode(const CCameraNode &other);
    bool Read(CChunkStream &) override { return true; }
    // "MMOV", "NODE", and "CFOV" once a field of view was set.
    bool Write(CChunkStream &stream) override;
    uint32_t OnMessage(uint32_t msg, uintptr_t a, uintptr_t b, CChunkNode *sender) override;
    void SetLinkValue(int32_t value) { Link = value; }

    // Sets the angle and clears the default flag, so that it is written.
    void SetFieldOfView(float angle);
    float GetFieldOfView() const { return FFieldOfView; }
    float GetInitialFieldOfView() const { return FInitialFieldOfView; }
    bool IsDefaultFieldOfView() const { return FDefault != 0; }
    void SetFocusDistance(float value) { FFocusDistance = value; }
    float GetFocusDistance() const { return FFocusDistance; }
    void SetDepthRange(float value) { FDepthRange = value; }
    float GetDepthRange() const { return FDepthRange; }
    void SetEyeSeparation(float value) { FEyeSeparation = value; }
    float GetEyeSeparation() const { return FEyeSeparation; }
    void SetEyeOffset(float value) { FEyeOffset = value; }
    float GetEyeOffset() const { return FEyeOffset; }
    void SetFrustumShift(float value) { FFrustumShift = value; }
    float GetFrustumShift() const { return FFrustumShift; }
    void SetSecondDistance(float value) { FSecondDistance = value; }
    float GetSecondDistance() const { return FSecondDistance; }
    void SetFocusOffset(float value) { FFocusOffset = value; }
    float GetFocusOffset() const { return FFocusOffset; }
    // Eye separation = (1 - a) × tiny + a × 0.06.
    void SetStereoAmount(float amount);
    float GetStereoAmount() const { return FStereoAmount; }
    void SetSecondStereoValue(float value) { FSecondStereo = value; }
    float GetSecondStereoValue() const { return FSecondStereo; }

  private:
    float FFieldOfView = ZWORLD_CAMERA_FOV;
    float FInitialFieldOfView = ZWORLD_CAMERA_FOV;
    uint8_t FDefault = 1;
    float FFocusDistance = 1.0f;
    float FDepthRange = 50.0f;
    float FEyeSeparation = 0.06f;
    float FEyeOffset = 0.0f;
    float FFrustumShift = 0.0f;
    float FSecondDistance = 1.0f;
    float FFocusOffset = 0.0f;
    float FStereoAmount = 0.0f;
    float FSecondStereo = 0.0f;
};

// A bone marker drawn as a wire octahedron of half-size 2.
class CBonesNode : public CBoundedSceneNode, public CMovableLink, public TWorldBinding<CMovable>
{
  public:
    CBonesNode();
    bool Read(CChunkStream &) override { return true; }
    bool Write(CChunkStream &stream) override;
    uint32_t OnMessage(uint32_t msg, uintptr_t a, uintptr_t b, CChunkNode *sender) override;
    void SetLinkValue(int32_t value) { Link = value; }
    // The twelve edges, also held (and owned) by the segment list.
    const CBoundingVolume *GetEdge(int index) const
    {
        return index >= 0 && index < 12 ? FEdges[index] : nullptr;
    }

  private:
    CBoundingVolume *FEdges[12] = {};
};

// The link value of a movable node of the world file (mesh, camera, dummy,
// bones, particle system); -1 for any other node.
int32_t MovableLinkOf(const CChunkNode *node);
