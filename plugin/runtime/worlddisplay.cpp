// The world's display services: background kept while running, refinement
// of still pictures, views, pausing, the file version and the mesh-object
// set.
#include "world.h"

#include "imageclone.h"
#include "materialnode.h"
#include "texturenodes.h"
#include "worldhooks.h"

#include <algorithm>
#include <cstdlib>

void CWorld::RequestBackgroundColour(uint32_t colour)
{
    FNewBackgroundColour = colour;
    FBackgroundRequest = 1;
    FReplacement.reset();
}

void CWorld::SetReplacementBackground(CTextureNode *image, uint32_t setting)
{
    if (!FContainer)
        return;
    auto background = std::make_unique<CBackgroundNode>();
    background->SetImageMode(setting);
    background->SetImage(image);
    background->SetChanged(true);
    FReplacement = std::move(background);
    FBackgroundRequest = 0;
}

void CWorld::SaveBackground()
{
    if (Settings.RestoreBackgroundOption && !FSavedBackground && FContainer && FContainer->GetBackground())
        SetSavedBackground(FContainer->GetBackground());
}

void CWorld::SetSavedBackground(CBackgroundNode *background)
{
    if (Settings.RestoreBackgroundOption)
        FSavedBackground.reset(CopyBackground(background));
}

CBackgroundNode *CWorld::CopyBackground(CBackgroundNode *background)
{
    if (!background)
        return nullptr;
    CBackgroundNode *copy = nullptr;
    CTextureNode *image = background->GetImage();
    const uint8_t *pixels = image ? image->GetPixels() : nullptr;
    if (pixels) {
        auto *clone =
            new CTextureNode(image->GetWidth(), image->GetHeight(),
                             CTextureNode::DuplicatePixels(image->GetWidth(), image->GetHeight(), pixels));
        clone->SetName("bgtexture");
        copy = new CBackgroundNode(clone, background->GetImageMode());
    } else {
        copy = new CBackgroundNode(background->GetColour() & 0xFFFFFFu);
    }
    copy->SetChanged(true);
    return copy;
}

void CWorld::RestoreBackground()
{
    if (!Settings.RestoreBackgroundOption || !FContainer)
        return;
    CBackgroundNode *background =
        FSavedBackground ? CopyBackground(FSavedBackground.get()) : new CBackgroundNode(0u);
    FContainer->SetBackground(background);
    if (CBackgroundNode *shown = FContainer->GetBackground()) {
        shown->SetChanged(true);
        for (const std::unique_ptr<CWorldView> &view : FViews)
            view->SetBackground(shown);
    }
    SetStill(false);
}

void CWorld::ScaleViews(int32_t scale)
{
    for (const std::unique_ptr<CWorldView> &view : FViews)
        view->SetScale(scale);
}

void CWorld::SetRefineMode(int16_t mode)
{
    const int16_t previous = FRefineMode;
    if (mode == 0) {
        FRefineWhenIdle = 1;
        if (previous == 2) {
            FRefined = 1;
            FRefineFrames = 0;
            FWaiting = 0;
        } else if (previous == 1) {
            FRefined = 0;
            FRefineFrames = 3;
            FWaiting = 0;
        }
    } else if (mode == 1 || mode == 2) {
        FRefineWhenIdle = 0;
        FRefined = 0;
        FWaiting = 0;
        FRefineFrames = 3;
        ScaleViews(mode == 1 ? 1 : 2);
    }
    FRefineMode = mode;
}

void CWorld::SetStill(bool still)
{
    if (still) {
        FRefineFrames = 1;
        return;
    }
    if (FRefined && FRefineWhenIdle)
        ScaleViews(1);
    FRefined = 0;
    FWaiting = 0;
    FRefineFrames = 3;
}

void CWorld::StepRefinement(bool frameStill, double elapsedMs)
{
    if (!frameStill) {
        if (FWaiting) {
            FWaiting = 0;
        } else if (FRefined) {
            FRefined = 0;
            FRefineFrames = 3;
            if (FRefineWhenIdle)
                ScaleViews(1);
        }
        return;
    }
    if (FRefined)
        return;
    if (!FWaiting) {
        FWaiting = 1;
        FIdleWatch.Start();
    } else if (elapsedMs >= FIdleDelay) {
        FWaiting = 0;
        FRefined = 1;
        FRefineFrames = 3;
        if (FRefineWhenIdle)
            ScaleViews(2);
    }
}

CWorldView *CWorld::AddView(SMRenderWindow *window, uint8_t forceGdi, uint8_t displayFlags)
{
    auto view = std::make_unique<CWorldView>(this, window, forceGdi, displayFlags);
    view->SetScene(FContainer.get());
    FViews.push_back(std::move(view));
    if (FRefineMode == 2)
        FViews.back()->SetScale(2);
    return FViews.back().get();
}

CWorldView *CWorld::FindView(const SMRenderWindow *window) const
{
    for (const std::unique_ptr<CWorldView> &view : FViews)
        if (view->GetWindow() == window)
            return view.get();
    return nullptr;
}

void CWorld::ResizeView(CWorldView *view, bool force)
{
    if (!view || !view->GetRenderer())
        return;
    int32_t width = 0, height = 0;
    view->GetClientRect(width, height);
    if (view->GetRenderer()->Resize(width, height, force ? 1 : 0))
        SetStill(false);
}

void CWorld::RemoveView(CWorldView *view)
{
    FViews.erase(std::remove_if(FViews.begin(), FViews.end(),
                                [&](const std::unique_ptr<CWorldView> &v) { return v.get() == view; }),
                 FViews.end());
}

void CWorld::CountViewChange()
{
    for (const std::unique_ptr<CWorldView> &view : FViews)
        ++view->ChangeCount;
}

void CWorld::Pause()
{
    if (FPauseCount == 0) {
        FPausedTime = 0.0;
        FSeekFrames = 0;
    }
    ++FPauseCount;
}

void CWorld::Resume()
{
    if (FPauseCount >= 1)
        --FPauseCount;
}

uint32_t CWorld::GetFileVersionNumber()
{
    if (FFileVersion)
        return FFileVersion;
    // The container keeps no version of its own: it is the one it writes.
    char text[5];
    TagToText(FContainer ? ZWORLD_FILE_VERSION : 0, text);
    const long number = std::strtol(text, nullptr, 10);
    FFileVersion = number > 0 ? static_cast<uint32_t>(number) : 0;
    return FFileVersion;
}

bool CWorld::FindMeshObject(CMovableMesh *object) const
{
    return std::find(FMeshObjects.begin(), FMeshObjects.end(), object) != FMeshObjects.end();
}

void CWorld::AddMeshObject(CMovableMesh *object)
{
    if (object && !FindMeshObject(object))
        FMeshObjects.push_back(object);
}

void CWorld::RemoveMeshObject(CMovableMesh *object)
{
    FMeshObjects.erase(std::remove(FMeshObjects.begin(), FMeshObjects.end(), object), FMeshObjects.end());
}

void CWorld::SetBilinearFilter(uint8_t flag)
{
    if (!FContainer)
        return;
    for (CChunkNode *node = FContainer->GetFirstMaterial(); node; node = node->GetNextSibling())
        if (auto *material = dynamic_cast<CMaterialNode *>(node))
            material->SetFlags(flag ? material->GetFlags() | 0x08u : material->GetFlags() & ~0x08u);
}
