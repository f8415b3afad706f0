/*
 * Creates OpenGL contexts that draw into a framebuffer object instead of a window, and reads their
 * frames back. The EGL display, its configuration and the framebuffer functions are set up once
 * and shared by the SMOffscreenGL objects; each object owns its context, framebuffer and two
 * renderbuffers. Create must succeed before drawing, and MakeCurrent selects the object on the
 * calling thread. The two free functions at the end query whichever context is current there.
 */
#include "smglcontext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

// Filled in once inside SMEgl and only read afterwards, so threads can share it without a further
// lock.
struct SMEglState
{
    EGLDisplay Display = EGL_NO_DISPLAY;
    EGLConfig Config = nullptr;
    PFNGLGENFRAMEBUFFERSPROC GenFramebuffers = nullptr;
    PFNGLDELETEFRAMEBUFFERSPROC DeleteFramebuffers = nullptr;
    PFNGLBINDFRAMEBUFFERPROC BindFramebuffer = nullptr;
    PFNGLGENRENDERBUFFERSPROC GenRenderbuffers = nullptr;
    PFNGLDELETERENDERBUFFERSPROC DeleteRenderbuffers = nullptr;
    PFNGLBINDRENDERBUFFERPROC BindRenderbuffer = nullptr;
    PFNGLRENDERBUFFERSTORAGEPROC RenderbufferStorage = nullptr;
    PFNGLFRAMEBUFFERRENDERBUFFERPROC FramebufferRenderbuffer = nullptr;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC CheckFramebufferStatus = nullptr;
};

// Looks the function up by name at run time and casts it to the pointer type of the field that
// receives it.
template <typename T> void SMLoad(T &function, const char *name)
{
    function = reinterpret_cast<T>(eglGetProcAddress(name));
}

// The display is opened once for the process and kept.
SMEglState *SMEgl()
{
    static SMEglState state;
    static bool ready = false;
    static std::once_flag once;
    // call_once makes threads that arrive together wait for one set-up. An early return leaves
    // ready false for good: later calls get null and do not try again.
    std::call_once(once, [] {
        auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (!getPlatformDisplay)
            return;
        state.Display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        EGLint major = 0, minor = 0;
        if (state.Display == EGL_NO_DISPLAY || !eglInitialize(state.Display, &major, &minor))
            return;
        // Asks for a configuration that can render desktop OpenGL with at least 8 bits for each of
        // red, green and blue. Depth is not requested, because Create attaches its own depth
        // buffer.
        const EGLint attributes[] = {EGL_SURFACE_TYPE,
                                     EGL_PBUFFER_BIT,
                                     EGL_RENDERABLE_TYPE,
                                     EGL_OPENGL_BIT,
                                     EGL_RED_SIZE,
                                     8,
                                     EGL_GREEN_SIZE,
                                     8,
                                     EGL_BLUE_SIZE,
                                     8,
                                     EGL_NONE};
        EGLint count = 0;
        if (!eglChooseConfig(state.Display, attributes, &state.Config, 1, &count) || count < 1)
            return;
        SMLoad(state.GenFramebuffers, "glGenFramebuffers");
        SMLoad(state.DeleteFramebuffers, "glDeleteFramebuffers");
        SMLoad(state.BindFramebuffer, "glBindFramebuffer");
        SMLoad(state.GenRenderbuffers, "glGenRenderbuffers");
        SMLoad(state.DeleteRenderbuffers, "glDeleteRenderbuffers");
        SMLoad(state.BindRenderbuffer, "glBindRenderbuffer");
        SMLoad(state.RenderbufferStorage, "glRenderbufferStorage");
        SMLoad(state.FramebufferRenderbuffer, "glFramebufferRenderbuffer");
        SMLoad(state.CheckFramebufferStatus, "glCheckFramebufferStatus");
        // One missing function fails the whole set-up, so users of a non-null state can call these
        // pointers without testing them.
        ready = state.GenFramebuffers && state.BindFramebuffer && state.RenderbufferStorage &&
                state.FramebufferRenderbuffer && state.CheckFramebufferStatus && state.DeleteFramebuffers &&
                state.GenRenderbuffers && state.BindRenderbuffer && state.DeleteRenderbuffers;
    });
    return ready ? &state : nullptr;
}

} // namespace

SMOffscreenGL::~SMOffscreenGL()
{
    Destroy();
}

bool SMOffscreenGL::Create(int width, int height)
{
    // Dropping the former context first lets Create be called again, for instance with a new size,
    // and leaves the buffer names at 0.
    Destroy();
    SMEglState *egl = SMEgl();
    // The API a context is made for is each thread's own (OpenGL ES until
    // bound), not the display's.
    if (!egl || !eglBindAPI(EGL_OPENGL_API))
        return false;
    const EGLint attributes[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                 EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
    EGLContext context = eglCreateContext(egl->Display, egl->Config, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT)
        return false;
    // Stored before MakeCurrent, which works on FContext; from here on Destroy can undo a partial
    // set-up.
    FContext = context;
    if (!MakeCurrent()) {
        Destroy();
        return false;
    }
    // A zero or negative size becomes 1, so 0 by 200 gives a buffer of 1 by 200.
    FWidth = std::max(1, width);
    FHeight = std::max(1, height);
    egl->GenFramebuffers(1, &FFramebuffer);
    // The framebuffer has to stay bound while the renderbuffers are attached, since the attach
    // calls act on the bound one. Likewise, storage goes to the renderbuffer bound last.
    egl->BindFramebuffer(GL_FRAMEBUFFER, FFramebuffer);
    egl->GenRenderbuffers(1, &FColour);
    egl->BindRenderbuffer(GL_RENDERBUFFER, FColour);
    egl->RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, FWidth, FHeight);
    egl->FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, FColour);
    egl->GenRenderbuffers(1, &FDepth);
    egl->BindRenderbuffer(GL_RENDERBUFFER, FDepth);
    egl->RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, FWidth, FHeight);
    egl->FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, FDepth);
    if (egl->CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        Destroy();
        return false;
    }
    // A context first made current without a surface starts with an empty viewport, so it has to
    // be set before drawing shows anything.
    glViewport(0, 0, FWidth, FHeight);
    return true;
}

void SMOffscreenGL::Destroy()
{
    if (!FContext)
        return;
    SMEglState *egl = SMEgl();
    // The names can be deleted only while their own context is current. If that fails they are
    // skipped and go with the context, which shares its objects with no other.
    if (MakeCurrent()) {
        if (FFramebuffer)
            egl->DeleteFramebuffers(1, &FFramebuffer);
        if (FColour)
            egl->DeleteRenderbuffers(1, &FColour);
        if (FDepth)
            egl->DeleteRenderbuffers(1, &FDepth);
    }
    // Released first, because EGL postpones destroying a context that is still current. The thread
    // ends up with no current context, so another object used on it needs MakeCurrent again.
    eglMakeCurrent(egl->Display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(egl->Display, static_cast<EGLContext>(FContext));
    FContext = nullptr;
    FFramebuffer = FColour = FDepth = 0;
    FWidth = FHeight = 0;
}

bool SMOffscreenGL::MakeCurrent()
{
    SMEglState *egl = SMEgl();
    if (!FContext || !egl)
        return false;
    // A thread makes a context current for the API it has bound.
    if (!eglBindAPI(EGL_OPENGL_API))
        return false;
    // An already current context is left alone, including whatever framebuffer is bound; the
    // object's own framebuffer is bound again only after a real switch.
    if (eglGetCurrentContext() == static_cast<EGLContext>(FContext))
        return true;
    if (!eglMakeCurrent(egl->Display, EGL_NO_SURFACE, EGL_NO_SURFACE, static_cast<EGLContext>(FContext)))
        return false;
    if (FFramebuffer)
        egl->BindFramebuffer(GL_FRAMEBUFFER, FFramebuffer);
    return true;
}

void SMOffscreenGL::ReadImage(std::vector<uint8_t> &pixels)
{
    // Sized and zeroed first, so a failed MakeCurrent leaves a blank image of the right size, or
    // an empty one without a context.
    pixels.assign(size_t(FWidth) * size_t(FHeight) * 4, 0);
    if (!MakeCurrent())
        return;
    glFinish();
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    std::vector<uint8_t> rows(pixels.size());
    glReadPixels(0, 0, FWidth, FHeight, GL_BGRA, GL_UNSIGNED_BYTE, rows.data());
    size_t pitch = size_t(FWidth) * 4;
    // GL returns the bottom row first, so the rows are swapped over: in a frame 3 rows high, image
    // row 0 comes from row 2.
    for (int y = 0; y < FHeight; ++y)
        std::memcpy(&pixels[size_t(y) * pitch], &rows[size_t(FHeight - 1 - y) * pitch], pitch);
}

int SMGLHardwareLevel()
{
    const char *name = reinterpret_cast<const char *>(glGetString(GL_RENDERER));
    // With no current context glGetString gives null, which counts as level 0.
    if (!name)
        return 0;
    for (const char *software : {"llvmpipe", "softpipe", "swrast"})
        if (std::strstr(name, software))
            return 0;
    return 2;
}

bool SMGLHasExtension(const char *name)
{
    const char *extensions = reinterpret_cast<const char *>(glGetString(GL_EXTENSIONS));
    // An empty name is refused here because strstr would find it at any position.
    if (!extensions || !name || !*name)
        return false;
    size_t length = std::strlen(name);
    // Only a whole word counts: a search for GL_EXT_texture passes over GL_EXT_texture3D, where a
    // 3 follows instead of a space or the end, and goes on behind that hit.
    for (const char *p = std::strstr(extensions, name); p; p = std::strstr(p + 1, name))
        if ((p == extensions || p[-1] == ' ') && (p[length] == ' ' || p[length] == 0))
            return true;
    return false;
}
