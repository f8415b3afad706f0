/*
 * Plays a talking-head scene in a window, driven by the messages passed to HandleMessage. SetScene
 * installs a scene and calls Play, which only raises a flag; the next timer message paints once,
 * starts the speech and lowers the flag. While speech plays, timer messages repaint, and each
 * paint moves the head's morph channel before rendering. At other times the picture is redrawn
 * only when the window asks for it, usually after Invalidate.
 */
#include "smplayer.h"

#include "smcamera.h"
#include "smlist.h"
#include "smmaterial.h"
#include "smperformancecounter.h"
#include "smplacement.h"
#include "smpolygonmesh.h"
#include "smrenderer.h"
#include "smrenderermanager.h"
#include "smrenderwindow.h"
#include "smscene.h"
#include "smsound.h"
#include "smspeechplayer.h"
#include "smspeechscript.h"
#include "smtoolmanager.h"

#include <cassert>

SMPlayer::SMPlayer(SMRenderWindow *window) : FWindow(window)
{
    // The string literal is always true and only adds text to the failure message. With NDEBUG the
    // assert vanishes, which is when the null tests on FWindow matter.
    assert(window && "FWindowHandle");
    FRendererManager = new SMRendererManager(window);
    FCamera = new SMCamera(nullptr);
    FCamera->SetProjectionType(SMPROJECTION_ORTHOGRAPHIC);
    FToolManager = new SMToolManager(nullptr, FCamera);
    FSpeechPlayer = new SMSpeechPlayer;
    if (FWindow)
        FWindow->StartTimer(SMPLAYER_TIMER_ID, SMPLAYER_TIMER_PERIOD);
}

SMPlayer::~SMPlayer()
{
    // Speech and timer end before anything is deleted, so no tick is requested for a player being
    // taken apart.
    Stop();
    if (FWindow)
        FWindow->StopTimer(SMPLAYER_TIMER_ID);
    delete FSpeechPlayer;
    delete FRendererManager;
    delete FScene;
    delete FCamera;
    delete FToolManager;
}

// Takes ownership of the scene, which is deleted on the next call or by the destructor. Null
// empties the player. The scene must not be the one already held, as that is deleted first.
void SMPlayer::SetScene(SMScene *scene)
{
    FSpeechPlayer->Stop();
    delete FScene;
    // Cleared before the renderer is recreated, so a paint arriving in between finds no scene
    // instead of a freed one.
    FScene = nullptr;
    // The new scene's textures start from a fresh renderer.
    FRendererManager->RecreateRenderer();
    FScene = scene;
    FTriangleCount = 0;
    FFrameTime = 0;
    FToolManager->SetScene(scene);
    if (FScene) {
        for (int i = 0; i < FScene->GetMeshCount(); ++i)
            FTriangleCount += FScene->GetMesh(i)->GetTriangleCount();
        FitCamera();
        // Without this material no background object is made, and the clear colour from Paint
        // shows behind the model.
        if (SMMaterial *material = FScene->FindMaterial("Background_Material")) {
            SMBackground *background = new SMBackground(FScene);
            background->SetMaterial(material);
            background->SetVisible(1);
        }
    }
    // The fake lighting setting belongs to the player, so the new meshes have to be given it.
    ApplyMeshSettings();
    Invalidate();
    Play();
}

void SMPlayer::FitCamera()
{
    if (FScene)
        FCamera->FitToBox(FScene->GetBounds(), 2);
}

void SMPlayer::ApplyMeshSettings()
{
    for (int i = 0; FScene && i < FScene->GetMeshCount(); ++i)
        FScene->GetMesh(i)->SetFakeLighting(FFakeLighting);
}

// True means that some renderer is in place, not always the requested kind, because the fallback's
// result replaces the first one. An unavailable kind gets no fallback and returns the manager's
// own answer.
bool SMPlayer::SetRendererType(int type)
{
    bool result = FRendererManager->SetRendererType(type);
    // A kind that cannot draw in this window (no GL surface, no device) gives
    // way to drawing off screen, so the model stays visible.
    SMRenderer *renderer = FRendererManager->GetRenderer();
    if (type != SMRENDERER_SOFTWARE && SMRendererManager::IsRendererAvailable(type) &&
        (!renderer || !renderer->IsValid()))
        result = FRendererManager->SetRendererType(SMRENDERER_SOFTWARE);
    if (!result)
        return false;
    Invalidate();
    return true;
}

bool SMPlayer::Resize()
{
    return FRendererManager->Resize();
}

void SMPlayer::Invalidate()
{
    if (FWindow)
        FWindow->Invalidate();
}

// Tells the timer handler whether another frame is due; it changes nothing itself.
bool SMPlayer::Update()
{
    if (FRestartPending)
        return true;
    return FSpeechPlayer->IsPlaying();
}

// Starting is left to the next timer message, so several calls before that tick start the speech
// once.
bool SMPlayer::Play()
{
    FRestartPending = 1;
    return true;
}

bool SMPlayer::Stop()
{
    return FSpeechPlayer->Stop();
}

bool SMPlayer::StartSpeech()
{
    if (!FScene)
        return false;
    SMAudioClip *clip = nullptr;
    // The search stops at the first audio clip. If that clip has no sound, later ones are not
    // tried and no speech starts.
    for (int i = 0; i < FScene->GetExtensionCount() && !clip; ++i) {
        SMExtension *extension = FScene->GetExtension(i);
        if (extension && extension->IsKindOf(SMCLASSID_AUDIOCLIP))
            clip = static_cast<SMAudioClip *>(extension);
    }
    if (!clip || !clip->GetSound())
        return false;
    // The speech player owns and normalises its copy; the clip keeps its own.
    FSpeechPlayer->Start(new SMSound(*clip->GetSound()), FAudio != 0);
    return true;
}

// Speech is updated before rendering so that the mouth shape belongs to this frame. A scene
// without the head mesh or its morph channel is still drawn, just not animated.
void SMPlayer::Paint()
{
    if (FScene) {
        SMEntity *head = FScene->FindEntity("Geo_Head");
        SMMorphChannel *channel = head ? FScene->FindMorphChannel(head) : nullptr;
        if (head && channel && head->IsKindOf(SMCLASSID_POLYGONMESH)) {
            SMList attached;
            FSpeechPlayer->Update(static_cast<SMPolygonMesh *>(head), channel, nullptr, nullptr, &attached);
        }
    }
    SMPerformanceCounter stopwatch;
    // Started after the speech update, so FFrameTime covers only rendering or the plain fill.
    stopwatch.Start();
    SMRenderer *renderer = FRendererManager->GetRenderer();
    if (renderer && renderer->BeginScene()) {
        renderer->ClearAll(FBackgroundColour);
        if (FScene)
            FScene->Render(renderer, FCamera);
        renderer->EndScene();
    } else if (FWindow) {
        FWindow->FillWorkspace();
    }
    FFrameTime = float(stopwatch.GetElapsed());
}

void SMPlayer::HandleMessage(int message, int x, int y)
{
    switch (message) {
    case SMPLAYER_SIZE:
        Resize();
        Invalidate();
        break;
    case SMPLAYER_PAINT:
        Paint();
        break;
    case SMPLAYER_TIMER:
        if (FRestartPending) {
            // The first frame is drawn before the speech starts, so time spent on it is not lost
            // from the speech. If speech then plays, Update returns true and the same tick paints
            // a second time.
            Paint();
            StartSpeech();
            // Lowered whatever StartSpeech returned; otherwise a scene without a clip would be
            // retried on every tick.
            FRestartPending = 0;
        }
        if (Update())
            Paint();
        break;
    case SMPLAYER_MOUSEMOVE:
    case SMPLAYER_LBUTTONDOWN:
    case SMPLAYER_LBUTTONUP: {
        int toolMessage = message == SMPLAYER_MOUSEMOVE     ? SMMOUSE_MOVE
                          : message == SMPLAYER_LBUTTONDOWN ? SMMOUSE_LEFT_DOWN
                                                            : SMMOUSE_LEFT_UP;
        // The tool manager reports whether the mouse message calls for a redraw, so idle mouse
        // movement costs no frame.
        if (FToolManager->HandleMessage(toolMessage, x, y))
            Invalidate();
        break;
    }
    default:
        break;
    }
}
