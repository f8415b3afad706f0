/*
 * Implements a Direct3D-style device, viewport and enumeration on OpenGL's fixed pipeline. The
 * device only stores states; a draw turns them, the textures and the vertices into a
 * self-contained snapshot in GL terms, which is either executed at once or put in the shared
 * queue. Clears take the same two routes. Work done at once first flushes the queue when waiting
 * commands use the same image or depth buffer. Calls can also be logged, and in record-only mode
 * they are checked but never reach GL.
 */
#include "smdirectdrawimpl.h"

#include <map>

using namespace SMDDDetail;

namespace {

class SMD3DDevice3Impl;

// FDevice is a plain back pointer: AddViewport sets it and the device's destructor clears it, so a
// viewport that outlives its device refuses to clear instead of following a dead pointer.
class SMD3DViewportImpl : public SMD3DViewport
{
  public:
    explicit SMD3DViewportImpl(SMDDSharedPtr shared) : S(std::move(shared)) {}
    int32_t SetViewport2(const SMD3DViewportDesc &desc) override
    {
        // The pattern of the methods here: the call is reported first, and when Call answers false
        // the method fails before it changes anything.
        if (!S->Call("Viewport.SetViewport2 " + std::to_string(desc.Width) + " " +
                     std::to_string(desc.Height)))
            return SMDDERR_GENERIC;
        FDesc = desc;
        return SMDD_OK;
    }
    int32_t Clear2(int32_t count, const SMDDRect *rects, uint32_t flags, uint32_t colour, float z,
                   uint32_t) override;
    SMD3DDevice3Impl *FDevice = nullptr; // the device it was added to
    SMD3DViewportDesc FDesc;

  private:
    SMDDSharedPtr S;
};

// The values count from 1, so slot 0 is only filler. 4 gives GL_LEQUAL, and 12 is cut to 8,
// GL_ALWAYS.
GLenum SMCompare(uint32_t value)
{
    static constexpr GLenum table[] = {GL_NEVER,   GL_NEVER,    GL_LESS,   GL_EQUAL, GL_LEQUAL,
                                       GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
    return table[std::min<uint32_t>(value, 8)];
}

// Indexed like SMCompare: 5 gives GL_SRC_ALPHA and 6 GL_ONE_MINUS_SRC_ALPHA, while 0 reads as
// GL_ONE.
GLenum SMBlend(uint32_t value)
{
    static constexpr GLenum table[] = {GL_ONE,
                                       GL_ZERO,
                                       GL_ONE,
                                       GL_SRC_COLOR,
                                       GL_ONE_MINUS_SRC_COLOR,
                                       GL_SRC_ALPHA,
                                       GL_ONE_MINUS_SRC_ALPHA,
                                       GL_DST_ALPHA,
                                       GL_ONE_MINUS_DST_ALPHA,
                                       GL_DST_COLOR,
                                       GL_ONE_MINUS_DST_COLOR};
    return table[std::min<uint32_t>(value, 10)];
}

// Only the low four bits choose the source. The current colour falls to the default, GL_PREVIOUS,
// which on unit 0 is the vertex colour.
GLenum SMArgument(uint32_t argument)
{
    switch (argument & 0xF) {
    case SMD3DTA_DIFFUSE:
        return GL_PRIMARY_COLOR;
    case SMD3DTA_TEXTURE:
        return GL_TEXTURE;
    case SMD3DTA_TFACTOR:
        return GL_CONSTANT;
    default:
        return GL_PREVIOUS;
    }
}

// Whatever is neither modulate nor add becomes GL_REPLACE, which uses the first argument alone;
// that is how "select argument 1" is done.
GLenum SMOperation(uint32_t op)
{
    return op == SMD3DTOP_MODULATE ? GL_MODULATE : op == SMD3DTOP_ADD ? GL_ADD : GL_REPLACE;
}

// 0xAARRGGBB as bytes red, green, blue, alpha.
uint32_t SMSwizzle(uint32_t c)
{
    // 0x80FF4020 becomes 0x802040FF, which lies in little-endian memory as FF 40 20 80, the order
    // glColorPointer reads.
    return ((c >> 16) & 0xFF) | (c & 0xFF00) | ((c & 0xFF) << 16) | (c & 0xFF000000u);
}

// The layout is given to GL through the array pointers in Execute, with the size of this struct as
// stride. Both coordinate sets are always present, so a unit can choose either.
struct SMGLVertex
{
    float position[4];
    uint32_t diffuse;
    uint32_t specular;
    float coords[2][2];
};

// A texture unit's GL states for one draw.
struct SMGLUnit
{
    GLuint texture = 0; // 0: the unit passes its input on
    SMDDSurfaceImpl *surface = nullptr;
    GLint minFilter = GL_NEAREST, magFilter = GL_NEAREST, wrap = GL_REPEAT;
    GLenum combineRgb = GL_MODULATE, source0Rgb = GL_TEXTURE, source1Rgb = GL_PREVIOUS;
    GLenum combineAlpha = GL_REPLACE, source0Alpha = GL_TEXTURE, source1Alpha = GL_PREVIOUS;
    uint32_t set = 0; // texture coordinate set
};

// Everything one draw needs in GL terms, so that it can wait in the queue.
struct SMGLDraw
{
    SMDDSurfaceImpl *target = nullptr;
    SMDDSurfaceImpl *depthSurface = nullptr;
    GLuint depth = 0;
    int width = 0, height = 0;
    bool depthTest = false;
    GLenum depthFunc = GL_LEQUAL;
    GLboolean depthWrite = GL_TRUE;
    bool blend = false;
    GLenum source = GL_ONE, dest = GL_ZERO;
    bool cull = false;
    GLenum front = GL_CCW;
    bool colourSum = false;
    GLfloat factor[4] = {};
    SMGLUnit units[SMDD_GL_UNITS];
    std::vector<SMGLVertex> vertices;
};

// One clear in GL terms.
struct SMGLClear
{
    SMDDSurfaceImpl *target = nullptr;
    SMDDSurfaceImpl *depthSurface = nullptr;
    GLuint depth = 0;
    GLbitfield mask = 0;
    GLfloat colour[4] = {};
    double z = 1;
    std::vector<SMDDRect> rects;
};

class SMD3DDevice3Impl : public SMD3DDevice3
{
  public:
    SMD3DDevice3Impl(SMDDSharedPtr shared, SMDirect3D *direct3D, SMDDSurfaceImpl *target)
        : S(std::move(shared)), FDirect3D(direct3D), FTarget(target)
    {
        // The device holds a reference on its creator and on its target until it is destroyed or,
        // for the target, replaced.
        FDirect3D->AddRef();
        FTarget->AddRef();
        // States not named here read as 0 when the map is first asked for them, so alpha blending
        // and specular start switched off.
        FRender[SMD3DRS_ZENABLE] = 1;
        FRender[SMD3DRS_ZWRITEENABLE] = 1;
        FRender[SMD3DRS_ZFUNC] = SMD3DCMP_LESSEQUAL;
        FRender[SMD3DRS_SRCBLEND] = SMD3DBLEND_ONE;
        FRender[SMD3DRS_DESTBLEND] = SMD3DBLEND_ZERO;
        FRender[SMD3DRS_CULLMODE] = SMD3DCULL_NONE;
        FRender[SMD3DRS_TEXTUREFACTOR] = 0xFFFFFFFFu;
        for (uint32_t s = 0; s < SMDD_STAGES; ++s) {
            // Stage 0 multiplies the texture with the incoming colour and takes its alpha from the
            // texture; the later stages are off until they are set.
            FStage[s][SMD3DTSS_COLOROP] = s == 0 ? SMD3DTOP_MODULATE : SMD3DTOP_DISABLE;
            FStage[s][SMD3DTSS_COLORARG1] = SMD3DTA_TEXTURE;
            FStage[s][SMD3DTSS_COLORARG2] = SMD3DTA_CURRENT;
            FStage[s][SMD3DTSS_ALPHAOP] = s == 0 ? SMD3DTOP_SELECTARG1 : SMD3DTOP_DISABLE;
            FStage[s][SMD3DTSS_ALPHAARG1] = SMD3DTA_TEXTURE;
            FStage[s][SMD3DTSS_ALPHAARG2] = SMD3DTA_CURRENT;
            FStage[s][SMD3DTSS_TEXCOORDINDEX] = s;
            FStage[s][SMD3DTSS_ADDRESS] = SMD3DTADDRESS_WRAP;
            FStage[s][SMD3DTSS_MAGFILTER] = SMD3DTFILTER_POINT;
            FStage[s][SMD3DTSS_MINFILTER] = SMD3DTFILTER_POINT;
        }
    }
    ~SMD3DDevice3Impl() override
    {
        for (SMD3DTexture2 *&t : FTextures)
            if (t)
                t->Release();
        for (SMD3DViewportImpl *v : FViewports) {
            // The caller may still hold the viewport, so it is detached before the device's
            // reference goes.
            v->FDevice = nullptr;
            v->Release();
        }
        FTarget->Release();
        FDirect3D->Release();
    }

    int32_t GetDirect3D(SMDirect3D **direct3D) override
    {
        if (!S->Call("Device.GetDirect3D"))
            return SMDDERR_GENERIC;
        if (!direct3D)
            return SMDDERR_INVALIDPARAMS;
        // The caller gets a reference of its own and has to release it.
        FDirect3D->AddRef();
        *direct3D = FDirect3D;
        return SMDD_OK;
    }
    int32_t AddViewport(SMD3DViewport *viewport) override
    {
        if (!S->Call("Device.AddViewport"))
            return SMDDERR_GENERIC;
        auto *v = static_cast<SMD3DViewportImpl *>(viewport);
        // A viewport belongs to one device at a time; adding it again, even to the same device, is
        // refused.
        if (!v || v->FDevice)
            return SMDDERR_INVALIDPARAMS;
        v->AddRef();
        v->FDevice = this;
        FViewports.push_back(v);
        return SMDD_OK;
    }
    int32_t SetCurrentViewport(SMD3DViewport *viewport) override
    {
        if (!S->Call("Device.SetCurrentViewport"))
            return SMDDERR_GENERIC;
        auto *v = static_cast<SMD3DViewportImpl *>(viewport);
        if (!v || v->FDevice != this)
            return SMDDERR_INVALIDPARAMS;
        // No reference is taken here: the check above proves that FViewports already holds one.
        FViewport = v;
        return SMDD_OK;
    }
    int32_t BeginScene() override
    {
        if (!S->Call("Device.BeginScene"))
            return SMDDERR_GENERIC;
        // Scenes do not nest. DrawPrimitive also reads this flag and refuses to draw outside a
        // scene.
        if (FInScene)
            return SMDDERR_INVALIDPARAMS;
        FInScene = true;
        return SMDD_OK;
    }
    int32_t EndScene() override
    {
        if (!S->Call("Device.EndScene"))
            return SMDDERR_GENERIC;
        if (!FInScene)
            return SMDDERR_INVALIDPARAMS;
        FInScene = false;
        return SMDD_OK;
    }
    int32_t SetRenderState(uint32_t state, uint32_t value) override
    {
        // Logging is tested first so that the text is not built for nothing; this call and the two
        // below are made very often.
        if (S->Logging && !S->Call("Device.SetRenderState " + std::to_string(state) + " " + SMHex(value)))
            return SMDDERR_GENERIC;
        FRender[state] = value;
        return SMDD_OK;
    }
    int32_t SetTextureStageState(uint32_t stage, uint32_t type, uint32_t value) override
    {
        if (S->Logging && !S->Call("Device.SetTextureStageState " + std::to_string(stage) + " " +
                                   std::to_string(type) + " " + SMHex(value)))
            return SMDDERR_GENERIC;
        // Checked after the logging, so a refused call appears in the log as well. Without the
        // check the index would run past the stage array.
        if (stage >= SMDD_STAGES)
            return SMDDERR_INVALIDPARAMS;
        FStage[stage][type] = value;
        return SMDD_OK;
    }
    int32_t SetTexture(uint32_t stage, SMD3DTexture2 *texture) override
    {
        if (S->Logging && !S->Call("Device.SetTexture " + std::to_string(stage) + (texture ? " 1" : " 0")))
            return SMDDERR_GENERIC;
        if (stage >= SMDD_STAGES)
            return SMDDERR_INVALIDPARAMS;
        // The new reference is taken before the old one is dropped. When the same texture is set
        // again, the other order could destroy it in between.
        if (texture)
            texture->AddRef();
        if (FTextures[stage])
            FTextures[stage]->Release();
        FTextures[stage] = texture;
        return SMDD_OK;
    }
    int32_t SetTransform(uint32_t state, const float *matrix) override
    {
        if (!S->Call("Device.SetTransform " + std::to_string(state)))
            return SMDDERR_GENERIC;
        // Pre-transformed vertices ignore the transforms; they are kept only.
        return matrix ? SMDD_OK : SMDDERR_INVALIDPARAMS;
    }
    int32_t SetRenderTarget(SMDDSurface *surface, uint32_t) override
    {
        if (!S->Call("Device.SetRenderTarget"))
            return SMDDERR_GENERIC;
        auto *target = static_cast<SMDDSurfaceImpl *>(surface);
        if (!target)
            return SMDDERR_INVALIDPARAMS;
        // Taken before the release for the same reason as in SetTexture: the new target may be the
        // old one.
        target->AddRef();
        FTarget->Release();
        FTarget = target;
        return SMDD_OK;
    }
    int32_t EnumTextureFormats(int32_t (*callback)(SMDDPixelFormat *, void *), void *context) override
    {
        if (!S->Call("Device.EnumTextureFormats"))
            return SMDDERR_GENERIC;
        if (!callback)
            return SMDDERR_INVALIDPARAMS;
        // The loop copies each format, so a callback that writes through its pointer does not
        // change the stored list.
        for (SMDDPixelFormat format : S->Answers->TextureFormats)
            if (callback(&format, context) == SMDDENUMRET_CANCEL)
                break;
        return SMDD_OK;
    }
    // A draw is recorded before it is checked, so the record also holds draws that are then
    // refused. The checks allow only whole triangles with pre-transformed vertices inside a scene.
    int32_t DrawPrimitive(uint32_t type, uint32_t fvf, const void *vertices, uint32_t count,
                          uint32_t flags) override
    {
        const int words = SMD3DVertexWords(fvf);
        if (S->Logging) {
            if (!S->Call("Device.DrawPrimitive " + std::to_string(type) + " " + SMHex(fvf) + " " +
                         std::to_string(count)))
                return SMDDERR_GENERIC;
            SMD3DRecordedDraw draw;
            draw.Type = type;
            draw.Fvf = fvf;
            draw.Count = count;
            draw.Flags = flags;
            // The states are copied as they are now; later changes on the device do not alter the
            // record.
            draw.RenderStates = FRender;
            for (int s = 0; s < SMDD_STAGES; ++s) {
                draw.StageStates[s] = FStage[s];
                draw.Textures[s] = FTextures[s];
            }
            draw.Target = FTarget;
            // An unsupported vertex format has 0 words, and its record keeps no vertices. The
            // product is formed in size_t so that it does not wrap at 32 bits.
            if (vertices && words > 0)
                draw.Words.assign(static_cast<const uint32_t *>(vertices),
                                  static_cast<const uint32_t *>(vertices) + size_t(words) * count);
            S->Answers->Draws.push_back(std::move(draw));
        }
        if (!vertices || words == 0 || type != SMD3DPT_TRIANGLELIST || count % 3 != 0 || !FInScene)
            return SMDDERR_INVALIDPARAMS;
        if (FTarget->Lost())
            return SMDDERR_SURFACELOST;
        // An empty draw succeeds here, so Draw can count on at least one triangle.
        if (S->RecordOnly || count == 0)
            return SMDD_OK;
        return Draw(fvf, static_cast<const uint32_t *>(vertices), count, words) ? SMDD_OK : SMDDERR_GENERIC;
    }

    SMDDSurfaceImpl *GetTarget() const { return FTarget; }

  private:
    // Takes the snapshot, converts the vertices and then queues or executes. For a queued draw,
    // true means only that it was accepted.
    bool Draw(uint32_t fvf, const uint32_t *in, uint32_t count, int words)
    {
        if (!FTarget->CanBind())
            return false;
        const bool deferred = FTarget->Deferred();
        std::shared_ptr<SMGLDraw> waiting;
        if (deferred)
            waiting = std::make_shared<SMGLDraw>();
        // A waiting draw needs storage of its own, because FDraw is overwritten by the next draw.
        // The queued command shares ownership of it.
        SMGLDraw &draw = deferred ? *waiting : FDraw;
        Snapshot(draw);
        const float w = float(draw.width), h = float(draw.height);
        // Unpack the vertices into clip coordinates: screen pixels map to GL's
        // window pixels directly, row 0 of the target in GL's row 0.
        draw.vertices.resize(count);
        // The two-set flag is tested first, as in SMD3DVertexWords; both must agree or the step
        // from vertex to vertex would be wrong.
        const int sets = (fvf & SMD3DFVF_TEX2) ? 2 : (fvf & SMD3DFVF_TEX1) ? 1 : 0;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t *v = in + size_t(i) * words;
            float p[4];
            std::memcpy(p, v, sizeof(p));
            // Runs over the optional fields in their fixed order: diffuse, specular, coordinates.
            // A field that is missing takes no space.
            int at = 4;
            SMGLVertex &out = draw.vertices[i];
            // Keeps the reciprocal below finite when the vertex gives zero or a negative value.
            const float rhw = p[3] > 1e-30f ? p[3] : 1e-30f;
            const float cw = 1.0f / rhw;
            // Multiplying by cw cancels GL's later division by w but leaves w for
            // perspective-correct texturing. On a target 640 wide, x = 480 with rhw 0.5 gives (1.5
            // - 1) * 2 = 1 and w = 2; GL divides to 0.5, which is pixel 480 again.
            out.position[0] = (2.0f * p[0] / w - 1.0f) * cw;
            out.position[1] = (2.0f * p[1] / h - 1.0f) * cw;
            // Depth comes in as 0 to 1, while GL's clip range is -1 to 1.
            out.position[2] = (2.0f * p[2] - 1.0f) * cw;
            out.position[3] = cw;
            // Without a vertex colour white is used, which leaves a modulated texture unchanged; a
            // missing specular colour is black and adds nothing.
            out.diffuse = (fvf & SMD3DFVF_DIFFUSE) ? SMSwizzle(v[at++]) : 0xFFFFFFFFu;
            out.specular = (fvf & SMD3DFVF_SPECULAR) ? SMSwizzle(v[at++]) : 0u;
            for (int s = 0; s < 2; ++s) {
                if (s < sets) {
                    std::memcpy(out.coords[s], v + at, sizeof(out.coords[s]));
                    at += 2;
                } else {
                    out.coords[s][0] = out.coords[s][1] = 0;
                }
            }
        }
        if (deferred) {
            // What the waiting draw samples and tests against is noted, so that later immediate
            // work can tell through PendingSamples and PendingUsesDepth whether it must flush
            // first.
            for (const SMGLUnit &unit : draw.units)
                if (unit.texture)
                    S->PendingTextures.push_back(unit.texture);
            if (draw.depthTest)
                S->PendingDepths.push_back(draw.depth);
            S->Pending.push_back([waiting] { Execute(*waiting); });
            return true;
        }
        // Drawing into an image or depth buffer that waiting draws use lets
        // them go first.
        if (S->PendingSamples(FTarget->GetTextureName()) ||
            (draw.depthTest && S->PendingUsesDepth(draw.depth)))
            S->FlushPending();
        return Execute(draw);
    }

    // The GL states of the device's render and stage states.
    void Snapshot(SMGLDraw &d)
    {
        d.target = FTarget;
        d.depthSurface = FTarget->AttachedDepthSurface();
        d.depth = FTarget->AttachedDepth();
        d.width = FTarget->Width();
        d.height = FTarget->Height();
        // GL writes depth only while the depth test is enabled, so a test that always passes has
        // to stay on when depth is written.
        const bool depthWrite = FRender[SMD3DRS_ZWRITEENABLE] != 0;
        d.depthFunc = SMCompare(FRender[SMD3DRS_ZFUNC]);
        d.depthWrite = depthWrite ? GL_TRUE : GL_FALSE;
        // A test that always passes and writes nothing is no test at all.
        d.depthTest = FTarget->HasDepth() && FRender[SMD3DRS_ZENABLE] != 0 &&
                      !(d.depthFunc == GL_ALWAYS && !depthWrite);
        const uint32_t src = FRender[SMD3DRS_SRCBLEND], dst = FRender[SMD3DRS_DESTBLEND];
        // Source times one plus destination times zero is a plain overwrite, so blending can stay
        // off.
        d.blend = FRender[SMD3DRS_ALPHABLENDENABLE] && !(src == SMD3DBLEND_ONE && dst == SMD3DBLEND_ZERO);
        d.source = SMBlend(src);
        d.dest = SMBlend(dst);
        const uint32_t cull = FRender[SMD3DRS_CULLMODE];
        d.cull = !(cull == SMD3DCULL_NONE || cull == 0);
        // Rows run down in our window coordinates, which turns the winding.
        d.front = cull == 2 ? GL_CW : GL_CCW;
        // GL then adds the specular colour after texturing, which the texture units do not do
        // themselves.
        d.colourSum = FRender[SMD3DRS_SPECULARENABLE] != 0;
        const uint32_t f = FRender[SMD3DRS_TEXTUREFACTOR];
        d.factor[0] = float((f >> 16) & 0xFF) / 255.0f;
        d.factor[1] = float((f >> 8) & 0xFF) / 255.0f;
        d.factor[2] = float(f & 0xFF) / 255.0f;
        d.factor[3] = float(f >> 24) / 255.0f;
        // The first disabled stage also switches off the stages after it, whatever they are set
        // to.
        bool on = true;
        for (int unit = 0; unit < SMDD_GL_UNITS; ++unit) {
            std::map<uint32_t, uint32_t> &st = FStage[unit];
            SMGLUnit &u = d.units[unit];
            // Limited to the two sets a vertex holds. It is filled in before the early continue
            // because Execute reads it for units without a texture too.
            u.set = std::min<uint32_t>(st[SMD3DTSS_TEXCOORDINDEX], 1);
            auto *texture = static_cast<SMDDTextureImpl *>(FTextures[unit]);
            auto *surface = texture ? static_cast<SMDDSurfaceImpl *>(texture->GetSurface()) : nullptr;
            on = on && st[SMD3DTSS_COLOROP] != SMD3DTOP_DISABLE;
            // A stage without texture reads white, as the hardware did; a
            // unit without texture passes its input on instead.
            u.texture = on && surface ? surface->GetTextureName() : 0;
            u.surface = surface;
            // The other fields may keep values from an earlier draw in FDraw; Execute does not
            // read them while the texture is 0.
            if (!u.texture)
                continue;
            surface->MarkSampled();
            u.minFilter = st[SMD3DTSS_MINFILTER] == SMD3DTFILTER_LINEAR ? GL_LINEAR : GL_NEAREST;
            u.magFilter = st[SMD3DTSS_MAGFILTER] == SMD3DTFILTER_LINEAR ? GL_LINEAR : GL_NEAREST;
            u.wrap = st[SMD3DTSS_ADDRESS] == SMD3DTADDRESS_CLAMP ? GL_CLAMP_TO_EDGE : GL_REPEAT;
            u.combineRgb = SMOperation(st[SMD3DTSS_COLOROP]);
            u.source0Rgb = SMArgument(st[SMD3DTSS_COLORARG1]);
            u.source1Rgb = SMArgument(st[SMD3DTSS_COLORARG2]);
            const uint32_t alphaOp = st[SMD3DTSS_ALPHAOP];
            u.combineAlpha = SMOperation(alphaOp);
            // A disabled alpha operation maps to replace, so with the previous alpha as its source
            // the value passes through unchanged.
            u.source0Alpha = alphaOp == SMD3DTOP_DISABLE ? GL_PREVIOUS : SMArgument(st[SMD3DTSS_ALPHAARG1]);
            u.source1Alpha = SMArgument(st[SMD3DTSS_ALPHAARG2]);
        }
    }

    // Draws the snapshot, now or from the queue of waiting commands.
    static bool Execute(const SMGLDraw &d)
    {
        // Static, and taking even the shared state from the snapshot: by the time a queued draw
        // runs, the device may hold other states.
        SMDDShared &s = d.target->Shared();
        if (d.vertices.empty())
            return false;
        // Uses the texture name noted in the snapshot, and is done for all units before the target
        // is bound.
        for (const SMGLUnit &u : d.units)
            if (u.texture)
                u.surface->Resolve(u.texture);
        if (!d.target->BindForDrawing(d.depthSurface, d.depthTest, false))
            return false;
        // A target that is a slot in a larger framebuffer starts at its own origin there; the
        // viewport moves the whole draw to it.
        const int x = d.target->OriginX(), y = d.target->OriginY();
        glViewport(x, y, d.width, d.height);
        // Within a slot of a larger framebuffer, nothing may fall outside it.
        if (d.target->Atlas()) {
            glEnable(GL_SCISSOR_TEST);
            glScissor(x, y, d.width, d.height);
        } else {
            glDisable(GL_SCISSOR_TEST);
        }
        glDisable(GL_DITHER);
        glDisable(GL_LIGHTING);
        glShadeModel(GL_SMOOTH);
        glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
        // The positions are in clip coordinates already, so both matrices must be identity or they
        // would be transformed a second time.
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        if (d.depthTest)
            glEnable(GL_DEPTH_TEST);
        else
            glDisable(GL_DEPTH_TEST);
        glDepthFunc(d.depthFunc);
        glDepthMask(d.depthWrite);
        if (d.blend) {
            glEnable(GL_BLEND);
            glBlendFunc(d.source, d.dest);
        } else {
            glDisable(GL_BLEND);
        }
        if (d.cull) {
            glEnable(GL_CULL_FACE);
            // The culled side is not changed here; which triangles vanish is decided by the
            // winding that counts as front.
            glFrontFace(d.front);
        } else {
            glDisable(GL_CULL_FACE);
        }
        if (d.colourSum)
            glEnable(GL_COLOR_SUM);
        else
            glDisable(GL_COLOR_SUM);
        for (int unit = 0; unit < SMDD_GL_UNITS; ++unit) {
            const SMGLUnit &u = d.units[unit];
            s.Entries.ActiveTexture(GL_TEXTURE0 + unit);
            // A unit left enabled by the previous draw would go on texturing, so unused units are
            // switched off explicitly.
            if (!u.texture) {
                glDisable(GL_TEXTURE_2D);
                continue;
            }
            glEnable(GL_TEXTURE_2D);
            glBindTexture(GL_TEXTURE_2D, u.texture);
            // Filters and wrapping belong to the texture object, not to the unit. The same texture
            // may be drawn with other settings next time, so they are set for each draw.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, u.minFilter);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, u.magFilter);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, u.wrap);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, u.wrap);
            glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
            // The colour that GL_CONSTANT refers to, that is the texture factor. It is kept per
            // unit, hence set in the loop.
            glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, d.factor);
            glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, u.combineRgb);
            glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, u.source0Rgb);
            glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, u.source1Rgb);
            // The operands are part of the unit's state as well: RGB arguments read colour, alpha
            // arguments read alpha.
            glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GL_SRC_COLOR);
            glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB, GL_SRC_COLOR);
            glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, u.combineAlpha);
            glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA, u.source0Alpha);
            glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_ALPHA, u.source1Alpha);
            glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA, GL_SRC_ALPHA);
            glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_ALPHA, GL_SRC_ALPHA);
        }
        // The loop leaves the last unit active; later texture calls expect unit 0.
        s.Entries.ActiveTexture(GL_TEXTURE0);
        const GLsizei stride = sizeof(SMGLVertex);
        // The pointers lead into the snapshot's own vector, which must stay unchanged until
        // glDrawArrays has read it.
        const SMGLVertex &first = d.vertices[0];
        glEnableClientState(GL_VERTEX_ARRAY);
        glVertexPointer(4, GL_FLOAT, stride, first.position);
        glEnableClientState(GL_COLOR_ARRAY);
        glColorPointer(4, GL_UNSIGNED_BYTE, stride, &first.diffuse);
        glEnableClientState(GL_SECONDARY_COLOR_ARRAY);
        // Three components only: the fourth byte of the specular colour is skipped by the stride.
        s.Entries.SecondaryColorPointer(3, GL_UNSIGNED_BYTE, stride, &first.specular);
        for (int unit = 0; unit < SMDD_GL_UNITS; ++unit) {
            s.Entries.ClientActiveTexture(GL_TEXTURE0 + unit);
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            // Each unit reads the set its stage chose, so two units can share one set of
            // coordinates.
            glTexCoordPointer(2, GL_FLOAT, stride, first.coords[d.units[unit].set]);
        }
        glDrawArrays(GL_TRIANGLES, 0, GLsizei(d.vertices.size()));
        // glGetError reports what was recorded since it was last asked, so false can stem from the
        // state calls above as well as from the draw.
        return glGetError() == GL_NO_ERROR;
    }

    SMDDSharedPtr S;
    SMDirect3D *FDirect3D;
    SMDDSurfaceImpl *FTarget;
    std::vector<SMD3DViewportImpl *> FViewports;
    SMD3DViewportImpl *FViewport = nullptr;
    std::map<uint32_t, uint32_t> FRender;
    std::map<uint32_t, uint32_t> FStage[SMDD_STAGES];
    SMD3DTexture2 *FTextures[SMDD_STAGES] = {};
    SMGLDraw FDraw; // the draw made now, its vertex memory kept
    bool FInScene = false;

    friend class SMD3DViewportImpl;
};

// Clears each rectangle after cutting it to the target. Like Execute it works from its argument
// alone, so it can run later from the queue.
bool ExecuteClear(const SMGLClear &c)
{
    SMDDSurfaceImpl *target = c.target;
    const SMDDRect whole{0, 0, target->Width(), target->Height()};
    // True when one rectangle alone covers the target; several that cover it only together do not
    // count.
    bool covering = false;
    for (const SMDDRect &rect : c.rects)
        covering = covering || SMIntersect(rect, whole) == whole;
    if (!target->BindForDrawing(c.depthSurface, (c.mask & GL_DEPTH_BUFFER_BIT) != 0, covering))
        return false;
    const int x = target->OriginX(), y = target->OriginY();
    // glClear obeys the write masks. A draw before may have switched depth writes off, and the
    // depth clear would then do nothing.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glClearColor(c.colour[0], c.colour[1], c.colour[2], c.colour[3]);
    glClearDepth(c.z);
    for (const SMDDRect &rect : c.rects) {
        // On a target of 100 by 100, a rectangle from (-10, 0) to (50, 40) becomes (0, 0) to (50,
        // 40). In a shared framebuffer the uncut one would reach into a neighbouring slot.
        const SMDDRect r = SMIntersect(rect, whole);
        // A clear of the whole surface goes without scissor: drivers clear
        // whole buffers much faster than rectangles of them. (A larger
        // depth buffer is cleared only where it overlaps the surface.)
        if (r == whole && !target->Atlas())
            glDisable(GL_SCISSOR_TEST);
        else
            glEnable(GL_SCISSOR_TEST);
        glScissor(x + r.left, y + r.top, r.right - r.left, r.bottom - r.top);
        glClear(c.mask);
    }
    glDisable(GL_SCISSOR_TEST);
    return true;
}

int32_t SMD3DViewportImpl::Clear2(int32_t count, const SMDDRect *rects, uint32_t flags, uint32_t colour,
                                  float z, uint32_t)
{
    if (!S->Call("Viewport.Clear2 " + SMHex(flags) + " " + SMHex(colour)))
        return SMDDERR_GENERIC;
    // A viewport that was not added to a device has no target. A count of 0 is accepted and clears
    // nothing.
    if (!FDevice || count < 0 || (count > 0 && !rects))
        return SMDDERR_INVALIDPARAMS;
    SMDDSurfaceImpl *target = FDevice->GetTarget();
    if (target->Lost())
        return SMDDERR_SURFACELOST;
    if (S->RecordOnly)
        return SMDD_OK;
    // A single rectangle over the whole target with a colour clear means that nothing of the old
    // image is kept. Rename comes before the target's texture name is read further down.
    if (count == 1 && (flags & SMD3DCLEAR_TARGET) && rects[0].left <= 0 && rects[0].top <= 0 &&
        rects[0].right >= target->Width() && rects[0].bottom >= target->Height())
        target->Rename();
    if (!target->CanBind())
        return SMDDERR_GENERIC;
    auto clear = std::make_shared<SMGLClear>();
    clear->target = target;
    clear->depthSurface = target->AttachedDepthSurface();
    clear->depth = target->AttachedDepth();
    // A depth clear is dropped silently when the target has no depth buffer.
    clear->mask = ((flags & SMD3DCLEAR_TARGET) ? GL_COLOR_BUFFER_BIT : 0) |
                  ((flags & SMD3DCLEAR_ZBUFFER) && target->HasDepth() ? GL_DEPTH_BUFFER_BIT : 0);
    // 0xFF804020 gives about 0.50, 0.25 and 0.13 with alpha 1.
    clear->colour[0] = float((colour >> 16) & 0xFF) / 255.0f;
    clear->colour[1] = float((colour >> 8) & 0xFF) / 255.0f;
    clear->colour[2] = float(colour & 0xFF) / 255.0f;
    clear->colour[3] = float(colour >> 24) / 255.0f;
    clear->z = z;
    // The rectangles are copied because the caller's array need not outlive this call, while the
    // clear may wait.
    clear->rects.assign(rects, rects + count);
    const bool clearsDepth = (clear->mask & GL_DEPTH_BUFFER_BIT) != 0;
    if (target->Deferred()) {
        // Noted so that an immediate draw on the same depth buffer lets this clear go first.
        if (clearsDepth)
            S->PendingDepths.push_back(clear->depth);
        S->Pending.push_back([clear] { ExecuteClear(*clear); });
        return SMDD_OK;
    }
    // Waiting commands that still read this image or depth buffer have to see it as it was before
    // the clear.
    if (S->PendingSamples(target->GetTextureName()) || (clearsDepth && S->PendingUsesDepth(clear->depth)))
        S->FlushPending();
    return ExecuteClear(*clear) ? SMDD_OK : SMDDERR_GENERIC;
}

// A full-capability description, as the recording layer answers.
SMD3DDeviceDesc LocalFullDesc()
{
    SMD3DDeviceDesc d;
    d.Size = sizeof(d);
    d.Flags = SMD3DDD_COLORMODEL | SMD3DDD_DEVCAPS | SMD3DDD_TRICAPS | SMD3DDD_DEVICERENDERBITDEPTH;
    d.ColorModel = SMD3DCOLOR_RGB;
    d.DevCaps = SMD3DDEVCAPS_FLOATTLVERTEX | SMD3DDEVCAPS_DRAWPRIMTLVERTEX;
    d.RasterCaps = SMD3DPRASTERCAPS_SUBPIXEL;
    d.ZCmpCaps = SMD3DPCMPCAPS_EQUAL | SMD3DPCMPCAPS_LESSEQUAL | 0xFF;
    d.SrcBlendCaps = SMD3DPBLENDCAPS_ONE | SMD3DPBLENDCAPS_SRCALPHA | SMD3DPBLENDCAPS_ZERO;
    d.DestBlendCaps = SMD3DPBLENDCAPS_ZERO | SMD3DPBLENDCAPS_ONE | SMD3DPBLENDCAPS_INVSRCALPHA;
    d.ShadeCaps = SMD3DPSHADECAPS_COLORGOURAUDRGB | SMD3DPSHADECAPS_SPECULARGOURAUDRGB;
    d.TextureCaps = SMD3DPTEXTURECAPS_PERSPECTIVE;
    d.TextureFilterCaps = SMD3DPTFILTERCAPS_MINFPOINT | SMD3DPTFILTERCAPS_MINFLINEAR |
                          SMD3DPTFILTERCAPS_MAGFPOINT | SMD3DPTFILTERCAPS_MAGFLINEAR;
    d.TextureAddressCaps = SMD3DPTADDRESSCAPS_WRAP | SMD3DPTADDRESSCAPS_CLAMP;
    d.DeviceRenderBitDepth = 32;
    d.MinTextureWidth = d.MinTextureHeight = 1;
    d.MaxTextureWidth = d.MaxTextureHeight = 2048;
    // These are the operations that SMOperation and the stage loop in Snapshot can carry out.
    d.TextureOpCaps =
        SMD3DTEXOPCAPS_DISABLE | SMD3DTEXOPCAPS_SELECTARG1 | SMD3DTEXOPCAPS_MODULATE | SMD3DTEXOPCAPS_ADD;
    // No more than the units a draw's snapshot has room for.
    d.MaxTextureBlendStages = d.MaxSimultaneousTextures = SMDD_GL_UNITS;
    return d;
}

// Holds a reference on the object that made it, so the owner stays alive as long as this interface
// does.
class SMDirect3DImpl : public SMDirect3D
{
  public:
    SMDirect3DImpl(SMDDSharedPtr shared, SMDirectDraw *owner) : S(std::move(shared)), FOwner(owner)
    {
        FOwner->AddRef();
    }
    ~SMDirect3DImpl() override { FOwner->Release(); }

    int32_t EnumDevices(SMD3DEnumDevicesCallback callback, void *context) override
    {
        if (!S->Call("Direct3D.EnumDevices"))
            return SMDDERR_GENERIC;
        if (!callback)
            return SMDDERR_INVALIDPARAMS;
        for (SMDDRecorder::Device device : Devices()) {
            // Stays at its defaults: the callback expects two descriptions, and only the hardware
            // one is filled in.
            SMD3DDeviceDesc software;
            std::string description = device.Name;
            if (callback(&device.Guid, description.data(), device.Name.data(), &device.Hardware, &software,
                         context) == SMDDENUMRET_CANCEL)
                break;
        }
        return SMDD_OK;
    }
    int32_t CreateViewport(SMD3DViewport **viewport) override
    {
        if (!S->Call("Direct3D.CreateViewport"))
            return SMDDERR_GENERIC;
        if (!viewport)
            return SMDDERR_INVALIDPARAMS;
        *viewport = new SMD3DViewportImpl(S);
        return SMDD_OK;
    }
    int32_t CreateDevice(const SMGuid &guid, SMDDSurface *target, SMD3DDevice3 **device) override
    {
        if (!S->Call("Direct3D.CreateDevice"))
            return SMDDERR_GENERIC;
        if (!device || !target)
            return SMDDERR_INVALIDPARAMS;
        bool known = false;
        // The identifier must be one that EnumDevices would report now; both ask Devices().
        for (const SMDDRecorder::Device &d : Devices())
            known = known || d.Guid == guid;
        SMDDSurfaceDesc desc;
        target->GetSurfaceDesc(&desc);
        // The target must have been made for 3-D drawing, which its capability bits tell.
        if (!known || !(desc.Caps & SMDDSCAPS_3DDEVICE))
            return SMDDERR_INVALIDPARAMS;
        *device = new SMD3DDevice3Impl(S, this, static_cast<SMDDSurfaceImpl *>(target));
        return SMDD_OK;
    }
    int32_t EnumZBufferFormats(const SMGuid &, int32_t (*callback)(SMDDPixelFormat *, void *),
                               void *context) override
    {
        if (!S->Call("Direct3D.EnumZBufferFormats"))
            return SMDDERR_GENERIC;
        if (!callback)
            return SMDDERR_INVALIDPARAMS;
        for (SMDDPixelFormat format : S->Answers->DepthFormats)
            if (callback(&format, context) == SMDDENUMRET_CANCEL)
                break;
        return SMDD_OK;
    }

    SMD3DTexture2 *GetTexture(uint32_t handle) override
    {
        // Hands out the stored pointer without adding a reference; an unknown handle gives null.
        auto found = S->Textures.find(handle);
        return found == S->Textures.end() ? nullptr : found->second;
    }

  private:
    std::vector<SMDDRecorder::Device> Devices()
    {
        // A prepared list replaces the built-in device entirely.
        if (!S->Answers->Devices.empty())
            return S->Answers->Devices;
        SMDDRecorder::Device own;
        // The entry is rebuilt on every call, so its identifier has to be constant: CreateDevice
        // compares it with the one handed out earlier.
        own.Guid.Bytes[0] = 0x36;
        own.Name = "OpenGL";
        // The GL queries need a current context; without one, or when only recording, the full
        // description stands in.
        own.Hardware = !S->RecordOnly && S->Current() ? SMD3DDescribeContext() : LocalFullDesc();
        return {own};
    }

    SMDDSharedPtr S;
    SMDirectDraw *FOwner;
};

} // namespace

namespace SMDDDetail {

SMDirect3D *NewDirect3D(SMDDSharedPtr shared, SMDirectDraw *owner)
{
    return new SMDirect3DImpl(std::move(shared), owner);
}

SMD3DDeviceDesc FullDesc()
{
    return LocalFullDesc();
}

} // namespace SMDDDetail

// Counts the 32-bit words of one vertex: position, diffuse, specular and one texture set make 4 +
// 1 + 1 + 2 = 8, or 32 bytes. 0 marks a format without pre-transformed positions, which
// DrawPrimitive refuses.
int SMD3DVertexWords(uint32_t fvf)
{
    if ((fvf & 0xE) != SMD3DFVF_XYZRHW)
        return 0;
    int words = 4;
    words += (fvf & SMD3DFVF_DIFFUSE) ? 1 : 0;
    words += (fvf & SMD3DFVF_SPECULAR) ? 1 : 0;
    words += (fvf & SMD3DFVF_TEX2) ? 4 : (fvf & SMD3DFVF_TEX1) ? 2 : 0;
    return words;
}

// Starts from the full description and narrows it to what the current context offers, so a context
// must be current.
SMD3DDeviceDesc SMD3DDescribeContext()
{
    SMD3DDeviceDesc d = FullDesc();
    // Zero beforehand, so a query that fails reports no units and no texture size instead of
    // garbage.
    GLint units = 0, size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_UNITS, &units);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    d.MaxTextureBlendStages = d.MaxSimultaneousTextures = uint32_t(std::clamp(units, 0, SMDD_GL_UNITS));
    d.MaxTextureWidth = d.MaxTextureHeight = uint32_t(std::max(size, 0));
    // Texture combining and framebuffer objects are what the layer draws with.
    if (!SMGLHasExtension("GL_ARB_texture_env_combine") && !SMGLHasExtension("GL_EXT_texture_env_combine"))
        d.TextureOpCaps = 0;
    // Taking away this capability tells the caller that the device cannot draw pre-transformed
    // vertices, the only kind accepted here.
    if (!SMGLHasExtension("GL_ARB_framebuffer_object") && !SMGLHasExtension("GL_EXT_framebuffer_object"))
        d.DevCaps &= ~SMD3DDEVCAPS_DRAWPRIMTLVERTEX;
    return d;
}
