#pragma once
// Shows a finished scene (a model file's) in a window of the caller's and
// plays its speech. The player owns the renderer (through a renderer
// manager), a camera, the mouse tools that turn and zoom the view, and a
// speech player. The caller creates it for a window, hands it the scene
// and its window's messages, and shows the frame rate and triangle
// throughput it reports. A 20 ms timer drives the animation.

#include "smvector.h"

#include <cstdint>

class SMCamera;
class SMRendererManager;
class SMRenderWindow;
class SMScene;
class SMSpeechPlayer;
class SMToolManager;

// The window messages the player handles; positions come with the mouse ones.
enum SMPlayerMessage
{
    SMPLAYER_SIZE = 0,
    SMPLAYER_PAINT = 1,
    SMPLAYER_TIMER = 2,
    SMPLAYER_MOUSEMOVE = 3,
    SMPLAYER_LBUTTONDOWN = 4,
    SMPLAYER_LBUTTONUP = 5,
    SMPLAYER_OTHER = 6
};

class SMPlayer
{
  public:
    static constexpr int SMPLAYER_TIMER_ID = 256;
    static constexpr int SMPLAYER_TIMER_PERIOD = 20;

    // The window is not owned and must not be null.
    explicit SMPlayer(SMRenderWindow *window);
    virtual ~SMPlayer();
    SMPlayer(const SMPlayer &) = delete;
    SMPlayer &operator=(const SMPlayer &) = delete;

    SMScene *GetScene() const { return FScene; }
    SMToolManager *GetToolManager() const { return FToolManager; }
    SMRendererManager *GetRendererManager() const { return FRendererManager; }
    SMSpeechPlayer *GetSpeechPlayer() const { return FSpeechPlayer; }
    SMCamera *GetCamera() const { return FCamera; }
    // Takes ownership of the scene (null clears it).
    void SetScene(SMScene *scene);
    bool SetRendererType(int type);
    bool Resize();
    void Invalidate();
    void HandleMessage(int message, int x = 0, int y = 0);
    // True while a restart is pending or the speech plays.
    bool Update();
    // The speech starts again from its beginning on the next tick.
    bool Play();
    bool Stop();
    int32_t GetTriangleCount() const { return FTriangleCount; }
    float GetFramesPerSecond() const { return FFrameTime > 0 ? 1.0f / FFrameTime : 0.0f; }
    bool IsRestartPending() const { return FRestartPending != 0; }

    void Paint();
    bool StartSpeech();
    void FitCamera();
    void ApplyMeshSettings();

    uint8_t FAudio = 1;
    uint8_t FFakeLighting = 1;
    SMVector3 FBackgroundColour = SMVector3(0, 0, 0);

  private:
    SMRenderWindow *FWindow;
    SMRendererManager *FRendererManager = nullptr;
    SMScene *FScene = nullptr;
    SMCamera *FCamera = nullptr;
    SMToolManager *FToolManager = nullptr;
    SMSpeechPlayer *FSpeechPlayer = nullptr;
    uint8_t FRestartPending = 0;
    int32_t FTriangleCount = 0;
    float FFrameTime = 0;
};
