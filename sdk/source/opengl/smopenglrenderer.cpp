/*
 * Draws points, lines, triangles, text and textured meshes through OpenGL's fixed-function
 * pipeline, into a window or an offscreen framebuffer. Setters such as those for blending, depth
 * and fog keep their value in a field and pass it on only when it has changed and a valid context
 * exists; ApplyState sends the kept values to a new context. Small primitives of one mode share a
 * glBegin/glEnd pair, so code that changes GL state has to close that batch first. A frame runs
 * from BeginScene, which sets the viewport, through the drawing calls to EndScene, which presents
 * the window or reads the offscreen image back.
 */
#include "smopenglrenderer.h"

#include "smbitmap.h"
#include "smfontglyphs.h"
#include "smglapi.h"
#include "smglcontext.h"
#include "smmaterial.h"
#include "smrenderwindow.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// SMCompare uses the enum's number as the index here, so the order of the entries has to follow
// the order of SMCompareFunction.
constexpr GLenum SMGL_COMPARE[] = {GL_NEVER,   GL_LESS,     GL_EQUAL,  GL_LEQUAL,
                                   GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
// Indexed by the number of an SMBlendFactor. A new entry also needs the upper bound in SMBlend
// raised, or it can't be reached.
constexpr GLenum SMGL_BLEND[] = {GL_ZERO,      GL_ONE,
                                 GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR,
                                 GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA,
                                 GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA,
                                 GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR};
constexpr GLenum SMGL_FOG[] = {GL_LINEAR, GL_EXP, GL_EXP2};
// The list of a character is this base plus its code: 'A' (65) is list 1065. SetFont compiles the
// lists under these numbers and DrawText sets the same base.
constexpr int SMGL_FONT_LIST_BASE = 1000;
// Characters 0 .. 254 have glyph lists.
constexpr int SMGL_FONT_GLYPHS = 255;

GLenum SMCompare(SMCompareFunction function)
{
    // A value outside the enum takes the nearest end of the table instead of reading past it: 9
    // gives GL_ALWAYS, -1 gives GL_NEVER.
    return SMGL_COMPARE[std::clamp(int(function), 0, 7)];
}

GLenum SMBlend(SMBlendFactor factor)
{
    return SMGL_BLEND[std::clamp(int(factor), 0, 9)];
}

GLenum SMFog(SMFogMode mode)
{
    return SMGL_FOG[std::clamp(int(mode), 0, 2)];
}

// Compares exactly, without a tolerance: it only serves to skip values GL already has, so even the
// smallest change must count as different.
bool SMSameColour(const SMVector3 &a, const SMVector3 &b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

// Stands for a null material while lighting is on.
SMMaterial *SMDefaultMaterial()
{
    static SMMaterial material(nullptr);
    return &material;
}

// glMaterialfv reads four floats for a colour, while the materials supply three, so the values are
// copied and the alpha added.
void SMColour4(GLenum face, GLenum name, const float *rgb, float alpha)
{
    const GLfloat values[4] = {rgb[0], rgb[1], rgb[2], alpha};
    glMaterialfv(face, name, values);
}

// The reference is 0 to 255, as the Direct3D renderer takes it; GL wants 0
// to 1 and would clamp any larger value to 1, rejecting every pixel.
GLclampf AlphaReference(int reference)
{
    // 128 gives about 0.502; 300 is first cut to 255 and gives 1.
    return GLclampf(std::clamp(reference, 0, 255)) / 255.0f;
}

} // namespace

SMOpenGLRenderer::SMOpenGLRenderer(SMRenderWindow *window, bool offscreen)
{
    ResetState();
    Initialise(window, offscreen, 0, 0);
}

SMOpenGLRenderer::SMOpenGLRenderer(int width, int height)
{
    ResetState();
    Initialise(nullptr, true, width, height);
}

SMOpenGLRenderer::~SMOpenGLRenderer()
{
    Shutdown();
}

// -1 marks that no batch is open. 0 would not do, because it is the value of GL_POINTS.
void SMOpenGLRenderer::ResetState()
{
    FWorld.SetIdentity();
    FView.SetIdentity();
    FProjection.SetIdentity();
    FModelView.SetIdentity();
    FColour = SMVector3(1, 1, 1);
    FAlpha = 1.0f;
    FMaterial = nullptr;
    FBatch = -1;
}

// Creates or adopts the context, then sends it the kept state. FValid is true afterwards only if a
// context could be made current, and the other methods test it before they call GL. An offscreen
// renderer with a window takes its size from the window and ignores the width and height passed
// in; without a window it uses them. Either way each side is at least 1, so a 0 by 0 client area
// gives a 1 by 1 framebuffer.
bool SMOpenGLRenderer::Initialise(SMRenderWindow *window, bool offscreen, int width, int height)
{
    FWindow = window;
    FOffscreenMode = offscreen;
    FValid = false;
    if (offscreen) {
        if (window)
            window->GetClientSize(width, height);
        FOffscreenWidth = std::max(1, width);
        FOffscreenHeight = std::max(1, height);
        FOffscreen = std::make_unique<SMOffscreenGL>();
        FValid = FOffscreen->Create(FOffscreenWidth, FOffscreenHeight);
        if (!FValid)
            FOffscreen.reset();
    } else {
        FValid = window && window->MakeGLCurrent();
    }
    if (!FValid)
        return false;
    FHardwareLevel = SMGLHardwareLevel();
    // With this extension the highlights are added after texturing, so that a dark texture does
    // not dim them. FSeparateSpecular records whether it was found.
    FSeparateSpecular = SMGLHasExtension("GL_EXT_separate_specular_color");
    if (FSeparateSpecular)
        glLightModeli(GL_LIGHT_MODEL_COLOR_CONTROL, GL_SEPARATE_SPECULAR_COLOR);
    glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, 1);
    glEnable(GL_POINT_SMOOTH);
    glHint(GL_POINT_SMOOTH_HINT, GL_NICEST);
    ApplyState();
    return true;
}

// GL objects can only be deleted while their context is current, so the textures go before
// FOffscreen is destroyed. A second call finds FValid false and does no GL work, which lets both
// BeginScene and the destructor call this.
void SMOpenGLRenderer::Shutdown()
{
    if (FValid && MakeCurrent()) {
        CloseBatch();
        FlushTextures();
    }
    FOffscreen.reset();
    FValid = false;
}

bool SMOpenGLRenderer::MakeCurrent()
{
    if (!FValid)
        return false;
    // FValid guarantees the pointer used here: Initialise sets it in offscreen mode only with a
    // created FOffscreen, and otherwise only with a window.
    return FOffscreenMode ? FOffscreen->MakeCurrent() : FWindow->MakeGLCurrent();
}

void SMOpenGLRenderer::Switch(unsigned capability, bool enable)
{
    if (enable)
        SMGL().Enable(capability);
    else
        SMGL().Disable(capability);
}

// Brings a new context in line with the fields, without the comparisons the setters make, since a
// fresh context holds GL's defaults and not the values last set. A state that gets a field and a
// setter has to be sent here too if it is to outlast a change of context.
void SMOpenGLRenderer::ApplyState()
{
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    SMGL().AlphaFunc(SMCompare(FAlphaFunc), AlphaReference(FAlphaRef));
    Switch(GL_ALPHA_TEST, FAlphaTest);
    SMGL().BlendFunc(SMBlend(FSrcBlend), SMBlend(FDestBlend));
    Switch(GL_BLEND, FBlending);
    // Clockwise faces are the front ones, as for the Direct3D renderer, so
    // both renderers cull the same side of a mesh.
    glFrontFace(GL_CW);
    glCullFace(GL_BACK);
    Switch(GL_CULL_FACE, FCulling);
    SMGL().DepthFunc(SMCompare(FDepthFunc));
    Switch(GL_DEPTH_TEST, FDepthTest);
    SMGL().DepthMask(FDepthWrite ? GL_TRUE : GL_FALSE);
    // Pushes filled polygons slightly back in depth, so that lines and points drawn on the same
    // surface are not hidden by it.
    glPolygonOffset(0.3f, 0.6f);
    glEnable(GL_POLYGON_OFFSET_FILL);
    // Normals are not rescaled by GL: lighting is right only if they have unit length after the
    // modelview matrix, so a scale in the world matrix changes the brightness.
    glDisable(GL_NORMALIZE);
    Switch(GL_LIGHTING, FLighting);
    const GLfloat ambient[4] = {FAmbient.x, FAmbient.y, FAmbient.z, 0.0f};
    SMGL().LightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
    SMGL().Fogi(GL_FOG_MODE, GLint(SMFog(FFogMode)));
    const GLfloat fog[4] = {FFogColour.x, FFogColour.y, FFogColour.z, 0.0f};
    SMGL().Fogfv(GL_FOG_COLOR, fog);
    SMGL().Fogf(GL_FOG_START, FFogStart);
    SMGL().Fogf(GL_FOG_END, FFogEnd);
    SMGL().Fogf(GL_FOG_DENSITY, FFogDensity);
    Switch(GL_FOG, FFog);
}

// Moves from one batch to another: ends the open one, then begins the new one, with -1 for none. A
// call with the mode already open does nothing, so a hundred DrawLine calls in a row share one
// glBegin. Between glBegin and glEnd GL accepts little more than vertices and their attributes,
// which is why the setters close the batch before they touch other state.
void SMOpenGLRenderer::SetBatch(int mode)
{
    if (mode == FBatch || !FValid)
        return;
    if (FBatch != -1)
        SMGL().End();
    FBatch = mode;
    if (mode != -1)
        SMGL().Begin(GLenum(mode));
}

void SMOpenGLRenderer::GetSize(int &width, int &height)
{
    if (FWindow) {
        FWindow->GetClientSize(width, height);
        return;
    }
    width = FOffscreenWidth;
    height = FOffscreenHeight;
}

bool SMOpenGLRenderer::BeginScene()
{
    // The batch and the material of the last frame are dropped first, while the context they
    // belong to still exists; the code below may replace it.
    CloseBatch();
    SetMaterial(nullptr);
    // The client size is raised to at least 1 just as Initialise does it. Without that, a window
    // of 0 by 0 would never match its 1 by 1 framebuffer and the context would be rebuilt on every
    // frame.
    if (FOffscreenMode && FWindow && FValid) {
        int width = 0, height = 0;
        FWindow->GetClientSize(width, height);
        if (std::max(1, width) != FOffscreen->GetWidth() || std::max(1, height) != FOffscreen->GetHeight()) {
            // A new framebuffer and context for the new size; the stored
            // state is applied to it and textures are uploaded again.
            Shutdown();
            Initialise(FWindow, true, 0, 0);
        }
    }
    if (!MakeCurrent())
        return true;
    int width = 0, height = 0;
    GetSize(width, height);
    glViewport(0, 0, width, height);
    return true;
}

void SMOpenGLRenderer::EndScene()
{
    CloseBatch();
    SetMaterial(nullptr);
    if (!FValid)
        return;
    glFlush();
    // Offscreen pixels are copied to FImage, and shown if there is a window; without one the image
    // simply stays in FImage.
    if (FOffscreenMode) {
        FOffscreen->ReadImage(FImage);
        if (FWindow)
            FWindow->ShowImage(FImage.data(), FOffscreen->GetWidth(), FOffscreen->GetHeight());
    } else {
        // FWindow cannot be null here, because outside offscreen mode FValid is only set with a
        // window.
        FWindow->PresentGL();
    }
}

void SMOpenGLRenderer::Clear(const SMVector3 &colour, bool clearColour, bool clearDepth)
{
    CloseBatch();
    if (!FValid)
        return;
    glClearColor(colour.x, colour.y, colour.z, 0.0f);
    glClearDepth(1.0);
    if (!clearColour && !clearDepth)
        return;
    // glClear obeys the depth mask, so the depth buffer is cleared only while depth writing is on.
    glClear((clearColour ? GL_COLOR_BUFFER_BIT : 0) | (clearDepth ? GL_DEPTH_BUFFER_BIT : 0));
}

// GL has one modelview matrix in place of separate world and view matrices, so a change of either
// rebuilds the product. The factors do not commute: the world matrix has to stay on the left.
// FModelView is updated even without a valid context.
void SMOpenGLRenderer::LoadModelView()
{
    FModelView = FWorld * FView;
    CloseBatch();
    if (!FValid)
        return;
    glMatrixMode(GL_MODELVIEW);
    SMGL().LoadMatrixf(FModelView.GetElements());
}

void SMOpenGLRenderer::SetWorldMatrix(const SMMatrix3 &matrix)
{
    FWorld = matrix;
    LoadModelView();
}

void SMOpenGLRenderer::SetViewMatrix(const SMMatrix3 &matrix)
{
    FView = matrix;
    LoadModelView();
}

void SMOpenGLRenderer::SetProjectionMatrix(const SMMatrix3 &matrix)
{
    FProjection = matrix;
    CloseBatch();
    if (!FValid)
        return;
    // The matrix mode stays on projection afterwards; that does no harm because LoadModelView
    // selects its own mode before loading.
    glMatrixMode(GL_PROJECTION);
    SMGL().LoadMatrixf(FProjection.GetElements());
}

// GL takes the comparison and its reference in one call, so this setter and SetAlphaFunc each send
// both, one new and one from its field.
void SMOpenGLRenderer::SetAlphaRef(int reference)
{
    if (reference == FAlphaRef)
        return;
    FAlphaRef = reference;
    CloseBatch();
    if (FValid)
        SMGL().AlphaFunc(SMCompare(FAlphaFunc), AlphaReference(FAlphaRef));
}

void SMOpenGLRenderer::SetAlphaFunc(SMCompareFunction function)
{
    if (function == FAlphaFunc)
        return;
    FAlphaFunc = function;
    CloseBatch();
    if (FValid)
        SMGL().AlphaFunc(SMCompare(FAlphaFunc), AlphaReference(FAlphaRef));
}

// Shared by the on/off setters. The field is passed by reference and updated even without a valid
// context. An unchanged value returns before CloseBatch, so that repeating a setting does not
// split a batch.
void SMOpenGLRenderer::SetSwitch(bool &field, bool enable, unsigned capability)
{
    if (enable == field)
        return;
    field = enable;
    CloseBatch();
    if (FValid)
        Switch(capability, enable);
}

void SMOpenGLRenderer::SetAlphaTest(bool enable)
{
    SetSwitch(FAlphaTest, enable, GL_ALPHA_TEST);
}

void SMOpenGLRenderer::SetBlending(bool enable)
{
    SetSwitch(FBlending, enable, GL_BLEND);
}

void SMOpenGLRenderer::SetCulling(bool enable)
{
    SetSwitch(FCulling, enable, GL_CULL_FACE);
}

void SMOpenGLRenderer::SetDepthTest(bool enable)
{
    SetSwitch(FDepthTest, enable, GL_DEPTH_TEST);
}

void SMOpenGLRenderer::SetDithering(bool enable)
{
    SetSwitch(FDithering, enable, GL_DITHER);
}

void SMOpenGLRenderer::SetLighting(bool enable)
{
    SetSwitch(FLighting, enable, GL_LIGHTING);
}

void SMOpenGLRenderer::SetFog(bool enable)
{
    SetSwitch(FFog, enable, GL_FOG);
}

void SMOpenGLRenderer::SetBlendFunc(SMBlendFactor source, SMBlendFactor destination)
{
    if (source == FSrcBlend && destination == FDestBlend)
        return;
    FSrcBlend = source;
    FDestBlend = destination;
    CloseBatch();
    if (FValid)
        SMGL().BlendFunc(SMBlend(source), SMBlend(destination));
}

void SMOpenGLRenderer::SetDepthFunc(SMCompareFunction function)
{
    if (function == FDepthFunc)
        return;
    FDepthFunc = function;
    CloseBatch();
    if (FValid)
        SMGL().DepthFunc(SMCompare(function));
}

void SMOpenGLRenderer::SetDepthWrite(bool enable)
{
    if (enable == FDepthWrite)
        return;
    FDepthWrite = enable;
    CloseBatch();
    if (FValid)
        SMGL().DepthMask(enable ? GL_TRUE : GL_FALSE);
}

// CreateTexture writes the filters into each texture object, so a new setting does not reach
// textures that exist already. They are flushed before the field changes, to be made again with
// the new filters.
void SMOpenGLRenderer::SetTextureFiltering(bool enable)
{
    if (enable == FTextureFiltering)
        return;
    CloseBatch();
    FlushTextures();
    FTextureFiltering = enable;
}

void SMOpenGLRenderer::SetMipMapping(bool enable)
{
    if (enable == FMipMapping)
        return;
    CloseBatch();
    FlushTextures();
    FMipMapping = enable;
}

// The size is cut to the driver's limit before it is compared: with a limit of 4096, asking for
// 8192 twice flushes the textures at most once, as the second call finds 4096 already set.
void SMOpenGLRenderer::SetMaxTextureSize(int size)
{
    if (FValid) {
        GLint limit = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
        if (limit > 0 && size > limit)
            size = limit;
    }
    if (size == FMaxTextureSize)
        return;
    CloseBatch();
    FlushTextures();
    FMaxTextureSize = size;
}

void SMOpenGLRenderer::SetAmbientLight(const SMVector3 &colour)
{
    if (SMSameColour(colour, FAmbient))
        return;
    FAmbient = colour;
    CloseBatch();
    const GLfloat values[4] = {colour.x, colour.y, colour.z, 0.0f};
    if (FValid)
        SMGL().LightModelfv(GL_LIGHT_MODEL_AMBIENT, values);
}

// GL transforms the position and the spot direction by the modelview matrix in force at this call.
// The matrices therefore have to be set before the light, and the light set again when the view
// moves. A null light or an index out of range changes nothing except that the open batch is
// closed.
void SMOpenGLRenderer::SetLight(int index, const SMLight *light)
{
    CloseBatch();
    if (!FValid || !light || index < 0 || index >= GetMaxLights())
        return;
    GLenum name = GLenum(GL_LIGHT0 + index);
    const GLfloat ambient[4] = {light->GetAmbient()[0], light->GetAmbient()[1], light->GetAmbient()[2], 0};
    const GLfloat diffuse[4] = {light->GetDiffuse()[0], light->GetDiffuse()[1], light->GetDiffuse()[2], 0};
    const GLfloat specular[4] = {light->GetSpecular()[0], light->GetSpecular()[1], light->GetSpecular()[2],
                                 0};
    glLightfv(name, GL_AMBIENT, ambient);
    glLightfv(name, GL_DIFFUSE, diffuse);
    glLightfv(name, GL_SPECULAR, specular);
    const float *p = light->GetPosition();
    // With a w of 0 GL takes the position as the direction towards a light infinitely far away,
    // without attenuation; with 1 it is a point in space.
    const GLfloat position[4] = {p[0], p[1], p[2], light->GetType() == 2 ? 0.0f : 1.0f};
    glLightfv(name, GL_POSITION, position);
    glLightfv(name, GL_SPOT_DIRECTION, light->GetDirection());
    glLightf(name, GL_SPOT_EXPONENT, 0.0f);
    // The cutoff is the angle between the axis of the cone and its edge, in degrees: 0.5 radians
    // become about 28.6. The special value 180 means no cone, so the light shines in all
    // directions.
    glLightf(name, GL_SPOT_CUTOFF, light->GetType() == 1 ? float(light->GetPhi() * 180.0 / M_PI) : 180.0f);
    glLightf(name, GL_CONSTANT_ATTENUATION, light->GetAttenuation0());
    glLightf(name, GL_LINEAR_ATTENUATION, light->GetAttenuation1());
    glLightf(name, GL_QUADRATIC_ATTENUATION, light->GetAttenuation2());
    Switch(name, light->IsEnabled());
}

void SMOpenGLRenderer::SetFogMode(SMFogMode mode)
{
    if (mode == FFogMode)
        return;
    FFogMode = mode;
    CloseBatch();
    if (FValid)
        SMGL().Fogi(GL_FOG_MODE, GLint(SMFog(mode)));
}

void SMOpenGLRenderer::SetFogColour(const SMVector3 &colour)
{
    if (SMSameColour(colour, FFogColour))
        return;
    FFogColour = colour;
    CloseBatch();
    const GLfloat values[4] = {colour.x, colour.y, colour.z, 1.0f};
    if (FValid)
        SMGL().Fogfv(GL_FOG_COLOR, values);
}

// Serves the fog's start, end and density; parameter is the GL name that belongs to the given
// field, and the two must match.
void SMOpenGLRenderer::SetFogValue(float &field, float value, unsigned parameter)
{
    if (value == field)
        return;
    field = value;
    CloseBatch();
    if (FValid)
        SMGL().Fogf(parameter, value);
}

void SMOpenGLRenderer::SetFogStart(float distance)
{
    SetFogValue(FFogStart, distance, GL_FOG_START);
}

void SMOpenGLRenderer::SetFogEnd(float distance)
{
    SetFogValue(FFogEnd, distance, GL_FOG_END);
}

void SMOpenGLRenderer::SetFogDensity(float density)
{
    SetFogValue(FFogDensity, density, GL_FOG_DENSITY);
}

// True only for a square power of two within maxSize, which can be uploaded as it is. Otherwise
// size is the smallest power of two that covers both sides, or maxSize when none does. With a
// maxSize of 256, 64 by 64 gives 64 and true, 100 by 40 gives 128 and false, and 300 by 300 gives
// 256 and false.
bool SMOpenGLRenderer::FitTextureSize(int width, int height, int maxSize, int &size)
{
    for (int p = 1; p <= maxSize && p > 0; p *= 2) {
        if (p == width && p == height) {
            size = p;
            return true;
        }
    }
    for (int p = 1; p <= maxSize && p > 0; p *= 2) {
        if (p >= width && p >= height) {
            size = p;
            return false;
        }
    }
    size = maxSize;
    return false;
}

// Returns 0 when there is no usable bitmap or context, or when the conversion fails. GL never
// hands out 0 as a texture name, so BindTexture can read it as "no texture".
SMTextureHandle SMOpenGLRenderer::CreateTexture(SMTexture *texture)
{
    SMBitmap *bitmap = texture ? texture->GetBitmap() : nullptr;
    if (!bitmap || bitmap->GetWidth() == 0 || bitmap->GetHeight() == 0 || !FValid)
        return 0;
    CloseBatch();
    GLuint name = 0;
    glGenTextures(1, &name);
    SMGL().BindTexture(GL_TEXTURE_2D, name);
    GLint magnify = FTextureFiltering ? GL_LINEAR : GL_NEAREST;
    GLint minify =
        FMipMapping ? (FTextureFiltering ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST) : magnify;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minify);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, magnify);
    int size = 0;
    bool fits = FitTextureSize(bitmap->GetWidth(), bitmap->GetHeight(), FMaxTextureSize, size);
    std::unique_ptr<SMBitmap> copy;
    SMBitmap *used = bitmap;
    // Scaling and conversion to 32 bits work on a copy, so the texture's own bitmap keeps its size
    // and format.
    if (!fits || bitmap->GetPixelSize() != 4) {
        copy = std::make_unique<SMBitmap>(*bitmap);
        if (!copy->Resize(size, size) || !copy->SetBitsPerPixel(32)) {
            glDeleteTextures(1, &name);
            return 0;
        }
        used = copy.get();
    }
    // The bitmap holds blue first while GL_RGBA expects red first. Without a copy this swaps the
    // caller's own pixels, so the second swap after the upload is needed to restore them.
    used->SwapRedBlue();
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // GL counts the row length in pixels, the pitch is in bytes: 256 bytes are 64 pixels of 4
    // bytes.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, used->GetPitch() / 4);
    SMGL().TexImage2D(GL_TEXTURE_2D, 0, 4, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE, used->GetPixels());
    // Back to "as wide as the image": the setting holds for the whole context, and SetFont changes
    // only the alignment before its glyphs are read.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    used->SwapRedBlue();
    return name;
}

void SMOpenGLRenderer::DeleteTexture(SMTextureHandle handle)
{
    if (handle == 0)
        return;
    // The current material may be using this texture, so it is dropped before the name is deleted.
    SetMaterial(nullptr);
    CloseBatch();
    GLuint name = GLuint(handle);
    if (FValid && glIsTexture(name))
        glDeleteTextures(1, &name);
}

void SMOpenGLRenderer::BindTexture(SMTextureHandle handle)
{
    CloseBatch();
    if (!FValid)
        return;
    // Texturing is switched off for handle 0, so every other handle has to switch it on again
    // below.
    if (handle == 0) {
        SMGL().Disable(GL_TEXTURE_2D);
        return;
    }
    SMGL().Enable(GL_TEXTURE_2D);
    SMGL().BindTexture(GL_TEXTURE_2D, GLuint(handle));
}

void SMOpenGLRenderer::ApplyMaterial(SMMaterial *material)
{
    if (!FValid)
        return;
    SMMaterial *used = material ? material : SMDefaultMaterial();
    SMColour4(GL_FRONT, GL_DIFFUSE, used->GetDiffuse(), 0.0f);
    SMColour4(GL_FRONT, GL_AMBIENT, used->GetAmbient(), 0.0f);
    SMColour4(GL_FRONT, GL_SPECULAR, used->GetSpecular(), 0.0f);
    SMColour4(GL_FRONT, GL_EMISSION, used->GetEmissive(), 0.0f);
    glMaterialf(GL_FRONT, GL_SHININESS, used->GetShininessExponent());
}

// Also decides blending, overriding what SetBlending and SetBlendFunc set before. Materials are
// compared by pointer: changes inside the current material take effect only after another one has
// been set in between. The material's colours go to GL only while lighting is on.
void SMOpenGLRenderer::SetMaterial(SMMaterial *material)
{
    if (material == FMaterial)
        return;
    CloseBatch();
    if (FLighting)
        ApplyMaterial(material);
    FMaterial = material;
    FAlpha = material ? material->GetOpacity() : 1.0f;
    if (FAlpha == 1.0f) {
        SetBlending(false);
    } else {
        SetBlendFunc(SMBLEND_SRCALPHA, SMBLEND_INVSRCALPHA);
        SetBlending(true);
    }
    // Comes after the choice of blending, which needs the real opacity. A textured material with
    // opacity 0.5 is thus drawn with blending on but a vertex alpha of 1.
    if (material && material->GetTexture())
        FAlpha = 1.0f;
    SetTexture(material ? material->GetTexture() : nullptr);
}

void SMOpenGLRenderer::SetPointSize(float size)
{
    CloseBatch();
    if (FValid)
        glPointSize(size);
}

// Sent again for each flat primitive, because Vertex changes GL's current colour and a batch may
// go on after the colour was last set.
void SMOpenGLRenderer::FlatColour()
{
    glColor4f(FColour.x, FColour.y, FColour.z, FAlpha);
}

void SMOpenGLRenderer::DrawPoint(const SMVector3 &p)
{
    // Clearing the material turns off texture and blending and sets FAlpha to 1, so flat
    // primitives come out in plain FColour. It may close the batch, so it has to come before
    // SetBatch.
    SetMaterial(nullptr);
    if (!FValid)
        return;
    SetBatch(GL_POINTS);
    FlatColour();
    glVertex3f(p.x, p.y, p.z);
}

void SMOpenGLRenderer::DrawPoints(int count, const SMVector3 *points)
{
    SetMaterial(nullptr);
    if (!FValid || count <= 0 || !points)
        return;
    SetBatch(GL_POINTS);
    FlatColour();
    for (int i = 0; i < count; ++i)
        glVertex3f(points[i].x, points[i].y, points[i].z);
}

void SMOpenGLRenderer::DrawLine(const SMVector3 &a, const SMVector3 &b)
{
    SetMaterial(nullptr);
    if (!FValid)
        return;
    SetBatch(GL_LINES);
    FlatColour();
    glVertex3f(a.x, a.y, a.z);
    glVertex3f(b.x, b.y, b.z);
}

void SMOpenGLRenderer::DrawLines(int count, const SMVector3 *points)
{
    SetMaterial(nullptr);
    if (!FValid || count <= 0 || !points)
        return;
    SetBatch(GL_LINES);
    FlatColour();
    for (int i = 0; i < count - 1; i += 2) {
        glVertex3f(points[i].x, points[i].y, points[i].z);
        glVertex3f(points[i + 1].x, points[i + 1].y, points[i + 1].z);
    }
}

void SMOpenGLRenderer::DrawPolyline(int count, const SMVector3 *points, bool closed)
{
    SetMaterial(nullptr);
    if (!FValid || count <= 0 || !points)
        return;
    SetBatch(closed ? GL_LINE_LOOP : GL_LINE_STRIP);
    FlatColour();
    for (int i = 0; i < count; ++i)
        glVertex3f(points[i].x, points[i].y, points[i].z);
    // Unlike points and separate lines, a strip or loop must end here, or the next polyline would
    // be joined to this one.
    CloseBatch();
}

void SMOpenGLRenderer::DrawTriangle(const SMVector3 &a, const SMVector3 &b, const SMVector3 &c)
{
    SetMaterial(nullptr);
    if (!FValid)
        return;
    SetBatch(GL_TRIANGLES);
    FlatColour();
    glVertex3f(a.x, a.y, a.z);
    glVertex3f(b.x, b.y, b.z);
    glVertex3f(c.x, c.y, c.z);
}

// glVertex3f emits the vertex with the attributes current at that moment, so it has to come last.
// With lighting on, the colour comes from the material and the normal is needed; otherwise the
// vertex colour is used.
void SMOpenGLRenderer::Vertex(const SMRenderVertex &vertex)
{
    if (FLighting)
        glNormal3f(vertex.nx, vertex.ny, vertex.nz);
    else
        glColor4f(vertex.r, vertex.g, vertex.b, FAlpha);
    glTexCoord2f(vertex.u, vertex.v);
    glVertex3f(vertex.x, vertex.y, vertex.z);
}

void SMOpenGLRenderer::DrawVertexTriangle(const SMRenderVertex &a, const SMRenderVertex &b,
                                          const SMRenderVertex &c)
{
    if (!FValid)
        return;
    SetBatch(GL_TRIANGLES);
    Vertex(a);
    Vertex(b);
    Vertex(c);
}

void SMOpenGLRenderer::DrawVertexQuad(const SMRenderVertex &a, const SMRenderVertex &b,
                                      const SMRenderVertex &c, const SMRenderVertex &d)
{
    if (!FValid)
        return;
    // The quad is split along the diagonal from a to c. Both halves keep the winding a, b, c, d,
    // which culling depends on, and as triangles they can share a batch with DrawVertexTriangle.
    SetBatch(GL_TRIANGLES);
    Vertex(a);
    Vertex(b);
    Vertex(c);
    Vertex(a);
    Vertex(c);
    Vertex(d);
}

void SMOpenGLRenderer::DrawVertexPolygon(int count, const SMRenderVertex *vertices)
{
    if (!FValid || count < 3 || !vertices)
        return;
    SetBatch(GL_TRIANGLES);
    // A fan around vertex 0, which covers the outline properly if the polygon is convex: 5
    // vertices give 0-1-2, 0-2-3 and 0-3-4.
    for (int i = 1; i < count - 1; ++i) {
        Vertex(vertices[0]);
        Vertex(vertices[i]);
        Vertex(vertices[i + 1]);
    }
}

// Draws straight from the caller's array, which GL reads before this returns. With indices each
// three of them make a triangle; without, each three vertices in order do.
void SMOpenGLRenderer::DrawVertexTriangles(int count, const SMRenderVertex *vertices, int indexCount,
                                           const unsigned short *indices)
{
    CloseBatch();
    if (!FValid || count <= 0 || !vertices)
        return;
    const GLsizei stride = sizeof(SMRenderVertex);
    glVertexPointer(3, GL_FLOAT, stride, &vertices[0].x);
    glColorPointer(3, GL_FLOAT, stride, &vertices[0].r);
    glTexCoordPointer(2, GL_FLOAT, stride, &vertices[0].u);
    // The normal array is switched both ways on each call, since the last call may have left it in
    // either state.
    if (FLighting) {
        glNormalPointer(GL_FLOAT, stride, &vertices[0].nx);
        glEnableClientState(GL_NORMAL_ARRAY);
    } else {
        glDisableClientState(GL_NORMAL_ARRAY);
    }
    if (indices && indexCount > 0) {
        // An index past the vertices would read outside the caller's array.
        for (int i = 0; i < indexCount; ++i)
            if (indices[i] >= count)
                return;
        SMGL().DrawElements(GL_TRIANGLES, indexCount, GL_UNSIGNED_SHORT, indices);
    } else {
        SMGL().DrawArrays(GL_TRIANGLES, 0, count);
    }
}

void SMOpenGLRenderer::SetFont(SMFontHandle font)
{
    CloseBatch();
    // A missing font or context leaves the lists as they are.
    const SMFont *face = static_cast<const SMFont *>(font);
    if (!FValid || !face)
        return;
    std::vector<SMGlyph> glyphs;
    // All glyphs are rendered before the first list is replaced, so a failure leaves the previous
    // font whole.
    if (!SMRenderGlyphs(*face, 0, SMGL_FONT_GLYPHS, glyphs))
        return;
    GLint alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    // Glyph rows are packed to whole bytes; with an alignment of 4 GL would skip bytes after
    // narrow rows. The earlier value is put back at the end.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int c = 0; c < SMGL_FONT_GLYPHS; ++c) {
        const SMGlyph &glyph = glyphs[size_t(c)];
        glNewList(GLuint(SMGL_FONT_LIST_BASE + c), GL_COMPILE);
        // An empty glyph such as a space still gets a list: glBitmap then draws nothing but moves
        // the raster position on by the advance.
        glBitmap(glyph.Width, glyph.Height, glyph.XOrigin, glyph.YOrigin, glyph.Advance, 0,
                 glyph.Bits.empty() ? nullptr : glyph.Bits.data());
        glEndList();
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
}

void SMOpenGLRenderer::DrawText(const SMVector3 &position, const char *text)
{
    SetMaterial(nullptr);
    CloseBatch();
    if (!FValid || !text)
        return;
    // If this point is clipped, GL marks the raster position as invalid and none of the text
    // appears, even where part of it would reach into view.
    glRasterPos3f(position.x, position.y, position.z);
    glListBase(SMGL_FONT_LIST_BASE);
    // Each byte is read as unsigned and added to the list base, so codes above 127 do not turn
    // negative. Each list moves the raster position to where the next character starts.
    glCallLists(GLsizei(std::strlen(text)), GL_UNSIGNED_BYTE, text);
}
