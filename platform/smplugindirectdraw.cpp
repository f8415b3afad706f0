/*
 * Implements the entry object of the DirectDraw-style layer, the default answers of the recorder,
 * and the functions that create or replace that object. SMDirectDrawCreate builds one shared
 * state, and the object passes it on to each surface, clipper and Direct3D interface it makes.
 * Methods first report themselves through the shared Call, whose false result becomes
 * SMDDERR_GENERIC, and then check the remaining arguments and do the work.
 */
#include "smplugindirectdrawimpl.h"

#include <atomic>

using namespace SMDDDetail;

namespace {

class SMDirectDrawImpl : public SMDirectDraw
{
  public:
    explicit SMDirectDrawImpl(SMDDSharedPtr shared) : S(std::move(shared)) {}
    ~SMDirectDrawImpl() override
    {
        // The framebuffer name is deleted only if Current() succeeds, and is zeroed either way so
        // the shared state keeps no stale name.
        if (S->ScratchFramebuffer && S->Current())
            S->Entries.DeleteFramebuffers(1, &S->ScratchFramebuffer);
        S->ScratchFramebuffer = 0;
    }

    int32_t Initialize(const SMGuid *) override
    {
        return S->Call("DirectDraw.Initialize") ? SMDD_OK : SMDDERR_GENERIC;
    }
    int32_t SetCooperativeLevel(SMRenderWindow *, uint32_t flags) override
    {
        return S->Call("DirectDraw.SetCooperativeLevel " + SMHex(flags)) ? SMDD_OK : SMDDERR_GENERIC;
    }
    int32_t CreateSurface(SMDDSurfaceDesc *desc, SMDDSurface **surface) override
    {
        // Checked before the call is logged, unlike in the other methods, because the log line
        // reads desc.
        if (!desc || !surface)
            return SMDDERR_INVALIDPARAMS;
        if (!S->Call("DirectDraw.CreateSurface " + SMHex(desc->Caps) + " " + std::to_string(desc->Width) +
                     " " + std::to_string(desc->Height)))
            return SMDDERR_GENERIC;
        if (!(desc->Flags & SMDDSD_CAPS))
            return SMDDERR_INVALIDPARAMS;
        // Only the primary surface may omit its size. For others both bits are needed: WIDTH alone
        // gives 0x4, not 0x6, and is refused.
        if (!(desc->Caps & SMDDSCAPS_PRIMARYSURFACE) &&
            (desc->Flags & (SMDDSD_WIDTH | SMDDSD_HEIGHT)) != (SMDDSD_WIDTH | SMDDSD_HEIGHT))
            return SMDDERR_INVALIDPARAMS;
        auto *created = new SMDDSurfaceImpl(S, *desc);
        if (!created->Create()) {
            // A new object starts with one reference, so this Release deletes it; *surface stays
            // untouched on failure.
            created->Release();
            return SMDDERR_OUTOFMEMORY;
        }
        *surface = created;
        return SMDD_OK;
    }
    int32_t CreateClipper(uint32_t, SMDDClipper **clipper) override
    {
        if (!S->Call("DirectDraw.CreateClipper"))
            return SMDDERR_GENERIC;
        if (!clipper)
            return SMDDERR_INVALIDPARAMS;
        *clipper = new SMDDClipperImpl(S);
        return SMDD_OK;
    }
    int32_t GetDeviceIdentifier(SMDDDeviceIdentifier *identifier) override
    {
        if (!S->Call("DirectDraw.GetDeviceIdentifier"))
            return SMDDERR_GENERIC;
        if (!identifier)
            return SMDDERR_INVALIDPARAMS;
        *identifier = S->Answers->Identifier;
        return SMDD_OK;
    }
    int32_t QueryDirect3D(SMDirect3D **direct3D) override
    {
        if (!S->Call("DirectDraw.QueryDirect3D"))
            return SMDDERR_GENERIC;
        if (!direct3D)
            return SMDDERR_INVALIDPARAMS;
        *direct3D = NewDirect3D(S, this);
        return SMDD_OK;
    }
    SMDDShared &Shared() { return *S; }

  private:
    SMDDSharedPtr S;
};

std::atomic<SMDirectDrawFactory> GFactory{nullptr};

} // namespace

uint32_t SMDDUnknown::Release()
{
    // The count is kept in a local because the member is gone once the object deletes itself.
    const uint32_t left = --FReferences;
    if (left == 0)
        delete this;
    return left;
}

SMDDRecorder::SMDDRecorder()
{
    // Fields run size, flags, FourCC, bit count, then red, green, blue and alpha masks; here 5 + 6
    // + 5 bits make 16.
    TextureFormats.push_back({32, SMDDPF_RGB, 0, 16, 0xF800, 0x07E0, 0x001F, 0});
    TextureFormats.push_back({32, SMDDPF_RGB, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0});
    TextureFormats.push_back(
        {32, SMDDPF_RGB | SMDDPF_ALPHAPIXELS, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u});
    DepthFormats.push_back({32, SMDDPF_ZBUFFER, 0, 16, 0, 0, 0, 0});
    DepthFormats.push_back({32, SMDDPF_ZBUFFER, 0, 32, 0, 0, 0, 0});
    // The only adapter here answers as the renderer expects a capable one to.
    Identifier.Driver = "opengl";
    Identifier.Description = "OpenGL";
    Identifier.VendorId = 0x10DE;
    Identifier.DeviceId = 0x20;
    Identifier.ProductVersionMS = 0x00060000;
    // The low 16 bits hold the build number, so this reads as build 340.
    Identifier.ProductVersionLS = 340;
}

int SMDDRecorder::Count(const std::string &prefix) const
{
    // rfind from position 0 matches only at the start, so "DirectDraw.Create" counts both
    // CreateSurface and CreateClipper lines. An empty prefix counts every call.
    return int(std::count_if(Calls.begin(), Calls.end(),
                             [&](const std::string &call) { return call.rfind(prefix, 0) == 0; }));
}

void SMDDRecorder::Clear()
{
    // Only the logs are emptied; formats, devices, identifier and FailCall stay as set.
    Calls.clear();
    Draws.clear();
}

SMDirectDraw *SMDirectDrawCreate(SMDDRecorder *recorder, bool recordOnly)
{
    auto shared = std::make_shared<SMDDShared>();
    if (recorder) {
        shared->Answers = recorder;
        shared->Logging = true;
    }
    shared->RecordOnly = recordOnly;
    // Whether this process can have a context at all is found out once.
    static const bool available = [] {
        SMOffscreenGL probe;
        SMGLEntries entries;
        return probe.Create(1, 1) && entries.Load();
    }();
    // The probe runs on the first call in either mode, but its result matters only when drawing is
    // wanted.
    if (!recordOnly && !available)
        return nullptr;
    return new SMDirectDrawImpl(shared);
}

SMDirectDraw *SMCreateDirectDraw()
{
    // Loaded once, so the pointer tested is the one called even if another thread replaces it.
    // Storing null brings back the default layer.
    SMDirectDrawFactory factory = GFactory.load();
    return factory ? factory() : SMDirectDrawCreate();
}

void SMSetDirectDrawFactory(SMDirectDrawFactory factory)
{
    GFactory.store(factory);
}

void SMDirectDrawLoseSurfaces(SMDirectDraw *directDraw)
{
    if (!directDraw)
        return;
    // The cast is unchecked, so the object must come from SMDirectDrawCreate, not from a factory's
    // own class.
    for (SMDDSurfaceImpl *surface : static_cast<SMDirectDrawImpl *>(directDraw)->Shared().Surfaces)
        surface->SetLost();
}
