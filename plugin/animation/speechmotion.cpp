/*
 * Deforms a mesh from the tracks of a speech node: morph tracks blend its vertices, three rotation
 * tracks turn a head bone, and the skin table moves the vertices along with their bones. Apply
 * computes one position of the motion, starting again from the rest vertices on every run. The
 * order is morph, turn, carry, normals, because each step works on the live vertices or bone
 * matrices that the step before it left. Between runs the inverse of the last head turn is kept,
 * and Reset clears it.
 */
#include "speechmotion.h"

#include "chunkregistry.h"
#include "worldnodes.h"
#include "worldstream.h"

#include <cmath>

namespace {

// Apply subtracts this first id to index its rotation array, so the three ids must stay
// consecutive. They run X, Z, Y: id 20 lands in slot 1 and id 21 in slot 2.
constexpr uint32_t ZANIMATION_TRACK_ROTATE_X = 19;
constexpr uint32_t ZANIMATION_TRACK_ROTATE_Z = 20;
constexpr uint32_t ZANIMATION_TRACK_ROTATE_Y = 21;

struct CMorphTrackName
{
    uint32_t Id;
    const char *Name;
};

// Ids are sparse, so the table is searched by id and not indexed. An id that is not listed, such
// as 2, has no morph and its track is skipped.
const CMorphTrackName ZANIMATION_MORPH_TRACKS[] = {
    {0, "Phoneme_Eat"},     {1, "Phoneme_Earth"},          {3, "Phoneme_Ox"},
    {6, "Phoneme_Size"},    {11, "Phoneme_Bump"},          {15, "Viseme_EB_Up_L"},
    {16, "Viseme_EB_Up_R"}, {17, "Viseme_Blink_L"},        {18, "Viseme_Blink_R"},
    {26, "Viseme_EB_Up"},   {27, "Viseme_Nostrils_Flare"},
};

// Morph targets by exact, case-sensitive name.
const CMorphTarget *FindMorph(const CMorphTargetList &list, const char *name)
{
    // Items of another type are passed over, and the first of several targets with the same name
    // wins.
    for (CListItem *item = list.GetFirst(); item; item = item->GetNext())
        if (auto *target = dynamic_cast<CMorphTarget *>(item); target && target->GetName() == name)
            return target;
    return nullptr;
}

CMatrix4 AxisRotation(float radians, int axis)
{
    CMatrix4 m;
    m.SetRotationX(radians, axis);
    return m;
}

void Transform(const CMatrix4 &m, float *v)
{
    CVector3 out;
    m.TransformPoint(CVector3(v[0], v[1], v[2]), out);
    v[0] = out.x;
    v[1] = out.y;
    v[2] = out.z;
}

// The run-time movable that carries a skin entry's vertex: the named node
// itself, or the run-time object of the world node it targets.
const CMovable *SkinBoneOf(const CSkinEntry &entry)
{
    // A named target decides alone: if it is not a movable the result is null, and Target is not
    // tried.
    if (entry.TargetNamed)
        return dynamic_cast<const CMovable *>(entry.TargetNamed.Get());
    if (const auto *dummy = dynamic_cast<const CDummyNode *>(entry.Target.Get()))
        return dummy->GetRuntime();
    if (const auto *bones = dynamic_cast<const CBonesNode *>(entry.Target.Get()))
        return bones->GetRuntime();
    if (const auto *mesh = dynamic_cast<const CMeshNode *>(entry.Target.Get()))
        return mesh->GetRuntime();
    if (const auto *camera = dynamic_cast<const CCameraNode *>(entry.Target.Get()))
        return camera->GetRuntime();
    return nullptr;
}
} // namespace

const char *SpeechTrackMorphName(uint32_t id)
{
    for (const auto &track : ZANIMATION_MORPH_TRACKS)
        if (track.Id == id)
            return track.Name;
    return nullptr;
}

// Sets the kind that marks this motion as a speech script one.
CSpeechScriptMotion::CSpeechScriptMotion()
{
    SetKind(ZANIMATION_KIND_SPEECH_SCRIPT);
}

void CSpeechScriptMotion::SetSpeechNodeName(const char *name)
{
    // Null clears the name, which is different from storing an empty one.
    if (name)
        FSpeechNodeName = std::string(name);
    else
        FSpeechNodeName.reset();
}

void CSpeechScriptMotion::Reset(bool keep)
{
    CMotion::Reset(keep);
    // With no earlier turn to take back, the next TurnHead applies its whole rotation.
    FInverseHeadRotation.SetIdentity();
    CMatrix4 inverse;
    // Inverts the matrices as the base reset left them, so the base call has to come first.
    CurrentMatrix.Inverse(inverse);
    CurrentMatrix = inverse;
    StepMatrix.Inverse(inverse);
    StepMatrix = inverse;
}

// Adds one target's weighted displacement to the live vertices. An entry's Offset is the vertex's
// full target position, so the rest position is subtracted first. With rest 2, Offset 5 and weight
// 0.5 a coordinate gains 1.5. Measuring from rest and not from the live value lets several targets
// add up without depending on their order.
void CSpeechScriptMotion::ApplyMorph(CMovableMesh &mesh, const CMorphTarget &target, float weight)
{
    float *current = mesh.GetLiveVertices();
    const float *rest = mesh.GetRestVertices();
    CBoundingBox *box = mesh.GetShapeBox();
    const int32_t count = mesh.GetVertexCount();
    auto &entries = const_cast<CMorphTarget &>(target);
    for (int32_t e = 0; e < entries.GetCount(); ++e) {
        const CMorphEntry *entry = entries.GetEntry(e);
        // Entries naming a vertex the mesh does not have are skipped.
        if (entry->Vertex >= static_cast<uint32_t>(count))
            continue;
        float *v = current + 3 * entry->Vertex;
        const float *r = rest + 3 * entry->Vertex;
        v[0] += (entry->Offset.x - r[0]) * weight;
        v[1] += (entry->Offset.y - r[1]) * weight;
        v[2] += (entry->Offset.z - r[2]) * weight;
        if (box)
            WidenBox(*box, v);
    }
}

// Turns the head bone by the difference from the previous turn, since LocalMatrix already contains
// that one. The same angles twice give an identity difference and leave the bone where it is;
// going from 0.1 to 0.15 about a single axis adds only 0.05.
void CSpeechScriptMotion::TurnHead(float x, float y, float z)
{
    CMatrix4 zx, m, b, inverse, local;
    AxisRotation(-z, 2).Multiply(zx, AxisRotation(x, 0));
    zx.Multiply(m, AxisRotation(y, 1));
    FInverseHeadRotation.Multiply(b, m);
    m.Inverse(inverse);
    FInverseHeadRotation = inverse;
    b.Multiply(local, FHeadBone->LocalMatrix);
    FHeadBone->LocalMatrix = local;
    // CarrySkin reads the bones' world matrices, so they must be brought up to date before it
    // runs.
    FHeadBone->UpdateTransforms();
    CurrentMatrix.SetIdentity();
    StepMatrix.SetIdentity();
}

// Moves each vertex with the bone of its first skin entry; further entries are not consulted. When
// bone and mesh both stand at their base matrices the product is the identity and the vertex keeps
// its morphed position.
void CSpeechScriptMotion::CarrySkin(CMovableMesh &mesh, const CSkinTable &skin)
{
    float *current = mesh.GetLiveVertices();
    CBoundingBox *box = mesh.GetShapeBox();
    CMatrix4 w;
    mesh.WorldMatrix.Inverse(w);
    // v = W · world(bone) · rest(bone)⁻¹ · rest(mesh) · v, composed once per
    // bone: a head has thousands of vertices and a handful of bones.
    struct CBoneCarry
    {
        const CMovable *Bone;
        CMatrix4 Carry;
    };
    std::vector<CBoneCarry> carries;
    auto carryOf = [&](const CMovable *bone) -> const CMatrix4 & {
        for (const CBoneCarry &c : carries)
            if (c.Bone == bone)
                return c.Carry;
        CMatrix4 restInverse, a, b, carry;
        bone->BaseMatrix.Inverse(restInverse);
        restInverse.Multiply(a, mesh.BaseMatrix);
        bone->WorldMatrix.Multiply(b, a);
        w.Multiply(carry, b);
        carries.push_back({bone, carry});
        return carries.back().Carry;
    };
    // Neighbouring vertices mostly share their bone: the last entry's
    // targets are compared before anything is looked up.
    const CChunkNode *lastTarget = nullptr;
    const CNamedNode *lastNamed = nullptr;
    const CMovable *lastBone = nullptr;
    // Points into carries, which may reallocate when carryOf adds a bone. It is valid only until
    // the next carryOf call, whose result replaces it.
    const CMatrix4 *lastCarry = nullptr;
    // The skin table and the mesh may differ in vertex count; only vertices present in both are
    // carried.
    const int32_t count = std::min(skin.GetVertexCount(), mesh.GetVertexCount());
    for (int32_t i = 0; i < count; ++i) {
        const CSkinEntry *entry = skin.GetFirst(i);
        if (!entry)
            continue;
        if (!lastCarry || entry->Target != lastTarget || entry->TargetNamed != lastNamed) {
            lastTarget = entry->Target;
            lastNamed = entry->TargetNamed;
            lastBone = SkinBoneOf(*entry);
            lastCarry = lastBone ? &carryOf(lastBone) : nullptr;
        }
        // A vertex without a bone stays where the morphs put it. The null carry also forces a
        // fresh lookup for the next vertex.
        if (!lastBone) {
            lastCarry = nullptr;
            continue;
        }
        float *v = current + 3 * i;
        Transform(*lastCarry, v);
        if (box)
            WidenBox(*box, v);
    }
}

void CSpeechScriptMotion::Apply()
{
    SetChanged(true);
    float rotation[3] = {0, 0, 0};
    bool rotationSeen = false;
    auto *mesh = dynamic_cast<CMovableMesh *>(GetTargetNode());
    CMeshNode *shape = mesh ? mesh->GetMeshShape() : nullptr;
    // Without rest and live vertices there is nothing to animate.
    if (!shape || !mesh->GetRestVertices() || !mesh->GetLiveVertices())
        return;
    // 1000 units of position span 30 frames, and fractions are dropped: position 50 gives 1.5, so
    // frame 1.
    const int32_t frame = static_cast<int32_t>(std::trunc(GetPosition() * 0.03f));
    // Morphs and carries accumulate in the live vertices, so without this copy each run would
    // deform the result of the last one. It also brings the mesh back to rest when there is no
    // speech node.
    std::copy(mesh->GetRestVertices(), mesh->GetRestVertices() + 3 * mesh->GetVertexCount(),
              mesh->GetLiveVertices());
    for (int32_t t = 0; FSpeechNode && t < FSpeechNode->GetTrackCount(); ++t) {
        const CSpeechTrack *track = FSpeechNode->GetTrack(t);
        if (!track)
            continue;
        const uint32_t id = track->GetId();
        if (id == ZANIMATION_TRACK_ROTATE_X || id == ZANIMATION_TRACK_ROTATE_Z ||
            id == ZANIMATION_TRACK_ROTATE_Y) {
            // If two tracks share a rotation id, the later one wins; morph tracks add up instead.
            rotation[id - ZANIMATION_TRACK_ROTATE_X] = track->GetValue(frame);
            rotationSeen = true;
            continue;
        }
        const char *name = SpeechTrackMorphName(id);
        if (!name)
            continue;
        const CMorphTarget *target = FindMorph(shape->GetMorphTargets(), name);
        const float weight = track->GetValue(frame);
        if (target && weight != 0.0f)
            ApplyMorph(*mesh, *target, weight);
    }
    // Carrying depends on a head bone as well as a skin. Without rotation tracks the bone keeps
    // its present pose, but the vertices are still carried.
    if (FHeadBone && shape->GetSkin(false)) {
        // The array holds X, Z, Y while TurnHead takes x, y, z, hence the swapped indices.
        if (rotationSeen)
            TurnHead(rotation[0], rotation[2], rotation[1]);
        CarrySkin(*mesh, *shape->GetSkin(false));
    }
    // Comes last because the normals depend on the final vertex positions.
    shape->ComputeNormals();
}

// The copy refers to the same target, head bone and speech node; none of them is duplicated.
CMotion *CSpeechScriptMotion::Clone() const
{
    auto *clone = new CSpeechScriptMotion;
    CopyTo(*clone);
    clone->MarkCopy();
    clone->SetTargetNode(GetTargetNode());
    clone->FHeadBone = FHeadBone;
    clone->FSpeechNode = FSpeechNode;
    return clone;
}

bool CSpeechScriptMotion::Write(CChunkStream &stream)
{
    WriteSubChunk(stream, ChunkTag("7443"), [&](CChunkStream &out) {
        // The name comes from the linked node, not from FSpeechNodeName. Without a node or a
        // script name an empty string is written, so the sub-chunk is present in either case.
        const char *name = FSpeechNode ? FSpeechNode->GetScriptName() : nullptr;
        out.WriteString(name ? std::string(name) : std::string());
    });
    WriteBase(stream);
    return true;
}
