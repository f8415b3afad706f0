// Holders of the world library that name nodes they do not own: each target
// is deleted by one of the roads a product meets (a host's detach and
// delete, a swap or replacement and then delete, the holder moved to another
// world and the first one deleted, a world replacing its object container,
// a world deleted), and the holder is then used as the product uses it.

#include "compressionmethod.h"
#include "containers.h"
#include "materialmanager.h"
#include "materialnode.h"
#include "meshnode.h"
#include "overlay.h"
#include "particlesystem.h"
#include "spritelayer.h"
#include "texturenodes.h"
#include "worldnodes.h"
#include "worldtesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Every texture made here has the same size and is built from the same TestPixels arguments, so
// two of them differ in nothing but the name passed in. Tests that put a second texture of a name
// in place of a deleted one rely on this to expect the same material look again.
CTextureNode *Texture(const char *name)
{
    return new CRgbImageNode(name, 4, 4, TestPixels(4, 4, false).data());
}

CMaterialNode *Material(const char *name, uint32_t index)
{
    auto *material = new CMaterialNode;
    material->SetName(name);
    material->SetIndex(index);
    return material;
}

// Two triangles of a quad on the material.
void MakeQuad(CMeshObject &mesh, CMaterialNode *material)
{
    const float points[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    // The four points are the corners (0,0), (1,0), (1,1) and (0,1) at depth 0. Triangles 0-1-2
    // and 0-2-3 share the diagonal from corner 0 to corner 2 and so cover the unit square.
    const uint32_t a[] = {0, 1, 2};
    const uint32_t b[] = {0, 2, 3};
    mesh.SetVertices(points, 4);
    // Both polygons are linked into one chain, because SetPolygons is given just the head. The
    // chain still belongs to this function after that call and is deleted here.
    auto *first = new CMeshPolygon(3, false, a, nullptr, 0, material, true);
    first->Append(new CMeshPolygon(3, false, b, nullptr, 0, material, true));
    mesh.SetPolygons(first);
    delete first;
}

// Stands in for a renderer: the test sets the clock and view by hand, and queued quads are kept so
// that their textures can be looked at after the draw.
class CTestParticleDevice : public CParticleDevice
{
  public:
    uint32_t GetFrameClock() const override { return Clock; }
    float GetDepthLimit() const override { return 0; }
    const CMatrix4 &GetViewMatrix() const override { return View; }
    void Queue(const CParticleQuad &quad) override { Quads.push_back(quad); }

    uint32_t Clock = 0;
    CMatrix4 View;
    std::vector<CParticleQuad> Quads;
};

// Keeps the triangles a sprite layer sends instead of drawing them, so an empty list means that
// nothing was drawn.
class CTestSpriteDevice : public CSpriteDevice
{
  public:
    int32_t GetWidth() const override { return 100; }
    int32_t GetHeight() const override { return 100; }
    void ClipAndQueue(const CSpriteTriangle &triangle) override { Triangles.push_back(triangle); }

    std::vector<CSpriteTriangle> Triangles;
};

// A surface with no resources of its own. Whether it is valid follows from its source alone, which
// lets a test see the loss of the source in the result of an update.
class CTestSurface : public CRenderSurface
{
  public:
    explicit CTestSurface(CTextureNode *source) : CRenderSurface(source) {}
    bool Rebuild() override
    {
        // Asks for the source anew at each rebuild: 1 while there is one, 0 once the link answers
        // null, and the return value says the same.
        FValid = GetSource() ? 1 : 0;
        return FValid != 0;
    }
    void FreeResources() override { FValid = 0; }
};

// The worlds and holders of one case. World A holds the targets; a holder
// moved away goes to world B; holders outside any world are kept here.
struct CScene
{
    // Members are destroyed in reverse order, so the manager, surface and sprite layer go first,
    // then the methods, then world A and last world B. World A sits behind a pointer because
    // several roads delete it while the rest of the scene lives on.
    CWorldContainer B;
    std::unique_ptr<CWorldContainer> A = std::make_unique<CWorldContainer>();
    std::unique_ptr<CCompressionMethodList> Methods = std::make_unique<CCompressionMethodList>();
    std::unique_ptr<CSpriteLayer> Layer;
    std::unique_ptr<CTestSurface> Surface;
    std::unique_ptr<CMaterialManager> Manager;

    // None of these four pointers owns its node; the worlds and the sprite layer do. Once the road
    // has run, Target may point to a deleted node, so a Use step must not follow it. The same
    // holds for Holder in the case where the mesh is itself the target.
    CChunkNode *Holder = nullptr;
    CChunkNode *Target = nullptr;
    CSprite *Sprite = nullptr;
    CMeshObject *OtherMesh = nullptr;
};

// The roads by which a target goes.
void HostDeletes(CScene &s)
{
    // Detaching first takes the node out of its parent's chain, so the delete that follows
    // concerns a node standing alone.
    s.Target->Detach();
    delete s.Target;
}

void SwappedOutThenDeleted(CScene &s, CChunkNode *standIn)
{
    s.Target->SwapWith(standIn);
    delete s.Target;
}

void HolderMovedThenWorldDeleted(CScene &s)
{
    // The holder must leave world A before the reset, or it would be deleted together with its
    // targets. World B then takes it, as a material or as an ordinary node depending on its tag,
    // and outlives the rest of the case.
    s.Holder->Detach();
    if (s.Holder->HasTag(ZWORLD_TAG_MATERIAL))
        s.B.AddMaterial(static_cast<CMaterialNode *>(s.Holder));
    else
        s.B.AddNode(s.Holder);
    s.A.reset();
}

// A second object container takes the first one's place: the first goes
// with its attachments, the target among them.
void ObjectContainerReplaced(CScene &s)
{
    s.A->AddChild(CreateObjectContainer());
}

struct CHolderCase
{
    // The three steps run in the order Build, Road, Use on one scene. Build sets up a working link
    // and, where it can, asserts that the link holds; Road deletes the target; Use then works the
    // holder.
    const char *Name;
    std::function<void(CScene &)> Build;
    std::function<void(CScene &)> Road;
    // Uses the holder as the product does and checks what it shows.
    std::function<void(CScene &)> Use;
};

// A material that names three textures of world A, which binds them as
// they arrive.
void TexturedMaterial(CScene &s)
{
    // The material goes into the world before its textures do, so the names are already set when
    // each texture is added.
    CMaterialNode *material = Material("m", 0);
    material->SetTextureName("wood");
    material->SetSecondTextureName("bumps");
    material->SetThirdTextureName("sky");
    s.A->AddMaterial(material);
    for (const char *name : {"wood", "bumps", "sky"})
        s.A->AddTexture(Texture(name));
    material->Update();
    material->SetupBlending();
    // The textures wood, sky and bumps account for bits 1, 2 and 4, so 7 says that all three take
    // part. Without this check a later test for a cleared bit could pass on a material that never
    // had the texture.
    ASSERT_EQ(material->GetLayerMask(), 7u);
    ASSERT_NE(material->GetBumpMap(), nullptr);
    s.Holder = material;
}

// The walk does not stop at the first match: of two textures named wood the later one in the chain
// is answered, and null if there is none. That agrees with the material, which also ends up with
// the later of two, so the result can be compared with what it has bound.
CTextureNode *FindTexture(CWorldContainer &world, const char *name)
{
    CTextureNode *found = nullptr;
    for (CChunkNode *node = world.GetFirstTexture(); node; node = node->GetNextSibling())
        if (auto *texture = dynamic_cast<CTextureNode *>(node); texture && texture->GetName() == name)
            found = texture;
    return found;
}

CTextureNode *WorldTexture(CScene &s, const char *name)
{
    return FindTexture(*s.A, name);
}

// The mask names the bits that must be gone: 1 for the lost first texture, 4 for the lost bump
// texture, 7 when all three went with their world. The same bits are checked in the layer mask and
// in the render state.
void MaterialDrawn(CScene &s, uint32_t maskWithout)
{
    auto *material = static_cast<CMaterialNode *>(s.Holder);
    material->Update();
    material->SetupBlending();
    EXPECT_EQ(material->GetLayerMask() & maskWithout, 0u);
    EXPECT_EQ(material->GetRenderState() & maskWithout, 0u);
    for (const CTextureNode *texture :
         {material->GetTexture(), material->GetBumpTexture(), material->GetReflectionTexture()})
        if (texture) {
            // Reading the pixels goes through every texture the material still answers, so a
            // pointer kept to a deleted one would be followed here.
            EXPECT_NE(texture->GetPixels(), nullptr);
        }
    if (CRgbaImageNode *map = material->GetBumpMap()) {
        EXPECT_NE(map->GetPixels(), nullptr);
    }
}

void MeshWritten(CScene &s)
{
    auto *mesh = static_cast<CMeshObject *>(s.Holder);
    mesh->SortPolygonsByMaterial();
    EXPECT_FALSE(PayloadOf(*mesh).empty());
    for (int32_t t = 0; t < mesh->GetPolygonCount(); ++t)
        EXPECT_EQ(mesh->GetPolygons()[t].Material, nullptr) << t;
}

void BuildMeshOnMaterial(CScene &s)
{
    CMaterialNode *material = Material("m", 0);
    s.A->AddMaterial(material);
    auto *mesh = new CMeshObject;
    MakeQuad(*mesh, material);
    s.A->AddNode(mesh);
    s.Holder = mesh;
    s.Target = material;
}

// The bone stands either in the world's node chain or among the attachments of the object
// container. The second form is for the road that replaces the container, which takes its
// attachments with it.
void BuildSkinnedMesh(CScene &s, bool boneAsAttachment)
{
    auto *bone = new CDummyNode;
    // A link value other than -1, so that the -1 expected after the bone is deleted cannot be the
    // bone's own.
    bone->Link = 7;
    if (boneAsAttachment) {
        s.A->AddNode(new CSceneNode);
        s.A->GetObjectContainer()->AddAttachment(bone);
    } else {
        s.A->AddNode(bone);
    }
    auto *mesh = new CMeshNode;
    MakeQuad(*mesh, nullptr);
    auto *entry = new CSkinEntry;
    entry->Target = bone;
    entry->Weight = 1;
    entry->Kind = 1;
    mesh->GetSkin(true)->Add(0, entry);
    s.A->AddNode(mesh);
    s.Holder = mesh;
    s.Target = bone;
}

// The skin entry outlives its bone: the table still has a first entry at 0, and the table can
// still be written. What changes is the target link, from the bone's 7 to -1.
void SkinWritten(CScene &s)
{
    CSkinTable *skin = static_cast<CMeshNode *>(s.Holder)->GetSkin(false);
    ASSERT_NE(skin, nullptr);
    skin->UpdateMode();
    CBlockBuffer buffer;
    CChunkStream out(&buffer, true);
    EXPECT_TRUE(skin->Write(out));
    EXPECT_EQ(skin->GetFirst(0)->GetTargetLink(), -1);
}

// The layer belongs to the scene and not to world A, so the sprite stays in use after its image
// has gone with the world or with the object container.
void BuildSprite(CScene &s, bool imageAsAttachment)
{
    CTextureNode *image = Texture("sprite");
    if (imageAsAttachment) {
        s.A->AddNode(new CSceneNode);
        s.A->GetObjectContainer()->AddAttachment(image);
    } else {
        s.A->AddTexture(image);
    }
    s.Layer = std::make_unique<CSpriteLayer>();
    s.Sprite = s.Layer->AddSprite(0, 0, image);
    // The sprite is made visible and active so that the missing image, and not a hidden sprite,
    // accounts for the empty triangle list checked later.
    s.Sprite->SetVisible(true);
    s.Sprite->SetActive(true);
    s.Target = image;
}

void SpriteDrawn(CScene &s)
{
    CTestSpriteDevice device;
    s.Layer->Draw(device);
    EXPECT_EQ(s.Sprite->GetWidthSource(), nullptr);
    EXPECT_TRUE(device.Triangles.empty());
}

const std::vector<CHolderCase> &HolderCases()
{
    // The lambdas capture nothing and keep all their state in the scene they are given, so one
    // table built on the first call can serve every run.
    static const std::vector<CHolderCase> cases = {
        {"material's texture, host deletes it",
         [](CScene &s) {
             TexturedMaterial(s);
             s.Target = WorldTexture(s, "wood");
         },
         HostDeletes, [](CScene &s) { MaterialDrawn(s, 1); }},
        {"material's bump texture, swapped out and deleted",
         [](CScene &s) {
             TexturedMaterial(s);
             s.Target = WorldTexture(s, "bumps");
         },
         [](CScene &s) { SwappedOutThenDeleted(s, Texture("other")); },
         [](CScene &s) { MaterialDrawn(s, 4); }},
        {"material's textures, material moved and its first world deleted",
         [](CScene &s) { TexturedMaterial(s); }, HolderMovedThenWorldDeleted,
         [](CScene &s) { MaterialDrawn(s, 7); }},
        {"overlay item's texture, host deletes it",
         [](CScene &s) {
             s.A->AddTexture(Texture("badge"));
             auto *item =
                 new COverlayItem(true, 1, 1, ZWORLD_UNIT_NORMALISED, 0xFF0000FFu, 0xFFFFFFFFu, "badge");
             s.A->AddChild(item);
             s.Holder = item;
             s.Target = WorldTexture(s, "badge");
             // Makes sure that the item found its texture by name; otherwise the hit test after
             // the deletion would show nothing about a lost texture.
             ASSERT_EQ(item->GetTexture(), s.Target);
         },
         HostDeletes,
         [](CScene &s) {
             auto *item = static_cast<COverlayItem *>(s.Holder);
             item->Layout(nullptr, -1, 1, -1, 1, 1, 1);
             COverlayHit hit;
             ASSERT_TRUE(item->HitTest(nullptr, 0, 0, hit));
             // With the texture gone the hit carries no texel, and the colour is 0xFF0000FF, the
             // first of the two colours the item was built with.
             EXPECT_FALSE(hit.Texel);
             EXPECT_EQ(hit.Colour, 0xFF0000FFu);
         }},
        {"particle system's texture, swapped out and deleted",
         [](CScene &s) {
             s.A->AddTexture(Texture("fire"));
             auto *system = new CParticleSystem;
             system->SetTextureName("fire");
             s.A->AddNode(system);
             s.Holder = system;
             s.Target = WorldTexture(s, "fire");
             ASSERT_EQ(system->GetNamedTexture(), s.Target);
         },
         [](CScene &s) { SwappedOutThenDeleted(s, Texture("smoke")); },
         [](CScene &s) {
             auto *system = static_cast<CParticleSystem *>(s.Holder);
             CTestParticleDevice device;
             device.View.m[11] = -0.5f;
             system->StartEmitting();
             // The system is drawn at three clock values 40 apart, with the bounds updated after
             // each draw, so that time passes between draws and particles can appear.
             for (uint32_t clock : {1000u, 1040u, 1080u}) {
                 device.Clock = clock;
                 system->Draw(device);
                 system->UpdateBounds();
             }
             // Guards the loop below, which would pass without checking anything if no quad had
             // been queued. Each quad must carry the generated texture, and not the deleted fire
             // or the smoke that took its place.
             ASSERT_FALSE(device.Quads.empty());
             EXPECT_EQ(system->GetNamedTexture(), nullptr);
             for (const CParticleQuad &quad : device.Quads)
                 EXPECT_EQ(quad.Texture, system->GetGeneratedTexture());
         }},
        {"sprite's image, its world deleted", [](CScene &s) { BuildSprite(s, false); },
         [](CScene &s) { s.A.reset(); }, SpriteDrawn},
        {"sprite's image, an attachment of a replaced object container",
         [](CScene &s) { BuildSprite(s, true); }, ObjectContainerReplaced, SpriteDrawn},
        {"background's image, host deletes it",
         [](CScene &s) {
             auto *background = new CBackgroundNode(Texture("backdrop"), 0);
             s.A->SetBackground(background);
             // Uses up the change reported for setting the background, so that the change seen
             // after the deletion can come just from the loss of the image.
             background->TakeChanged();
             s.Holder = background;
             s.Target = background->GetImage();
         },
         HostDeletes,
         [](CScene &s) {
             auto *background = static_cast<CBackgroundNode *>(s.Holder);
             EXPECT_TRUE(background->TakeChanged());
             // The image is first used the way a drawing caller would use it, if one is still
             // answered, and the expectation that there is none follows.
             if (CTextureNode *image = background->GetImage()) {
                 EXPECT_NE(image->GetPixels(), nullptr);
             }
             EXPECT_EQ(background->GetImage(), nullptr);
         }},
        {"render surface's source, its world deleted",
         [](CScene &s) {
             CTextureNode *texture = Texture("wall");
             s.A->AddTexture(texture);
             s.Surface = std::make_unique<CTestSurface>(texture);
             // The surface has to update successfully once while the texture exists; the failed
             // update afterwards then shows that the source is gone.
             ASSERT_TRUE(s.Surface->UpdateFromSource());
         },
         [](CScene &s) { s.A.reset(); },
         [](CScene &s) {
             EXPECT_FALSE(s.Surface->UpdateFromSource());
             EXPECT_EQ(s.Surface->GetSource(), nullptr);
         }},
        {"mesh's material, host deletes it", BuildMeshOnMaterial, HostDeletes, MeshWritten},
        {"mesh's material, swapped out and deleted", BuildMeshOnMaterial,
         [](CScene &s) { SwappedOutThenDeleted(s, Material("other", 1)); }, MeshWritten},
        {"mesh's material, mesh moved and its first world deleted", BuildMeshOnMaterial,
         HolderMovedThenWorldDeleted, MeshWritten},
        {"clone's source, replaced and deleted",
         [](CScene &s) {
             auto *clone = new CCompressionMethod;
             clone->SetKind(ZWORLD_METHOD_MESH);
             clone->SetName("Clone");
             s.Methods->Append(clone);
             auto *source = new CMeshNode;
             auto *copy = new CMeshNode;
             // Both meshes get the same quad, so the second can be marked as a clone of the first.
             // The assertion after MarkClones confirms which of the two became the source.
             MakeQuad(*source, nullptr);
             MakeQuad(*copy, nullptr);
             source->SetLinkValue(3);
             s.A->AddNode(source);
             s.A->AddNode(copy);
             source->MarkClones(s.A->GetFirstNode(), *s.Methods);
             ASSERT_EQ(copy->GetCloneSource(), source);
             s.Holder = copy;
             s.Target = source;
         },
         [](CScene &s) {
             // ReplaceNode puts a plain scene node in the source's place and leaves the old node
             // to the caller, who deletes it in the next statement.
             s.A->ReplaceNode(static_cast<CSceneNode *>(s.Target), new CSceneNode);
             delete s.Target;
         },
         [](CScene &s) {
             auto *clone = static_cast<CMeshNode *>(s.Holder);
             // As the clone method writes it: the source's link value.
             if (CMeshNode *source = clone->GetCloneSource()) {
                 EXPECT_GE(source->GetLinkValue(), 0);
             }
             // Losing the source undoes the marking as a whole: the copy has neither a clone
             // source nor a compression method left.
             EXPECT_EQ(clone->GetCloneSource(), nullptr);
             EXPECT_EQ(clone->GetCompressionMethod(), nullptr);
         }},
        {"skin entry's bone, replaced and deleted", [](CScene &s) { BuildSkinnedMesh(s, false); },
         [](CScene &s) {
             s.A->ReplaceNode(static_cast<CSceneNode *>(s.Target), new CSceneNode);
             delete s.Target;
         },
         SkinWritten},
        {"skin entry's bone, an attachment of a replaced object container",
         [](CScene &s) { BuildSkinnedMesh(s, true); }, ObjectContainerReplaced, SkinWritten},
        {"world's material by index, swapped out and deleted",
         [](CScene &s) {
             CMaterialNode *material = Material("m", 3);
             s.A->AddMaterial(material);
             s.A->RegisterMaterial(material);
             ASSERT_EQ(s.A->GetMaterialByIndex(3), material);
             s.Target = material;
         },
         [](CScene &s) { SwappedOutThenDeleted(s, Material("other", 4)); },
         [](CScene &s) {
             if (CMaterialNode *material = s.A->GetMaterialByIndex(3)) {
                 EXPECT_EQ(material->GetName(), "m");
             }
             EXPECT_EQ(s.A->GetMaterialByIndex(3), nullptr);
         }},
        {"world's progress bar, host deletes its layer",
         [](CScene &s) {
             s.Target = s.A->GetProgressLayer();
             s.A->SetOwnProgress(0.5f, true);
         },
         HostDeletes,
         [](CScene &s) {
             // Both calls concern a bar whose layer has been deleted, and they come before the
             // checks so that they run on the lost links. Afterwards neither the layer nor the bar
             // item may be answered.
             s.A->SetProgressColour(0x00FF00);
             s.A->UpdateProgressBar(nullptr);
             EXPECT_EQ(s.A->GetProgressLayer(), nullptr);
             EXPECT_EQ(s.A->GetProgressBarItem(), nullptr);
         }},
        {"material manager's material, host deletes it",
         [](CScene &s) {
             BuildMeshOnMaterial(s);
             s.Manager = std::make_unique<CMaterialManager>(s.A.get());
             s.Manager->RegisterAll();
         },
         HostDeletes,
         [](CScene &s) {
             // The entry was registered while the material lived. Duplicating walks the remaining
             // mesh after the deletion, and no entry for the lost material may be left.
             s.Manager->DuplicateAll(s.A->GetFirstNode());
             EXPECT_TRUE(s.Manager->GetEntries().empty());
         }},
        {"material manager's mesh, host deletes it",
         [](CScene &s) {
             BuildMeshOnMaterial(s);
             // Here the mesh is the target, so Holder and Target are the same node and neither may
             // be used after the road. The checks go through OtherMesh, which shares the material.
             s.Target = s.Holder;
             s.OtherMesh = new CMeshObject;
             MakeQuad(*s.OtherMesh, static_cast<CMaterialNode *>(s.A->GetFirstMaterial()));
             s.A->AddNode(s.OtherMesh);
             s.Manager = std::make_unique<CMaterialManager>(s.A.get());
             s.Manager->RegisterAll();
         },
         HostDeletes,
         [](CScene &s) {
             CMaterialNode *material = s.A->GetFirstMaterial();
             // Two meshes used the material at registration. Just one is left, so the material
             // counts as used within OtherMesh alone; a remembered use by the deleted mesh would
             // make this false.
             EXPECT_TRUE(s.Manager->IsUsedOnlyWithin(s.OtherMesh, material));
             EXPECT_EQ(s.Manager->GetMaterialForMesh(s.OtherMesh), material);
         }},
        {"material manager's world, deleted",
         [](CScene &s) {
             BuildMeshOnMaterial(s);
             s.Manager = std::make_unique<CMaterialManager>(s.A.get());
             s.Manager->RegisterAll();
         },
         [](CScene &s) { s.A.reset(); },
         [](CScene &s) {
             // The manager outlives the world it was made for, so registering again and flushing
             // have to work with no world and leave no entries.
             s.Manager->RegisterAll();
             s.Manager->Flush();
             EXPECT_TRUE(s.Manager->GetEntries().empty());
         }},
    };
    return cases;
}

} // namespace

TEST(NodeLinks, HolderNamesNoDeletedTarget)
{
    for (const CHolderCase &c : HolderCases()) {
        SCOPED_TRACE(c.Name);
        CScene scene;
        c.Build(scene);
        // A failed ASSERT in a build step returns from that function alone, so the test has to ask
        // for it here. Going on would run the road on pointers that may not have been set. The
        // return also skips the cases that follow.
        if (::testing::Test::HasFatalFailure())
            return;
        c.Road(scene);
        c.Use(scene);
    }
}

namespace {

// What a drawn material shows that depends on its textures.
struct CMaterialLook
{
    uint32_t LayerMask;
    uint32_t RenderState;
    uint32_t PackedDiffuse;
    uint32_t PackedTextureWeight;
    bool BumpMap;
    std::vector<uint32_t> DiffuseRamp;
    std::vector<uint32_t> SpecularRamp;

    // Compares all fields, the ramps entry by entry, and also supplies the != that ASSERT_NE
    // needs.
    bool operator==(const CMaterialLook &) const = default;
};

CMaterialLook LookOf(const CMaterialNode &material)
{
    // Both ramps are copied, 256 entries each, so a look taken earlier stays as it was while the
    // material changes.
    return {material.GetLayerMask(),
            material.GetRenderState(),
            material.GetPackedDiffuse(),
            material.GetPackedTextureWeight(),
            material.GetBumpMap() != nullptr,
            std::vector<uint32_t>(material.GetDiffuseRamp(), material.GetDiffuseRamp() + 256),
            std::vector<uint32_t>(material.GetSpecularRamp(), material.GetSpecularRamp() + 256)};
}

// Lets a failed comparison print readable values. The ramps are left out, so two looks that differ
// in their ramps alone print the same text. The switch back to decimal keeps the hexadecimal
// format from leaking into later output.
std::ostream &operator<<(std::ostream &out, const CMaterialLook &look)
{
    return out << "mask " << look.LayerMask << " state " << std::hex << look.RenderState << " diffuse "
               << look.PackedDiffuse << " weight " << look.PackedTextureWeight << std::dec << " bump map "
               << look.BumpMap;
}

// A material naming three textures, with colours and factors that make its
// look depend on them.
CMaterialNode *LookedMaterial()
{
    CMaterialNode *material = Material("m", 0);
    material->SetShadingType(ZWORLD_SHADING_PHONG);
    material->SetColorA(0.2f, 1, 0.5f, 0.25f);
    material->SetColorB(0.9f, 0.8f, 0.6f, 0.4f);
    material->SetColorC(0.5f, 1, 1, 1);
    material->SetFactorC(0.5f);
    material->SetFactorF(2.0f);
    material->SetFactorG(0.3f);
    material->SetTextureName("wood");
    material->SetSecondTextureName("bumps");
    material->SetThirdTextureName("sky");
    return material;
}

// One frame's worth of work on a material: the update comes first and the blending is set up from
// its result. A look is meant to be taken after both.
void Draw(CMaterialNode &material)
{
    material.Update();
    material.SetupBlending();
}

} // namespace

TEST(NodeLinks, MaterialWithoutItsTextureLooksAsOneThatNeverHadItAndBindsAgain)
{
    struct Case
    {
        const char *Name;
        std::vector<const char *> Gone;
        bool Swapped;
    };
    const Case cases[] = {
        {"texture deleted", {"wood"}, false},
        {"bump texture deleted", {"bumps"}, false},
        {"reflection texture swapped out and deleted", {"sky"}, true},
        {"all three swapped out and deleted", {"wood", "bumps", "sky"}, true},
    };
    const char *const names[] = {"wood", "bumps", "sky"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        auto gone = [&c](const char *name) {
            // The names are compared as text, because comparing two char pointers would compare
            // addresses.
            return std::find_if(c.Gone.begin(), c.Gone.end(),
                                [name](const char *g) { return std::string(g) == name; }) != c.Gone.end();
        };
        CWorldContainer world;
        CMaterialNode *material = LookedMaterial();
        world.AddMaterial(material);
        for (const char *name : names)
            world.AddTexture(Texture(name));
        Draw(*material);
        const CMaterialLook bound = LookOf(*material);
        ASSERT_EQ(bound.LayerMask, 7u);
        ASSERT_TRUE(bound.BumpMap);

        // The twin never had the textures that go.
        CWorldContainer twinWorld;
        CMaterialNode *twin = LookedMaterial();
        twinWorld.AddMaterial(twin);
        for (const char *name : names)
            if (!gone(name))
                twinWorld.AddTexture(Texture(name));
        Draw(*twin);
        const CMaterialLook without = LookOf(*twin);
        // If the twin looked the same as the fully bound material, the comparisons below would
        // pass even if losing a texture had no effect.
        ASSERT_NE(without, bound);

        for (const char *name : c.Gone) {
            CTextureNode *texture = FindTexture(world, name);
            if (c.Swapped)
                texture->SwapWith(Texture("stand-in"));
            else
                texture->Detach();
            delete texture;
        }
        // At once, before the next update: what is read between frames.
        EXPECT_EQ(material->GetLayerMask(), without.LayerMask);
        // Just part of the look has to be right straight after the deletion. The texture weight
        // and the two ramps are compared after the next draw, and the material reports itself as
        // not prepared until then.
        EXPECT_EQ(material->GetRenderState(), without.RenderState);
        EXPECT_EQ(material->GetPackedDiffuse(), without.PackedDiffuse);
        EXPECT_EQ(material->GetBumpMap() != nullptr, without.BumpMap);
        EXPECT_FALSE(material->IsPrepared());
        Draw(*material);
        EXPECT_EQ(LookOf(*material), without);
        EXPECT_EQ(material->GetTexture() != nullptr, !gone("wood"));
        EXPECT_EQ(material->GetBumpTexture() != nullptr, !gone("bumps"));
        EXPECT_EQ(material->GetReflectionTexture() != nullptr, !gone("sky"));

        // Textures of the names arrive: bound again as they come.
        for (const char *name : c.Gone)
            world.AddTexture(Texture(name));
        Draw(*material);
        // Coming back to the full first look, ramps included, shows that losing the textures did
        // not disturb the names, colours and factors set on the material.
        EXPECT_EQ(LookOf(*material), bound);
        EXPECT_EQ(material->GetTexture(), FindTexture(world, "wood"));
        EXPECT_EQ(material->GetBumpTexture(), FindTexture(world, "bumps"));
        EXPECT_EQ(material->GetReflectionTexture(), FindTexture(world, "sky"));
    }
}

TEST(NodeLinks, MaterialBindsAnotherTextureOfTheNameAtTheNextUpdate)
{
    CWorldContainer world;
    CMaterialNode *material = LookedMaterial();
    world.AddMaterial(material);
    CTextureNode *first = Texture("wood");
    CTextureNode *second = Texture("wood");
    world.AddTexture(first);
    world.AddTexture(second);
    Draw(*material);
    // With two textures of the name the one added last is bound. Deleting it leaves the material
    // with none at first, although the other is still in the world; the next update falls back to
    // that one.
    ASSERT_EQ(material->GetTexture(), second);

    second->Detach();
    delete second;
    EXPECT_EQ(material->GetTexture(), nullptr);
    Draw(*material);
    EXPECT_EQ(material->GetTexture(), first);
    EXPECT_EQ(material->GetLayerMask() & 1u, 1u);
}

TEST(NodeLinks, TextureInEffectReplacedByAnotherOfTheNameIsNotDrawnWithUntilTheNextUpdate)
{
    struct Case
    {
        const char *Name;
        const char *TextureName;
        // The bit of the layer mask and of the render state it is drawn with.
        uint32_t Layer;
    };
    const Case cases[] = {{"texture", "wood", 1u}, {"reflection texture", "sky", 2u}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        CWorldContainer world;
        CMaterialNode *material = LookedMaterial();
        world.AddMaterial(material);
        CTextureNode *first = Texture(c.TextureName);
        world.AddTexture(first);
        Draw(*material);
        const CMaterialLook bound = LookOf(*material);
        ASSERT_EQ(bound.LayerMask & c.Layer, c.Layer);
        ASSERT_EQ(bound.RenderState & c.Layer, c.Layer);

        // The replacement is already in the world when the first texture goes, so the material
        // could have a texture of the name at once. Its bit must still be clear, since the last
        // update was made with the deleted one.
        CTextureNode *second = Texture(c.TextureName);
        world.AddTexture(second);
        first->Detach();
        delete first;
        // Between frames nothing claims the texture the last update drew with.
        EXPECT_EQ(material->GetLayerMask() & c.Layer, 0u);
        EXPECT_EQ(material->GetRenderState() & c.Layer, 0u);
        EXPECT_FALSE(material->IsPrepared());
        Draw(*material);
        // The second texture has the same pixels as the first, so the whole look has to return,
        // and not just the bit.
        EXPECT_EQ(LookOf(*material), bound);
        EXPECT_EQ(c.Layer == 1u ? material->GetTexture() : material->GetReflectionTexture(), second);
    }
}

TEST(NodeLinks, MaterialMovedToAnotherWorldTakesThatWorldsTextures)
{
    struct Case
    {
        const char *Name;
        bool SecondHasTexture;
        // Swapped with a material of the second world, not detached and added.
        bool Swapped;
    };
    const Case cases[] = {{"second world has a texture of the name", true, false},
                          {"second world has none until later", false, false},
                          {"swapped in, second world has a texture of the name", true, true},
                          {"swapped in, second world has none until later", false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        // The first world is held by pointer so that it can be deleted halfway through, after the
        // material has moved out.
        auto first = std::make_unique<CWorldContainer>();
        CWorldContainer second;
        CMaterialNode *material = LookedMaterial();
        first->AddMaterial(material);
        first->AddTexture(Texture("wood"));
        Draw(*material);
        ASSERT_EQ(material->GetTexture(), FindTexture(*first, "wood"));
        if (c.SecondHasTexture)
            second.AddTexture(Texture("wood"));

        if (c.Swapped) {
            CMaterialNode *standIn = Material("other", 1);
            second.AddMaterial(standIn);
            material->SwapWith(standIn);
        } else {
            material->Detach();
            second.AddMaterial(material);
        }
        // Checked before any update and while the first world still has its wood: the answer must
        // be the second world's texture, or null where that world has none. Deleting the first
        // world afterwards must change nothing.
        EXPECT_EQ(material->GetTexture(), FindTexture(second, "wood"));
        first.reset();
        Draw(*material);
        EXPECT_EQ(material->GetLayerMask() & 1u, c.SecondHasTexture ? 1u : 0u);

        if (!c.SecondHasTexture) {
            // A texture that arrives later is bound as it is added, before the next update. The
            // layer bit is checked after the draw that follows.
            second.AddTexture(Texture("wood"));
            EXPECT_EQ(material->GetTexture(), FindTexture(second, "wood"));
        }
        Draw(*material);
        EXPECT_EQ(material->GetLayerMask() & 1u, 1u);
    }
}

// A node swapped out of the world and deleted: the world's dispatch of a
// new texture and of a frame must not reach it.
TEST(NodeLinks, SwappedOutNodeIsNotCalledOnceDeleted)
{
    struct Case
    {
        const char *Name;
        // Puts the node into the world and swaps it out; answers it.
        std::function<CChunkNode *(CWorldContainer &)> SwapOut;
    };
    const Case cases[] = {
        {"material swapped with another",
         [](CWorldContainer &world) -> CChunkNode * {
             CMaterialNode *material = LookedMaterial();
             world.AddMaterial(material);
             material->SwapWith(Material("other", 1));
             return material;
         }},
        {"particle system replaced",
         [](CWorldContainer &world) -> CChunkNode * {
             auto *system = new CParticleSystem;
             system->SetTextureName("wood");
             world.AddNode(system);
             world.ReplaceNode(system, new CSceneNode);
             return system;
         }},
        {"overlay item swapped with another",
         [](CWorldContainer &world) -> CChunkNode * {
             auto *item =
                 new COverlayItem(true, 1, 1, ZWORLD_UNIT_NORMALISED, 0xFFFFFFFFu, 0xFFFFFFFFu, "wood");
             world.AddChild(item);
             item->SwapWith(new COverlayItem);
             return item;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        CWorldContainer world;
        // A texture of a name that none of the nodes asks for, so they are swapped out while still
        // waiting for wood.
        world.AddTexture(Texture("other"));
        CChunkNode *node = c.SwapOut(world);
        // Having no root shows that the swap took the node fully out of the world, which the
        // delete in the next statement relies on.
        EXPECT_EQ(node->GetRoot(), nullptr);
        delete node;
        world.AddTexture(Texture("wood"));
        // Adding wood and running a frame are the two moments at which the world could still call
        // the deleted node, which had asked for that very name. The last assertion confirms that
        // the texture did arrive, so the first of them took place.
        world.Tick();
        ASSERT_NE(FindTexture(world, "wood"), nullptr);
    }
}
