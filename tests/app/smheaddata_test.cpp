// The shipped head data: "0.dat" and the development files it is rebuilt
// from. Checks every rule the program relies on, that a rebuild from the
// development files gives the shipped data, and renders the head for
// review into the build folder.

#include "smbitmap.h"
#include "smbody.h"
#include "smbodygenerator.h"
#include "smcobhandler.h"
#include "smenginestate.h"
#include "smfile.h"
#include "smfilehandler.h"
#include "smgeometry.h"
#include "smjpghandler.h"
#include "smmain.h"
#include "smmaterial.h"
#include "smmorph.h"
#include "smpolygonmesh.h"
#include "smscene.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// Must stay above HD_DEVELOPMENT, which is built from it: globals in one source file are
// initialised from top to bottom.
const std::string HD_DATA = std::string(SM_TEST_SOURCE_DIR) + "/data/";
const std::string HD_DEVELOPMENT = HD_DATA + "Development Files/";

const char *const HD_REQUIRED[] = {"Phoneme_Bump",   "Phoneme_Eat",          "Phoneme_Ox",
                                   "Phoneme_Size",   "Viseme_EB_Up",         "Viseme_Blink_L",
                                   "Viseme_Blink_R", "Viseme_Nostrils_Flare"};
// Thirty names, drawn on a sheet of six by five tiles whose loop has the count written in. The
// seven "Bone_" entries are not looked up as morph frames and draw the head at rest when no such
// frame exists.
const char *const HD_SPEECH[] = {
    "Phoneme_Eat",      "Phoneme_Earth",    "Phoneme_If",     "Phoneme_Ox",
    "Phoneme_Oat",      "Phoneme_Wet",      "Phoneme_Size",   "Phoneme_Church",
    "Phoneme_Fave",     "Phoneme_Though",   "Phoneme_Told",   "Phoneme_Bump",
    "Phoneme_New",      "Phoneme_Roar",     "Phoneme_Cage",   "Viseme_EB_Up_L",
    "Viseme_EB_Up_R",   "Viseme_Blink_L",   "Viseme_Blink_R", "Bone_Head_Pitch",
    "Bone_Head_Roll",   "Bone_Head_Yaw",    "Bone_Eye_Yaw_L", "Bone_Eye_Yaw_R",
    "Bone_Eye_Pitch_L", "Bone_Eye_Pitch_R", "Viseme_EB_Up",   "Viseme_Nostrils_Flare",
    "Viseme_Frown",     "Viseme_Smile"};
// Nine names. The review sheet's loop has this count written in, so a new entry needs the loop,
// and from the eleventh on the sheet size, changed with it.
const char *const HD_FUN[] = {"Putty_BigEars",    "Putty_Bigsmile", "Putty_Bignose",
                              "Hair_Mohican",     "Putty_FlatFace", "Putty_Jawdrop",
                              "Putty_Troglodyte", "Putty_Alien",    "Putty_Eagle"};
// The order counts: entry f is compared with style frame f. Each plain style is followed directly
// by its thick variant.
const char *const HD_STYLES[] = {
    "specs_easyrider.cob",          "specs_easyrider_thick.cob",   "specs_varns.cob",
    "specs_varns_thick.cob",        "specs_round_large.cob",       "specs_round_large_thick.cob",
    "specs_round_small.cob",        "specs_round_small_thick.cob", "specs_square_large.cob",
    "specs_square_large_thick.cob", "specs_square_small.cob",      "specs_square_small_thick.cob"};

// The shipped data, loaded once for all checks.
class HeadData : public ::testing::Test
{
  protected:
    SMSavedEngineState EngineState;
    // Runs once before the first test of the suite. The library is initialised before the geometry
    // loads.
    static void SetUpTestSuite()
    {
        SMInitialiseLibrary(SMVERSION_LIBRARY);
        Shipped = new SMGeometry;
        ASSERT_EQ(Shipped->LoadFromFile((HD_DATA + "Data/0.dat").c_str()), SM_OK);
    }
    static void TearDownTestSuite()
    {
        delete Shipped;
        Shipped = nullptr;
    }
    // Shared by all tests of the suite, so they must leave it unchanged. The helpers that pose or
    // hide parts work on copies for this reason; an edit here would leak into whichever test runs
    // next.
    static SMGeometry *Shipped;
};
SMGeometry *HeadData::Shipped = nullptr;

TEST_F(HeadData, TemplateHasTheCountsAndTopologyTheProgramRelies)
{
    SMPolygonMesh *head = Shipped->FDefaultMesh;
    ASSERT_NE(head, nullptr);
    EXPECT_STREQ(head->GetName().c_str(), "Geo_Human");
    // The counts are asserted rather than expected, because the loops below run to the fixed
    // numbers 493 and 468 and would otherwise index past a smaller mesh.
    ASSERT_EQ(head->GetVertexCount(), 493);
    ASSERT_EQ(head->GetPolygonCount(), 468);
    // Manifold quads: every edge is used once in each direction, except the
    // rims of the three holes (neck ring 32 edges, two eye openings of 10).
    std::map<std::pair<int, int>, int> directed;
    std::set<std::pair<int, int>> triples;
    for (int p = 0; p < 468; p++) {
        SMPolygon *polygon = head->GetPolygon(p);
        ASSERT_EQ(polygon->GetCornerCount(), 4) << p;
        for (int c = 0; c < 4; c++) {
            // A quad 5, 6, 7, 8 enters (5,6), (6,7), (7,8) and (8,5). A count of two for the same
            // direction means a doubled polygon or a neighbour wound the wrong way round.
            std::pair<int, int> edge(polygon->GetVertexIndex(c), polygon->GetVertexIndex((c + 1) % 4));
            EXPECT_EQ(++directed[edge], 1) << p;
        }
    }
    int rimEdges = 0, neckEdges = 0;
    for (auto &edge : directed) {
        // An edge whose reverse is absent has a polygon on one side only, so it lies on a rim. It
        // belongs to the neck when both of its ends are ring vertices.
        if (directed.count({edge.first.second, edge.first.first}) == 0) {
            rimEdges++;
            if (edge.first.first >= SMGEOMETRY_NECK_START && edge.first.second >= SMGEOMETRY_NECK_START)
                neckEdges++;
        }
    }
    EXPECT_EQ(neckEdges, 32);
    EXPECT_EQ(rimEdges, 52);
    // The 468 quads give 1872 directed edges. Taking off the 52 rim edges leaves 1820, which are
    // 910 inner edges seen from both sides; 910 + 52 = 962.
    EXPECT_EQ(static_cast<int>(directed.size() - rimEdges) / 2 + rimEdges, 962);
    // No two polygons share three vertices.
    for (int a = 0; a < 468; a++)
        for (int b = a + 1; b < 468; b++) {
            // Neighbours along an edge share two vertices. Three in common would mean that two
            // quads lie partly on top of each other or fold about a corner.
            int shared = 0;
            for (int c = 0; c < 4; c++)
                shared += head->GetPolygon(b)->FindCorner(head->GetPolygon(a)->GetVertexIndex(c)) >= 0;
            EXPECT_LT(shared, 3) << a << " " << b;
        }
    // Every vertex is used, also once the export has deleted 398-405.
    std::vector<int> uses(493, 0);
    for (int p = 0; p < 468; p++) {
        if (p >= 398 && p <= 405)
            continue;
        for (int c = 0; c < 4; c++)
            uses[head->GetPolygon(p)->GetVertexIndex(c)]++;
    }
    for (int v = 0; v < 493; v++)
        EXPECT_GT(uses[v], 0) << v;
    // 398-405 seal the lips: thin quads across the lip line, left to right.
    float previous = -1e9f;
    // The centres must increase strictly in x, so the order of the indices is also the order along
    // the lips. The very low starting value lets the first quad pass.
    for (int p = 398; p <= 405; p++) {
        SMBox3 box = head->GetPolygon(p)->GetBoundingBox();
        EXPECT_LT(box.FMax.y - box.FMin.y, 0.002f) << p;
        EXPECT_GT(box.GetCentre().x, previous) << p;
        previous = box.GetCentre().x;
    }
}

TEST_F(HeadData, TemplateIsSymmetricOutwardAndReferencesSitLevel)
{
    SMPolygonMesh *head = Shipped->FDefaultMesh;
    ASSERT_EQ(head->GetVertexCount(), 493);
    for (int v = 0; v < 493; v++) {
        // Mirroring is checked for exact equality, not nearness. A midline vertex has x = 0 and is
        // its own partner.
        SMVector3 p = head->GetVertex(v), mirror(-p.x, p.y, p.z);
        bool found = false;
        for (int w = 0; w < 493 && !found; w++)
            found = head->GetVertex(w) == mirror;
        EXPECT_TRUE(found) << "vertex " << v << " has no mirror image";
    }
    // Ring below the head, 32 vertices; the head above it.
    float ringTop = -1e9f, headBottom = 1e9f;
    // The vertex index alone separates ring and head: everything from SMGEOMETRY_NECK_START on is
    // ring. Comparing the highest ring vertex with the lowest head vertex then proves that the two
    // do not overlap in height.
    for (int v = 0; v < 493; v++) {
        if (v >= SMGEOMETRY_NECK_START)
            ringTop = std::max(ringTop, head->GetVertex(v).y);
        else
            headBottom = std::min(headBottom, head->GetVertex(v).y);
    }
    EXPECT_LT(ringTop, headBottom);
    // Outward: the plane normal points away from the head's centre for
    // nearly every polygon (ear walls, eye corners and under the chin may
    // face in).
    SMVector3 centre = head->GetBounds().GetCentre();
    int outward = 0;
    for (int p = 0; p < 468; p++) {
        SMPolygon *polygon = head->GetPolygon(p);
        // The midpoint of one diagonal serves as the quad's middle. A positive dot product means
        // that the normal and the direction from the head's centre agree.
        SMVector3 middle = (*polygon->GetVertex(0) + *polygon->GetVertex(2)) * 0.5f;
        if (SMDotProduct(polygon->GetPlaneNormal(), middle - centre) > 0)
            outward++;
    }
    // Integer arithmetic gives 45864 / 100 = 458, so at most ten of the 468 polygons may face
    // inward.
    EXPECT_GE(outward, 468 * 98 / 100);
    // Glasses references: 149 and 138 a mirror pair, 166 on the midline in
    // front of them, all three at one height, the origin between 149 and 138.
    SMVector3 a = head->GetVertex(149), b = head->GetVertex(138), c = head->GetVertex(166);
    // The mirror and level conditions are exact, while the position at the origin below is allowed
    // a tiny error.
    EXPECT_EQ(a.x, -b.x);
    EXPECT_GT(a.x, 0);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.y, c.y);
    EXPECT_EQ(a.z, b.z);
    EXPECT_EQ(c.x, 0);
    EXPECT_GT(c.z, a.z);
    EXPECT_NEAR(a.y, 0, 1e-6);
    EXPECT_NEAR(a.z, 0, 1e-6);
    // The nose is the frontmost point: the face looks along +z.
    float front = -1e9f;
    for (int v = 0; v < 493; v++)
        front = std::max(front, head->GetVertex(v).z);
    // Vertex 166 may lie up to 0.02 behind the frontmost vertex, so it need not be the nose tip
    // itself.
    EXPECT_LT(front - c.z, 0.02f);
}

TEST_F(HeadData, TextureLayoutStaysInsideItsBoundsWithoutOverlap)
{
    SMPolygonMesh *head = Shipped->FDefaultMesh;
    ASSERT_EQ(head->GetPolygonCount(), 468);
    // Rasterised at 512 x 512 over the doubled layout: no texel centre lies
    // inside two polygons; the bottom-left texel and its neighbours stay free.
    const int size = 512;
    // Counts for each texel the triangles whose inside holds its centre; a value above one is an
    // overlap.
    std::vector<int> cover(size * size, 0);
    for (int p = 0; p < 468; p++) {
        SMPolygon *polygon = head->GetPolygon(p);
        float area = 0;
        for (int c = 0; c < 4; c++) {
            // The layout fills the lower half of the u and v range, so positions are doubled to
            // spread over the raster: u = 0.25 becomes 0.25 * 2 * 512 = texel 256.
            SMUV uv = *polygon->GetUV(c, 0);
            EXPECT_GT(uv.u, 0.005f) << p;
            EXPECT_LT(uv.u, 0.495f) << p;
            EXPECT_GT(uv.v, 0.005f) << p;
            EXPECT_LT(uv.v, 0.48f) << p;
            // Distance from the layout's corner at u = 0, v = 0.5. A radius of 0.02 is about 20
            // texels on the doubled raster (0.02 * 1024), which keeps the free corner well clear
            // of every vertex.
            EXPECT_GT(std::hypot(uv.u, 0.5f - uv.v), 0.02f) << p;
            SMUV next = *polygon->GetUV((c + 1) % 4, 0);
            // Shoelace formula: the sum is twice the signed area. A positive sign for all quads
            // means that they share one winding, so a mirrored quad shows up as negative.
            area += uv.u * next.v - next.u * uv.v;
        }
        EXPECT_GT(area, 0) << "polygon " << p << " is folded or flipped in the layout";
        for (int t = 0; t < 2; t++) {
            // Splits the quad along its diagonal from corner 0: corners 0, 1, 2 for t = 0 and 0,
            // 2, 3 for t = 1.
            SMUV q[3] = {*polygon->GetUV(0, 0), *polygon->GetUV(1 + t, 0), *polygon->GetUV(2 + t, 0)};
            float minU = 1, maxU = 0, minV = 1, maxV = 0;
            for (auto &uv : q) {
                minU = std::min(minU, uv.u * 2 * size);
                maxU = std::max(maxU, uv.u * 2 * size);
                minV = std::min(minV, uv.v * 2 * size);
                maxV = std::max(maxV, uv.v * 2 * size);
            }
            for (int y = std::max(0, int(minV)); y <= std::min(size - 1, int(maxV)); y++)
                for (int x = std::max(0, int(minU)); x <= std::min(size - 1, int(maxU)); x++) {
                    float px = x + 0.5f, py = y + 0.5f;
                    float d[3];
                    for (int k = 0; k < 3; k++) {
                        const SMUV &e0 = q[k], &e1 = q[(k + 1) % 3];
                        // Each value tells on which side of one triangle edge the texel centre
                        // lies, by its sign; zero is exactly on the edge.
                        d[k] = (e1.u * 2 * size - e0.u * 2 * size) * (py - e0.v * 2 * size) -
                               (e1.v * 2 * size - e0.v * 2 * size) * (px - e0.u * 2 * size);
                    }
                    // Three equal signs mean inside, whichever way the triangle is wound. The
                    // comparisons are strict, so a centre on an edge shared by two triangles
                    // counts for neither and is not reported as an overlap.
                    if ((d[0] < 0 && d[1] < 0 && d[2] < 0) || (d[0] > 0 && d[1] > 0 && d[2] > 0))
                        cover[y * size + x]++;
                }
        }
    }
    int overlaps = 0;
    for (int c : cover)
        overlaps += c > 1;
    EXPECT_EQ(overlaps, 0);
    // Rows grow with v, so the last four rows and first four columns are the bottom-left corner of
    // the raster.
    for (int y = size - 4; y < size; y++)
        for (int x = 0; x < 4; x++)
            EXPECT_EQ(cover[y * size + x], 0);
}

TEST_F(HeadData, MorphTargetsAreNamedAndLeaveTheNeckRingAlone)
{
    SMMorphChannel *morphs = Shipped->FDefaultMeshMorphs;
    ASSERT_NE(morphs, nullptr);
    for (const char *name : HD_REQUIRED)
        EXPECT_NE(morphs->FindFrame(name), nullptr) << name;
    for (const char *name : HD_SPEECH) {
        // Finds the prefix at position 0 only. Names starting with "Bone_" need no morph frame and
        // are passed over.
        if (std::string(name).rfind("Bone_", 0) != 0) {
            EXPECT_NE(morphs->FindFrame(name), nullptr) << name;
        }
    }
    for (const char *name : HD_FUN)
        EXPECT_NE(morphs->FindFrame(name), nullptr) << name;
    for (int f = 0; f < morphs->GetFrameCount(); f++) {
        SMMorphFrame *frame = morphs->GetFrame(f);
        std::string name = frame->GetName().c_str();
        EXPECT_EQ(name.find("Body_"), std::string::npos);
        EXPECT_EQ(name.find("Ett_"), std::string::npos);
        for (int r = 0; r < frame->GetVertexCount(); r++) {
            SMMorphVertex *record = frame->GetVertex(r);
            // Asserted because the index is used on the template mesh just below.
            ASSERT_LT(record->Index, 493);
            if (record->Index >= SMGEOMETRY_NECK_START) {
                // A morph record holds the final position, not an offset. A record on the ring is
                // therefore allowed only if it repeats the template's own position, which keeps
                // the ring fixed to the base meshes under every target.
                EXPECT_EQ(record->Position, Shipped->FDefaultMesh->GetVertex(record->Index)) << name;
            }
        }
    }
    // Every eye, teeth and tongue target has its namesake on the head.
    ASSERT_NE(Shipped->FETTMeshMorphs, nullptr);
    // The posing helpers look up one name in both channels, so an eye, teeth or tongue target
    // without a head target would move the mouth parts by themselves.
    for (int f = 0; f < Shipped->FETTMeshMorphs->GetFrameCount(); f++)
        EXPECT_NE(morphs->FindFrame(Shipped->FETTMeshMorphs->GetFrame(f)->GetName()), nullptr);
    EXPECT_NE(Shipped->FETTMeshMorphs->FindFrame("Phoneme_Ox"), nullptr);
}

TEST_F(HeadData, EyesTeethTongueSocketsBasesAndGlassesAreComplete)
{
    SMScene *scene = Shipped->FDefaultScene;
    ASSERT_NE(scene, nullptr);
    ASSERT_NE(Shipped->FETTMesh, nullptr);
    EXPECT_STREQ(Shipped->FETTMesh->GetName().c_str(), "Ett_Reset");
    EXPECT_EQ(scene->FindMesh("Sockets_Reset"), nullptr);
    // The rebuild's removal of upper polygons took only the quad inside
    // the skull and the eye socket cups: both eyeballs (96 polygons each),
    // the teeth, the tongue and the 134 polygons of the mouth cavity stay.
    EXPECT_EQ(Shipped->FETTMesh->GetPolygonCount(), 2 * 96 + 48 + 48 + 134);
    EXPECT_NE(scene->FindMaterial("Ett_Material"), nullptr);
    ASSERT_NE(Shipped->FETTTexture, nullptr);
    EXPECT_STREQ(Shipped->FETTTexture->GetName().c_str(), "Ett_Texture");
    // The cavity texel is the cavity colour in the texture.
    SMBitmap *atlas = Shipped->FETTTexture->GetBitmap();
    ASSERT_NE(atlas, nullptr);
    // Turns the cavity's texture position into a pixel of the atlas. The same u value is how
    // IsMouthPart recognises cavity polygons, so a new layout must change both places.
    uint32_t texel =
        atlas->GetPixel(int(0.93303573f * atlas->GetWidth()), int(0.10852713f * atlas->GetHeight()));
    // A pixel holds red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7.
    int r = (texel >> 16) & 0xff, g = (texel >> 8) & 0xff, b = texel & 0xff;
    EXPECT_NEAR(r, 60, 12);
    EXPECT_NEAR(g, 20, 12);
    EXPECT_NEAR(b, 20, 12);
    // Bases: level 0 welded to the ring, every map entry inside its mesh.
    for (int n = 0; n < SMGEOMETRY_BASE_LEVELS; n++) {
        ASSERT_NE(Shipped->FBaseMesh[n], nullptr);
        // The ring doubles with each level: 32, 64 and 128 vertices for levels 0, 1 and 2.
        // Counting the distinct entries as well shows that no vertex is mapped twice.
        EXPECT_EQ(Shipped->FBaseVertexCount[n], 32 << n);
        std::set<int> distinct(Shipped->FBaseVertexMap[n].begin(), Shipped->FBaseVertexMap[n].end());
        EXPECT_EQ(static_cast<int>(distinct.size()), 32 << n);
        for (int p = 0; p < Shipped->FBaseMesh[n]->GetPolygonCount(); p++)
            EXPECT_LT(Shipped->FBaseMesh[n]->GetPolygon(p)->GetPlaneNormal().y, 0) << "base faces down";
    }
    // The level 0 map may name ring vertices only; an index below the neck start would tie the
    // base to a point on the head.
    for (int32_t index : Shipped->FBaseVertexMap[0])
        EXPECT_GE(index, SMGEOMETRY_NECK_START);
    // Glasses: lenses first, twelve styles in order.
    EXPECT_EQ(Shipped->FGlassesLensPolygonCount, 48);
    SMPolygonMesh *glasses = scene->FindMesh("Geo_Glasses");
    ASSERT_NE(glasses, nullptr);
    SMMorphChannel *styles = scene->FindMorphChannel(glasses);
    ASSERT_NE(styles, nullptr);
    // Asserted so that the loop below never asks for a style that is not there.
    ASSERT_EQ(styles->GetFrameCount(), 12);
    for (int f = 0; f < 12; f++)
        EXPECT_STREQ(styles->GetFrame(f)->GetName().c_str(), HD_STYLES[f]);
}

TEST_F(HeadData, PerimeterSetsAreValid)
{
    ASSERT_EQ(Shipped->FBodies.FCount, SMGEOMETRY_BODY_COUNT);
    // Remembers the scale indices of the first set, which each later set must repeat in the same
    // order.
    std::vector<int32_t> scale;
    for (int s = 0; s < SMGEOMETRY_BODY_COUNT; s++) {
        SMBody *body = Shipped->GetBody(s);
        ASSERT_GT(body->GetPartCount(), 4);
        EXPECT_STREQ(body->GetPart(0)->GetName().c_str(), "Head");
        EXPECT_GT(body->GetPart(0)->GetPerimeter(0)->GetCount(), 20);
        EXPECT_GT(body->GetPart(0)->GetPerimeter(1)->GetCount(), 20);
        for (int p = 0; p < body->GetPartCount(); p++) {
            SMBodyPart *part = body->GetPart(p);
            std::string name = part->GetName().c_str();
            EXPECT_EQ(name.find(' '), std::string::npos);
            if (p > 0) {
                EXPECT_EQ(part->GetParent(), body->GetPart(0)) << name;
            }
            for (int view = 0; view < 2; view++) {
                const SMBodyPerimeter *perimeter = part->GetPerimeter(view);
                // An empty perimeter counts as having its key point, since there is nothing to
                // anchor. With points present, at least one must be of level 0.
                bool key = perimeter->GetCount() == 0;
                for (int i = 0; i < perimeter->GetCount(); i++) {
                    EXPECT_LT(perimeter->GetVertex(i)->FIndex, 493);
                    EXPECT_LE(perimeter->GetVertex(i)->FLevel, 2);
                    key = key || perimeter->GetVertex(i)->FLevel == 0;
                }
                EXPECT_TRUE(key) << name << " view " << view << " has no key point";
            }
        }
        std::vector<int32_t> indices;
        for (int i = 0; i < body->GetScaleIndexCount(); i++)
            indices.push_back(body->GetScaleIndex(i));
        EXPECT_EQ(indices.size(), 6u);
        if (s == 0)
            scale = indices;
        EXPECT_EQ(indices, scale);
    }
    // Set 0 is the smaller of the first two sets; exchanging them would break this.
    EXPECT_LT(Shipped->GetBody(0)->GetPartCount(), Shipped->GetBody(1)->GetPartCount());
}

// Compares meshes bit for bit, in the same vertex, polygon and corner order. The counts are
// asserted first because the loops index both meshes by the size of the first. A failed ASSERT
// leaves only this helper, so the calling test goes on with its next comparison.
void ExpectSameMesh(SMPolygonMesh *a, SMPolygonMesh *b, const char *what)
{
    ASSERT_NE(a, nullptr) << what;
    ASSERT_NE(b, nullptr) << what;
    ASSERT_EQ(a->GetVertexCount(), b->GetVertexCount()) << what;
    ASSERT_EQ(a->GetPolygonCount(), b->GetPolygonCount()) << what;
    for (int v = 0; v < a->GetVertexCount(); v++)
        ASSERT_EQ(a->GetVertex(v), b->GetVertex(v)) << what << " vertex " << v;
    for (int p = 0; p < a->GetPolygonCount(); p++) {
        SMPolygon *pa = a->GetPolygon(p), *pb = b->GetPolygon(p);
        ASSERT_EQ(pa->GetCornerCount(), pb->GetCornerCount()) << what;
        EXPECT_EQ(pa->IsVisible(), pb->IsVisible()) << what << " polygon " << p;
        for (int c = 0; c < pa->GetCornerCount(); c++) {
            ASSERT_EQ(pa->GetVertexIndex(c), pb->GetVertexIndex(c)) << what << " polygon " << p;
            EXPECT_EQ(pa->GetUV(c, 0)->u, pb->GetUV(c, 0)->u) << what;
            EXPECT_EQ(pa->GetUV(c, 0)->v, pb->GetUV(c, 0)->v) << what;
        }
    }
}

// Frames and their records are matched by position in the channel, so the same targets in another
// order count as a difference.
void ExpectSameFrames(SMMorphChannel *a, SMMorphChannel *b, const char *what)
{
    ASSERT_NE(a, nullptr) << what;
    ASSERT_NE(b, nullptr) << what;
    ASSERT_EQ(a->GetFrameCount(), b->GetFrameCount()) << what;
    for (int f = 0; f < a->GetFrameCount(); f++) {
        SMMorphFrame *fa = a->GetFrame(f), *fb = b->GetFrame(f);
        EXPECT_EQ(fa->GetName(), fb->GetName()) << what;
        ASSERT_EQ(fa->GetVertexCount(), fb->GetVertexCount()) << what << " " << fa->GetName().c_str();
        for (int r = 0; r < fa->GetVertexCount(); r++) {
            EXPECT_EQ(fa->GetVertex(r)->Index, fb->GetVertex(r)->Index);
            EXPECT_EQ(fa->GetVertex(r)->Position, fb->GetVertex(r)->Position);
        }
    }
}

TEST_F(HeadData, RebuildFromTheDevelopmentFilesGivesTheShippedData)
{
    ASSERT_TRUE(SMGeometry::HasDevelopmentFiles(HD_DEVELOPMENT));
    SMTempFolder folder;
    SMGeometry rebuilt;
    std::string error;
    // The temporary folder receives the rebuild's output, so the shipped files are not written to.
    // The error text is printed if the rebuild fails.
    ASSERT_TRUE(rebuilt.Rebuild(HD_DEVELOPMENT, folder.Path().string() + "/", error)) << error;
    ExpectSameMesh(rebuilt.FDefaultMesh, Shipped->FDefaultMesh, "head");
    ExpectSameMesh(rebuilt.FETTMesh, Shipped->FETTMesh, "eyes, teeth and tongue");
    ExpectSameFrames(rebuilt.FDefaultMeshMorphs, Shipped->FDefaultMeshMorphs, "head targets");
    ExpectSameFrames(rebuilt.FETTMeshMorphs, Shipped->FETTMeshMorphs, "eye, teeth and tongue targets");
    SMPolygonMesh *glasses = rebuilt.FDefaultScene->FindMesh("Geo_Glasses");
    ExpectSameMesh(glasses, Shipped->FDefaultScene->FindMesh("Geo_Glasses"), "glasses");
    ExpectSameFrames(
        rebuilt.FDefaultScene->FindMorphChannel(glasses),
        Shipped->FDefaultScene->FindMorphChannel(Shipped->FDefaultScene->FindMesh("Geo_Glasses")),
        "glasses styles");
    EXPECT_EQ(rebuilt.FGlassesLensPolygonCount, Shipped->FGlassesLensPolygonCount);
    // The logo carries its pixels, the same as the development image's.
    SMBitmap *logo = rebuilt.FLogoTexture ? rebuilt.FLogoTexture->GetBitmap() : nullptr;
    // Either texture may be absent, so the bitmap is fetched only behind a null check and the
    // asserts below report what is missing.
    SMBitmap *shippedLogo = Shipped->FLogoTexture ? Shipped->FLogoTexture->GetBitmap() : nullptr;
    ASSERT_NE(logo, nullptr);
    ASSERT_NE(shippedLogo, nullptr);
    EXPECT_EQ(logo->GetWidth(), 256);
    ASSERT_EQ(shippedLogo->GetWidth(), logo->GetWidth());
    ASSERT_EQ(shippedLogo->GetHeight(), logo->GetHeight());
    // Differences are summed and checked once, rather than reporting a failure for each of the
    // many pixels. The mask drops the top byte, leaving red, green and blue.
    int differing = 0;
    for (int y = 0; y < logo->GetHeight(); y++)
        for (int x = 0; x < logo->GetWidth(); x++)
            differing += (logo->GetPixel(x, y) & 0xFFFFFF) != (shippedLogo->GetPixel(x, y) & 0xFFFFFF);
    EXPECT_EQ(differing, 0);
    for (int n = 0; n < SMGEOMETRY_BASE_LEVELS; n++) {
        ExpectSameMesh(rebuilt.FBaseMesh[n], Shipped->FBaseMesh[n], "base");
        EXPECT_EQ(rebuilt.FBaseVertexMap[n], Shipped->FBaseVertexMap[n]);
    }
    ASSERT_EQ(rebuilt.FBodies.FCount, Shipped->FBodies.FCount);
    for (int s = 0; s < rebuilt.FBodies.FCount; s++)
        EXPECT_EQ(rebuilt.GetBody(s)->GetPartCount(), Shipped->GetBody(s)->GetPartCount());

    // The rebuild finds every base vertex exactly on the head: the base
    // files hold the welded positions to the bit.
    const char *files[3] = {"neck_basepoly_tri.cob", "neck_basepoly_tri_1.cob", "neck_basepoly_tri_2.cob"};
    for (int n = 0; n < SMGEOMETRY_BASE_LEVELS; n++) {
        SMScene scene;
        SMCOBHandler handler;
        // Each base file is read afresh and compared with the rebuilt mesh by vertex index. Equal
        // coordinates show that the rebuild did not have to move a vertex to weld it.
        ASSERT_EQ(handler.LoadFromFile((HD_DEVELOPMENT + files[n]).c_str(), &scene), SM_OK);
        ASSERT_EQ(scene.GetMeshCount(), 1);
        SMPolygonMesh *source = scene.GetMesh(0);
        ASSERT_EQ(source->GetVertexCount(), rebuilt.FBaseMesh[n]->GetVertexCount());
        for (int v = 0; v < source->GetVertexCount(); v++)
            EXPECT_EQ(source->GetVertex(v), rebuilt.FBaseMesh[n]->GetVertex(v))
                << files[n] << " vertex " << v;
    }
}

// ---------------------------------------------------------------------------
// Review renders: a small rasteriser, orthographic, z-buffered, flat shaded
// and culled by the outward winding.

struct Canvas
{
    int W, H;
    // Stored row by row from the top, so pixel (x, y) is at y * W + x. The size is computed as
    // size_t before multiplying.
    std::vector<uint32_t> Pixels;
    // A larger value is nearer the viewer. The very low start means that anything drawn covers the
    // background.
    std::vector<float> Depth;
    Canvas(int w, int h) : W(w), H(h), Pixels(size_t(w) * h, 0x303840), Depth(size_t(w) * h, -1e9f) {}
};

// One square tile of a canvas and the camera for it. Centre is the point shown in the middle of
// the tile. With Size 320 and Scale 320 / 0.30, the tile spans 0.30 m.
struct View
{
    float Yaw;   // degrees: 0 front, 90 the subject's right side (facing right)
    int X0, Y0;  // tile origin
    int Size;    // tile size in pixels
    float Scale; // pixels per metre
    SMVector3 Centre;
};

// A flat colour, unless a texture is given; the texture then replaces the colour entirely.
struct Shade
{
    uint32_t Colour = 0xd8a890;
    SMBitmap *Texture = nullptr;
};

// Draws one mesh into a tile. Corners and texture coordinates come from the mesh but positions
// from the separate array, so a posed shape can be drawn without altering the mesh. Several calls
// on one canvas combine through its depth buffer.
void Draw(Canvas &canvas, const View &view, SMPolygonMesh *mesh, const std::vector<SMVector3> &positions,
          const Shade &shade)
{
    float a = view.Yaw * 3.14159265f / 180;
    // The camera vector points from the head to the viewer. Yaw 0 gives (0, 0, 1) with right as
    // (-1, 0, 0), so the subject's +x side appears on the left, as in a photograph. Yaw 90 gives
    // (1, 0, 0) with right as (0, 0, 1), so the face looks to the right.
    SMVector3 camera(std::sin(a), 0, std::cos(a)), right(-std::cos(a), 0, std::sin(a));
    // The light moves with the camera and comes from above and slightly left of the viewer, which
    // shades every view alike.
    SMVector3 light = (camera + SMVector3(0, 0.6f, 0) + right * -0.3f).Normalise();
    auto project = [&](const SMVector3 &p, float &x, float &y, float &z) {
        SMVector3 q = p - view.Centre;
        x = view.X0 + view.Size * 0.5f + SMDotProduct(q, right) * view.Scale;
        // The height is subtracted because rows grow downward while y grows upward.
        y = view.Y0 + view.Size * 0.5f - q.y * view.Scale;
        z = SMDotProduct(q, camera);
    };
    for (int p = 0; p < mesh->GetPolygonCount(); p++) {
        SMPolygon *polygon = mesh->GetPolygon(p);
        if (!polygon->IsVisible())
            continue;
        int n = polygon->GetCornerCount();
        // Room for triangles and quads only; a polygon with more corners must not reach this
        // function.
        SMVector3 v[4];
        for (int c = 0; c < n; c++)
            v[c] = positions[polygon->GetVertexIndex(c)];
        // For a quad the normals of both halves are added, so a slightly bent one is judged by its
        // average facing rather than by one half.
        SMVector3 normal = SMCrossProduct(v[1] - v[0], v[2] - v[1]);
        if (n == 4)
            normal += SMCrossProduct(v[3] - v[2], v[0] - v[3]);
        // A polygon without area has no direction and must be dropped before its normal is
        // normalised. The second test removes polygons that face away or are seen edge-on.
        if (normal.Length() == 0 || SMDotProduct(normal, camera) <= 0)
            continue;
        normal = normal.Normalise();
        // Between 0.3 in shadow and 1.0 facing the light, so a colour channel multiplied by it
        // never exceeds its byte.
        float light1 = 0.3f + 0.7f * std::max(0.0f, SMDotProduct(normal, light));
        for (int t = 0; t + 2 < n; t++) {
            int idx[3] = {0, t + 1, t + 2};
            float x[3], y[3], z[3];
            for (int k = 0; k < 3; k++)
                project(v[idx[k]], x[k], y[k], z[k]);
            // Twice the signed area on screen. The weights below divide by it, so slivers close to
            // zero are left out.
            float area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
            if (std::fabs(area) < 1e-9f)
                continue;
            // The pixel box is cut to the tile, which keeps a large shape from spilling into the
            // neighbouring view and the indices inside the canvas.
            int minX = std::max(view.X0, int(std::floor(std::min({x[0], x[1], x[2]}))));
            int maxX = std::min(view.X0 + view.Size - 1, int(std::ceil(std::max({x[0], x[1], x[2]}))));
            int minY = std::max(view.Y0, int(std::floor(std::min({y[0], y[1], y[2]}))));
            int maxY = std::min(view.Y0 + view.Size - 1, int(std::ceil(std::max({y[0], y[1], y[2]}))));
            for (int py = minY; py <= maxY; py++)
                for (int px = minX; px <= maxX; px++) {
                    float cx = px + 0.5f, cy = py + 0.5f;
                    // Barycentric weights at the pixel centre. Dividing by the signed area makes
                    // them non-negative inside the triangle for either screen winding.
                    float w0 = ((x[1] - cx) * (y[2] - cy) - (x[2] - cx) * (y[1] - cy)) / area;
                    float w1 = ((x[2] - cx) * (y[0] - cy) - (x[0] - cx) * (y[2] - cy)) / area;
                    float w2 = 1 - w0 - w1;
                    if (w0 < 0 || w1 < 0 || w2 < 0)
                        continue;
                    float depth = w0 * z[0] + w1 * z[1] + w2 * z[2];
                    size_t at = size_t(py) * canvas.W + px;
                    // At equal depth the pixel keeps what was drawn first, so the order of calls
                    // matters only where surfaces coincide.
                    if (depth <= canvas.Depth[at])
                        continue;
                    canvas.Depth[at] = depth;
                    uint32_t colour = shade.Colour;
                    if (shade.Texture != nullptr) {
                        SMUV *uv[3] = {polygon->GetUV(idx[0], 0), polygon->GetUV(idx[1], 0),
                                       polygon->GetUV(idx[2], 0)};
                        float u = w0 * uv[0]->u + w1 * uv[1]->u + w2 * uv[2]->u;
                        float vv = w0 * uv[0]->v + w1 * uv[1]->v + w2 * uv[2]->v;
                        // The clamp catches the far edge: u = 1 on a texture 256 wide would give
                        // column 256, one past the last.
                        colour = shade.Texture->GetPixel(
                            std::clamp(int(u * shade.Texture->GetWidth()), 0, shade.Texture->GetWidth() - 1),
                            std::clamp(int(vv * shade.Texture->GetHeight()), 0,
                                       shade.Texture->GetHeight() - 1));
                    }
                    int r = int(((colour >> 16) & 0xff) * light1), g = int(((colour >> 8) & 0xff) * light1),
                        b = int((colour & 0xff) * light1);
                    canvas.Pixels[at] = (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
                }
        }
    }
}

// Returns a copy, which callers can morph freely while the mesh keeps its own positions.
std::vector<SMVector3> Positions(SMPolygonMesh *mesh)
{
    return std::vector<SMVector3>(mesh->GetVertices(), mesh->GetVertices() + mesh->GetVertexCount());
}

void Save(const Canvas &canvas, const std::string &path)
{
    // A failed ASSERT in this helper ends the save but not the calling test, which still records
    // the failure.
    SMBitmap bitmap(canvas.W, canvas.H, 24);
    for (int y = 0; y < canvas.H; y++)
        for (int x = 0; x < canvas.W; x++)
            bitmap.SetPixel(x, y, canvas.Pixels[size_t(y) * canvas.W + x]);
    SMFile file;
    ASSERT_TRUE(file.OpenWrite(path.c_str(), "wb"));
    SMJPGHandler handler;
    ASSERT_EQ(handler.SaveToStream(&file, &bitmap, 90), SM_OK);
    ASSERT_TRUE(file.Close());
}

// Head (at a subdivision level), eyes, teeth, tongue and optionally the
// glasses, with the named targets applied at full weight.
void DrawHead(Canvas &canvas, const View &view, SMGeometry &geometry, int level, const char *frame,
              int glassesStyle)
{
    SMPolygonMesh *head = geometry.FDefaultMesh;
    std::vector<SMVector3> headPositions = Positions(head);
    std::vector<SMVector3> ettPositions = Positions(geometry.FETTMesh);
    // A null name means the head at rest. A name found in only one of the channels moves only that
    // part, and one found in neither leaves everything at rest.
    if (frame != nullptr) {
        if (SMMorphFrame *f = geometry.FDefaultMeshMorphs->FindFrame(frame))
            f->ApplyToArray(static_cast<int>(headPositions.size()), headPositions.data());
        if (SMMorphFrame *f = geometry.FETTMeshMorphs->FindFrame(frame))
            f->ApplyToArray(static_cast<int>(ettPositions.size()), ettPositions.data());
    }
    Shade ett;
    ett.Texture = geometry.FETTTexture->GetBitmap();
    Draw(canvas, view, geometry.FETTMesh, ettPositions, ett);
    // A private copy of the head takes the posed positions and the hidden polygons, so the shared
    // geometry stays untouched for the following tests.
    SMPolygonMesh shaped(nullptr, *head);
    for (size_t v = 0; v < headPositions.size(); v++)
        shaped.SetVertex(int(v), headPositions[v]);
    // The preview hides the lip seal.
    for (int p = 398; p <= 405; p++)
        shaped.GetPolygon(p)->SetVisible(false);
    std::unique_ptr<SMPolygonMesh> subdivided;
    SMPolygonMesh *drawn = &shaped;
    if (level > 0) {
        // Subdivision returns a new mesh, owned here until the drawing is done. Level 0 skips it
        // and draws the posed copy itself.
        subdivided.reset(SMPolygonMesh::Subdivide(&shaped, level, true, false));
        drawn = subdivided.get();
    }
    Draw(canvas, view, drawn, Positions(drawn), Shade());
    Draw(canvas, view, geometry.FBaseMesh[0], Positions(geometry.FBaseMesh[0]), Shade{0x806040, nullptr});
    // A negative style draws no glasses. Otherwise the style's frame is applied to a copy of the
    // glasses' positions.
    if (glassesStyle >= 0) {
        SMPolygonMesh *glasses = geometry.FDefaultScene->FindMesh("Geo_Glasses");
        std::vector<SMVector3> positions = Positions(glasses);
        geometry.FDefaultScene->FindMorphChannel(glasses)
            ->GetFrame(glassesStyle)
            ->ApplyToArray(static_cast<int>(positions.size()), positions.data());
        Draw(canvas, view, glasses, positions, Shade{0x404040, nullptr});
    }
}

TEST_F(HeadData, RendersForReview)
{
    std::string folder = std::string(SM_TEST_OUTPUT_DIR) + "/head-review/";
    std::filesystem::create_directories(folder);
    SMVector3 centre(0, 0.0f, 0.03f);
    const int tile = 320;
    // The tile covers 0.30 m, about 1067 pixels per metre.
    const float scale = tile / 0.30f;
    for (int level : {0, 2}) {
        Canvas canvas(tile * 3, tile);
        const float yaws[3] = {0, 90, 35};
        // Front, the subject's right side and a three-quarter view, side by side in tiles of 320
        // pixels.
        for (int i = 0; i < 3; i++)
            DrawHead(canvas, View{yaws[i], tile * i, 0, tile, scale, centre}, *Shipped, level, nullptr, -1);
        Save(canvas, folder + "template-level" + std::to_string(level) + ".jpg");
    }
    // The 30 speech channels, front view at level 1 (no frame: the head at rest).
    {
        const int small = 200;
        Canvas canvas(small * 6, small * 5);
        SMVector3 face(0, -0.01f, 0.05f);
        // Column i % 6 and row i / 6: name 13 lands in column 1, row 2, at pixel (200, 400).
        for (int i = 0; i < 30; i++)
            DrawHead(canvas, View{0, small * (i % 6), small * (i / 6), small, small / 0.14f, face}, *Shipped,
                     1, HD_SPEECH[i], -1);
        Save(canvas, folder + "speech-frames.jpg");
        Canvas fun(small * 5, small * 2);
        // Nine heads on a sheet of ten tiles; the last tile keeps the background.
        for (int i = 0; i < 9; i++)
            DrawHead(fun, View{25, small * (i % 5), small * (i / 5), small, small / 0.3f, centre}, *Shipped,
                     1, HD_FUN[i], -1);
        Save(fun, folder + "fun-frames.jpg");
    }
    {
        const int small = 240;
        Canvas canvas(small * 4, small * 3);
        // The loop index is the style frame, so the sheet shows the twelve styles in channel
        // order, four to a row.
        for (int i = 0; i < 12; i++)
            DrawHead(
                canvas,
                View{30, small * (i % 4), small * (i / 4), small, small / 0.22f, SMVector3(0, 0.01f, 0.06f)},
                *Shipped, 1, nullptr, i);
        Save(canvas, folder + "glasses-styles.jpg");
    }
    // Only the existence of the last sheet is checked here; what the pictures show is left to the
    // person looking at them.
    EXPECT_TRUE(std::filesystem::exists(folder + "glasses-styles.jpg"));
}

// ---------------------------------------------------------------------------
// What the targets show: an orthographic front view of the posed head
// (level 1, lip seal hidden, as the preview draws it) with its eyes, teeth
// and tongue, each pixel naming the polygon it shows.

constexpr int HD_ETT_IDS = 1 << 20;

// A posed head with its mouth parts, independent of the shared geometry. Ett holds positions only,
// so the geometry's own mesh is still needed for the polygons they belong to.
struct Posed
{
    std::unique_ptr<SMPolygonMesh> Head; // subdivided as the preview does, last level unwelded
    std::vector<SMVector3> Ett;          // eyes, teeth, tongue and mouth cavity
};

// Poses copies of the head and mouth parts at full weight, then subdivides the head. A frame name
// that is not found is silently ignored, so callers that depend on the pose must check the name
// first.
Posed Pose(SMGeometry &geometry, const char *frame, int level = 1)
{
    Posed posed;
    SMPolygonMesh shaped(nullptr, *geometry.FDefaultMesh);
    posed.Ett = Positions(geometry.FETTMesh);
    if (frame != nullptr) {
        std::vector<SMVector3> head = Positions(&shaped);
        if (SMMorphFrame *f = geometry.FDefaultMeshMorphs->FindFrame(frame))
            f->ApplyToArray(static_cast<int>(head.size()), head.data());
        for (size_t v = 0; v < head.size(); v++)
            shaped.SetVertex(int(v), head[v]);
        if (SMMorphFrame *f = geometry.FETTMeshMorphs->FindFrame(frame))
            f->ApplyToArray(static_cast<int>(posed.Ett.size()), posed.Ett.data());
    }
    // The seal is hidden before the subdivision, so that the finer polygons made from it can be
    // hidden too. They stay in the mesh, which the crack check relies on.
    for (int p = 398; p <= 405; p++)
        shaped.GetPolygon(p)->SetVisible(false);
    posed.Head.reset(SMPolygonMesh::Subdivide(&shaped, level, false, true));
    return posed;
}

// Teeth and tongue: the parts of the eyes-teeth-tongue mesh below the eyes
// that are not the mouth cavity (which carries one flat texel).
bool IsMouthPart(SMPolygonMesh *ett, const std::vector<SMVector3> &positions, int p)
{
    SMPolygon *polygon = ett->GetPolygon(p);
    // Cavity polygons are told apart by their texture position, since they can lie at the same
    // height as the teeth.
    if (std::fabs(polygon->GetUV(0, 0)->u - 0.93303573f) < 1e-6f)
        return false;
    // One corner above -0.02 is enough to rule the polygon out. The heights are those of the posed
    // array, so the caller must pass the positions it has drawn.
    for (int c = 0; c < polygon->GetCornerCount(); c++)
        if (positions[polygon->GetVertexIndex(c)].y > -0.02f)
            return false;
    return true;
}

// A front view that stores polygon numbers in place of colours. Zero is background, head polygon p
// is p + 1, and polygon p of the eyes, teeth and tongue is HD_ETT_IDS + p, which is 1048576 + p.
struct IdImage
{
    static constexpr int Size = 400;
    static constexpr float Scale = Size / 0.26f; // pixels per metre
    std::vector<int> Id = std::vector<int>(Size * Size, 0);
    std::vector<float> Depth = std::vector<float>(Size * Size, -1e9f);

    // Screen position and depth (toward the viewer) of a point.
    void Project(const SMVector3 &p, float &x, float &y, float &depth) const
    {
        // Subtracting x puts the subject's +x side on the left, the same picture that Draw gives
        // at yaw 0. The added 0.01 in the next step centres the view slightly below the origin.
        x = Size * 0.5f - p.x * Scale;
        y = Size * 0.5f - (p.y + 0.01f) * Scale;
        depth = p.z;
    }

    // Rasterises the visible, viewer-facing polygons of one mesh and writes base + p wherever one
    // is nearest. Calls add to the same image, so the ranges of numbers given by different bases
    // must not meet.
    void Fill(SMPolygonMesh *mesh, const std::vector<SMVector3> &positions, int base)
    {
        for (int p = 0; p < mesh->GetPolygonCount(); p++) {
            SMPolygon *polygon = mesh->GetPolygon(p);
            int n = polygon->GetCornerCount();
            if (!polygon->IsVisible() || n < 3)
                continue;
            SMVector3 v[4];
            for (int c = 0; c < n; c++)
                v[c] = positions[polygon->GetVertexIndex(c)];
            // The same averaged normal as in Draw. The view is fixed along the z axis, so the sign
            // of z alone decides the facing.
            SMVector3 normal = SMCrossProduct(v[1] - v[0], v[2] - v[1]);
            if (n == 4)
                normal += SMCrossProduct(v[3] - v[2], v[0] - v[3]);
            if (normal.z <= 0) // faces away from the viewer
                continue;
            for (int t = 0; t + 2 < n; t++) {
                const SMVector3 *c3[3] = {&v[0], &v[t + 1], &v[t + 2]};
                float x[3], y[3], z[3];
                for (int k = 0; k < 3; k++)
                    Project(*c3[k], x[k], y[k], z[k]);
                float area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
                if (std::fabs(area) < 1e-9f)
                    continue;
                int x0 = std::max(0, int(std::floor(std::min({x[0], x[1], x[2]}))));
                int x1 = std::min(Size - 1, int(std::ceil(std::max({x[0], x[1], x[2]}))));
                int y0 = std::max(0, int(std::floor(std::min({y[0], y[1], y[2]}))));
                int y1 = std::min(Size - 1, int(std::ceil(std::max({y[0], y[1], y[2]}))));
                for (int py = y0; py <= y1; py++)
                    for (int px = x0; px <= x1; px++) {
                        float cx = px + 0.5f, cy = py + 0.5f;
                        float w0 = ((x[1] - cx) * (y[2] - cy) - (x[2] - cx) * (y[1] - cy)) / area;
                        float w1 = ((x[2] - cx) * (y[0] - cy) - (x[0] - cx) * (y[2] - cy)) / area;
                        // Each edge on its own, so that the two triangles of
                        // a shared edge agree on every pixel along it.
                        float w2 = ((x[0] - cx) * (y[1] - cy) - (x[1] - cx) * (y[0] - cy)) / area;
                        // Weights of exactly zero are accepted, so a pixel centre on a shared edge
                        // is filled by both triangles and no gap opens between them.
                        if (w0 < 0 || w1 < 0 || w2 < 0)
                            continue;
                        float depth = w0 * z[0] + w1 * z[1] + w2 * z[2];
                        size_t at = size_t(py) * Size + px;
                        // A strictly greater depth is needed, so the polygon filled first keeps a
                        // tie.
                        if (depth > Depth[at]) {
                            Depth[at] = depth;
                            Id[at] = base + p;
                        }
                    }
            }
        }
    }
};

IdImage FrontIds(SMGeometry &geometry, const Posed &posed)
{
    IdImage image;
    // Filled before the head, so where both lie at exactly the same depth the mouth part or eye
    // stays visible.
    image.Fill(geometry.FETTMesh, posed.Ett, HD_ETT_IDS);
    image.Fill(posed.Head.get(), Positions(posed.Head.get()), 1);
    return image;
}

// Pixels of the view that show teeth or tongue.
int MouthPartPixels(SMGeometry &geometry, const Posed &posed, const IdImage &image)
{
    // The range test stands first in the sum below: head and background numbers would give a
    // negative polygon index once HD_ETT_IDS is taken off.
    int pixels = 0;
    for (int id : image.Id)
        pixels += id >= HD_ETT_IDS && IsMouthPart(geometry.FETTMesh, posed.Ett, id - HD_ETT_IDS);
    return pixels;
}

// Turns the numbers into colours for viewing. Geometry and pose must be the ones the image was
// made from, since the numbers are used as indices into their polygons.
void SaveIds(const IdImage &image, SMGeometry &geometry, const Posed &posed, const std::string &path)
{
    Canvas canvas(IdImage::Size, IdImage::Size);
    for (size_t at = 0; at < image.Id.size(); at++) {
        int id = image.Id[at];
        uint32_t colour = 0x303840;
        if (id >= HD_ETT_IDS) {
            // Teeth and tongue yellowish, eyes white, the mouth cavity dark red.
            SMPolygon *polygon = geometry.FETTMesh->GetPolygon(id - HD_ETT_IDS);
            if (IsMouthPart(geometry.FETTMesh, posed.Ett, id - HD_ETT_IDS))
                colour = 0xf0e890;
            else
                colour = posed.Ett[polygon->GetVertexIndex(0)].y > -0.02f ? 0xf4f4f4 : 0x602020;
        } else if (id > 0) {
            // Shade by the polygon's facing, so that shapes read.
            SMPolygon *polygon = posed.Head->GetPolygon(id - 1);
            SMVector3 n = polygon->GetPlaneNormal();
            // For a unit normal the weighted sum reaches at most sqrt(0.64 + 0.25 + 0.09), about
            // 0.99, so the light stays below 1 and no channel overflows.
            float light = 0.35f + 0.65f * std::max(0.0f, n.z * 0.8f + n.y * 0.5f - n.x * 0.3f);
            colour = (uint32_t(0xd8 * light) << 16) | (uint32_t(0xa8 * light) << 8) | uint32_t(0x90 * light);
        }
        canvas.Pixels[at] = colour;
    }
    Save(canvas, path);
}

// One target and what it must do to the front view: the least change in pixels, and whether more
// of the teeth may appear.
struct VisibleCase
{
    const char *Frame;
    int Pixels;   // at least this many pixels of the front view change
    bool Opening; // opens the mouth
};

// Each fun morph shows from the front (the preview is mostly seen so),
// and so does the nostril flare of the speech animation. Only a morph
// that opens the mouth shows more of the teeth than the head at rest.
TEST_F(HeadData, TargetsShowFromTheFront)
{
    const VisibleCase cases[] = {{"Putty_BigEars", 2000, false},    {"Putty_Bigsmile", 1500, false},
                                 {"Putty_Bignose", 1500, false},    {"Hair_Mohican", 1500, false},
                                 {"Putty_FlatFace", 1500, false},   {"Putty_Jawdrop", 1500, true},
                                 {"Putty_Troglodyte", 3000, false}, {"Putty_Alien", 2000, false},
                                 {"Putty_Eagle", 600, false},       {"Viseme_Nostrils_Flare", 150, false}};
    std::string folder = std::string(SM_TEST_OUTPUT_DIR) + "/head-review/";
    std::filesystem::create_directories(folder);
    Posed rest = Pose(*Shipped, nullptr);
    // The head at rest is the reference for all cases, both for the changed pixels and for the
    // visible teeth.
    IdImage still = FrontIds(*Shipped, rest);
    int teeth = MouthPartPixels(*Shipped, rest, still);
    SaveIds(still, *Shipped, rest, folder + "front-rest.jpg");
    for (const VisibleCase &c : cases) {
        SCOPED_TRACE(c.Frame);
        // Without this check a missing target would pass through Pose unnoticed and be compared as
        // a head at rest.
        ASSERT_NE(Shipped->FDefaultMeshMorphs->FindFrame(c.Frame), nullptr);
        Posed posed = Pose(*Shipped, c.Frame);
        IdImage moved = FrontIds(*Shipped, posed);
        // Counts pixels that show another polygon than before. Shading plays no part, so a shape
        // must shift or cover something on screen to count.
        int changed = 0;
        for (size_t at = 0; at < moved.Id.size(); at++)
            changed += moved.Id[at] != still.Id[at];
        EXPECT_GE(changed, c.Pixels);
        // An opening mouth must show over 500 more pixels of teeth and tongue than at rest. The
        // others may gain at most 20, which leaves room for small shifts along edges.
        if (c.Opening)
            EXPECT_GT(MouthPartPixels(*Shipped, posed, moved), teeth + 500);
        else
            EXPECT_LE(MouthPartPixels(*Shipped, posed, moved), teeth + 20);
        SaveIds(moved, *Shipped, posed, folder + "front-" + c.Frame + ".jpg");
    }
}

// The preview draws the head subdivided without welding its last level:
// the skin stays closed at every level, its only rims those of the neck
// and the eye openings (their edges split in two at each level).
TEST_F(HeadData, SubdividedSkinHasNoCrack)
{
    for (int level = 1; level <= 2; level++) {
        SCOPED_TRACE(level);
        Posed posed = Pose(*Shipped, nullptr, level);
        SMPolygonMesh *skin = posed.Head.get();
        using Key = std::array<float, 3>;
        // The last level is not welded, so touching polygons can use different vertex indices for
        // one point. Edges are therefore matched by exact coordinates, and even a tiny gap counts
        // as a crack.
        auto key = [&](int v) {
            SMVector3 p = skin->GetVertex(v);
            return Key{p.x, p.y, p.z};
        };
        std::map<std::pair<Key, Key>, int> uses;
        // Visibility is not asked, so the hidden lip seal still closes the mouth. Skipping it
        // would add the edges of the lip opening to the rims.
        for (int p = 0; p < skin->GetPolygonCount(); p++) {
            SMPolygon *polygon = skin->GetPolygon(p);
            int n = polygon->GetCornerCount();
            for (int c = 0; c < n; c++) {
                Key a = key(polygon->GetVertexIndex(c)), b = key(polygon->GetVertexIndex((c + 1) % n));
                // Sorting the two ends makes both directions of an edge land on one entry.
                uses[{std::min(a, b), std::max(a, b)}]++;
            }
        }
        int rims = 0;
        for (auto &edge : uses) {
            // Two polygons at an edge make closed skin, one makes a rim, and more would mean that
            // sheets of skin meet there.
            EXPECT_LE(edge.second, 2);
            rims += edge.second == 1;
        }
        // The 52 rim edges double with each level: 104 at level 1 and 208 at level 2.
        EXPECT_EQ(rims, 52 << level);
    }
}

// A closed mouth hides its teeth; an open one shows them only through
// the opening. Seen along +z from a tooth, the skin with its lip seal
// closes round every tooth: an odd number of crossings.
int Crossings(SMPolygonMesh *skin, const std::vector<SMVector3> &positions, const SMVector3 &from)
{
    // Counts the skin triangles that a ray from the point along +z passes through. An odd result
    // means that the point lies inside the closed skin: one crossing leaves it, and each fold adds
    // two more.
    int crossings = 0;
    for (int p = 0; p < skin->GetPolygonCount(); p++) {
        SMPolygon *polygon = skin->GetPolygon(p);
        int n = polygon->GetCornerCount();
        for (int t = 0; t + 2 < n; t++) {
            SMVector3 a = positions[polygon->GetVertexIndex(0)],
                      b = positions[polygon->GetVertexIndex(t + 1)],
                      c = positions[polygon->GetVertexIndex(t + 2)];
            // Barycentric test of (from.x, from.y) in the triangle's x-y shadow.
            double d = double(b.y - c.y) * (a.x - c.x) + double(c.x - b.x) * (a.y - c.y);
            // A triangle seen edge-on casts no shadow in x and y, and its zero area would be a
            // division by zero below.
            if (d == 0)
                continue;
            double l0 = (double(b.y - c.y) * (from.x - c.x) + double(c.x - b.x) * (from.y - c.y)) / d;
            double l1 = (double(c.y - a.y) * (from.x - c.x) + double(a.x - c.x) * (from.y - c.y)) / d;
            double l2 = 1 - l0 - l1;
            if (l0 < 0 || l1 < 0 || l2 < 0)
                continue;
            // The weights give the triangle's depth at the ray. Only surfaces strictly in front of
            // the point are counted.
            if (l0 * a.z + l1 * b.z + l2 * c.z > from.z)
                crossings++;
        }
    }
    return crossings;
}

TEST_F(HeadData, FunMorphsKeepTheLipsInFrontOfTheTeeth)
{
    SMMorphChannel *morphs = Shipped->FDefaultMeshMorphs;
    SMPolygonMesh *head = Shipped->FDefaultMesh, *ett = Shipped->FETTMesh;
    // Corners shared by two seal quads are listed twice. That is harmless, because the count made
    // from them must be zero.
    std::vector<int> lips; // the lip line: the corners of the lip seal
    for (int p = 398; p <= 405; p++)
        for (int c = 0; c < 4; c++)
            lips.push_back(head->GetPolygon(p)->GetVertexIndex(c));
    // The speech shapes may show the teeth or tuck a lip under them.
    std::vector<std::string> names = {""}; // the head at rest first
    // The empty name stands for the head at rest and skips the posing below, so the unposed head
    // has to pass the same checks.
    names.insert(names.end(), std::begin(HD_FUN), std::end(HD_FUN));
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        std::vector<SMVector3> skin = Positions(head), mouth = Positions(ett);
        if (!name.empty()) {
            morphs->FindFrame(name.c_str())->ApplyToArray(static_cast<int>(skin.size()), skin.data());
            // A target need not have a counterpart for the mouth parts; they then stay at rest
            // while the skin moves.
            if (SMMorphFrame *f = Shipped->FETTMeshMorphs->FindFrame(name.c_str()))
                f->ApplyToArray(static_cast<int>(mouth.size()), mouth.data());
        }
        std::set<int> teeth;
        for (int p = 0; p < ett->GetPolygonCount(); p++)
            if (IsMouthPart(ett, mouth, p))
                for (int c = 0; c < ett->GetPolygon(p)->GetCornerCount(); c++)
                    teeth.insert(ett->GetPolygon(p)->GetVertexIndex(c));
        // Guards the checks below, which would pass without testing anything if no teeth were
        // recognised.
        ASSERT_GT(teeth.size(), 100u);
        // A lip vertex is compared only with teeth close to it in the front view, within 0.003
        // across and 0.008 in height, and counts as behind when its z is not greater than the
        // tooth's.
        int behind = 0, outside = 0;
        for (int l : lips)
            for (int t : teeth)
                if (std::fabs(skin[l].x - mouth[t].x) < 0.003f &&
                    std::fabs(skin[l].y - mouth[t].y) < 0.008f && skin[l].z <= mouth[t].z)
                    behind++;
        // Nudged off the midline, where the ray would run along edges.
        for (int t : teeth)
            outside += Crossings(head, skin, mouth[t] + SMVector3(1.37e-6f, 0.93e-6f, 0)) % 2 == 0;
        // Both counts must be zero: the first catches lips that sink into the teeth, the second
        // any tooth or tongue vertex that the skin no longer encloses.
        EXPECT_EQ(behind, 0) << "lip vertices behind a tooth";
        EXPECT_EQ(outside, 0) << "teeth and tongue vertices outside the skin";
    }
}

// The nostril flare widens the nose wings: vertices on both wings move
// outward, mirror images of each other.
TEST_F(HeadData, NostrilFlareWidensTheNoseWings)
{
    SMMorphFrame *flare = Shipped->FDefaultMeshMorphs->FindFrame("Viseme_Nostrils_Flare");
    ASSERT_NE(flare, nullptr);
    int right = 0, left = 0;
    for (int r = 0; r < flare->GetVertexCount(); r++) {
        const SMMorphVertex *record = flare->GetVertex(r);
        SMVector3 from = Shipped->FDefaultMesh->GetVertex(record->Index), to = record->Position;
        // No record may bring a vertex nearer to the midline, even slightly. The stricter checks
        // below apply to those that move outward by more than 0.001.
        EXPECT_GE(std::fabs(to.x), std::fabs(from.x)) << record->Index;
        if (std::fabs(to.x) - std::fabs(from.x) > 0.001f) {
            EXPECT_GT(from.y, -0.035f);
            EXPECT_LT(from.y, -0.01f);
            (from.x > 0 ? right : left)++;
        }
    }
    EXPECT_GE(right, 2);
    // With equal counts on both sides, a flare that moved more vertices on one wing than on the
    // other fails.
    EXPECT_EQ(left, right);
}

// The example photographs through the body generator: head boxes placed
// where the photographs show the head, the composite texture on the head.
TEST_F(HeadData, HeadFromTheExamplePhotographs)
{
    // The bitmaps are handed to the generator, but these pointers are used again for drawing, so
    // the generator must outlive the last use of them.
    SMBitmap *front = new SMBitmap, *side = new SMBitmap;
    ASSERT_EQ(front->LoadFromFile((HD_DATA + "example_front.jpg").c_str()), SM_OK);
    ASSERT_EQ(side->LoadFromFile((HD_DATA + "example_side.jpg").c_str()), SM_OK);
    // The generator works with the shared geometry, not with the suite's own copy, so the data is
    // loaded there as well and cleared at the end.
    ASSERT_EQ(SMGetGeometry().LoadFromFile((HD_DATA + "Data/0.dat").c_str()), SM_OK);
    std::unique_ptr<SMBodyGenerator> generator(
        SMBodyGenerator::Create(new SMBody(*SMGetGeometry().GetBody(0)), nullptr, front, side));
    ASSERT_TRUE(generator);
    // The photographs: 480 x 600, 600 pixels over 0.34 m, centred 0.023 m
    // below the template's origin; the side one 0.019 m behind it.
    const float scale = 600 / 0.34f, rowAtOrigin = 300 + 0.023f * scale;
    SMBox3 bounds = generator->GetHeadBounds();
    // In the front photograph +x runs to the left, so the largest x of the head gives the left
    // edge of the box and the smallest the right.
    generator->SetHeadBox(0, SMBox2({240 - bounds.FMax.x * scale, rowAtOrigin + bounds.FMin.y * scale},
                                    {240 - bounds.FMin.x * scale, rowAtOrigin + bounds.FMax.y * scale}));
    // The side view shows z across the picture, growing to the right, so the minimum stays on the
    // left. Adding 0.019 allows for the point on which the photograph is centred.
    generator->SetHeadBox(
        1, SMBox2({240 + (bounds.FMin.z + 0.019f) * scale, rowAtOrigin + bounds.FMin.y * scale},
                  {240 + (bounds.FMax.z + 0.019f) * scale, rowAtOrigin + bounds.FMax.y * scale}));
    // No renderer bakes the composite texture yet: the head is textured by
    // projecting each photograph onto it, the front one for the front and
    // three-quarter views, the side one for the side view.
    SMPolygonMesh *head = generator->GetHeadMesh();
    ASSERT_NE(head, nullptr);
    const SMVector3 *sidePositions = generator->GetPhotoPositions(1);
    SMBox3 box = head->GetBounds();
    // Leaves 15 percent of margin: the head takes 320 / 1.15, about 278 pixels, of a tile's
    // height.
    float size = (box.FMax.y - box.FMin.y) * 1.15f;
    const int tile = 320;
    Canvas canvas(tile * 3, tile);
    const float yaws[3] = {0, 90, 35};
    for (int i = 0; i < 3; i++) {
        SMBitmap *photo = i == 1 ? side : front;
        // A fresh copy for each view, because the texture coordinates depend on the photograph
        // being projected and the generator's mesh must keep its own.
        SMPolygonMesh textured(nullptr, *head);
        for (int p = 0; p < textured.GetPolygonCount(); p++) {
            SMPolygon *polygon = textured.GetPolygon(p);
            for (int c = 0; c < polygon->GetCornerCount(); c++) {
                int v = polygon->GetVertexIndex(c);
                // The fitted head is measured in photograph pixels, so a position divided by the
                // picture size is the texture coordinate. The front view subtracts x from the
                // width because x runs to the left there.
                float column = i == 1 ? sidePositions[v].z : photo->GetWidth() - head->GetVertex(v).x;
                SMUV uv;
                uv.u = column / photo->GetWidth();
                // Heights count up from the bottom and texture rows down from the top: a vertex at
                // 450 of 600 gets v = 0.25.
                uv.v = 1 - head->GetVertex(v).y / photo->GetHeight();
                polygon->SetUV(c, 0, uv);
            }
        }
        Shade shade, eyes;
        shade.Texture = photo;
        eyes.Texture = SMGetGeometry().FETTTexture->GetBitmap();
        View view{yaws[i], tile * i, 0, tile, tile / size, box.GetCentre()};
        SMPolygonMesh *ett = generator->GetEttMesh();
        Draw(canvas, view, ett, Positions(ett), eyes);
        Draw(canvas, view, &textured, Positions(&textured), shade);
    }
    std::string folder = std::string(SM_TEST_OUTPUT_DIR) + "/head-review/";
    std::filesystem::create_directories(folder);
    Save(canvas, folder + "head-from-photographs.jpg");
    // The generator is destroyed before the shared geometry is cleared. The photographs must not
    // be used after this point.
    generator.reset();
    SMGetGeometry().Clear();
}

} // namespace
