#pragma once
// The step world as a host runs it: drawn into a window through one view,
// started and stepped once; and what a host then does with it.

#include "stepworld.h"

#include "smtestrenderwindow.h"
#include "smtestsupport.h"
#include "worldview.h"

#include <gtest/gtest.h>

#include <functional>

struct CHostedStepWorld
{
    static constexpr int W = 96, H = 64;

    // prepare runs on the built scene before the view is added and the
    // world started.
    explicit CHostedStepWorld(const std::function<void(CHostedStepWorld &)> &prepare = nullptr)
    {
        StartRenderSystem();
        Scene = BuildStepScene(World);
        if (prepare)
            prepare(*this);
        View = World.Frames().AddView(&Window);
        View->SetCameraNode(Scene.Camera);
        RunStepWorld(World, Scene);
        Step();
    }
    void Step()
    {
        Clock.Ms += 50;
        World.Frames().Step(true, true);
    }
    // What a host does with a running world: frames, a pick, a save, a stop
    // and a start again.
    void Use()
    {
        Step();
        World.Frames().PickNode(View, W / 2, H / 2);
        World.Input().QueueClick(ZRUNTIME_BUTTON_LEFT, W / 2, H / 2);
        Step();
        Step();
        EXPECT_TRUE(World.SaveToFile(Folder.File("world.znt").c_str()));
        World.SetRunning(false, false);
        World.SetRunning(true, false);
        Step();
    }

    CHandClock Clock;
    SMTempFolder Folder;
    SMTestRenderWindow Window{W, H};
    CStepWorld World;
    CStepScene Scene;
    CWorldView *View = nullptr;
};
