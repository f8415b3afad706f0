// The world's frame step: time, sounds, motions, the drawing of every
// view, clicks, loading, events and the hover check.
#include "worldstep.h"

#include "world.h"

#include "camera.h"
#include "cameraview.h"
#include "displaylist.h"
#include "materialmanager.h"
#include "meshmovable.h"
#include "motion.h"
#include "renderdevice.h"
#include "sceneactions.h"
#include "scenenode.h"
#include "spritelayer.h"
#include "texturenodes.h"
#include "tooltip.h"
#include "worldhooks.h"
#include "worldnodes.h"

#include <algorithm>
#include <cmath>

namespace {

// Starting value for the minimum searches in FitDepth. DrawView compares NearestInFront with this
// exact value to learn that no node lay wholly in front of the eye.
constexpr float ZRUNTIME_LARGEST = 3.4028235e38f;
// CheckHover returns early until this much has elapsed on FHoverWatch, so the scene is not picked
// at every step.
constexpr double ZRUNTIME_HOVER_INTERVAL = 66.0;
// Time added per paused step, however much real time has passed between the steps.
constexpr double ZRUNTIME_PAUSED_STEP = 33.3;

// A view's size in pixels, all that a sprite pick needs of a target.
class CViewSize : public CRenderTarget
{
  public:
    CViewSize(int32_t width, int32_t height) : FWidth(width), FHeight(height) {}
    int32_t GetWidth() const override { return FWidth; }
    int32_t GetHeight() const override { return FHeight; }

  private:
    int32_t FWidth;
    int32_t FHeight;
};

// Far starts at 0, so a scene without boxes, or one wholly behind the eye, leaves it at 0 and
// DrawView fits nothing. Near can become negative when a corner lies behind the eye.
struct CDepthFit
{
    float Far = 0.0f;
    float Near = ZRUNTIME_LARGEST;
    float NearestInFront = ZRUNTIME_LARGEST;
};

// Every node of the scene with a box contributes its 8 world corners,
// measured along the view from the eye.
CDepthFit FitDepth(CChunkNode *first, const CVector3 &eye, const CVector3 &direction)
{
    CDepthFit fit;
    for (CChunkNode *node = first; node; node = node->GetNextInTree(first)) {
        if (!node->HasTag(ZWORLD_TAG_NODE))
            continue;
        auto *scene = static_cast<CSceneNode *>(node);
        const CBoundingBox *box = scene->GetBoundingBox();
        if (!box || box->IsEmpty())
            continue;
        float smallest = ZRUNTIME_LARGEST;
        bool allInFront = true;
        const float(*corners)[3] = box->GetCorners();
        for (int k = 0; k < 8; ++k) {
            const float *corner = corners[k];
            // The distance of the corner along the view; direction must have unit length for this
            // to hold. With the eye at the origin looking along (0, 0, -1), the corner (1, 2, -5)
            // gives 5 and (1, 2, 3) gives -3.
            const float t = (corner[0] - eye.x) * direction.x + (corner[1] - eye.y) * direction.y +
                            (corner[2] - eye.z) * direction.z;
            fit.Far = std::max(fit.Far, t);
            fit.Near = std::min(fit.Near, t);
            smallest = std::min(smallest, t);
            // One corner at or behind the eye keeps the whole node out of NearestInFront, though
            // its corners still count for Far and Near. Nodes spanning 4 to 10 and -2 to 6 give
            // Far 10, Near -2 and NearestInFront 4.
            allInFront = allInFront && t > 0.0f;
        }
        if (allInFront && smallest < fit.NearestInFront)
            fit.NearestInFront = smallest;
    }
    return fit;
}

// The container itself is passed over even if it carries the tag; null when the container is null
// or holds no scene node.
CChunkNode *FirstSceneNode(CChunkNode *container)
{
    for (CChunkNode *node = container; node; node = node->GetNextInTree(container))
        if (node != container && node->HasTag(ZWORLD_TAG_NODE))
            return node;
    return nullptr;
}

} // namespace

CWorldFrames::CWorldFrames(CWorld &world) : FWorld(&world)
{
    FClock.Start();
    FHoverWatch.Start();
}

CWorldFrames::~CWorldFrames() = default;

// ---------------------------------------------------------------------------
// Time

void CWorldFrames::SetFrameRate(bool fixed, double rate)
{
    // The mode changes even when the rate below is refused; a rate of zero or less keeps the
    // previous rate and period. A rate of 25 gives a period of 40 ms.
    FFixedRate = fixed ? 1 : 0;
    if (rate > 0.0) {
        FFrameRate = rate;
        FFramePeriod = 1000.0 / rate;
    }
}

void CWorldFrames::RestartClock()
{
    // With the clock back at zero, the next time can be smaller than FSecondStart, and the
    // unsigned difference in AdvanceTime would wrap to a huge value. The flag makes AdvanceTime
    // begin a new second instead of subtracting.
    FRateRestart = 1;
    FClock.Start();
}

void CWorldFrames::AdvanceTime()
{
    const auto now = static_cast<uint32_t>(FWorldTime);
    // The frame that starts a second is one of its frames.
    if (FRateRestart) {
        FRateRestart = 0;
        FFrameCount = 1;
        FMeasuredRate = 0;
        FSecondStart = now;
    } else if (now - FSecondStart >= 1000u) {
        // The rate is published once a second. Frames at 0, 100 and so on to 900 ms count up to
        // 10; the frame at 1000 stores 10 and starts the next count at 1.
        FMeasuredRate = FFrameCount;
        FFrameCount = 1;
        FSecondStart = now;
    } else {
        ++FFrameCount;
    }
    // Motions move before the transforms are updated below. Those driven by position jump to the
    // time the display holds, the others follow the world time.
    for (CMotion *motion = FWorld->GetMotionList().GetFirst(); motion;
         motion = FWorld->GetMotionList().GetNext(motion)) {
        if (motion->DrivenByPosition)
            motion->JumpTo(static_cast<float>(FWorld->Display().GetPausedTime()));
        else
            motion->Step(static_cast<float>(FWorldTime));
    }
    // Set afresh before the transforms and read by StepRefinement below, so that just what happens
    // between the two counts against this frame.
    FStillThisFrame = 1;
    FWorld->UpdateTransforms(FWorld->GetRootNode(), false);
    // The host's navigation callback runs here, before the shape matrices are updated, so they are
    // worked out after whatever the callback did.
    ReportNavigation(true);
    FWorld->UpdateShapeMatrices(FWorld->GetRootNode());
    FWorld->Display().StepRefinement(FStillThisFrame != 0, FWorld->Display().GetIdleElapsed());
    // Motions that ended give back their actions' running counts.
    for (CMotion *motion = FWorld->GetMotionList().GetFirst(); motion;
         motion = FWorld->GetMotionList().GetNext(motion))
        if (motion->IsInvalid())
            ReleaseMotionCount(FWorld, *motion);
    // The walk above took finished copies out of their nodes' lists, so the
    // purge deletes none that a node still points to.
    FWorld->GetMotionList().Purge();
}

void CWorldFrames::AdvancePaused()
{
    // Motions of this kind go on while the world is paused. Each advances from its own elapsed
    // time, since the world time plays no part here.
    for (CMotion *motion = FWorld->GetMotionList().GetFirst(); motion;
         motion = FWorld->GetMotionList().GetNext(motion))
        if (motion->GetKind() == 9)
            motion->Step(static_cast<float>(motion->GetElapsed() + ZRUNTIME_PAUSED_STEP));
    // A seek moves every motion of the list by the same amount, counted at 30 frames a second: 3
    // frames add 100 ms, and a negative count steps back. A motion already advanced above gets
    // both steps.
    if (const int32_t seek = FWorld->Display().TakeSeekFrames(); seek != 0) {
        const double step = seek * 1000.0 / 30.0;
        for (CMotion *motion = FWorld->GetMotionList().GetFirst(); motion;
             motion = FWorld->GetMotionList().GetNext(motion))
            motion->Step(static_cast<float>(motion->GetElapsed() + step));
    }
    FWorld->UpdateTransforms(FWorld->GetRootNode(), false);
    ReportNavigation(false);
    FWorld->UpdateShapeMatrices(FWorld->GetRootNode());
}

// The argument tells whether a change of navigation ends the display's still state, not whether
// the view is still. AdvanceTime passes true and AdvancePaused false; the callback runs in both
// cases.
void CWorldFrames::ReportNavigation(bool still)
{
    if (!FWorld->Input().TakeNavigationChanged())
        return;
    if (still)
        FWorld->Display().SetStill(false);
    if (FNavigationCallback)
        FNavigationCallback(FNavigationArgument);
}

// ---------------------------------------------------------------------------
// Sounds

void CWorldFrames::ServeSounds()
{
    // May be null. The remove, play and stop queues and the notices are still emptied then, so old
    // requests do not wait for a later manager.
    CSoundManager *sounds = FWorld->FSounds.get();
    std::vector<TNodeLink<CSoundResource>> remove;
    // Swapping the queue into a local list leaves the member empty before any call is made, so a
    // request added meanwhile waits for the next step and does not disturb this loop. The play and
    // stop queues work the same way.
    remove.swap(FRemoveQueue);
    for (CSoundResource *sound : remove)
        if (sounds && sound)
            FWorld->Resources().RemoveSound(sound);
    // The first sound that is not open yet holds the rest of its queue; a
    // sound deleted since it was queued holds nothing.
    size_t opened = 0;
    for (; opened < FOpenQueue.size(); ++opened) {
        CSoundResource *sound = FOpenQueue[opened];
        if (!sound)
            continue;
        // The state is tested again after Open because opening may fail or take longer. With A, B
        // and C queued and B not opening, opened ends at 1: A leaves the queue, and B is tried
        // again at the next step with C still behind it.
        if (!sound->IsOpen())
            sound->Open();
        if (!sound->IsOpen())
            break;
    }
    FOpenQueue.erase(FOpenQueue.begin(), FOpenQueue.begin() + static_cast<std::ptrdiff_t>(opened));
    std::vector<TNodeLink<CSoundResource>> play;
    // Playing comes after opening, so a sound in both queues gets its attempt to open first.
    // Stopping comes after playing, so a sound queued for both in one step ends with the stop.
    play.swap(FPlayQueue);
    for (CSoundResource *sound : play)
        if (sounds && sound)
            sounds->Play(sound);
    std::vector<TNodeLink<CSoundResource>> stop;
    stop.swap(FStopQueue);
    for (CSoundResource *sound : stop)
        if (sounds && sound)
            sounds->Stop(sound);
    CSoundNotice notice;
    // Takes what OnMciNotify posted until nothing is left, before the manager's own step.
    while (FSoundNotices.Take(notice))
        if (sounds)
            sounds->HandleNotice(notice.DeviceId, notice.Outcome);
    if (sounds)
        sounds->Step();
    // The manager goes last, because the pointer taken at the top is used up to this point.
    if (FWorld->FDropSounds) {
        FWorld->FDropSounds = 0;
        FWorld->FSounds.reset();
    }
}

// Nothing is handled here: the four known outcomes are queued for ServeSounds to pass on at a
// later step, and other codes are dropped.
void CWorldFrames::OnMciNotify(uint32_t device, uint32_t code)
{
    switch (code) {
    case ZSOUND_NOTICE_DONE:
    case ZSOUND_NOTICE_SUPERSEDED:
    case ZSOUND_NOTICE_ABORTED:
    case ZSOUND_NOTICE_FAILED:
        FSoundNotices.Post(device, code);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// Views

bool CWorldFrames::DrawView(CWorldView &view, bool forceDraw, bool preview)
{
    CWorldRenderer *renderer = view.GetRenderer();
    CDisplayList *displays = renderer ? renderer->Displays : nullptr;
    if (!displays)
        return false;
    auto *cameraNode = dynamic_cast<CMovableCamera *>(view.GetCameraNode());
    const bool stereo = cameraNode && cameraNode->Stereo;
    // StereoShown remembers what the display was last told, so interlacing is switched just when
    // the camera's stereo state changes.
    if (stereo && !view.StereoShown) {
        displays->SetInterlaced(1);
        view.StereoShown = 1;
    } else if (!stereo && view.StereoShown) {
        displays->SetInterlaced(0);
        view.StereoShown = 0;
    }
    renderer->Lock.Enter();
    CCamera *camera = renderer->Camera;
    renderer->Lock.Leave();
    if (!camera)
        return false;

    // Set when a frame could not be begun. The next view drawn is then resized by force, even if
    // its size is unchanged.
    if (FViewsNeedSetup) {
        FViewsNeedSetup = 0;
        ResizeView(&view, true);
    } else {
        int32_t width = 0, height = 0;
        view.GetClientRect(width, height);
        // An empty client area, as of a minimised window, leaves the renderer at its last size.
        if (width > 0 && height > 0 && (width != renderer->Width || height != renderer->Height))
            ResizeView(&view, false);
    }
    bool forced = forceDraw || preview;
    // CountViewChange adds to this count and each draw uses up one, so two changes force two
    // frames.
    if (view.ChangeCount > 0) {
        --view.ChangeCount;
        displays->Invalidate();
        forced = true;
    }

    auto *container = dynamic_cast<CWorldContainer *>(view.GetScene());
    if (container) {
        const CMatrix4 identity;
        container->SetNodeMatrix(identity.m);
    }
    CMatrix4 cameraMatrix;
    if (view.GetCameraNode())
        cameraMatrix = view.GetCameraNode()->WorldMatrix;

    // Stays 0 unless the depth fit below finds something ahead of the eye; DrawScene uses it to
    // decide whether the scene layer is shown.
    FBounded = 0;
    CCameraNode *shape = cameraNode ? cameraNode->GetCameraShape() : nullptr;
    const float aspect = renderer->Height > 0 ? static_cast<float>(renderer->Width) / renderer->Height : 1.0f;
    if (container) {
        CVector3 eye, ahead;
        cameraMatrix.GetTranslation(eye);
        // The camera looks along its own negative z axis. The difference of the two transformed
        // points still holds the matrix's scale, so it is normalised before FitDepth measures
        // distances with it.
        cameraMatrix.TransformPoint(CVector3(0, 0, -1), ahead);
        float direction[3] = {ahead.x - eye.x, ahead.y - eye.y, ahead.z - eye.z};
        NormalisedCopy(direction, direction);
        CChunkNode *first = FirstSceneNode(container);
        CDepthFit fit = FitDepth(first, eye, CVector3(direction[0], direction[1], direction[2]));
        // With nothing ahead of the eye the camera keeps its earlier settings and the scene layer
        // stays hidden.
        if (fit.Far > 0.0f) {
            // Happens when the boxes ahead also reach behind the eye, as when the camera stands
            // inside one. A quarter of the depth stands in: Far 40 gives 10.
            if (fit.NearestInFront == ZRUNTIME_LARGEST)
                fit.NearestInFront = fit.Far * 0.25f;
            // The range is widened a little so that the outermost corners do not lie on its
            // limits, and Near is kept above zero. Far 100 and Near -5 become 100.1 and 0.01001;
            // the lower limit uses the Far already widened.
            fit.Far *= 1.001f;
            fit.Near = std::max(fit.Near * 0.95f, fit.Far * 0.0001f);
            if (shape) {
                // The stereo settings are worked out once per request, from the scene as it is at
                // that moment, and then kept while the depth range goes on changing each frame.
                if (FViewSetupPending) {
                    // 1 for a wide view, the ratio of width to height otherwise: 600 by 800 gives
                    // 0.75. The inner maximum keeps a height of 0 from dividing.
                    const float a = renderer->Width > renderer->Height
                                        ? 1.0f
                                        : static_cast<float>(renderer->Width) / std::max(renderer->Height, 1);
                    float offset = 0.0f;
                    const float separation = shape->GetEyeSeparation();
                    if (separation != ZWORLD_TINY) {
                        // The smaller the separation, the further out this distance lies: 0.01
                        // gives twice NearestInFront, 0.02 gives one and a half times.
                        const float distance = (1.0f + 1.0f / (separation / 0.01f)) * fit.NearestInFront;
                        // The extent of the view at that distance. A field of view of 90 degrees
                        // at distance 10 gives 20.
                        const float window = 2.0f * std::tan(shape->GetFieldOfView() * 0.5f) * distance;
                        offset = separation * (a * window / 0.28f) * 0.5f;
                    }
                    const float second = (fit.Far + fit.Near) * 0.5f;
                    shape->SetEyeOffset(offset);
                    shape->SetSecondDistance(second);
                    // Far and Near are both above zero here, so the division is sound. An offset
                    // left at 0 gives no shift.
                    shape->SetFrustumShift(offset / second);
                    FViewSetupPending = 0;
                }
                shape->SetDepthRange(fit.Far - fit.Near);
                // The camera is moved back along its own z axis by the focus offset and the focus
                // distance grows by the same amount, so the focus stays in the middle of the depth
                // range. With the middle at 50 and an offset of 5, the camera goes back 5 and
                // focuses at 55.
                if (FWorld->GetLegacyFlag()) {
                    shape->SetFocusDistance(shape->GetFocusOffset() + (fit.Far + fit.Near) * 0.5f);
                    CMatrix4 turn = cameraMatrix;
                    // Without the translation the transformed point is a pure direction.
                    turn.ClearTranslation();
                    CVector3 forward, position;
                    turn.TransformPoint(CVector3(0, 0, 1), forward);
                    float f[3] = {forward.x, forward.y, forward.z};
                    NormalisedCopy(f, f);
                    cameraMatrix.GetTranslation(position);
                    const float k = shape->GetFocusOffset();
                    // Changes the local copy, not the node's own matrix. The second stereo field
                    // below uses the moved position too.
                    cameraMatrix.SetTranslation(
                        CVector3(position.x + f[0] * k, position.y + f[1] * k, position.z + f[2] * k));
                } else {
                    shape->SetFocusDistance((fit.Far + fit.Near) * 0.5f);
                }
                renderer->Lock.Enter();
                // The last argument picks the eye: -1 for the first stereo field, 1 for the second
                // further down, 0 without stereo.
                SetupCameraView(*shape, cameraMatrix, *camera, aspect, stereo ? -1 : 0);
                renderer->Lock.Leave();
            }
            FBounded = 1;
        }
    }

    // Background.
    if (container) {
        // Done before drawing, so that a background requested since the last frame shows in this
        // one.
        FWorld->Display().InstallRequestedBackground(*container);
        if (container->GetBackground() != view.GetShownBackground())
            view.SetBackground(container->GetBackground());
    }

    // A fully refined picture with no refining frames left is not drawn again. Previews, forced
    // draws and a world that is paused while not running are drawn regardless.
    const bool skip = !preview && FWorld->Display().IsRefinementAllowed() && FWorld->Display().IsRefined() &&
                      FWorld->Display().GetRefineFrames() <= 0 && !forced &&
                      (FWorld->IsRunning() || FWorld->Display().GetPauseCount() == 0);
    if (!skip) {
        displays->ClearFrame();
        displays->SetField(0);
        if (displays->BeginFrame())
            DrawScene(view, 0);
        else
            FViewsNeedSetup = 1;
        // The frame is not cleared again, as the second field goes into the same frame as the
        // first.
        if (stereo && shape) {
            displays->SetField(1);
            renderer->Lock.Enter();
            SetupCameraView(*shape, cameraMatrix, *camera, aspect, 1);
            renderer->Lock.Leave();
            if (displays->BeginFrame())
                DrawScene(view, 1);
            else
                FViewsNeedSetup = 1;
        }
    }
    // A field that could not be begun leaves the frame unpresented; the flag stays set, so the
    // next draw starts with a forced resize.
    if (FViewsNeedSetup)
        return false;
    // The host's callback runs for a skipped frame too, which is why the test for skipping comes
    // after it.
    if (FRenderCallback)
        FRenderCallback(FRenderArgument, camera);
    if (skip)
        return false;
    if (FWorld->Display().IsRefinementAllowed() && FWorld->Display().IsRefined() &&
        FWorld->Display().GetRefineFrames() > 0)
        FWorld->Display().CountRefinedFrame();
    displays->Present();
    return true;
}

void CWorldFrames::DrawScene(CWorldView &view, int32_t)
{
    CDisplayList *displays = view.GetDisplays();
    CRenderDevice *device = displays ? displays->GetDevice() : nullptr;
    auto *container = dynamic_cast<CWorldContainer *>(view.GetScene());
    if (!container) {
        if (displays)
            displays->RenderQueued();
        return;
    }
    // The cast must come before the conversion to an integer: a receiver that turns the integer
    // back into a CRenderTarget pointer needs the address of that base, which may differ from the
    // device's.
    auto *target = static_cast<CRenderTarget *>(device);
    container->Broadcast(ZMODEL_MSG_BEFORE_FRAME, reinterpret_cast<uintptr_t>(target), 0);
    // The container draws its layers in order: the scene (shown only when
    // the scene has bounds) in a 3D pass of the device, then the overlays
    // (sprites, the progress bar) over it.
    container->SetLayerValue(FBounded != 0);
    container->UpdateProgressBar(target);
    container->Broadcast(ZMODEL_MSG_AFTER_FRAME, reinterpret_cast<uintptr_t>(target), 0);
    displays->RenderQueued();
}

void CWorldFrames::FitCameraView(CMovable *camera, CWorldView *view)
{
    if (!camera || !view || !(camera->GetFlags() & ZWORLD_NODE_CAMERA))
        return;
    // Brings the matrices up to date before the camera's world matrix is copied, since this can be
    // called outside a step.
    FWorld->UpdateShapeMatrices(FWorld->GetRootNode());
    const CMatrix4 world = camera->WorldMatrix;
    CWorldRenderer *renderer = view->GetRenderer();
    auto *movableCamera = dynamic_cast<CMovableCamera *>(camera);
    CCameraNode *shape = movableCamera ? movableCamera->GetCameraShape() : nullptr;
    if (!renderer || !renderer->Camera || !shape)
        return;
    if (FWorld->GetContainer()) {
        const CMatrix4 identity;
        FWorld->GetContainer()->SetNodeMatrix(identity.m);
    }
    const float aspect = renderer->Height > 0 ? static_cast<float>(renderer->Width) / renderer->Height : 1.0f;
    if (FWorld->GetContainer()) {
        renderer->Lock.Enter();
        FitCameraDepth(*shape, world, *FWorld->GetContainer(), *renderer->Camera, aspect);
        renderer->Lock.Leave();
    }
}

CNamedNode *CWorldFrames::PickNode(CWorldView *view, int16_t x, int16_t y)
{
    if (!view || !view->GetRenderer() || !FWorld->GetContainer())
        return nullptr;
    CWorldRenderer *renderer = view->GetRenderer();
    if (renderer->Width < 1 || renderer->Height < 1)
        return nullptr;
    CChunkNode *objects = FWorld->GetContainer()->GetObjectContainer();
    if (!objects)
        return nullptr;
    // Pixels become coordinates from -1 to 1 with y pointing up. In a view of 800 by 600, the
    // pixel (200, 150) gives (-0.5, 0.5) and the top left corner gives (-1, 1).
    const float px = 2.0f * x / renderer->Width - 1.0f;
    const float py = 1.0f - 2.0f * y / renderer->Height;
    // The sprites lie over the scene: a tooltip's sprite stands for the
    // node it explains, any other sprite covers what lies below.
    if (FWorld->GetSpriteLayer() && FWorld->GetSpriteRenderLayer() &&
        FWorld->GetSpriteRenderLayer()->GetVisible()) {
        // Nothing is drawn to this target; it lends the hit test the view's size.
        CViewSize size(renderer->Width, renderer->Height);
        COverlayHit hit;
        if (FWorld->GetSpriteLayer()->HitTest(&size, px, py, hit) && hit.Sprite) {
            const CTooltip *tip = FWorld->FTooltips ? FWorld->FTooltips->FindBySprite(hit.Sprite) : nullptr;
            // The first reference that has a node wins. References still without one are passed
            // over; CheckHover has them prepared before it picks.
            for (CTooltipNodeRef *ref = tip ? tip->GetFirstNodeRef() : nullptr; ref; ref = ref->Next())
                if (ref->Node)
                    return ref->Node;
            return nullptr;
        }
    }
    CMatrix4 viewMatrix;
    renderer->Lock.Enter();
    renderer->Camera->GetViewMatrix(viewMatrix.m);
    renderer->Lock.Leave();
    CRenderDevice *device = renderer->Displays ? renderer->Displays->GetDevice() : nullptr;
    CPickResult result;
    // The near distance lets the pick use the device's current depth limit; without a device it is
    // 0.
    CSceneNode::PickNodes(objects->GetFirstChild(), result, viewMatrix, px, py,
                          device ? device->GetZNear() : 0.0f);
    if (!result.Hit)
        return nullptr;
    CPickNode pick(FWorld);
    pick.OnMessage(ZRUNTIME_MSG_PICK, 0, reinterpret_cast<uintptr_t>(&result), nullptr);
    return pick.GetPicked();
}

bool CWorldFrames::IsClickable(const CNamedNode *node, uint32_t mask) const
{
    if (!node)
        return false;
    const char *name = node->GetName();
    for (CEvent *event = FWorld->GetFirstEvent(); event; event = event->GetNext()) {
        if (!event->IsActive())
            continue;
        const uint32_t type = event->GetType();
        // Other event types give 0 and so match no mask. A mask of 0x02 asks for left clicks
        // alone, while the 0x0F of CheckHover accepts all three buttons.
        const uint32_t bit = type == ZANIMATION_EVENT_LEFT_CLICK     ? 0x02u
                             : type == ZANIMATION_EVENT_RIGHT_CLICK  ? 0x01u
                             : type == ZANIMATION_EVENT_MIDDLE_CLICK ? 0x04u
                                                                     : 0u;
        if (!(bit & mask))
            continue;
        // An event without a list answers for every node, even one without a name. A list that is
        // present but empty matches none.
        const std::vector<std::string> *names = event->GetObjects();
        if (!names)
            return true;
        for (const std::string &listed : *names)
            if (name && listed == name)
                return true;
    }
    return false;
}

// Covers the start node, the siblings after it and everything below them; a null start ends the
// recursion.
void CWorldFrames::RegisterMeshes(CChunkNode *start)
{
    if (!FWorld->GetMaterialManager())
        return;
    for (CChunkNode *node = start; node; node = node->GetNextSibling()) {
        if (node->HasTag(ZWORLD_TAG_MESH))
            FWorld->GetMaterialManager()->RegisterMesh(static_cast<CMeshObject *>(node));
        RegisterMeshes(node->GetFirstChild());
    }
}

// ---------------------------------------------------------------------------
// The views

CWorldView *CWorldFrames::AddView(SMRenderWindow *window, uint8_t forceGdi, uint8_t displayFlags)
{
    std::unique_ptr<CWorldView> view(new CWorldView(FWorld, window, forceGdi, displayFlags));
    view->SetScene(FWorld->GetContainer());
    FViews.push_back(std::move(view));
    if (FWorld->Display().GetRefineMode() == 2)
        FViews.back()->SetScale(2);
    // The view belongs to FViews. The pointer stays good while other views are added, because the
    // list holds pointers, and ends with RemoveView or ClearViews.
    return FViews.back().get();
}

CWorldView *CWorldFrames::FindView(const SMRenderWindow *window) const
{
    for (const std::unique_ptr<CWorldView> &view : FViews)
        if (view->GetWindow() == window)
            return view.get();
    return nullptr;
}

void CWorldFrames::ResizeView(CWorldView *view, bool force)
{
    if (!view || !view->GetRenderer())
        return;
    int32_t width = 0, height = 0;
    view->GetClientRect(width, height);
    // Resize reports whether anything changed; just then is the still state ended.
    if (view->GetRenderer()->Resize(width, height, force ? 1 : 0))
        FWorld->Display().SetStill(false);
}

void CWorldFrames::RemoveView(CWorldView *view)
{
    // The input must forget the view before it is destroyed, or it could keep a pointer to a
    // deleted object. ClearViews keeps the same order.
    FWorld->Input().ForgetView(view);
    FViews.erase(std::remove_if(FViews.begin(), FViews.end(),
                                [&](const std::unique_ptr<CWorldView> &v) { return v.get() == view; }),
                 FViews.end());
}

void CWorldFrames::ClearViews()
{
    for (const std::unique_ptr<CWorldView> &view : FViews)
        FWorld->Input().ForgetView(view.get());
    FViews.clear();
}

void CWorldFrames::CountViewChange()
{
    for (const std::unique_ptr<CWorldView> &view : FViews)
        ++view->ChangeCount;
}

// ---------------------------------------------------------------------------
// Clicks, loading, hover, stop

void CWorldFrames::ServeClicks(CWorldView &view)
{
    if (!view.GetScene() || !FWorld->Input().AreClicksPending())
        return;
    // The entry taken is owned here and deleted below.
    CClickEntry *click = FWorld->Input().TakePendingClick();
    if (click) {
        if (CNamedNode *node = PickNode(&view, click->X, click->Y)) {
            // The node and the button are stored before OnNodeClicked, so that code run from it
            // finds them set. A click that hits no node leaves the earlier ones standing, though
            // FLastClickWord still changes.
            FWorld->FClickedNode = node;
            FWorld->ClickedObject = node;
            FWorld->ClickButton = click->Word;
            FWorld->OnNodeClicked(node, click->Word);
        }
        FLastClickWord = click->Word;
        delete click;
    }
    FWorld->Input().DropServedClicks();
}

void CWorldFrames::CheckHover()
{
    if (FWorld->FStopRequested || FHoverWatch.Elapsed() < ZRUNTIME_HOVER_INTERVAL)
        return;
    // Tooltips the host added since the last check get their sprites, and
    // references by name their nodes, before the pointer can show them.
    FWorld->FTooltips->PrepareAll();
    int32_t hoverAtX = 0, hoverAtY = 0;
    FWorld->Input().GetHoverPosition(hoverAtX, hoverAtY);
    // The pointer is tested against the first view alone.
    CNamedNode *node = FViews.empty() ? nullptr
                                      : PickNode(FViews.front().get(), static_cast<int16_t>(hoverAtX),
                                                 static_cast<int16_t>(hoverAtY));
    const auto hoverX = static_cast<float>(hoverAtX), hoverY = static_cast<float>(hoverAtY);
    if (node) {
        for (CTooltip *tip = FWorld->FTooltips->GetFirstTooltip(); tip; tip = tip->Next()) {
            if (tip->FindNodeRef(node)) {
                // A tooltip that follows the mouse goes to the pointer, any other to its own fixed
                // point.
                const float x = tip->FollowMouse ? hoverX : tip->GetPoint()[0];
                const float y = tip->FollowMouse ? hoverY : tip->GetPoint()[1];
                const float *at = tip->GetPosition();
                // One already shown at the right place is left alone, since touching it would end
                // the still state at every check.
                if (!(tip->IsShown() && at[0] == x && at[1] == y)) {
                    // Shown first, so that the sprite it shows (the fader's
                    // when it fades) is the one moved.
                    tip->Show(false);
                    tip->SetPosition(x, y);
                    FWorld->Display().SetStill(false);
                }
            } else if (tip->IsShown()) {
                tip->Hide(false);
                FWorld->Display().SetStill(false);
            }
        }
        FWorld->OnHover(IsClickable(node, 0x0F) ? 1 : 0);
    } else {
        FWorld->OnHover(0);
        // Looked up first so that a pointer over empty space ends the still state just when a
        // tooltip has to go.
        bool any = false;
        for (CTooltip *tip = FWorld->FTooltips->GetFirstTooltip(); tip; tip = tip->Next())
            any = any || tip->IsShown();
        if (any) {
            FWorld->FTooltips->HideAll(false);
            FWorld->Display().SetStill(false);
        }
    }
    // Restarted after the work, so the interval runs from the end of one check to the next.
    FHoverWatch.Start();
}

void CWorldFrames::StepTooltips()
{
    // Fades follow the clock at every step, however often the host steps,
    // so a fading tooltip is drawn at its current level.
    int32_t hoverX = 0, hoverY = 0;
    FWorld->Input().GetHoverPosition(hoverX, hoverY);
    if (FWorld->FTooltips->Update(static_cast<float>(hoverX), static_cast<float>(hoverY)))
        FWorld->Display().SetStill(false);
}

// ---------------------------------------------------------------------------
// The steps

bool CWorldFrames::Step(bool full, bool forceDraw)
{
    // At a fixed rate each step adds one period, whatever real time has passed: 25 frames a second
    // adds 40 ms a step. Otherwise the clock gives the time.
    FWorldTime = FFixedRate ? FWorldTime + FFramePeriod : FClock.Elapsed();
    for (const std::unique_ptr<CWorldView> &view : FViews)
        if (CDisplayList *displays = view->GetDisplays())
            if (CRenderDevice *device = displays->GetDevice())
                device->SetFrameTime(static_cast<int32_t>(FWorldTime));
    // Nothing is drawn before the world is loaded (the host supplies no
    // loading display); the loading state is what makes it loaded, so it is
    // served meanwhile.
    if (!FWorld->IsLoaded()) {
        // Tested again after serving, so a world that finishes loading here goes on with this same
        // step.
        FWorld->ServeLoading();
        if (!FWorld->IsLoaded())
            return false;
    }
    const uint32_t start = GetTickCount32();
    if (FFrameCallback)
        FFrameCallback(FFrameArgument);
    ServeSounds();
    if (!FWorld->IsRunning() && FWorld->Display().GetPauseCount() > 0)
        AdvancePaused();
    else
        AdvanceTime();
    StepTooltips();
    bool presented = false;
    // Without a full step just time, sounds, motions and tooltips advance, and the result is
    // false.
    if (full) {
        for (size_t i = 0; i < FViews.size(); ++i) {
            CWorldView &view = *FViews[i];
            if (!view.Enabled)
                continue;
            // DrawView stands first in the expression, so each enabled view is drawn even after an
            // earlier one was presented. The other way round, the evaluation would stop short.
            presented = DrawView(view, forceDraw, false) || presented;
            ServeClicks(view);
        }
        FWorld->ServeLoading();
        if (FWorld->IsRunning()) {
            // Events run before the hover check, which returns at once if they asked for a stop.
            // The stop is served last, so a request made in this step needs no further one.
            FWorld->Evaluate();
            CheckHover();
        }
        FWorld->ServeStop();
    }
    FStepTime = GetTickCount32() - start;
    return presented;
}

void CWorldFrames::StepPreview()
{
    // A preview follows the clock even when a fixed rate is set. It advances time even when
    // paused, draws each enabled view by force, and leaves out the sound queues and the hover
    // check.
    FWorldTime = FClock.Elapsed();
    if (!FWorld->IsLoaded()) {
        FWorld->ServeLoading();
        if (!FWorld->IsLoaded())
            return;
    }
    const uint32_t start = GetTickCount32();
    if (FFrameCallback)
        FFrameCallback(FFrameArgument);
    // ServeSounds does not run in a preview, so a pending request to drop the sounds is met here.
    if (FWorld->FDropSounds) {
        FWorld->FDropSounds = 0;
        FWorld->FSounds.reset();
    }
    AdvanceTime();
    StepTooltips();
    for (size_t i = 0; i < FViews.size(); ++i) {
        CWorldView &view = *FViews[i];
        if (!view.Enabled)
            continue;
        DrawView(view, true, true);
        ServeClicks(view);
    }
    FWorld->ServeLoading();
    if (FWorld->IsRunning())
        FWorld->Evaluate();
    FWorld->ServeStop();
    FStepTime = GetTickCount32() - start;
}
