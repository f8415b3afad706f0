/*
 * Fits the template head to a front and a side photograph and keeps the meshes, texture
 * coordinates and morph targets that follow from the fit. A template vertex is projected onto both
 * photograph planes, shifted there by the anchors of the moved outline points, joined back into
 * one point and scaled into the head box. Setters clear validity flags, mostly through Invalidate,
 * and getters call the matching Update method, which returns at once while its flag is set.
 * UpdateHead leads that chain: the base, the subdivided head and the composite texture read its
 * result. Outline points stay in template units, and ImageToTemplate carries photograph positions
 * back into that space.
 */
#include "smbodygenerator.h"

#include "smanchorinterpolator.h"
#include "smbitmap.h"
#include "smbody.h"
#include "smcamera.h"
#include "smerror.h"
#include "smgeometry.h"
#include "smmaterial.h"
#include "smmorph.h"
#include "smpolygonmesh.h"
#include "smrenderer.h"
#include "smscene.h"

#include <algorithm>
#include <cmath>
#include <new>

// CheckGeometry demands each of these names in the head's morphs, and BuildTargetChannel adds its
// frames in this order. Frames are matched by name, so an entry must equal the frame's name in the
// geometry exactly.
const char *const SMBODY_MORPH_TARGETS[SMBODY_MORPH_TARGET_COUNT] = {
    "Phoneme_Bump", "Phoneme_Eat",    "Phoneme_Ox",     "Phoneme_Size",
    "Viseme_EB_Up", "Viseme_Blink_L", "Viseme_Blink_R", "Viseme_Nostrils_Flare"};

namespace {

// Polygons of the template head that cover the mouth opening and stay hidden.
constexpr int SMBODY_HIDDEN_FIRST = 398;
// Both ends count, so eight polygons are hidden, 398 to 405.
constexpr int SMBODY_HIDDEN_LAST = 405;
constexpr int SMBODY_COMPOSITE_SIZE = 512;
// The starting distance in FindNearestVertex, which compares squared lengths: a point farther off
// than about 46341 units is not found.
constexpr float SMBODY_NO_VERTEX_DISTANCE = 2147483648.0f;

// A divisor that is never zero: extents of a flat template or an empty box
// count as 1 rather than stopping the generation.
float Divisor(float extent)
{
    // The sign is kept, so a negative extent still divides as it is. NaN, infinity and anything
    // within 1e-12 of zero give 1.
    return std::isfinite(extent) && std::fabs(extent) > 1e-12f ? extent : 1.0f;
}

float Clamp01(float value)
{
    // Written as a negated test so that NaN, which fails each comparison, also ends up as 0.
    if (!(value >= 0.0f))
        return 0.0f;
    return value > 1.0f ? 1.0f : value;
}

// Truncation towards zero, clamped to 0 .. last, safe for any float.
int32_t TruncateClamped(float value, int32_t last)
{
    // NaN fails this test and gives 0. The upper limit is checked before the cast because
    // converting a float beyond the int32_t range is undefined. With last = 499, 12.9 gives 12 and
    // 700 gives 499.
    if (!(value > 0.0f))
        return 0;
    if (value >= static_cast<float>(last))
        return last;
    return static_cast<int32_t>(value);
}

// Sorted corners, at least one pixel wide and high.
SMBox2 NormalisedBox(const SMBox2 &box)
{
    SMBox2 result(SMVector2(std::min(box.FMin.x, box.FMax.x), std::min(box.FMin.y, box.FMax.y)),
                  SMVector2(std::max(box.FMin.x, box.FMax.x), std::max(box.FMin.y, box.FMax.y)));
    // An axis with an endless or NaN corner collapses to 0 here and is then widened to 0 .. 1
    // below. This has to come before the size tests, since an infinite width would pass them.
    if (!std::isfinite(result.FMin.x) || !std::isfinite(result.FMax.x))
        result.FMin.x = result.FMax.x = 0;
    if (!std::isfinite(result.FMin.y) || !std::isfinite(result.FMax.y))
        result.FMin.y = result.FMax.y = 0;
    // A box from x = 10 to 10.4 becomes 10 to 11: the left edge stays and the right one moves. The
    // transforms scale by these extents, and ImageToTemplate inverts them, so none may be zero.
    if (!(result.GetWidth() >= 1.0f))
        result.FMax.x = result.FMin.x + 1.0f;
    if (!(result.GetHeight() >= 1.0f))
        result.FMax.y = result.FMin.y + 1.0f;
    return result;
}

// Sets the rest and the current position, even when the current one is
// already there.
void SetRestAndCurrent(SMPolygonMesh *mesh, int i, const SMVector3 &p)
{
    // The two must agree before morphs are applied: the morph displacements are later read as the
    // current position less the rest position.
    mesh->SetVertex(i, p);
    mesh->SetOriginalVertex(i, p);
}

// Without a source the result is an empty mesh rather than null, so the constructor and the update
// methods can use it without a test.
SMPolygonMesh *CopyMesh(SMScene *scene, const SMPolygonMesh *source)
{
    if (source != nullptr)
        return new SMPolygonMesh(scene, *source);
    return new SMPolygonMesh(scene);
}

float BitmapSize(const SMBitmap *bitmap, bool width)
{
    // A missing or empty bitmap measures 1, which keeps the divisions by photograph size and the
    // last column in GetBlendColumns (width less one) valid.
    if (bitmap == nullptr)
        return 1.0f;
    int size = width ? bitmap->GetWidth() : bitmap->GetHeight();
    return size > 0 ? static_cast<float>(size) : 1.0f;
}

} // namespace

// ---------------------------------------------------------------- construction

bool SMBodyGenerator::CheckGeometry(const SMGeometry &geometry, SMString &missing)
{
    // FETTMeshMorphs is not among the required parts, which is why code that uses it copes with
    // null. The missing text is written only on failure and names the first thing found absent.
    if (!geometry.IsLoaded() || geometry.FDefaultMesh == nullptr || geometry.FDefaultMeshMorphs == nullptr ||
        geometry.FETTMesh == nullptr || geometry.FETTTexture == nullptr || geometry.FLogoTexture == nullptr ||
        geometry.FBaseMesh[0] == nullptr || geometry.FBaseMesh[1] == nullptr ||
        geometry.FBaseMesh[2] == nullptr) {
        missing = "The built-in head geometry is not loaded.";
        return false;
    }
    for (const char *name : SMBODY_MORPH_TARGETS) {
        if (geometry.FDefaultMeshMorphs->FindFrame(name) == nullptr) {
            missing = SMString("Morph Target ", name) + " not found.";
            return false;
        }
    }
    return true;
}

// Takes over the set and both bitmaps. When the geometry is refused they are deleted here and null
// is returned, so the caller must not touch them after the call in that case either.
SMBodyGenerator *SMBodyGenerator::Create(SMBody *body, SMWindowHandle window, SMBitmap *front, SMBitmap *side)
{
    SMString missing;
    if (!CheckGeometry(SMGetGeometry(), missing)) {
        SMShowError("%s", missing.c_str());
        delete body;
        delete front;
        delete side;
        return nullptr;
    }
    return new (std::nothrow) SMBodyGenerator(body, window, front, side);
}

// The order of the steps matters: the set gives the template mesh, the photographs give the sizes
// that the anchors and head boxes are computed from, and Invalidate needs both head meshes and
// both morph channels. Null for the set or a photograph is allowed and replaced by a default.
SMBodyGenerator::SMBodyGenerator(SMBody *body, SMWindowHandle window, SMBitmap *front, SMBitmap *side)
    : FGeometry(SMGetGeometry()), FBody(body), FWindow(window)
{
    FFrontTransform.SetIdentity();
    FSideTransform.SetIdentity();
    const SMAppOptions &options = SMGetAppOptions();
    FProjectInfo[0] = options.NewProjectTitle;
    FProjectInfo[1] = options.NewProjectCategory;
    FProjectInfo[2] = options.NewProjectAuthor;
    FProjectInfo[3] = options.NewProjectCompany;
    FProjectInfo[4] = options.NewProjectComments;
    // GetTemplateMesh goes through the set, so one has to exist before the head and composite
    // meshes are copied.
    if (FBody == nullptr)
        FBody = new SMBody(FGeometry.FDefaultMesh);

    // Recorded before a missing side photograph is replaced by a plain skin picture further down.
    // Afterwards the side texture has a bitmap in both cases, and this flag alone tells
    // CompositeTexture which way to bake.
    FUseSideImage = side != nullptr ? 1 : 0;
    FFrontPhotoName = front ? front->GetName() : SMString();
    FSidePhotoName = side ? side->GetName() : SMString();

    FScene = new SMScene;
    SMPolygonMesh *templateMesh = GetTemplateMesh();
    FHeadMesh = CopyMesh(FScene, templateMesh);
    int vertexCount = FHeadMesh->GetVertexCount();
    // Sized once from the head mesh, as are the two photograph position arrays. UpdateHead writes
    // them by vertex index and never resizes them, so the head mesh must keep its vertex count.
    FHeadMorphDisplacement.assign(vertexCount, SMVector3());

    FEttMesh = CopyMesh(FScene, FGeometry.FETTMesh);
    SMTexture *ettTexture =
        FGeometry.FETTTexture ? new SMTexture(FScene, *FGeometry.FETTTexture) : new SMTexture(FScene);
    FEttMesh->SetMaterial(new SMMaterial(FScene, ettTexture));
    FEttMorphDisplacement.assign(FEttMesh->GetVertexCount(), SMVector3());
    FFrontPhotoPositions.assign(vertexCount, SMVector3());
    FSidePhotoPositions.assign(vertexCount, SMVector3());

    FFrontTexture = new SMTexture(FScene);
    FFrontTexture->SetBitmap(front ? front : new SMBitmap(1, 1, 32));
    FFrontMaterial = new SMMaterial(FScene, FFrontTexture);
    FSideTexture = new SMTexture(FScene);
    // The picture takes its size and skin colour from the front photograph, or is a single pixel
    // when that is missing too.
    if (side == nullptr)
        side = MakeSkinSidePicture(front);
    FSideTexture->SetBitmap(side);
    FSideMaterial = new SMMaterial(FScene, FSideTexture);
    FSideMaterial->SetOpacity(0.5f);
    FHeadMesh->SetMaterials(FFrontMaterial, FSideMaterial);

    FCompositeMesh = CopyMesh(FScene, templateMesh);
    // The same factor of 2 that CompositeTexture gives the UV generator as its scale, so that the
    // mesh reads the texels where they were baked: u = 0.3 becomes 0.6. Changing one without the
    // other shifts the texture on the head.
    for (int p = 0; p < FCompositeMesh->GetPolygonCount(); p++) {
        SMPolygon *polygon = FCompositeMesh->GetPolygon(p);
        for (int c = 0; c < polygon->GetCornerCount(); c++) {
            SMUV *uv = polygon->GetUV(c, 0);
            uv->u *= 2;
            uv->v *= 2;
        }
    }

    SMTexture *logo =
        FGeometry.FLogoTexture ? new SMTexture(FScene, *FGeometry.FLogoTexture) : new SMTexture(FScene);
    SMMaterial *logoMaterial = new SMMaterial(FScene, logo);
    for (int n = 0; n < 3; n++) {
        FBaseMeshes[n] = CopyMesh(FScene, FGeometry.FBaseMesh[n]);
        FBaseMeshes[n]->SetMaterial(logoMaterial);
    }

    SMScene *defaultScene = FGeometry.FDefaultScene;
    FGlassesMesh = CopyMesh(FScene, defaultScene ? defaultScene->FindMesh("Geo_Glasses") : nullptr);
    SMChannel *glassesChannel = defaultScene ? defaultScene->FindChannel("Morpher_Glasses") : nullptr;
    // The lookup is by name, so the kind is checked before the cast. An empty channel stands in
    // when the name is absent or belongs to another kind.
    if (glassesChannel != nullptr && glassesChannel->IsKindOf(SMCLASSID_MORPHCHANNEL))
        FGlassesMorphCopy = new SMMorphChannel(FScene, *static_cast<SMMorphChannel *>(glassesChannel));
    else
        FGlassesMorphCopy = new SMMorphChannel(FScene);
    FGlassesFrameMaterial = new SMMaterial(FScene);
    FGlassesFrameMaterial->SetName("Material_Glasses_Frame");
    FGlassesFrameMaterial->SetDiffuse(0.25f, 0.25f, 0.25f);
    FGlassesLensMaterial = new SMMaterial(FScene);
    FGlassesLensMaterial->SetName("Material_Glasses_Lens");
    FGlassesLensMaterial->SetDiffuse(1, 1, 1);
    FGlassesLensMaterial->SetOpacity(0.2f);
    // The lenses come first in the glasses mesh: polygons below FGlassesLensPolygonCount get the
    // lens material, the others the frame.
    for (int p = 0; p < FGlassesMesh->GetPolygonCount(); p++) {
        FGlassesMesh->GetPolygon(p)->SetMaterial(
            0, p < FGeometry.FGlassesLensPolygonCount ? FGlassesLensMaterial : FGlassesFrameMaterial);
    }

    FCompositeTextureChunk = new SMTexture(FScene);
    FCompositeTextureChunk->SetBitmap(new SMBitmap(SMBODY_COMPOSITE_SIZE, SMBODY_COMPOSITE_SIZE, 32));
    FCompositeMaterial = new SMMaterial(FScene, FCompositeTextureChunk);
    for (int p = 0; p < FCompositeMesh->GetPolygonCount(); p++)
        FCompositeMesh->GetPolygon(p)->SetMaterial(0, FCompositeMaterial);

    FFrontAnchors = new SMAnchorInterpolator2;
    FSideAnchors = new SMAnchorInterpolator2;
    // Has to follow the photographs' textures, because the front projection mirrors about the
    // front photograph's width.
    InitialiseAnchors();
    ApplyMorphTargets(false);

    FTemplateHeadMorphs = FGeometry.FDefaultMeshMorphs
                              ? new SMMorphChannel(FScene, *FGeometry.FDefaultMeshMorphs)
                              : new SMMorphChannel(FScene);
    FTemplateHeadMorphs->SetTarget(FHeadMesh);
    FTemplateEttMorphs = FGeometry.FETTMeshMorphs ? new SMMorphChannel(FScene, *FGeometry.FETTMeshMorphs)
                                                  : new SMMorphChannel(FScene);
    FTemplateEttMorphs->SetTarget(FEttMesh);

    // The first point at which Invalidate can run: it hides polygons on both head meshes, which it
    // does not test for null.
    Invalidate();
    CreateRenderer();

    FCamera = new SMCamera(FScene);
    FCamera->SetProjectionType(SMPROJECTION_ORTHOGRAPHIC);
    FCamera->SetFarClip(20000);
    // The boxes are centred on the photographs, so both bitmaps must be in place by now.
    ResetHeadBoxes();
    SetViewDirection(2);

    // Lies outside the 0 to 1 range that SetBlend clamps to, so no position passed to it can equal
    // this one and be skipped as unchanged.
    FBlendPosition = -1;
    FBlendWidth = 0.1f;
    FBlendImages = 0;
    SetBlendPosition(0.6f);
    FMeshLevel = 0;
    FStepFlag = 1;

    // The boxes and the blend were set after the first call, so the head is built afresh from
    // their final values.
    Invalidate();
    UpdateHead();
}

SMBodyGenerator::~SMBodyGenerator()
{
    // The meshes, textures, materials and channels created in the scene have no delete of their
    // own here. The target channels do, because BuildTargetChannel makes them without a scene.
    delete FScene;
    DestroyRenderer();
    delete FFrontAnchors;
    delete FSideAnchors;
    delete FHeadMorphTargets;
    delete FEttMorphTargets;
    delete FBody;
}

// ---------------------------------------------------------------- accessors

SMPolygonMesh *SMBodyGenerator::GetTemplateMesh() const
{
    return FBody != nullptr ? FBody->GetMesh() : nullptr;
}

void SMBodyGenerator::SetWindow(SMWindowHandle window)
{
    // The renderer is torn down while FWindow still names the old window, and the new one is made
    // only after the handle has changed.
    DestroyRenderer();
    FWindow = window;
    CreateRenderer();
}

SMPolygonMesh *SMBodyGenerator::GetHeadMesh()
{
    UpdateHead();
    return FHeadMesh;
}

SMPolygonMesh *SMBodyGenerator::GetEttMesh()
{
    UpdateEtt();
    return FEttMesh;
}

// The base meshes are kept one per level but share one validity flag, and UpdateBase fills just
// the current level's. The level may therefore not change without the flag being cleared.
SMPolygonMesh *SMBodyGenerator::GetBaseMesh()
{
    UpdateBase();
    return FBaseMeshes[FMeshLevel];
}

SMPolygonMesh *SMBodyGenerator::GetGlassesMesh()
{
    UpdateGlasses();
    return FGlassesMesh;
}

SMPolygonMesh *SMBodyGenerator::GetCompositeMesh()
{
    UpdateHead();
    UpdateComposite();
    return FCompositeMesh;
}

SMPolygonMesh *SMBodyGenerator::GetDisplayMesh()
{
    return FCompositeMode ? GetCompositeMesh() : GetHeadMesh();
}

SMBitmap *SMBodyGenerator::GetImage(int view) const
{
    return view == 0 ? FFrontTexture->GetBitmap() : FSideTexture->GetBitmap();
}

void SMBodyGenerator::SetHeadBox(int view, const SMBox2 &box)
{
    // Normalising before the comparison means that a box with swapped corners counts as the same
    // box and costs no rebuild.
    SMBox2 normalised = NormalisedBox(box);
    if (view == 0) {
        if (normalised == FFrontHeadBox)
            return;
        FFrontHeadBox = normalised;
        FFrontTransformValid = 0;
        Invalidate();
        return;
    }
    if (normalised == FSideHeadBox)
        return;
    bool horizontalMoved =
        normalised.FMin.x != FSideHeadBox.FMin.x || normalised.FMax.x != FSideHeadBox.FMax.x;
    FSideHeadBox = normalised;
    // The front transform takes its depth scale from the side box.
    FFrontTransformValid = 0;
    FSideTransformValid = 0;
    Invalidate();
    if (FBlendImages && horizontalMoved)
        UpdateSideAlpha();
}

// The composite and the side photograph's alpha always depend on the blend, while the shape does
// so only when the heights are blended too. In the other geometry sources the head therefore stays
// valid.
void SMBodyGenerator::SetBlend(float position, float width)
{
    position = Clamp01(position);
    width = Clamp01(width);
    if (position == FBlendPosition && width == FBlendWidth)
        return;
    FBlendPosition = position;
    FBlendWidth = width;
    FCompositeValid = 0;
    FSideAlphaValid = 0;
    if (FGeometrySource == SMBODY_SOURCE_BLEND)
        Invalidate();
}

// Levels outside 0 to 2 are clamped, which keeps the index into the three base meshes in range.
// The subdivided head is cached for one level, so a change has to drop it.
void SMBodyGenerator::SetMeshLevel(int32_t level)
{
    level = std::clamp(level, 0, 2);
    if (level == FMeshLevel)
        return;
    FMeshLevel = level;
    Invalidate();
}

void SMBodyGenerator::SetCompositeTexture(bool composite)
{
    if ((FCompositeMode != 0) == composite)
        return;
    FCompositeMode = composite ? 1 : 0;
    Invalidate();
}

void SMBodyGenerator::SetFreehandModelling(bool freehand)
{
    if ((FFreehandModelling != 0) == freehand)
        return;
    FFreehandModelling = freehand ? 1 : 0;
    Invalidate();
}

void SMBodyGenerator::SetGeometrySource(int32_t source)
{
    if (source == FGeometrySource)
        return;
    FGeometrySource = source;
    Invalidate();
}

void SMBodyGenerator::SetGlassesVisible(bool visible)
{
    FGlassesVisible = visible ? 1 : 0;
    InvalidateGlasses();
    Invalidate();
}

void SMBodyGenerator::SetGlassesStyle(int32_t style)
{
    if (style == FGlassesStyle)
        return;
    FGlassesStyle = style;
    InvalidateGlasses();
}

// The opacity lives in two places: in the front material, set here, and in the alpha bytes of both
// bitmaps, which UpdateFrontAlpha and UpdateSideAlpha rewrite when next called. CompositeTexture
// relies on this to bake at full opacity and then put the old value back.
void SMBodyGenerator::SetImageOpacity(float opacity)
{
    if (opacity == FImageOpacity)
        return;
    FImageOpacity = opacity;
    FFrontAlphaValid = 0;
    FSideAlphaValid = 0;
    FFrontMaterial->SetOpacity(opacity);
}

void SMBodyGenerator::FreeGeneratedObjects()
{
    delete FSubdividedHead;
    FSubdividedHead = nullptr;
    delete FSubdividedComposite;
    FSubdividedComposite = nullptr;
}

void SMBodyGenerator::HidePolygons(SMPolygonMesh *mesh)
{
    mesh->ShowAllPolygons();
    for (int p = SMBODY_HIDDEN_LAST; p >= SMBODY_HIDDEN_FIRST; p--) {
        // A template with fewer polygons than the template head is allowed, so indices beyond its
        // end are passed over.
        if (p < mesh->GetPolygonCount())
            mesh->GetPolygon(p)->SetVisible(false);
    }
}

void SMBodyGenerator::ClearMappedFlags(SMMorphChannel *channel)
{
    if (channel == nullptr)
        return;
    // The marker says that a frame's positions have been mapped with the present anchors and
    // transforms. Clearing it makes DeformMorphTargets map the frame again when its weight is not
    // zero.
    for (int i = 0; i < channel->GetFrameCount(); i++)
        channel->GetFrame(i)->FMarker = 0;
}

// Drops what was derived from the fit: flags, target channels, subdivided meshes and the markers
// of mapped morph frames. The transform and alpha flags are left alone, so whoever changes a head
// box or a photograph has to clear those as well. Pointers obtained earlier to the deleted objects
// are dead after this call.
void SMBodyGenerator::Invalidate()
{
    FHeadValid = 0;
    FEttValid = 0;
    FBaseValid = 0;
    FCompositeValid = 0;
    delete FHeadMorphTargets;
    FHeadMorphTargets = nullptr;
    delete FEttMorphTargets;
    FEttMorphTargets = nullptr;
    InvalidateGlasses();
    FreeGeneratedObjects();
    HidePolygons(FHeadMesh);
    HidePolygons(FCompositeMesh);
    ClearMappedFlags(FTemplateHeadMorphs);
    ClearMappedFlags(FTemplateEttMorphs);
}

// ---------------------------------------------------------------- photograph plane

float SMBodyGenerator::FrontWidth() const
{
    return BitmapSize(GetImage(0), true);
}

float SMBodyGenerator::FrontHeight() const
{
    return BitmapSize(GetImage(0), false);
}

float SMBodyGenerator::SideWidth() const
{
    return BitmapSize(GetImage(1), true);
}

float SMBodyGenerator::SideHeight() const
{
    return BitmapSize(GetImage(1), false);
}

SMVector2 SMBodyGenerator::ProjectPoint(int view, const SMVector3 &p) const
{
    // The front photograph is seen mirrored against the model's x axis: with a width of 640, x =
    // 200 falls on column 440. The side photograph's columns run along z. The same projection
    // serves template and photograph coordinates, so results from the two spaces must not be
    // mixed.
    if (view == 0)
        return SMVector2(FrontWidth() - p.x, p.y);
    return SMVector2(p.z, p.y);
}

// The exact reverse of ProjectPoint for the two coordinates a photograph shows. The third cannot
// be recovered and is taken from depth.
SMVector3 SMBodyGenerator::UnprojectPoint(int view, const SMVector2 &p, int32_t depth) const
{
    if (view == 0)
        return SMVector3(FrontWidth() - p.x, p.y, static_cast<float>(depth));
    return SMVector3(static_cast<float>(depth), p.y, p.x);
}

SMBox2 SMBodyGenerator::ProjectBox(int view, const SMBox3 &box) const
{
    SMBox2 result;
    result.SetEmpty();
    // Projecting the front view swaps left and right, so the corners are added one by one instead
    // of being copied as minimum and maximum.
    result.Include(ProjectPoint(view, box.FMin));
    result.Include(ProjectPoint(view, box.FMax));
    return result;
}

SMBox3 SMBodyGenerator::GetHeadBounds() const
{
    SMBox3 bounds = FBody->GetScaleBox(GetTemplateMesh());
    // A template without usable head vertices scales like a unit box.
    if (bounds.IsEmpty()) {
        bounds.FMin = SMVector3(0, 0, 0);
        bounds.FMax = SMVector3(1, 1, 1);
    }
    return bounds;
}

// ---------------------------------------------------------------- transforms

SMMatrix3 *SMBodyGenerator::GetTransform(int view)
{
    if (view == 0) {
        UpdateFrontTransform();
        return &FFrontTransform;
    }
    UpdateSideTransform();
    return &FSideTransform;
}

// Maps template units to front photograph pixels, with x still mirrored. Take a width of 640, a
// template from x = -10 to 10 and a box from 100 to 300: the shifts give 0 to 20, the scale of 10
// gives 0 to 200, and the last shift gives 340 to 540, which ProjectPoint turns back into 100 to
// 300.
void SMBodyGenerator::UpdateFrontTransform()
{
    if (FFrontTransformValid)
        return;
    float W = FrontWidth();
    const SMBox2 &F = FFrontHeadBox;
    const SMBox2 &S = FSideHeadBox;
    SMBox3 B = GetHeadBounds();
    SMBox2 P = ProjectBox(0, B);
    SMMatrix3 m;
    m.SetIdentity();
    m.Translate(SMVector3(W, 0, 0));
    m.Translate(SMVector3(-P.FMin.x, -P.FMin.y, 0));
    // The front photograph shows no depth, so its scale comes from the side box, converted by the
    // ratio of the two head heights. With heights 400 and 200, a side width of 150 and a template
    // depth of 30, it is 2 * 5 = 10.
    m.Scale(SMVector3(F.GetWidth() / Divisor(P.GetWidth()), F.GetHeight() / Divisor(P.GetHeight()),
                      (F.GetHeight() / Divisor(S.GetHeight())) * (S.GetWidth() / Divisor(B.GetDepth()))));
    m.Translate(SMVector3(W - F.FMax.x, F.FMin.y, 0));
    FFrontTransform = m;
    FFrontTransformValid = 1;
}

void SMBodyGenerator::UpdateSideTransform()
{
    if (FSideTransformValid)
        return;
    const SMBox2 &S = FSideHeadBox;
    SMBox2 P = ProjectBox(1, GetHeadBounds());
    SMMatrix3 m;
    m.SetIdentity();
    // The projected x of the side view is the model's z, hence the swapped places here and below.
    // The model's x is neither shifted nor scaled.
    m.Translate(SMVector3(0, -P.FMin.y, -P.FMin.x));
    m.Scale(SMVector3(1, S.GetHeight() / Divisor(P.GetHeight()), S.GetWidth() / Divisor(P.GetWidth())));
    m.Translate(SMVector3(0, S.FMin.y, S.FMin.x));
    FSideTransform = m;
    FSideTransformValid = 1;
}

// ---------------------------------------------------------------- anchors

void SMBodyGenerator::InitialiseAnchors()
{
    // Each anchor starts with its target on its own place, so nothing is displaced yet.
    // UpdateAnchors finds anchors again purely by counting in this same order of view, part and
    // point. After parts or points are added, removed or reordered, or their FAnchor marks change,
    // this has to run again.
    SMPolygonMesh *templateMesh = GetTemplateMesh();
    int vertexCount = templateMesh ? templateMesh->GetVertexCount() : 0;
    for (int view = 0; view < 2; view++) {
        SMAnchorInterpolator2 *anchors = GetAnchors(view);
        anchors->Clear();
        for (int i = 0; i < FBody->GetPartCount(); i++) {
            SMBodyPerimeter *perimeter = FBody->GetPart(i)->GetPerimeter(view);
            for (int j = 0; j < perimeter->GetCount(); j++) {
                SMBodyPerimeterVertex *v = perimeter->GetVertex(j);
                if (!v->FAnchor)
                    continue;
                // The rest place is the template vertex itself, not the point's stored position,
                // so an outline that is already reshaped still counts as moved. The stored
                // position serves only when the index names no vertex.
                SMVector3 position = v->FIndex >= 0 && v->FIndex < vertexCount
                                         ? templateMesh->GetVertex(v->FIndex)
                                         : v->FPosition;
                SMVector2 p = ProjectPoint(view, position);
                anchors->AddAnchor(p, p);
            }
        }
    }
}

// Refreshes the displacement of each anchor from the current outlines and reports whether a marked
// point differs from its template vertex. Callers use the answer to leave out the interpolation
// for an untouched template.
bool SMBodyGenerator::UpdateAnchors()
{
    SMPolygonMesh *templateMesh = GetTemplateMesh();
    int vertexCount = templateMesh ? templateMesh->GetVertexCount() : 0;
    bool moved = false;
    for (int view = 0; view < 2; view++) {
        SMAnchorInterpolator2 *anchors = GetAnchors(view);
        int k = 0;
        for (int i = 0; i < FBody->GetPartCount(); i++) {
            SMBodyPerimeter *perimeter = FBody->GetPart(i)->GetPerimeter(view);
            for (int j = 0; j < perimeter->GetCount(); j++) {
                SMBodyPerimeterVertex *v = perimeter->GetVertex(j);
                if (!v->FAnchor)
                    continue;
                if (k < anchors->GetAnchorCount()) {
                    SMAnchor2 *a = anchors->GetAnchor(k);
                    SMVector2 target = ProjectPoint(view, v->FPosition);
                    // An anchor stores a shift, not a target. The rest place in x and y stays as
                    // InitialiseAnchors set it, so repeated calls do not add up.
                    a->dx = target.x - a->x;
                    a->dy = target.y - a->y;
                }
                k++;
                if (v->FIndex >= 0 && v->FIndex < vertexCount &&
                    v->FPosition != templateMesh->GetVertex(v->FIndex))
                    moved = true;
            }
        }
    }
    FMoved = moved;
    return moved;
}

// ---------------------------------------------------------------- vertex mapping

float SMBodyGenerator::CombineHeight(float sideColumn, float frontHeight, float sideHeight) const
{
    switch (FGeometrySource) {
    case SMBODY_SOURCE_FRONT:
        return frontHeight;
    case SMBODY_SOURCE_SIDE:
        return sideHeight;
    case SMBODY_SOURCE_AVERAGE:
        return FFrontHeightWeight * frontHeight + (1 - FFrontHeightWeight) * sideHeight;
    case SMBODY_SOURCE_BLEND: {
        int32_t left = 0, centre = 0, right = 0;
        GetBlendColumns(left, centre, right);
        float d = static_cast<float>(right - left);
        if (d == 0)
            d = 1;
        float t;
        if (static_cast<float>(left) > sideColumn)
            t = 1;
        else if (static_cast<float>(right) > sideColumn)
            t = 1 - (sideColumn - static_cast<float>(left)) / d;
        else
            t = 0;
        return t * frontHeight + (1 - t) * sideHeight;
    }
    default:
        return 0;
    }
}

// The width is applied on both sides of the middle, so the band is twice as wide as FBlendWidth
// says. With a side photograph of 500 pixels, position 0.6 and width 0.1, the columns are 250, 300
// and 350. With FBlendImages set, the shares are of the side head box instead of the whole
// photograph.
void SMBodyGenerator::GetBlendColumns(int32_t &left, int32_t &centre, int32_t &right) const
{
    float sideWidth = SideWidth();
    float middle, half;
    if (FBlendImages) {
        middle = FSideHeadBox.FMin.x + FSideHeadBox.GetWidth() * FBlendPosition;
        half = FSideHeadBox.GetWidth() * FBlendWidth;
    } else {
        middle = sideWidth * FBlendPosition;
        half = sideWidth * FBlendWidth;
    }
    int32_t last = static_cast<int32_t>(sideWidth) - 1;
    left = TruncateClamped(middle - half, last);
    centre = TruncateClamped(middle, last);
    right = TruncateClamped(middle + half, last);
}

// Callers run UpdateAnchors first, since only the transforms are refreshed here. The front view
// supplies the sideways place, the side view the depth, and both supply a height, which
// CombineHeight merges.
SMVector3 SMBodyGenerator::MapVertex(const SMVector3 &v, bool interpolate)
{
    UpdateFrontTransform();
    UpdateSideTransform();
    SMVector3 sidePhoto;
    float W = FrontWidth();
    SMVector2 f = ProjectPoint(0, v);
    SMVector2 s = ProjectPoint(1, v);
    if (interpolate) {
        // The input is passed as a copy because the result is written to the same variable.
        FFrontAnchors->Interpolate(SMVector2(f), f);
        FSideAnchors->Interpolate(SMVector2(s), s);
    }
    // This trip through the side transform is needed only for its z, the pixel column that the
    // blended height depends on.
    sidePhoto = FSideTransform.TransformPoint(SMVector3(f.x, s.y, s.x));
    float h = CombineHeight(sidePhoto.z, f.y, s.y);
    return FFrontTransform.TransformPoint(SMVector3(W - f.x, h, s.x));
}

// Repeats the steps of MapVertex for the template's vertices, but also keeps where each one falls
// on either photograph. A change to the mapping has to be made in both places, or morph targets
// will no longer fit the head.
void SMBodyGenerator::UpdateHead()
{
    if (FHeadValid)
        return;
    bool moved = UpdateAnchors();
    UpdateFrontTransform();
    UpdateSideTransform();
    SMPolygonMesh *templateMesh = GetTemplateMesh();
    float W = FrontWidth();
    int count = templateMesh ? std::min(templateMesh->GetVertexCount(), FHeadMesh->GetVertexCount()) : 0;
    // The smallest of the three vertex counts, so that a template that differs from the copies
    // cannot be read or written past its end.
    count = std::min(count, FCompositeMesh->GetVertexCount());
    for (int i = 0; i < count; i++) {
        const SMVector3 &v = templateMesh->GetVertex(i);
        SMVector2 f = ProjectPoint(0, v);
        SMVector2 s = ProjectPoint(1, v);
        if (moved) {
            FFrontAnchors->Interpolate(SMVector2(f), f);
            FSideAnchors->Interpolate(SMVector2(s), s);
        }
        SMVector3 sidePhoto = FSideTransform.TransformPoint(SMVector3(f.x, s.y, s.x));
        float h = CombineHeight(sidePhoto.z, f.y, s.y);
        SMVector3 result = FFrontTransform.TransformPoint(SMVector3(W - f.x, h, s.x));
        // Uses the front view's own height, not the combined one. The texture thus follows the
        // outline drawn on the front photograph even when the shape takes its height from the
        // side, and sidePhoto does the same for the other view.
        FFrontPhotoPositions[i] = FFrontTransform.TransformPoint(SMVector3(W - f.x, f.y, s.x));
        FSidePhotoPositions[i] = sidePhoto;
        SetRestAndCurrent(FHeadMesh, i, result);
        SetRestAndCurrent(FCompositeMesh, i, result);
    }
    // In freehand modelling the coordinates stay as last computed, so the photographs stick to the
    // surface while the shape changes.
    if (!FFreehandModelling) {
        SetPhotoUVs(FHeadMesh, FFrontPhotoPositions.data(), FrontWidth(), FrontHeight(), true, 0);
        SetPhotoUVs(FHeadMesh, FSidePhotoPositions.data(), SideWidth(), SideHeight(), false, 1);
    }
    // Must follow the loop above: the displacements are the morphed positions less the rest
    // positions just written. AddHeadMorphOffsets later reads them.
    DeformMorphTargets(FGeometry.FDefaultMeshMorphs, FTemplateHeadMorphs, true);
    FTemplateHeadMorphs->Apply(FHeadMesh);
    for (int i = 0; i < FHeadMesh->GetVertexCount() && i < static_cast<int>(FHeadMorphDisplacement.size());
         i++)
        FHeadMorphDisplacement[i] = FHeadMesh->GetVertex(i) - FHeadMesh->GetOriginalVertex(i);
    FHeadValid = 1;
}

void SMBodyGenerator::SetPhotoUVs(SMPolygonMesh *mesh, const SMVector3 *positions, float width, float height,
                                  bool front, int layer)
{
    width = Divisor(width);
    height = Divisor(height);
    int vertexCount = std::min(mesh->GetVertexCount(), static_cast<int>(FFrontPhotoPositions.size()));
    for (int p = 0; p < mesh->GetPolygonCount(); p++) {
        SMPolygon *polygon = mesh->GetPolygon(p);
        for (int c = 0; c < polygon->GetCornerCount(); c++) {
            int k = polygon->GetVertexIndex(c);
            if (k < 0 || k >= vertexCount)
                continue;
            const SMVector3 &position = positions[k];
            SMUV uv;
            // Front positions are mirrored, so the photograph's column is the width less x: at
            // width 640, x = 160 lies on column 480 and u is 0.75. Side positions carry the column
            // in z. The v coordinate runs against y in both.
            uv.u = front ? 1 - position.x / width : position.z / width;
            uv.v = 1 - position.y / height;
            polygon->SetUV(c, layer, uv);
        }
    }
}

// Reads the rest positions and overwrites them, so a second call would map points that are already
// mapped. UpdateEtt restores the built-in positions before each call for this reason.
void SMBodyGenerator::DeformMesh(SMPolygonMesh *mesh)
{
    bool moved = UpdateAnchors();
    UpdateFrontTransform();
    UpdateSideTransform();
    for (int i = 0; i < mesh->GetVertexCount(); i++)
        SetRestAndCurrent(mesh, i, MapVertex(mesh->GetOriginalVertex(i), moved));
}

// Frames and records are paired by position, not by name or index, so the destination must be a
// copy of the source. Both may be the same channel, which is then mapped in place and must not be
// mapped again.
void SMBodyGenerator::DeformMorphTargets(SMMorphChannel *source, SMMorphChannel *destination, bool onlyActive)
{
    if (source == nullptr || destination == nullptr)
        return;
    bool moved = UpdateAnchors();
    UpdateFrontTransform();
    UpdateSideTransform();
    SMPolygonMesh *templateMesh = GetTemplateMesh();
    int templateCount = templateMesh ? templateMesh->GetVertexCount() : 0;
    int frames = std::min(source->GetFrameCount(), destination->GetFrameCount());
    for (int k = 0; k < frames; k++) {
        SMMorphFrame *a = source->GetFrame(k);
        SMMorphFrame *b = destination->GetFrame(k);
        // Frames without weight are left until they are needed, and a marked frame is already up
        // to date. Invalidate clears the marks.
        if (onlyActive && (b->FWeight == 0 || b->FMarker != 0))
            continue;
        int records = std::min(a->GetVertexCount(), b->GetVertexCount());
        for (int j = 0; j < records; j++) {
            SMMorphVertex *target = b->GetVertex(j);
            // Records whose index lies outside the template are scaled with the head but not
            // pulled along by the anchors.
            bool interpolate = moved && target->Index >= 0 && target->Index < templateCount;
            target->Position = MapVertex(a->GetVertex(j)->Position, interpolate);
        }
        b->FMarker = 1;
    }
}

void SMBodyGenerator::UpdateEtt()
{
    if (FEttValid)
        return;
    if (FGeometry.FETTMesh != nullptr) {
        // Starts again from the built-in shape, as the mesh still holds the result of the previous
        // mapping.
        int count = std::min(FEttMesh->GetVertexCount(), FGeometry.FETTMesh->GetVertexCount());
        for (int i = 0; i < count; i++)
            SetRestAndCurrent(FEttMesh, i, FGeometry.FETTMesh->GetVertex(i));
    }
    DeformMesh(FEttMesh);
    DeformMorphTargets(FGeometry.FETTMeshMorphs, FTemplateEttMorphs, true);
    FTemplateEttMorphs->Apply(FEttMesh);
    for (int i = 0; i < FEttMesh->GetVertexCount() && i < static_cast<int>(FEttMorphDisplacement.size()); i++)
        FEttMorphDisplacement[i] = FEttMesh->GetVertex(i) - FEttMesh->GetOriginalVertex(i);
    FEttValid = 1;
}

void SMBodyGenerator::UpdateBase()
{
    if (FBaseValid)
        return;
    int level = FMeshLevel;
    SMPolygonMesh *head = GetLevelHead();
    SMPolygonMesh *base = FBaseMeshes[level];
    // Names the head vertex that each base vertex sits on, for this level. Entries outside the
    // head leave their vertex where it was.
    const std::vector<int32_t> &map = FGeometry.FBaseVertexMap[level];
    int count = std::min(base->GetVertexCount(), static_cast<int>(map.size()));
    for (int i = 0; i < count; i++) {
        int32_t index = map[i];
        // Takes the rest position, so the base does not follow the morphs applied to the head.
        if (head != nullptr && index >= 0 && index < head->GetVertexCount())
            SetRestAndCurrent(base, i, head->GetOriginalVertex(index));
    }
    SMBox3 box = base->GetBoundingBox();
    float width = Divisor(box.GetWidth());
    float depth = Divisor(box.GetDepth());
    for (int p = 0; p < base->GetPolygonCount(); p++) {
        SMPolygon *polygon = base->GetPolygon(p);
        for (int c = 0; c < polygon->GetCornerCount(); c++) {
            const SMVector3 *position = polygon->GetVertex(c);
            if (position == nullptr)
                continue;
            SMUV uv;
            // A flat projection from above, stretched over the whole texture: in a box from x = 0
            // to 20, a vertex at x = 5 gets u = 0.25. The box is measured after the vertices have
            // been moved.
            uv.u = (position->x - box.FMin.x) / width;
            uv.v = (position->z - box.FMin.z) / depth;
            polygon->SetUV(c, 0, uv);
        }
    }
    FBaseValid = 1;
}

// Null at level 0, where the head itself is the finest mesh. Otherwise the result is kept until
// Invalidate, so its address changes after each edit.
SMPolygonMesh *SMBodyGenerator::GetSubdividedHead()
{
    UpdateHead();
    if (FMeshLevel == 0)
        return nullptr;
    if (FSubdividedHead == nullptr) {
        FSubdividedHead = SMPolygonMesh::Subdivide(FHeadMesh, FMeshLevel, false, true);
        if (FSubdividedHead != nullptr)
            FSubdividedHead->SetScene(FScene);
    }
    return FSubdividedHead;
}

// Falls back to the unsubdivided head when the subdivision yields nothing, so UpdateBase still has
// a mesh to read.
SMPolygonMesh *SMBodyGenerator::GetLevelHead()
{
    if (FMeshLevel == 0) {
        UpdateHead();
        return FHeadMesh;
    }
    SMPolygonMesh *subdivided = GetSubdividedHead();
    return subdivided != nullptr ? subdivided : FHeadMesh;
}

// ---------------------------------------------------------------- morph targets

SMMorphChannel *SMBodyGenerator::BuildTargetChannel(SMMorphChannel *source, bool reportMissing)
{
    // The caller owns the channel, as it belongs to no scene. A name that is not found is left
    // out, so a frame's number need not match its place in the name list.
    SMMorphChannel *channel = new SMMorphChannel(nullptr);
    for (const char *name : SMBODY_MORPH_TARGETS) {
        SMMorphFrame *frame = source ? source->FindFrame(name) : nullptr;
        if (frame != nullptr)
            channel->AddFrame(new (std::nothrow) SMMorphFrame(*frame));
        else if (reportMissing)
            SMShowError("Morph Target %s not found.", name);
    }
    return channel;
}

// Does nothing while head targets exist, whatever map says. The first call after Invalidate
// therefore decides whether the targets are in template or photograph space.
void SMBodyGenerator::ApplyMorphTargets(bool map)
{
    if (FHeadMorphTargets != nullptr)
        return;
    FHeadMorphTargets = BuildTargetChannel(FGeometry.FDefaultMeshMorphs, true);
    // The channel is its own source here, which is sound because it has just been copied from the
    // built-in geometry.
    if (map)
        DeformMorphTargets(FHeadMorphTargets, FHeadMorphTargets, false);
    delete FEttMorphTargets;
    FEttMorphTargets = BuildTargetChannel(FGeometry.FETTMeshMorphs, false);
    if (map)
        DeformMorphTargets(FEttMorphTargets, FEttMorphTargets, false);
}

// Joins the morphs of a mesh whose vertices were appended to another: with an offset of 1000,
// record 5 becomes 1005. Frames whose name the destination lacks are dropped.
void SMBodyGenerator::MergeMorphFrames(SMMorphChannel *destination, SMMorphChannel *source, int32_t offset)
{
    if (destination == nullptr || source == nullptr)
        return;
    for (int i = 0; i < source->GetFrameCount(); i++) {
        SMMorphFrame *from = source->GetFrame(i);
        SMMorphFrame *to = destination->FindFrame(from->GetName());
        if (to == nullptr)
            continue;
        for (int j = 0; j < from->GetVertexCount(); j++) {
            const SMMorphVertex *record = from->GetVertex(j);
            to->AddVertex(record->Index + offset, record->Position);
        }
    }
}

// Adds the displacement of the morphs now applied to the head, so that a target starts from the
// present expression. It adds on each call, so one channel should pass through once.
void SMBodyGenerator::AddHeadMorphOffsets(SMMorphChannel *channel)
{
    UpdateHead();
    if (channel == nullptr)
        return;
    int64_t count = std::min<int64_t>(FHeadMesh->GetVertexCount(), FHeadMorphDisplacement.size());
    for (int i = 0; i < channel->GetFrameCount(); i++) {
        SMMorphFrame *frame = channel->GetFrame(i);
        for (int j = 0; j < frame->GetVertexCount(); j++) {
            SMMorphVertex *record = frame->GetVertex(j);
            if (record->Index >= 0 && record->Index < count)
                record->Position += FHeadMorphDisplacement[record->Index];
        }
    }
}

void SMBodyGenerator::AddEttMorphOffsets(SMMorphChannel *channel, int32_t offset)
{
    UpdateHead();
    // The displacements are those of the current eyes, teeth and tongue.
    UpdateEtt();
    if (channel == nullptr)
        return;
    int64_t count = std::min<int64_t>(FEttMesh->GetVertexCount(), FEttMorphDisplacement.size());
    for (int i = 0; i < channel->GetFrameCount(); i++) {
        SMMorphFrame *frame = channel->GetFrame(i);
        for (int j = 0; j < frame->GetVertexCount(); j++) {
            SMMorphVertex *record = frame->GetVertex(j);
            // Undoes the offset given to MergeMorphFrames, so record 1005 with offset 1000 uses
            // displacement 5. Records below the offset turn negative and are passed over. The
            // subtraction is done in 64 bits so that it cannot overflow.
            int64_t index = static_cast<int64_t>(record->Index) - offset;
            if (index >= 0 && index < count)
                record->Position += FEttMorphDisplacement[index];
        }
    }
}

// ---------------------------------------------------------------- photo-plane operations

void SMBodyGenerator::ResetFrontHeadBox()
{
    float W = FrontWidth();
    float H = FrontHeight();
    SMBox3 B = GetHeadBounds();
    // The head fills four fifths of the tighter direction. A photograph of 600 by 800 and a head
    // of 20 by 25 allow scales of 30 and 32, so s is 24 and the box is 480 by 600, centred with
    // its corner at 60, 100.
    float s = 0.8f * std::min(W / Divisor(B.GetWidth()), H / Divisor(B.GetHeight()));
    SMMatrix3 m;
    m.SetIdentity();
    m.Translate(-B.FMin);
    m.Scale(s);
    m.Translate((SMVector3(W, H, B.GetDepth()) - B.GetSize() * s) * 0.5f);
    SMBox3 placed;
    m.TransformBox(B, placed);
    FFrontHeadBox = NormalisedBox(ProjectBox(0, placed));
    FFrontTransformValid = 0;
}

void SMBodyGenerator::ResetSideHeadBox()
{
    float Ws = SideWidth();
    float Hs = SideHeight();
    SMBox3 B = GetHeadBounds();
    // The side photograph shows depth across its width, so depth takes the place that width has in
    // the front view.
    float s = 0.8f * std::min(Ws / Divisor(B.GetDepth()), Hs / Divisor(B.GetHeight()));
    SMMatrix3 m;
    m.SetIdentity();
    m.Translate(-B.FMin);
    m.Scale(s);
    m.Translate((SMVector3(B.GetWidth(), Hs, Ws) - B.GetSize() * s) * 0.5f);
    SMBox3 placed;
    m.TransformBox(B, placed);
    FSideHeadBox = NormalisedBox(ProjectBox(1, placed));
    FSideTransformValid = 0;
}

void SMBodyGenerator::ResetHeadBoxes()
{
    // After both calls neither transform is valid, so the front one picks up its depth scale from
    // the new side box. The meshes are not marked stale here; the constructor calls Invalidate
    // afterwards.
    ResetFrontHeadBox();
    ResetSideHeadBox();
}

// Takes a photograph pixel back through the inverse of the view's transform. The result is on the
// plane in which outline points are compared and dragged. It returns out itself, and p may be the
// same variable because it is read before out is written.
SMVector2 &SMBodyGenerator::ImageToTemplate(int view, const SMVector2 &p, SMVector2 &out)
{
    SMVector3 q = UnprojectPoint(view, p, 0);
    SMVector3 r = GetTransform(view)->GetInverseFast().TransformPoint(q);
    out = ProjectPoint(view, r);
    return out;
}

SMBodyPart *SMBodyGenerator::FindPartAt(int view, const SMVector2 &p) const
{
    // Walks backwards so that, where parts overlap, the one created last wins. The test is against
    // the box round the outline, not the outline itself, and p is in the same plane as the
    // projected points.
    for (int i = FBody->GetPartCount() - 1; i >= 0; i--) {
        SMBodyPart *part = FBody->GetPart(i);
        const SMBodyPerimeter *perimeter = part->GetPerimeter(view);
        if (part->GetMoveable() && perimeter->GetCount() > 0 &&
            ProjectBox(view, perimeter->GetBounds()).Contains(p))
            return part;
    }
    return nullptr;
}

void SMBodyGenerator::FindNearestVertex(int view, const SMVector2 &p, SMBodyPart *&part,
                                        SMBodyPerimeterVertex *&vertex) const
{
    float best = SMBODY_NO_VERTEX_DISTANCE;
    part = nullptr;
    vertex = nullptr;
    int32_t level = GetPointVisibility(view);
    for (int i = 0; i < FBody->GetPartCount(); i++) {
        SMBodyPart *candidatePart = FBody->GetPart(i);
        SMBodyPerimeter *perimeter = candidatePart->GetPerimeter(view);
        for (int j = 0; j < perimeter->GetCount(); j++) {
            SMBodyPerimeterVertex *v = perimeter->GetVertex(j);
            SMVector2 d = ProjectPoint(view, v->FPosition) - p;
            float d2 = d.x * d.x + d.y * d.y;
            // Being strictly less keeps the first of two equally near points. Hidden points are
            // passed over, and both results stay null when nothing is visible.
            if (d2 < best && v->FLevel <= level) {
                best = d2;
                part = candidatePart;
                vertex = v;
            }
        }
    }
}

// Moves each listed point by a share of the offset equal to its distance from the fixed point over
// that of the moved one. With the fixed point at 0, the moved one at 10 and an offset of 4, a
// point at 5 goes to 7. The share is not capped, so a point farther out than the moved one travels
// farther than the offset.
void SMBodyGenerator::DragSpan(int view, SMBodyPerimeter *, const SMVector2 &offset,
                               SMBodyPerimeterVertex *fixed, SMBodyPerimeterVertex *moved,
                               const std::vector<SMBodyPerimeterVertex *> &list)
{
    SMVector2 a = ProjectPoint(view, fixed->FPosition);
    SMVector2 b = ProjectPoint(view, moved->FPosition);
    double dx = static_cast<double>(a.x) - b.x;
    double dy = static_cast<double>(a.y) - b.y;
    double D = std::sqrt(dx * dx + dy * dy);
    // The two ends lie on the same spot, so no share can be formed and the list stays put.
    if (D == 0 || !std::isfinite(D))
        return;
    for (SMBodyPerimeterVertex *v : list) {
        SMVector2 q = ProjectPoint(view, v->FPosition);
        double ex = static_cast<double>(a.x) - q.x;
        double ey = static_cast<double>(a.y) - q.y;
        float f = static_cast<float>(std::sqrt(ex * ex + ey * ey) / D);
        v->FPosition = UnprojectPoint(view, q + offset * f, 0);
    }
}

// Drags a point together with the points between it and its nearest visible neighbours, which
// themselves stay fixed. The offset is in the plane of the projected outline points. Nothing is
// marked stale here, so the caller has to invalidate the head for the change to show.
bool SMBodyGenerator::MovePerimeterVertex(int view, SMBodyPerimeter *perimeter, SMBodyPerimeterVertex *vertex,
                                          const SMVector2 &offset, bool includeSelf)
{
    if (perimeter == nullptr || vertex == nullptr)
        return false;
    // A lone point has no neighbours to stretch towards, so it takes the whole offset, whatever
    // includeSelf says.
    if (perimeter->GetCount() == 1) {
        if (perimeter->GetVertex(0) != vertex)
            return false;
        vertex->FPosition = UnprojectPoint(view, ProjectPoint(view, vertex->FPosition) + offset, 0);
        return true;
    }
    int previous = 0, index = 0, next = 0;
    if (!perimeter->GetNeighbours(vertex, GetPointVisibility(view), previous, index, next))
        return false;
    int count = perimeter->GetCount();
    std::vector<SMBodyPerimeterVertex *> list;
    // The outline is cyclic, hence the remainder. With six points, previous 1, index 3 and next 5,
    // this list holds 2 and the later one holds 3 and 4, or just 4 without includeSelf.
    for (int j = (previous + 1) % count; j != index; j = (j + 1) % count)
        list.push_back(perimeter->GetVertex(j));
    DragSpan(view, perimeter, offset, perimeter->GetVertex(previous), vertex, list);
    list.clear();
    // The dragged point goes into the second list only. In the first it would have moved before
    // the second span measured its length, and it would also have been shifted twice.
    for (int j = includeSelf ? index : (index + 1) % count; j != next; j = (j + 1) % count)
        list.push_back(perimeter->GetVertex(j));
    DragSpan(view, perimeter, offset, perimeter->GetVertex(next), vertex, list);
    return true;
}

