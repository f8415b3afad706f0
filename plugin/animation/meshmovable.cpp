/*
 * Keeps a mesh movable's vertices at rest beside the live array inside its shape, so that a
 * deformed mesh can be put back. Attaching a shape captures the rest positions and bounds, and
 * both restoring and copying later read from that capture. The live array belongs to the shape, so
 * the link to the shape is checked before the pointer is used. A camera movable holds its field of
 * view itself and passes changes on to an attached camera node.
 */
#include "meshmovable.h"

#include "boundednode.h"
#include "chunkregistry.h"
#include "meshobject.h"
#include "property.h"
#include "worldnodes.h"

#include <cmath>
#include <numbers>

namespace {
// The other's initial transform as this node's "Transform" values and
// local matrix.
void CopyInitialTransform(CMovable &node, const CMovable &other)
{
    auto *from = dynamic_cast<CProperty *>(other.CNamedItemList::FindByName("Transform"));
    auto *to = dynamic_cast<CProperty *>(node.CNamedItemList::FindByName("Transform"));
    if (!from || !to || !from->GetInitialValue())
        return;
    CMatrix4 initial;
    // The matrix is read before anything is written, so a value that cannot be read as a matrix
    // leaves the node's property and local matrix as they were.
    if (!from->GetInitialValue()->GetAsMatrix(initial, 0))
        return;
    to->SetAll(from->GetInitialValue());
    node.LocalMatrix = initial;
}

void AddCatalogueProperty(CNamedItemList &list, CProperty *property, const char *name)
{
    property->SetName(name);
    property->SetFlags(0x01, true);
    CNamedItem *item = property;
    list.Add(item);
}
} // namespace

// With x from 0 to 10, a point at x 12 raises xMax to 12 and leaves xMin alone. Both ends are
// tested independently, so one point can set both ends of an inverted range. A NaN coordinate
// fails both tests and changes nothing.
void WidenBox(CBoundingBox &box, const float *point)
{
    bool grew = false;
    auto widen = [&](float &low, float &high, float value) {
        if (value < low) {
            low = value;
            grew = true;
        }
        if (value > high) {
            high = value;
            grew = true;
        }
    };
    widen(box.xMin, box.xMax, point[0]);
    widen(box.yMin, box.yMax, point[1]);
    widen(box.zMin, box.zMax, point[2]);
    if (grew)
        box.UpdateCorners();
}

CMovableMesh::CMovableMesh()
{
    AddKind(ZWORLD_NODE_MESH);
    AddCatalogueProperty(*this, new CProperty(&Isbn), "ISBN");
    AddCatalogueProperty(*this, new CProperty(&Ean), "EAN");
    AddCatalogueProperty(*this, new CProperty(&Price), "Greenwich price");
}

CMovableMesh::CMovableMesh(const CMovableMesh &other) : CMovable(other)
{
    AddKind(ZWORLD_NODE_MESH);
    AddCatalogueProperty(*this, new CProperty(&Isbn), "ISBN");
    AddCatalogueProperty(*this, new CProperty(&Ean), "EAN");
    AddCatalogueProperty(*this, new CProperty(&Price), "Greenwich price");
    SetId(other.GetId());
    MeshSetting = other.MeshSetting;
    MeshFlag = other.MeshFlag;
    if (other.FMeshShape) {
        auto copy = std::make_unique<CMeshNode>(*other.FMeshShape);
        // The copy starts from the other's rest, not from its live pose.
        if (!other.RestVertices.empty() && other.VertexCount == copy->GetVertexCount())
            copy->SetVertices(other.RestVertices.data(), other.VertexCount);
        // Normals follow from the positions, and the copied ones may still describe the other's
        // live pose, so they are renewed once the rest positions are in.
        copy->ComputeNormals();
        AdoptShape(std::move(copy));
    }
    SetName(other.GetName());
    CopyInitialTransform(*this, other);
    // The world matrix is derived from the local one, so this must come after the initial
    // transform is copied.
    WorldMatrix = ComputeWorldFromLocals(this);
    BaseMatrix = WorldMatrix;
    Ready = 1;
}

void CMovableMesh::SetShape(CChunkNode *shape)
{
    CMovable::SetShape(shape);
    FMeshShape = dynamic_cast<CMeshNode *>(shape);
    // A shape that is not a mesh node passes zero, which clears the capture of the previous shape.
    CaptureVertices(FMeshShape ? FMeshShape->GetVertexCount() : 0);
    if (FMeshShape)
        InitialVisible = Visible = IsShapeVisible() ? 1 : 0;
}

void CMovableMesh::SetShapeSlot(CMovableMesh *value)
{
    if (FMeshShape)
        FMeshShape->SetRuntime(value);
}

CMovableMesh *CMovableMesh::GetShapeSlot() const
{
    return FMeshShape ? FMeshShape->GetRuntime() : nullptr;
}

// The old capture is dropped first, so a count below 1 or above the shape's own leaves both arrays
// empty and FLive null, and RestoreVertices then does nothing.
void CMovableMesh::CaptureVertices(int32_t count)
{
    RestVertices.clear();
    VertexOffsets.clear();
    FLive = nullptr;
    VertexCount = count;
    if (count < 1 || !FMeshShape || count > FMeshShape->GetVertexCount())
        return;
    FLive = FMeshShape->GetLiveVertices();
    const size_t n = static_cast<size_t>(count) * 3;
    RestVertices.assign(FLive, FLive + n);
    VertexOffsets.assign(n, 0.0f);
    // Starting from the first vertex instead of zero keeps the origin out of the bounds: x values
    // 5 and 9 give 5 to 9, not 0 to 9.
    BoundsMin = CVector3(FLive[0], FLive[1], FLive[2]);
    BoundsMax = BoundsMin;
    double sum[3] = {0, 0, 0};
    for (int32_t i = 0; i < count; ++i) {
        const float *v = FLive + 3 * i;
        for (int axis = 0; axis < 3; ++axis) {
            *BoundsMin.ComponentPtr(axis) = std::fmin(*BoundsMin.ComponentPtr(axis), v[axis]);
            *BoundsMax.ComponentPtr(axis) = std::fmax(*BoundsMax.ComponentPtr(axis), v[axis]);
            sum[axis] += v[axis];
        }
    }
    // This is the average of the vertices, not the middle of the bounds: x values 0, 0 and 9 give
    // 3, where the middle would be 4.5.
    BoundsMean = CVector3(static_cast<float>(sum[0] / count), static_cast<float>(sum[1] / count),
                          static_cast<float>(sum[2] / count));
    Size = std::fmax(std::fabs(BoundsMax.x - BoundsMin.x),
                     std::fmax(std::fabs(BoundsMax.y - BoundsMin.y), std::fabs(BoundsMax.z - BoundsMin.z)));
}

CBoundingBox *CMovableMesh::GetShapeBox() const
{
    CBoundingBox *box = FMeshShape ? FMeshShape->GetBoundingBox() : nullptr;
    return box && !box->IsEmpty() ? box : nullptr;
}

// The box never shrinks here: if a pose stretched xMax to 20 and the rest shape ends at 10, it
// stays at 20. Normals wait until after the loop because they need every vertex back in place.
void CMovableMesh::RestoreVertices()
{
    if (RestVertices.empty() || !GetLiveVertices())
        return;
    CBoundingBox *box = GetShapeBox();
    for (int32_t i = 0; i < VertexCount; ++i) {
        float *v = FLive + 3 * i;
        for (int axis = 0; axis < 3; ++axis)
            v[axis] = RestVertices[static_cast<size_t>(3 * i + axis)];
        if (box)
            WidenBox(*box, v);
    }
    FMeshShape->ComputeNormals();
}

void CMovableMesh::SetShowBounds(uint8_t flag)
{
    ShowBounds = flag;
    if (!flag) {
        if (FBoundsNode)
            FBoundsNode->SetHidden(true, true);
        return;
    }
    if (FBoundsNode) {
        FBoundsNode->SetHidden(false, true);
        return;
    }
    CBoundingBox *bounds = GetShapeBox();
    if (!bounds)
        return;
    CBoundingBox box;
    bounds->Transform(box, WorldMatrix);
    box.UpdateCorners();
    // The two corner numbers of each pair differ in exactly one bit, as in 1 and 3 or 2 and 6. The
    // segments are box edges only while the corner numbering gives each axis its own bit.
    static const int ZANIMATION_BOX_EDGES[12][2] = {{0, 1}, {1, 3}, {3, 2}, {2, 0}, {4, 5}, {5, 7},
                                                    {7, 6}, {6, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    auto *node = new CBoundedSceneNode;
    for (const auto &edge : ZANIMATION_BOX_EDGES) {
        auto *segment = new CBoundingVolume;
        for (int axis = 0; axis < 3; ++axis) {
            segment->Start[axis] = box.GetLocalCorner(edge[0])[axis];
            segment->End[axis] = box.GetLocalCorner(edge[1])[axis];
        }
        segment->Width = 1.0f;
        segment->Colour = 0xFFFFFFFFu;
        node->AddBoundingVolume(segment);
    }
    // The shape link cannot be null here, since GetShapeBox found a box through it.
    FMeshShape->AddChild(node);
    FBoundsNode = node;
}

CMovableCamera::CMovableCamera()
{
    AddKind(ZWORLD_NODE_CAMERA);
}

CMovableCamera::CMovableCamera(const CMovableCamera &other) : CMovable(other)
{
    AddKind(ZWORLD_NODE_CAMERA);
    FDistance = other.FDistance;
    FFieldOfView = other.FFieldOfView;
    FFactor = other.FFactor;
    FActive = other.FActive;
    FWasActive = other.FWasActive;
    FMarked = other.FMarked;
    SetName(other.GetName());
    CopyInitialTransform(*this, other);
    if (other.FCameraShape) {
        AdoptShape(std::make_unique<CCameraNode>(*other.FCameraShape));
    }
}

void CMovableCamera::SetShape(CChunkNode *shape)
{
    CMovable::SetShape(shape);
    FCameraShape = dynamic_cast<CCameraNode *>(shape);
}

void CMovableCamera::SetFieldOfView(float angle)
{
    // The range test is negated so that NaN, which fails both comparisons, is refused along with
    // angles such as -0.1 or 3.2.
    if (!(angle >= 0.0f && angle <= std::numbers::pi_v<float>))
        return;
    FFieldOfView = angle;
    if (FCameraShape)
        FCameraShape->SetFieldOfView(angle);
}
