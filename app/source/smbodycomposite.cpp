// The photographs' alpha channels, the composite texture baked from both
// photographs into the head's texture layout, and the UV head that carries it.

#include "smbodygenerator.h"

#include "smbitmap.h"
#include "smgeometry.h"
#include "smmaterial.h"
#include "smpolygonmesh.h"
#include "smprogress.h"
#include "smrenderer.h"
#include "smscene.h"
#include "smstandarduvgenerator.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace {

constexpr int32_t SMBODY_PREVIEW_COMPOSITE_SIZE = 128;
// Bitmaps are allocated whole; a composite beyond this is refused as 1 x 1.
constexpr int32_t SMBODY_LARGEST_COMPOSITE = 8192;
// The seam fill grows every covered region by this many texels.
constexpr int SMBODY_SEAM_OFFSETS[5][2] = {{0, -2}, {0, 2}, {-2, 0}, {2, 0}, {0, 0}};
// The least cosine between a polygon's normal and the front camera's axis
// at which a front photograph alone colours it.
constexpr float SMBODY_FRONT_FACING = 0.35f;
// How much more a vertex normal points at the front camera than sideways
// (z less |x|, unit length, plus a share of a downward y) where the side
// photograph starts to give way and where it is gone.
constexpr float SMBODY_FRONTAL_START = 0.1f;
constexpr float SMBODY_FRONTAL_END = 0.4f;
constexpr float SMBODY_DOWNWARD_SHARE = 0.5f;
// How far inside its outline the side photograph is sampled where the
// surface is edge on to the side camera, as a share of the head's height in
// it, and the sideways part of a vertex normal at which that inset is gone.
constexpr float SMBODY_OUTLINE_INSET = 0.02f;
constexpr float SMBODY_EDGE_ON = 0.5f;

// The alpha channel needs four bytes a pixel; photographs loaded at 24
// bits gain it here.
SMBitmap *WithAlpha(SMBitmap *bitmap)
{
    if (bitmap != nullptr && bitmap->GetPixelSize() != 4)
        bitmap->SetBitsPerPixel(32);
    return bitmap;
}

uint8_t OpacityByte(float opacity)
{
    float a = opacity * 255.0f;
    if (!(a > 0.0f))
        return 0;
    return a >= 255.0f ? 255 : static_cast<uint8_t>(a);
}

// Newell's normal of a polygon (not unit length), so that quads that are
// not flat still get a fair one; zero when a corner has no vertex.
SMVector3 PolygonNormal(SMPolygonMesh *mesh, SMPolygon *polygon)
{
    const int vertices = mesh->GetVertexCount();
    const int count = polygon->GetCornerCount();
    SMVector3 normal(0, 0, 0);
    for (int k = 0; k < count; k++) {
        int i = polygon->GetVertexIndex(k), j = polygon->GetVertexIndex((k + 1) % count);
        if (i < 0 || j < 0 || i >= vertices || j >= vertices)
            return SMVector3(0, 0, 0);
        SMVector3 a = mesh->GetVertex(i), b = mesh->GetVertex(j);
        normal.x += (a.y - b.y) * (a.z + b.z);
        normal.y += (a.z - b.z) * (a.x + b.x);
        normal.z += (a.x - b.x) * (a.y + b.y);
    }
    return normal;
}

// One entry a polygon: whether it faces the front camera, which looks
// down the z axis at the face, squarely enough that its photograph is
// not smeared across it and lies inside the head's outline, where the
// fit is loose. The normal is Newell's, so that quads that are not flat
// still get a fair one.
std::vector<uint8_t> FacingFront(SMPolygonMesh *mesh)
{
    std::vector<uint8_t> facing(mesh->GetPolygonCount(), 0);
    for (int p = 0; p < mesh->GetPolygonCount(); p++) {
        SMVector3 normal = PolygonNormal(mesh, mesh->GetPolygon(p));
        float length = normal.Length();
        facing[p] = length > 0 && normal.z > SMBODY_FRONT_FACING * length ? 1 : 0;
    }
    return facing;
}

// The mean of the unit normals of the polygons round each vertex, unit
// length; zero where no polygon has a normal.
std::vector<SMVector3> VertexNormals(SMPolygonMesh *mesh)
{
    std::vector<SMVector3> normals(mesh->GetVertexCount(), SMVector3(0, 0, 0));
    for (int p = 0; p < mesh->GetPolygonCount(); p++) {
        SMPolygon *polygon = mesh->GetPolygon(p);
        SMVector3 normal = PolygonNormal(mesh, polygon);
        float length = normal.Length();
        if (!(length > 0))
            continue;
        for (int k = 0; k < polygon->GetCornerCount(); k++)
            normals[polygon->GetVertexIndex(k)] += normal * (1.0f / length);
    }
    for (SMVector3 &normal : normals) {
        float length = normal.Length();
        normal = length > 0 ? normal * (1.0f / length) : SMVector3(0, 0, 0);
    }
    return normals;
}

// One weight a vertex for the side photograph. The blend band hands the
// side photograph everything behind a depth, which also takes in surfaces
// that face the front camera there, such as the front of the neck and the
// underside of the chin; the side camera sees those edge on, at the outline
// of its photograph, where a loose fit samples the background, while the
// front photograph shows the neck there. They keep the front photograph:
// the weight falls from 1 to 0 as the vertex normal turns from sideways to
// the front, downward normals leaning to the front.
std::vector<float> SideWeights(const std::vector<SMVector3> &normals)
{
    std::vector<float> weights(normals.size(), 1.0f);
    for (size_t i = 0; i < normals.size(); i++) {
        const SMVector3 &n = normals[i];
        if (!(n.Length() > 0))
            continue;
        float frontal = n.z - std::fabs(n.x) + SMBODY_DOWNWARD_SHARE * std::max(-n.y, 0.0f);
        weights[i] = std::clamp((SMBODY_FRONTAL_END - frontal) / (SMBODY_FRONTAL_END - SMBODY_FRONTAL_START),
                                0.0f, 1.0f);
    }
    return weights;
}

// Shifts of the side photograph's coordinates, one a vertex. Where the
// surface turns edge on to the side camera (the crown's midline, the back
// of the head and neck) the vertex lies on the photograph's outline: a fit
// a pixel or two too large, or a polygon whose edge cuts across a hollow of
// the outline such as the nape, samples the background there (pale specks
// on the crown, a pale stripe down the back). Such vertices sample a little
// inside the outline instead, moved against their normal as the
// photograph shows it, the more the more edge on they are.
std::vector<SMUV> OutlineShifts(SMPolygonMesh *mesh, const std::vector<SMVector3> &normals, int layer,
                                float width, float height)
{
    const int vertices = mesh->GetVertexCount();
    std::vector<SMUV> shifts(vertices, SMUV{0, 0});
    // Each vertex's place in the photograph, in pixels.
    std::vector<SMVector2> place(vertices, SMVector2(0, 0));
    std::vector<uint8_t> placed(vertices, 0);
    for (int p = 0; p < mesh->GetPolygonCount(); p++) {
        SMPolygon *polygon = mesh->GetPolygon(p);
        for (int k = 0; k < polygon->GetCornerCount(); k++) {
            int i = polygon->GetVertexIndex(k);
            if (i < 0 || i >= vertices || placed[i])
                continue;
            const SMUV *uv = polygon->GetUV(k, layer);
            place[i] = SMVector2(uv->u * width, uv->v * height);
            placed[i] = 1;
        }
    }
    // How the photograph's x and y follow the head's y and z: least squares
    // over the polygon edges, which leaves the offset out.
    double yy = 0, yz = 0, zz = 0, xy = 0, xz = 0, vy = 0, vz = 0;
    float top = 0, bottom = 0;
    bool any = false;
    for (int p = 0; p < mesh->GetPolygonCount(); p++) {
        SMPolygon *polygon = mesh->GetPolygon(p);
        const int count = polygon->GetCornerCount();
        for (int k = 0; k < count; k++) {
            int a = polygon->GetVertexIndex(k), b = polygon->GetVertexIndex((k + 1) % count);
            if (a < 0 || b < 0 || a >= vertices || b >= vertices || !placed[a] || !placed[b])
                continue;
            SMVector3 d = mesh->GetVertex(b) - mesh->GetVertex(a);
            SMVector2 e = place[b] - place[a];
            yy += double(d.y) * d.y;
            yz += double(d.y) * d.z;
            zz += double(d.z) * d.z;
            xy += double(e.x) * d.y;
            xz += double(e.x) * d.z;
            vy += double(e.y) * d.y;
            vz += double(e.y) * d.z;
            top = any ? std::min(top, place[a].y) : place[a].y;
            bottom = any ? std::max(bottom, place[a].y) : place[a].y;
            any = true;
        }
    }
    const double determinant = yy * zz - yz * yz;
    if (!any || !(std::fabs(determinant) > 0) || !(width > 0) || !(height > 0))
        return shifts;
    const double xByY = (xy * zz - xz * yz) / determinant, xByZ = (xz * yy - xy * yz) / determinant;
    const double yByY = (vy * zz - vz * yz) / determinant, yByZ = (vz * yy - vy * yz) / determinant;
    const float inset = SMBODY_OUTLINE_INSET * (bottom - top);
    for (int i = 0; i < vertices; i++) {
        const SMVector3 &n = normals[i];
        float edgeOn = std::clamp(1.0f - std::fabs(n.x) / SMBODY_EDGE_ON, 0.0f, 1.0f);
        SMVector2 outward(float(xByY * n.y + xByZ * n.z), float(yByY * n.y + yByZ * n.z));
        float length = std::hypot(outward.x, outward.y);
        if (!placed[i] || !(edgeOn > 0) || !(length > 0))
            continue;
        float step = inset * edgeOn / length;
        shifts[i] = SMUV{-outward.x * step / width, -outward.y * step / height};
    }
    return shifts;
}

// Texels of the polygons that the front photograph must not colour take
// the skin colour: the median, channel by channel, of the photographed
// texels, which the face's skin outweighs (a mean would take in the eyes,
// the hair and the background at the head's outline).
// The median colour, channel by channel, of the pixels of a rectangle,
// leaving out those equal to `skip`; opaque black when none is left.
uint32_t MedianColour(const SMBitmap &bitmap, int left, int top, int right, int bottom,
                      std::optional<uint32_t> skip)
{
    std::vector<uint32_t> counts[3];
    for (auto &count : counts)
        count.assign(256, 0);
    uint64_t counted = 0;
    for (int y = top; y < bottom; y++)
        for (int x = left; x < right; x++) {
            uint32_t pixel = bitmap.GetPixel(x, y);
            if (pixel == skip)
                continue;
            for (int c = 0; c < 3; c++)
                counts[c][(pixel >> (16 - 8 * c)) & 0xFF]++;
            counted++;
        }
    uint32_t colour = 0xFF000000u;
    for (int c = 0; c < 3 && counted > 0; c++) {
        uint64_t below = 0;
        int value = 0;
        while (value < 255 && (below += counts[c][value]) * 2 < counted)
            value++;
        colour |= uint32_t(value) << (16 - 8 * c);
    }
    return colour;
}

void FillWithSkin(SMBitmap &target, const SMBitmap &mask)
{
    const int width = target.GetWidth(), height = target.GetHeight();
    const uint32_t skin = MedianColour(target, 0, 0, width, height, SMSTANDARDUV_BACKGROUND);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            if (target.GetPixel(x, y) == SMSTANDARDUV_BACKGROUND &&
                mask.GetPixel(x, y) != SMSTANDARDUV_BACKGROUND)
                target.SetPixel(x, y, skin);
}

} // namespace

SMBitmap *SMBodyGenerator::MakeSkinSidePicture(const SMBitmap *front)
{
    if (front == nullptr || front->GetWidth() < 1 || front->GetHeight() < 1)
        return new SMBitmap(1, 1, 32);
    // A portrait's middle third is mostly face: its median is the skin.
    const int width = front->GetWidth(), height = front->GetHeight();
    const uint32_t skin = MedianColour(*front, width / 3, height / 3, std::max(width * 2 / 3, width / 3 + 1),
                                       std::max(height * 2 / 3, height / 3 + 1), std::nullopt);
    auto *side = new SMBitmap(width, height, 32);
    side->Fill(skin);
    return side;
}

void SMBodyGenerator::UpdateFrontAlpha()
{
    if (FFrontAlphaValid)
        return;
    SMBitmap *front = WithAlpha(GetImage(0));
    uint8_t a = OpacityByte(FImageOpacity);
    if (front != nullptr) {
        for (int y = 0; y < front->GetHeight(); y++)
            for (int x = 0; x < front->GetWidth(); x++)
                front->SetPixelAlpha(x, y, a);
    }
    if (FRenderer != nullptr) {
        FRenderer->SetMaterial(nullptr);
        FRenderer->ReleaseTexture(FFrontTexture);
    }
    FFrontAlphaValid = 1;
}

void SMBodyGenerator::UpdateSideAlpha()
{
    if (FSideAlphaValid)
        return;
    SMBitmap *side = WithAlpha(GetImage(1));
    int32_t l, c, r;
    GetBlendColumns(l, c, r);
    int32_t d = r - l;
    if (d == 0)
        d = 1;
    int32_t a = OpacityByte(FImageOpacity);
    if (side != nullptr) {
        for (int x = 0; x < side->GetWidth(); x++) {
            int32_t alpha;
            if (x < l) {
                alpha = a;
            } else if (x >= r) {
                alpha = 0;
            } else {
                int32_t q = (x - l) * 255 / d;
                alpha = a == 255 ? 255 - q : (255 - q) * a / 255;
            }
            for (int y = 0; y < side->GetHeight(); y++)
                side->SetPixelAlpha(x, y, static_cast<uint8_t>(std::clamp(alpha, 0, 255)));
        }
    }
    if (FRenderer != nullptr) {
        FRenderer->SetMaterial(nullptr);
        FRenderer->ReleaseTexture(FSideTexture);
    }
    FSideAlphaValid = 1;
}

void SMBodyGenerator::UpdateComposite()
{
    if (FCompositeValid)
        return;
    FCompositeTextureChunk->SetBitmap(CompositeTexture(SMBODY_PREVIEW_COMPOSITE_SIZE));
    if (FRenderer != nullptr) {
        FRenderer->SetMaterial(nullptr);
        FRenderer->ReleaseTexture(FCompositeTextureChunk);
    }
    FCompositeValid = 1;
}

std::vector<SMUV> SMBodyGenerator::SideOutlineShifts(SMPolygonMesh *mesh, std::vector<float> *weights)
{
    SMBitmap *side = GetImage(1);
    if (mesh == nullptr || side == nullptr)
        return {};
    const std::vector<SMVector3> normals = VertexNormals(mesh);
    if (weights != nullptr)
        *weights = SideWeights(normals);
    return OutlineShifts(mesh, normals, 1, float(side->GetWidth()), float(side->GetHeight()));
}

SMBitmap *SMBodyGenerator::CompositeTexture(int32_t size)
{
    if (size < 1 || size > SMBODY_LARGEST_COMPOSITE)
        size = 1;
    SMGlobalProgress.SetMessage("Compositing Texture");
    SMStandardUVGenerator generator(GetTemplateMesh());
    const float scale[2] = {2.0f, 2.0f};
    generator.SetScale(scale);
    SMGlobalProgress.SetPercent(10);
    UpdateHead();
    SMGlobalProgress.SetPercent(20);

    float saved = FImageOpacity;
    SetImageOpacity(1.0f);
    UpdateFrontAlpha();
    UpdateSideAlpha();
    SetImageOpacity(saved);

    SMBitmap *A = new SMBitmap(size, size, 32);
    if (FUseSideImage) {
        generator.BakeAll(A, FHeadMesh, GetImage(0), 0);
        SMGlobalProgress.SetPercent(50);
        SMBitmap B(size, size, 32), weights(size, size, 32);
        std::vector<float> sideWeights;
        const std::vector<SMUV> shifts = SideOutlineShifts(FHeadMesh, &sideWeights);
        generator.BakeShifted(&B, FHeadMesh, GetImage(1), 1, shifts);
        generator.BakeWeights(&weights, FHeadMesh, sideWeights);
        for (int y = 0; y < size; y++)
            for (int x = 0; x < size; x++) {
                uint32_t texel = B.GetPixel(x, y);
                uint32_t alpha = (texel >> 24) * (weights.GetPixel(x, y) >> 24) / 255;
                B.SetPixel(x, y, (texel & 0x00FFFFFFu) | alpha << 24);
            }
        A->DrawBlended(0, 0, B);
    } else {
        // Without a side photograph the polygons that turn away from the
        // front camera would show the front one once more (a second face on
        // the back of the head); they take the face's skin colour.
        std::vector<uint8_t> facing = FacingFront(FHeadMesh);
        generator.BakeSelected(A, FHeadMesh, GetImage(0), 0, facing);
        SMGlobalProgress.SetPercent(50);
        for (uint8_t &f : facing)
            f = !f;
        SMBitmap away(size, size, 32), white(1, 1, 32);
        white.Fill(0xFFFFFFFFu);
        generator.BakeSelected(&away, FHeadMesh, &white, 0, facing);
        FillWithSkin(*A, away);
    }
    SMGlobalProgress.SetPercent(80);

    // Dropping to 24 bits and back clears every alpha byte.
    A->SetBitsPerPixel(24);
    SMGlobalProgress.SetPercent(83);
    A->SetBitsPerPixel(32);
    SMGlobalProgress.SetPercent(86);

    // Seam fill: four shifted copies under the unshifted one grow every
    // covered region by two texels, so that filtering at the region edges
    // never reaches the key colour.
    SMBitmap *C = new SMBitmap(size, size, 32);
    C->Fill(0);
    uint32_t key = A->GetPixel(0, size - 1);
    SMGlobalProgress.SetPercent(88);
    int percent = 90;
    for (const auto &offset : SMBODY_SEAM_OFFSETS) {
        C->DrawTransparent(offset[0], offset[1], *A, key);
        SMGlobalProgress.SetPercent(percent);
        percent += 2;
    }
    C->SetBitsPerPixel(24);
    SMGlobalProgress.Reset();
    delete A;
    return C;
}

SMScene *SMBodyGenerator::CreateUVHead(int32_t textureSize, bool withBase, bool)
{
    const int32_t quality = SMGetAppOptions().TextureQuality;
    SMScene *scene = new SMScene;
    SMTexture *texture = new SMTexture(scene);
    texture->SetName("Sol_UV_Head");
    texture->SetBitmap(CompositeTexture(textureSize));
    texture->SetJPEG(1);
    texture->SetQuality(quality);
    SMMaterial *material = new SMMaterial(scene, texture);
    material->SetName("Sol_UV_Material");

    SMPolygonMesh *head = new SMPolygonMesh(scene, *GetHeadMesh());
    head->SetName("Sol_Geo_Head");
    head->CopyUVs(GetTemplateMesh());
    // Layer 1 pointed at the document's side photograph, which the scene
    // does not hold.
    head->SetMaterials(material, nullptr);
    for (int p = 0; p < head->GetPolygonCount(); p++) {
        SMPolygon *polygon = head->GetPolygon(p);
        for (int c = 0; c < polygon->GetCornerCount(); c++) {
            SMUV *uv = polygon->GetUV(c, 0);
            uv->u *= 2;
            uv->v *= 2;
        }
    }
    head->CommitVertices();

    if (withBase) {
        int32_t level = FMeshLevel;
        // The base meshes are made for one level at a time.
        if (level != 0)
            FBaseValid = 0;
        FMeshLevel = 0;
        SMTexture *logo =
            FGeometry.FLogoTexture ? new SMTexture(scene, *FGeometry.FLogoTexture) : new SMTexture(scene);
        logo->SetJPEG(1);
        logo->SetQuality(quality);
        SMMaterial *logoMaterial = new SMMaterial(scene, logo);
        logoMaterial->SetName("Sol_Logo_Material");
        int first = head->GetPolygonCount();
        head->ImportPolygons(GetBaseMesh(), 0);
        for (int p = first; p < head->GetPolygonCount(); p++) {
            head->GetPolygon(p)->SetMaterial(0, logoMaterial);
            head->GetPolygon(p)->SetMaterial(1, nullptr);
        }
        FMeshLevel = level;
        if (level != 0)
            FBaseValid = 0;
    }
    return scene;
}
