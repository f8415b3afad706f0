/*
 * Implements the Direct3D-8-style interfaces twice: once over OpenGL, and once as a logging layer
 * for tests. A caller gets an entry point from SMLoadDirect3D, makes the Direct3D object with it,
 * and from that a device. The OpenGL device turns state calls into GL state as they arrive and
 * keeps those values that GL wants combined or given again later. DrawPrimitive then reads the
 * stream, stride and vertex format set before it, and Present reads the finished image back and
 * hands it to the window. The recording device writes a text line for a call before forwarding it
 * to a wrapped OpenGL device, if it has one.
 */
#include "smsdkd3d8.h"

#include "smd3dglstates.h"
#include "smglcontext.h"
#include "smrenderwindow.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

// The most primitives one draw call takes; our devices have no limit of
// their own.
constexpr uint32_t SMD3D_MAX_PRIMITIVES = 0xFFFFF;

// Splits a packed 0xAARRGGBB value into GL's red, green, blue, alpha order, scaled to 0..1. For
// example 0x80FF0000 gives 1, 0, 0 and about 0.502.
void SMUnpackColour(uint32_t colour, GLfloat out[4])
{
    out[0] = float((colour >> 16) & 0xFF) / 255.0f;
    out[1] = float((colour >> 8) & 0xFF) / 255.0f;
    out[2] = float(colour & 0xFF) / 255.0f;
    out[3] = float((colour >> 24) & 0xFF) / 255.0f;
}

// Render states travel as uint32_t, so float settings such as the fog distances arrive as their
// bit pattern. Copying the bytes keeps that pattern, where a cast would convert the number:
// 0x3F800000 becomes 1.0f, not 1065353216.0f.
float SMFloatBits(uint32_t value)
{
    float result;
    std::memcpy(&result, &value, sizeof(result));
    return result;
}

// Computes a times b for matrices stored row after row, so with row vectors a is applied first and
// b second. The output is written while the inputs are still being read, so out must not overlap a
// or b.
void SMMultiply(const float *a, const float *b, float *out)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += a[i * 4 + k] * b[k * 4 + j];
            out[i * 4 + j] = sum;
        }
}

// Vertex data held in ordinary memory. It needs no GL context, so the recording device can use the
// same class when it has no inner device.
class SMGLVertexBuffer : public SMD3DVertexBuffer
{
  public:
    explicit SMGLVertexBuffer(int length) : FData(size_t(length)) {}
    int32_t Lock(uint8_t **data) override
    {
        // A second Lock without an Unlock between is refused. FLocked also makes DrawPrimitive
        // refuse the buffer until it is unlocked.
        if (!data || FLocked)
            return SMD3DERR_INVALIDCALL;
        FLocked = true;
        *data = FData.data();
        return SMD3D_OK;
    }
    int32_t Unlock() override
    {
        FLocked = false;
        return SMD3D_OK;
    }
    std::vector<uint8_t> FData;
    bool FLocked = false;
};

// Keeps a copy of the pixels in memory beside the GL texture. Callers write to the copy through
// LockRect, and UnlockRect uploads it.
class SMGLTexture : public SMD3DTexture
{
  public:
    SMGLTexture(SMOffscreenGL *context, int width, int height)
        : FContext(context), FWidth(width), FHeight(height), FPixels(size_t(width) * size_t(height) * 4)
    {
        // FName stays 0 when the context cannot be made current. CreateTexture tests for that,
        // because a constructor has no result to return.
        if (FContext->MakeCurrent())
            glGenTextures(1, &FName);
    }
    ~SMGLTexture() override
    {
        // Deleting the GL name needs the device's own context, which is reached through a plain
        // pointer. A texture must therefore be destroyed before the device that made it.
        if (FName && FContext->MakeCurrent())
            glDeleteTextures(1, &FName);
    }
    int32_t LockRect(uint8_t **bits, int *pitch) override
    {
        if (!bits || !pitch)
            return SMD3DERR_INVALIDCALL;
        *bits = FPixels.data();
        *pitch = FWidth * 4;
        return SMD3D_OK;
    }
    int32_t UnlockRect() override
    {
        if (!FContext->MakeCurrent())
            return SMD3DERR_INVALIDCALL;
        // The upload binds this texture and leaves it bound, so the texture to draw with has to be
        // set after the last unlock.
        glBindTexture(GL_TEXTURE_2D, FName);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        // Sends the whole image each time, whatever part was changed. On a little-endian machine
        // A8R8G8B8 pixels lie in memory as blue, green, red, alpha, which is what GL_BGRA with
        // unsigned bytes reads.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, FWidth, FHeight, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                     FPixels.data());
        return SMD3D_OK;
    }
    SMOffscreenGL *FContext;
    GLuint FName = 0;
    int FWidth, FHeight;
    std::vector<uint8_t> FPixels;
};

// Draws with OpenGL into a framebuffer of the back buffer's size.
class SMGLDevice : public SMD3DDevice
{
  public:
    SMGLDevice(SMRenderWindow *window, bool hardware) : FWindow(window), FHardware(hardware) {}

    // Makes the context first, since the GL calls after it need one, then sets the state in which
    // this device differs from GL's defaults. Reset goes through here too.
    bool Create(const SMD3DPresentParameters &parameters)
    {
        if (!FContext.Create(parameters.BackBufferWidth, parameters.BackBufferHeight))
            return false;
        FHardwareLevel = SMGLHardwareLevel();
        glFrontFace(GL_CW); // our front faces are clockwise on screen
        glCullFace(GL_BACK);
        glEnable(GL_CULL_FACE);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glEnable(GL_LIGHTING);
        // Rescales normals to unit length after the model-view transform, so a world matrix that
        // scales does not change the brightness of lit surfaces.
        glEnable(GL_NORMALIZE);
        glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, 1);
        // Adds the specular part after texturing, so that highlights are not multiplied by the
        // texture's colour.
        glLightModeli(GL_LIGHT_MODEL_COLOR_CONTROL, GL_SEPARATE_SPECULAR_COLOR);
        const GLfloat none[4] = {0, 0, 0, 0};
        // GL starts with a dim global ambient light of 0.2. Clearing it leaves no ambient light
        // until SMD3DRS_AMBIENT sets some.
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, none);
        // The combine settings made by SetTextureStageState take effect only in this environment
        // mode, so it is chosen before the two calls below.
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
        SetTextureStageState(0, SMD3DTSS_COLOROP, SMD3DTOP_MODULATE);
        SetTextureStageState(0, SMD3DTSS_ALPHAOP, SMD3DTOP_DISABLE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        return true;
    }
    int HardwareLevel() const { return FHardwareLevel; }

    void GetDeviceCaps(SMD3DCaps &caps) override
    {
        caps = SMD3DCaps();
        if (FHardware)
            caps.DevCaps = SMD3DDEVCAPS_HWRASTERIZATION | SMD3DDEVCAPS_HWTRANSFORMANDLIGHT;
        // The limit stays 0 when the context cannot be made current, and the caps then report a
        // texture size of 0.
        GLint limit = 0;
        if (FContext.MakeCurrent())
            glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
        caps.MaxTextureWidth = caps.MaxTextureHeight = uint32_t(std::max(limit, 0));
        caps.MaxPrimitiveCount = SMD3D_MAX_PRIMITIVES;
    }
    // This device never reports itself lost. A lost device can only be acted out through the
    // recorder.
    int32_t TestCooperativeLevel() override { return SMD3D_OK; }
    int32_t Reset(SMD3DPresentParameters &parameters) override
    {
        return Create(parameters) ? SMD3D_OK : SMD3DERR_NOTAVAILABLE;
    }
    int32_t BeginScene() override
    {
        if (!FContext.MakeCurrent())
            return SMD3DERR_INVALIDCALL;
        glViewport(0, 0, FContext.GetWidth(), FContext.GetHeight());
        return SMD3D_OK;
    }
    int32_t EndScene() override { return SMD3D_OK; }
    // Reads the frame back from the context into FImage and passes it on as plain pixels. Without
    // a window the image is still read but shown nowhere.
    int32_t Present() override
    {
        FContext.ReadImage(FImage);
        if (FWindow)
            FWindow->ShowImage(FImage.data(), FContext.GetWidth(), FContext.GetHeight());
        return SMD3D_OK;
    }
    int32_t Clear(uint32_t flags, uint32_t colour, float z, uint32_t) override
    {
        if (!FContext.MakeCurrent())
            return SMD3DERR_INVALIDCALL;
        GLfloat rgba[4];
        SMUnpackColour(colour, rgba);
        glClearColor(rgba[0], rgba[1], rgba[2], rgba[3]);
        glClearDepth(z);
        GLboolean mask = GL_TRUE;
        // glClear obeys the depth write mask. If SMD3DRS_ZWRITEENABLE was last set to 0, the depth
        // buffer would keep its old values, so writing is switched on for the clear and the former
        // mask is put back afterwards.
        glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
        glDepthMask(GL_TRUE);
        glClear(((flags & SMD3DCLEAR_TARGET) ? GL_COLOR_BUFFER_BIT : 0) |
                ((flags & SMD3DCLEAR_ZBUFFER) ? GL_DEPTH_BUFFER_BIT : 0));
        glDepthMask(mask);
        return SMD3D_OK;
    }
    int32_t SetTransform(int state, const float *matrix) override
    {
        if (!matrix)
            return SMD3DERR_INVALIDCALL;
        float *target = state == SMD3DTS_WORLD ? FWorld : state == SMD3DTS_VIEW ? FView : FProjection;
        std::memcpy(target, matrix, sizeof(float) * 16);
        // Row vectors times rows-first matrices are what GL reads as
        // columns-first matrices times column vectors.
        if (state == SMD3DTS_PROJECTION) {
            glMatrixMode(GL_PROJECTION);
            glLoadMatrixf(FProjection);
        } else {
            // GL has a single model-view matrix where the interface has separate world and view
            // matrices. Both are kept, so that setting either one can rebuild the product, world
            // first and view second.
            float modelView[16];
            SMMultiply(FWorld, FView, modelView);
            glMatrixMode(GL_MODELVIEW);
            glLoadMatrixf(modelView);
            // GL converts a light's position to eye space when it is set and stores only the
            // result. After a new view matrix the stored positions would belong to the old view,
            // so the lights are loaded again.
            ReloadLights();
        }
        return SMD3D_OK;
    }
    int32_t SetRenderState(int state, uint32_t value) override
    {
        GLfloat rgba[4];
        switch (state) {
        case SMD3DRS_ZENABLE:
            Switch(GL_DEPTH_TEST, value != 0);
            break;
        case SMD3DRS_ZWRITEENABLE:
            glDepthMask(value ? GL_TRUE : GL_FALSE);
            break;
        case SMD3DRS_ZFUNC:
            glDepthFunc(SMCompare(value));
            break;
        case SMD3DRS_ALPHATESTENABLE:
            Switch(GL_ALPHA_TEST, value != 0);
            break;
        case SMD3DRS_ALPHAREF:
            FAlphaRef = value;
            // glAlphaFunc takes the comparison and the reference value together, but they arrive
            // as two states. Each case remembers its own half and combines it with the last value
            // of the other, so they may come in any order.
            glAlphaFunc(SMCompare(FAlphaFunc), float(value & 0xFF) / 255.0f);
            break;
        case SMD3DRS_ALPHAFUNC:
            FAlphaFunc = value;
            glAlphaFunc(SMCompare(value), float(FAlphaRef & 0xFF) / 255.0f);
            break;
        case SMD3DRS_ALPHABLENDENABLE:
            Switch(GL_BLEND, value != 0);
            break;
        case SMD3DRS_SRCBLEND:
            FSrcBlend = value;
            // As with the alpha test, GL wants both blend factors in one call, so the other one is
            // taken from its stored value.
            glBlendFunc(SMBlend(FSrcBlend), SMBlend(FDestBlend));
            break;
        case SMD3DRS_DESTBLEND:
            FDestBlend = value;
            glBlendFunc(SMBlend(FSrcBlend), SMBlend(FDestBlend));
            break;
        case SMD3DRS_CULLMODE:
            Switch(GL_CULL_FACE, value != SMD3DCULL_NONE);
            // The state names the winding to remove, while GL is told which winding is the front
            // and drops the back. Culling clockwise faces therefore makes counter-clockwise the
            // front, and SMD3DCULL_CCW makes it clockwise.
            glFrontFace(value == SMD3DCULL_CW ? GL_CCW : GL_CW);
            break;
        case SMD3DRS_LIGHTING:
            // Remembered as well as switched, because DrawPrimitive needs it to decide whether
            // vertex colours feed the material.
            FLighting = value != 0;
            Switch(GL_LIGHTING, FLighting);
            break;
        case SMD3DRS_AMBIENT:
            SMUnpackColour(value, rgba);
            rgba[3] = 0;
            glLightModelfv(GL_LIGHT_MODEL_AMBIENT, rgba);
            break;
        case SMD3DRS_SPECULARENABLE:
            // Accepted without any GL call, so the renderer gets SMD3D_OK; specular light depends
            // on the light and material colours alone.
            break;
        case SMD3DRS_FOGENABLE:
            Switch(GL_FOG, value != 0);
            break;
        case SMD3DRS_FOGCOLOR:
            SMUnpackColour(value, rgba);
            glFogfv(GL_FOG_COLOR, rgba);
            break;
        case SMD3DRS_FOGTABLEMODE:
            // Values other than the two exponential modes, SMD3DFOG_NONE included, select linear
            // fog. Whether fog is drawn at all is decided by SMD3DRS_FOGENABLE.
            glFogi(GL_FOG_MODE, value == SMD3DFOG_EXP    ? GL_EXP
                                : value == SMD3DFOG_EXP2 ? GL_EXP2
                                                         : GL_LINEAR);
            break;
        case SMD3DRS_FOGSTART:
            glFogf(GL_FOG_START, SMFloatBits(value));
            break;
        case SMD3DRS_FOGEND:
            glFogf(GL_FOG_END, SMFloatBits(value));
            break;
        case SMD3DRS_FOGDENSITY:
            glFogf(GL_FOG_DENSITY, SMFloatBits(value));
            break;
        default:
            return SMD3DERR_INVALIDCALL;
        }
        return SMD3D_OK;
    }
    int32_t SetTextureStageState(int stage, int type, uint32_t value) override
    {
        if (stage != 0)
            return SMD3DERR_INVALIDCALL;
        switch (type) {
        case SMD3DTSS_COLOROP:
            // Modulating multiplies the texture by the vertex or lit colour. Any other operation
            // becomes GL_REPLACE, which uses source 0 only and so shows the texture colour alone.
            glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, value == SMD3DTOP_MODULATE ? GL_MODULATE : GL_REPLACE);
            glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, GL_TEXTURE);
            glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, GL_PRIMARY_COLOR);
            break;
        case SMD3DTSS_ALPHAOP:
            // A disabled alpha stage passes the vertex alpha on.
            glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA,
                      value == SMD3DTOP_MODULATE ? GL_MODULATE : GL_REPLACE);
            glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA,
                      value == SMD3DTOP_MODULATE ? GL_TEXTURE : GL_PRIMARY_COLOR);
            glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_ALPHA, GL_PRIMARY_COLOR);
            break;
        case SMD3DTSS_COLORARG1:
        case SMD3DTSS_COLORARG2:
            // The sources are fixed by the colour operation above: texture first, primary colour
            // second. The argument states are accepted but change nothing.
            break;
        case SMD3DTSS_MAGFILTER:
            FMagFilter = value == SMD3DTEXF_LINEAR ? GL_LINEAR : GL_NEAREST;
            break;
        case SMD3DTSS_MINFILTER:
            FMinFilter = value == SMD3DTEXF_LINEAR ? GL_LINEAR : GL_NEAREST;
            break;
        default:
            return SMD3DERR_INVALIDCALL;
        }
        // Runs after every accepted state, not just the filter ones; repeating the same filters
        // does no harm.
        ApplyFilters();
        return SMD3D_OK;
    }
    int32_t SetLight(int index, const SMD3DLight &light) override
    {
        // GL guarantees at least eight lights, which is also the size of FLights.
        if (index < 0 || index >= 8)
            return SMD3DERR_INVALIDCALL;
        FLights[index] = light;
        // Marks the slot for ReloadLights, which leaves lights that were never set alone.
        FLightSet[index] = true;
        LoadLight(index);
        return SMD3D_OK;
    }
    int32_t LightEnable(int index, bool enable) override
    {
        if (index < 0 || index >= 8)
            return SMD3DERR_INVALIDCALL;
        Switch(GLenum(GL_LIGHT0 + index), enable);
        return SMD3D_OK;
    }
    int32_t SetMaterial(const SMD3DMaterial &material) override
    {
        auto set = [](GLenum name, const SMD3DColourValue &c) {
            const GLfloat v[4] = {c.r, c.g, c.b, c.a};
            glMaterialfv(GL_FRONT_AND_BACK, name, v);
        };
        set(GL_DIFFUSE, material.Diffuse);
        set(GL_AMBIENT, material.Ambient);
        set(GL_SPECULAR, material.Specular);
        set(GL_EMISSION, material.Emissive);
        // GL rejects a shininess outside 0 to 128 and would keep the old value. With the clamp, a
        // power of 200 is used as 128.
        glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, std::clamp(material.Power, 0.0f, 128.0f));
        return SMD3D_OK;
    }
    int32_t CreateTexture(int width, int height, int, uint32_t, int format, int,
                          SMD3DTexture **texture) override
    {
        // Only the one pixel format that UnlockRect knows how to upload is taken. The level count,
        // usage and pool are ignored: a texture has a single level.
        if (!texture || width <= 0 || height <= 0 || format != SMD3DFMT_A8R8G8B8)
            return SMD3DERR_INVALIDCALL;
        auto created = std::make_unique<SMGLTexture>(&FContext, width, height);
        // A name of 0 means that GL made no texture; the unique_ptr then frees the object and
        // *texture is left untouched. On success the caller owns the texture.
        if (!created->FName)
            return SMD3DERR_INVALIDCALL;
        *texture = created.release();
        return SMD3D_OK;
    }
    int32_t SetTexture(int stage, SMD3DTexture *texture) override
    {
        if (stage != 0)
            return SMD3DERR_INVALIDCALL;
        // The cast is unchecked, so the texture must come from a device of this class.
        auto *gl = static_cast<SMGLTexture *>(texture);
        if (gl) {
            glEnable(GL_TEXTURE_2D);
            glBindTexture(GL_TEXTURE_2D, gl->FName);
            // GL keeps filters with each texture object, while the interface sets them for the
            // stage. They are written again at each bind so that the new texture follows the
            // current stage settings.
            ApplyFilters();
        } else {
            glDisable(GL_TEXTURE_2D);
        }
        return SMD3D_OK;
    }
    int32_t CreateVertexBuffer(int length, uint32_t, uint32_t, int, SMD3DVertexBuffer **buffer) override
    {
        if (!buffer || length <= 0)
            return SMD3DERR_INVALIDCALL;
        *buffer = new SMGLVertexBuffer(length);
        return SMD3D_OK;
    }
    int32_t SetStreamSource(int stream, SMD3DVertexBuffer *buffer, int stride) override
    {
        if (stream != 0)
            return SMD3DERR_INVALIDCALL;
        // The buffer is not owned. It must outlive the draws that use it, or be replaced by
        // another or by null, with which DrawPrimitive returns an error.
        FStream = static_cast<SMGLVertexBuffer *>(buffer);
        FStride = stride;
        return SMD3D_OK;
    }
    // The value is a set of SMD3DFVF flags rather than a shader. DrawPrimitive derives the vertex
    // layout from it.
    int32_t SetVertexShader(uint32_t fvf) override
    {
        FFormat = fvf;
        return SMD3D_OK;
    }
    // Draws lists straight from the buffer's memory. start counts vertices and count counts
    // primitives; a type that is neither points nor lines is drawn as triangles.
    int32_t DrawPrimitive(int type, int start, int count) override
    {
        int perPrimitive = type == SMD3DPT_POINTLIST ? 1 : type == SMD3DPT_LINELIST ? 2 : 3;
        GLenum mode = type == SMD3DPT_POINTLIST  ? GL_POINTS
                      : type == SMD3DPT_LINELIST ? GL_LINES
                                                 : GL_TRIANGLES;
        if (!FStream || FStream->FLocked || count <= 0 || start < 0 || FStride <= 0)
            return SMD3DERR_INVALIDCALL;
        // One past the last byte the draw may read. Two triangles from vertex 3 with a stride of
        // 36 need (3 + 2 * 3) * 36 = 324 bytes. The size_t casts come before the arithmetic, so
        // large arguments do not overflow an int.
        size_t last = (size_t(start) + size_t(count) * size_t(perPrimitive)) * size_t(FStride);
        if (last > FStream->FData.size())
            return SMD3DERR_INVALIDCALL;
        const uint8_t *base = FStream->FData.data();
        // Position takes the first 12 bytes, and each part that is present moves the offset on.
        // With normal, colour and texture coordinates they start at 12, 24 and 28, which makes a
        // 36-byte vertex; without the normal, the colour starts at 12 and the coordinates at 16.
        size_t offset = 12;
        // Array switches persist between draws. An array left on from an earlier format would make
        // GL read through a stale pointer.
        glDisableClientState(GL_NORMAL_ARRAY);
        glDisableClientState(GL_COLOR_ARRAY);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glEnableClientState(GL_VERTEX_ARRAY);
        glVertexPointer(3, GL_FLOAT, FStride, base);
        if (FFormat & SMD3DFVF_NORMAL) {
            glEnableClientState(GL_NORMAL_ARRAY);
            glNormalPointer(GL_FLOAT, FStride, base + offset);
            offset += 12;
        }
        bool diffuse = (FFormat & SMD3DFVF_DIFFUSE) != 0;
        if (diffuse) {
            glEnableClientState(GL_COLOR_ARRAY);
            // GL_BGRA in place of a component count makes GL read the bytes in the order of a
            // packed 0xAARRGGBB colour on a little-endian machine.
            glColorPointer(GL_BGRA, GL_UNSIGNED_BYTE, FStride, base + offset);
            offset += 4;
        } else {
            // White leaves a modulated texture unchanged when lighting is off, and replaces
            // whatever colour an earlier draw left current.
            glColor4f(1, 1, 1, 1);
        }
        if (FFormat & SMD3DFVF_TEX1) {
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            glTexCoordPointer(2, GL_FLOAT, FStride, base + offset);
        }
        // Lit vertices with a colour take their diffuse material from it.
        if (FLighting && diffuse) {
            // The mode is chosen before enabling, because enabling at once copies the current
            // colour into the material parts the mode names. GL's default mode would overwrite the
            // ambient colour too.
            glColorMaterial(GL_FRONT_AND_BACK, GL_DIFFUSE);
            glEnable(GL_COLOR_MATERIAL);
        }
        glDrawArrays(mode, start, count * perPrimitive);
        // Switched off after each draw, so that the next one without vertex colours uses the
        // diffuse colour from SetMaterial.
        glDisable(GL_COLOR_MATERIAL);
        return SMD3D_OK;
    }

  private:
    void Switch(GLenum capability, bool enable)
    {
        if (enable)
            glEnable(capability);
        else
            glDisable(capability);
    }
    // Acts on the texture bound at that moment, which is why SetTexture calls it after binding.
    void ApplyFilters()
    {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, FMagFilter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, FMinFilter);
    }
    // Lights are given in world space: they are loaded under the view alone.
    void LoadLight(int index)
    {
        const SMD3DLight &light = FLights[index];
        GLenum name = GLenum(GL_LIGHT0 + index);
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        // GL transforms the position and spot direction by the current model-view matrix. The
        // world matrix must not be part of it here, and the push and pop bring the combined matrix
        // back for drawing.
        glLoadMatrixf(FView);
        auto colour = [&](GLenum what, const SMD3DColourValue &c) {
            const GLfloat v[4] = {c.r, c.g, c.b, c.a};
            glLightfv(name, what, v);
        };
        colour(GL_DIFFUSE, light.Diffuse);
        colour(GL_SPECULAR, light.Specular);
        colour(GL_AMBIENT, light.Ambient);
        if (light.Type == SMD3DLIGHT_DIRECTIONAL) {
            // A w of 0 makes a directional light, whose GL position points towards the light,
            // while Direction says where the light travels. Light shining down, (0, -1, 0), is
            // therefore given as (0, 1, 0, 0).
            const GLfloat towards[4] = {-light.Direction[0], -light.Direction[1], -light.Direction[2], 0};
            glLightfv(name, GL_POSITION, towards);
        } else {
            const GLfloat at[4] = {light.Position[0], light.Position[1], light.Position[2], 1};
            glLightfv(name, GL_POSITION, at);
        }
        glLightfv(name, GL_SPOT_DIRECTION, light.Direction);
        // Phi is the full cone angle in radians, and GL wants half of it in degrees, hence the 90
        // in place of 180. A Phi of 1.5708 gives 45. GL accepts at most 90, apart from 180, which
        // means no cone at all.
        glLightf(name, GL_SPOT_CUTOFF,
                 light.Type == SMD3DLIGHT_SPOT ? std::min(90.0f, light.Phi * 90.0f / 3.14159265f) : 180.0f);
        glLightf(name, GL_CONSTANT_ATTENUATION, light.Attenuation0);
        glLightf(name, GL_LINEAR_ATTENUATION, light.Attenuation1);
        glLightf(name, GL_QUADRATIC_ATTENUATION, light.Attenuation2);
        glPopMatrix();
    }
    void ReloadLights()
    {
        for (int i = 0; i < 8; ++i)
            if (FLightSet[i])
                LoadLight(i);
    }

    SMRenderWindow *FWindow;
    bool FHardware;
    SMOffscreenGL FContext;
    int FHardwareLevel = 0;
    std::vector<uint8_t> FImage;
    // The matrices start as identity, so setting the view before any world matrix still gives a
    // valid product.
    float FWorld[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float FView[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float FProjection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    SMD3DLight FLights[8];
    bool FLightSet[8] = {};
    uint32_t FAlphaRef = 0, FAlphaFunc = 8, FSrcBlend = 2, FDestBlend = 1;
    bool FLighting = true;
    GLint FMagFilter = GL_NEAREST, FMinFilter = GL_NEAREST;
    SMGLVertexBuffer *FStream = nullptr;
    int FStride = 0;
    uint32_t FFormat = 0;
};

// Makes OpenGL devices and decides which device types can be had on this machine.
class SMGLDirect3D : public SMDirect3D8
{
  public:
    int32_t GetAdapterDisplayMode(int adapter, SMD3DDisplayMode &mode) override
    {
        if (adapter != SMD3DADAPTER_DEFAULT)
            return SMD3DERR_INVALIDCALL;
        // A fixed mode, not read from the screen.
        mode.Width = 1024;
        mode.Height = 768;
        mode.Format = SMD3DFMT_X8R8G8B8;
        return SMD3D_OK;
    }
    int32_t CreateDevice(int adapter, int type, SMRenderWindow *window, uint32_t flags,
                         SMD3DPresentParameters &parameters, SMD3DDevice **device) override
    {
        if (!device || adapter != SMD3DADAPTER_DEFAULT)
            return SMD3DERR_INVALIDCALL;
        *device = nullptr;
        auto created = std::make_unique<SMGLDevice>(window, type == SMD3DDEVTYPE_HAL);
        // The device is created before the type checks because the hardware level is known only
        // once a context exists. If a check below fails, the unique_ptr destroys the device and
        // *device stays null.
        if (!created->Create(parameters))
            return SMD3DERR_NOTAVAILABLE;
        // A software rasteriser is no hardware device: only the reference
        // device type is offered on it, as on a machine without a 3-D card.
        bool software = created->HardwareLevel() == 0;
        if (type == SMD3DDEVTYPE_HAL && software)
            return SMD3DERR_NOTAVAILABLE;
        // The reference type must be asked for with software vertex processing. With only
        // SMD3DCREATE_HARDWARE_VERTEXPROCESSING the call is invalid, while a hardware device
        // accepts either flag.
        if (type == SMD3DDEVTYPE_REF && !(flags & SMD3DCREATE_SOFTWARE_VERTEXPROCESSING))
            return SMD3DERR_INVALIDCALL;
        *device = created.release();
        return SMD3D_OK;
    }
};

// Tries to make a 1 x 1 context once and keeps the answer for the life of the process, so a first
// failure is not tried again. The language makes the initialisation of the static thread-safe.
bool SMOpenGLPresent()
{
    static const bool present = [] {
        SMOffscreenGL probe;
        return probe.Create(1, 1);
    }();
    return present;
}

// Null stands for the system's own entry point; SMLoadDirect3D picks it then.
std::atomic<SMDirect3DCreate8Function> GModule{nullptr};
std::atomic<bool> GModulePresent{true};

// Records every call, then passes it on to the real device when there is one.
class SMRecordingDevice : public SMD3DDevice
{
  public:
    // Takes ownership of inner, which may be null. The recorder is only referenced and must
    // outlive the device.
    SMRecordingDevice(SMD3DRecorder &recorder, SMD3DDevice *inner) : R(recorder), FInner(inner) {}
    // The line is logged before the inner device is destroyed, since members go after the
    // destructor body.
    ~SMRecordingDevice() override { Log("Release"); }

    void GetDeviceCaps(SMD3DCaps &caps) override
    {
        Log("GetDeviceCaps");
        if (FInner)
            FInner->GetDeviceCaps(caps);
        else
            caps = SMD3DCaps{0, 2048, 2048, SMD3D_MAX_PRIMITIVES};
        // Nonzero recorder limits override both the real and the made-up caps, so a test can make
        // the renderer split its draws or textures at a small size.
        if (R.MaxPrimitiveCount)
            caps.MaxPrimitiveCount = R.MaxPrimitiveCount;
        if (R.MaxTextureSize)
            caps.MaxTextureWidth = caps.MaxTextureHeight = R.MaxTextureSize;
    }
    int32_t TestCooperativeLevel() override
    {
        Log("TestCooperativeLevel");
        // The answer comes from the recorder and not from the inner device, so a test can pretend
        // a loss by setting CooperativeLevel.
        return R.CooperativeLevel;
    }
    int32_t Reset(SMD3DPresentParameters &parameters) override
    {
        Log("Reset");
        if (R.ResetResult != SMD3D_OK)
            return R.ResetResult;
        // A successful reset ends the pretended loss. With ResetResult set to an error, the
        // function has already returned and the device stays lost.
        R.CooperativeLevel = SMD3D_OK;
        return FInner ? FInner->Reset(parameters) : SMD3D_OK;
    }
    int32_t BeginScene() override
    {
        return Pass("BeginScene", [&] { return FInner->BeginScene(); });
    }
    int32_t EndScene() override
    {
        return Pass("EndScene", [&] { return FInner->EndScene(); });
    }
    int32_t Present() override
    {
        return Pass("Present", [&] { return FInner->Present(); });
    }
    int32_t Clear(uint32_t flags, uint32_t colour, float z, uint32_t stencil) override
    {
        // Only the flags and the colour are logged, both in decimal. Clearing both buffers to
        // 0xFF000000 gives "Clear 3 4278190080".
        return Pass("Clear " + std::to_string(flags) + " " + std::to_string(colour),
                    [&] { return FInner->Clear(flags, colour, z, stencil); });
    }
    int32_t SetTransform(int state, const float *matrix) override
    {
        return Pass("SetTransform " + std::to_string(state),
                    [&] { return FInner->SetTransform(state, matrix); });
    }
    int32_t SetRenderState(int state, uint32_t value) override
    {
        return Pass("SetRenderState " + std::to_string(state) + " " + std::to_string(value),
                    [&] { return FInner->SetRenderState(state, value); });
    }
    int32_t SetTextureStageState(int stage, int type, uint32_t value) override
    {
        // The stage is passed on but not logged: the first number in the line is the state type.
        return Pass("SetTextureStageState " + std::to_string(type) + " " + std::to_string(value),
                    [&] { return FInner->SetTextureStageState(stage, type, value); });
    }
    int32_t SetLight(int index, const SMD3DLight &light) override
    {
        return Pass("SetLight " + std::to_string(index), [&] { return FInner->SetLight(index, light); });
    }
    int32_t LightEnable(int index, bool enable) override
    {
        return Pass("LightEnable " + std::to_string(index) + " " + std::to_string(enable),
                    [&] { return FInner->LightEnable(index, enable); });
    }
    int32_t SetMaterial(const SMD3DMaterial &material) override
    {
        return Pass("SetMaterial", [&] { return FInner->SetMaterial(material); });
    }
    int32_t CreateTexture(int width, int height, int levels, uint32_t usage, int format, int pool,
                          SMD3DTexture **texture) override
    {
        Log("CreateTexture " + std::to_string(width) + " " + std::to_string(height));
        // Without an inner device the caller still gets a texture it can lock and fill, so the
        // renderer's code runs the same way.
        if (FInner)
            return FInner->CreateTexture(width, height, levels, usage, format, pool, texture);
        *texture = new SMRecordedTexture(width, height);
        return SMD3D_OK;
    }
    int32_t SetTexture(int stage, SMD3DTexture *texture) override
    {
        // Logs only whether a texture was given, as pointer values differ from run to run.
        return Pass(std::string("SetTexture ") + (texture ? "1" : "0"),
                    [&] { return FInner->SetTexture(stage, texture); });
    }
    int32_t CreateVertexBuffer(int length, uint32_t usage, uint32_t fvf, int pool,
                               SMD3DVertexBuffer **buffer) override
    {
        Log("CreateVertexBuffer " + std::to_string(length) + " " + std::to_string(fvf));
        if (FInner)
            return FInner->CreateVertexBuffer(length, usage, fvf, pool, buffer);
        *buffer = new SMGLVertexBuffer(length);
        return SMD3D_OK;
    }
    int32_t SetStreamSource(int stream, SMD3DVertexBuffer *buffer, int stride) override
    {
        // Remembered so that DrawPrimitive can look into the vertices. The cast holds because both
        // ways of creating a buffer here yield an SMGLVertexBuffer.
        FStream = static_cast<SMGLVertexBuffer *>(buffer);
        FStride = stride;
        return Pass("SetStreamSource " + std::to_string(stride),
                    [&] { return FInner->SetStreamSource(stream, buffer, stride); });
    }
    int32_t SetVertexShader(uint32_t fvf) override
    {
        return Pass("SetVertexShader " + std::to_string(fvf), [&] { return FInner->SetVertexShader(fvf); });
    }
    int32_t DrawPrimitive(int type, int start, int count) override
    {
        std::string line = "DrawPrimitive " + std::to_string(type) + " " + std::to_string(start) + " " +
                           std::to_string(count);
        // The first vertex's colour, where the renderer packs the alpha.
        if (FStream && FStride >= 16 && FStream->FData.size() >= size_t(FStride)) {
            uint32_t colour = 0;
            // A stride of 36 is the layout with a normal, where the colour follows at byte 24;
            // otherwise it is read right after the position, at byte 12. The bytes come from the
            // start of the buffer, whatever start says. Two white triangles log "DrawPrimitive 4 0
            // 2 colour 4294967295".
            std::memcpy(&colour, FStream->FData.data() + (FStride == 36 ? 24 : 12), 4);
            line += " colour " + std::to_string(colour);
        }
        return Pass(line, [&] { return FInner->DrawPrimitive(type, start, count); });
    }

  private:
    // Plain pixel memory with the same row layout as SMGLTexture, but with nothing to upload on
    // unlock.
    class SMRecordedTexture : public SMD3DTexture
    {
      public:
        SMRecordedTexture(int width, int height) : FWidth(width), FPixels(size_t(width) * size_t(height) * 4)
        {
        }
        int32_t LockRect(uint8_t **bits, int *pitch) override
        {
            *bits = FPixels.data();
            *pitch = FWidth * 4;
            return SMD3D_OK;
        }
        int32_t UnlockRect() override { return SMD3D_OK; }
        int FWidth;
        std::vector<uint8_t> FPixels;
    };
    void Log(const std::string &line) { R.Calls.push_back(line); }
    // Logs first, so a call that fails is in the list too. The callable uses FInner unchecked and
    // is run only when there is one; otherwise the call counts as successful.
    template <typename F> int32_t Pass(const std::string &line, F call)
    {
        Log(line);
        return FInner ? call() : SMD3D_OK;
    }

    SMD3DRecorder &R;
    std::unique_ptr<SMD3DDevice> FInner;
    SMGLVertexBuffer *FStream = nullptr;
    int FStride = 0;
};

class SMRecordingDirect3D : public SMDirect3D8
{
  public:
    int32_t GetAdapterDisplayMode(int adapter, SMD3DDisplayMode &mode) override
    {
        return FInner.GetAdapterDisplayMode(adapter, mode);
    }
    int32_t CreateDevice(int adapter, int type, SMRenderWindow *window, uint32_t flags,
                         SMD3DPresentParameters &parameters, SMD3DDevice **device) override
    {
        SMD3DRecorder &recorder = SMD3DRecorder::Current();
        // Logged before FailCreate is looked at, so refused attempts can be counted as well. The
        // type is the one asked for, even if another is used below.
        recorder.Calls.push_back("CreateDevice " + std::to_string(type) + " " + std::to_string(flags));
        if (recorder.FailCreate)
            return SMD3DERR_NOTAVAILABLE;
        // Tries the requested type, then the reference type, with the software flag added so that
        // the reference type is not refused for lack of it. On a software rasteriser a hardware
        // request fails first and the second try succeeds. If both fail, inner stays null and the
        // device only records.
        SMD3DDevice *inner = nullptr;
        if (SMOpenGLPresent()) {
            // Any device type the system offers will do for recording.
            for (int real : {type, SMD3DDEVTYPE_REF})
                if (!inner &&
                    FInner.CreateDevice(adapter, real, window, flags | SMD3DCREATE_SOFTWARE_VERTEXPROCESSING,
                                        parameters, &inner) != SMD3D_OK)
                    inner = nullptr;
        }
        *device = new SMRecordingDevice(recorder, inner);
        return SMD3D_OK;
    }

  private:
    SMGLDirect3D FInner;
};

} // namespace

// Returns a new object that the caller owns, or null for a wrong version or when no context can be
// made.
SMDirect3D8 *SMDirect3DCreate8(unsigned sdkVersion)
{
    if (sdkVersion != SMD3D_SDK_VERSION || !SMOpenGLPresent())
        return nullptr;
    return new SMGLDirect3D;
}

// A module marked as missing wins over an installed one, and an installed one is returned without
// checking for OpenGL.
SMDirect3DCreate8Function SMLoadDirect3D()
{
    SMDirect3DCreate8Function module = GModule.load();
    if (!GModulePresent.load())
        return nullptr;
    if (module)
        return module;
    return SMOpenGLPresent() ? SMDirect3DCreate8 : nullptr;
}

// Affects later calls of SMLoadDirect3D only; objects and devices made before keep working as they
// were.
void SMSetDirect3DModule(SMDirect3DCreate8Function create, bool present)
{
    GModule.store(create);
    GModulePresent.store(present);
}

// Counts the calls that begin with prefix, since rfind from position 0 can match only there.
// "SetTexture" also counts "SetTextureStageState 1 4", whereas "SetTexture " with the space does
// not. An empty prefix counts every call.
int SMD3DRecorder::Count(const std::string &prefix) const
{
    return int(std::count_if(Calls.begin(), Calls.end(),
                             [&](const std::string &call) { return call.rfind(prefix, 0) == 0; }));
}

// One recorder serves the whole process, so its settings carry over from test to test. Clear
// empties only the call list; FailCreate, the limits and the results have to be set back by hand.
SMD3DRecorder &SMD3DRecorder::Current()
{
    static SMD3DRecorder recorder;
    return recorder;
}

// Unlike SMDirect3DCreate8 it does not ask for OpenGL, so recording works on machines without it.
// The caller owns the object.
SMDirect3D8 *SMD3DRecordingCreate8(unsigned sdkVersion)
{
    if (sdkVersion != SMD3D_SDK_VERSION)
        return nullptr;
    return new SMRecordingDirect3D;
}
