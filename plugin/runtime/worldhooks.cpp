#include "worldhooks.h"

#include "hotspot.h"
#include "keyframenode.h"
#include "materialmanager.h"
#include "materialnode.h"
#include "meshmovable.h"
#include "meshnode.h"
#include "particlenode.h"
#include "particlesystem.h"
#include "soundresource.h"
#include "vertexanimation.h"
#include "world.h"
#include "worldeventlist.h"
#include "worldnodes.h"
#include "worldstream.h"

namespace {

constexpr uint32_t ZRUNTIME_ATTACHED_TAGS[] = {ZWORLD_TAG_CAMERA, ZWORLD_TAG_MESH_NODE, ZWORLD_TAG_DUMMY,
                                               ZWORLD_TAG_BONES,  ChunkTag("7403"),     ZWORLD_TAG_PARTICLES};
constexpr uint32_t ZRUNTIME_READ_TAGS[] = {ZWORLD_TAG_HEAD,      ChunkTag("AHCK"),  ChunkTag("MATN"),
                                           ZWORLD_TAG_MESH_NODE, ZWORLD_TAG_CAMERA, ZWORLD_TAG_DUMMY,
                                           ZWORLD_TAG_BONES};
constexpr uint32_t ZRUNTIME_CHANGED_TAGS[] = {ZWORLD_TAG_MESH_NODE, ChunkTag("CI24"), ChunkTag("CIG8"),
                                              ChunkTag("CIMG"), ChunkTag("WAVL")};
constexpr uint32_t ZRUNTIME_LINK_TAGS[] = {ChunkTag("MEBK"), ZANIMATION_TAG_WORLD_EVENTS, ZRUNTIME_TAG_VEBK};

// The run-time object of a scene node, named after it and hung under the
// world's root so that start and stop reach it.
template <typename T> T *MakeRuntime(CWorld &world, const CSceneNode &node)
{
    auto *object = new T;
    if (node.HasName())
        object->SetName(node.GetName().c_str());
    object->InitialVisible = node.IsVisible() ? 1 : 0;
    // Actions and the head node refer to objects by id.
    object->SetId(NextObjectId());
    world.AddObject(object, nullptr);
    return object;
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
    } else if (tag == ZWORLD_TAG_MESH_NODE) {
        auto *mesh = static_cast<CMeshNode *>(node);
        FWorld->BeginChange();
        if (mesh->GetRuntime())
            FWorld->Display().AddMeshObject(mesh->GetRuntime());
        FWorld->EndChange();
    }
}

void CClockNode::NodeAttached(CChunkNode *node)
{
    const uint32_t tag = node->GetTag();
    if (tag == ZWORLD_TAG_MESH_NODE) {
        auto *mesh = static_cast<CMeshNode *>(node);
        if (!mesh->GetRuntime()) {
            auto *object = MakeRuntime<CMovableMesh>(*FWorld, *mesh);
            object->SetShape(mesh);
            mesh->SetRuntime(object);
        }
        mesh->SetWorld(FWorld);
    } else if (tag == ZWORLD_TAG_CAMERA) {
        auto *camera = static_cast<CCameraNode *>(node);
        if (!camera->GetRuntime()) {
            auto *object = MakeRuntime<CMovableCamera>(*FWorld, *camera);
            object->SetShape(camera);
            camera->SetRuntime(object);
        }
        camera->SetWorld(FWorld);
    } else if (tag == ZWORLD_TAG_DUMMY) {
        auto *dummy = static_cast<CDummyNode *>(node);
        if (!dummy->GetRuntime()) {
            auto *object = MakeRuntime<CMovable>(*FWorld, *dummy);
            object->SetShape(dummy);
            dummy->SetRuntime(object);
        }
        dummy->SetWorld(FWorld);
    } else if (tag == ZWORLD_TAG_BONES) {
        auto *bones = static_cast<CBonesNode *>(node);
        if (!bones->GetRuntime()) {
            auto *object = MakeRuntime<CMovable>(*FWorld, *bones);
            object->SetShape(bones);
            bones->SetRuntime(object);
        }
        bones->SetWorld(FWorld);
    } else if (tag == ZWORLD_TAG_PARTICLES) {
        auto *particles = static_cast<CParticleSystemNode *>(node);
        if (!particles->GetRuntime()) {
            auto *object = MakeRuntime<CMovable>(*FWorld, *particles);
            // The node writes its run-time object's transform, so that object
            // starts where the host placed the node.
            object->SetLocalMatrix(particles->LocalMatrix().m);
            object->SetShape(particles);
            particles->SetRuntime(object);
        }
        particles->SetWorld(FWorld);
    } else if (node->HasTag(ChunkTag("7403"))) {
        if (auto *sound = dynamic_cast<CSoundResource *>(node))
            sound->SetWorld(FWorld);
    }
}

CAnimLinkNode::CAnimLinkNode(CWorld *world) : FWorld(world)
{
    AddTag(ZRUNTIME_TAG_ANIM_LINK);
}

uint32_t CAnimLinkNode::OnMessage(uint32_t msg, uintptr_t, uintptr_t, CChunkNode *sender)
{
    if (msg != ZMODEL_MSG_ATTACHED || !sender)
        return 0;
    if (sender->GetTag() == ZRUNTIME_TAG_VEBK)
        static_cast<CNodeVEBK *>(sender)->SetWorld(FWorld);
    else if (auto *keyframes = dynamic_cast<CNodeMEBK *>(sender))
        keyframes->World = FWorld;
    else if (auto *events = dynamic_cast<CWorldEventListNode *>(sender))
        events->World = FWorld;
    return 0;
}

uint32_t CPickNode::OnMessage(uint32_t msg, uintptr_t a, uintptr_t b, CChunkNode *)
{
    auto *pick = reinterpret_cast<const CPickResult *>(b);
    if (msg != ZRUNTIME_MSG_PICK || a != 0 || !pick || !pick->Node || !FWorld)
        return 0;
    CNamedNode *root = FWorld->GetRootNode();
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
    auto *clock = new CClockNode(&world);
    container->AddAttachment(clock);
    for (uint32_t tag : ZRUNTIME_ATTACHED_TAGS)
        clock->Subscribe(ZMODEL_MSG_ATTACHED, tag);
    for (uint32_t tag : ZRUNTIME_READ_TAGS)
        clock->Subscribe(ZMODEL_MSG_NODE_READ, tag);
    for (uint32_t tag : ZRUNTIME_CHANGED_TAGS)
        clock->Subscribe(ZMODEL_MSG_CONTENT_CHANGED, tag);
    auto *link = new CAnimLinkNode(&world);
    container->AddAttachment(link);
    for (uint32_t tag : ZRUNTIME_LINK_TAGS)
        link->Subscribe(ZMODEL_MSG_ATTACHED, tag);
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
