/*
 * Exercises the generator that fits a template head to a front and a side photograph, checking
 * geometry, texture coordinates, morphs, point editing and odd input. The fixture installs
 * synthetic geometry before each test and clears it afterwards, because the generator reads that
 * shared state through SMGetGeometry. Most tests build a generator, change a setting or drag a
 * perimeter point, and then call GetHeadMesh, which brings the head up to date. Transforms, photo
 * positions and displacements are read after that call so that they belong to the same head.
 * IsHeadValid shows which changes make the head stale.
 */
#include "smbodygenerator.h"

#include "smanchorinterpolator.h"
#include "smbitmap.h"
#include "smbody.h"
#include "smcamera.h"
#include "smenginestate.h"
#include "smgeometry.h"
#include "smmaterial.h"
#include "smmorph.h"
#include "smpolygonmesh.h"
#include "smsynthetichead.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// Gives a 32-bit bitmap whose name the generator later reports as its image name. The tests never
// delete the result; they hand the raw pointer straight to Create.
SMBitmap *Photo(int width, int height, const char *name)
{
    SMBitmap *bitmap = new SMBitmap(width, height, 32);
    bitmap->SetName(name);
    return bitmap;
}

bool Finite(const SMVector3 &v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Compares each component on its own, so one failing axis does not hide the others. A tolerance of
// 0 demands exact equality, which the base mesh check relies on.
void ExpectNear(const SMVector3 &a, const SMVector3 &b, float tolerance, const char *what)
{
    EXPECT_NEAR(a.x, b.x, tolerance) << what;
    EXPECT_NEAR(a.y, b.y, tolerance) << what;
    EXPECT_NEAR(a.z, b.z, tolerance) << what;
}

class BodyGenerator : public ::testing::Test
{
  protected:
    SMSavedEngineState EngineState;
    // The slash is appended because the folder is passed as a plain string prefix. A failed
    // assertion here is fatal, so the test body does not run without geometry.
    void SetUp() override { ASSERT_TRUE(SMInstallSyntheticGeometry(Folder.Path().string() + "/")); }
    // Runs before the fixture's members are destroyed, so the temporary folder still exists while
    // the shared geometry is cleared.
    void TearDown() override { SMGetGeometry().Clear(); }

    // Works on a new SMBody copied from body 0, not on the installed one. The result is null when
    // Create refuses, so tests that expect trouble check it before use. The nullptr second
    // argument goes with the null renderer expected after construction.
    std::unique_ptr<SMBodyGenerator> Make(SMBitmap *front, SMBitmap *side)
    {
        return std::unique_ptr<SMBodyGenerator>(
            SMBodyGenerator::Create(new SMBody(*SMGetGeometry().GetBody(0)), nullptr, front, side));
    }

    std::unique_ptr<SMBodyGenerator> MakeTwoPhotos()
    {
        // These sizes return as literals in the tests: 640 mirrors front columns, and 480 and 400
        // divide side coordinates. Changing a photograph here means changing those expectations
        // too.
        return Make(Photo(640, 480, "front.jpg"), Photo(480, 400, "side.jpg"));
    }

    // The first anchor-flagged point of the named part in the view.
    SMBodyPerimeterVertex *Point(SMBodyGenerator &generator, const char *part, int view, int i = 0)
    {
        // The index is used as given and FAnchor is not looked at, so a test that needs an anchor
        // asserts it on the returned point.
        return generator.GetBody()->FindPart(part)->GetPerimeter(view)->GetVertex(i);
    }

    SMTempFolder Folder;
};

TEST_F(BodyGenerator, ConstructionFromPhotographs)
{
    const struct
    {
        const char *Name;
        int FrontWidth, FrontHeight, SideWidth, SideHeight;
        bool WithFront, WithSide;
        // A missing side photograph falls back to the size of the front one, hence 640 x 480 for
        // "front only". With no photographs at all, both images are 1 x 1, which keeps later
        // divisions by width and height defined.
        int ExpectedSideWidth, ExpectedSideHeight;
    } cases[] = {
        {"no photos", 0, 0, 0, 0, false, false, 1, 1},
        {"front only", 640, 480, 0, 0, true, false, 640, 480},
        {"both", 640, 480, 300, 200, true, true, 300, 200},
    };
    for (const auto &c : cases) {
        auto generator = Make(c.WithFront ? Photo(c.FrontWidth, c.FrontHeight, "f.jpg") : nullptr,
                              c.WithSide ? Photo(c.SideWidth, c.SideHeight, "s.jpg") : nullptr);
        ASSERT_TRUE(generator) << c.Name;
        // Comparing two booleans checks both directions: the name must match when a photograph was
        // given and must not match when it was left out.
        EXPECT_EQ(generator->GetFrontImageName() == "f.jpg", c.WithFront) << c.Name;
        EXPECT_EQ(generator->GetSideImageName() == "s.jpg", c.WithSide) << c.Name;
        EXPECT_EQ(generator->GetFrontImage()->GetWidth(), c.WithFront ? c.FrontWidth : 1) << c.Name;
        EXPECT_EQ(generator->GetSideImage()->GetWidth(), c.ExpectedSideWidth) << c.Name;
        EXPECT_EQ(generator->GetSideImage()->GetHeight(), c.ExpectedSideHeight) << c.Name;
        EXPECT_EQ(generator->GetUseSideImage(), c.WithSide) << c.Name;
        EXPECT_FLOAT_EQ(generator->GetBlendPosition(), 0.6f);
        EXPECT_FLOAT_EQ(generator->GetBlendWidth(), 0.1f);
        EXPECT_TRUE(generator->GetStepFlag());
        // No GetHeadMesh call comes before this, so the head must already be valid when Create
        // returns.
        EXPECT_TRUE(generator->IsHeadValid());
        EXPECT_EQ(generator->GetCamera()->GetProjectionType(), SMPROJECTION_ORTHOGRAPHIC);
        EXPECT_EQ(generator->GetCamera()->GetFarClip(), 20000);
        EXPECT_EQ(generator->GetRenderer(), nullptr);
        EXPECT_EQ(generator->GetHeadMesh()->GetVertexCount(), SMSYNTH_VERTEX_COUNT);
        EXPECT_FLOAT_EQ(generator->GetGlassesLensMaterial()->GetOpacity(), 0.2f);
    }
}

TEST_F(BodyGenerator, InvalidateHidesTheMouthPolygons)
{
    auto generator = MakeTwoPhotos();
    generator->Invalidate();
    SMPolygonMesh *head = generator->GetHeadMesh();
    // Both sides of the comparison are false exactly for polygons 398 to 405 inclusive, so those
    // eight must be hidden and the rest visible. The head is fetched after Invalidate, so the
    // hiding has to survive a rebuild.
    for (int p = 0; p < head->GetPolygonCount(); p++)
        EXPECT_EQ(head->GetPolygon(p)->IsVisible(), p < 398 || p > 405) << p;
}

TEST_F(BodyGenerator, MissingMorphTargetRefusesTheDocument)
{
    // Replaces the geometry from SetUp with a set that lacks a required morph target. Create must
    // then return null and report it instead of building a head without that target.
    ASSERT_TRUE(SMInstallSyntheticGeometry(Folder.Path().string() + "/", {6, true}));
    SMRecordingReportSink sink;
    EXPECT_FALSE(Make(Photo(64, 64, "f"), nullptr));
    // Fatal on purpose, since the next line indexes the first message. Exactly one message means
    // the refusal is reported once, not once per later step.
    ASSERT_EQ(sink.Messages.size(), 1u);
    EXPECT_EQ(sink.Messages[0].Text, "Morph Target Viseme_Blink_R not found.");
    SMGetGeometry().Clear();
    // With the geometry cleared, even a body without a mesh and without photographs is refused.
    // The sink keeps adding up, so the count of 2 below means one further message.
    EXPECT_EQ(SMBodyGenerator::Create(new SMBody(nullptr), nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(sink.Messages.size(), 2u);
}

TEST_F(BodyGenerator, SettersStoreClampAndInvalidate)
{
    auto generator = MakeTwoPhotos();
    // Both values lie outside the range: 1.5 is stored as 1 and -0.2 as 0.
    generator->SetBlend(1.5f, -0.2f);
    EXPECT_EQ(generator->GetBlendPosition(), 1);
    EXPECT_EQ(generator->GetBlendWidth(), 0);
    // Fetching the head makes it valid again, so that the next IsHeadValid check reflects only the
    // setter in between. The same pattern repeats through this test.
    generator->GetHeadMesh();
    // The mesh level only selects a subdivision of the head, so changing it leaves the head itself
    // valid.
    generator->SetMeshLevel(0);
    EXPECT_TRUE(generator->IsHeadValid());
    generator->SetGlassesVisible(false);
    EXPECT_FALSE(generator->IsHeadValid());
    generator->GetHeadMesh();
    generator->SetGeometrySource(SMBODY_SOURCE_FRONT);
    EXPECT_FALSE(generator->IsHeadValid());
    generator->GetHeadMesh();
    // Blend only regenerates the head when it decides the heights.
    generator->SetBlend(0.3f, 0.2f);
    EXPECT_TRUE(generator->IsHeadValid());
    generator->SetGeometrySource(SMBODY_SOURCE_BLEND);
    generator->GetHeadMesh();
    generator->SetBlend(0.4f, 0.2f);
    EXPECT_FALSE(generator->IsHeadValid());
    // Levels run from 0 to 2, so 7 is stored as 2.
    generator->SetMeshLevel(7);
    EXPECT_EQ(generator->GetMeshLevel(), 2);
}

TEST_F(BodyGenerator, HeadBoxesStayInvertible)
{
    auto generator = MakeTwoPhotos();
    // In turn a box of zero size, one whose corners are swapped, and one with non-finite
    // coordinates. Each would otherwise give a transform that cannot be inverted.
    const SMBox2 boxes[] = {
        {{100, 100}, {100, 100}},
        {{300, 50}, {200, 40}},
        {{NAN, 5}, {INFINITY, 5}},
    };
    for (const SMBox2 &box : boxes) {
        for (int view = 0; view < 2; view++) {
            generator->SetHeadBox(view, box);
            SMBox2 *stored = generator->GetHeadBox(view);
            // A comparison with NaN is false, so this check also fails if a non-finite extent was
            // stored.
            EXPECT_GE(stored->GetWidth(), 1);
            EXPECT_GE(stored->GetHeight(), 1);
            SMVector2 out;
            generator->ImageToTemplate(view, {120, 90}, out);
            EXPECT_TRUE(std::isfinite(out.x) && std::isfinite(out.y));
        }
        // The vertices are checked once both views hold the bad box, because the head takes its
        // width from the front view and its depth from the side view.
        for (int i = 0; i < generator->GetHeadMesh()->GetVertexCount(); i++)
            ASSERT_TRUE(Finite(generator->GetHeadMesh()->GetVertex(i)));
    }
    // Unchanged boxes do not invalidate.
    generator->GetHeadMesh();
    generator->SetHeadBox(0, *generator->GetHeadBox(0));
    EXPECT_TRUE(generator->IsHeadValid());
}

TEST_F(BodyGenerator, ResetPlacesTheHeadBoundsInTheMiddleOfEachPhotograph)
{
    // A template whose head bounds are 10 x 10 x 10.
    SMPolygonMesh cube(nullptr);
    // The three bits of i choose the x, y and z extremes, giving all eight corners: x and z from
    // -5 to 5, y from 0 to 10.
    for (int i = 0; i < 8; i++)
        cube.AddVertex(SMVector3(i & 1 ? 5.0f : -5.0f, i & 2 ? 10.0f : 0.0f, i & 4 ? 5.0f : -5.0f));
    // The cube is a local declared before the generator, so it outlives the generator that is
    // built on it.
    SMBody *body = new SMBody(&cube);
    auto generator = std::unique_ptr<SMBodyGenerator>(
        SMBodyGenerator::Create(body, nullptr, Photo(1000, 500, "f"), Photo(400, 500, "s")));
    ASSERT_TRUE(generator);
    // For this cube each box is a centred square with 80 percent of the photograph's shorter side.
    // In front that is 0.8 * 500 = 400, leaving (1000 - 400) / 2 = 300 and (500 - 400) / 2 = 50.
    // At the side it is 0.8 * 400 = 320, leaving 40 and 90.
    EXPECT_EQ(*generator->GetHeadBox(0), SMBox2({300, 50}, {700, 450}));
    EXPECT_EQ(*generator->GetHeadBox(1), SMBox2({40, 90}, {360, 410}));
    // Unmoved, the head is the template scaled into the boxes: every
    // corner lands on a corner of the front box and the side box.
    SMPolygonMesh *head = generator->GetHeadMesh();
    for (int i = 0; i < 8; i++) {
        const SMVector3 &v = head->GetVertex(i);
        // Front x counts from the right edge of the photograph, so it has to be mirrored by the
        // width before it can be compared with box columns. Side columns are z and need no
        // mirroring.
        float column = 1000 - v.x;
        EXPECT_TRUE(std::fabs(column - 300) < 1e-3f || std::fabs(column - 700) < 1e-3f) << column;
        EXPECT_TRUE(std::fabs(v.y - 50) < 1e-3f || std::fabs(v.y - 450) < 1e-3f) << v.y;
        const SMVector3 &side = generator->GetPhotoPositions(1)[i];
        EXPECT_TRUE(std::fabs(side.z - 40) < 1e-3f || std::fabs(side.z - 360) < 1e-3f) << side.z;
    }
}

TEST_F(BodyGenerator, UnmovedHeadIsTheTemplateThroughTheFrontTransform)
{
    auto generator = MakeTwoPhotos();
    SMPolygonMesh *templateMesh = generator->GetTemplateMesh();
    SMPolygonMesh *head = generator->GetHeadMesh();
    // Copied by value after the head was fetched, so that it is the transform this head was built
    // with.
    SMMatrix3 front = *generator->GetTransform(0);
    for (int i = 0; i < head->GetVertexCount(); i++)
        ExpectNear(head->GetVertex(i), front.TransformPoint(templateMesh->GetVertex(i)), 1e-3f, "vertex");
    // The head box frames the head vertices on the front photograph.
    SMBox2 box = *generator->GetHeadBox(0);
    SMBox3 bounds = generator->GetHeadBounds();
    // Mirroring swaps the horizontal ends: the largest template x falls on the left edge of the
    // box. Heights are not mirrored, so the top of the range stays the top.
    SMVector3 corner = front.TransformPoint(bounds.FMax);
    EXPECT_NEAR(640 - corner.x, box.FMin.x, 1e-3f);
    EXPECT_NEAR(corner.y, box.FMax.y, 1e-3f);
}

TEST_F(BodyGenerator, FrontPointsMoveXAndSidePointsMoveZ)
{
    auto generator = MakeTwoPhotos();
    SMPolygonMesh *templateMesh = generator->GetTemplateMesh();
    // Move the nose in the front view and the mouth in the side view.
    SMBodyPerimeterVertex *nose = Point(*generator, "Nose", 0);
    SMBodyPerimeterVertex *mouth = Point(*generator, "Mouth", 1, 3);
    ASSERT_TRUE(nose->FAnchor);
    ASSERT_TRUE(mouth->FAnchor);
    SMBodyPerimeter *nosePerimeter = generator->GetBody()->FindPart("Nose")->GetPerimeter(0);
    SMBodyPerimeter *mouthPerimeter = generator->GetBody()->FindPart("Mouth")->GetPerimeter(1);
    // At level 5 every point is visible, so a drag moves just the dragged point and no neighbours
    // follow.
    generator->SetPointVisibility(0, 5);
    ASSERT_TRUE(generator->MovePerimeterVertex(0, nosePerimeter, nose, {1.5f, 0.75f}, true));
    ASSERT_TRUE(generator->MovePerimeterVertex(1, mouthPerimeter, mouth, {-2.0f, 0.5f}, true));
    // A front point has no depth of its own and a side point no x, so a drag must leave the unused
    // coordinate at 0.
    EXPECT_EQ(nose->FPosition.z, 0);
    EXPECT_EQ(mouth->FPosition.x, 0);

    // Anchors pass through the interpolator exactly, so an anchored mesh vertex must move by the
    // full drag. The front x shift changes sign because the column is 640 - x: 1.5 columns to the
    // right means -1.5 in x. Side columns run along z, so -2 stays -2. Choosing the matching
    // source keeps the other view's height out of the result.
    const struct
    {
        int Source;
        int Vertex;
        SMVector3 Shift; // in template units: x, height, z
    } cases[] = {
        {SMBODY_SOURCE_FRONT, nose->FIndex, {-1.5f, 0.75f, 0}},
        {SMBODY_SOURCE_SIDE, mouth->FIndex, {0, 0.5f, -2.0f}},
    };
    for (const auto &c : cases) {
        generator->SetGeometrySource(c.Source);
        SMPolygonMesh *head = generator->GetHeadMesh();
        SMMatrix3 front = *generator->GetTransform(0);
        SMVector3 expected = front.TransformPoint(templateMesh->GetVertex(c.Vertex) + c.Shift);
        ExpectNear(head->GetVertex(c.Vertex), expected, 0.01f, "anchored vertex");
    }

    // Every other vertex follows the interpolators exactly as they say.
    generator->SetGeometrySource(SMBODY_SOURCE_AVERAGE);
    SMPolygonMesh *head = generator->GetHeadMesh();
    SMMatrix3 front = *generator->GetTransform(0);
    for (int i = 0; i < head->GetVertexCount(); i += 7) {
        const SMVector3 &v = templateMesh->GetVertex(i);
        SMVector2 f, s;
        generator->GetAnchors(0)->Interpolate(generator->ProjectPoint(0, v), f);
        generator->GetAnchors(1)->Interpolate(generator->ProjectPoint(1, v), s);
        // Rebuilds the template position from two plane positions: x by undoing the front
        // mirroring, z from the side column, and the height as the mean of both views. The front
        // transform then takes it to photograph units.
        SMVector3 expected = front.TransformPoint(SMVector3(640 - f.x, 0.5f * f.y + 0.5f * s.y, s.x));
        ExpectNear(head->GetVertex(i), expected, 1e-3f, "interpolated vertex");
    }
    // A vertex far from the moved ones moves much less than they do.
    int far = SMSynthVertex(1, 18);
    SMVector3 unmoved = front.TransformPoint(templateMesh->GetVertex(far));
    SMVector3 d = head->GetVertex(far) - unmoved;
    // Element (0, 0) scales template x to photograph units, so the limit equals half of the nose's
    // 1.5 unit drag.
    EXPECT_LT(d.Length(), 0.5f * 1.5f * front.GetElement(0, 0));
}

TEST_F(BodyGenerator, CombineHeightBySource)
{
    auto generator = Make(Photo(640, 480, "f"), Photo(100, 80, "s"));
    // The front height is 10 and the side height 20, so the result shows the mix directly. The
    // side photograph is 100 columns wide, so position 0.6 and width 0.1 give a band from 50 to 70
    // centred on 60, where the mean is 15. Width 0 turns the band into a step, and column 60
    // itself already belongs to the side. An unknown source gives 0.
    const struct
    {
        int Source;
        float Position, Width;
        float Column;
        float Expected;
    } cases[] = {
        {SMBODY_SOURCE_FRONT, 0.6f, 0.1f, 50, 10},
        {SMBODY_SOURCE_SIDE, 0.6f, 0.1f, 50, 20},
        {SMBODY_SOURCE_AVERAGE, 0.6f, 0.1f, 50, 15},
        {SMBODY_SOURCE_BLEND, 0.6f, 0.1f, 49, 10}, // before the band
        {SMBODY_SOURCE_BLEND, 0.6f, 0.1f, 60, 15}, // in its middle
        {SMBODY_SOURCE_BLEND, 0.6f, 0.1f, 70, 20}, // after it
        {SMBODY_SOURCE_BLEND, 0.6f, 0.0f, 59.9f, 10},
        {SMBODY_SOURCE_BLEND, 0.6f, 0.0f, 60, 20},
        {9, 0.6f, 0.1f, 50, 0},
    };
    for (const auto &c : cases) {
        generator->SetGeometrySource(c.Source);
        generator->SetBlend(c.Position, c.Width);
        EXPECT_FLOAT_EQ(generator->CombineHeight(c.Column, 10, 20), c.Expected)
            << c.Source << " at " << c.Column;
    }
    int left, centre, right;
    // The centre would be column 100, one past the last, so it is held at 99, as is the right
    // edge. The left edge is 100 - 10 = 90.
    generator->SetBlend(1, 0.1f);
    generator->GetBlendColumns(left, centre, right);
    EXPECT_EQ(left, 90);
    EXPECT_EQ(centre, 99);
    EXPECT_EQ(right, 99);
    generator->SetBlendImages(true);
    generator->SetHeadBox(1, SMBox2({20, 10}, {60, 70}));
    // The fractions now count across the head box, which spans columns 20 to 60: the centre is 20
    // + 0.5 * 40 = 40, and the width gives 0.25 * 40 = 10 columns to either side.
    generator->SetBlend(0.5f, 0.25f);
    generator->GetBlendColumns(left, centre, right);
    EXPECT_EQ(left, 30);
    EXPECT_EQ(centre, 40);
    EXPECT_EQ(right, 50);
}

TEST_F(BodyGenerator, PhotoTextureCoordinatesAndFreehandModelling)
{
    auto generator = MakeTwoPhotos();
    SMPolygonMesh *head = generator->GetHeadMesh();
    SMPolygon *polygon = head->GetPolygon(100);
    int k = polygon->GetVertexIndex(0);
    const SMVector3 &frontPosition = generator->GetPhotoPositions(0)[k];
    const SMVector3 &sidePosition = generator->GetPhotoPositions(1)[k];
    // Texture set 0 belongs to the front photograph and set 1 to the side. The front u is mirrored
    // because x counts from the right edge, while the side u follows z directly. In both sets v
    // runs against y.
    EXPECT_FLOAT_EQ(polygon->GetUV(0, 0)->u, 1 - frontPosition.x / 640);
    EXPECT_FLOAT_EQ(polygon->GetUV(0, 0)->v, 1 - frontPosition.y / 480);
    EXPECT_FLOAT_EQ(polygon->GetUV(0, 1)->u, sidePosition.z / 480);
    EXPECT_FLOAT_EQ(polygon->GetUV(0, 1)->v, 1 - sidePosition.y / 400);

    generator->SetFreehandModelling(true);
    // Copied by value, as the pointer leads into a mesh that is about to be regenerated.
    SMUV before = *generator->GetHeadMesh()->GetPolygon(100)->GetUV(0, 0);
    SMVector3 vertexBefore = generator->GetHeadMesh()->GetVertex(k);
    generator->SetHeadBox(0, SMBox2({10, 10}, {200, 300}));
    SMPolygonMesh *moved = generator->GetHeadMesh();
    // Freehand modelling keeps the texture coordinates fixed while the shape changes. The vertex
    // has to differ here, or the equal coordinates below would prove nothing.
    EXPECT_NE(moved->GetVertex(k), vertexBefore);
    EXPECT_EQ(moved->GetPolygon(100)->GetUV(0, 0)->u, before.u);
    EXPECT_EQ(moved->GetPolygon(100)->GetUV(0, 0)->v, before.v);
}

TEST_F(BodyGenerator, MorphFramesAreMappedOnceWhenSwitchedOn)
{
    auto generator = MakeTwoPhotos();
    SMMorphChannel *morphs = generator->GetTemplateHeadMorphs();
    int index = morphs->FindFrameIndex("Phoneme_Ox");
    ASSERT_GE(index, 0);
    SMMorphFrame *frame = morphs->GetFrame(index);
    generator->GetHeadMesh();
    // A frame with zero weight is not mapped to the photographs while the head is built, and its
    // marker stays 0.
    EXPECT_EQ(frame->FMarker, 0);
    SMVector3 restRecord = frame->GetVertex(0)->Position;

    frame->FWeight = 1;
    // The weight is written straight into the frame, past the generator, so the head must be
    // invalidated by hand before the change can take effect.
    generator->Invalidate();
    SMPolygonMesh *head = generator->GetHeadMesh();
    EXPECT_EQ(frame->FMarker, 1);
    // The frame's own positions have been overwritten by the mapping, so the expected value is
    // worked out from the installed default morphs.
    SMMorphFrame *source = SMGetGeometry().FDefaultMeshMorphs->GetFrame(index);
    ExpectNear(frame->GetVertex(0)->Position, generator->MapVertex(source->GetVertex(0)->Position, false),
               1e-4f, "mapped target");
    EXPECT_NE(frame->GetVertex(0)->Position, restRecord);
    // The weighted target moves the current shape and is recorded as displacement.
    int v = frame->GetVertex(0)->Index;
    // The original vertex is the shape before the weighted morphs are added, so the difference is
    // the morph's share alone.
    SMVector3 moved = head->GetVertex(v) - head->GetOriginalVertex(v);
    EXPECT_GT(moved.Length(), 0.1f);
    ExpectNear(generator->GetHeadMorphDisplacement()[v], moved, 1e-5f, "displacement");
    // Regenerating without an invalidation maps nothing again.
    frame->GetVertex(0)->Position = SMVector3(1, 2, 3);
    // The position just written serves as a marker: it survives only if fetching a valid head
    // leaves the already mapped frame untouched.
    generator->GetHeadMesh();
    EXPECT_EQ(frame->GetVertex(0)->Position, SMVector3(1, 2, 3));

    // The named targets come in order and are rebuilt after an invalidation.
    generator->ApplyMorphTargets(true);
    ASSERT_NE(generator->GetHeadMorphTargets(), nullptr);
    ASSERT_EQ(generator->GetHeadMorphTargets()->GetFrameCount(), SMBODY_MORPH_TARGET_COUNT);
    EXPECT_EQ(generator->GetHeadMorphTargets()->GetFrame(7)->GetName(), "Viseme_Nostrils_Flare");
    EXPECT_EQ(generator->GetEttMorphTargets()->GetFrameCount(), 2);
    // Invalidating drops the built targets, and the getter returns null instead of shapes made for
    // an older head. Don't keep the channel pointer across an invalidation.
    generator->Invalidate();
    EXPECT_EQ(generator->GetHeadMorphTargets(), nullptr);
}

TEST_F(BodyGenerator, MorphOffsetsAndMerging)
{
    auto generator = MakeTwoPhotos();
    SMMorphChannel destination(nullptr);
    SMMorphFrame *a = new SMMorphFrame;
    a->SetName("A");
    destination.AddFrame(a);
    SMMorphChannel source(nullptr);
    SMMorphFrame *b = new SMMorphFrame;
    b->SetName("A");
    b->AddVertex(3, SMVector3(1, 1, 1));
    source.AddFrame(b);
    SMMorphFrame *c = new SMMorphFrame;
    c->SetName("Other");
    c->AddVertex(4, SMVector3(2, 2, 2));
    source.AddFrame(c);
    // Frames are matched by name and the source indices are shifted by the base, so vertex 3
    // becomes 103. "Other" has no counterpart in the destination, and its vertex must not end up
    // in "A".
    SMBodyGenerator::MergeMorphFrames(&destination, &source, 100);
    ASSERT_EQ(a->GetVertexCount(), 1);
    EXPECT_EQ(a->GetVertex(0)->Index, 103);

    SMMorphFrame *morph = generator->GetTemplateHeadMorphs()->GetFrame(0);
    morph->FWeight = 1;
    generator->Invalidate();
    generator->GetHeadMesh();
    int v = morph->GetVertex(0)->Index;
    SMMorphChannel channel(nullptr);
    SMMorphFrame *offsets = new SMMorphFrame;
    offsets->AddVertex(v, SMVector3());
    // Index -1 and the vertex count lie just outside the head on either end. Such entries must be
    // skipped and keep their zero position.
    offsets->AddVertex(-1, SMVector3());
    offsets->AddVertex(SMSYNTH_VERTEX_COUNT, SMVector3());
    channel.AddFrame(offsets);
    generator->AddHeadMorphOffsets(&channel);
    EXPECT_EQ(offsets->GetVertex(0)->Position, generator->GetHeadMorphDisplacement()[v]);
    EXPECT_EQ(offsets->GetVertex(1)->Position, SMVector3());
    EXPECT_EQ(offsets->GetVertex(2)->Position, SMVector3());

    SMMorphFrame *ettFrame = generator->GetTemplateEttMorphs()->GetFrame(0);
    ettFrame->FWeight = 1;
    generator->Invalidate();
    SMMorphChannel ettChannel(nullptr);
    SMMorphFrame *ettOffsets = new SMMorphFrame;
    // The offset vertices are numbered as if the head came first, so the base of 1000 passed below
    // is taken off again to reach the mesh's own index.
    ettOffsets->AddVertex(1000 + ettFrame->GetVertex(0)->Index, SMVector3());
    ettChannel.AddFrame(ettOffsets);
    // No mesh is fetched after the invalidation, so this call has to work out current
    // displacements itself before it can add them.
    generator->AddEttMorphOffsets(&ettChannel, 1000);
    EXPECT_GT(ettOffsets->GetVertex(0)->Position.Length(), 0.1f);
}

TEST_F(BodyGenerator, EyesTeethTongueAndBaseFollowTheHead)
{
    auto generator = MakeTwoPhotos();
    SMPolygonMesh *ett = generator->GetEttMesh();
    SMMatrix3 front = *generator->GetTransform(0);
    ExpectNear(ett->GetVertex(3), front.TransformPoint(SMGetGeometry().FETTMesh->GetVertex(3)), 1e-3f, "ett");

    for (int level = 0; level < 3; level++) {
        generator->SetMeshLevel(level);
        SMPolygonMesh *levelHead = generator->GetLevelHead();
        SMPolygonMesh *base = generator->GetBaseMesh();
        for (int i = 0; i < base->GetVertexCount(); i++) {
            // The base takes its positions unchanged from the level head before morphs, hence the
            // zero tolerance. Each level has its own map, and the level must be set before either
            // mesh is fetched.
            ExpectNear(base->GetVertex(i),
                       levelHead->GetOriginalVertex(SMGetGeometry().FBaseVertexMap[level][i]), 0, "base");
        }
        for (int p = 0; p < base->GetPolygonCount(); p++) {
            for (int c = 0; c < base->GetPolygon(p)->GetCornerCount(); c++) {
                SMUV *uv = base->GetPolygon(p)->GetUV(c, 0);
                EXPECT_TRUE(uv->u >= 0 && uv->u <= 1 && uv->v >= 0 && uv->v <= 1);
            }
        }
    }
}

TEST_F(BodyGenerator, SubdividedHeadIsCachedUntilInvalidated)
{
    auto generator = MakeTwoPhotos();
    EXPECT_EQ(generator->GetSubdividedHead(), nullptr);
    // At level 0 nothing is subdivided, and the level head is the very same object as the head
    // mesh.
    EXPECT_EQ(generator->GetLevelHead(), generator->GetHeadMesh());
    generator->SetMeshLevel(2);
    SMPolygonMesh *first = generator->GetLevelHead();
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, generator->GetHeadMesh());
    EXPECT_GT(first->GetVertexCount(), generator->GetHeadMesh()->GetVertexCount());
    EXPECT_EQ(first->GetScene(), generator->GetScene());
    // The same pointer on a second call shows that the subdivision was not repeated.
    EXPECT_EQ(generator->GetLevelHead(), first);
    generator->Invalidate();
    EXPECT_NE(generator->GetLevelHead(), nullptr);
}

TEST_F(BodyGenerator, ProjectionsBetweenTemplateAndPhotographs)
{
    auto generator = MakeTwoPhotos();
    SMVector3 p(3, 4, 5);
    // The front column is 640 - 3 = 637, while the side column is simply z = 5. Unprojecting needs
    // the coordinate the view cannot see as its last argument: z in front, x at the side.
    EXPECT_EQ(generator->ProjectPoint(0, p), SMVector2(637, 4));
    EXPECT_EQ(generator->ProjectPoint(1, p), SMVector2(5, 4));
    EXPECT_EQ(generator->UnprojectPoint(0, {637, 4}, 9), SMVector3(3, 4, 9));
    EXPECT_EQ(generator->UnprojectPoint(1, {5, 4}, 9), SMVector3(9, 4, 5));
    SMBox3 box;
    box.FMin = SMVector3(-1, 2, 3);
    box.FMax = SMVector3(4, 5, 6);
    // Mirroring turns x from -1 to 4 into columns 641 to 636, so the ends must be swapped to keep
    // the minimum below the maximum.
    EXPECT_EQ(generator->ProjectBox(0, box), SMBox2({636, 2}, {641, 5}));

    // A template point's photograph pixel goes back to its plane position.
    SMVector3 v = generator->GetTemplateMesh()->GetVertex(SMSynthVertex(8, 5));
    for (int view = 0; view < 2; view++) {
        SMVector3 photo = generator->GetTransform(view)->TransformPoint(v);
        SMVector2 pixel = view == 0 ? SMVector2(640 - photo.x, photo.y) : SMVector2(photo.z, photo.y);
        SMVector2 out;
        generator->ImageToTemplate(view, pixel, out);
        // The round trip ends in the view's plane, where the front column is still mirrored, so
        // the result is compared with the projected point and not with the raw vertex.
        SMVector2 expected = generator->ProjectPoint(view, v);
        EXPECT_NEAR(out.x, expected.x, 1e-3f) << view;
        EXPECT_NEAR(out.y, expected.y, 1e-3f) << view;
    }
}

TEST_F(BodyGenerator, FindsPartsAndNearestVisiblePoints)
{
    auto generator = MakeTwoPhotos();
    SMBodyPerimeterVertex *eye = Point(*generator, "Eye_L", 0);
    SMVector2 at = generator->ProjectPoint(0, eye->FPosition);
    EXPECT_EQ(generator->FindPartAt(0, at), generator->GetBody()->FindPart("Eye_L"));
    // The head outline is not moveable, so points inside it but outside
    // every feature find nothing.
    EXPECT_EQ(generator->FindPartAt(0, {640, 12}), nullptr);

    SMBodyPart *part = nullptr;
    SMBodyPerimeterVertex *vertex = nullptr;
    generator->FindNearestVertex(0, {at.x + 0.01f, at.y}, part, vertex);
    EXPECT_EQ(vertex, eye);
    EXPECT_EQ(part, generator->GetBody()->FindPart("Eye_L"));
    // Levels start at 0, so -1 hides every point. Both outputs must then be reset to null, not
    // left at the eye found before.
    generator->SetPointVisibility(0, -1);
    generator->FindNearestVertex(0, at, part, vertex);
    EXPECT_EQ(part, nullptr);
    EXPECT_EQ(vertex, nullptr);
}

TEST_F(BodyGenerator, DraggingMovesHiddenNeighboursInProportion)
{
    auto generator = MakeTwoPhotos();
    SMBodyPerimeter *perimeter = generator->GetBody()->FindPart("Head")->GetPerimeter(0);
    // Points alternate between levels 0 and 1; at level 0 every second
    // point is hidden and follows the drag halfway or so.
    generator->SetPointVisibility(0, 0);
    SMBodyPerimeterVertex *dragged = perimeter->GetVertex(2);
    ASSERT_EQ(dragged->FLevel, 0);
    SMBodyPerimeterVertex *hiddenBefore = perimeter->GetVertex(1);
    SMBodyPerimeterVertex *hiddenAfter = perimeter->GetVertex(3);
    SMBodyPerimeterVertex *fixedBefore = perimeter->GetVertex(0);
    SMVector3 fixedPosition = fixedBefore->FPosition;
    SMVector2 a = generator->ProjectPoint(0, fixedBefore->FPosition);
    SMVector2 b = generator->ProjectPoint(0, dragged->FPosition);
    SMVector2 q = generator->ProjectPoint(0, hiddenBefore->FPosition);
    // A hidden point moves by its distance from the fixed visible neighbour, relative to the
    // dragged point's distance. Halfway between them f is 0.5, so a drag of (2, -1) would move it
    // by (1, -0.5). All positions are read before the drag.
    float f = std::hypot(a.x - q.x, a.y - q.y) / std::hypot(a.x - b.x, a.y - b.y);
    SMVector2 start = generator->ProjectPoint(0, dragged->FPosition);
    SMVector2 hiddenAfterStart = generator->ProjectPoint(0, hiddenAfter->FPosition);
    ASSERT_TRUE(generator->MovePerimeterVertex(0, perimeter, dragged, {2, -1}, true));
    SMVector2 now = generator->ProjectPoint(0, hiddenBefore->FPosition);
    EXPECT_NEAR(now.x - q.x, 2 * f, 1e-4f);
    EXPECT_NEAR(now.y - q.y, -1 * f, 1e-4f);
    EXPECT_EQ(generator->ProjectPoint(0, dragged->FPosition), SMVector2(start.x + 2, start.y - 1));
    EXPECT_NE(generator->ProjectPoint(0, hiddenAfter->FPosition), hiddenAfterStart);
    EXPECT_EQ(fixedBefore->FPosition, fixedPosition);

    // Every point visible: neighbours are adjacent and only the point moves.
    generator->SetPointVisibility(0, 5);
    SMVector3 neighbour = perimeter->GetVertex(3)->FPosition;
    SMVector3 self = dragged->FPosition;
    // With the last argument false, the call still returns true for a point of this perimeter but
    // leaves even the dragged point in place.
    ASSERT_TRUE(generator->MovePerimeterVertex(0, perimeter, dragged, {1, 1}, false));
    EXPECT_EQ(dragged->FPosition, self);
    EXPECT_EQ(perimeter->GetVertex(3)->FPosition, neighbour);

    // The only visible point: nothing moves at all.
    SMBodyPerimeter *eye = generator->GetBody()->FindPart("Eye_L")->GetPerimeter(0);
    generator->SetPointVisibility(0, 0);
    SMVector3 eyePoint = eye->GetVertex(0)->FPosition;
    // With no other visible point there is nothing to hold the outline, so the drag is accepted
    // but has no effect.
    ASSERT_TRUE(generator->MovePerimeterVertex(0, eye, eye->GetVertex(0), {3, 3}, true));
    EXPECT_EQ(eye->GetVertex(0)->FPosition, eyePoint);

    // A point that is not part of the given perimeter is refused.
    SMBodyPerimeterVertex stranger;
    EXPECT_FALSE(generator->MovePerimeterVertex(0, eye, &stranger, {1, 1}, true));
}

TEST_F(BodyGenerator, DegenerateInputGivesFiniteHeads)
{
    auto tiny = Make(Photo(1, 1, "f"), Photo(1, 1, "s"));
    ASSERT_TRUE(tiny);
    // Every point of every perimeter on one spot.
    SMBody *body = tiny->GetBody();
    for (int i = 0; i < body->GetPartCount(); i++)
        for (int view = 0; view < 2; view++)
            for (int j = 0; j < body->GetPart(i)->GetPerimeter(view)->GetCount(); j++)
                body->GetPart(i)->GetPerimeter(view)->GetVertex(j)->FPosition = SMVector3(0, 0, 0);
    tiny->SetHeadBox(0, SMBox2({0, 0}, {0, 0}));
    tiny->SetHeadBox(1, SMBox2({0, 0}, {0, 0}));
    // Goes through the four height sources, with levels 0, 1, 2 and 0 again, so subdivision also
    // has to cope with the collapsed shape.
    for (int source = 0; source < 4; source++) {
        tiny->SetGeometrySource(source);
        tiny->SetMeshLevel(source % 3);
        SMPolygonMesh *head = tiny->GetLevelHead();
        for (int v = 0; v < head->GetVertexCount(); v++)
            ASSERT_TRUE(Finite(head->GetVertex(v))) << source << " " << v;
        tiny->GetBaseMesh();
        tiny->GetEttMesh();
    }
    SMBodyPart *part;
    SMBodyPerimeterVertex *vertex;
    tiny->FindNearestVertex(0, {0, 0}, part, vertex);
    EXPECT_NE(vertex, nullptr);
    // All points coincide, so the distance ratio that shares out a drag would be 0 / 0. The call
    // must still succeed.
    EXPECT_TRUE(tiny->MovePerimeterVertex(0, part->GetPerimeter(0), vertex, {1, 1}, true));

    // A perimeter set without a template mesh gives an empty head.
    auto meshless = std::unique_ptr<SMBodyGenerator>(
        SMBodyGenerator::Create(new SMBody(nullptr), nullptr, Photo(8, 8, "f"), nullptr));
    // Unlike the refusal with cleared geometry, a body without a mesh is accepted here because the
    // installed geometry has the morph targets it needs.
    ASSERT_TRUE(meshless);
    EXPECT_EQ(meshless->GetHeadMesh()->GetVertexCount(), 0);
    meshless->SetMeshLevel(1);
    meshless->GetBaseMesh();

    // A flat template (all scale vertices on one point) still resets.
    SMPolygonMesh flat(nullptr);
    for (int i = 0; i < 4; i++)
        flat.AddVertex(SMVector3(2, 2, 2));
    auto generator = std::unique_ptr<SMBodyGenerator>(
        SMBodyGenerator::Create(new SMBody(&flat), nullptr, Photo(64, 64, "f"), nullptr));
    ASSERT_TRUE(generator);
    // The flat template has no extent to scale by, yet the box must keep a width of at least 1 and
    // the vertices must stay finite.
    EXPECT_GE(generator->GetHeadBox(0)->GetWidth(), 1);
    for (int v = 0; v < 4; v++)
        EXPECT_TRUE(Finite(generator->GetHeadMesh()->GetVertex(v)));
}

} // namespace
