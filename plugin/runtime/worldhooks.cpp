#include "worldhooks.h"

#include "containers.h"
#include "hotspot.h"
#include "keyframenode.h"
#include "materialmanager.h"
#include "materialnode.h"
#include "meshmovable.h"
#include "meshnode.h"
#include "particlenode.h"
#include "particlesystem.h"
#include "property.h"
#include "soundresource.h"
#include "vertexanimation.h"
#include "world.h"
#include "worldeventlist.h"
#include "worldnodes.h"
#include "worldstream.h"

#include <vector>

namespace {

constexpr uint32_t ZRUNTIME_ATTACHED_TAGS[] = {ZWORLD_TAG_CAMERA, ZWORLD_TAG_MESH_NODE, ZWORLD_TAG_DUMMY,
                                               ZWORLD_TAG_BONES,  ChunkTag("7403"),     ZWORLD_TAG_PARTICLES};
constexpr uint32_t ZRUNTIME_READ_TAGS[] = {ZWORLD_TAG_HEAD,      ChunkTag("AHCK"),  ChunkTag("MATN"),
                                           ZWORLD_TAG_MESH_NODE, ZWORLD_TAG_CAMERA, ZWORLD_TAG_DUMMY,
                                           ZWORLD_TAG_BONES};
constexpr uint32_t ZRUNTIME_CHANGED_TAGS[] = {ZWORLD_TAG_MESH_NODE, ChunkTag("CI24"), ChunkTag("CIG8"),
                                              ChunkTag("CIMG"), ChunkTag("WAVL")};
constexpr uint32_t ZRUNTIME_LINK_TAGS[] = {ChunkTag("MEBK"), ZANIMATION_TAG_WORLD_EVENTS, ZRUNTIME_TAG_VEBK};

// The run-time object of a scene node, named after it, hung under the
// world's root so that start and stop reach it, and placed where the node
// is: each step gives the node its object's matrix, and the node writes it.
template <typename T> T *MakeRuntime(CWorld &world, CSceneNode &node)
{
    auto *object = new T;
    if (node.HasName())
        object->SetName(node.GetName().c_str());
    object->InitialVisible = node.IsVisible() ? 1 : 0;
    // Actions and the head node refer to objects by id.
    object->SetId(NextObjectId());
    // The place is also the object's initial transform, the one a reset of
    // its transform returns to.
    object->SetLocalMatrix(node.LocalMatrix().m);
    if (auto *transform = dynamic_cast<CProperty *>(object->CNamedItemList::FindByName("Transform")))
        transform->SetAll(node.LocalMatrix());
    world.AddObject(object, nullptr);
    object->SetShape(&node);
    return object;
}

// Gives a node without a run-time object of this world one of type T, and
// every node the world. A node moved here from another world leaves the
// object it had there to that world, which deletes it with itself.
template <typename T, typename Node> void TakeIntoWorld(CWorld &world, Node &node)
{
    if (!node.GetRuntime() || !world.HasObject(node.GetRuntime()))
        node.SetRuntime(MakeRuntime<T>(world, node));
    node.SetWorld(&world);
}

} // namespace

void TagToText(uint32_t tag, char text[5])
{
    for (int i = 0; i < 4; ++i)
        text[i] = static_cast<char>(tag >> (8 * i));
    text[4] = 0;
}

CClockNode::CClockNode(CWorld *world) : FWorld(world)
{
    AddTag(ZRUNTIME_TAG_CLOCK);
}

uint32_t CClockNode::OnMessage(uint32_t msg, uintptr_t, uintptr_t, CChunkNode *sender)
{
    // A hook taken out of its world's tree serves that world no more.
    if (msg == ZMODEL_MSG_LEFT_ROOT && sender == this)
        FWorld = nullptr;
    if (!sender || !FWorld)
        return 0;
    if (msg == ZMODEL_MSG_NODE_READ) {
        NodeRead(sender);
    } else if (msg == ZMODEL_MSG_CONTENT_CHANGED && sender->GetTag() == ZWORLD_TAG_MESH_NODE) {
        FWorld->BeginChange();
        if (CMaterialManager *materials = FWorld->GetMaterialManager())
            materials->RegisterMesh(static_cast<CMeshNode *>(sender));
        FWorld->EndChange();
    } else if (msg == ZMODEL_MSG_ATTACHED) {
        NodeAttached(sender);
    }
    return 0;
}

void CClockNode::NodeRead(CChunkNode *node)
{
    const uint32_t tag = node->GetTag();
    if (tag == ZWORLD_TAG_HEAD) {
        auto *head = static_cast<CHeadNode *>(node);
        FWorld->BeginChange();
        FWorld->SetHeadVersion(head->Version);
        if (FWorld->Display().GetFileVersionNumber() < 900 && FWorld->Settings.LegacyHeaderSwitch)
            FWorld->SetLegacyFlag(head->LegacyFlag);
        FWorld->SetHeadNode(head);
        if (head->CameraLink >= 0)
            if (CMovable *camera = FWorld->GetViewCamera())
                camera->SetLocalMatrix(head->CameraMatrix.m);
        FWorld->EndChange();
    } else if (tag == ChunkTag("AHCK")) {
        FWorld->BeginChange();
        FWorld->GetContainer()->AddChild(new CMagnNode);
        FWorld->EndChange();
    } else if (tag == ZWORLD_TAG_MESH_NODE) {
        auto *mesh = static_cast<CMeshNode *>(node);
        // The next transform update prepares the read mesh.
        mesh->SetLoaded(true);
        FWorld->BeginChange();
        if (mesh->GetRuntime())
            FWorld->Display().AddMeshObject(mesh->GetRuntime());
        FWorld->EndChange();
    }
}

void CClockNode::NodeAttached(CChunkNode *node)
{
    switch (node->GetTag()) {
    case ZWORLD_TAG_MESH_NODE:
        TakeIntoWorld<CMovableMesh>(*FWorld, *static_cast<CMeshNode *>(node));
        return;
    case ZWORLD_TAG_CAMERA:
        TakeIntoWorld<CMovableCamera>(*FWorld, *static_cast<CCameraNode *>(node));
        return;
    case ZWORLD_TAG_DUMMY:
        TakeIntoWorld<CMovable>(*FWorld, *static_cast<CDummyNode *>(node));
        return;
    case ZWORLD_TAG_BONES:
        TakeIntoWorld<CMovable>(*FWorld, *static_cast<CBonesNode *>(node));
        return;
    case ZWORLD_TAG_PARTICLES:
        TakeIntoWorld<CMovable>(*FWorld, *static_cast<CParticleSystemNode *>(node));
        return;
    default:
        break;
    }
    if (node->HasTag(ChunkTag("7403")))
        if (auto *sound = dynamic_cast<CSoundResource *>(node)) {
            sound->SetWorld(FWorld);
            // Its completion, alias and stop go through the world's sounds.
            sound->SetManager(FWorld->GetSoundList());
        }
}

CAnimLinkNode::CAnimLinkNode(CWorld *world) : FWorld(world)
{
    AddTag(ZRUNTIME_TAG_ANIM_LINK);
}

uint32_t CAnimLinkNode::OnMessage(uint32_t msg, uintptr_t, uintptr_t, CChunkNode *sender)
{
    if (msg == ZMODEL_MSG_LEFT_ROOT && sender == this)
        FWorld = nullptr;
    if (msg != ZMODEL_MSG_ATTACHED || !sender || !FWorld)
        return 0;
    if (sender->GetTag() == ZRUNTIME_TAG_VEBK)
        static_cast<CNodeVEBK *>(sender)->SetWorld(FWorld);
    else if (auto *keyframes = dynamic_cast<CNodeMEBK *>(sender))
        keyframes->World = FWorld;
    else if (auto *events = dynamic_cast<CWorldEventListNode *>(sender))
        events->World = FWorld;
    return 0;
}

CPickNode::CPickNode(CWorld *world) : FWorld(static_cast<CWorldHost *>(world)) {}

uint32_t CPickNode::OnMessage(uint32_t msg, uintptr_t a, uintptr_t b, CChunkNode *)
{
    auto *pick = reinterpret_cast<const CPickResult *>(b);
    auto *world = static_cast<CWorld *>(FWorld.Get());
    if (msg != ZRUNTIME_MSG_PICK || a != 0 || !pick || !pick->Node || !world)
        return 0;
    CNamedNode *root = world->GetRootNode();
    FPicked = nullptr;
    // A pick on a textured material lands on the first top-level hotspot
    // over that texture whose rectangle holds the hit's texture position.
    const auto *material = static_cast<const CMaterialNode *>(pick->Material);
    CTextureNode *texture = material ? material->GetTexture() : nullptr;
    if (root && texture)
        for (CNamedNode *child = root->GetFirstChild(); child && !FPicked; child = child->GetNextSibling()) {
            if ((child->GetFlags() & ZWORLD_NODE_HOTSPOT) == 0)
                continue;
            auto *hotspot = dynamic_cast<CHotspotNode *>(child);
            if (hotspot && hotspot->GetTexture() == texture && hotspot->HitTest(pick->U, pick->V))
                FPicked = hotspot;
        }
    if (!FPicked && root)
        FPicked = root->FindByShape(pick->Node);
    return 1;
}

void AttachWorldHooks(CWorld &world)
{
    CWorldContainer *container = world.GetContainer();
    // A hook serves its world while it stands in the world's tree, wherever
    // there; one of each is all a world has.
    bool hasClock = false;
    bool hasLink = false;
    std::vector<CChunkNode *> pending{container};
    while (!pending.empty()) {
        CChunkNode *node = pending.back();
        pending.pop_back();
        if (auto *clock = dynamic_cast<CClockNode *>(node))
            hasClock = hasClock || clock->FWorld == &world;
        else if (auto *link = dynamic_cast<CAnimLinkNode *>(node))
            hasLink = hasLink || link->FWorld == &world;
        for (CChunkNode *child = node->GetFirstAttachment(); child; child = child->GetNextSibling())
            pending.push_back(child);
        for (CChunkNode *child = node->GetFirstChild(); child; child = child->GetNextSibling())
            pending.push_back(child);
    }
    if (!hasClock) {
        auto *clock = new CClockNode(&world);
        container->AddAttachment(clock);
        for (uint32_t tag : ZRUNTIME_ATTACHED_TAGS)
            clock->Subscribe(ZMODEL_MSG_ATTACHED, tag);
        for (uint32_t tag : ZRUNTIME_READ_TAGS)
            clock->Subscribe(ZMODEL_MSG_NODE_READ, tag);
        for (uint32_t tag : ZRUNTIME_CHANGED_TAGS)
            clock->Subscribe(ZMODEL_MSG_CONTENT_CHANGED, tag);
    }
    if (!hasLink) {
        auto *link = new CAnimLinkNode(&world);
        container->AddAttachment(link);
        for (uint32_t tag : ZRUNTIME_LINK_TAGS)
            link->Subscribe(ZMODEL_MSG_ATTACHED, tag);
    }
}

void ResetParticleSystems(CWorld &world)
{
    // Emission stops and the particles in flight go at the next ageing.
    CChunkNode *container = world.GetContainer();
    for (CChunkNode *node = container; node; node = node->GetNextInTree(container))
        if (node->HasTag(ZWORLD_TAG_PARTICLE_SYSTEM)) {
            auto *system = static_cast<CParticleSystem *>(node);
            system->StopEmitting();
            system->KillAll();
        }
}
