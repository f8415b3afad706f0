#pragma once
// The model of one project document: the front and side photographs with
// their head boxes and blend settings, the perimeter set whose points the
// user places on the photographs, and everything generated from them (the
// head mesh, the eyes, teeth and tongue mesh, the neck base meshes, the
// morph targets that follow the new shape, the glasses, the composite
// texture, the camera).
//
// Generation is lazy: setters store a value and clear valid flags; getters
// regenerate what is stale. Callers never regenerate anything themselves.
//
// Coordinates: view 0 is the front photograph, every other view the side
// photograph. Photograph pixels have their origin at the bottom-left
// corner with y growing upwards. A template point (x, y, z) lies at column
// W - x, row y of the front photograph (W its width) and at column z, row y
// of the side photograph; ProjectPoint gives these "photograph plane"
// coordinates, in which the anchors live.
//
// Owns the perimeter set, the scene (and with it every chunk it creates),
// the anchors, the two named morph target channels, the renderer and the
// per-vertex arrays. The built-in geometry (SMGetGeometry) is only read.

#include "smbox.h"
#include "smdocument.h"
#include "smmatrix.h"
#include "smshell.h"
#include "smstring.h"
#include "smvector.h"

#include <cstdint>
#include <vector>

class SMAnchorInterpolator2;
class SMBitmap;
class SMBody;
class SMBodyPart;
class SMBodyPerimeter;
struct SMBodyPerimeterVertex;
class SMCamera;
class SMGeometry;
class SMMaterial;
class SMMorphChannel;
class SMPolygonMesh;
class SMRenderer;
class SMList;
class SMScene;
class SMSound;
class SMTexture;
struct SMUV;

// The eight morph targets that every head carries, in order.
inline constexpr int SMBODY_MORPH_TARGET_COUNT = 8;
extern const char *const SMBODY_MORPH_TARGETS[SMBODY_MORPH_TARGET_COUNT];

// Geometry sources: which photograph decides vertex heights.
inline constexpr int32_t SMBODY_SOURCE_FRONT = 0;
inline constexpr int32_t SMBODY_SOURCE_SIDE = 1;
inline constexpr int32_t SMBODY_SOURCE_AVERAGE = 2;
inline constexpr int32_t SMBODY_SOURCE_BLEND = 3;

// A photo adjustment record: stored by the project file, not read here.
struct SMPhotoAdjustment
{
    uint8_t Flag0 = 0;
    int32_t Value1 = 256;
    int32_t Value2 = 256;
    uint8_t Flag3 = 0;
    uint8_t Flag4 = 0;
    uint32_t Value5 = 0;
    uint8_t Flag6 = 0;
    uint8_t Flag7 = 0;
    float Value8 = 1.0f;
    uint32_t Value9 = 0;
    float Scale[3] = {1, 1, 1};
    float Offset[3] = {0, 0, 0};
    uint8_t Flags[4] = {1, 1, 1, 0};
};

// The JPEG bytes a photograph was read from, with what identifies the
// pixels they decoded to, so that a save can write them back unchanged
// instead of compressing the photograph once more.
struct SMStoredPhoto
{
    std::vector<uint8_t> Jpeg;
    const SMBitmap *Bitmap = nullptr;
    int32_t Width = 0;
    int32_t Height = 0;
    uint64_t Checksum = 0;
};

class SMBodyGenerator : public SMDocument
{
  public:
    // Checks that the built-in geometry holds what a document needs (the
    // eight head morph targets among it); reports what is missing and
    // answers null, deleting the body and photos, or constructs the
    // generator. The preferred way to create one.
    static SMBodyGenerator *Create(SMBody *body, SMWindowHandle window, SMBitmap *front, SMBitmap *side);
    // False, with a message in missing, when the geometry lacks something
    // a document needs.
    static bool CheckGeometry(const SMGeometry &geometry, SMString &missing);

    // Takes ownership of the body and of the photos (either may be null).
    SMBodyGenerator(SMBody *body, SMWindowHandle window, SMBitmap *front, SMBitmap *side);
    ~SMBodyGenerator() override;

    bool IsReadOnly() override { return false; }
    SMString GetTitle() override { return FTitle; }
    void SetTitle(const SMString &title) override { FTitle = title; }

    // ---- Accessors
    SMBody *GetBody() const { return FBody; }
    void SetWindow(SMWindowHandle window);
    SMWindowHandle GetWindow() const { return FWindow; }
    SMScene *GetScene() const { return FScene; }
    SMPolygonMesh *GetTemplateMesh() const;
    SMPolygonMesh *GetHeadMesh();
    SMPolygonMesh *GetEttMesh();
    SMPolygonMesh *GetBaseMesh();
    SMPolygonMesh *GetGlassesMesh();
    SMPolygonMesh *GetCompositeMesh();
    SMPolygonMesh *GetDisplayMesh();
    SMBitmap *GetImage(int view) const;
    SMBitmap *GetFrontImage() const { return GetImage(0); }
    SMBitmap *GetSideImage() const { return GetImage(1); }
    SMBox2 *GetHeadBox(int view) { return view == 0 ? &FFrontHeadBox : &FSideHeadBox; }
    // Corners are sorted and the box kept at least one pixel wide and high,
    // so that the transforms stay invertible.
    void SetHeadBox(int view, const SMBox2 &box);
    void SetBlend(float position, float width);
    void SetBlendPosition(float position) { SetBlend(position, FBlendWidth); }
    float GetBlendPosition() const { return FBlendPosition; }
    float GetBlendWidth() const { return FBlendWidth; }
    bool GetBlendImages() const { return FBlendImages != 0; }
    void SetBlendImages(bool blend) { FBlendImages = blend ? 1 : 0; }
    int32_t GetPointVisibility(int view) const { return FPointVisibility[view == 0 ? 0 : 1]; }
    void SetPointVisibility(int view, int32_t level) { FPointVisibility[view == 0 ? 0 : 1] = level; }
    bool GetUseSideImage() const { return FUseSideImage != 0; }
    void SetUseSideImage(bool use) { FUseSideImage = use ? 1 : 0; }
    int32_t GetMeshLevel() const { return FMeshLevel; }
    // Levels outside 0..2 are clamped.
    void SetMeshLevel(int32_t level);
    SMString GetFrontImageName() const { return FFrontPhotoName; }
    SMString GetSideImageName() const { return FSidePhotoName; }
    void SetFrontImageName(const SMString &name) { FFrontPhotoName = name; }
    void SetSideImageName(const SMString &name) { FSidePhotoName = name; }
    bool GetCompositeTexture() const { return FCompositeMode != 0; }
    void SetCompositeTexture(bool composite);
    bool GetFreehandModelling() const { return FFreehandModelling != 0; }
    void SetFreehandModelling(bool freehand);
    int32_t GetGeometrySource() const { return FGeometrySource; }
    void SetGeometrySource(int32_t source);
    bool GetGlassesVisible() const { return FGlassesVisible != 0; }
    void SetGlassesVisible(bool visible);
    int32_t GetGlassesStyle() const { return FGlassesStyle; }
    void SetGlassesStyle(int32_t style);
    SMMaterial *GetGlassesFrameMaterial() const { return FGlassesFrameMaterial; }
    SMMaterial *GetGlassesLensMaterial() const { return FGlassesLensMaterial; }
    void InvalidateGlasses() { FGlassesValid = 0; }
    // The user's fine adjustment added to the fitted glasses; angles in radians.
    SMVector3 GetGlassesOffset() const { return FGlassesOffset; }
    void SetGlassesOffset(const SMVector3 &offset) { FGlassesOffset = offset; }
    SMVector3 GetGlassesScale() const { return FGlassesScale; }
    void SetGlassesScale(const SMVector3 &scale) { FGlassesScale = scale; }
    float GetGlassesYaw() const { return FGlassesYaw; }
    void SetGlassesYaw(float yaw) { FGlassesYaw = yaw; }
    float GetGlassesPitch() const { return FGlassesPitch; }
    void SetGlassesPitch(float pitch) { FGlassesPitch = pitch; }
    float GetImageOpacity() const { return FImageOpacity; }
    void SetImageOpacity(float opacity);
    void FreeGeneratedObjects();
    SMRenderer *GetRenderer() const { return FRenderer; }
    SMCamera *GetCamera() const { return FCamera; }
    bool GetStepFlag() const { return FStepFlag != 0; }
    void SetStepFlag(bool step) { FStepFlag = step ? 1 : 0; }
    bool IsHeadValid() const { return FHeadValid != 0; }
    SMMorphChannel *GetTemplateHeadMorphs() const { return FTemplateHeadMorphs; }
    SMMorphChannel *GetTemplateEttMorphs() const { return FTemplateEttMorphs; }
    SMMorphChannel *GetHeadMorphTargets() const { return FHeadMorphTargets; }
    SMMorphChannel *GetEttMorphTargets() const { return FEttMorphTargets; }
    SMAnchorInterpolator2 *GetAnchors(int view) const { return view == 0 ? FFrontAnchors : FSideAnchors; }
    const SMVector3 *GetPhotoPositions(int view) const
    {
        return view == 0 ? FFrontPhotoPositions.data() : FSidePhotoPositions.data();
    }
    const std::vector<SMVector3> &GetHeadMorphDisplacement() const { return FHeadMorphDisplacement; }
    const std::vector<SMVector3> &GetEttMorphDisplacement() const { return FEttMorphDisplacement; }

    // Marks every generated result stale.
    void Invalidate();

    // ---- Head geometry generation
    SMMatrix3 *GetTransform(int view);
    void UpdateFrontTransform();
    void UpdateSideTransform();
    void InitialiseAnchors();
    // Copies the perimeter positions into the anchors; true when any anchor
    // point left its template position.
    bool UpdateAnchors();
    void UpdateHead();
    float CombineHeight(float sideColumn, float frontHeight, float sideHeight) const;
    void GetBlendColumns(int32_t &left, int32_t &centre, int32_t &right) const;
    // Maps the mesh's rest vertices in place.
    void DeformMesh(SMPolygonMesh *mesh);
    void DeformMorphTargets(SMMorphChannel *source, SMMorphChannel *destination, bool onlyActive);
    void SetPhotoUVs(SMPolygonMesh *mesh, const SMVector3 *positions, float width, float height, bool front,
                     int layer);
    void UpdateEtt();
    void UpdateBase();
    SMPolygonMesh *GetSubdividedHead();
    SMPolygonMesh *GetLevelHead();
    void ApplyMorphTargets(bool map);
    static void MergeMorphFrames(SMMorphChannel *destination, SMMorphChannel *source, int32_t offset);
    void AddHeadMorphOffsets(SMMorphChannel *channel);
    void AddEttMorphOffsets(SMMorphChannel *channel, int32_t offset);
    // The generated position of a template-space point; interpolate asks
    // for the anchors' warp.
    SMVector3 MapVertex(const SMVector3 &v, bool interpolate);

    // ---- Photo-plane operations
    SMVector2 ProjectPoint(int view, const SMVector3 &p) const;
    SMVector3 UnprojectPoint(int view, const SMVector2 &p, int32_t depth) const;
    SMBox2 ProjectBox(int view, const SMBox3 &box) const;
    // The template's head bounds: the box of the scale vertices.
    SMBox3 GetHeadBounds() const;
    void ResetFrontHeadBox();
    void ResetSideHeadBox();
    void ResetHeadBoxes();
    SMVector2 &ImageToTemplate(int view, const SMVector2 &p, SMVector2 &out);
    SMBodyPart *FindPartAt(int view, const SMVector2 &p) const;
    void FindNearestVertex(int view, const SMVector2 &p, SMBodyPart *&part,
                           SMBodyPerimeterVertex *&vertex) const;
    bool MovePerimeterVertex(int view, SMBodyPerimeter *perimeter, SMBodyPerimeterVertex *vertex,
                             const SMVector2 &offset, bool includeSelf);
    void DragSpan(int view, SMBodyPerimeter *perimeter, const SMVector2 &offset, SMBodyPerimeterVertex *fixed,
                  SMBodyPerimeterVertex *moved, const std::vector<SMBodyPerimeterVertex *> &list);

    // ---- Photo alpha, composite texture and UV head
    // Rewrite the photographs' alpha channels when stale: the front one the
    // image opacity, the side one a ramp across the blend band.
    void UpdateFrontAlpha();
    void UpdateSideAlpha();
    // Rebakes the preview's composite texture (128 x 128) when stale.
    void UpdateComposite();
    // Bakes both photographs into the layout: a new size x size 24-bit
    // bitmap owned by the caller.
    SMBitmap *CompositeTexture(int32_t size);
    // A new scene, owned by the caller, with the head carrying the composite
    // texture, and the neck base with its logo merged in when asked.
    SMScene *CreateUVHead(int32_t textureSize, bool withBase, bool mergeBase);
    bool IsFrontAlphaValid() const { return FFrontAlphaValid != 0; }
    bool IsSideAlphaValid() const { return FSideAlphaValid != 0; }
    bool IsCompositeValid() const { return FCompositeValid != 0; }

    // ---- Glasses
    // The fit of the template's glasses to the generated head.
    void GetGlassesTransform(SMMatrix3 &matrix);
    void UpdateGlasses();
    bool IsGlassesValid() const { return FGlassesValid != 0; }

    // ---- Scenes that leave the program, owned by the caller and sharing
    // nothing with the document.
    SMScene *CreateHeadScene(int32_t textureSize, int32_t level, bool singleMesh, bool withBase,
                             const SMList *names);
    SMScene *CreateExportScene(int32_t textureSize, SMSound *sound, bool withBackground, int32_t level);
    // Copies the document's visible background material into the scene.
    bool AddBackground(SMScene *scene);

    // ---- Preview rendering
    // (Re)creates the preview renderer for the window by the renderer type
    // setting; nothing without a window.
    void CreateRenderer();
    void DestroyRenderer();
    // Draws one frame; the seconds it took, or 0 without window or renderer.
    float Render();
    void RenderScene(SMRenderer *renderer, SMCamera *camera);
    void RenderHead(SMRenderer *renderer);
    void RenderMesh(SMRenderer *renderer, SMPolygonMesh *mesh, int layer);
    // Points the camera at the head from one of the camera's standard views.
    void SetViewDirection(int32_t direction);
    int32_t GetViewDirection() const { return FViewDirection; }

    // Read and written directly by the project file.
    SMString FProjectInfo[5];
    SMPhotoAdjustment FPhotoAdjustments[2];
    // Written by the project reader, checked by the writer.
    SMStoredPhoto FStoredPhotos[2];

  private:
    float FrontWidth() const;
    float FrontHeight() const;
    float SideWidth() const;
    float SideHeight() const;
    void HidePolygons(SMPolygonMesh *mesh);
    static void ClearMappedFlags(SMMorphChannel *channel);
    // The picture that stands in for a missing side photograph: the front
    // photograph's skin colour all over, so that the sides and the back of
    // the head show skin rather than a copy of the face or black.
    static SMBitmap *MakeSkinSidePicture(const SMBitmap *front);
    // Shifts, one a vertex, of the mesh's side photograph coordinates that
    // keep its samples a little inside the photographed head's outline,
    // where a loose fit would take in the background; none without a side
    // photograph. `weights` gets the side photograph's share a vertex.
    std::vector<SMUV> SideOutlineShifts(SMPolygonMesh *mesh, std::vector<float> *weights = nullptr);
    // Draws the mesh's side photograph layer through those shifts, leaving
    // out the polygons that are the front photograph's alone; the stored
    // coordinates and visibility are left as they were.
    void RenderSideLayer(SMRenderer *renderer, SMPolygonMesh *mesh);
    SMMorphChannel *BuildTargetChannel(SMMorphChannel *source, bool reportMissing);

    const SMGeometry &FGeometry;
    SMBody *FBody = nullptr;
    SMWindowHandle FWindow = nullptr;
    float FFrontHeightWeight = 0.5f;
    float FImageOpacity = 1.0f;
    int32_t FGeometrySource = SMBODY_SOURCE_AVERAGE;
    uint8_t FFrontAlphaValid = 0;
    uint8_t FSideAlphaValid = 0;
    SMString FFrontPhotoName;
    SMString FSidePhotoName;
    SMScene *FScene = nullptr;
    SMPolygonMesh *FHeadMesh = nullptr;
    SMPolygonMesh *FEttMesh = nullptr;
    SMPolygonMesh *FSubdividedHead = nullptr;
    SMPolygonMesh *FCompositeMesh = nullptr;
    SMPolygonMesh *FSubdividedComposite = nullptr;
    SMPolygonMesh *FBaseMeshes[3] = {nullptr, nullptr, nullptr};
    std::vector<SMVector3> FFrontPhotoPositions;
    std::vector<SMVector3> FSidePhotoPositions;
    SMTexture *FFrontTexture = nullptr;
    SMTexture *FSideTexture = nullptr;
    SMMaterial *FFrontMaterial = nullptr;
    SMMaterial *FSideMaterial = nullptr;
    SMTexture *FCompositeTextureChunk = nullptr;
    SMMaterial *FCompositeMaterial = nullptr;
    uint8_t FCompositeMode = 0;
    uint8_t FCompositeValid = 0;
    SMBox2 FFrontHeadBox;
    SMBox2 FSideHeadBox;
    uint8_t FFrontTransformValid = 0;
    uint8_t FSideTransformValid = 0;
    SMMatrix3 FFrontTransform;
    SMMatrix3 FSideTransform;
    uint8_t FHeadValid = 0;
    SMAnchorInterpolator2 *FFrontAnchors = nullptr;
    SMAnchorInterpolator2 *FSideAnchors = nullptr;
    SMMorphChannel *FHeadMorphTargets = nullptr;
    SMMorphChannel *FEttMorphTargets = nullptr;
    uint8_t FEttValid = 0;
    uint8_t FBaseValid = 0;
    float FBlendPosition = 0.6f;
    float FBlendWidth = 0.1f;
    uint8_t FBlendImages = 0;
    int32_t FPointVisibility[2] = {0, 0};
    uint8_t FUseSideImage = 0;
    int32_t FMeshLevel = 0;
    uint8_t FFreehandModelling = 0;
    SMRenderer *FRenderer = nullptr;
    SMCamera *FCamera = nullptr;
    uint8_t FGlassesVisible = 0;
    SMPolygonMesh *FGlassesMesh = nullptr;
    SMMorphChannel *FGlassesMorphCopy = nullptr;
    uint8_t FGlassesValid = 0;
    SMMaterial *FGlassesFrameMaterial = nullptr;
    SMMaterial *FGlassesLensMaterial = nullptr;
    int32_t FGlassesStyle = 0;
    SMVector3 FGlassesOffset;
    SMVector3 FGlassesScale = SMVector3(1, 1, 1);
    float FGlassesYaw = 0;
    float FGlassesPitch = 0;
    SMString FTitle;
    uint8_t FStepFlag = 1;
    SMMorphChannel *FTemplateHeadMorphs = nullptr;
    SMMorphChannel *FTemplateEttMorphs = nullptr;
    std::vector<SMVector3> FHeadMorphDisplacement;
    std::vector<SMVector3> FEttMorphDisplacement;
    int32_t FViewDirection = 0;
    // The moved result of the last UpdateAnchors.
    bool FMoved = false;
};
