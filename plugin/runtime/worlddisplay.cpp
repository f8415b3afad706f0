// The world's display services: background kept while running, refinement
// of still pictures, views, pausing, the file version and the mesh-object
// set.
#include "worlddisplay.h"

#include "world.h"

#include "imageclone.h"
#include "materialnode.h"
#include "meshmovable.h"
#include "texturenodes.h"
#include "worldhooks.h"

#include <algorithm>
#include <cstdlib>

// Serves one world's display: background changes, finer drawing of still pictures, nested pausing,
// the file version and the set of mesh objects. A requested background waits here until
// InstallRequestedBackground passes it to the container, while ShowBackground and
// RestoreBackground act at once on the container and its views. Refinement is a small state
// machine: StepRefinement moves it from moving to waiting to refined, and SetStill or
// SetRefineMode resets it, sharing the same flags and frame counter. SaveBackground has to run
// before RestoreBackground for the old picture to come back.
CWorldDisplay::CWorldDisplay(CWorld &world) : FWorld(&world) {}

// Defined here because the header only forward-declares CBackgroundNode, and the unique_ptr
// members need the complete type to delete it.
CWorldDisplay::~CWorldDisplay() = default;

void CWorldDisplay::RequestBackgroundColour(uint32_t colour)
{
    FNewBackgroundColour = colour;
    FBackgroundRequest = 1;
    // The latest request wins: a colour drops a waiting image, and SetReplacementBackground clears
    // the colour flag in turn, so at most one of them is pending.
    FReplacement.reset();
}

void CWorldDisplay::SetReplacementBackground(CTextureNode *image, uint32_t setting)
{
    if (!FWorld->GetContainer())
        return;
    auto background = std::make_unique<CBackgroundNode>();
    background->SetImageMode(setting);
    background->SetImage(image);
    background->SetChanged(true);
    FReplacement = std::move(background);
    FBackgroundRequest = 0;
}

void CWorldDisplay::InstallRequestedBackground(CWorldContainer &container)
{
    if (FBackgroundRequest) {
        FBackgroundRequest = 0;
        container.SetBackground(new CBackgroundNode(FNewBackgroundColour));
    }
    // release() gives up ownership together with the hand-over and leaves FReplacement empty, so
    // the next call installs nothing.
    if (FReplacement)
        container.SetBackground(FReplacement.release());
}

void CWorldDisplay::ShowBackground(CBackgroundNode *background)
{
    if (!FWorld->GetContainer() || !background)
        return;
    background->SetChanged(true);
    FWorld->GetContainer()->SetBackground(background);
    // The views get the node the container reports after the change, not the argument.
    if (CBackgroundNode *shown = FWorld->GetContainer()->GetBackground()) {
        shown->SetChanged(true);
        for (size_t i = 0; i < FWorld->Frames().GetViewCount(); ++i)
            FWorld->Frames().GetView(i)->SetBackground(shown);
    }
}

void CWorldDisplay::SaveBackground()
{
    // An already saved background is kept, so a second call cannot overwrite it with one shown
    // later.
    if (FWorld->Settings.RestoreBackgroundOption && !FSavedBackground && FWorld->GetContainer() &&
        FWorld->GetContainer()->GetBackground())
        SetSavedBackground(FWorld->GetContainer()->GetBackground());
}

void CWorldDisplay::SetSavedBackground(CBackgroundNode *background)
{
    // A null background empties the saved slot, since CopyBackground returns null for it.
    if (FWorld->Settings.RestoreBackgroundOption)
        FSavedBackground.reset(CopyBackground(background));
}

// Returns a new node that the caller owns, or null for null. The pixels are duplicated, so the
// copy does not depend on the source image's buffer.
CBackgroundNode *CWorldDisplay::CopyBackground(CBackgroundNode *background)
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
        // An image without pixels also ends here. The mask keeps the low 24 bits: 0xFF102030
        // becomes 0x102030.
        copy = new CBackgroundNode(background->GetColour() & 0xFFFFFFu);
    }
    copy->SetChanged(true);
    return copy;
}

void CWorldDisplay::RestoreBackground()
{
    if (!FWorld->Settings.RestoreBackgroundOption || !FWorld->GetContainer())
        return;
    // Restores a copy, so the saved node stays with the display for the next restore. With nothing
    // saved, colour 0 is shown.
    CBackgroundNode *background =
        FSavedBackground ? CopyBackground(FSavedBackground.get()) : new CBackgroundNode(0u);
    FWorld->GetContainer()->SetBackground(background);
    if (CBackgroundNode *shown = FWorld->GetContainer()->GetBackground()) {
        shown->SetChanged(true);
        for (size_t i = 0; i < FWorld->Frames().GetViewCount(); ++i)
            FWorld->Frames().GetView(i)->SetBackground(shown);
    }
    SetStill(false);
}

void CWorldDisplay::ScaleViews(int32_t scale)
{
    for (size_t i = 0; i < FWorld->Frames().GetViewCount(); ++i)
        FWorld->Frames().GetView(i)->SetScale(scale);
}

void CWorldDisplay::SetRefineMode(int16_t mode)
{
    const int16_t previous = FRefineMode;
    if (mode == 0) {
        FRefineWhenIdle = 1;
        // Mode 2 left the views at scale 2, so they count as refined with no frames left to draw;
        // the next moving frame brings them back to 1. Coming from mode 1 they are at scale 1 and
        // start unrefined.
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

void CWorldDisplay::SetStill(bool still)
{
    if (still) {
        FRefineFrames = 1;
        return;
    }
    // Only the idle mode changes the scale here; modes 1 and 2 keep the one SetRefineMode set.
    if (FRefined && FRefineWhenIdle)
        ScaleViews(1);
    FRefined = 0;
    FWaiting = 0;
    FRefineFrames = 3;
}

void CWorldDisplay::StepRefinement(bool frameStill, double elapsedMs)
{
    if (!frameStill) {
        // Movement during the wait only cancels it, and the next still frame starts the watch
        // afresh.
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
    // The first still frame only starts the watch and ignores elapsedMs, which was measured before
    // that start. With a delay of 1000, a later still frame at 999 keeps waiting and one at 1000
    // refines.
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

void CWorldDisplay::Pause()
{
    // Only the outermost pause clears the time and seek frames; a nested one keeps what was set
    // since.
    if (FPauseCount == 0) {
        FPausedTime = 0.0;
        FSeekFrames = 0;
    }
    ++FPauseCount;
}

void CWorldDisplay::Resume()
{
    // A Resume without a matching Pause is ignored, so the count does not go below zero.
    if (FPauseCount >= 1)
        --FPauseCount;
}

uint32_t CWorldDisplay::GetFileVersionNumber()
{
    // Zero means not known yet, so a result of 0, as without a container, is worked out again on
    // the next call.
    if (FFileVersion)
        return FFileVersion;
    // The container keeps no version of its own: it is the one it writes.
    char text[5];
    TagToText(FWorld->GetContainer() ? ZWORLD_FILE_VERSION : 0, text);
    // Base 10 is given explicitly because base 0 would take the leading zero of "0940" for octal.
    const long number = std::strtol(text, nullptr, 10);
    FFileVersion = number > 0 ? static_cast<uint32_t>(number) : 0;
    return FFileVersion;
}

bool CWorldDisplay::FindMeshObject(CMovableMesh *object) const
{
    return object && std::find(FMeshObjects.begin(), FMeshObjects.end(), object) != FMeshObjects.end();
}

void CWorldDisplay::AddMeshObject(CMovableMesh *object)
{
    // Links whose object is gone are dropped here, so the list does not keep growing with dead
    // entries.
    std::erase_if(FMeshObjects, [](const TNodeLink<CMovableMesh> &link) { return !link; });
    if (object && !FindMeshObject(object))
        FMeshObjects.emplace_back(object);
}

size_t CWorldDisplay::GetMeshObjectCount() const
{
    // Dead links may remain until the next add, so only live ones are counted.
    return static_cast<size_t>(
        std::count_if(FMeshObjects.begin(), FMeshObjects.end(),
                      [](const TNodeLink<CMovableMesh> &link) { return link.Get() != nullptr; }));
}

void CWorldDisplay::RemoveMeshObject(CMovableMesh *object)
{
    FMeshObjects.erase(std::remove(FMeshObjects.begin(), FMeshObjects.end(), object), FMeshObjects.end());
}

void CWorldDisplay::SetBilinearFilter(uint8_t flag)
{
    if (!FWorld->GetContainer())
        return;
    // Only bit 0x08 is set or cleared; a material's other flags stay, and siblings that are not
    // materials are skipped.
    for (CChunkNode *node = FWorld->GetContainer()->GetFirstMaterial(); node; node = node->GetNextSibling())
        if (auto *material = dynamic_cast<CMaterialNode *>(node))
            material->SetFlags(flag ? material->GetFlags() | 0x08u : material->GetFlags() & ~0x08u);
}
