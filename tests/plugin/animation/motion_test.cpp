/*
 * Checks movable nodes and the motions that drive them: transforms, parenting, reference frames,
 * written chunks, arcball drags and spins, ramps and vertex animation copies. Tests that need a
 * tree hang nodes under a CMotionRootNode tied to a small test world. A motion's Apply carries its
 * StepMatrix into a node's LocalMatrix, and UpdateTransforms brings world matrices up to date, so
 * the tests call it before they rely on world placement. Written bytes are split into tagged
 * chunks and read back field by field in the order they were written.
 */
#include "arcball.h"
#include "chunkwalker.h"
#include "motion.h"
#include "movable.h"
#include "property.h"
#include "rampmotion.h"
#include "scenenode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

// A motion with no data of its own. Write emits just what WriteBase gives, so the tests can check
// the shared chunks and the reference frame arithmetic apart from any real kind of motion.
class CTestMotion : public CMotion
{
  public:
    bool Write(CChunkStream &stream) override
    {
        WriteBase(stream);
        return true;
    }
};

// A named node of no movable kind.
class CKindlessNode : public CNamedNode
{
};

// The size factor is constant, so results cannot vary with a scene. Camera starts null; a test
// that uses the camera reference has to set it before it applies the motion.
class CTestWorld : public CMotionWorld
{
  public:
    float GetSizeFactor() const override { return 2.0f; }
    CMovable *GetViewCamera() const override { return Camera; }
    CMovable *Camera = nullptr;
};

// The offsets land in elements 3, 7 and 11, which the tests read as the x, y and z of a placement.
CMatrix4 Translated(float x, float y, float z)
{
    CMatrix4 m;
    m.SetTranslation(CVector3(x, y, z));
    return m;
}

CMatrix4 RotatedZ(float radians)
{
    CMatrix4 m;
    // The second argument picks the axis, and 2 means z whatever the method's name says: a quarter
    // turn takes (1, 0, 0) to (0, 1, 0), as the frame move test below expects.
    m.SetRotationX(radians, 2);
    return m;
}

void ExpectMatrixNear(const CMatrix4 &a, const CMatrix4 &b)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(a.m[i], b.m[i], 1e-4f) << "element " << i;
}

} // namespace

TEST(Movable, PropertiesAndEdits)
{
    CMovable node;
    EXPECT_EQ(node.GetFlags(), ZWORLD_NODE_MOVABLE);
    EXPECT_EQ(node.Enabled, 1);
    EXPECT_EQ(node.GetShape(), nullptr);
    for (const char *name : {"Transform", "Translation", "Rotation"}) {
        // The qualified call picks the lookup in the node's item list, and the cast checks that
        // what it returns is a property and not some other item.
        auto *p = dynamic_cast<CProperty *>(node.CNamedItemList::FindByName(name));
        ASSERT_NE(p, nullptr) << name;
        EXPECT_EQ(p->GetFlags(), 0x09);
    }
    auto *translation = dynamic_cast<CProperty *>(node.CNamedItemList::FindByName("Translation"));
    // Setting the property changes the node itself: GetPosition sees the new value without an
    // UpdateTransforms in between.
    translation->Set(CVector3(1, 2, 3));
    EXPECT_EQ(node.GetPosition().y, 2.0f);

    // Edits gather in MotionMatrix, 1 + 1 = 2 along x, until UpdateTransforms folds them into the
    // local matrix: 1 from the position plus 2 gives 3. It then resets MotionMatrix to zero
    // offset, or the next update would apply the same edits again.
    node.MotionMatrix.MultiplyBy(Translated(1, 0, 0));
    node.MotionMatrix.MultiplyBy(Translated(1, 0, 0));
    EXPECT_EQ(node.MotionMatrix.m[3], 2.0f);
    node.UpdateTransforms();
    EXPECT_EQ(node.LocalMatrix.m[3], 3.0f);
    EXPECT_EQ(node.WorldMatrix.m[3], 3.0f);
    EXPECT_EQ(node.MotionMatrix.m[3], 0.0f);

    // Only whole turns are removed and the sign is kept: 7 − 2π = 0.7168147, and −7 gives the
    // mirror value. 6 is less than a full turn and stays 6; it is not changed to −0.283.
    struct
    {
        float in, out;
    } const turns[] = {{7.0f, 0.7168147f}, {-7.0f, -0.7168147f}, {1.0f, 1.0f}, {6.0f, 6.0f}};
    for (const auto &t : turns)
        EXPECT_NEAR(ReduceTurns(t.in), t.out, 1e-5f) << t.in;
}

TEST(Movable, ReparentKeepsPlacementAndRefusesCycles)
{
    CTestWorld world;
    CMotionRootNode root(&world);
    auto *parent = new CMovable;
    auto *child = new CMovable;
    parent->AttachTo(&root);
    child->AttachTo(parent);
    parent->SetPosition(10, 0, 0);
    child->SetPosition(1, 0, 0);
    parent->UpdateTransforms();
    EXPECT_EQ(child->WorldMatrix.m[3], 11.0f);
    // A node cannot go under its own descendant. The refused call returns false and leaves the old
    // parent in place.
    EXPECT_FALSE(parent->Reparent(child, true, true));
    EXPECT_EQ(parent->GetParent(), &root);
    // A null parent means the root. To keep the world place, 10 + 1 = 11, the local matrix takes
    // over the offset that came from the old parent, and BaseMatrix gets it too.
    EXPECT_TRUE(child->Reparent(nullptr, true, true));
    EXPECT_EQ(child->GetParent(), &root);
    EXPECT_EQ(child->LocalMatrix.m[3], 11.0f);
    EXPECT_EQ(child->BaseMatrix.m[3], 11.0f);
    EXPECT_EQ(child->GetWorld(), &world);
}

TEST(Motion, ReferenceFrames)
{
    CTestWorld world;
    CMotionRootNode root(&world);
    auto *parent = new CMovable;
    auto *node = new CMovable;
    auto *camera = new CMovable;
    parent->AttachTo(&root);
    node->AttachTo(parent);
    camera->AttachTo(&root);
    world.Camera = camera;
    // Parent and camera get different rotations, so a step taken in the wrong frame gives a
    // visibly different matrix.
    parent->LocalMatrix = RotatedZ(0.5f);
    node->LocalMatrix = Translated(4, 0, 0);
    camera->LocalMatrix = RotatedZ(1.0f);
    parent->UpdateTransforms();
    camera->UpdateTransforms();

    const CMatrix4 step = Translated(1, 0, 0);
    // Each case names the matrix R in whose axes the step should act. With no flag set the world
    // is used, and a target node takes precedence over the parent flag.
    struct
    {
        const char *name;
        uint8_t flags;
        bool withTarget;
        CMatrix4 reference;
    } const cases[] = {
        {"world", ZANIMATION_REFERENCE_WORLD, false, CMatrix4()},
        {"none set", 0, false, CMatrix4()},
        {"parent", ZANIMATION_REFERENCE_PARENT, false, parent->WorldMatrix},
        {"target wins over parent", ZANIMATION_REFERENCE_PARENT, true, camera->WorldMatrix},
        {"camera", ZANIMATION_REFERENCE_CAMERA, false, camera->WorldMatrix},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CTestMotion motion;
        motion.SetReferenceFlags(c.flags);
        if (c.withTarget)
            motion.SetTargetNode(camera);
        motion.StepMatrix = step;
        // Both matrices are copied before Apply, because Apply changes the node's local matrix and
        // the expected value has to start from the old state.
        const CMatrix4 before = node->LocalMatrix;
        const CMatrix4 a = node->WorldMatrix;
        motion.Apply(*node);
        // Expected: C = R⁻¹·A, step' = C⁻¹·S·C, local' = local·step'.
        CMatrix4 rInverse, cm, cInverse, t, expectedStep, expected;
        // Multiply writes this·second into its first argument. For the world case R is the
        // identity, so C = A and step' = A⁻¹·S·A. The new world matrix is then A·A⁻¹·S·A = S·A, a
        // move along the world's x axis however the node is turned.
        c.reference.Inverse(rInverse);
        rInverse.Multiply(cm, a);
        cm.Inverse(cInverse);
        cInverse.Multiply(t, step);
        t.Multiply(expectedStep, cm);
        before.Multiply(expected, expectedStep);
        ExpectMatrixNear(node->LocalMatrix, expected);
        // Puts the node back so that the next case starts from the same placement.
        node->LocalMatrix = before;
    }

    // Local: a plain product.
    CTestMotion local;
    // No reference flags are set here, so the step multiplies the local matrix directly: 4 + 1 = 5
    // along x. CurrentMatrix gets a different value so that reading out the wrong one would show.
    local.StepMatrix = step;
    local.CurrentMatrix = RotatedZ(0.5f);
    // Either matrix can be read out as 16 floats.
    float out[16];
    local.GetMatrix(out, true);
    EXPECT_TRUE(std::equal(out, out + 16, step.m));
    local.GetMatrix(out, false);
    EXPECT_TRUE(std::equal(out, out + 16, local.CurrentMatrix.m));
    local.Apply(*node);
    EXPECT_EQ(node->LocalMatrix.m[3], 5.0f);

    // Own origin with the camera: the camera's axes about the node's place.
    CTestMotion spin;
    spin.SetReferenceFlags(ZANIMATION_REFERENCE_CAMERA | ZANIMATION_REFERENCE_OWN_ORIGIN);
    spin.StepMatrix = RotatedZ(0.25f);
    // World matrices must match the node's present local matrix before its place is noted down.
    node->UpdateTransforms();
    const CVector3 placeBefore(node->WorldMatrix.m[3], node->WorldMatrix.m[7], node->WorldMatrix.m[11]);
    // The turn uses the camera's axes but the node's own place as centre, so x and y must not
    // move. Turned about the camera's origin, the node would swing along an arc.
    spin.Apply(*node);
    node->UpdateTransforms();
    EXPECT_NEAR(node->WorldMatrix.m[3], placeBefore.x, 1e-4f);
    EXPECT_NEAR(node->WorldMatrix.m[7], placeBefore.y, 1e-4f);

    // Captured reference: fixed matrices go through the node's record; a
    // node without a record takes the identity.
    CTestMotion fixed;
    const CMatrix4 fixedReference = RotatedZ(0.3f);
    fixed.SetFixedReference(fixedReference.m);
    fixed.SetReferenceFlags(ZANIMATION_REFERENCE_FIXED);
    EXPECT_TRUE(fixed.GetUseCapturedReference());
    // Once a fixed reference is in use, changing the flags to world does not switch the captured
    // reference off.
    fixed.SetReferenceFlags(ZANIMATION_REFERENCE_WORLD);
    EXPECT_TRUE(fixed.GetUseCapturedReference());
    CMatrix4 saved = node->LocalMatrix;
    fixed.StepMatrix = step;
    // The node has no entry for this motion yet, so there is no record to read and the step acts
    // as with the identity. The world motion below, applied from the same local matrix, has to
    // give the same result.
    fixed.Apply(*node);
    CMatrix4 withoutRecord = node->LocalMatrix;
    node->LocalMatrix = saved;
    CTestMotion world2;
    world2.SetReferenceFlags(ZANIMATION_REFERENCE_WORLD);
    world2.StepMatrix = step;
    world2.Apply(*node);
    ExpectMatrixNear(withoutRecord, node->LocalMatrix);
    node->LocalMatrix = saved;
    CMotionEntry *entry = node->AddMotion(&fixed);
    // The earlier check left the flags on world; they go back to fixed so that the capture takes
    // the fixed matrix.
    fixed.SetReferenceFlags(ZANIMATION_REFERENCE_FIXED);
    fixed.CaptureReference(*node, entry->Reference);
    ExpectMatrixNear(entry->Reference, fixedReference);
    CTestMotion capture;
    capture.SetReferenceFlags(ZANIMATION_REFERENCE_CAPTURE | ZANIMATION_REFERENCE_PARENT);
    // Starts from an unrelated offset, so a capture that wrote nothing would fail the comparison.
    // With the parent flag, the record takes the parent's world matrix.
    CMatrix4 record = Translated(9, 9, 9);
    capture.CaptureReference(*node, record);
    ExpectMatrixNear(record, parent->WorldMatrix);
    // The motion is a local object and dies before the tree does, so its entry has to leave the
    // node first.
    node->RemoveMotionOf(&fixed);
    EXPECT_EQ(node->GetFirstMotion(), nullptr);
}

TEST(Motion, BaseChunksAndCopy)
{
    CTestMotion motion;
    auto chunks = WalkChunks(BytesWritten([&](CChunkStream &s) { motion.Write(s); }));
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].Tag, "7444");
    // 1 + 1 + 4 + 1 bytes, then 16 floats of 4 bytes, then 4 bytes for an empty string: 7 + 64 + 4
    // = 75. With the eight letters of HeadRoot the size becomes 83, so no terminator is written.
    ASSERT_EQ(chunks[0].Payload.size(), 75u);
    CFieldReader r(chunks[0].Payload);
    EXPECT_EQ(r.U8(), 0);
    EXPECT_EQ(r.U8(), 0);
    EXPECT_EQ(r.I32(), 1);
    EXPECT_EQ(r.U8(), 1);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(r.F32(), i % 5 == 0 ? 1.0f : 0.0f);
    EXPECT_EQ(r.String(), "");
    EXPECT_TRUE(r.AtEnd());

    motion.SetSoundName("Solmarinth Sound");
    motion.SetTargetName("HeadRoot");
    chunks = WalkChunks(BytesWritten([&](CChunkStream &s) { motion.Write(s); }));
    // The second chunk appears only when a sound name is set; the default motion above wrote one
    // chunk.
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].Payload.size(), 83u);
    EXPECT_EQ(chunks[1].Tag, "7486");
    CFieldReader sound(chunks[1].Payload);
    EXPECT_EQ(sound.String(), "Solmarinth Sound");

    CTestMotion destination;
    destination.SetTargetName("Kept");
    CTestMotion plain;
    // An empty target name does not overwrite the one in the destination, whereas a set name, as
    // in the next copy, does.
    plain.CopyTo(destination);
    EXPECT_EQ(destination.GetTargetName(), "Kept");
    motion.CopyTo(destination);
    EXPECT_EQ(destination.GetTargetName(), "HeadRoot");
    EXPECT_EQ(destination.GetSoundName(), "Solmarinth Sound");
}

TEST(Arcball, DefaultChunks)
{
    CArcballMotion arcball;
    EXPECT_EQ(arcball.GetKind(), ZANIMATION_KIND_ARCBALL);
    const auto chunks = WalkChunks(BytesWritten([&](CChunkStream &s) { EXPECT_TRUE(arcball.Write(s)); }));
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].Tag, "7443");
    // Two doubles, three bytes, six floats and two bytes: 16 + 3 + 24 + 2 = 45. Readers rely on
    // this order as well as the size, and the arcball's own chunks come before the base chunk.
    ASSERT_EQ(chunks[0].Payload.size(), 45u);
    CFieldReader r(chunks[0].Payload);
    EXPECT_EQ(r.F64(), 1000.0);
    EXPECT_EQ(r.F64(), 2000.0);
    EXPECT_EQ(r.U8(), 3);
    EXPECT_EQ(r.U8(), 6);
    EXPECT_EQ(r.U8(), 7);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(r.F32(), 100.0f);
    EXPECT_EQ(r.U8(), 1);
    EXPECT_EQ(r.U8(), 0);
    EXPECT_TRUE(r.AtEnd());
    EXPECT_EQ(chunks[1].Tag, "7472");
    EXPECT_EQ(chunks[1].Payload, std::vector<uint8_t>{0});
    EXPECT_EQ(chunks[2].Tag, "7444");
    ASSERT_EQ(chunks[2].Payload.size(), 75u);
    CFieldReader base(chunks[2].Payload);
    EXPECT_EQ(base.U8(), 1);
    EXPECT_EQ(base.U8(), 0);
    EXPECT_EQ(base.I32(), 1);
    // This byte holds the reference flags; the clone below reports the same 136 through
    // GetReferenceFlags.
    EXPECT_EQ(base.U8(), 136);

    // The spin time (the second number above) travels with a copy.
    EXPECT_EQ(arcball.GetSpinTime(), 2000.0f);
    arcball.SetSpinTime(1500.0f);
    EXPECT_EQ(arcball.GetSpinTime(), 1500.0f);
    // Clone hands over a new object that the caller has to delete, hence the unique_ptr.
    std::unique_ptr<CMotion> clone(arcball.Clone());
    auto *copy = dynamic_cast<CArcballMotion *>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->IsCopy());
    EXPECT_EQ(copy->GetReferenceFlags(), 136);
    EXPECT_EQ(copy->GetSpinTime(), 1500.0f);
    const auto copied = WalkChunks(BytesWritten([&](CChunkStream &s) { EXPECT_TRUE(copy->Write(s)); }));
    ASSERT_FALSE(copied.empty());
    CFieldReader spin(copied[0].Payload);
    // Skips the first double to reach the spin time behind it.
    spin.F64();
    EXPECT_EQ(spin.F64(), 1500.0);
}

TEST(Arcball, ModesByButton)
{
    CTestWorld world;
    // The expected distances follow 0.004 per pixel: 50 pixels give 0.2 and 25 give 0.1. The right
    // button turns a vertical drag into −z. The middle one negates x and keeps the sign of y. An
    // unknown button moves nothing.
    struct
    {
        uint32_t button;
        int32_t dx, dy;
        CVector3 translation;
    } const moves[] = {
        {ZANIMATION_BUTTON_RIGHT, 0, 50, {0, 0, -0.2f}},
        {ZANIMATION_BUTTON_MIDDLE, 50, 25, {-0.2f, 0.1f, 0}},
        {99, 50, 25, {0, 0, 0}},
    };
    for (const auto &m : moves) {
        CArcballMotion arcball;
        // BeginDrag sets the start, Drag works out the movement from the offsets, and Apply turns
        // it into StepMatrix, so the three calls must come in this order.
        arcball.BeginDrag(0, 0);
        arcball.Drag(&world, m.dx, m.dy, m.button);
        arcball.Apply();
        EXPECT_NEAR(arcball.StepMatrix.m[3], m.translation.x, 1e-6f) << m.button;
        EXPECT_NEAR(arcball.StepMatrix.m[7], m.translation.y, 1e-6f) << m.button;
        EXPECT_NEAR(arcball.StepMatrix.m[11], m.translation.z, 1e-6f) << m.button;
    }

    // The left button turns as an arcball; a drag of nothing repeats the turn.
    CArcballMotion arcball;
    arcball.BeginDrag(0, 0);
    arcball.Drag(&world, 100, 0, ZANIMATION_BUTTON_LEFT);
    const float angle = arcball.GetAngle();
    const CVector3 axis = arcball.GetAxis();
    // A horizontal drag turns about y. For 100 pixels the angle is 2·asin(100 / √(100² + 1024²)) /
    // π, roughly 0.062.
    EXPECT_NEAR(axis.y, 1.0f, 1e-5f);
    EXPECT_NEAR(angle,
                2.0f * std::asin(100.0f / std::sqrt(100.0f * 100.0f + 1024.0f * 1024.0f)) / 3.14159265f,
                1e-6f);
    arcball.Drag(&world, 0, 0, ZANIMATION_BUTTON_LEFT);
    EXPECT_EQ(arcball.GetAngle(), angle);
    arcball.Apply();
    // The two drags add up until Apply, so the step is the single turn multiplied by itself and
    // not just the latest one.
    CMatrix4 once, twice;
    once.SetRotationAxis(axis, angle);
    once.Multiply(twice, once);
    ExpectMatrixNear(arcball.StepMatrix, twice);
}

TEST(Arcball, SpinSlowsToRest)
{
    // A click is not a drag.
    CArcballMotion click;
    click.BeginDrag(10, 10);
    click.Drag(nullptr, 1, 1, ZANIMATION_BUTTON_LEFT);
    // EndDrag takes a position, not an offset: (12, 8) is two pixels from the start on each axis,
    // too little to start a spin.
    click.EndDrag(12, 8);
    EXPECT_FALSE(click.IsSpinning());

    CArcballMotion arcball;
    arcball.Play();
    // Sets the motion's clock to 1000 before the drag, so that the spin started by EndDrag is
    // timed from there.
    arcball.Step(1000);
    arcball.BeginDrag(0, 0);
    arcball.Drag(nullptr, 100, 0, ZANIMATION_BUTTON_LEFT);
    const float a = arcball.GetAngle();
    arcball.EndDrag(100, 0);
    EXPECT_TRUE(arcball.IsSpinning());
    // 500 of the default 2000 ms spin time have passed, so 1 − 500/2000 = 0.75 of the angle is
    // left.
    arcball.Step(1500);
    EXPECT_NEAR(arcball.GetAngle(), 0.75f * a, 1e-6f);
    // The step matrix trails the angle by one step: at 1600 it still turns by the share worked out
    // at 1500.
    arcball.Step(1600);
    CMatrix4 expected;
    expected.SetRotationAxis(arcball.GetAxis(), 0.75f * a);
    ExpectMatrixNear(arcball.StepMatrix, expected);
    // 1000 + 2000 = 3000 ends the spin exactly. The step after that is the first one required to
    // be the identity.
    arcball.Step(3000);
    EXPECT_FALSE(arcball.IsSpinning());
    arcball.Step(3100);
    ExpectMatrixNear(arcball.StepMatrix, CMatrix4());
}

TEST(Movable, ShapeKindsVisibilityAndFrameMoves)
{
    CMovable node;
    // A node with no shape still reports a kind, 2, which does not count as a mesh.
    EXPECT_EQ(node.GetShapeKind(), 2);
    EXPECT_FALSE(node.HasMeshShape());
    CSceneNode shape;
    node.SetShape(&shape);
    node.SetVisible(0);
    EXPECT_FALSE(node.IsShapeVisible());
    // RestoreVisibility goes back to InitialVisible, so it shows the shape again although
    // SetVisible(0) had just hidden it.
    node.InitialVisible = 1;
    node.RestoreVisibility();
    EXPECT_TRUE(node.IsShapeVisible());
    node.MoveInFrame(1, 0, 0, RotatedZ(1.5707964f));
    EXPECT_NEAR(node.GetCentre().y, 1.0f, 1e-6f);
    EXPECT_NEAR(node.GetCentre().x, 0.0f, 1e-6f);
    node.Disable();
    EXPECT_EQ(node.Enabled, 0);
    node.Enable();
    EXPECT_EQ(node.Enabled, 1);
}

TEST(Movable, RampsAndObjectMotionStandIns)
{
    CTestWorld world;
    CMovable node;
    // With false the call only looks for a motion and returns null if there is none. With true it
    // creates one and starts it, and a repeated call returns the same object, so the world's list
    // holds one entry.
    EXPECT_EQ(node.FindOrCreateMotion(&world, false), nullptr);
    CMotion *object = node.FindOrCreateMotion(&world, true);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->GetKind(), ZANIMATION_KIND_OBJECT);
    EXPECT_TRUE(object->IsPlaying());
    EXPECT_EQ(node.FindOrCreateMotion(&world, true), object);
    EXPECT_EQ(world.GetMotionList().GetCount(), 1);

    // Whole turns are cut from the angles first: 7 and −7 become ±0.7168147 while 1 stays. The 500
    // ms go to the single ramps as well as to the motion as a whole.
    node.RotateTo(&world, 7.0f, -7.0f, 1.0f, 500.0f, 1, 2);
    CAxisRampMotion *rotate = node.GetRotateMotion();
    ASSERT_NE(rotate, nullptr);
    EXPECT_NEAR(rotate->GetRamp(0)->GetAmount(), 0.7168147f, 1e-5f);
    EXPECT_NEAR(rotate->GetRamp(1)->GetAmount(), -0.7168147f, 1e-5f);
    EXPECT_EQ(rotate->GetRamp(2)->GetAmount(), 1.0f);
    EXPECT_EQ(rotate->GetRamp(1)->GetDuration(), 500.0f);
    EXPECT_EQ(rotate->GetDuration(), 500.0f);
    EXPECT_EQ(rotate->GetLoopForever(), 1);
    EXPECT_EQ(rotate->Mode, 2u);
    EXPECT_TRUE(rotate->IsPlaying());
    node.RotateTo(&world, 0, 0, 0, 100.0f, 0, 0);
    // The two are the object motion and one rotate motion: the second RotateTo adds none to the
    // world's list, and the earlier pointer still has its entry in the node.
    EXPECT_EQ(world.GetMotionList().GetCount(), 2);
    EXPECT_NE(node.FindMotionEntry(rotate), nullptr);
    node.MoveTo(&world, 1, 2, 3, 250.0f, 0, 1);
    EXPECT_EQ(node.GetMoveMotion()->GetRamp(2)->GetAmount(), 3.0f);
    // Stopping marks the motion invalid and ends its play, but the node still returns it from
    // GetMoveMotion.
    node.StopMove();
    EXPECT_TRUE(node.GetMoveMotion()->IsInvalid());
    EXPECT_FALSE(node.GetMoveMotion()->IsPlaying());
}

TEST(Movable, ReparentAfter)
{
    CTestWorld world;
    CMotionRootNode root(&world);
    auto *a = new CMovable;
    auto *b = new CMovable;
    auto *c = new CMovable;
    auto *plain = new CKindlessNode;
    // The list type is spelled out because the pointers have different types, and the compiler
    // could not deduce a common base from them.
    for (CNamedNode *n : std::initializer_list<CNamedNode *>{a, b, c, plain})
        n->AttachTo(&root);
    a->SetPosition(5, 0, 0);
    c->SetPosition(7, 0, 0);
    a->UpdateTransforms();
    c->UpdateTransforms();
    b->AttachTo(a);
    // A parent must be movable. The plain node is refused, and c stays where it was under the
    // root.
    EXPECT_FALSE(c->ReparentAfter(plain, nullptr));
    EXPECT_EQ(c->GetParent(), &root);
    // Behind the sibling, placement kept.
    EXPECT_TRUE(c->ReparentAfter(a, b));
    EXPECT_EQ(b->GetNextSibling(), c);
    // c stands at 7 in the world and its new parent at 5, so the local offset becomes 7 − 5 = 2.
    // Going back to the root further down restores 7.
    EXPECT_EQ(c->LocalMatrix.m[3], 2.0f);
    // A cycle is refused.
    EXPECT_FALSE(a->ReparentAfter(c, nullptr));
    EXPECT_EQ(a->GetParent(), &root);
    EXPECT_TRUE(c->ReparentAfter(nullptr, nullptr));
    EXPECT_EQ(c->GetParent(), &root);
    EXPECT_EQ(c->LocalMatrix.m[3], 7.0f);
}

TEST(Movable, VertexAnimationsCopyAndClear)
{
    CMovable node;
    auto *animation = new CVertexAnimation;
    animation->Clips = {1, 2};
    animation->Keys = {0.5f};
    animation->Range[1] = 9;
    node.AddVertexAnimation(animation);
    // The copy has to get its own animation object, so clearing it below leaves the source's range
    // at 9.
    CMovable copy(node);
    ASSERT_EQ(copy.GetVertexAnimations().GetCount(), 1);
    auto *copied = static_cast<CVertexAnimation *>(copy.GetVertexAnimations().GetFirst());
    EXPECT_NE(copied, animation);
    EXPECT_EQ(copied->GetClipCount(), 2);
    CMovable::ClearAnimation(copied);
    EXPECT_TRUE(copied->Keys.empty());
    EXPECT_EQ(copied->Range[1], 0u);
    EXPECT_EQ(animation->Range[1], 9u);
}
