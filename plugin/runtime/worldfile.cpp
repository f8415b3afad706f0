// The world's own road to a file: head node and world-events node made or
// reused, start camera found, clones marked, every movable node given a
// link value, then the container's writer
// (a temporary file renamed into place only when the whole world was
// written).
#include "world.h"

#include "action.h"
#include "keyframenode.h"
#include "keytrack.h"
#include "meshmovable.h"
#include "meshnode.h"
#include "movable.h"
#include "particlenode.h"
#include "resourcechunk.h"
#include "vertexanimation.h"
#include "worldeventlist.h"
#include "worldhooks.h"
#include "worldnodes.h"

#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace {

int ResetMotions(CNamedNode *node, void *world, void *)
{
    auto *movable = dynamic_cast<CMovable *>(node);
    if (movable && movable->GetFirstMotion())
        if (CMotion *motion = movable->FindOrCreateMotion(static_cast<CWorld *>(world), false))
            motion->Rewind();
    return 0;
}

// The action that picks the camera the world starts with.
constexpr int32_t ZRUNTIME_ACTION_SELECT_CAMERA = 5;

CChunkNode *FindTopLevel(CChunkNode *container, uint32_t tag)
{
    for (CChunkNode *node = container->GetFirstChild(); node; node = node->GetNextSibling())
        if (node->GetTag() == tag)
            return node;
    return nullptr;
}

// The movable-node part of a node the file writes with a link value, and
// the run-time object the node knows; null for other nodes.
CMovableLink *LinkPartOf(CChunkNode *node, CMovable *&runtime)
{
    runtime = nullptr;
    if (auto *mesh = dynamic_cast<CMeshNode *>(node)) {
        runtime = mesh->GetRuntime();
        return mesh;
    }
    if (auto *camera = dynamic_cast<CCameraNode *>(node)) {
        runtime = camera->GetRuntime();
        return camera;
    }
    if (auto *dummy = dynamic_cast<CDummyNode *>(node)) {
        runtime = dummy->GetRuntime();
        return dummy;
    }
    if (auto *bones = dynamic_cast<CBonesNode *>(node)) {
        runtime = bones->GetRuntime();
        return bones;
    }
    if (auto *particles = dynamic_cast<CParticleSystemNode *>(node)) {
        runtime = particles->GetRuntime();
        return particles;
    }
    return nullptr;
}

// Every node of the chain and the trees below it, attachments included.
template <typename Visit> void ForEachInTree(CChunkNode *first, const Visit &visit)
{
    for (CChunkNode *node = first; node; node = node->GetNextSibling()) {
        visit(node);
        ForEachInTree(node->GetFirstAttachment(), visit);
        ForEachInTree(node->GetFirstChild(), visit);
    }
}

// The ids of the world's named nodes: by the shape each moves (the first
// one met for a shape), and all of them, which references may name.
struct CNamedIds
{
    std::map<const void *, uint32_t> ByShape;
    std::set<int32_t> All;
};

int RecordNamedId(CNamedNode *node, void *ids, void *)
{
    auto *named = static_cast<CNamedIds *>(ids);
    if (const void *shape = node->GetShapeObject())
        named->ByShape.emplace(shape, node->GetId());
    named->All.insert(static_cast<int32_t>(node->GetId()));
    return 0;
}

// Gives every movable and mesh node without a link value one that the
// file's references use: the head node's start camera and the keyframe
// nodes name ids of named nodes, clones and skins the link values of their
// sources. A node takes the id of its run-time object, or else of the named
// node that moves it. One without either, or whose id another node holds,
// takes the lowest number that is neither a link value nor a named node's
// id, so that no reference lands on it by mistake. Host values stay.
void NumberLinkedNodes(CChunkNode *container, CNamedNode *root)
{
    CNamedIds named;
    if (root)
        root->ForEach(RecordNamedId, &named, nullptr);
    std::set<int32_t> used;
    std::vector<CMovableLink *> fresh;
    ForEachInTree(container->GetFirstChild(), [&](CChunkNode *node) {
        CMovable *runtime;
        if (CMovableLink *link = LinkPartOf(node, runtime); link && link->Link != -1)
            used.insert(link->Link);
    });
    ForEachInTree(container->GetFirstChild(), [&](CChunkNode *node) {
        CMovable *runtime;
        CMovableLink *link = LinkPartOf(node, runtime);
        if (!link || link->Link != -1)
            return;
        uint32_t id = 0xFFFFFFFFu;
        if (runtime)
            id = runtime->GetId();
        else if (const auto found = named.ByShape.find(node); found != named.ByShape.end())
            id = found->second;
        if (id <= uint32_t(INT32_MAX) && used.insert(int32_t(id)).second)
            link->Link = int32_t(id);
        else
            fresh.push_back(link);
    });
    int32_t next = 0;
    for (CMovableLink *link : fresh) {
        while (used.count(next) || named.All.count(next))
            ++next;
        link->Link = next;
        used.insert(next);
    }
}

} // namespace

bool CWorld::GetHeadVersion(uint32_t &value) const
{
    if (FContainer)
        if (CChunkNode *head = FindTopLevel(FContainer.get(), ZWORLD_TAG_HEAD)) {
            value = static_cast<CHeadNode *>(head)->Version;
            return true;
        }
    value = 3000;
    return false;
}

void CWorld::PrepareHeadNode(CHeadNode &head)
{
    head.Version = ZWORLD_HEAD_VERSION;
    head.CameraMatrix.SetIdentity();
    head.CameraLink = -1;
    CEvent *start = GetFirstEvent();
    while (start && start->GetType() != ZANIMATION_EVENT_WORLD_START)
        start = start->GetNext();
    if (!start)
        return;
    for (CAction *action = start->GetFirstAction(); action; action = action->GetNext()) {
        if (action->GetCode() != ZRUNTIME_ACTION_SELECT_CAMERA)
            continue;
        CActionParameter *first = action->GetFirstParameter();
        const char *name = first ? first->GetText() : nullptr;
        CNamedNode *node = name ? FindRegisteredObject(name) : nullptr;
        if (!node)
            continue;
        head.CameraLink = static_cast<int32_t>(node->GetId());
        if (auto *movable = dynamic_cast<CMovable *>(node))
            head.CameraMatrix = movable->WorldMatrix;
    }
}

void CWorld::MarkCloneMeshes(CChunkNode *root, CChunkNode *start)
{
    for (CChunkNode *node = start; node; node = node->GetNextSibling()) {
        if (node->HasTag(ZWORLD_TAG_MESH_NODE))
            static_cast<CMeshNode *>(node)->MarkClones(root, FMethods);
        MarkCloneMeshes(root, node->GetFirstChild());
    }
}

bool CWorld::SaveToFile(const char *path)
{
    if (!path || !FContainer)
        return false;
    if (FRoot)
        FRoot->ForEach(ResetMotions, this, nullptr);

    auto *head = static_cast<CHeadNode *>(FindTopLevel(FContainer.get(), ZWORLD_TAG_HEAD));
    if (!head) {
        head = new CHeadNode;
        FContainer->AddChild(head);
    }
    PrepareHeadNode(*head);

    if (!FindTopLevel(FContainer.get(), ZANIMATION_TAG_WORLD_EVENTS)) {
        auto *events = new CWorldEventListNode;
        events->World = this;
        int32_t index = 0;
        CChunkNode *node = FContainer->GetFirstChild();
        for (; node; node = node->GetNextSibling(), ++index)
            if (node->GetTag() == ZANIMATION_TAG_KEYFRAME_NODE || node->GetTag() == ZRUNTIME_TAG_VEBK)
                break;
        if (node)
            FContainer->InsertChildAt(events, index);
        else
            FContainer->AddChild(events);
    }
    // Every keyframe node's "Wavelet" planes, sampled to the longest track.
    PrepareWaveletKeyframes(FContainer.get());

    if (Settings.CloneFlag)
        MarkCloneMeshes(FContainer.get(), FContainer.get());
    NumberLinkedNodes(FContainer.get(), FRoot);
    return FContainer->SaveToFile(path, ZWORLD_FILE_VERSION, ZWORLD_FILE_TAG);
}

CKeyTrack *CWorld::CreateVertexAnimation(CNamedNode *node)
{
    auto *movable = dynamic_cast<CMovable *>(node);
    if (!movable || !FContainer)
        return nullptr;
    auto *track = new CKeyTrack;
    track->SetTargetId(node->GetId());
    track->SetTargetName(node->GetName());
    movable->AddKeyTrack(track);
    auto *keyframes = new CNodeMEBK;
    keyframes->World = this;
    keyframes->AnimatedNode = node;
    keyframes->Track = track;
    FContainer->AddChild(keyframes);
    return track;
}

void CWorld::RemoveVertexAnimation(CMovable *node, CKeyTrack *track)
{
    if (!track)
        return;
    for (CChunkNode *child = FContainer ? FContainer->GetFirstChild() : nullptr; child;
         child = child->GetNextSibling())
        if (auto *keyframes = dynamic_cast<CNodeMEBK *>(child); keyframes && keyframes->Track == track) {
            keyframes->Detach();
            delete keyframes;
            break;
        }
    if (node)
        node->RemoveKeyTrack(track);
}
