/*
 * Draws Direct3D 6 style calls with fixed-function OpenGL. SMDirect3DImpl lists devices and makes
 * viewports and devices; a device only stores render states, stage states and textures, and
 * DrawPrimitive turns them into GL state when it draws, through Draw and ApplyStates. The objects
 * hold the same shared state S, whose Call can make a method fail, whose Logging switches
 * recording on and whose RecordOnly stops work before GL is touched. A viewport must be added to a
 * device before it can clear, and triangles are accepted only between BeginScene and EndScene.
 */
#include "smplugindirectdrawimpl.h"

#include "smd3dglstates.h"

#include <map>

using namespace SMDDDetail;

namespace {

class SMD3DDevice3Impl;

// The description set here is kept but does not limit drawing: ApplyStates covers the whole
// target. Clearing goes to the target of the device the viewport was added to, so that device's
// GetTarget is asked at each clear.
class SMD3DViewportImpl : public SMD3DViewport
{
  public:
    explicit SMD3DViewportImpl(SMDDSharedPtr shared) : S(std::move(shared)) {}
    int32_t SetViewport2(const SMD3DViewportDesc &desc) override
    {
        if (!S->Call("Viewport.SetViewport2 " + std::to_string(desc.Width) + " " +
                     std::to_string(desc.Height)))
            return SMDDERR_GENERIC;
        FDesc = desc;
        return SMDD_OK;
    }
    int32_t Clear2(int32_t count, const SMDDRect *rects, uint32_t flags, uint32_t colour, float z,
                   uint32_t) override;
    // Holds no reference. The device references the viewport instead, and its destructor sets this
    // back to null, so a viewport that outlives its device refuses Clear2 rather than reaching a
    // dead object.
    SMD3DDevice3Impl *FDevice = nullptr; // the device it was added to
    SMD3DViewportDesc FDesc;

  private:
    SMDDSharedPtr S;
};

// The low four bits choose the source and higher modifier bits are dropped. SMD3DTA_CURRENT takes
// the default: GL_PREVIOUS is the result of the unit before, and on unit 0 the vertex colour.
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

// SMD3DTOP_SELECTARG1 lands on GL_REPLACE, which reads source 0 alone, and ApplyStates puts
// argument 1 there. Any operation not named here is treated the same way.
GLenum SMOperation(uint32_t op)
{
    return op == SMD3DTOP_MODULATE ? GL_MODULATE : op == SMD3DTOP_ADD ? GL_ADD : GL_REPLACE;
}

// 0xAARRGGBB as bytes red, green, blue, alpha.
uint32_t SMSwizzle(uint32_t c)
{
    // 0xFF102030 becomes 0xFF302010, which a little-endian machine stores as the bytes 10 20 30
    // FF, the order glColorPointer reads.
    return ((c >> 16) & 0xFF) | (c & 0xFF00) | ((c & 0xFF) << 16) | (c & 0xFF000000u);
}

// One vertex of the interleaved array handed to GL. Draw passes sizeof of this struct as the
// stride and the addresses of its members as start points, so members may be moved, but their
// types must match the gl pointer calls.
struct SMGLVertex
{
    float position[4];
    uint32_t diffuse;
    uint32_t specular;
    float coords[2][2];
};

// Keeps the state of one device and draws with it. It holds a reference to its Direct3D object,
// its target, each added viewport and each set texture, and gives them back in the destructor.
// State changes cost no GL call; a draw sends what it needs.
class SMD3DDevice3Impl : public SMD3DDevice3
{
  public:
    SMD3DDevice3Impl(SMDDSharedPtr shared, SMDirect3D *direct3D, SMDDSurfaceImpl *target)
        : S(std::move(shared)), FDirect3D(direct3D), FTarget(target)
    {
        FDirect3D->AddRef();
        FTarget->AddRef();
        // States not listed here read as 0 from the map, so blending and the specular sum start
        // switched off.
        FRender[SMD3DRS_ZENABLE] = 1;
        FRender[SMD3DRS_ZWRITEENABLE] = 1;
        FRender[SMD3DRS_ZFUNC] = SMD3DCMP_LESSEQUAL;
        FRender[SMD3DRS_SRCBLEND] = SMD3DBLEND_ONE;
        FRender[SMD3DRS_DESTBLEND] = SMD3DBLEND_ZERO;
        FRender[SMD3DRS_CULLMODE] = SMD3DCULL_NONE;
        FRender[SMD3DRS_TEXTUREFACTOR] = 0xFFFFFFFFu;
        for (uint32_t s = 0; s < SMDD_STAGES; ++s) {
            // Stage 0 starts by multiplying texture and vertex colour, with alpha from the
            // texture; the later stages start disabled, which ends the chain after stage 0.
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
            // The back pointer is cleared before the release, since the caller may still hold the
            // viewport afterwards.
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
        // The caller receives a reference of its own and has to release it.
        FDirect3D->AddRef();
        *direct3D = FDirect3D;
        return SMDD_OK;
    }
    int32_t AddViewport(SMD3DViewport *viewport) override
    {
        if (!S->Call("Device.AddViewport"))
            return SMDDERR_GENERIC;
        auto *v = static_cast<SMD3DViewportImpl *>(viewport);
        // A viewport belongs to one device at a time. This also keeps it from entering FViewports
        // twice, so the destructor's single release per entry matches the single AddRef below.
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
        // A viewport that passes this test is in FViewports, whose reference lasts as long as the
        // device, so FViewport needs none of its own.
        if (!v || v->FDevice != this)
            return SMDDERR_INVALIDPARAMS;
        FViewport = v;
        return SMDD_OK;
    }
    int32_t BeginScene() override
    {
        if (!S->Call("Device.BeginScene"))
            return SMDDERR_GENERIC;
        // Scenes do not nest, and EndScene without a begun scene is refused in the same way.
        // DrawPrimitive tests this flag.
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
        // Logging is tested first so that the text is not built for every state change; without
        // logging, Call is not asked at all.
        if (S->Logging && !S->Call("Device.SetRenderState " + std::to_string(state) + " " + SMHex(value)))
            return SMDDERR_GENERIC;
        // Any state number is accepted and kept; ApplyStates reads the ones it can express in GL
        // and the rest have no effect on drawing.
        FRender[state] = value;
        return SMDD_OK;
    }
    int32_t SetTextureStageState(uint32_t stage, uint32_t type, uint32_t value) override
    {
        if (S->Logging && !S->Call("Device.SetTextureStageState " + std::to_string(stage) + " " +
                                   std::to_string(type) + " " + SMHex(value)))
            return SMDDERR_GENERIC;
        // Guards the fixed arrays FStage and FTextures. Of these stages, ApplyStates passes the
        // first SMDD_GL_UNITS on to GL.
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
        // The new texture is referenced before the old one is released. If both are the same and
        // the device holds the last reference, the other order would destroy it in between. Null
        // empties the stage.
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
        // Same order as in SetTexture, so that setting the present target again cannot destroy it.
        // GL learns of the new target at the next Bind, in Draw or Clear2.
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
        // The loop variable is a copy, so a callback that writes to the format it is given does
        // not alter the shared answers.
        for (SMDDPixelFormat format : S->Answers->TextureFormats)
            if (callback(&format, context) == SMDDENUMRET_CANCEL)
                break;
        return SMDD_OK;
    }
    int32_t DrawPrimitive(uint32_t type, uint32_t fvf, const void *vertices, uint32_t count,
                          uint32_t flags) override
    {
        // The size of one vertex in 32-bit words, or 0 for a format that cannot be drawn; 0 is
        // refused below.
        const int words = SMD3DVertexWords(fvf);
        if (S->Logging) {
            if (!S->Call("Device.DrawPrimitive " + std::to_string(type) + " " + SMHex(fvf) + " " +
                         std::to_string(count)))
                return SMDDERR_GENERIC;
            // The record is made before the arguments are checked, so refused draws appear in the
            // list too. It takes the states as they stand at this call, since later changes would
            // otherwise show in it.
            SMD3DRecordedDraw draw;
            draw.Type = type;
            draw.Fvf = fvf;
            draw.Count = count;
            draw.Flags = flags;
            draw.RenderStates = FRender;
            for (int s = 0; s < SMDD_STAGES; ++s) {
                draw.StageStates[s] = FStage[s];
                draw.Textures[s] = FTextures[s];
            }
            draw.Target = FTarget;
            // The product is taken as size_t so that it does not wrap at 32 bits. Three vertices
            // with diffuse colour and one coordinate set take 3 * 7 = 21 words.
            if (vertices && words > 0)
                draw.Words.assign(static_cast<const uint32_t *>(vertices),
                                  static_cast<const uint32_t *>(vertices) + size_t(words) * count);
            S->Answers->Draws.push_back(std::move(draw));
        }
        // Whole triangles only: a count of 4 is refused, not cut to 3. These checks come before
        // the RecordOnly test, so a recording run gives the same refusals as a drawing one.
        if (!vertices || words == 0 || type != SMD3DPT_TRIANGLELIST || count % 3 != 0 || !FInScene)
            return SMDDERR_INVALIDPARAMS;
        if (FTarget->Lost())
            return SMDDERR_SURFACELOST;
        // An empty draw succeeds here and must not go on, because Draw takes the address of
        // FVertices[0].
        if (S->RecordOnly || count == 0)
            return SMDD_OK;
        return Draw(fvf, static_cast<const uint32_t *>(vertices), count, words) ? SMDD_OK : SMDDERR_GENERIC;
    }

    // Lends the target without adding a reference; the pointer holds good until SetRenderTarget or
    // the device's end.
    SMDDSurfaceImpl *GetTarget() const { return FTarget; }

  private:
    // Converts the packed input into FVertices, applies the stored states and draws. DrawPrimitive
    // has already made sure that count is above zero and that the words per vertex are known.
    bool Draw(uint32_t fvf, const uint32_t *in, uint32_t count, int words)
    {
        if (!FTarget->Bind())
            return false;
        const float w = float(FTarget->Width()), h = float(FTarget->Height());
        // Unpack the vertices into clip coordinates: screen pixels map to GL's
        // window pixels directly, row 0 of the target in GL's row 0.
        FVertices.resize(count);
        // Must agree with SMD3DVertexWords, which tests the two-set flag first as well; otherwise
        // the reads below would not fit the vertex size.
        const int sets = (fvf & SMD3DFVF_TEX2) ? 2 : (fvf & SMD3DFVF_TEX1) ? 1 : 0;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t *v = in + size_t(i) * words;
            float p[4];
            // Copying avoids reading integer words through a float pointer, which the language
            // does not allow.
            std::memcpy(p, v, sizeof(p));
            int at = 4;
            SMGLVertex &out = FVertices[i];
            // A zero or negative reciprocal would give an infinite or negative w; the floor caps w
            // at about 1e30, which a float still holds.
            const float rhw = p[3] > 1e-30f ? p[3] : 1e-30f;
            const float cw = 1.0f / rhw;
            // The factor cw cancels GL's later division by w, while w itself still serves
            // perspective-correct texturing. On a 640 wide target, x = 160 and rhw = 0.5 give cw =
            // 2 and (0.5 - 1) * 2 = -1; GL divides to -0.5, which the viewport maps back to pixel
            // 160.
            out.position[0] = (2.0f * p[0] / w - 1.0f) * cw;
            out.position[1] = (2.0f * p[1] / h - 1.0f) * cw;
            // Depth 0 to 1 is spread over GL's -1 to 1: 0.25 becomes -0.5 before cw, and GL's
            // default depth range turns that into 0.25 again.
            out.position[2] = (2.0f * p[2] - 1.0f) * cw;
            out.position[3] = cw;
            // The index moves on only for fields that are present, so the order diffuse, specular,
            // coordinates is fixed. Missing colours become white and black, which change nothing
            // when multiplied and added.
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
        ApplyStates();
        const GLsizei stride = sizeof(SMGLVertex);
        glEnableClientState(GL_VERTEX_ARRAY);
        // GL reads this memory at glDrawArrays, so FVertices must not be resized between here and
        // that call.
        glVertexPointer(4, GL_FLOAT, stride, FVertices[0].position);
        glEnableClientState(GL_COLOR_ARRAY);
        glColorPointer(4, GL_UNSIGNED_BYTE, stride, &FVertices[0].diffuse);
        glEnableClientState(GL_SECONDARY_COLOR_ARRAY);
        S->Entries.SecondaryColorPointer(3, GL_UNSIGNED_BYTE, stride, &FVertices[0].specular);
        for (int unit = 0; unit < SMDD_GL_UNITS; ++unit) {
            // A vertex carries two coordinate sets, so an index of 2 or more reads set 1. Several
            // units may share one set.
            const uint32_t set = std::min<uint32_t>(FStage[unit][SMD3DTSS_TEXCOORDINDEX], 1);
            S->Entries.ClientActiveTexture(GL_TEXTURE0 + unit);
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            glTexCoordPointer(2, GL_FLOAT, stride, FVertices[0].coords[set]);
        }
        glDrawArrays(GL_TRIANGLES, 0, GLsizei(count));
        // GL keeps an error until it is asked for, so a failure in ApplyStates or in the array
        // setup is reported here as well.
        return glGetError() == GL_NO_ERROR;
    }

    // Sends the stored states to GL in full for each draw, so that leftovers such as the depth
    // mask set by Clear2 do not matter. The target must be bound before, as Draw does.
    void ApplyStates()
    {
        // Must be the same size that Draw divided by, or pixels would no longer map one to one.
        glViewport(0, 0, FTarget->Width(), FTarget->Height());
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_DITHER);
        glDisable(GL_LIGHTING);
        glShadeModel(GL_SMOOTH);
        glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
        // The vertices are already clip coordinates, so both matrices have to be the identity.
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // A target without a depth buffer draws untested whatever the state says. With the test
        // disabled GL writes no depth either, even if the mask below is on.
        const bool depth = FTarget->HasDepth() && FRender[SMD3DRS_ZENABLE] != 0;
        if (depth)
            glEnable(GL_DEPTH_TEST);
        else
            glDisable(GL_DEPTH_TEST);
        glDepthFunc(SMCompare(FRender[SMD3DRS_ZFUNC]));
        glDepthMask(FRender[SMD3DRS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
        const uint32_t src = FRender[SMD3DRS_SRCBLEND], dst = FRender[SMD3DRS_DESTBLEND];
        // One times source plus zero times destination is a plain copy, so blending stays off for
        // that pair.
        if (FRender[SMD3DRS_ALPHABLENDENABLE] && !(src == SMD3DBLEND_ONE && dst == SMD3DBLEND_ZERO)) {
            glEnable(GL_BLEND);
            glBlendFunc(SMBlend(src), SMBlend(dst));
        } else {
            glDisable(GL_BLEND);
        }
        if (FRender[SMD3DRS_CULLMODE] == SMD3DCULL_NONE || FRender[SMD3DRS_CULLMODE] == 0)
            glDisable(GL_CULL_FACE);
        else {
            glEnable(GL_CULL_FACE);
            // Rows run down in our window coordinates, which turns the winding.
            glFrontFace(FRender[SMD3DRS_CULLMODE] == 2 ? GL_CW : GL_CCW);
        }
        // GL adds the secondary colour after texturing only with this switch on; the specular
        // array is supplied either way.
        if (FRender[SMD3DRS_SPECULARENABLE])
            glEnable(GL_COLOR_SUM);
        else
            glDisable(GL_COLOR_SUM);
        // The texture factor is split from 0xAARRGGBB into red, green, blue, alpha: 0x80FF0000
        // gives 1, 0, 0 and about 0.5. Units reach it as GL_CONSTANT.
        GLfloat factor[4];
        const uint32_t f = FRender[SMD3DRS_TEXTUREFACTOR];
        factor[0] = float((f >> 16) & 0xFF) / 255.0f;
        factor[1] = float((f >> 8) & 0xFF) / 255.0f;
        factor[2] = float(f & 0xFF) / 255.0f;
        factor[3] = float(f >> 24) / 255.0f;
        // Stays false from the first disabled stage on, because a disabled stage ends the whole
        // chain, even if later ones have an operation set.
        bool on = true;
        for (int unit = 0; unit < SMDD_GL_UNITS; ++unit) {
            std::map<uint32_t, uint32_t> &st = FStage[unit];
            S->Entries.ActiveTexture(GL_TEXTURE0 + unit);
            auto *texture = static_cast<SMDDTextureImpl *>(FTextures[unit]);
            GLuint name =
                texture ? static_cast<SMDDSurfaceImpl *>(texture->GetSurface())->GetTextureName() : 0;
            on = on && st[SMD3DTSS_COLOROP] != SMD3DTOP_DISABLE;
            if (!on) {
                // The loop goes on instead of stopping, so that units left enabled by an earlier
                // draw are switched off too.
                glDisable(GL_TEXTURE_2D);
                continue;
            }
            if (name) {
                // Reached only for a stage that is on and has a GL texture, so a texture merely
                // set on a disabled stage is not marked.
                static_cast<SMDDSurfaceImpl *>(texture->GetSurface())->MarkSampled();
                glEnable(GL_TEXTURE_2D);
                glBindTexture(GL_TEXTURE_2D, name);
                // Filters and wrapping belong to the bound texture object and not to the unit, so
                // they are set again after each bind; another stage may have used the texture with
                // other values.
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                                st[SMD3DTSS_MINFILTER] == SMD3DTFILTER_LINEAR ? GL_LINEAR : GL_NEAREST);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER,
                                st[SMD3DTSS_MAGFILTER] == SMD3DTFILTER_LINEAR ? GL_LINEAR : GL_NEAREST);
                const GLint wrap = st[SMD3DTSS_ADDRESS] == SMD3DTADDRESS_CLAMP ? GL_CLAMP_TO_EDGE : GL_REPEAT;
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
            } else {
                // A stage without texture reads white, as the hardware did;
                // a unit without texture passes its input on instead.
                glDisable(GL_TEXTURE_2D);
                continue;
            }
            glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
            glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, factor);
            // Argument 1 must be source 0, because GL_REPLACE, used for selecting argument 1,
            // looks at nothing else.
            glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, SMOperation(st[SMD3DTSS_COLOROP]));
            glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, SMArgument(st[SMD3DTSS_COLORARG1]));
            glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, SMArgument(st[SMD3DTSS_COLORARG2]));
            glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GL_SRC_COLOR);
            glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB, GL_SRC_COLOR);
            const uint32_t alphaOp = st[SMD3DTSS_ALPHAOP];
            glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, SMOperation(alphaOp));
            // A disabled alpha operation also becomes GL_REPLACE, so with GL_PREVIOUS as its
            // source the incoming alpha passes through unchanged.
            glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA,
                      alphaOp == SMD3DTOP_DISABLE ? GL_PREVIOUS : SMArgument(st[SMD3DTSS_ALPHAARG1]));
            glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_ALPHA, SMArgument(st[SMD3DTSS_ALPHAARG2]));
            glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA, GL_SRC_ALPHA);
            glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_ALPHA, GL_SRC_ALPHA);
        }
        // Leaves unit 0 active, so that texture calls made elsewhere afterwards do not land on the
        // last unit.
        S->Entries.ActiveTexture(GL_TEXTURE0);
    }

    SMDDSharedPtr S;
    SMDirect3D *FDirect3D;
    SMDDSurfaceImpl *FTarget;
    // Each entry holds one reference, released in the destructor.
    std::vector<SMD3DViewportImpl *> FViewports;
    SMD3DViewportImpl *FViewport = nullptr;
    // Keyed by state number; reading a state that was not set inserts it with 0.
    std::map<uint32_t, uint32_t> FRender;
    std::map<uint32_t, uint32_t> FStage[SMDD_STAGES];
    SMD3DTexture2 *FTextures[SMDD_STAGES] = {};
    // A member rather than a local, so its memory is reused from draw to draw.
    std::vector<SMGLVertex> FVertices;
    bool FInScene = false;

    friend class SMD3DViewportImpl;
};

// Clears the given rectangles of the device's target, in colour, depth or both. It sets the masks
// and scissor it needs itself and does not depend on a begun scene.
int32_t SMD3DViewportImpl::Clear2(int32_t count, const SMDDRect *rects, uint32_t flags, uint32_t colour,
                                  float z, uint32_t)
{
    if (!S->Call("Viewport.Clear2 " + SMHex(flags) + " " + SMHex(colour)))
        return SMDDERR_GENERIC;
    // A count of 0 is valid even without rectangles and clears nothing.
    if (!FDevice || count < 0 || (count > 0 && !rects))
        return SMDDERR_INVALIDPARAMS;
    SMDDSurfaceImpl *target = FDevice->GetTarget();
    if (target->Lost())
        return SMDDERR_SURFACELOST;
    if (S->RecordOnly)
        return SMDD_OK;
    // Only when a single rectangle covers the target and colour is cleared is none of the old
    // picture needed. A partial or depth-only clear has to keep it and skips this. On a 640 by 480
    // target, -5, 0, 700, 480 qualifies.
    if (count == 1 && (flags & SMD3DCLEAR_TARGET) && rects[0].left <= 0 && rects[0].top <= 0 &&
        rects[0].right >= target->Width() && rects[0].bottom >= target->Height())
        target->Rename();
    if (!target->Bind())
        return SMDDERR_GENERIC;
    // glClear obeys the write masks, so a last draw with depth writing off would otherwise leave
    // the depth buffer uncleared.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glClearColor(float((colour >> 16) & 0xFF) / 255.0f, float((colour >> 8) & 0xFF) / 255.0f,
                 float(colour & 0xFF) / 255.0f, float(colour >> 24) / 255.0f);
    glClearDepth(z);
    // Depth is dropped from the mask when the target has none, whatever the flags ask for.
    const GLbitfield mask = ((flags & SMD3DCLEAR_TARGET) ? GL_COLOR_BUFFER_BIT : 0) |
                            ((flags & SMD3DCLEAR_ZBUFFER) && target->HasDepth() ? GL_DEPTH_BUFFER_BIT : 0);
    for (int32_t i = 0; i < count; ++i) {
        const SMDDRect r = SMIntersect(rects[i], {0, 0, target->Width(), target->Height()});
        // A clear of the whole surface goes without scissor: drivers clear
        // whole buffers much faster than rectangles of them. (A larger
        // depth buffer is cleared only where it overlaps the surface.)
        if (r == SMDDRect{0, 0, target->Width(), target->Height()})
            glDisable(GL_SCISSOR_TEST);
        else
            glEnable(GL_SCISSOR_TEST);
        // Row 0 of the surface is GL's row 0, so top serves as the scissor's lower edge without
        // flipping.
        glScissor(r.left, r.top, r.right - r.left, r.bottom - r.top);
        glClear(mask);
    }
    glDisable(GL_SCISSOR_TEST);
    return SMDD_OK;
}

// A full-capability description, as the recording layer answers.
SMD3DDeviceDesc LocalFullDesc()
{
    // SMD3DDescribeContext starts from these values and replaces or removes what the real context
    // does not offer, so a capability added here is also claimed for real contexts unless it is
    // tested there.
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
    d.TextureOpCaps =
        SMD3DTEXOPCAPS_DISABLE | SMD3DTEXOPCAPS_SELECTARG1 | SMD3DTEXOPCAPS_MODULATE | SMD3DTEXOPCAPS_ADD;
    // Matches the number of units that ApplyStates sets up.
    d.MaxTextureBlendStages = d.MaxSimultaneousTextures = SMDD_GL_UNITS;
    return d;
}

// The entry object: it lists devices and creates viewports and devices, all sharing its S. Its
// reference keeps the owning DirectDraw object alive, and each device in turn references this
// object.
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
        // The callback gets pointers into copies that live for one turn of the loop, so it must
        // copy what it wants to keep.
        for (SMDDRecorder::Device device : Devices()) {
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
        // The new viewport belongs to no device yet; AddViewport has to follow before it can be
        // made current or clear.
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
        // Accepts the same identifiers that EnumDevices reports, since both ask Devices.
        bool known = false;
        for (const SMDDRecorder::Device &d : Devices())
            known = known || d.Guid == guid;
        SMDDSurfaceDesc desc;
        target->GetSurfaceDesc(&desc);
        // The target must have been made with the 3D device capability; otherwise no device is
        // created.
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

    // Returns the pointer held in the shared table without adding a reference, or null for an
    // unknown handle.
    SMD3DTexture2 *GetTexture(uint32_t handle) override
    {
        auto found = S->Textures.find(handle);
        return found == S->Textures.end() ? nullptr : found->second;
    }

  private:
    // Prepared answers take the place of the real device altogether; only without them is a single
    // OpenGL device described.
    std::vector<SMDDRecorder::Device> Devices()
    {
        if (!S->Answers->Devices.empty())
            return S->Answers->Devices;
        SMDDRecorder::Device own;
        // Has to be the same at every call, because CreateDevice compares the caller's identifier
        // with a freshly built list.
        own.Guid.Bytes[0] = 0x36;
        own.Name = "OpenGL";
        // GL is queried only once Current has succeeded. A recording run does not even ask for a
        // context and reports the full description.
        own.Hardware = !S->RecordOnly && S->Current() ? SMD3DDescribeContext() : LocalFullDesc();
        return {own};
    }

    SMDDSharedPtr S;
    SMDirectDraw *FOwner;
};

} // namespace

namespace SMDDDetail {

// The way for other code to create the Direct3D object, whose class is local to the unnamed
// namespace above.
SMDirect3D *NewDirect3D(SMDDSharedPtr shared, SMDirectDraw *owner)
{
    return new SMDirect3DImpl(std::move(shared), owner);
}

SMD3DDeviceDesc FullDesc()
{
    return LocalFullDesc();
}

} // namespace SMDDDetail

// Counts the words of one vertex: four for the position, one per colour and two per coordinate
// set. Both colours and two sets make 4 + 1 + 1 + 4 = 10 words, or 40 bytes. Positions that are
// not pre-transformed give 0, which DrawPrimitive refuses.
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

// Needs a current GL context, as it queries limits and extensions; Devices makes sure of that
// before calling.
SMD3DDeviceDesc SMD3DDescribeContext()
{
    SMD3DDeviceDesc d = FullDesc();
    // Zero is kept if a query fails, which then reports no units and no texture size instead of
    // random values.
    GLint units = 0, size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_UNITS, &units);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    // Never more than the layer can drive, however many units the driver has.
    d.MaxTextureBlendStages = d.MaxSimultaneousTextures = uint32_t(std::clamp(units, 0, SMDD_GL_UNITS));
    d.MaxTextureWidth = d.MaxTextureHeight = uint32_t(std::max(size, 0));
    // Texture combining and framebuffer objects are what the layer draws with.
    if (!SMGLHasExtension("GL_ARB_texture_env_combine") && !SMGLHasExtension("GL_EXT_texture_env_combine"))
        d.TextureOpCaps = 0;
    // Without framebuffer objects the capability to draw primitives is withdrawn, while the rest
    // of the description stays, so a caller has to test this bit.
    if (!SMGLHasExtension("GL_ARB_framebuffer_object") && !SMGLHasExtension("GL_EXT_framebuffer_object"))
        d.DevCaps &= ~SMD3DDEVCAPS_DRAWPRIMTLVERTEX;
    return d;
}
