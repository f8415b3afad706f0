#pragma once
// What the host fuzz target puts in its worlds and holds as free nodes, and
// the files it reads and writes. A world file keeps only part of a world:
// meshes, materials, textures, particle systems, overlays and backgrounds
// are read back; mesh nodes, cameras, dummies, particle nodes, sounds and
// the animation nodes come back empty (the player reads them, not this
// library), and events, expressions and sprites are not written at all. So
// a world is the start-up file read as a host reads it, and then the host
// adds its own nodes as a host adds them (AddHostScene). The start-up file
// is written once from a world that holds both parts.

#include "actionmotions.h"
#include "containers.h"
#include "expression.h"
#include "fuzzworld.h"
#include "jumptomotion.h"
#include "keyframemotion.h"
#include "keyframenode.h"
#include "keytrack.h"
#include "materialnode.h"
#include "meshmotion.h"
#include "meshnode.h"
#include "noderegistration.h"
#include "overlay.h"
#include "particlenode.h"
#include "particlesystem.h"
#include "soundresource.h"
#include "spritelayer.h"
#include "stepworld.h"
#include "texturenodes.h"
#include "vertexanimation.h"
#include "vertexkeys.h"
#include "worldcontainer.h"
#include "worldeventlist.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

// The names the host's scene gives its nodes.
constexpr const char *FUZZ_HOST_QUAD_NAME = "Quad";
constexpr const char *FUZZ_HOST_CAMERA_NAME = "Camera";
constexpr const char *FUZZ_HOST_MARK_NAME = "Mark";
// Keys of the quad's keyframe track.
constexpr uint32_t FUZZ_HOST_KEY_COUNT = 12;
// The action codes of the motions an event starts: keyframes, vertex keys,
// aim and jump to.
constexpr int32_t FUZZ_HOST_MOTION_CODES[] = {44, 50, 42, 47};
// The action that evaluates an expression.
constexpr int32_t FUZZ_HOST_EXPRESSION_ACTION = 35;

// The folder of one fuzzing process: the start-up world, the sound's WAVE
// file and the worlds the host saves; removed when the process ends.
class CHostFiles
{
  public:
    CHostFiles() : FFolder("/tmp/worldhost_fuzz_" + std::to_string(getpid()))
    {
        std::error_code error;
        std::filesystem::create_directories(FFolder, error);
    }
    ~CHostFiles()
    {
        std::error_code error;
        std::filesystem::remove_all(FFolder, error);
    }
    CHostFiles(const CHostFiles &) = delete;
    CHostFiles &operator=(const CHostFiles &) = delete;

    std::string Start() const { return FFolder + "/start.zo"; }
    std::string Wave() const { return FFolder + "/bell.wav"; }
    std::string Saved(int world) const { return FFolder + "/saved" + std::to_string(world) + ".zo"; }
    std::string Plain() const { return FFolder + "/plain.zo"; }

  private:
    std::string FFolder;
};

// The second view's display: the Direct3D one where an off-screen GL
// context can be had, else the palette display again.
inline uint8_t HostSecondDisplay()
{
    static const uint8_t display =
        DisplayAvailable(ZRENDER_DISPLAY_DIRECT3D) ? ZRENDER_DISPLAY_DIRECT3D : ZRENDER_DISPLAY_PALETTE;
    return display;
}

// A 16-bit mono PCM WAVE file of a short tone, so that saving a sound codes
// a few frames.
inline bool WriteHostWave(const std::string &path)
{
    constexpr uint32_t rate = 8000, frames = 256;
    std::vector<uint8_t> bytes;
    auto u16 = [&](uint32_t v) {
        bytes.push_back(static_cast<uint8_t>(v));
        bytes.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto u32 = [&](uint32_t v) {
        u16(v & 0xFFFFu);
        u16(v >> 16);
    };
    auto tag = [&](const char *text) { bytes.insert(bytes.end(), text, text + 4); };
    tag("RIFF");
    u32(36 + frames * 2);
    tag("WAVE");
    tag("fmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    tag("data");
    u32(frames * 2);
    for (uint32_t i = 0; i < frames; ++i)
        u16(static_cast<uint16_t>(static_cast<int16_t>((i % 16) * 800 - 6000)));
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

inline CParticleSystem *HostSparks()
{
    auto *sparks = new CParticleSystem;
    sparks->SetName("Sparks");
    sparks->SetTextureName("checker");
    sparks->SetSpeed(1.0f);
    sparks->SetLifetime(1.0f);
    sparks->SetParticlesPerSecond(20.0f);
    sparks->SetSize(0.2f);
    sparks->SetRandomSeed(7);
    return sparks;
}

inline CRenderLayer *HostOverlay()
{
    auto *layer = new CRenderLayer;
    layer->SetOrder(6000);
    layer->AddChild(
        new COverlayItem(true, 0.0f, 0.3f, ZWORLD_UNIT_PIXELS_WIDTH, 0xFFFFFFFFu, 0xFFFFFFFFu, "stripes"));
    return layer;
}

inline CSceneNode *HostPlaced(CSceneNode *node, const char *name, const CVector3 &place)
{
    node->SetName(name);
    CMatrix4 matrix;
    matrix.SetTranslation(place);
    node->SetMatrix(matrix.m);
    return node;
}

// The part of the scene a world file keeps: background, textures, the
// materials naming them, a plain textured quad, a particle system and an
// overlay.
inline void AddFileScene(CWorld &world)
{
    CWorldContainer *container = world.GetContainer();
    container->SetBackground(new CBackgroundNode(STEPWORLD_BACKGROUND));
    container->AddTexture(FuzzTexture("checker", false));
    container->AddTexture(FuzzTexture("stripes", true));
    container->AddMaterial(FuzzMaterial("skin", "checker", 0));
    CMaterialNode *glass = FuzzMaterial("glass", "stripes", 1);
    container->AddMaterial(glass);
    container->AddNode(FuzzPlainQuad(glass));
    container->AddNode(HostSparks());
    container->AddChild(HostOverlay());
}

// The host's camera, four units in front of the origin, where the scene's
// quads lie.
inline void AddHostCameraNode(CWorld &world)
{
    world.GetContainer()->AddNode(HostPlaced(new CCameraNode, FUZZ_HOST_CAMERA_NAME, CVector3(0, 0, 4)));
}

inline CMovable *FindHostObject(CWorld &world, const char *name)
{
    return dynamic_cast<CMovable *>(world.GetRootNode()->FindByName(name));
}

// The camera the host's views look through: the scene's, or any camera.
inline CMovable *FindHostCamera(CWorld &world)
{
    if (CMovable *camera = FindHostObject(world, FUZZ_HOST_CAMERA_NAME))
        return camera;
    for (CNamedNode *node = world.GetFirstObject(); node; node = world.GetNextObject(node))
        if (auto *camera = dynamic_cast<CMovableCamera *>(node))
            return camera;
    return nullptr;
}

inline CTextureNode *FindHostTexture(CWorld &world, const char *name)
{
    CChunkNode *textures = world.GetContainer()->GetTextureContainer();
    for (CChunkNode *node = textures ? textures->GetFirstChild() : nullptr; node;
         node = node->GetNextSibling())
        if (auto *texture = dynamic_cast<CTextureNode *>(node); texture && texture->GetName() == name)
            return texture;
    return nullptr;
}

// A property event that compares a property of one node with one of
// another, and an expression over both that every step evaluates into the
// other's.
inline void WatchNodes(CWorld &world, CNamedNode *watched, CNamedNode *other)
{
    if (!watched || !watched->GetName() || !other || !other->GetName())
        return;
    const std::string first = watched->GetName(), second = other->GetName();
    CEvent *event = world.CreateEvent(ZANIMATION_EVENT_PROPERTY);
    event->SetWatchedPropertyName(("NODE:" + first + ".Translation").c_str());
    event->SetSecondPropertyName(("NODE:" + second + ".Translation").c_str());
    auto *expression = new CExpression(&world);
    expression->SetText((first + ".Translation+" + second + ".Translation").c_str());
    expression->SetTargetReference(("NODE:" + second + ".Translation").c_str());
    expression->SetCompiled(false);
    world.GetExpressions().Add(expression);
    CEvent *step = world.CreateEvent(ZANIMATION_EVENT_WORLD_STEP);
    if (CAction *action =
            step->AddAction(world.GetActionPalette().FindActionType(FUZZ_HOST_EXPRESSION_ACTION)))
        action->AddParameter(expression, ZANIMATION_PARAM_OBJECT, false);
}

// A motion action appended to the event, acting on the node as an author's
// action does: keyframes, vertex keys, an aim at the target or a jump to a
// key, as kind chooses, looping or not; null when the node has no name.
inline CAction *AddHostMotionAction(CWorld &world, CEvent &event, uint8_t kind, CNamedNode *node,
                                    CNamedNode *target, bool loop)
{
    if (!node || !node->GetName())
        return nullptr;
    const int32_t code = FUZZ_HOST_MOTION_CODES[kind % std::size(FUZZ_HOST_MOTION_CODES)];
    auto *holder =
        dynamic_cast<CMotionAction *>(event.AddAction(world.GetActionPalette().FindActionType(code)));
    if (!holder || !holder->Motion)
        return holder;
    holder->AddParameter(node->GetName(), ZANIMATION_PARAM_TEXT, true);
    CMotion &motion = *holder->Motion;
    motion.SetLoopForever(loop ? 1 : 0);
    if (auto *keyframes = dynamic_cast<CKeyframeMotion *>(&motion))
        keyframes->SetLastKey(FUZZ_HOST_KEY_COUNT);
    else if (auto *vertices = dynamic_cast<CVertexKeyMotion *>(&motion))
        vertices->SetLastKey(2);
    else if (auto *jump = dynamic_cast<CJumpToMotion *>(&motion)) {
        jump->SetKeyTime(static_cast<int32_t>(FUZZ_HOST_KEY_COUNT / 2));
        jump->SetDuration(0.0f);
    } else if (target && target->GetName())
        motion.SetTargetName(target->GetName());
    return holder;
}

// A timer event that starts a looping motion on the node, as an author's
// event does.
inline void StartMotion(CWorld &world, uint8_t kind, CNamedNode *node, CNamedNode *target)
{
    if (!node || !node->GetName())
        return;
    CEvent *event = world.CreateEvent(0, ZANIMATION_EVENT_TIMER);
    event->SetInterval(50);
    event->Rearm();
    AddHostMotionAction(world, *event, kind, node, target, true);
}

// The most actions a host's sequence runs.
constexpr int FUZZ_HOST_SEQUENCE_LENGTH = 3;

// What a host's sequence is made of: its members' motion kinds and delays
// (ms; 0 runs at once) and which of them the sequence waits for, its own
// delay and whether it starts again when done.
struct CHostSequence
{
    uint8_t Kinds[FUZZ_HOST_SEQUENCE_LENGTH] = {};
    double Delays[FUZZ_HOST_SEQUENCE_LENGTH] = {};
    bool Waits[FUZZ_HOST_SEQUENCE_LENGTH] = {};
    int Length = 1;
    double Delay = 0.0;
    bool Loop = false;
};

// A "Sequence actions" action appended to the event with its members after
// it (motions of the node, each naming the sequence by its link), run by the
// world with its delay: it is in flight, or waits for its delay, when the
// call returns. Null when the world's palette has no such type.
inline CAction *RunHostSequence(CWorld &world, CEvent &event, CNamedNode *node, const CHostSequence &shape)
{
    CAction *sequence = event.AddAction(world.GetActionPalette().FindActionType(ZANIMATION_ACTION_SEQUENCE));
    if (!sequence)
        return nullptr;
    if (auto *owner = dynamic_cast<CSequenceAction *>(sequence))
        owner->Loop = shape.Loop ? 1 : 0;
    for (int i = 0; i < shape.Length && i < FUZZ_HOST_SEQUENCE_LENGTH; ++i)
        if (CAction *member = AddHostMotionAction(world, event, shape.Kinds[i], node, nullptr, false)) {
            member->SequenceLink = sequence->Id;
            member->Wait = shape.Waits[i] ? 1 : 0;
            member->SetDelay(shape.Delays[i]);
        }
    sequence->SetDelay(shape.Delay);
    world.RunAction(&event, sequence, 0, true);
    return sequence;
}

// Vertex keys of the quad's four corners, each key lifting them a little.
inline CVertexKeys *HostVertexKeys()
{
    auto *keys = new CVertexKeys;
    keys->Allocate(3, 4);
    const float corners[] = {-1, -1, 1, -1, 1, 1, -1, 1};
    for (int32_t k = 0; k < 3; ++k)
        for (int32_t v = 0; v < 4; ++v)
            keys->SetVertex(k, v, corners[2 * v], corners[2 * v + 1], 0.1f * static_cast<float>(k));
    return keys;
}

// What the host adds to a world it read or made: a textured quad mesh node
// with a child in the other material, the camera four units in front of it,
// a dummy, a particle node, a sound, the quad's keyframe track and vertex
// keys with their nodes, the quad and the dummy watched by a property event
// and an expression, motions on the quad and a sprite.
inline void AddHostScene(CWorld &world, const CHostFiles &files)
{
    CWorldContainer *container = world.GetContainer();
    CMaterialNode *skin = container->FindMaterial("skin");
    if (!skin) {
        container->AddTexture(FuzzTexture("checker", false));
        skin = FuzzMaterial("skin", "checker", 0);
        container->AddMaterial(skin);
    }
    CMeshNode *quad = MakeQuadMesh(skin);
    quad->SetName(FUZZ_HOST_QUAD_NAME);
    container->AddNode(quad);
    CMeshNode *tile =
        MakeQuadMesh(container->FindMaterial("glass") ? container->FindMaterial("glass") : skin);
    HostPlaced(tile, "Tile", CVector3(2.5f, 0, 0));
    quad->AddChild(tile);
    AddHostCameraNode(world);
    container->AddNode(HostPlaced(new CDummyNode, FUZZ_HOST_MARK_NAME, CVector3(1, 2, -3)));
    auto *jets = new CParticleSystemNode;
    jets->SetTextureName("stripes");
    container->AddNode(HostPlaced(jets, "Jets", CVector3(-1, 0, 0)));
    world.GetSoundList()->AddSound(new CSoundResource("bell", files.Wave().c_str()));

    if (CMovableMesh *object = quad->GetRuntime()) {
        if (CKeyTrack *track = world.CreateVertexAnimation(object))
            for (uint32_t key = 0; key <= FUZZ_HOST_KEY_COUNT; ++key) {
                CMatrix4 matrix;
                matrix.SetTranslation(CVector3(0.1f * static_cast<float>(key), 0, 0));
                track->AddKey(key, matrix.m, true);
            }
        object->SetVertexKeys(HostVertexKeys());
        auto *vertexAnimation = new CNodeVEBK;
        vertexAnimation->SetMovable(object);
        container->AddChild(vertexAnimation);
        WatchNodes(world, object, FindHostObject(world, FUZZ_HOST_MARK_NAME));
        StartMotion(world, 0, object, nullptr);
        StartMotion(world, 1, object, nullptr);
    }
    if (CSpriteLayer *sprites = world.GetSpriteLayer()) {
        CSprite *sprite = sprites->AddSprite(-0.9f, -0.9f, FindHostTexture(world, "checker"));
        sprite->SetActive(true);
        sprite->SetVisible(true);
    }
}

// The free nodes a host holds at the start: one of each kind its worlds
// have, a textured quad in a free material among them.
inline std::vector<CChunkNode *> MakeFreeNodes(const CHostFiles &files)
{
    CMaterialNode *skin = FuzzMaterial("skin", "checker", 0);
    auto *layer = new CRenderLayer;
    layer->SetOrder(6001);
    return {FuzzTexture("checker", false),
            FuzzTexture("stripes", true),
            skin,
            FuzzMaterial("glass", "stripes", 1),
            HostPlaced(MakeQuadMesh(skin), FUZZ_HOST_QUAD_NAME, CVector3(0, 1, 0)),
            FuzzPlainQuad(skin),
            HostPlaced(new CCameraNode, FUZZ_HOST_CAMERA_NAME, CVector3(0, 0, 5)),
            HostPlaced(new CDummyNode, FUZZ_HOST_MARK_NAME, CVector3(0, -1, 0)),
            HostSparks(),
            HostPlaced(new CParticleSystemNode, "Jets", CVector3(0, 0, -1)),
            HostOverlay(),
            layer,
            new CSoundResource("gong", files.Wave().c_str()),
            new CNodeMEBK,
            new CNodeVEBK,
            CreateObjectContainer(),
            new CBackgroundNode(0x402010u)};
}

// A free node joins the container where its kind belongs.
inline void AddWhereItBelongs(CWorldContainer &container, CChunkNode *node)
{
    if (auto *material = dynamic_cast<CMaterialNode *>(node))
        container.AddMaterial(material);
    else if (auto *texture = dynamic_cast<CTextureNode *>(node))
        container.AddTexture(texture);
    else if (auto *background = dynamic_cast<CBackgroundNode *>(node))
        container.SetBackground(background);
    else if (dynamic_cast<CSceneNode *>(node))
        container.AddNode(node);
    else
        container.AddChild(node);
}

// Registers the world's node classes, writes the sound's WAVE file and the
// start-up world (the file part and the host's part of the scene, saved as
// a host saves); null when any of it fails.
inline const CHostFiles *StartHostFiles()
{
    if (!RegisterWorldClasses() || !RegisterWorldNodeClasses() || !RegisterWorldEventListClass())
        return nullptr;
    static CHostFiles files;
    StartFuzzRenderSystem();
    CFuzzWorldSilence silence;
    CFuzzWorldClock clock;
    if (!WriteHostWave(files.Wave()))
        return nullptr;
    CWorld world;
    AddFileScene(world);
    AddHostScene(world, files);
    world.Initialize();
    return world.SaveToFile(files.Start().c_str()) ? &files : nullptr;
}
