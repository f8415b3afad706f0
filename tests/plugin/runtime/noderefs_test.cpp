// No node keeps a pointer to a node that is gone. Each row names a kind that
// refers to another node (a material to its texture, a sprite to its image,
// a view to its camera, ...) and a road by which that target goes: deleted
// by a failing read, by a container that takes its container's place,
// detached and deleted by the host, swapped or replaced and then deleted, or
// deleted with its world after the referrer moved to another world. The
// world is built as a host builds it (a world file written for the row and
// loaded as a host loads it, or nodes added as a host adds them); after the
// target went, the world draws on the software device and on the Direct3D
// device, a pointer picks, the container ticks, the world saves and, where
// the export reads the kind, the export's writer walks the materials. Under
// AddressSanitizer a pointer left behind reads freed memory; every row also
// checks that the referrer no longer names the gone node.

#include "stepworld.h"

#include "containers.h"
#include "hostload.h"
#include "hotspot.h"
#include "inputevents.h"
#include "meshobject.h"
#include "overlay.h"
#include "particlesystem.h"
#include "smtestrenderwindow.h"
#include "smtestsupport.h"
#include "spritelayer.h"
#include "worldfiles.h"
#include "worldtesting.h"
#include "worldview.h"
#include "worldwriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int W = 160, H = 120;
constexpr uint32_t BACKGROUND = 0x204060u;
constexpr uint32_t STEP_MS = 50;

// The kinds that refer to another node.
enum class ERef
{
    Material,     // its texture
    Sprite,       // its image
    Overlay,      // an overlay item's texture
    Hotspot,      // its texture
    Particles,    // a particle system's named texture
    Background,   // a background's image (a texture made of its images)
    MeshMaterial, // a mesh's triangles' material
    Clicked,      // the world's clicked node
    Picked,       // the node a pick answers
    ViewScene,    // a view's scene
    ViewCamera,   // a view's camera node
};

// How the target goes.
enum class ERoad
{
    FailingRead,       // a read that fails deletes it
    ReplacedContainer, // a second object container replaces the one it hangs on
    Deleted,           // the host detaches and deletes it
    Swapped,           // CChunkNode::SwapWith puts another in its place; then deleted
    Replaced,          // CWorldContainer::ReplaceNode puts another in its place; then deleted
    WorldDeleted,      // the referrer moved to another world; the first world deleted
};

struct CRefRow
{
    const char *Name;
    ERef Kind;
    ERoad Road;
};

// A checker of two strong colours in 2 x 2 cells, so that a textured quad
// shows both and an untextured one neither.
std::vector<uint8_t> CheckerPixels(uint32_t side)
{
    std::vector<uint8_t> pixels(size_t(side) * side * 4);
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x) {
            uint8_t *p = &pixels[(size_t(y) * side + x) * 4];
            const bool light = ((x / 2) + (y / 2)) % 2 == 0;
            p[0] = light ? 0x20 : 0xE0;
            p[1] = light ? 0xE0 : 0x30;
            p[2] = light ? 0xF0 : 0x20;
            p[3] = 0xFF;
        }
    return pixels;
}

CTextureNode *Checker(const char *name)
{
    auto *texture = new CTextureNode(8, 8, CheckerPixels(8));
    texture->SetName(name);
    return texture;
}

CMaterialNode *TexturedMaterial(const char *name, const char *texture)
{
    auto *material = new CMaterialNode;
    material->SetName(name);
    material->SetShadingType(ZWORLD_SHADING_GOURAUD);
    material->SetColorA(0.3f, 1, 1, 1);
    material->SetColorB(0.7f, 1, 1, 1);
    material->SetTextureName(texture);
    material->SetIndex(0);
    return material;
}

// A plain quad in the material, as a file gives it: stored raw, so that it
// reads back as made.
CMeshObject *PlainQuad(CMaterialNode *material)
{
    auto *mesh = new CMeshObject;
    mesh->SetName("Plain");
    SetQuadGeometry(mesh, material);
    mesh->RecomputeBoundingBox();
    mesh->SetGeometryCompression(false, 0, 0);
    return mesh;
}

// ---------------------------------------------------------------------------
// The two world files whose reading leaves a material bound to a texture
// the reading deleted. Both hold a material "m" naming the texture "t", the
// texture and a plain quad in that material.

std::vector<uint8_t> MaterialPayload()
{
    std::unique_ptr<CMaterialNode> material(TexturedMaterial("m", "t"));
    return PayloadOf(*material);
}

std::vector<uint8_t> TexturePayload()
{
    const std::vector<uint8_t> pixels = CheckerPixels(8);
    CRgbImageNode texture("t", 8, 8, pixels.data());
    return PayloadOf(texture);
}

std::vector<uint8_t> QuadPayload()
{
    std::unique_ptr<CMaterialNode> material(TexturedMaterial("m", "t"));
    std::unique_ptr<CMeshObject> mesh(PlainQuad(material.get()));
    return PayloadOf(*mesh);
}

std::vector<uint8_t> SceneName()
{
    std::vector<uint8_t> name;
    PutString(name, "s");
    return name;
}

// Plain records only: the material, an object container with the texture as
// its attachment, then a second object container (holding the quad), which
// takes the first one's place: the world deletes the first with its
// attachment.
std::vector<std::vector<uint8_t>> ReplacedContainerRecords()
{
    // Ids in record order: 1 the material container, 2 the material, 3 the
    // first object container, 4 the texture, 5 the second container.
    std::vector<uint8_t> texture = NodeRecord("CI24", 3, TexturePayload());
    texture[12] = ZMODEL_RECORD_ATTACHMENT;
    return {NodeRecord("MAT ", 0),
            NodeRecord("MATN", 1, MaterialPayload()),
            NodeRecord("OBJ ", 0, SceneName()),
            texture,
            NodeRecord("OBJ ", 0, SceneName()),
            NodeRecord("MESH", 5, QuadPayload())};
}

// The carried referrer of the failing master: a material whose container
// comes first, or an overlay item whose render layer comes first.
std::vector<uint8_t> ReferrerRecord(ERef kind, uint32_t parent)
{
    if (kind == ERef::Overlay) {
        COverlayItem item(true, 0.0f, 0.3f, ZWORLD_UNIT_PIXELS_WIDTH, 0xFFFFFFFFu, 0xFFFFFFFFu, "t");
        return NodeRecord("STRI", parent, PayloadOf(item));
    }
    return NodeRecord("MATN", parent, MaterialPayload());
}

std::vector<uint8_t> ReferrerParentRecord(ERef kind)
{
    if (kind == ERef::Overlay) {
        CRenderLayer layer;
        layer.SetOrder(6000);
        return NodeRecord("RLYR", 0, PayloadOf(layer));
    }
    return NodeRecord("MAT ", 0);
}

// A master whose slots are a texture container whose list entry is cut
// short (its read fails when the master ends), the texture below it and the
// referrer (a material naming the texture), which binds the texture as it
// is read; the master's end deletes the failed container with the texture.
// The master reads what waited for its whole payload in slot order: the
// container has the last slot, though its header comes first. The object
// container comes before the master, the quad after it, once the material
// is there.
std::vector<std::vector<uint8_t>> FailedMasterSlotRecords(ERef kind = ERef::Material)
{
    // Ids: 1 the referrer's parent, 2 the object container, 3 the master;
    // the carried nodes take 4 (texture container), 5 (texture) and 6 (the
    // referrer) as their headers come.
    std::vector<uint8_t> list;
    PutTag(list, "MAGN");
    PutU32(list, 1);
    const std::vector<uint8_t> container = NodeRecord("TXTR", 0, list);
    CMasterPackets master(3);
    master.Packet(2, std::vector<uint8_t>(container.begin(), container.end() - 2));
    master.Packet(0, NodeRecord("CI24", 4, TexturePayload()));
    master.Packet(1, ReferrerRecord(kind, 1));
    // Slot 2 stays open: the master's end ends it.
    master.End(0);
    master.End(1);
    return {ReferrerParentRecord(kind), NodeRecord("OBJ ", 0, SceneName()),
            NodeRecord("MSTR", 0, master.Bytes), NodeRecord("MESH", 2, QuadPayload())};
}

// ---------------------------------------------------------------------------
// A world as a host drives it: its clock, a camera four units in front of the
// origin and a view on each device.

class CHostWorld
{
  public:
    CHostWorld()
    {
        auto *camera = new CCameraNode;
        camera->SetName("Camera");
        CMatrix4 eye;
        eye.SetTranslation(CVector3(0, 0, 4));
        camera->SetMatrix(eye.m);
        World->GetContainer()->AddNode(camera);
        CameraShape = camera;
        Camera = camera->GetRuntime();
        Views[0] = World->Frames().AddView(&Windows[0], 1, ZRENDER_DISPLAY_PALETTE);
        Views[1] = World->Frames().AddView(&Windows[1], 1, ZRENDER_DISPLAY_DIRECT3D);
        for (CWorldView *view : Views)
            view->SetCameraNode(Camera);
    }

    // Steps and draws both views.
    void Step(CHandClock &clock, int frames = 1)
    {
        for (int i = 0; i < frames; ++i) {
            clock.Ms += STEP_MS;
            World->Frames().Step(true, true);
        }
    }

    uint32_t At(int view, int x, int y) const { return Windows[view].Pixel(x, y) & 0xFFFFFFu; }

    std::unique_ptr<CStepWorld> World = std::make_unique<CStepWorld>();
    SMTestRenderWindow Windows[2] = {{W, H}, {W, H}};
    CWorldView *Views[2] = {};
    CCameraNode *CameraShape = nullptr;
    CMovableCamera *Camera = nullptr;
};

class NodeRefs : public ::testing::TestWithParam<CRefRow>
{
  protected:
    void SetUp() override
    {
        if (!DisplayAvailable(ZRENDER_DISPLAY_DIRECT3D))
            GTEST_SKIP() << "no off-screen GL context";
        StartRenderSystem();
        Host = std::make_unique<CHostWorld>();
    }

    CWorldContainer &Container() const { return *Host->World->GetContainer(); }

    // The host's own world: the background, the texture "t", the material
    // "m" and a quad in the material at the origin. Only a material row's
    // material names "t"; the others name "q", so that nothing but the
    // row's referrer binds the row's target. The referrer of the row is
    // added by the row.
    void BuildScene(CHostWorld &host, bool textureOnObjects)
    {
        CWorldContainer &container = *host.World->GetContainer();
        container.SetBackground(new CBackgroundNode(BACKGROUND));
        Texture = Checker("t");
        const bool materialRow = GetParam().Kind == ERef::Material;
        CMaterialNode *material = TexturedMaterial("m", materialRow ? "t" : "q");
        Material = material;
        container.AddMaterial(material);
        QuadShape = MakeQuadMesh(material);
        QuadShape->SetName("Quad");
        container.AddNode(QuadShape);
        Quad = QuadShape->GetRuntime();
        if (textureOnObjects)
            container.GetObjectContainer()->AddAttachment(Texture);
        else
            container.AddTexture(Texture);
        CTextureNode *own = Texture;
        if (!materialRow) {
            own = Checker("q");
            container.AddTexture(own);
        }
        material->ResolveTexture(own);
    }

    void Start(CHostWorld &host)
    {
        host.World->Initialize();
        host.World->SetRunning(true, false);
    }

    // The row's world and its referrer; what the referrer refers to is the
    // target.
    void Build()
    {
        const CRefRow &row = GetParam();
        if (row.Road == ERoad::FailingRead ||
            (row.Kind == ERef::Material && row.Road == ERoad::ReplacedContainer)) {
            LoadShape(row.Road == ERoad::FailingRead ? FailedMasterSlotRecords(row.Kind)
                                                     : ReplacedContainerRecords());
            return;
        }
        const bool onObjects = row.Road == ERoad::ReplacedContainer &&
                               (row.Kind == ERef::Sprite || row.Kind == ERef::MeshMaterial);
        BuildScene(*Host, onObjects);
        if (row.Kind == ERef::MeshMaterial && onObjects) {
            // The material hangs on the object container too.
            Material->Detach();
            Container().GetObjectContainer()->AddAttachment(Material);
        }
        CWorldContainer &container = Container();
        switch (row.Kind) {
        case ERef::Material:
        case ERef::MeshMaterial:
            break;
        case ERef::Sprite:
            Sprite = Host->World->GetSpriteLayer()->AddSprite(0.1f, 0.1f, Texture);
            Sprite->SetActive(true);
            Sprite->SetVisible(true);
            break;
        case ERef::Overlay: {
            auto *layer = new CRenderLayer;
            layer->SetPersistent(false);
            layer->SetOrder(6000);
            container.AddChild(layer);
            Item =
                new COverlayItem(true, 0.0f, 0.3f, ZWORLD_UNIT_PIXELS_WIDTH, 0xFFFFFFFFu, 0xFFFFFFFFu, "t");
            layer->AddChild(Item);
            break;
        }
        case ERef::Hotspot:
            Hotspot = new CHotspotNode;
            Hotspot->SetName("Spot");
            Hotspot->SetTextureName("t");
            Hotspot->SetPosition(0.0f, 0.0f);
            Hotspot->SetExtent(1.0f, 1.0f);
            Host->World->AddObject(Hotspot, nullptr);
            break;
        case ERef::Particles: {
            Particles = new CParticleSystem;
            Particles->SetTextureName("t");
            Particles->SetSpeed(1.0f);
            Particles->SetLifetime(1.0f);
            Particles->SetParticlesPerSecond(20.0f);
            Particles->SetSize(0.2f);
            Particles->SetRandomSeed(7);
            container.AddNode(Particles);
            break;
        }
        case ERef::Background: {
            // The background's own image, apart from the texture list.
            Image = Checker("b");
            container.SetBackground(new CBackgroundNode(Image, 1));
            break;
        }
        case ERef::Clicked:
        case ERef::Picked:
            break;
        case ERef::ViewScene:
            for (CWorldView *view : Host->Views)
                view->SetScene(container.GetObjectContainer());
            break;
        case ERef::ViewCamera:
            break;
        }
        Start(*Host);
        if (Particles)
            Particles->StartEmitting();
        Host->Step(Clock, 3);
        // What the host does with the running world before the target goes:
        // a click on the quad (the world's clicked node) and a pick there
        // (the hook's picked node; a hotspot binds its texture).
        const int x = W / 2, y = H / 2;
        if (row.Kind == ERef::Clicked) {
            Host->World->Input().OnWindowMessage(
                &Host->Windows[0],
                Pointer(CWorldInputEvent::ButtonDown, x, y, ZRUNTIME_BUTTON_LEFT, ZRUNTIME_BUTTON_LEFT));
            Host->World->Input().OnWindowMessage(
                &Host->Windows[0], Pointer(CWorldInputEvent::ButtonUp, x, y, ZRUNTIME_BUTTON_LEFT, 0));
            Host->Step(Clock);
            ASSERT_EQ(Host->World->Clicked.size(), 1u);
        }
        for (CWorldView *view : Host->Views)
            Host->World->Frames().PickNode(view, int16_t(x), int16_t(y));
    }

    // Loads the file of the records as a host does, its camera placed
    // before the load.
    void LoadShape(const std::vector<std::vector<uint8_t>> &records)
    {
        const std::string path = Folder.File("shape.zo");
        WriteWorldFile(path, records);
        EXPECT_TRUE(LoadWorldFile(*Host->World, path));
        Material = Container().FindMaterial("m");
        for (CChunkNode *layer = Container().GetFirstChild(); layer; layer = layer->GetNextSibling())
            if (layer->HasTag(ZWORLD_TAG_LAYER) && layer->GetFirstChild())
                Item = dynamic_cast<COverlayItem *>(layer->GetFirstChild());
    }

    // The node the row's referrer refers to, and the referrer's view of it.
    CChunkNode *TargetChunk() const
    {
        switch (GetParam().Kind) {
        case ERef::Material:
        case ERef::Sprite:
        case ERef::Overlay:
        case ERef::Hotspot:
        case ERef::Particles:
            return Texture;
        case ERef::Background:
            return Image;
        case ERef::MeshMaterial:
            return Material;
        case ERef::Clicked:
        case ERef::Picked:
            return QuadShape;
        case ERef::ViewScene:
            return Container().GetObjectContainer();
        case ERef::ViewCamera:
            return Host->CameraShape;
        }
        return nullptr;
    }

    // What the referrer names now.
    std::vector<const void *> Named()
    {
        std::vector<const void *> named;
        switch (GetParam().Kind) {
        case ERef::Material:
            named = {Material->GetTexture()};
            break;
        case ERef::Sprite:
            named = {Sprite->GetWidthSource()};
            break;
        case ERef::Overlay:
            named = {Item->GetTexture()};
            break;
        case ERef::Hotspot:
            named = {Hotspot->GetTexture()};
            break;
        case ERef::Particles:
            named = {Particles->GetNamedTexture()};
            break;
        case ERef::Background:
            if (CBackgroundNode *background = Container().GetBackground())
                named = {background->GetImage(), background->GetGreyImage()};
            break;
        case ERef::MeshMaterial:
            for (int32_t i = 0; i < MovedQuad()->GetPolygonCount(); ++i)
                named.push_back(MovedQuad()->GetPolygons()[i].Material);
            break;
        case ERef::Clicked:
            // The registry's clicked object; the world's own clicked node is
            // handed out once, at the end.
            AddMovable(named, Host->World->ClickedObject);
            break;
        case ERef::Picked:
            // What a pointer at the quad's place picks.
            for (CWorldView *view : Host->Views)
                AddMovable(named, Host->World->Frames().PickNode(view, int16_t(W / 2), int16_t(H / 2)));
            break;
        case ERef::ViewScene:
            for (CWorldView *view : Host->Views)
                named.push_back(view->GetScene());
            break;
        case ERef::ViewCamera:
            for (CWorldView *view : Host->Views)
                AddMovable(named, view->GetCameraNode());
            break;
        }
        return named;
    }

    // A named node and, while it is not one of the gone ones, its shape.
    void AddMovable(std::vector<const void *> &named, CNamedNode *node) const
    {
        if (!node)
            return;
        named.push_back(node);
        if (std::find(Gone.begin(), Gone.end(), node) != Gone.end())
            return;
        if (auto *movable = dynamic_cast<CMovable *>(node))
            named.push_back(movable->GetShape());
    }

    CMeshObject *MovedQuad() const { return QuadShape; }

    // A node of the target's kind that can take its place.
    CChunkNode *Substitute() const
    {
        switch (GetParam().Kind) {
        case ERef::MeshMaterial:
            return TexturedMaterial("m", "t");
        case ERef::Background:
            return Checker("b");
        case ERef::Clicked:
        case ERef::Picked: {
            CMeshNode *mesh = MakeQuadMesh(Material);
            mesh->SetName("Quad");
            return mesh;
        }
        case ERef::ViewScene:
            return CreateObjectContainer();
        case ERef::ViewCamera: {
            auto *camera = new CCameraNode;
            camera->SetName("Camera");
            return camera;
        }
        default:
            return Checker("t");
        }
    }

    // The row's road; the named node of a scene target goes with its shape
    // where the host deletes it.
    void Go(CChunkNode *target)
    {
        const CRefRow &row = GetParam();
        switch (row.Road) {
        case ERoad::FailingRead:
            break;
        case ERoad::ReplacedContainer:
            Container().AddChild(CreateObjectContainer());
            break;
        case ERoad::Deleted:
            if (row.Kind == ERef::Clicked || row.Kind == ERef::Picked)
                Host->World->DeleteObject(Quad);
            else if (row.Kind == ERef::ViewCamera)
                Host->World->DeleteObject(Host->Camera);
            else {
                target->Detach();
                delete target;
            }
            break;
        case ERoad::Swapped:
            target->SwapWith(Substitute());
            delete target;
            break;
        case ERoad::Replaced:
            Container().ReplaceNode(dynamic_cast<CSceneNode *>(target), Substitute());
            delete target;
            break;
        case ERoad::WorldDeleted:
            MoveToSecondWorld();
            Host.reset();
            Host = std::move(Second);
            break;
        }
    }

    // The referrer leaves the host's world for a second one, which has no
    // texture "t" and no material "m".
    void MoveToSecondWorld()
    {
        Second = std::make_unique<CHostWorld>();
        CWorldContainer &second = *Second->World->GetContainer();
        second.SetBackground(new CBackgroundNode(BACKGROUND));
        switch (GetParam().Kind) {
        case ERef::Material:
            Material->Detach();
            second.AddMaterial(Material);
            // A quad in the moved material, so that it is drawn.
            QuadShape = MakeQuadMesh(Material);
            second.AddNode(QuadShape);
            break;
        case ERef::Overlay: {
            CChunkNode *layer = Item->GetParent();
            layer->Detach();
            second.AddChild(layer);
            break;
        }
        case ERef::Particles:
            Particles->Detach();
            second.AddNode(Particles);
            break;
        case ERef::MeshMaterial:
            QuadShape->Detach();
            second.AddNode(QuadShape);
            break;
        default:
            break;
        }
        Start(*Second);
    }

    // After the target went: a frame on both devices, a pick, a tick, a save
    // and, for materials, the export's writer.
    void Use()
    {
        CWorld &world = *Host->World;
        Host->Step(Clock, 2);
        for (CWorldView *view : Host->Views)
            world.Frames().PickNode(view, int16_t(W / 2), int16_t(H / 2));
        Container().Tick();
        EXPECT_TRUE(world.SaveToFile(Folder.File("saved.zo").c_str()));
        const ERef kind = GetParam().Kind;
        if (kind == ERef::Material || kind == ERef::MeshMaterial)
            WriteExportWorld(Folder.File("export.zo"), Container(), CExportGlobals{});
    }

    CHandClock Clock;
    SMTempFolder Folder;
    std::unique_ptr<CHostWorld> Host;
    std::unique_ptr<CHostWorld> Second;
    CTextureNode *Texture = nullptr;
    CTextureNode *Image = nullptr;
    CMaterialNode *Material = nullptr;
    CMeshNode *QuadShape = nullptr;
    CMovableMesh *Quad = nullptr;
    CSprite *Sprite = nullptr;
    COverlayItem *Item = nullptr;
    CHotspotNode *Hotspot = nullptr;
    CParticleSystem *Particles = nullptr;
    // The nodes the row's road deleted.
    std::vector<const void *> Gone;
};

TEST_P(NodeRefs, NoReferrerKeepsAGoneNode)
{
    Build();
    if (HasFatalFailure())
        return;
    const CRefRow &row = GetParam();
    const bool fileShape = row.Road == ERoad::FailingRead ||
                           (row.Kind == ERef::Material && row.Road == ERoad::ReplacedContainer);
    if (fileShape) {
        // The file's texture was read, bound and deleted while loading.
        ASSERT_TRUE(row.Kind == ERef::Material ? Material != nullptr : Item != nullptr);
    } else {
        CChunkNode *target = TargetChunk();
        ASSERT_NE(target, nullptr);
        std::vector<const void *> before = Named();
        // The host heard of the click: the world holds that node.
        if (row.Kind == ERef::Clicked)
            AddMovable(before, Host->World->Clicked.back());
        // A row whose referrer did not bind its target tests nothing.
        ASSERT_NE(std::find(before.begin(), before.end(), target), before.end())
            << "the referrer is not bound";
        Gone = {target};
        // The host deletes the named node with its shape.
        if (row.Road == ERoad::Deleted && (row.Kind == ERef::Clicked || row.Kind == ERef::Picked))
            Gone.push_back(Quad);
        if (row.Road == ERoad::Deleted && row.Kind == ERef::ViewCamera)
            Gone.push_back(Host->Camera);
        TNodeLink<CChunkNode> watch;
        watch = target;
        Go(target);
        EXPECT_EQ(watch.Get(), nullptr) << "the target is still there";
        for (const void *named : Named())
            for (const void *gone : Gone)
                EXPECT_NE(named, gone) << "right after it went";
    }
    Use();
    for (const void *named : Named())
        for (const void *gone : Gone)
            EXPECT_NE(named, gone) << "after the world used it";
    if (row.Kind == ERef::Clicked) {
        CNamedNode *clicked = Host->World->TakeClickedNode();
        for (const void *gone : Gone)
            EXPECT_NE(clicked, gone);
    }
    if (row.Kind == ERef::Overlay && row.Road == ERoad::FailingRead) {
        EXPECT_EQ(Item->GetTexture(), nullptr);
    }
    if (row.Kind == ERef::Material && row.Road != ERoad::Swapped) {
        // The texture is gone and none of that name is left: the material
        // draws untextured, one colour where the checker showed two.
        EXPECT_EQ(Material->GetTexture(), nullptr);
        for (int view = 0; view < 2; ++view) {
            const uint32_t a = Host->At(view, W / 2 - 6, H / 2 - 6), b = Host->At(view, W / 2 + 6, H / 2 - 6);
            EXPECT_NE(a, BACKGROUND) << "view " << view;
            EXPECT_LE(SMColourDistance(a, b), 8) << "view " << view;
        }
    }
}

const CRefRow ROWS[] = {
    {"MaterialTextureFailingMasterSlot", ERef::Material, ERoad::FailingRead},
    {"MaterialTextureReplacedObjectContainer", ERef::Material, ERoad::ReplacedContainer},
    {"MaterialTextureDeleted", ERef::Material, ERoad::Deleted},
    {"MaterialTextureSwapped", ERef::Material, ERoad::Swapped},
    {"MaterialMovedTextureWorldDeleted", ERef::Material, ERoad::WorldDeleted},
    {"SpriteImageReplacedObjectContainer", ERef::Sprite, ERoad::ReplacedContainer},
    {"SpriteImageDeleted", ERef::Sprite, ERoad::Deleted},
    {"SpriteImageSwapped", ERef::Sprite, ERoad::Swapped},
    {"OverlayTextureFailingMasterSlot", ERef::Overlay, ERoad::FailingRead},
    {"OverlayTextureDeleted", ERef::Overlay, ERoad::Deleted},
    {"OverlayTextureSwapped", ERef::Overlay, ERoad::Swapped},
    {"OverlayMovedTextureWorldDeleted", ERef::Overlay, ERoad::WorldDeleted},
    {"HotspotTextureDeleted", ERef::Hotspot, ERoad::Deleted},
    {"HotspotTextureSwapped", ERef::Hotspot, ERoad::Swapped},
    {"ParticlesTextureDeleted", ERef::Particles, ERoad::Deleted},
    {"ParticlesTextureSwapped", ERef::Particles, ERoad::Swapped},
    {"ParticlesMovedTextureWorldDeleted", ERef::Particles, ERoad::WorldDeleted},
    {"BackgroundImageDeleted", ERef::Background, ERoad::Deleted},
    {"BackgroundImageSwapped", ERef::Background, ERoad::Swapped},
    {"MeshMaterialReplacedObjectContainer", ERef::MeshMaterial, ERoad::ReplacedContainer},
    {"MeshMaterialDeleted", ERef::MeshMaterial, ERoad::Deleted},
    {"MeshMaterialSwapped", ERef::MeshMaterial, ERoad::Swapped},
    {"MeshMovedMaterialWorldDeleted", ERef::MeshMaterial, ERoad::WorldDeleted},
    {"ClickedNodeDeleted", ERef::Clicked, ERoad::Deleted},
    {"ClickedNodeShapeSwapped", ERef::Clicked, ERoad::Swapped},
    {"ClickedNodeShapeReplaced", ERef::Clicked, ERoad::Replaced},
    {"PickedNodeDeleted", ERef::Picked, ERoad::Deleted},
    {"PickedNodeShapeSwapped", ERef::Picked, ERoad::Swapped},
    {"PickedNodeShapeReplaced", ERef::Picked, ERoad::Replaced},
    {"ViewSceneReplacedObjectContainer", ERef::ViewScene, ERoad::ReplacedContainer},
    {"ViewSceneDeleted", ERef::ViewScene, ERoad::Deleted},
    {"ViewSceneSwapped", ERef::ViewScene, ERoad::Swapped},
    {"ViewCameraDeleted", ERef::ViewCamera, ERoad::Deleted},
    {"ViewCameraShapeSwapped", ERef::ViewCamera, ERoad::Swapped},
    {"ViewCameraShapeReplaced", ERef::ViewCamera, ERoad::Replaced},
};

INSTANTIATE_TEST_SUITE_P(Rows, NodeRefs, ::testing::ValuesIn(ROWS),
                         [](const ::testing::TestParamInfo<CRefRow> &info) {
                             return std::string(info.param.Name);
                         });

} // namespace
