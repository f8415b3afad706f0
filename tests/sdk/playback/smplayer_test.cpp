/*
 * Runs a whole SMPlayer on a 96 by 96 test window and checks what it does with its scene, speech,
 * camera and renderer. PlayerWindow records the services the player asks for, and MakeScene builds
 * a small head with or without sound. No message loop runs: the tests call HandleMessage
 * themselves, so a timer tick or mouse step happens exactly where a test puts it. Setting a scene
 * arms a restart and the next tick starts the speech, so a test of the moving mouth needs one tick
 * to start and a later one to pose.
 */
#include "smplayer.h"

#include "smcamera.h"
#include "smmaterial.h"
#include "smmorph.h"
#include "smplacement.h"
#include "smpolygonmesh.h"
#include "smrenderer.h"
#include "smrenderermanager.h"
#include "smscene.h"
#include "smsound.h"
#include "smspeechplayer.h"
#include "smspeechscript.h"
#include "smtestrenderwindow.h"
#include "smtoolmanager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// A render window that counts the window services the player asks for.
class PlayerWindow : public SMTestRenderWindow
{
  public:
    PlayerWindow() : SMTestRenderWindow(96, 96) {}
    void Invalidate() override { ++Invalidations; }
    void StartTimer(int id, int milliseconds) override
    {
        TimerId = id;
        Period = milliseconds;
    }
    void StopTimer(int id) override { StoppedTimer = id; }
    void FillWorkspace() override { ++WorkspaceFills; }

    // The counters and ids start at 0, so a check for timer 256 can pass only if the player really
    // made the call.
    int Invalidations = 0;
    int TimerId = 0;
    int Period = 0;
    int StoppedTimer = 0;
    int WorkspaceFills = 0;
};

// A head of two triangles whose "Phoneme_Ox" frame moves vertex 0 (and,
// with a frame reaching past the mesh, a vertex it does not have), with a
// sound silent for silentSeconds and loud afterwards.
SMScene *MakeScene(bool withSound, bool frameBeyondMesh = false, bool withBackground = false)
{
    SMScene *scene = new SMScene;
    SMPolygonMesh *head = new SMPolygonMesh(scene);
    head->SetName("Geo_Head");
    head->AddVertex(SMVector3(-1, -1, 0));
    head->AddVertex(SMVector3(1, -1, 0));
    head->AddVertex(SMVector3(1, 1, 0));
    head->AddVertex(SMVector3(-1, 1, 0));
    // One polygon with four corners, which the player's triangle count reports as 2.
    const int32_t quad[4] = {0, 1, 2, 3};
    head->AddPolygon(4, quad);
    SMMorphChannel *channel = new SMMorphChannel(scene);
    channel->SetTarget(head);
    SMMorphFrame *frame = new SMMorphFrame;
    frame->SetName("Phoneme_Ox");
    // The vertex rests at y = -1 and the frame lists it at y = -2, so an opening mouth shows as a
    // falling y.
    frame->AddVertex(0, SMVector3(-1, -2, 0));
    if (frameBeyondMesh)
        frame->AddVertex(40, SMVector3(5, 5, 5));
    channel->AddFrame(frame);
    if (withSound) {
        const int rate = 8000;
        // Two seconds of 16-bit mono: 8000 * 2 samples of 2 bytes each make 32000 bytes.
        SMSound *sound = new SMSound(1, 16, rate, rate * 2 * 2);
        // The first 800 samples, 0.1 s, are silent; after them the samples swing between -30000
        // and 30000.
        for (int i = 0; i < rate * 2; ++i)
            sound->SetSample(i, i < rate / 10 ? 0 : (i % 2 ? 30000 : -30000));
        SMAudioClip *clip = new SMAudioClip(scene);
        clip->SetSound(sound);
    }
    if (withBackground) {
        SMMaterial *material = new SMMaterial(scene);
        material->SetName("Background_Material");
    }
    return scene;
}

int BackgroundCount(SMScene *scene)
{
    int count = 0;
    for (int i = 0; i < scene->GetChunkCount(); ++i)
        count += scene->GetChunk(i)->IsKindOf(SMCLASSID_BACKGROUND) ? 1 : 0;
    return count;
}

} // namespace

TEST(Player, StartsItsTimerAndReportsNoFramesBeforeTheFirstPaint)
{
    // Declared outside the inner block so that it outlives the player: the timer is stopped by the
    // player's destructor, and StoppedTimer is read after that.
    PlayerWindow window;
    {
        SMPlayer player(&window);
        EXPECT_EQ(window.TimerId, 256);
        EXPECT_EQ(window.Period, 20);
        EXPECT_EQ(player.GetFramesPerSecond(), 0.0f);
        EXPECT_EQ(player.GetScene(), nullptr);
        EXPECT_EQ(player.GetCamera()->GetProjectionType(), SMPROJECTION_ORTHOGRAPHIC);
        // Without a scene the timer does nothing.
        player.HandleMessage(SMPLAYER_TIMER);
        EXPECT_FALSE(player.Update());
    }
    EXPECT_EQ(window.StoppedTimer, 256);
}

TEST(Player, ASceneIsFittedCountedAndArmsOneRestart)
{
    PlayerWindow window;
    SMPlayer player(&window);
    // The stopwatch stands in for the sound card: a device opened here would
    // fix this process's audio set-up before the sound tests' children pick
    // theirs.
    player.FAudio = 0;
    player.SetScene(MakeScene(true));
    EXPECT_EQ(player.GetTriangleCount(), 2);
    EXPECT_TRUE(player.IsRestartPending());
    EXPECT_GT(window.Invalidations, 0);
    EXPECT_EQ(BackgroundCount(player.GetScene()), 0);
    // Play twice before the tick starts the speech once.
    player.Play();
    player.Play();
    // This tick uses up the pending restart, however many calls to Play came before it.
    player.HandleMessage(SMPLAYER_TIMER);
    EXPECT_FALSE(player.IsRestartPending());
    EXPECT_TRUE(player.GetSpeechPlayer()->IsPlaying());
    EXPECT_GT(player.GetFramesPerSecond(), 0.0f);
    EXPECT_EQ(window.FImageWidth, 96);
    EXPECT_TRUE(player.Stop());
    EXPECT_FALSE(player.Update());
}

TEST(Player, SpeechOpensTheMouthOnceTheSoundTurnsLoud)
{
    for (bool beyond : {false, true}) {
        SCOPED_TRACE(beyond);
        PlayerWindow window;
        SMPlayer player(&window);
        player.FAudio = 0;
        player.SetScene(MakeScene(true, beyond));
        SMPolygonMesh *head = static_cast<SMPolygonMesh *>(player.GetScene()->FindEntity("Geo_Head"));
        player.HandleMessage(SMPLAYER_TIMER);
        // Well past the 0.1 s of silence. The mouth opens by at most 0.2 per update, and one such
        // step already takes vertex 0 beyond -1.05.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        player.HandleMessage(SMPLAYER_TIMER);
        EXPECT_LT(head->GetVertices()[0].y, -1.05f);
    }
}

TEST(Player, WithoutSoundTheTimerPaintsOnceAfterTheScene)
{
    PlayerWindow window;
    SMPlayer player(&window);
    player.SetScene(MakeScene(false, false, true));
    // MakeScene adds only the material named Background_Material, no background chunk; a scene
    // without that material ends up with none.
    EXPECT_EQ(BackgroundCount(player.GetScene()), 1);
    player.HandleMessage(SMPLAYER_TIMER);
    EXPECT_FALSE(player.GetSpeechPlayer()->IsPlaying());
    EXPECT_FALSE(player.Update());
    // Taken after the first paint. A further presented frame would raise FPresents, so an equal
    // sum after the next tick shows that nothing was drawn again.
    int presents = window.FPresents + int(window.FImage.size());
    player.HandleMessage(SMPLAYER_TIMER);
    EXPECT_EQ(window.FPresents + int(window.FImage.size()), presents);
}

TEST(Player, MouseDragsTurnTheCameraAndOtherMessagesAreIgnored)
{
    PlayerWindow window;
    SMPlayer player(&window);
    player.SetScene(MakeScene(false));
    // Read after SetScene, which invalidates the window itself.
    int before = window.Invalidations;
    SMVector3 start = player.GetCamera()->GetRotation();
    player.HandleMessage(SMPLAYER_OTHER, 5, 5);
    player.HandleMessage(SMPLAYER_LBUTTONDOWN, 10, 10);
    player.HandleMessage(SMPLAYER_MOUSEMOVE, 40, 10);
    player.HandleMessage(SMPLAYER_LBUTTONUP, 40, 10);
    EXPECT_EQ(window.Invalidations, before + 1);
    // The drag covers 30 pixels sideways and none vertically, which at 0.01 per pixel gives 0.3.
    // Comparing the length leaves the axis and sign open.
    EXPECT_NEAR((player.GetCamera()->GetRotation() - start).Length(), 0.3f, 1e-4f);
}

TEST(Player, AFailingRendererTypeLeavesTheWindowAlone)
{
    PlayerWindow window;
    SMPlayer player(&window);
    int before = window.Invalidations;
    EXPECT_FALSE(player.SetRendererType(9));
    EXPECT_EQ(window.Invalidations, before);
}

TEST(Player, AWindowKindThatCannotDrawHereGivesWayToDrawingOffScreen)
{
    // The window has no GL surface: the OpenGL window kind cannot draw in it.
    PlayerWindow window;
    SMPlayer player(&window);
    player.SetScene(MakeScene(false));
    // The renderer manager alone reports false here and keeps the failed OpenGL renderer; the
    // player goes on to the software type and reports success.
    EXPECT_TRUE(player.SetRendererType(SMRENDERER_OPENGL));
    EXPECT_EQ(player.GetRendererManager()->GetRendererType(), SMRENDERER_SOFTWARE);
    ASSERT_NE(player.GetRendererManager()->GetRenderer(), nullptr);
    EXPECT_TRUE(player.GetRendererManager()->GetRenderer()->IsValid());
}
