#pragma once
// Skeletons: a hierarchy of bones over a polygon mesh, each bone moving a
// list of the mesh's vertices rigidly by its world matrix; bone channels
// that pose a skeleton from key frames; and the skin, stored with the
// skeleton but not used to deform.

#include "smchannel.h"
#include "smentity.h"
#include "smlist.h"
#include "smmatrix.h"
#include "smstring.h"
#include "smvector.h"

#include <cstdint>

class SMSkeleton;

class SMBone
{
  public:
    // Lists itself in the skeleton when one is given.
    explicit SMBone(SMSkeleton *skeleton);
    SMBone(const SMBone &) = delete;
    SMBone &operator=(const SMBone &) = delete;
    // Leaves the skeleton and the parent; the children lose their parent.
    virtual ~SMBone();

    SMSkeleton *GetSkeleton() const { return FSkeleton; }
    SMString &GetName() { return FName; }
    void SetName(const SMString &name) { FName = name; }
    SMBone *GetParent() const { return FParent; }
    // Refuses the bone itself and any of its descendants, which would close
    // a loop in the hierarchy.
    void SetParent(SMBone *parent);
    int GetChildCount() const { return FChildren.FCount; }
    SMBone *GetChild(int i) const { return static_cast<SMBone *>(FChildren.FItems[i]); }
    int32_t GetParentIndex() const { return FParentIndex; }
    void SetParentIndex(int32_t index) { FParentIndex = index; }
    bool IsAncestorOf(const SMBone *bone) const;

    const SMMatrix3 &GetLocalMatrix() const { return FLocalMatrix; }
    void SetLocalMatrix(const SMMatrix3 &matrix) { SetLocalMatrix(matrix, true); }
    void SetLocalMatrix(const SMMatrix3 &matrix, bool recursive);
    const SMMatrix3 &GetWorldMatrix();
    bool IsWorldValid() const { return FWorld.IsValid(); }
    void InvalidateWorld(bool recursive);

    // False when memory is short.
    bool AddIndex(int32_t vertex);
    int GetIndexCount() const { return FIndexCount; }
    int32_t GetIndex(int i) const;
    void ClearIndexes();
    bool SetIndexCapacity(int capacity);
    void TransformVertices(int count, SMVector3 *positions, const SMMatrix3 &matrix) const;
    void TransformVerticesByWorld(int count, SMVector3 *positions);

  private:
    SMSkeleton *FSkeleton;
    SMString FName;
    SMBone *FParent = nullptr;
    SMList FChildren;
    int32_t FParentIndex = 0;
    SMMatrix3 FLocalMatrix;
    SMCachedWorldMatrix FWorld;
    int32_t *FIndexes = nullptr;
    int32_t FIndexCount = 0;
    int32_t FIndexCapacity = 0;
};

struct SMSkinVertexLink
{
    SMBone *Bone = nullptr;
    SMVector3 Offset;
    float Weight = 0;
};

class SMSkinVertex
{
  public:
    SMSkinVertex() = default;
    SMSkinVertex(const SMSkinVertex &) = delete;
    SMSkinVertex &operator=(const SMSkinVertex &) = delete;
    virtual ~SMSkinVertex();

    int GetLinkCount() const { return FLinks.FCount; }
    SMSkinVertexLink *GetLink(int i) const { return static_cast<SMSkinVertexLink *>(FLinks.FItems[i]); }
    bool AddLink(SMBone *bone, const SMVector3 &offset, float weight);
    void ClearLinks();

  private:
    SMList FLinks;
};

class SMSkin
{
  public:
    SMSkin() = default;
    SMSkin(const SMSkin &) = delete;
    SMSkin &operator=(const SMSkin &) = delete;
    virtual ~SMSkin();

    int GetVertexCount() const { return FVertices.FCount; }
    SMSkinVertex *GetVertex(int i) const { return static_cast<SMSkinVertex *>(FVertices.FItems[i]); }
    // Takes ownership; null is ignored.
    void AddVertex(SMSkinVertex *vertex);
    void Clear();

  private:
    SMList FVertices;
};

class SMSkeleton : public SMEntity
{
  public:
    explicit SMSkeleton(SMScene *scene);
    ~SMSkeleton() override;

    int32_t GetClassID() const override { return SMCLASSID_SKELETON; }
    bool IsKindOf(int32_t id) const override { return id == SMCLASSID_SKELETON || SMEntity::IsKindOf(id); }

    SMBox3 GetBounds() override;
    SMBox3 GetBoundingBox() override;
    void Transform(const SMMatrix3 &) override {}
    void Render(SMRenderer *) override {}
    void RenderOutline(SMRenderer *renderer) override;
    int GetTriangleCount() const override { return 0; }

    SMEntity *GetMesh() const { return FMesh; }
    void SetMesh(SMEntity *mesh) { FMesh = mesh; }
    SMBone *GetRoot() const { return FRoot; }
    void SetRoot(SMBone *root) { FRoot = root; }
    SMSkin *GetSkin() const { return FSkin; }

    int GetBoneCount() const { return FBones.FCount; }
    SMBone *GetBone(int i) const { return static_cast<SMBone *>(FBones.FItems[i]); }
    int FindBoneIndex(const SMBone *bone) const { return FBones.IndexOf(bone); }
    void AddBone(SMBone *bone);
    void RemoveBone(SMBone *bone);
    // Turns the parent indices into parents; an index that names no bone, or
    // a parent that would close a loop, leaves the bone without parent.
    void LinkBones(bool findRoot);
    void InvalidateWorld();
    void TransformVertices(int count, SMVector3 *positions);

  private:
    SMEntity *FMesh = nullptr;
    SMList FBones;
    SMBone *FRoot = nullptr;
    SMSkin *FSkin;
};

// A bone's pose in a key frame.
struct SMBonePosition
{
    SMBonePosition(int32_t bone, const SMMatrix3 &matrix) : Bone(bone), Matrix(matrix) {}

    int32_t Bone;
    SMMatrix3 Matrix;
};

class SMBoneFrame
{
  public:
    SMBoneFrame() = default;
    SMBoneFrame(const SMBoneFrame &source);
    SMBoneFrame &operator=(const SMBoneFrame &) = delete;
    virtual ~SMBoneFrame();

    bool AddPosition(int32_t bone, const SMMatrix3 &matrix);
    // Takes ownership; null is ignored.
    void AddPosition(SMBonePosition *position);
    int GetPositionCount() const { return FPositions.FCount; }
    SMBonePosition *GetPosition(int i) const { return static_cast<SMBonePosition *>(FPositions.FItems[i]); }
    void ClearPositions();
    void ApplyToSkeleton(SMSkeleton *skeleton) const;

  private:
    SMList FPositions;
};

class SMBoneChannel : public SMChannel
{
  public:
    explicit SMBoneChannel(SMScene *scene);
    SMBoneChannel(SMScene *scene, const SMBoneChannel &source);
    ~SMBoneChannel() override;

    int32_t GetClassID() const override { return SMCLASSID_BONECHANNEL; }
    bool IsKindOf(int32_t id) const override
    {
        return id == SMCLASSID_BONECHANNEL || SMChannel::IsKindOf(id);
    }

    int GetFrameCount() const override { return FFrames.GetCount(); }
    void Clear() override;
    // Deforms the given positions (the rest positions) by the posed skeleton.
    void Evaluate(int count, SMVector3 *positions, float time, bool loop, bool interpolate) override;
    SMChannel *Clone() override;

    SMBoneFrame *GetFrame(int i) const { return FFrames.Get(i); }
    // Takes ownership; null is ignored.
    void AddFrame(SMBoneFrame *frame);

    // Set by the model-file reader, read by its writer.
    SMSkeleton *FSkeleton = nullptr;

  private:
    SMOwnedList<SMBoneFrame> FFrames;
};
