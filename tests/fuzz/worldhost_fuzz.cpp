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
// expression evaluated, an unlinked event deleted). And the event roads:
// actions unlinked from their event and kept by the host, moved between
// events of both worlds and of the host's own (with the actions tied to
// them), removed; events removed, and the host's added to either world;
// actions run with their delay and sequences set in flight (members that
// wait, delays, a loop), whose action or event then moves or goes; and the
// parts a host can make with their public constructors for a world (a pick
// node, an expression, tooltip or cursor list, a loading state or a sound
// manager) or for a world's mesh (a drawer), kept past what they were made
// for or, the pick node, added to either world's container (a world's
// display, input, resources, frames, views and hooks, a sound's player
// holder, a mesh's material links and a generator's owner only their owner
// makes). And the roads a host hands whatever it holds, not only what a
// road expects: the tree-building roads (a child, an attachment, a child at
// a place, siblings, a swap, a link by id, a replace) handed any node, one
// linked in either world's tree or below a free node, one of the same tree,
// the node it links near or one below that, or a free one; a world deleting
// any named node alive, its own or the other world's; a sound manager (a
// world's or the host's) handed any sound alive, listed by it or another
// manager, in a tree or free; a world taking any event, and an event any
// action, listed or held, after itself too; a world's list of compression
// methods taking one of the other world's list or of its own. Each operation
// takes its operands from the next bytes: which world, which node by its
// index in a walk of the tree, which event and action by their index among
// the events of both worlds and the host's, which view.
//
// The worlds hold what a host puts in them (fuzzhostscene.h): textured
// meshes, materials bound to textures by name, a camera, a sound, a property
// event and an expression watching nodes, keyframe and vertex animations, a
// particle system, an overlay and a sprite. The host keeps to the rules of a
// real one: it takes hold of a node only through a walk made for the
// operation, holds its free nodes by link, and keeps no view, named node,
// node, event or action of a world from one operation to the next (it walks
// the worlds' events anew for each), so whatever the sanitizers find is the
// library's. A free node is the host's unless the library owns it by
// design: a sound its world's sound manager still lists, which the manager
// deletes with itself. The expressions, events, actions and world parts the
// host keeps are its own, deleted after the worlds; an event or action it
// hands to a world or an event is no longer the host's.
//
// What the library promises of a node's world is checked after every
// operation: a node in a world's tree is that world's (it was taken in as
// an added node is), a node in no world's tree is no world's. And a world's
// save writes every node with that world's compression methods, never with
// those of a world the node left.
#include "cursor.h"
#include "fuzzbytes.h"
#include "fuzzhostscene.h"
#include "fuzzworld.h"
#include "proceduralimage.h"
#include "property.h"
#include "renderinterface.h"
#include "tooltip.h"
#include "worldhooks.h"
#include "worldview.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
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
// The expressions, events, actions and world parts the host keeps at most,
// each; and the sequences an input sets running.
constexpr size_t FUZZ_HOST_MAX_HELD = 4;
constexpr int FUZZ_HOST_MAX_SEQUENCES = 8;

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
    UnlinkAction,
    MoveAction,
    RemoveAction,
    RemoveEvent,
    AddEvent,
    RunDelayed,
    Sequence,
    MakePart,
    UsePart,
    SetRegistry,
    Plumbing,
    Sounds,
    LinkAny,
    DeleteAnyObject,
    SoundsAny,
    AddAnyEvent,
    InsertAnyAction,
    AppendMethod,
    Count
};

// The operations by name, as the replay's count prints them.
constexpr const char *FUZZ_HOST_OPERATION_NAMES[] = {"NewWorld",
                                                     "Detach",
                                                     "Delete",
                                                     "DeleteObject",
                                                     "Add",
                                                     "Swap",
                                                     "Replace",
                                                     "PlainTake",
                                                     "PlainSave",
                                                     "AddView",
                                                     "RemoveView",
                                                     "Pointer",
                                                     "Navigate",
                                                     "Step",
                                                     "Pick",
                                                     "SaveAndLoad",
                                                     "Watch",
                                                     "Motion",
                                                     "Run",
                                                     "ReplaceAcross",
                                                     "MoveObject",
                                                     "HoldExpression",
                                                     "Evaluate",
                                                     "UnlinkEvent",
                                                     "DropHeld",
                                                     "UnlinkAction",
                                                     "MoveAction",
                                                     "RemoveAction",
                                                     "RemoveEvent",
                                                     "AddEvent",
                                                     "RunDelayed",
                                                     "Sequence",
                                                     "MakePart",
                                                     "UsePart",
                                                     "SetRegistry",
                                                     "Plumbing",
                                                     "Sounds",
                                                     "LinkAny",
                                                     "DeleteAnyObject",
                                                     "SoundsAny",
                                                     "AddAnyEvent",
                                                     "InsertAnyAction",
                                                     "AppendMethod"};
static_assert(std::size(FUZZ_HOST_OPERATION_NAMES) == static_cast<size_t>(EHostOperation::Count));

// How many inputs of this process took each operation: an operation counts
// when it reached its road, not when its operands named nothing.
uint64_t HostInputsTaking[static_cast<size_t>(EHostOperation::Count)] = {};

// The roads the host hands an item it may take from anywhere, and what it
// hands them that a road meant for free items never sees: an item linked in
// the other world (its tree, or a list of it), an item of the road's own list
// or tree, and a node below the one it is linked to or that node itself (an
// action after itself).
enum class EHandedRoad : uint8_t
{
    AddChild,
    AddAttachment,
    InsertChildAt,
    AppendSiblings,
    InsertSiblingsAfter,
    SwapWith,
    LinkById,
    ReplaceNode,
    DeleteObject,
    AddSound,
    DetachSound,
    RemoveSound,
    DeleteSound,
    PlaySound,
    AddEvent,
    AppendAction,
    InsertActionAfter,
    MoveAction,
    AppendMethod,
    Count
};

constexpr const char *FUZZ_HOST_HANDED_ROAD_NAMES[] = {"CChunkNode::AddChild",
                                                       "CChunkNode::AddAttachment",
                                                       "CChunkNode::InsertChildAt",
                                                       "CChunkNode::AppendSiblings",
                                                       "CChunkNode::InsertSiblingsAfter",
                                                       "CChunkNode::SwapWith",
                                                       "CChunkRoot::LinkById",
                                                       "CWorldContainer::ReplaceNode",
                                                       "CWorld::DeleteObject",
                                                       "CSoundManager::AddSound",
                                                       "CSoundManager::DetachSound",
                                                       "CSoundManager::RemoveSound",
                                                       "CSoundManager::DeleteSound",
                                                       "CSoundManager::Play, Stop, QueueSoundCompletion",
                                                       "CEventRegistry::AddEvent",
                                                       "CEvent::AppendAction",
                                                       "CEvent::InsertActionAfter",
                                                       "CEvent::MoveAction",
                                                       "CCompressionMethodList::Append"};
static_assert(std::size(FUZZ_HOST_HANDED_ROAD_NAMES) == static_cast<size_t>(EHandedRoad::Count));

enum class EHanded : uint8_t
{
    OtherWorld,
    Own,
    Below,
    Count
};

constexpr const char *FUZZ_HOST_HANDED_NAMES[] = {"other world's", "own list's", "below or itself"};
static_assert(std::size(FUZZ_HOST_HANDED_NAMES) == static_cast<size_t>(EHanded::Count));

// How many inputs of this process handed each road each kind of item.
uint64_t HostInputsHanding[static_cast<size_t>(EHandedRoad::Count)][static_cast<size_t>(EHanded::Count)] = {};

// The kinds of world part a host makes with a public constructor: for a
// world (a pick node, its lists, the parts a world holds as members, a
// view, a loading state, a sound manager), for a sound of a world (a player
// holder), for a procedural image (a generator it owns) and for a world's
// mesh (its material links, a drawer).
enum class EWorldPart : uint8_t
{
    Pick,
    Expressions,
    Tooltips,
    Cursors,
    Display,
    Input,
    Resources,
    Frames,
    View,
    Pending,
    Sounds,
    PlayerHolder,
    Generator,
    MeshLinks,
    Drawer,
    Count
};

// A part the host keeps for no use of its own but to outlive what it was
// made for.
using CKeptPart = std::unique_ptr<void, void (*)(void *)>;

template <typename T> CKeptPart KeepPart(T *part)
{
    return CKeptPart(part, [](void *kept) { delete static_cast<T *>(kept); });
}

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
        // keeps: the expressions, the events, the actions, the world parts
        // and the free nodes; each that kept a pointer into a world follows
        // it as it is deleted. Each free
        // node keeps the owner the last operation left it with: a sound the
        // library owned and left behind is the library's leak, not the
        // host's to delete.
        for (CHostWorld &slot : FWorlds)
            slot.World.reset();
        FPlain.reset();
        FExpressions.clear();
        FEvents.clear();
        FActions.clear();
        FExpressionLists.clear();
        FTooltipLists.clear();
        FCursorLists.clear();
        FManagers.clear();
        FKeptParts.clear();
        CheckHostNodesLive();
        for (CFreeNode &free : FPool)
            if (free.Host)
                delete free.Node.Get();
    }

    CHost(const CHost &) = delete;
    CHost &operator=(const CHost &) = delete;

    void Run()
    {
        bool taken[std::size(HostInputsTaking)] = {};
        for (int count = 0; count < FUZZ_HOST_MAX_OPERATIONS && !FIn.Empty(); ++count) {
            const uint8_t operation = FIn.U8() % static_cast<uint8_t>(EHostOperation::Count);
            if (Operate(static_cast<EHostOperation>(operation)))
                taken[operation] = true;
            CheckFreeNodes();
            CheckNodeWorlds();
        }
        for (size_t i = 0; i < std::size(taken); ++i)
            HostInputsTaking[i] += taken[i] ? 1 : 0;
        for (size_t road = 0; road < std::size(FHanded); ++road)
            for (size_t kind = 0; kind < std::size(FHanded[road]); ++kind)
                HostInputsHanding[road][kind] += FHanded[road][kind] ? 1 : 0;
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
        // One gone with its owner, or linked below a node since (the tree
        // holds it now), is no longer free.
        std::erase_if(FPool,
                      [](const CFreeNode &free) { return !free.Node.Get() || free.Node->GetParent(); });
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

    // Whether a save writes the node: it and every node above it but the
    // root are persistent (a node that is not is left out with all below it).
    static bool Saved(const CChunkNode *node)
    {
        for (; node && node->GetParent(); node = node->GetParent())
            if (!node->GetPersistent())
                return false;
        return true;
    }

    // After a world's save every node it wrote that has a compression method
    // names one of that world's. One it did not write (below a layer that is
    // not saved) keeps what it named, by link, until a save writes it.
    void CheckWrittenMethods(int index) const
    {
        const CCompressionMethodList *methods = FWorlds[index].World->GetCompressionMethods();
        for (CChunkNode *node : TreeNodes(index))
            if (auto *object = dynamic_cast<CCompressedObject *>(node); object && Saved(node))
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

    // Takes one operation; false when its operands named nothing, so that it
    // took no road.
    bool Operate(EHostOperation operation)
    {
        switch (operation) {
        case EHostOperation::NewWorld: {
            const int index = WorldIndex();
            const auto source = static_cast<EWorldSource>(Byte() % static_cast<uint8_t>(EWorldSource::Count));
            if (!Heavy())
                return false;
            MakeWorld(index, source, index);
            return true;
        }
        case EHostOperation::Detach: {
            CChunkNode *node = PickInTree(Byte() % FUZZ_HOST_TREE_COUNT);
            if (!node)
                return false;
            node->Detach();
            Keep(node);
            return true;
        }
        case EHostOperation::Delete: {
            // A free node, or one the host takes out of its tree first.
            CChunkNode *node = TakeFreeNode();
            delete node;
            return node != nullptr;
        }
        case EHostOperation::DeleteObject: {
            CWorld &world = WorldAt(WorldIndex());
            CNamedNode *object = PickObject(world);
            world.DeleteObject(object);
            return object != nullptr;
        }
        case EHostOperation::Add:
            return AddNode();
        case EHostOperation::Swap:
            return SwapNodes();
        case EHostOperation::Replace:
            return ReplaceNode();
        case EHostOperation::PlainTake: {
            CChunkNode *node = TakeFreeNode();
            if (!node)
                return false;
            AddWhereItBelongs(*FPlain, node);
            return true;
        }
        case EHostOperation::PlainSave:
            if (!Heavy())
                return false;
            FPlain->SaveWorld(FFiles.Plain());
            return true;
        case EHostOperation::AddView: {
            const int index = WorldIndex();
            const int window = Byte() % FUZZ_HOST_WINDOW_COUNT;
            const uint8_t display = Byte() % 2 == 0 ? ZRENDER_DISPLAY_PALETTE : HostSecondDisplay();
            CNamedNode *camera = PickObject(WorldAt(index));
            if (ViewOn(index, window) || !Heavy())
                return false;
            CWorldView *view = WorldAt(index).Frames().AddView(&FWorlds[index].Windows[window], 1, display);
            view->SetCameraNode(dynamic_cast<CMovable *>(camera));
            return true;
        }
        case EHostOperation::RemoveView: {
            const int index = WorldIndex();
            CWorldView *view = ViewOn(index, Byte() % FUZZ_HOST_WINDOW_COUNT);
            if (!view)
                return false;
            WorldAt(index).Frames().RemoveView(view);
            return true;
        }
        case EHostOperation::Pointer:
            Pointer();
            return true;
        case EHostOperation::Navigate: {
            CWorld &world = WorldAt(WorldIndex());
            const uint8_t flags = Byte();
            world.Input().SetNavigationEnabled((flags & 1) == 0);
            world.Input().SetNavigatedNode(PickObject(world));
            return true;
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
            return true;
        }
        case EHostOperation::Pick: {
            const int index = WorldIndex();
            CWorldView *view = ViewOn(index, Byte() % FUZZ_HOST_WINDOW_COUNT);
            const int16_t x = static_cast<int16_t>(Byte() % FUZZ_WORLD_VIEW_WIDTH);
            const int16_t y = static_cast<int16_t>(Byte() % FUZZ_WORLD_VIEW_HEIGHT);
            if (!view)
                return false;
            WorldAt(index).Frames().PickNode(view, x, y);
            return true;
        }
        case EHostOperation::SaveAndLoad: {
            const int index = WorldIndex();
            const int into = WorldIndex();
            if (!Heavy())
                return false;
            FSaved[index] = WorldAt(index).SaveToFile(FFiles.Saved(index).c_str());
            if (!FSaved[index])
                return true;
            CheckWrittenMethods(index);
            // Into either world, the one that wrote it included.
            MakeWorld(into, EWorldSource::SavedFile, index);
            return true;
        }
        case EHostOperation::Watch: {
            CWorld &world = WorldAt(WorldIndex());
            CNamedNode *watched = PickObject(world);
            CNamedNode *other = PickObject(world);
            WatchNodes(world, watched, other);
            return watched && other;
        }
        case EHostOperation::Motion: {
            CWorld &world = WorldAt(WorldIndex());
            const uint8_t kind = Byte();
            CNamedNode *node = PickObject(world);
            CNamedNode *target = PickObject(world);
            StartMotion(world, kind, node, target);
            return node != nullptr;
        }
        case EHostOperation::Run: {
            CWorld &world = WorldAt(WorldIndex());
            const uint8_t flags = Byte();
            world.SetRunning((flags & 1) == 0, (flags & 2) != 0);
            return true;
        }
        case EHostOperation::ReplaceAcross:
            return ReplaceAcross();
        case EHostOperation::MoveObject: {
            // A run-time object of one world goes under the other's root.
            const int index = WorldIndex();
            CNamedNode *object = PickObject(WorldAt(index));
            if (!object)
                return false;
            object->Detach();
            object->AttachTo(WorldAt(1 - index).GetRootNode());
            return true;
        }
        case EHostOperation::HoldExpression:
            return HoldExpression();
        case EHostOperation::Evaluate: {
            const uint8_t index = Byte();
            if (FExpressions.empty())
                return false;
            CExpression *expression = FExpressions[index % FExpressions.size()].get();
            std::unique_ptr<CProperty> value = EvaluateExpression(expression);
            expression->AssignResult(value.get());
            return true;
        }
        case EHostOperation::UnlinkEvent: {
            CWorld &world = WorldAt(WorldIndex());
            const uint8_t index = Byte();
            std::vector<CEvent *> events;
            for (CEvent *event = world.GetFirstEvent(); event; event = event->GetNext())
                events.push_back(event);
            if (events.empty() || FEvents.size() >= FUZZ_HOST_MAX_HELD)
                return false;
            CEvent *event = events[index % events.size()];
            if (!world.UnlinkEvent(event))
                return false;
            FEvents.emplace_back(event);
            return true;
        }
        case EHostOperation::DropHeld:
            return DropHeld();
        case EHostOperation::UnlinkAction: {
            // The host takes an action out of its event and keeps it.
            CEvent *event = PickEvent();
            CAction *action = PickAction(event);
            if (!action || FActions.size() >= FUZZ_HOST_MAX_HELD || !event->UnlinkAction(action))
                return false;
            FActions.emplace_back(action);
            return true;
        }
        case EHostOperation::MoveAction:
            return MoveAction();
        case EHostOperation::RemoveAction: {
            CEvent *event = PickEvent();
            CAction *action = PickAction(event);
            if (!action)
                return false;
            event->RemoveAction(action);
            return true;
        }
        case EHostOperation::RemoveEvent: {
            // By a world, of its own events or of any other: one it does not
            // list it leaves alone.
            CWorld &world = WorldAt(WorldIndex());
            CEvent *event = PickEvent();
            if (!event)
                return false;
            world.RemoveEvent(event);
            return true;
        }
        case EHostOperation::AddEvent: {
            // One of the host's events joins a world, which owns it from
            // here on.
            CWorld &world = WorldAt(WorldIndex());
            const uint8_t index = Byte();
            if (FEvents.empty())
                return false;
            const auto at = FEvents.begin() + static_cast<std::ptrdiff_t>(index % FEvents.size());
            CEvent *event = at->release();
            FEvents.erase(at);
            world.AddEvent(event);
            return true;
        }
        case EHostOperation::RunDelayed:
            return RunDelayed();
        case EHostOperation::Sequence:
            return Sequence();
        case EHostOperation::MakePart:
            return MakePart();
        case EHostOperation::UsePart:
            return UsePart();
        case EHostOperation::SetRegistry:
            return SetRegistry();
        case EHostOperation::Plumbing:
            return Plumbing();
        case EHostOperation::Sounds:
            return Sounds();
        case EHostOperation::LinkAny:
            return LinkAny();
        case EHostOperation::DeleteAnyObject:
            return DeleteAnyObject();
        case EHostOperation::SoundsAny:
            return SoundsAny();
        case EHostOperation::AddAnyEvent:
            return AddAnyEvent();
        case EHostOperation::InsertAnyAction:
            return InsertAnyAction();
        case EHostOperation::AppendMethod:
            return AppendMethod();
        case EHostOperation::Count:
            return false;
        }
        return false;
    }

    bool DropHeld()
    {
        const uint8_t what = Byte();
        const uint8_t index = Byte();
        switch (what % 4) {
        case 0:
            return DropAt(FEvents, index);
        case 1:
            return DropAt(FExpressions, index);
        case 2:
            return DropAt(FActions, index);
        default:
            return DropPart(index);
        }
    }

    template <typename T> static bool DropAt(std::vector<T> &held, uint8_t index)
    {
        if (held.empty())
            return false;
        held.erase(held.begin() + static_cast<std::ptrdiff_t>(index % held.size()));
        return true;
    }

    // Every event the host can name: each world's in its order, then its
    // own.
    std::vector<CEvent *> AllEvents() const
    {
        std::vector<CEvent *> events;
        for (const CHostWorld &slot : FWorlds)
            for (CEvent *event = slot.World->GetFirstEvent(); event; event = event->GetNext())
                events.push_back(event);
        for (const std::unique_ptr<CEvent> &event : FEvents)
            events.push_back(event.get());
        return events;
    }

    CEvent *PickEvent()
    {
        const std::vector<CEvent *> events = AllEvents();
        const uint8_t index = Byte();
        return events.empty() ? nullptr : events[index % events.size()];
    }

    // An action of the event by its place; null without one.
    CAction *PickAction(CEvent *event)
    {
        std::vector<CAction *> actions;
        for (CAction *action = event ? event->GetFirstAction() : nullptr; action; action = action->GetNext())
            actions.push_back(action);
        const uint8_t index = Byte();
        return actions.empty() ? nullptr : actions[index % actions.size()];
    }

    // An action of any event, or one the host holds, moves into an event
    // of either world or of the host's, at its head or after one of its
    // actions; the actions tied to it by a link go along. A held action is
    // moved, inserted or appended, and the event that takes it owns it.
    bool MoveAction()
    {
        CEvent *to = PickEvent();
        const uint8_t how = Byte();
        CEvent *from = PickEvent();
        CAction *action = PickAction(from);
        const uint8_t held = Byte();
        CAction *after = PickAction(to);
        if ((how & 2) == 0)
            after = nullptr;
        auto own = FActions.end();
        if ((how & 1) != 0 && !FActions.empty()) {
            own = FActions.begin() + static_cast<std::ptrdiff_t>(held % FActions.size());
            action = own->get();
        }
        if (!to || !action)
            return false;
        if (own == FActions.end())
            Handed(EHandedRoad::MoveAction,
                   from == to ? std::optional<EHanded>(EHanded::Own)
                   : RegistryKind(to->GetRegistry(), from->GetRegistry()) == EHanded::OtherWorld
                       ? std::optional<EHanded>(EHanded::OtherWorld)
                       : std::nullopt);
        // A held action names no event: the host may also put it in as a
        // new one.
        if (own != FActions.end() && (how & 4) != 0)
            to->InsertActionAfter(action, after);
        else if (own != FActions.end() && (how & 8) != 0)
            to->AppendAction(action);
        else
            to->MoveAction(action, after);
        if (own != FActions.end()) {
            own->release();
            FActions.erase(own);
        }
        return true;
    }

    // The tree plumbing a node's own code uses, which is public too, on a
    // node of a tree or a free one and the root of a tree: an entry of the
    // id index cleared, the node entered there, subscribed or unsubscribed,
    // linked below the node of an id, dispatched, noted as changed; or a
    // writing master made over its children and deleted, as a write does.
    bool Plumbing()
    {
        const uint8_t what = Byte();
        const int tree = Byte() % FUZZ_HOST_TREE_COUNT;
        CChunkNode *node = PickAnywhere();
        const uint8_t value = Byte();
        auto *root = static_cast<CWorldContainer *>(TreeRoot(tree));
        if (!node)
            return false;
        switch (what % 9) {
        case 0:
            // The entry cleared, whatever node it named.
            return root->SetIdEntry(value, nullptr);
        case 1:
            return root->SetIdEntry(value, node);
        case 2:
            return root->AddSubscription(ZMODEL_MSG_ATTACHED, ZWORLD_TAG_MESH_NODE, node);
        case 3:
            return root->RemoveSubscriptions(node);
        case 4:
            root->ForgetId(node);
            return true;
        case 5:
            if (node->GetParent())
                return false;
            // A free node joins the tree below the node of the id, which
            // then holds it.
            if (!root->LinkById(node, value, (value & 1) != 0))
                return false;
            ForgetFree(node);
            return true;
        case 6:
            return root->Dispatch(node, ZMODEL_MSG_CONTENT_CHANGED, 0, 0);
        case 7:
            root->NoteTreeChange(CTreeChange::Renamed, node);
            return true;
        default:
            delete MakeMasterFor(node);
            return true;
        }
    }

    // A world's sound manager takes a sound (one it lists, or a free one),
    // lets go of it, deletes it, plays or stops it, or queues its end. A
    // sound it takes joins its world's tree; one it lets go of is free.
    bool Sounds()
    {
        CWorld &world = WorldAt(WorldIndex());
        const uint8_t what = Byte();
        const uint8_t from = Byte();
        const uint8_t index = Byte();
        CSoundManager *manager = world.GetSoundList();
        std::vector<CSoundResource *> sounds;
        if ((from & 1) != 0) {
            for (const CFreeNode &free : FPool)
                if (auto *sound = dynamic_cast<CSoundResource *>(free.Node.Get()))
                    sounds.push_back(sound);
        } else if (manager) {
            for (CSoundResource *sound = manager->GetFirstSound(); sound; sound = sound->GetNext())
                sounds.push_back(sound);
        }
        if (!manager || sounds.empty())
            return false;
        CSoundResource *sound = sounds[index % sounds.size()];
        switch (what % 7) {
        case 0:
            if ((from & 1) == 0)
                Handed(EHandedRoad::AddSound, EHanded::Own);
            manager->AddSound(sound);
            if (sound->GetParent())
                ForgetFree(sound);
            return true;
        case 1:
            manager->DetachSound(sound);
            ForgetFree(sound);
            Keep(sound);
            return true;
        case 2:
            manager->RemoveSound(sound);
            return true;
        case 3:
            manager->DeleteSound(sound);
            return true;
        case 4:
            manager->Play(sound);
            return true;
        case 5:
            manager->Stop(sound);
            return true;
        default:
            manager->QueueSoundCompletion(sound);
            return true;
        }
    }

    // What the host hands a road, as the replay counts it.
    void Handed(EHandedRoad road, std::optional<EHanded> kind)
    {
        if (kind)
            FHanded[static_cast<size_t>(road)][static_cast<size_t>(*kind)] = true;
    }

    // The top of the node's tree: a tree's container, or a free node.
    static CChunkNode *TopOf(CChunkNode *node)
    {
        while (node->GetParent())
            node = node->GetParent();
        return node;
    }

    // The world whose container the node is; none for another node.
    int WorldOfTop(const CChunkNode *top) const
    {
        for (int w = 0; w < FUZZ_HOST_WORLD_COUNT; ++w)
            if (FWorlds[w].World->GetContainer() == top)
                return w;
        return -1;
    }

    static bool IsBelow(const CChunkNode *node, const CChunkNode *ancestor)
    {
        for (const CChunkNode *up = node->GetParent(); up; up = up->GetParent())
            if (up == ancestor)
                return true;
        return false;
    }

    // What a node handed to a road that links it near (below it, beside it
    // or in its place) is to that road: the node itself or one below it (for
    // a swap, one above it too), one of the same tree, or one linked in a
    // world's tree that is not near's; nothing to count for a free node.
    std::optional<EHanded> Kind(const CChunkNode *near, CChunkNode *node) const
    {
        if (!near)
            return std::nullopt;
        auto *nearNode = const_cast<CChunkNode *>(near);
        if (node == near || IsBelow(node, near) || IsBelow(near, node))
            return EHanded::Below;
        if (!node->GetParent())
            return std::nullopt;
        CChunkNode *top = TopOf(node);
        if (top == TopOf(nearNode))
            return EHanded::Own;
        if (WorldOfTop(top) >= 0)
            return EHanded::OtherWorld;
        return std::nullopt;
    }

    // Every node below the free nodes the host holds, in a walk of each.
    std::vector<CChunkNode *> BelowFreeNodes() const
    {
        std::vector<CChunkNode *> nodes;
        for (const CFreeNode &free : FPool) {
            WalkChain(free.Node->GetFirstAttachment(), nodes);
            WalkChain(free.Node->GetFirstChild(), nodes);
        }
        return nodes;
    }

    // A node to link something near: one of a tree, a free one, one below a
    // free one, or a tree's container.
    CChunkNode *PickNear()
    {
        const uint8_t from = Byte();
        const uint8_t index = Byte();
        std::vector<CChunkNode *> nodes;
        switch (from % 6) {
        case 3:
            for (const CFreeNode &free : FPool)
                nodes.push_back(free.Node.Get());
            break;
        case 4:
            nodes = BelowFreeNodes();
            break;
        case 5:
            return TreeRoot(index % FUZZ_HOST_TREE_COUNT);
        default:
            nodes = TreeNodes(from % 6);
            break;
        }
        return nodes.empty() ? nullptr : nodes[index % nodes.size()];
    }

    // Any node a host may hold, which stays where it is: one of a tree
    // (either world's or the plain container's), a free one, one below a free
    // one, or the node near itself or one below it.
    CChunkNode *PickAnyNode(CChunkNode *near)
    {
        const uint8_t from = Byte();
        const uint8_t index = Byte();
        std::vector<CChunkNode *> nodes;
        switch (from % 6) {
        case 3:
            for (const CFreeNode &free : FPool)
                nodes.push_back(free.Node.Get());
            break;
        case 4:
            nodes = BelowFreeNodes();
            break;
        case 5:
            if (near && near->GetParent())
                nodes.push_back(near);
            if (near) {
                WalkChain(near->GetFirstAttachment(), nodes);
                WalkChain(near->GetFirstChild(), nodes);
            }
            break;
        default:
            nodes = TreeNodes(from % 6);
            break;
        }
        return nodes.empty() ? nullptr : nodes[index % nodes.size()];
    }

    bool IsTreeRoot(const CChunkNode *node) const
    {
        for (int tree = 0; tree < FUZZ_HOST_TREE_COUNT; ++tree)
            if (TreeRoot(tree) == node)
                return true;
        return false;
    }

    // After a road that may have moved the nodes handed to it: one that is
    // in a tree now, or below a free node, is not free; one out of every
    // tree is, and the pool keeps it.
    void Settle(std::initializer_list<const TNodeLink<CChunkNode> *> handed)
    {
        for (const TNodeLink<CChunkNode> *link : handed) {
            CChunkNode *node = link->Get();
            if (!node || IsTreeRoot(node))
                continue;
            if (node->GetParent())
                ForgetFree(node);
            else if (!InPool(node))
                Keep(node);
        }
    }

    bool InPool(const CChunkNode *node) const
    {
        for (const CFreeNode &free : FPool)
            if (free.Node.Get() == node)
                return true;
        return false;
    }

    // The tree-building roads handed any node, the node to link near any
    // node too: a node linked in a tree or below a free node (taken out of
    // there, or refused), one of the same tree, the node near itself or one
    // below it, or a free one. A chain is linked as a list's sibling only
    // where a parent holds the list, so that no free chain stands beside a
    // free node the host holds alone.
    bool LinkAny()
    {
        const uint8_t road = Byte();
        CChunkNode *near = PickNear();
        CChunkNode *node = PickAnyNode(near);
        const uint8_t value = Byte();
        if (!near || !node)
            return false;
        const TNodeLink<CChunkNode> nearLink(near), nodeLink(node);
        switch (road % 8) {
        case 0:
            Handed(EHandedRoad::AddChild, Kind(near, node));
            near->AddChild(node);
            break;
        case 1:
            Handed(EHandedRoad::AddAttachment, Kind(near, node));
            near->AddAttachment(node);
            break;
        case 2:
            Handed(EHandedRoad::InsertChildAt, Kind(near, node));
            near->InsertChildAt(node, value % 4);
            break;
        case 3:
            if (!near->GetParent())
                return false;
            Handed(EHandedRoad::AppendSiblings, Kind(near, node));
            near->AppendSiblings(node);
            break;
        case 4:
            if (!near->GetParent())
                return false;
            Handed(EHandedRoad::InsertSiblingsAfter, Kind(near, node));
            near->InsertSiblingsAfter(node);
            break;
        case 5:
            if (IsTreeRoot(near))
                return false;
            Handed(EHandedRoad::SwapWith, Kind(near, node));
            near->SwapWith(node);
            break;
        case 6: {
            // Below the node of an id in a tree's index (near's own, when
            // near is a tree's container).
            auto *root = static_cast<CWorldContainer *>(
                IsTreeRoot(near) ? near : TreeRoot(value % FUZZ_HOST_TREE_COUNT));
            const int32_t id = value & 0x7F;
            CChunkNode *parent = root->GetById(id);
            Handed(EHandedRoad::LinkById, Kind(parent, node));
            root->LinkById(node, id, (value & 0x80) != 0);
            break;
        }
        default: {
            // In place of a scene node, by any tree's container.
            auto *old = dynamic_cast<CSceneNode *>(near);
            if (!old)
                return false;
            Handed(EHandedRoad::ReplaceNode, Kind(near, node));
            static_cast<CWorldContainer *>(TreeRoot(value % FUZZ_HOST_TREE_COUNT))->ReplaceNode(old, node);
            break;
        }
        }
        Settle({&nearLink, &nodeLink});
        return true;
    }

    // Every named node alive: each world's named tree, root first.
    std::vector<CNamedNode *> NamedNodes(int index) const
    {
        std::vector<CNamedNode *> nodes;
        CNamedNode *root = FWorlds[index].World->GetRootNode();
        std::vector<CNamedNode *> stack;
        if (root)
            stack.push_back(root);
        while (!stack.empty()) {
            CNamedNode *node = stack.back();
            stack.pop_back();
            nodes.push_back(node);
            std::vector<CNamedNode *> children;
            for (CNamedNode *child = node->GetFirstChild(); child; child = child->GetNextSibling())
                children.push_back(child);
            stack.insert(stack.end(), children.rbegin(), children.rend());
        }
        return nodes;
    }

    // A world deletes any named node alive, whether it registered it or not:
    // one of its own tree, or one of the other world's.
    bool DeleteAnyObject()
    {
        const int index = WorldIndex();
        const int from = WorldIndex();
        const uint8_t at = Byte();
        const std::vector<CNamedNode *> nodes = NamedNodes(from);
        if (nodes.empty())
            return false;
        Handed(EHandedRoad::DeleteObject, from == index ? EHanded::Own : EHanded::OtherWorld);
        WorldAt(index).DeleteObject(nodes[at % nodes.size()]);
        return true;
    }

    // The sounds a manager lists.
    static void ListedBy(const CSoundManager *manager, std::vector<CSoundResource *> &sounds)
    {
        for (CSoundResource *sound = manager ? manager->GetFirstSound() : nullptr; sound;
             sound = sound->GetNext())
            sounds.push_back(sound);
    }

    static void SoundsOf(const std::vector<CChunkNode *> &nodes, std::vector<CSoundResource *> &sounds)
    {
        for (CChunkNode *node : nodes)
            if (auto *sound = dynamic_cast<CSoundResource *>(node))
                sounds.push_back(sound);
    }

    // A manager, a world's or one the host made, handed any sound alive: one
    // it lists, one another manager lists, one of a tree (either world's,
    // listed or not, or the plain container's), a free one or one below a
    // free node.
    bool SoundsAny()
    {
        const int index = WorldIndex();
        const uint8_t whose = Byte();
        const uint8_t what = Byte();
        const uint8_t from = Byte();
        const uint8_t at = Byte();
        CSoundManager *manager = (whose & 1) != 0 && !FManagers.empty()
                                     ? FManagers[(whose >> 1) % FManagers.size()]
                                     : WorldAt(index).GetSoundList();
        std::vector<CSoundResource *> sounds;
        switch (from % 5) {
        case 0:
            ListedBy(manager, sounds);
            break;
        case 1:
            ListedBy(WorldAt(1 - index).GetSoundList(), sounds);
            for (const CSoundManager *other : FManagers)
                if (other != manager)
                    ListedBy(other, sounds);
            break;
        case 2:
            SoundsOf(TreeNodes((from >> 3) % FUZZ_HOST_TREE_COUNT), sounds);
            break;
        case 3:
            for (const CFreeNode &free : FPool)
                if (auto *sound = dynamic_cast<CSoundResource *>(free.Node.Get()))
                    sounds.push_back(sound);
            break;
        default:
            SoundsOf(BelowFreeNodes(), sounds);
            break;
        }
        if (!manager || sounds.empty())
            return false;
        CSoundResource *sound = sounds[at % sounds.size()];
        // Its own: listed by the manager, or in its world's tree; the other
        // world's: in that world's tree, or listed by a manager of it.
        std::optional<EHanded> kind;
        CEventRegistry *own = manager->GetOwner();
        CSoundManager *listing = sound->GetManager();
        const int world = sound->GetParent() ? WorldOfTop(TopOf(sound)) : -1;
        if (listing == manager || (world >= 0 && static_cast<CEventRegistry *>(&WorldAt(world)) == own))
            kind = EHanded::Own;
        else if (world >= 0 || (listing && listing->GetOwner() && listing->GetOwner() != own))
            kind = EHanded::OtherWorld;
        const TNodeLink<CChunkNode> link(sound);
        switch (what % 7) {
        case 0:
            Handed(EHandedRoad::AddSound, kind);
            manager->AddSound(sound);
            break;
        case 1:
            Handed(EHandedRoad::DetachSound, kind);
            manager->DetachSound(sound);
            break;
        case 2:
            Handed(EHandedRoad::RemoveSound, kind);
            manager->RemoveSound(sound);
            break;
        case 3:
            Handed(EHandedRoad::DeleteSound, kind);
            manager->DeleteSound(sound);
            break;
        case 4:
            Handed(EHandedRoad::PlaySound, kind);
            manager->Play(sound);
            break;
        case 5:
            Handed(EHandedRoad::PlaySound, kind);
            manager->Stop(sound);
            break;
        default:
            Handed(EHandedRoad::PlaySound, kind);
            manager->QueueSoundCompletion(sound);
            break;
        }
        Settle({&link});
        return true;
    }

    // What an event or action is to a registry: listed in it, or in the
    // other world.
    std::optional<EHanded> RegistryKind(const CEventRegistry *registry, const CEventRegistry *of) const
    {
        if (!of || !registry)
            return std::nullopt;
        if (of == registry)
            return EHanded::Own;
        for (const CHostWorld &slot : FWorlds)
            if (static_cast<const CEventRegistry *>(slot.World.get()) == of)
                return EHanded::OtherWorld;
        return std::nullopt;
    }

    // A world takes any event: one of its own list, one of the other
    // world's, or one the host holds.
    bool AddAnyEvent()
    {
        CWorld &world = WorldAt(WorldIndex());
        const uint8_t at = Byte();
        const std::vector<CEvent *> events = AllEvents();
        if (events.empty())
            return false;
        CEvent *event = events[at % events.size()];
        bool listed = false;
        for (const CHostWorld &slot : FWorlds)
            for (CEvent *in = slot.World->GetFirstEvent(); in; in = in->GetNext())
                listed = listed || (in == event);
        if (listed)
            Handed(EHandedRoad::AddEvent, RegistryKind(&world, event->GetRegistry()));
        for (auto held = FEvents.begin(); held != FEvents.end(); ++held)
            if (held->get() == event) {
                held->release();
                FEvents.erase(held);
                break;
            }
        world.AddEvent(event);
        return true;
    }

    // An event takes any action: one of its own list, one of another event
    // of either world or of the host's, or one the host holds; at its end,
    // or after none (its head), one of its own actions or the action itself.
    bool InsertAnyAction()
    {
        CEvent *to = PickEvent();
        const uint8_t how = Byte();
        CEvent *from = PickEvent();
        CAction *action = PickAction(from);
        CAction *after = PickAction(to);
        const uint8_t held = Byte();
        auto own = FActions.end();
        if ((how & 1) != 0 && !FActions.empty()) {
            own = FActions.begin() + static_cast<std::ptrdiff_t>(held % FActions.size());
            action = own->get();
            from = nullptr;
        }
        if (!to || !action)
            return false;
        if ((how & 6) == 0)
            after = nullptr;
        else if ((how & 6) == 2)
            after = action;
        std::optional<EHanded> kind;
        if (from == to)
            kind = EHanded::Own;
        else if (from)
            kind = RegistryKind(to->GetRegistry(), from->GetRegistry()) == EHanded::OtherWorld
                       ? std::optional<EHanded>(EHanded::OtherWorld)
                       : std::nullopt;
        if ((how & 8) != 0) {
            Handed(EHandedRoad::AppendAction, kind);
            to->AppendAction(action);
        } else {
            Handed(EHandedRoad::InsertActionAfter, after == action ? EHanded::Below : kind);
            to->InsertActionAfter(action, after);
        }
        // A held action an event took is the event's; one it refused stays
        // the host's.
        if (own != FActions.end() && action->Event.Get()) {
            own->release();
            FActions.erase(own);
        }
        return true;
    }

    // A world's list of compression methods appends a method of the other
    // world's list or one of its own.
    bool AppendMethod()
    {
        const int index = WorldIndex();
        const int from = WorldIndex();
        const uint8_t at = Byte();
        std::vector<CCompressionMethod *> methods;
        CCompressionMethodList *list = WorldAt(from).GetCompressionMethods();
        for (CCompressionMethod *method = list->GetFirst(); method;
             method = CCompressionMethodList::Next(method))
            methods.push_back(method);
        if (methods.empty())
            return false;
        Handed(EHandedRoad::AppendMethod, from == index ? EHanded::Own : EHanded::OtherWorld);
        WorldAt(index).GetCompressionMethods()->Append(methods[at % methods.size()]);
        return true;
    }

    // An event, or an action of one, is told a registry: a world's, the
    // one it is in or the other.
    bool SetRegistry()
    {
        CWorld &world = WorldAt(WorldIndex());
        const uint8_t what = Byte();
        CEvent *event = PickEvent();
        CAction *action = PickAction(event);
        if ((what & 1) == 0 && event) {
            event->SetRegistry(&world);
            return true;
        }
        if ((what & 1) != 0 && action) {
            action->SetRegistry(&world);
            return true;
        }
        return false;
    }

    // An action of an event runs by a world with its delay: its own world,
    // or the other; set a delay, it waits in that world's delayed runs.
    bool RunDelayed()
    {
        const int index = WorldIndex();
        const uint8_t flags = Byte();
        CEvent *event = PickEvent();
        CAction *action = PickAction(event);
        const uint8_t delay = Byte();
        if (!action)
            return false;
        CEventRegistry *own = event->GetRegistry();
        CEventRegistry &registry = (flags & 1) != 0 || !own ? WorldAt(index) : *own;
        if ((flags & 2) == 0)
            action->SetDelay(10.0 + 4.0 * delay);
        registry.RunAction(event, action, 0, true);
        return true;
    }

    // A sequence of motions of a named object is set running in an event of
    // the world: with a delay, members that wait for their motion, or
    // looping, as the bytes say.
    bool Sequence()
    {
        CWorld &world = WorldAt(WorldIndex());
        const uint8_t flags = Byte();
        const uint8_t eventIndex = Byte();
        CNamedNode *node = PickObject(world);
        CHostSequence shape;
        shape.Length = 1 + flags % FUZZ_HOST_SEQUENCE_LENGTH;
        shape.Delay = (flags & 4) != 0 ? 30.0 : 0.0;
        shape.Loop = (flags & 8) != 0;
        for (int i = 0; i < FUZZ_HOST_SEQUENCE_LENGTH; ++i) {
            const uint8_t member = Byte();
            shape.Kinds[i] = member;
            shape.Waits[i] = (member & 0x10) != 0;
            shape.Delays[i] = (member & 0x20) != 0 ? 20.0 * (1 + (member >> 6)) : 0.0;
        }
        if (!node || FSequences >= FUZZ_HOST_MAX_SEQUENCES)
            return false;
        std::vector<CEvent *> events;
        for (CEvent *event = world.GetFirstEvent(); event; event = event->GetNext())
            events.push_back(event);
        CEvent *event = (flags & 16) != 0 || events.empty() ? world.CreateEvent(ZANIMATION_EVENT_MANUAL)
                                                            : events[eventIndex % events.size()];
        ++FSequences;
        return RunHostSequence(world, *event, node, shape) != nullptr;
    }

    // A part made for a world with its public constructor: a pick node,
    // attached to the container of its world or of the other, or kept free;
    // a list the host keeps and uses at once; or a part kept only to outlive
    // what it was made for. (The world's hooks, its clock and animation link
    // nodes, only the world makes.)
    bool MakePart()
    {
        const auto kind = static_cast<EWorldPart>(Byte() % static_cast<uint8_t>(EWorldPart::Count));
        const int index = WorldIndex();
        const uint8_t where = Byte();
        CWorld *world = &WorldAt(index);
        switch (kind) {
        case EWorldPart::Pick: {
            auto *pick = new CPickNode(world);
            if (where % 3 == 0)
                FPool.push_back({TNodeLink<CChunkNode>(pick), true});
            else
                (where % 3 == 1 ? *world : WorldAt(1 - index)).GetContainer()->AddAttachment(pick);
            return true;
        }
        case EWorldPart::Expressions:
            if (FExpressionLists.size() >= FUZZ_HOST_MAX_HELD)
                return false;
            FExpressionLists.push_back(std::make_unique<CExpressionList>(world));
            UseExpressions(*FExpressionLists.back());
            return true;
        case EWorldPart::Tooltips:
            if (FTooltipLists.size() >= FUZZ_HOST_MAX_HELD)
                return false;
            FTooltipLists.push_back(std::make_unique<CTooltipList>(world));
            UseTooltips(*FTooltipLists.back());
            return true;
        case EWorldPart::Cursors:
            if (FCursorLists.size() >= FUZZ_HOST_MAX_HELD)
                return false;
            FCursorLists.push_back(std::make_unique<CCursorList>(world));
            FCursorLists.back()->AddCursor();
            return true;
        default:
            return MakeKeptPart(kind, *world);
        }
    }

    // A part kept only to outlive its world, its sound or its image.
    bool MakeKeptPart(EWorldPart kind, CWorld &world)
    {
        if (FKeptParts.size() >= 2 * FUZZ_HOST_MAX_HELD)
            return false;
        switch (kind) {
        case EWorldPart::Display:
        case EWorldPart::Input:
        case EWorldPart::Resources:
        case EWorldPart::Frames:
        case EWorldPart::View:
            // Only a world makes its display, input, resources, frames and
            // views.
            return false;
        case EWorldPart::Pending:
            FKeptParts.push_back(KeepPart(new CPendingNodes(&world)));
            return true;
        case EWorldPart::Sounds:
            FManagers.push_back(new CSoundManager(&world));
            FKeptParts.push_back(KeepPart(FManagers.back()));
            return true;
        case EWorldPart::PlayerHolder:
        case EWorldPart::Generator:
        case EWorldPart::MeshLinks:
            // Only a sound makes its player holder, an image names itself
            // its generator's owner, and a mesh makes its material links.
            return false;
        case EWorldPart::Drawer: {
            auto *quad = dynamic_cast<CMovableMesh *>(FindHostObject(world, FUZZ_HOST_QUAD_NAME));
            CMeshNode *mesh = quad ? quad->GetMeshShape() : nullptr;
            CMeshDrawer *drawer = mesh ? CreateMeshDrawer() : nullptr;
            if (!drawer)
                return false;
            drawer->SetOwner(mesh);
            FKeptParts.push_back(KeepPart(drawer));
            return true;
        }
        default:
            return false;
        }
    }

    // A part the host keeps is used again, its world there or gone.
    bool UsePart()
    {
        const auto kind = static_cast<EWorldPart>(Byte() % static_cast<uint8_t>(EWorldPart::Count));
        const uint8_t index = Byte();
        switch (kind) {
        case EWorldPart::Expressions:
            if (FExpressionLists.empty())
                return false;
            UseExpressions(*FExpressionLists[index % FExpressionLists.size()]);
            return true;
        case EWorldPart::Tooltips:
            if (FTooltipLists.empty())
                return false;
            UseTooltips(*FTooltipLists[index % FTooltipLists.size()]);
            return true;
        case EWorldPart::Cursors:
            if (FCursorLists.empty())
                return false;
            FCursorLists[index % FCursorLists.size()]->AddCursor();
            return true;
        default:
            return false;
        }
    }

    // An expression of the list's world joins the list, which numbers it.
    static void UseExpressions(CExpressionList &list)
    {
        auto *expression = new CExpression(list.GetWorld());
        expression->SetText((std::string(FUZZ_HOST_QUAD_NAME) + ".Translation").c_str());
        list.Add(expression);
    }

    // A tooltip with a picture, over the quad, joins the list, which
    // prepares it in its world's sprite layer.
    static void UseTooltips(CTooltipList &list)
    {
        const uint8_t pixels[2 * 2 * 4] = {0xFF, 0, 0,    0xFF, 0,    0xFF, 0, 0xFF,
                                           0,    0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0xFF};
        auto *tooltip = new CTooltip;
        tooltip->SetImage(new CRgbaImageNode("tip", 2, 2, pixels));
        tooltip->AddNodeName(FUZZ_HOST_QUAD_NAME);
        list.Add(tooltip);
        list.PrepareAll();
    }

    bool DropPart(uint8_t index)
    {
        switch (index % 4) {
        case 0:
            return DropAt(FExpressionLists, index / 4);
        case 1:
            return DropAt(FTooltipLists, index / 4);
        case 2:
            return DropAt(FCursorLists, index / 4);
        default: {
            if (FKeptParts.empty())
                return false;
            const void *part = FKeptParts[(index / 4) % FKeptParts.size()].get();
            std::erase_if(FManagers, [part](const CSoundManager *manager) { return manager == part; });
            return DropAt(FKeptParts, index / 4);
        }
        }
    }

    // The world's container puts a node of the other world, which stays
    // where it is until then, in place of one of its scene nodes, which
    // takes the other's place there.
    bool ReplaceAcross()
    {
        const int index = WorldIndex();
        CSceneNode *old = dynamic_cast<CSceneNode *>(PickInTree(index));
        CChunkNode *node = PickInTree(1 - index);
        if (!old || !node)
            return false;
        Handed(EHandedRoad::ReplaceNode, Kind(old, node));
        WorldAt(index).GetContainer()->ReplaceNode(old, node);
        return true;
    }

    // An expression over two named objects of a world into the second's
    // place, compiled by the library or made by the host for the world;
    // the host keeps it and may evaluate it after the world is gone.
    bool HoldExpression()
    {
        CWorld &world = WorldAt(WorldIndex());
        const uint8_t how = Byte();
        CNamedNode *first = PickObject(world);
        CNamedNode *second = PickObject(world);
        if (FExpressions.size() >= FUZZ_HOST_MAX_HELD)
            return false;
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
            return false;
        // Its text too, which it compiles again from once an operand goes.
        expression->SetText(text.c_str());
        expression->SetTargetReference(("NODE:" + name(second) + ".Translation").c_str());
        FExpressions.push_back(std::move(expression));
        return true;
    }

    // A free node joins a tree: where its kind belongs in the world's
    // container, or as a child or an attachment of a node of the tree.
    bool AddNode()
    {
        const int tree = Byte() % FUZZ_HOST_TREE_COUNT;
        const uint8_t how = Byte();
        CChunkNode *parent = how % 3 == 0 ? nullptr : PickInTree(tree);
        CChunkNode *node = TakeFromPool();
        if (!node)
            return false;
        if (how % 3 == 1 && parent)
            parent->AddChild(node);
        else if (how % 3 == 2 && parent)
            parent->AddAttachment(node);
        else
            AddWhereItBelongs(*static_cast<CWorldContainer *>(TreeRoot(tree)), node);
        return true;
    }

    // Two nodes trade places: free or in a tree, within a tree or between
    // two. The node that left its tree becomes free.
    bool SwapNodes()
    {
        CChunkNode *first = PickAnywhere();
        CChunkNode *second = PickAnywhere();
        if (!first || !second)
            return false;
        const bool firstFree = !first->GetParent(), secondFree = !second->GetParent();
        Handed(EHandedRoad::SwapWith, Kind(first, second));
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
        return true;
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
    bool ReplaceNode()
    {
        const int tree = Byte() % FUZZ_HOST_TREE_COUNT;
        CSceneNode *old = dynamic_cast<CSceneNode *>(PickInTree(tree));
        CChunkNode *node = TakeFreeNode();
        if (!old || !node || old == node) {
            Keep(node);
            return false;
        }
        auto *container = static_cast<CWorldContainer *>(TreeRoot(tree));
        // Old may have been below the node taken out, and left with it.
        if (old->GetRoot() != container) {
            Keep(node);
            return false;
        }
        container->ReplaceNode(old, node);
        Keep(old);
        Keep(node);
        return true;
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
    // What the host keeps of its worlds, which may outlive them: its
    // expressions, the events and actions it took out of their lists, and
    // the parts it made for a world.
    std::vector<std::unique_ptr<CExpression>> FExpressions;
    std::vector<std::unique_ptr<CEvent>> FEvents;
    std::vector<std::unique_ptr<CAction>> FActions;
    std::vector<std::unique_ptr<CExpressionList>> FExpressionLists;
    std::vector<std::unique_ptr<CTooltipList>> FTooltipLists;
    std::vector<std::unique_ptr<CCursorList>> FCursorLists;
    std::vector<CKeptPart> FKeptParts;
    // The sound managers among the kept parts, which SoundsAny hands sounds.
    std::vector<CSoundManager *> FManagers;
    int FSequences = 0;
    int FHeavy = 0;
    size_t FViewFrames = 0;
    // What this input handed each road (HostInputsHanding).
    bool FHanded[static_cast<size_t>(EHandedRoad::Count)][static_cast<size_t>(EHanded::Count)] = {};
};

} // namespace

// Called by the replay driver after the corpus: prints how many inputs took
// each operation and fails when one took none, naming it, so that every
// road the target drives is taken by the committed corpus.
extern "C" int FuzzReplayFinished()
{
    std::string never;
    std::printf("worldhost_fuzz: operations taken:");
    for (size_t i = 0; i < std::size(FUZZ_HOST_OPERATION_NAMES); ++i) {
        std::printf("%s %s %llu", i == 0 ? "" : ",", FUZZ_HOST_OPERATION_NAMES[i],
                    static_cast<unsigned long long>(HostInputsTaking[i]));
        if (HostInputsTaking[i] == 0)
            never += std::string(never.empty() ? "" : ", ") + FUZZ_HOST_OPERATION_NAMES[i];
    }
    std::printf("\n");
    // Per road, how many inputs handed it an item linked in the other world,
    // one of its own list or tree, and one below the node it links near (or
    // that node itself).
    std::printf("worldhost_fuzz: items handed, inputs per road:\n");
    std::printf("  %-48s", "road");
    for (const char *kind : FUZZ_HOST_HANDED_NAMES)
        std::printf(" %16s", kind);
    std::printf("\n");
    for (size_t road = 0; road < std::size(FUZZ_HOST_HANDED_ROAD_NAMES); ++road) {
        std::printf("  %-48s", FUZZ_HOST_HANDED_ROAD_NAMES[road]);
        for (uint64_t count : HostInputsHanding[road])
            std::printf(" %16llu", static_cast<unsigned long long>(count));
        std::printf("\n");
    }
    if (never.empty())
        return 0;
    std::fprintf(stderr, "worldhost_fuzz: no input of the corpus takes %s\n", never.c_str());
    return 1;
}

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
