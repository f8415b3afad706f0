// A host's operations over two run-time worlds, a plain world container and
// a pool of free nodes, one operation after another as the input asks:
// worlds loaded from a file, deleted and made anew; nodes detached, deleted,
// added, swapped and replaced (within a world, between the two worlds and
// with free nodes, and a world's node replaced by one of the other world's
// in place); named objects deleted, and moved under the other world's root;
// views added and removed on the software and the Direct3D devices; the
// pointer pressed, dragged and let go with navigation on; frames stepped
// and drawn; picks; saves, each saved file read back into a world at once;
// expressions and events the host keeps past their world (a compiled
// expression evaluated, an unlinked event deleted). Each operation takes
// its operands from the next bytes: which world, which node by its index in
// a walk of the tree, which view.
//
// The worlds hold what a host puts in them (fuzzhostscene.h): textured
// meshes, materials bound to textures by name, a camera, a sound, a property
// event and an expression watching nodes, keyframe and vertex animations, a
// particle system, an overlay and a sprite. The host keeps to the rules of a
// real one: it takes hold of a node only through a walk made for the
// operation, holds its free nodes by link, and keeps no view, named node or
// node of a world from one operation to the next, so whatever the sanitizers
// find is the library's. A free node is the host's unless the library owns
// it by design: a sound its world's sound manager still lists, which the
// manager deletes with itself. The expressions and events the host keeps
// are its own, deleted after the worlds.
//
// What the library promises of a node's world is checked after every
// operation: a node in a world's tree is that world's (it was taken in as
// an added node is), a node in no world's tree is no world's. And a world's
// save writes every node with that world's compression methods, never with
// those of a world the node left.
#include "fuzzbytes.h"
#include "fuzzhostscene.h"
#include "fuzzworld.h"
#include "property.h"
#include "worldhooks.h"
#include "worldview.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int FUZZ_HOST_WORLD_COUNT = 2;
constexpr int FUZZ_HOST_WINDOW_COUNT = 3;
// Operations per input; of them, the ones that make a world or a view or
// read or write a whole world; and frames drawn, counted once per view: so
// that every input stays quick.
constexpr int FUZZ_HOST_MAX_OPERATIONS = 48;
constexpr int FUZZ_HOST_MAX_HEAVY_OPERATIONS = 6;
constexpr size_t FUZZ_HOST_MAX_VIEW_FRAMES = 48;
// The plain container's place among the trees an operand names.
constexpr int FUZZ_HOST_PLAIN_TREE = FUZZ_HOST_WORLD_COUNT;
constexpr int FUZZ_HOST_TREE_COUNT = FUZZ_HOST_WORLD_COUNT + 1;
// The expressions and events the host keeps at most.
constexpr size_t FUZZ_HOST_MAX_HELD = 4;

enum class EHostOperation : uint8_t
{
    NewWorld,
    Detach,
    Delete,
    DeleteObject,
    Add,
    Swap,
    Replace,
    PlainTake,
    PlainSave,
    AddView,
    RemoveView,
    Pointer,
    Navigate,
    Step,
    Pick,
    SaveAndLoad,
    Watch,
    Motion,
    Run,
    ReplaceAcross,
    MoveObject,
    HoldExpression,
    Evaluate,
    UnlinkEvent,
    DropHeld,
    Count
};

// Where a new world comes from.
enum class EWorldSource : uint8_t
{
    StartFile,
    Built,
    SavedFile,
    Empty,
    Count
};

// Every node of the chain and below it, attachments included, in the order
// a host's walk meets them; the world's own hooks are left out, which no host
// sees as nodes of its world.
void WalkChain(CChunkNode *first, std::vector<CChunkNode *> &nodes)
{
    for (CChunkNode *node = first; node; node = node->GetNextSibling()) {
        if (dynamic_cast<CClockNode *>(node) || dynamic_cast<CAnimLinkNode *>(node))
            continue;
        nodes.push_back(node);
        WalkChain(node->GetFirstAttachment(), nodes);
        WalkChain(node->GetFirstChild(), nodes);
    }
}

// Whether a node of a kind a world takes in names the world (null: no
// world); none for a node of another kind.
std::optional<bool> NamesWorld(CChunkNode *node, CWorld *world)
{
    CWorldHost *host = world;
    CEventRegistry *registry = world;
    if (auto *mesh = dynamic_cast<CMeshNode *>(node))
        return mesh->GetWorld() == host;
    if (auto *camera = dynamic_cast<CCameraNode *>(node))
        return camera->GetWorld() == host;
    if (auto *dummy = dynamic_cast<CDummyNode *>(node))
        return dummy->GetWorld() == host;
    if (auto *bones = dynamic_cast<CBonesNode *>(node))
        return bones->GetWorld() == host;
    if (auto *particles = dynamic_cast<CParticleSystemNode *>(node))
        return particles->GetWorld() == host;
    if (auto *sound = dynamic_cast<CSoundResource *>(node))
        return sound->GetWorld() == host;
    if (auto *vertexAnimation = dynamic_cast<CNodeVEBK *>(node))
        return vertexAnimation->GetWorld() == host;
    if (auto *keyframes = dynamic_cast<CNodeMEBK *>(node))
        return keyframes->World.Get() == host;
    if (auto *events = dynamic_cast<CWorldEventListNode *>(node))
        return events->World == registry;
    return std::nullopt;
}

[[noreturn]] void Finding(const char *what)
{
    std::fprintf(stderr, "worldhost_fuzz: %s\n", what);
    std::abort();
}

// Whether the node is a sound its manager lists: the manager owns it,
// wherever in a tree, or in none, it is.
bool ListedSound(CChunkNode *node)
{
    auto *sound = dynamic_cast<CSoundResource *>(node);
    const CSoundManager *manager = sound ? sound->GetManager() : nullptr;
    for (CSoundResource *listed = manager ? manager->GetFirstSound() : nullptr; listed;
         listed = listed->GetNext())
        if (listed == sound)
            return true;
    return false;
}

// A node in no tree, held by link, and whose it was at the end of the last
// operation: the host's, or the library's.
struct CFreeNode
{
    TNodeLink<CChunkNode> Node;
    bool Host = true;
};

// A world of the host with the windows its views draw into, which outlive
// the views.
struct CHostWorld
{
    CFuzzWorldWindow Windows[FUZZ_HOST_WINDOW_COUNT];
    std::unique_ptr<CWorld> World;
};

class CHost
{
  public:
    CHost(const CHostFiles &files, const uint8_t *data, size_t size) : FFiles(files), FIn(data, size)
    {
        for (int w = 0; w < FUZZ_HOST_WORLD_COUNT; ++w)
            MakeWorld(w, EWorldSource::StartFile, w);
        for (CChunkNode *node : MakeFreeNodes(FFiles))
            FPool.push_back({TNodeLink<CChunkNode>(node), true});
    }

    ~CHost()
    {
        // The worlds go first, then the plain container, then what the host
        // keeps: the expressions, the events and the free nodes; each that
        // kept a pointer into a world follows it as it is deleted. Each free
        // node keeps the owner the last operation left it with: a sound the
        // library owned and left behind is the library's leak, not the
        // host's to delete.
        for (CHostWorld &slot : FWorlds)
            slot.World.reset();
        FPlain.reset();
        FExpressions.clear();
        FEvents.clear();
        CheckHostNodesLive();
        for (CFreeNode &free : FPool)
            if (free.Host)
                delete free.Node.Get();
    }

    CHost(const CHost &) = delete;
    CHost &operator=(const CHost &) = delete;

    void Run()
    {
        for (int count = 0; count < FUZZ_HOST_MAX_OPERATIONS && !FIn.Empty(); ++count) {
            Operate(static_cast<EHostOperation>(FIn.U8() % static_cast<uint8_t>(EHostOperation::Count)));
            CheckFreeNodes();
            CheckNodeWorlds();
        }
    }

  private:
    uint8_t Byte() { return FIn.U8(); }
    int WorldIndex() { return Byte() % FUZZ_HOST_WORLD_COUNT; }
    CWorld &WorldAt(int index) { return *FWorlds[index].World; }

    CChunkNode *TreeRoot(int tree) const
    {
        return tree == FUZZ_HOST_PLAIN_TREE ? FPlain.get() : FWorlds[tree].World->GetContainer();
    }

    std::vector<CChunkNode *> TreeNodes(int tree) const
    {
        std::vector<CChunkNode *> nodes;
        WalkChain(TreeRoot(tree)->GetFirstAttachment(), nodes);
        WalkChain(TreeRoot(tree)->GetFirstChild(), nodes);
        return nodes;
    }

    // A node of the tree by its index in a walk; null when the tree has none.
    CChunkNode *PickInTree(int tree)
    {
        const std::vector<CChunkNode *> nodes = TreeNodes(tree);
        const uint8_t index = Byte();
        return nodes.empty() ? nullptr : nodes[index % nodes.size()];
    }

    // A free node by its index; its entry leaves the pool.
    CChunkNode *TakeFromPool()
    {
        const uint8_t index = Byte();
        if (FPool.empty())
            return nullptr;
        const size_t at = index % FPool.size();
        CChunkNode *node = FPool[at].Node.Get();
        FPool.erase(FPool.begin() + static_cast<std::ptrdiff_t>(at));
        return node;
    }

    // Detach, SwapWith and ReplaceNode hand the node that left its tree to
    // the caller, and the library deletes none of the host's. One that is
    // gone all the same is a fault, which a host holding it by pointer meets
    // as a use after free: the run stops there. A node the library owns may
    // go with its owner: its entry is dropped. Whose each live one is now is
    // asked again, as the last operation may have let a sound go.
    void CheckFreeNodes()
    {
        CheckHostNodesLive();
        std::erase_if(FPool, [](const CFreeNode &free) { return !free.Node.Get(); });
        std::vector<CChunkNode *> nodes;
        for (int tree = 0; tree < FUZZ_HOST_TREE_COUNT; ++tree) {
            WalkChain(TreeRoot(tree)->GetFirstAttachment(), nodes);
            WalkChain(TreeRoot(tree)->GetFirstChild(), nodes);
        }
        for (const CFreeNode &free : FPool)
            nodes.push_back(free.Node.Get());
        for (CChunkNode *node : nodes)
            if (dynamic_cast<CSoundResource *>(node) && !ListedSound(node) && !HandedBack(node))
                FHandedBack.emplace_back(node);
        std::erase_if(FHandedBack, [](const TNodeLink<CChunkNode> &sound) { return !sound.Get(); });
        for (CFreeNode &free : FPool)
            free.Host = !LibraryOwns(free.Node.Get());
    }

    // A node in a world's tree is that world's, and one in the plain
    // container's or in none is no world's: whatever way it came there.
    void CheckNodeWorlds() const
    {
        for (int tree = 0; tree < FUZZ_HOST_TREE_COUNT; ++tree) {
            CWorld *world = tree == FUZZ_HOST_PLAIN_TREE ? nullptr : FWorlds[tree].World.get();
            for (CChunkNode *node : TreeNodes(tree))
                if (NamesWorld(node, world) == false)
                    Finding(world ? "a node in a world's tree is not that world's"
                                  : "a node in the plain container names a world");
        }
        for (const CFreeNode &free : FPool) {
            std::vector<CChunkNode *> nodes = {free.Node.Get()};
            WalkChain(free.Node->GetFirstAttachment(), nodes);
            WalkChain(free.Node->GetFirstChild(), nodes);
            for (CChunkNode *node : nodes)
                if (NamesWorld(node, nullptr) == false)
                    Finding("a node in no tree names a world");
        }
    }

    // After a world's save every node of its tree that has a compression
    // method names one of that world's.
    void CheckWrittenMethods(int index) const
    {
        const CCompressionMethodList *methods = FWorlds[index].World->GetCompressionMethods();
        for (CChunkNode *node : TreeNodes(index))
            if (auto *object = dynamic_cast<CCompressedObject *>(node))
                for (uint8_t kind = ZWORLD_METHOD_SOUND; kind <= ZWORLD_METHOD_MESH; ++kind)
                    if (const CMethodSlot *slot = object->GetMethodSlot(kind);
                        slot && slot->Get() && !methods->Holds(slot->Get()))
                        Finding("a node of the world that saved names a method of another");
    }

    bool HandedBack(CChunkNode *node) const
    {
        for (const TNodeLink<CChunkNode> &sound : FHandedBack)
            if (sound.Get() == node)
                return true;
        return false;
    }

    // A sound is the library's from the host's AddSound until its manager
    // lets go of it; from then on it is whoever holds it, as only a host
    // lists a sound, and only a new one. So a manager that takes back a
    // sound it let go of and deletes it is caught as one that deletes a
    // host's node.
    bool LibraryOwns(CChunkNode *node) const { return ListedSound(node) && !HandedBack(node); }

    void CheckHostNodesLive() const
    {
        for (const CFreeNode &free : FPool)
            if (free.Host && !free.Node.Get()) {
                std::fprintf(stderr, "worldhost_fuzz: the library deleted a free node the host owns\n");
                std::abort();
            }
    }

    // A node in no tree, as a byte chooses: a free one, or one the host
    // detaches from a tree for the purpose.
    CChunkNode *TakeFreeNode()
    {
        const uint8_t from = Byte();
        if (from % (FUZZ_HOST_TREE_COUNT + 1) == FUZZ_HOST_TREE_COUNT)
            return TakeFromPool();
        CChunkNode *node = PickInTree(from % (FUZZ_HOST_TREE_COUNT + 1));
        if (node)
            node->Detach();
        return node;
    }

    // A node that left its tree joins the pool; one still in a tree (or
    // gone) does not.
    void Keep(CChunkNode *node)
    {
        if (node && !node->GetParent())
            FPool.push_back({TNodeLink<CChunkNode>(node), !LibraryOwns(node)});
    }

    // The named objects of the world, in the world's order.
    static std::vector<CNamedNode *> Objects(CWorld &world)
    {
        std::vector<CNamedNode *> objects;
        for (CNamedNode *node = world.GetFirstObject(); node; node = world.GetNextObject(node))
            objects.push_back(node);
        return objects;
    }

    CNamedNode *PickObject(CWorld &world)
    {
        const std::vector<CNamedNode *> objects = Objects(world);
        const uint8_t index = Byte();
        return objects.empty() ? nullptr : objects[index % objects.size()];
    }

    CWorldView *ViewOn(int world, int window)
    {
        return WorldAt(world).Frames().FindView(&FWorlds[world].Windows[window]);
    }

    // A world anew; one from a saved file reads what the world at from saved
    // last.
    void MakeWorld(int index, EWorldSource source, int from)
    {
        CHostWorld &slot = FWorlds[index];
        slot.World.reset();
        slot.World = std::make_unique<CWorld>();
        CWorld &world = *slot.World;
        // A view, opened before the world is filled as a viewer opens its
        // window first: the first world's on the software device, the
        // second's on the Direct3D one (a view costs more than most
        // operations; more come by AddView).
        world.Frames().AddView(&slot.Windows[0], 1,
                               index == 0 ? ZRENDER_DISPLAY_PALETTE : HostSecondDisplay());
        switch (source) {
        case EWorldSource::StartFile:
            LoadWorldFile(world, FFiles.Start());
            AddHostScene(world, FFiles);
            break;
        case EWorldSource::Built:
            AddFileScene(world);
            AddHostScene(world, FFiles);
            world.Initialize();
            break;
        case EWorldSource::SavedFile:
            // A saved camera comes back without its place: the host adds
            // its own.
            if (FSaved[from])
                LoadWorldFile(world, FFiles.Saved(from));
            else
                world.Initialize();
            AddHostCameraNode(world);
            break;
        default:
            world.Initialize();
            AddHostCameraNode(world);
            break;
        }
        for (size_t v = 0; v < world.Frames().GetViewCount(); ++v)
            world.Frames().GetView(v)->SetCameraNode(FindHostCamera(world));
        world.Input().SetNavigationEnabled(true);
        world.Input().SetNavigatedNode(world.GetRootNode()->FindByName(FUZZ_HOST_QUAD_NAME));
        world.SetRunning(true, false);
    }

    bool Heavy() { return FHeavy++ < FUZZ_HOST_MAX_HEAVY_OPERATIONS; }

    void Operate(EHostOperation operation)
    {
        switch (operation) {
        case EHostOperation::NewWorld: {
            const int index = WorldIndex();
            const auto source = static_cast<EWorldSource>(Byte() % static_cast<uint8_t>(EWorldSource::Count));
            if (Heavy())
                MakeWorld(index, source, index);
            return;
        }
        case EHostOperation::Detach:
            if (CChunkNode *node = PickInTree(Byte() % FUZZ_HOST_TREE_COUNT)) {
                node->Detach();
                Keep(node);
            }
            return;
        case EHostOperation::Delete:
            // A free node, or one the host takes out of its tree first.
            delete TakeFreeNode();
            return;
        case EHostOperation::DeleteObject: {
            CWorld &world = WorldAt(WorldIndex());
            world.DeleteObject(PickObject(world));
            return;
        }
        case EHostOperation::Add:
            AddNode();
            return;
        case EHostOperation::Swap:
            SwapNodes();
            return;
        case EHostOperation::Replace:
            ReplaceNode();
            return;
        case EHostOperation::PlainTake:
            if (CChunkNode *node = TakeFreeNode())
                AddWhereItBelongs(*FPlain, node);
            return;
        case EHostOperation::PlainSave:
            if (Heavy())
                FPlain->SaveWorld(FFiles.Plain());
            return;
        case EHostOperation::AddView: {
            const int index = WorldIndex();
            const int window = Byte() % FUZZ_HOST_WINDOW_COUNT;
            const uint8_t display = Byte() % 2 == 0 ? ZRENDER_DISPLAY_PALETTE : HostSecondDisplay();
            CNamedNode *camera = PickObject(WorldAt(index));
            if (ViewOn(index, window) || !Heavy())
                return;
            CWorldView *view = WorldAt(index).Frames().AddView(&FWorlds[index].Windows[window], 1, display);
            view->SetCameraNode(dynamic_cast<CMovable *>(camera));
            return;
        }
        case EHostOperation::RemoveView: {
            const int index = WorldIndex();
            if (CWorldView *view = ViewOn(index, Byte() % FUZZ_HOST_WINDOW_COUNT))
                WorldAt(index).Frames().RemoveView(view);
            return;
        }
        case EHostOperation::Pointer:
            Pointer();
            return;
        case EHostOperation::Navigate: {
            CWorld &world = WorldAt(WorldIndex());
            const uint8_t flags = Byte();
            world.Input().SetNavigationEnabled((flags & 1) == 0);
            world.Input().SetNavigatedNode(PickObject(world));
            return;
        }
        case EHostOperation::Step: {
            CWorld &world = WorldAt(WorldIndex());
            const uint8_t flags = Byte();
            const int frames = 1 + flags % 3;
            for (int i = 0; i < frames; ++i) {
                FClock.Ms += 20 + 4u * Byte();
                FViewFrames += world.Frames().GetViewCount();
                if (FViewFrames <= FUZZ_HOST_MAX_VIEW_FRAMES)
                    world.Frames().Step((flags & 8) == 0, (flags & 16) == 0);
            }
            if (flags & 32)
                world.GetContainer()->Tick();
            return;
        }
        case EHostOperation::Pick: {
            const int index = WorldIndex();
            CWorldView *view = ViewOn(index, Byte() % FUZZ_HOST_WINDOW_COUNT);
            const int16_t x = static_cast<int16_t>(Byte() % FUZZ_WORLD_VIEW_WIDTH);
            const int16_t y = static_cast<int16_t>(Byte() % FUZZ_WORLD_VIEW_HEIGHT);
            if (view)
                WorldAt(index).Frames().PickNode(view, x, y);
            return;
        }
        case EHostOperation::SaveAndLoad: {
            const int index = WorldIndex();
            const int into = WorldIndex();
            if (!Heavy())
                return;
            FSaved[index] = WorldAt(index).SaveToFile(FFiles.Saved(index).c_str());
            if (!FSaved[index])
                return;
            CheckWrittenMethods(index);
            // Into either world, the one that wrote it included.
            MakeWorld(into, EWorldSource::SavedFile, index);
            return;
        }
        case EHostOperation::Watch: {
            CWorld &world = WorldAt(WorldIndex());
            CNamedNode *watched = PickObject(world);
            CNamedNode *other = PickObject(world);
            WatchNodes(world, watched, other);
            return;
        }
        case EHostOperation::Motion: {
            CWorld &world = WorldAt(WorldIndex());
            const uint8_t kind = Byte();
            CNamedNode *node = PickObject(world);
            CNamedNode *target = PickObject(world);
            StartMotion(world, kind, node, target);
            return;
        }
        case EHostOperation::Run: {
            CWorld &world = WorldAt(WorldIndex());
            const uint8_t flags = Byte();
            world.SetRunning((flags & 1) == 0, (flags & 2) != 0);
            return;
        }
        case EHostOperation::ReplaceAcross:
            ReplaceAcross();
            return;
        case EHostOperation::MoveObject: {
            // A run-time object of one world goes under the other's root.
            const int index = WorldIndex();
            CNamedNode *object = PickObject(WorldAt(index));
            if (!object)
                return;
            object->Detach();
            object->AttachTo(WorldAt(1 - index).GetRootNode());
            return;
        }
        case EHostOperation::HoldExpression:
            HoldExpression();
            return;
        case EHostOperation::Evaluate: {
            const uint8_t index = Byte();
            if (FExpressions.empty())
                return;
            CExpression *expression = FExpressions[index % FExpressions.size()].get();
            std::unique_ptr<CProperty> value = EvaluateExpression(expression);
            expression->AssignResult(value.get());
            return;
        }
        case EHostOperation::UnlinkEvent: {
            CWorld &world = WorldAt(WorldIndex());
            const uint8_t index = Byte();
            std::vector<CEvent *> events;
            for (CEvent *event = world.GetFirstEvent(); event; event = event->GetNext())
                events.push_back(event);
            if (events.empty() || FEvents.size() >= FUZZ_HOST_MAX_HELD)
                return;
            CEvent *event = events[index % events.size()];
            if (world.UnlinkEvent(event))
                FEvents.emplace_back(event);
            return;
        }
        case EHostOperation::DropHeld: {
            const uint8_t what = Byte();
            const uint8_t index = Byte();
            if (what % 2 == 0 && !FEvents.empty())
                FEvents.erase(FEvents.begin() + static_cast<std::ptrdiff_t>(index % FEvents.size()));
            else if (what % 2 == 1 && !FExpressions.empty())
                FExpressions.erase(FExpressions.begin() +
                                   static_cast<std::ptrdiff_t>(index % FExpressions.size()));
            return;
        }
        case EHostOperation::Count:
            return;
        }
    }

    // The world's container puts a node of the other world, which stays
    // where it is until then, in place of one of its scene nodes, which
    // takes the other's place there.
    void ReplaceAcross()
    {
        const int index = WorldIndex();
        CSceneNode *old = dynamic_cast<CSceneNode *>(PickInTree(index));
        CChunkNode *node = PickInTree(1 - index);
        if (old && node)
            WorldAt(index).GetContainer()->ReplaceNode(old, node);
    }

    // An expression over two named objects of a world into the second's
    // place, compiled by the library or made by the host for the world;
    // the host keeps it and may evaluate it after the world is gone.
    void HoldExpression()
    {
        CWorld &world = WorldAt(WorldIndex());
        const uint8_t how = Byte();
        CNamedNode *first = PickObject(world);
        CNamedNode *second = PickObject(world);
        if (FExpressions.size() >= FUZZ_HOST_MAX_HELD)
            return;
        auto name = [](CNamedNode *node) {
            return std::string(node && node->GetName() ? node->GetName() : FUZZ_HOST_QUAD_NAME);
        };
        const std::string text = name(first) + ".Translation+" + name(second) + ".Translation";
        std::unique_ptr<CExpression> expression;
        int32_t error = ZRUNTIME_EXPRESSION_OK;
        if (how % 2 == 0)
            expression = CompileExpression(&world, text.c_str(), error);
        else
            expression = std::make_unique<CExpression>(&world);
        if (!expression)
            return;
        // Its text too, which it compiles again from once an operand goes.
        expression->SetText(text.c_str());
        expression->SetTargetReference(("NODE:" + name(second) + ".Translation").c_str());
        FExpressions.push_back(std::move(expression));
    }

    // A free node joins a tree: where its kind belongs in the world's
    // container, or as a child or an attachment of a node of the tree.
    void AddNode()
    {
        const int tree = Byte() % FUZZ_HOST_TREE_COUNT;
        const uint8_t how = Byte();
        CChunkNode *parent = how % 3 == 0 ? nullptr : PickInTree(tree);
        CChunkNode *node = TakeFromPool();
        if (!node)
            return;
        if (how % 3 == 1 && parent)
            parent->AddChild(node);
        else if (how % 3 == 2 && parent)
            parent->AddAttachment(node);
        else
            AddWhereItBelongs(*static_cast<CWorldContainer *>(TreeRoot(tree)), node);
    }

    // Two nodes trade places: free or in a tree, within a tree or between
    // two. The node that left its tree becomes free.
    void SwapNodes()
    {
        CChunkNode *first = PickAnywhere();
        CChunkNode *second = PickAnywhere();
        if (!first || !second)
            return;
        const bool firstFree = !first->GetParent(), secondFree = !second->GetParent();
        first->SwapWith(second);
        // The pool keeps whichever is free now.
        if (firstFree && first->GetParent())
            ForgetFree(first);
        if (secondFree && second->GetParent())
            ForgetFree(second);
        if (!firstFree)
            Keep(first);
        if (!secondFree)
            Keep(second);
    }

    // A node of a tree or a free one, which stays where it is.
    CChunkNode *PickAnywhere()
    {
        const uint8_t from = Byte();
        if (from % (FUZZ_HOST_TREE_COUNT + 1) < FUZZ_HOST_TREE_COUNT)
            return PickInTree(from % (FUZZ_HOST_TREE_COUNT + 1));
        const uint8_t index = Byte();
        return FPool.empty() ? nullptr : FPool[index % FPool.size()].Node.Get();
    }

    void ForgetFree(CChunkNode *node)
    {
        for (auto at = FPool.begin(); at != FPool.end(); ++at)
            if (at->Node.Get() == node) {
                FPool.erase(at);
                return;
            }
    }

    // The world's container puts a free node, or one taken from another
    // tree, in place of one of its scene nodes, which becomes free.
    void ReplaceNode()
    {
        const int tree = Byte() % FUZZ_HOST_TREE_COUNT;
        CSceneNode *old = dynamic_cast<CSceneNode *>(PickInTree(tree));
        CChunkNode *node = TakeFreeNode();
        if (!old || !node || old == node) {
            Keep(node);
            return;
        }
        auto *container = static_cast<CWorldContainer *>(TreeRoot(tree));
        // Old may have been below the node taken out, and left with it.
        if (old->GetRoot() != container) {
            Keep(node);
            return;
        }
        container->ReplaceNode(old, node);
        Keep(old);
        Keep(node);
    }

    // Pointer events on one of the world's windows as its widget hands them
    // over: a move (with the buttons held), a press or a release.
    void Pointer()
    {
        const int index = WorldIndex();
        const int window = Byte() % FUZZ_HOST_WINDOW_COUNT;
        const uint8_t kind = Byte();
        const uint32_t button = uint32_t{1} << (Byte() % 3);
        const uint32_t held = Byte() & 7u;
        CWorldInputEvent event;
        event.X = Byte() % FUZZ_WORLD_VIEW_WIDTH;
        event.Y = Byte() % FUZZ_WORLD_VIEW_HEIGHT;
        event.Button = button;
        event.Held = held;
        switch (kind % 3) {
        case 0:
            event.Type = CWorldInputEvent::Move;
            break;
        case 1:
            event.Type = CWorldInputEvent::ButtonDown;
            break;
        default:
            event.Type = CWorldInputEvent::ButtonUp;
            break;
        }
        WorldAt(index).Input().OnWindowMessage(&FWorlds[index].Windows[window], event);
    }

    const CHostFiles &FFiles;
    CByteReader FIn;
    CFuzzWorldClock FClock;
    CHostWorld FWorlds[FUZZ_HOST_WORLD_COUNT];
    bool FSaved[FUZZ_HOST_WORLD_COUNT] = {};
    // A world container of no world, as an exporter holds one.
    std::unique_ptr<CWorldContainer> FPlain = std::make_unique<CWorldContainer>();
    // The free nodes, held by link so that one of the host's the library
    // deletes is noticed (CheckFreeNodes).
    std::vector<CFreeNode> FPool;
    // The sounds once seen out of their manager's list (LibraryOwns).
    std::vector<TNodeLink<CChunkNode>> FHandedBack;
    // What the host keeps of its worlds, which may outlive them.
    std::vector<std::unique_ptr<CExpression>> FExpressions;
    std::vector<std::unique_ptr<CEvent>> FEvents;
    int FHeavy = 0;
    size_t FViewFrames = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const CHostFiles *files = StartHostFiles();
    if (!files)
        return 0;
    StartFuzzRenderSystem();
    CFuzzWorldSilence silence;
    CHost host(*files, data, size);
    host.Run();
    return 0;
}
