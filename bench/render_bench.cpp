// The preview renderer's geometry stage on a 20 000-triangle textured
// head-like mesh: transform and lighting (vertices per second) and back-face
// culling (triangles per second) of the scalar mesh pipeline, with a whole
// mesh draw, beside Mesa llvmpipe's vertex stage on the same mesh (EGL
// surfaceless, rasteriser discard, one thread and the default); and both
// radix sorts of the render queue beside std::stable_sort on the same keys.

#include "benchhead.h"
#include "camera.h"
#include "materialnode.h"
#include "meshobject.h"
#include "meshpipeline.h"
#include "meshpipelinesse.h"
#include "renderdevice.h"
#include "rendersystem.h"
#include "texturenodes.h"
#include "worldcontainer.h"

#include <benchmark/benchmark.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// The value fixes the workload for the whole file: 100 x 100 quads at two triangles each make 20
// 000 triangles, and a changed value makes new figures incomparable with old ones.
constexpr int RENDER_BENCH_SEGMENTS = 100; // 100 x 100 quads: 20 000 triangles

// The mesh is built at the first call and then shared, so the scalar, vector and llvmpipe runs
// work on identical data. World and Upload call this during setup, which keeps the construction
// out of the timed loops.
const CBenchHead &Head()
{
    static const CBenchHead head(RENDER_BENCH_SEGMENTS);
    return head;
}

// A device that takes the frame and draws nothing.
class NullDevice : public CRenderDevice
{
  public:
    bool Init() override { return true; }
    uint32_t GetType() override { return 0; }
    bool SetSize(int32_t, int32_t) override { return true; }
    // Success is reported without reading either argument, so a timed draw contains no device
    // work.
    bool DrawLists(RenderBatch *, RenderNode *) override { return true; }
    bool AcceptsBumpBatches() override { return true; }
    bool SetInterlaced(int32_t) override { return true; }
    bool SetField(int32_t) override { return true; }
    // The camera's matrix goes out unchanged. FCamera is dereferenced, so a camera must be set
    // before this is called.
    float *PrepareView(float *out) override { return FCamera->GetViewMatrix(out); }
    float GetLightCoordScale() override { return 1.0f; }
    float GetLightCoordOffset() override { return 0.0f; }
};

// The pipeline's stages opened up for timing: the scalar one or a vector one.
template <class Pipeline> class TimedPipeline : public Pipeline
{
  public:
    using Pipeline::clipFromObject;
    using Pipeline::device;
    using Pipeline::light;
    using Pipeline::RebuildBatches;
    using Pipeline::stride;
    using Pipeline::TransformBatch;
    // Sets by hand the state for a direct TransformBatch call, without going through a draw. The
    // view must hold at least as many bytes as clipFromObject.m, because the copy takes its size
    // from the destination.
    void Prepare(CRenderDevice *d, const float *view)
    {
        device = d;
        std::memcpy(clipFromObject.m, view, sizeof clipFromObject.m);
        // Close to unit length: 0.09 + 0.16 + 0.75 is about 1. Upload gives the shader the same
        // three numbers, and the two must stay equal for the lighting work to be comparable.
        const float l[3] = {0.3f, 0.4f, 0.866f};
        std::copy(l, l + 3, light);
        // Four floats per output vertex; the benchmark sizes its output buffer as vertexCount * 4
        // to match.
        stride = 4;
    }
};

// A complete scene for one benchmark run: a mesh with one textured material, a camera and a device
// that draws nothing. Each benchmark builds its own before its loop, so no run inherits another's
// batches or queue.
struct World
{
    CWorldContainer world;
    // Made once the render system is installed, so that it has its renderer.
    CMeshObject *mesh = nullptr;
    // Member initialisers run before the constructor body, so the material is made before
    // InstallRenderSystem is called, unlike the mesh.
    CMaterialNode *material = new CMaterialNode;
    std::unique_ptr<CTextureNode> texture;
    NullDevice device;
    CCamera camera;
    float view[16];
    World()
    {
        InstallRenderSystem();
        mesh = new CMeshObject;
        // 128 x 128 texels of four bytes, 65 536 bytes in all, each 0x80. The vector is moved into
        // the texture and is not used afterwards.
        std::vector<uint8_t> pixels(128 * 128 * 4, 0x80);
        texture = std::make_unique<CTextureNode>(128, 128, std::move(pixels));
        texture->SetName("skin");
        material->SetShadingType(ZWORLD_SHADING_GOURAUD);
        material->SetColorB(1, 0.9f, 0.7f, 0.6f);
        material->SetTextureName("skin");
        material->ResolveTexture(texture.get());
        world.AddMaterial(material);
        world.AddNode(mesh);
        const CBenchHead &head = Head();
        head.FillMesh(mesh, material);
        // The box depends on the points, so this has to follow FillMesh.
        mesh->RecomputeBoundingBox();
        mesh->Update();
        // The camera comes first because PrepareView reads it. The resulting matrix stays in view
        // for the transform and draw benchmarks.
        device.SetCamera(&camera);
        device.PrepareView(view);
    }
};

// Culls once to settle which vertices are in use, then times only TransformBatch. Neither the
// matrix nor the visibility changes inside the loop, so each iteration repeats the same work.
// Argument 1 asks for outcodes as well, argument 0 leaves them out.
template <class Pipeline> void BM_MeshTransformAndLight(benchmark::State &state)
{
    World w;
    TimedPipeline<Pipeline> pipeline;
    pipeline.SetOwner(w.mesh);
    pipeline.RebuildBatches();
    CMeshBatch *batch = pipeline.GetBatches();
    // Six entries per triangle, with the triangle count rounded up to a multiple of four. 20 000
    // triangles give 120 000 entries; 20 001 would be rounded to 20 004 and give 120 024.
    batch->visibleCorners = new uint16_t[(static_cast<size_t>(batch->triangleCount) + 3) / 4 * 4 * 6];
    batch->flags = ZRENDER_BATCH_INTENSITY;
    const float eye[3] = {0, 0, 1};
    pipeline.CullBatch(batch, eye);
    // Every vertex is transformed: the bits of all vertices are set.
    for (int32_t v = 0; v < batch->vertexCount; ++v)
        if (!pipeline.IsVertexUsed(v))
            pipeline.CullBatch(batch, eye);
    pipeline.Prepare(&w.device, w.view);
    // Both buffers are sized for all vertices of the batch, not just those in use, and are
    // allocated before the loop so that allocation is not timed.
    std::vector<float> out(static_cast<size_t>(batch->vertexCount) * 4);
    std::vector<uint8_t> codes(static_cast<size_t>(batch->vertexCount));
    // Read once here; inside the loop the choice is only between a buffer and a null pointer.
    const bool withCodes = state.range(0) != 0;
    for (auto _ : state) {
        pipeline.TransformBatch(batch, out.data(), withCodes ? codes.data() : nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    // Throughput is based on the vertices marked as used, not on vertexCount, so skipped vertices
    // do not inflate the rate.
    int64_t used = 0;
    for (int32_t v = 0; v < batch->vertexCount; ++v)
        used += pipeline.IsVertexUsed(v);
    state.SetItemsProcessed(state.iterations() * used);
    state.counters["vertices"] = static_cast<double>(used);
}
// Each pipeline runs twice, without and with outcodes, and the argument's name appears in the
// reported benchmark name.
BENCHMARK(BM_MeshTransformAndLight<CMeshRendererX87>)->Arg(0)->Arg(1)->ArgName("outcodes");
BENCHMARK(BM_MeshTransformAndLight<CMeshRendererSSE>)->Arg(0)->Arg(1)->ArgName("outcodes");
BENCHMARK(BM_MeshTransformAndLight<CMeshRendererSSE2>)->Arg(0)->Arg(1)->ArgName("outcodes");

// Times culling alone, from a fixed eye and into the same corner buffer, so each pass overwrites
// the previous result with an equal one.
template <class Pipeline> void BM_MeshCull(benchmark::State &state)
{
    World w;
    TimedPipeline<Pipeline> pipeline;
    pipeline.SetOwner(w.mesh);
    pipeline.RebuildBatches();
    CMeshBatch *batch = pipeline.GetBatches();
    // Rounded up to whole groups of four triangles, as in the transform benchmark. It must be in
    // place before the first CullBatch.
    batch->visibleCorners = new uint16_t[(static_cast<size_t>(batch->triangleCount) + 3) / 4 * 4 * 6];
    const float eye[3] = {0, 0, 1};
    for (auto _ : state) {
        pipeline.CullBatch(batch, eye);
        benchmark::DoNotOptimize(pipeline.GetVisibleCount());
    }
    // Every triangle tested counts as an item, visible or not. The visible counter shows the
    // outcome of the last pass.
    state.SetItemsProcessed(state.iterations() * batch->triangleCount);
    state.counters["visible"] = pipeline.GetVisibleCount();
}
BENCHMARK(BM_MeshCull<CMeshRendererX87>);
BENCHMARK(BM_MeshCull<CMeshRendererSSE>);
BENCHMARK(BM_MeshCull<CMeshRendererSSE2>);

// Times a whole frame on the processor: opening the frame, making queue entries, drawing the mesh
// into them and running the queue into the null device.
void BM_MeshDraw(benchmark::State &state)
{
    World w;
    for (auto _ : state) {
        w.device.BeginFrame();
        // Both entries are made anew after each BeginFrame, the opaque one first. Draw takes them
        // and the view matrix as integers, hence the casts.
        CRenderPool *opaque = w.device.GetQueue().NewEntry();
        CRenderPool *transparent = w.device.GetQueue().NewEntry();
        w.mesh->Draw(&w.device, reinterpret_cast<uintptr_t>(opaque), reinterpret_cast<uintptr_t>(transparent),
                     reinterpret_cast<uintptr_t>(w.view));
        w.device.RenderQueued();
    }
    // Counts the triangles of the full mesh, including those that culling removes, so the rate is
    // per submitted triangle.
    state.SetItemsProcessed(state.iterations() * Head().TriangleCount());
}
BENCHMARK(BM_MeshDraw);

// Mesa llvmpipe's vertex stage: the same points, normals and coordinates
// through a vertex shader that transforms and lights, the rasteriser off.
struct LlvmpipeContext
{
    // These defaults mean "not created yet". The constructor can return at any step, and the
    // destructor uses them to tell what there is to release.
    EGLDisplay Display = EGL_NO_DISPLAY;
    EGLContext Context = EGL_NO_CONTEXT;
    GLuint Program = 0, Vao = 0, Buffers[3] = {0, 0, 0};
    bool Ok = false;

    // Each failed step returns early and leaves Ok false, so the caller must test Ok before
    // drawing. On success the context is current on the calling thread, which is where the GL
    // calls of the benchmark have to be made.
    explicit LlvmpipeContext(const char *threads)
    {
        // Mesa reads these variables while it loads and starts the driver, so they are set before
        // any EGL call. They apply to the whole process and stay set afterwards.
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        // The one-thread run is registered first and leaves "1" in the environment. Without the
        // unsetenv the default run after it would use one thread too.
        if (threads)
            setenv("LP_NUM_THREADS", threads, 1);
        else
            unsetenv("LP_NUM_THREADS");
        // This is an extension entry point, so it is looked up at run time instead of being
        // linked.
        auto getDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (!getDisplay)
            return;
        Display = getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        // EGL's default API is OpenGL ES; desktop OpenGL must be bound before the context is
        // created.
        if (Display == EGL_NO_DISPLAY || !eglInitialize(Display, nullptr, nullptr) ||
            !eglBindAPI(EGL_OPENGL_API))
            return;
        // A surface type of 0 asks for no surface support. Left out, the attribute defaults to
        // window support, which a surfaceless display need not offer.
        const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, 0,
                                           EGL_NONE};
        EGLConfig config;
        EGLint count = 0;
        if (!eglChooseConfig(Display, configAttributes, &config, 1, &count) || count < 1)
            return;
        const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                            3,
                                            EGL_CONTEXT_MINOR_VERSION,
                                            3,
                                            EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                            EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                            EGL_NONE};
        Context = eglCreateContext(Display, config, EGL_NO_CONTEXT, contextAttributes);
        if (Context == EGL_NO_CONTEXT || !eglMakeCurrent(Display, EGL_NO_SURFACE, EGL_NO_SURFACE, Context))
            return;
        // Another renderer may be chosen in spite of the environment, and its timings would be
        // reported under the wrong name, so anything but llvmpipe is refused.
        const char *renderer = reinterpret_cast<const char *>(glGetString(GL_RENDERER));
        if (!renderer || !std::strstr(renderer, "llvmpipe"))
            return;
        // The order matters: Upload sets uniforms on the linked program, and the short circuit
        // skips it when the build fails.
        Ok = BuildProgram() && Upload();
    }
    ~LlvmpipeContext()
    {
        // The context is released first, because destroying a current context is put off until it
        // is no longer current. The GL objects go with the context, so they are not deleted one by
        // one.
        if (Display != EGL_NO_DISPLAY) {
            eglMakeCurrent(Display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            if (Context != EGL_NO_CONTEXT)
                eglDestroyContext(Display, Context);
            eglTerminate(Display);
        }
    }
    // Returns 0 on failure, which GL never gives out as a shader name, so BuildProgram can test
    // the result directly. A context must be current.
    static GLuint Compile(GLenum kind, const char *source)
    {
        const GLuint shader = glCreateShader(kind);
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        GLint ok = 0;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        return ok ? shader : 0;
    }
    bool BuildProgram()
    {
        // Locations 0, 1 and 2 must match the attribute pointers set in Upload, and the names m
        // and l its uniform lookups.
        const GLuint vs = Compile(GL_VERTEX_SHADER, R"(#version 330 core
layout(location = 0) in vec3 p;
layout(location = 1) in vec3 n;
layout(location = 2) in vec2 uv;
uniform mat4 m;
uniform vec3 l;
out float intensity;
out vec2 t;
void main() { gl_Position = m * vec4(p, 1.0); intensity = max(0.0, dot(n, l)); t = uv; }
)");
        // Completes the program; with the rasteriser off it never gets a fragment to shade.
        const GLuint fs = Compile(GL_FRAGMENT_SHADER, R"(#version 330 core
in float intensity; in vec2 t; out vec4 c;
void main() { c = vec4(intensity, t, 1.0); }
)");
        if (!vs || !fs)
            return false;
        Program = glCreateProgram();
        glAttachShader(Program, vs);
        glAttachShader(Program, fs);
        // The shaded vertices are captured, so that the driver cannot skip
        // the vertex stage of a draw whose rasteriser is off.
        const char *captured[] = {"gl_Position", "intensity", "t"};
        // Captured varyings take effect only at the next link, so this stands before
        // glLinkProgram. Interleaved, a vertex takes 4 + 1 + 2 = 7 floats, or 28 bytes, which the
        // size of the capture buffer relies on.
        glTransformFeedbackVaryings(Program, 3, captured, GL_INTERLEAVED_ATTRIBS);
        glLinkProgram(Program);
        GLint ok = 0;
        glGetProgramiv(Program, GL_LINK_STATUS, &ok);
        return ok != 0;
    }
    bool Upload()
    {
        const CBenchHead &head = Head();
        // Normals of the closed surface: from the centre, enough for timing.
        std::vector<float> vertices;
        for (int32_t v = 0; v < head.VertexCount(); ++v) {
            const float *p = &head.Points[static_cast<size_t>(v) * 3];
            // The centre is taken as (0, 0, -5): a point at (0, 0, -4) gets the normal (0, 0, 1).
            // The tiny term added to the length prevents a division by zero for a point exactly at
            // the centre.
            float n[3] = {p[0], p[1], p[2] + 5};
            const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) + 1e-20f;
            vertices.insert(vertices.end(),
                            {p[0], p[1], p[2], n[0] / len, n[1] / len, n[2] / len,
                             head.UVs[2 * static_cast<size_t>(v)], head.UVs[2 * static_cast<size_t>(v) + 1]});
        }
        glGenVertexArrays(1, &Vao);
        // Bound before the buffers, because the vertex array object records the index buffer
        // binding and the attribute setup that follow.
        glBindVertexArray(Vao);
        glGenBuffers(3, Buffers);
        glBindBuffer(GL_ARRAY_BUFFER, Buffers[0]);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * 4), vertices.data(),
                     GL_STATIC_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, Buffers[1]);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(head.Indices.size() * 4),
                     head.Indices.data(), GL_STATIC_DRAW);
        for (GLuint a = 0; a < 3; ++a)
            glEnableVertexAttribArray(a);
        // Eight floats per vertex give the stride of 32 bytes: position at 0, normal at 12,
        // texture coordinates at 24. Each call also records the array buffer bound at that moment,
        // Buffers[0].
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 32, nullptr);
        glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<void *>(12));
        glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<void *>(24));
        // glUniform calls act on the program in use, so this must come before them.
        glUseProgram(Program);
        CCamera camera;
        float view[16];
        camera.GetViewMatrix(view);
        // Row-major with column vectors: GL takes it transposed.
        glUniformMatrix4fv(glGetUniformLocation(Program, "m"), 1, GL_TRUE, view);
        glUniform3f(glGetUniformLocation(Program, "l"), 0.3f, 0.4f, 0.866f);
        glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, Buffers[2]);
        // Feedback writes one vertex per index, not per distinct vertex: 20 000 triangles give 60
        // 000 vertices of 28 bytes, 1 680 000 bytes.
        glBufferData(GL_TRANSFORM_FEEDBACK_BUFFER, static_cast<GLsizeiptr>(head.Indices.size() * 7 * 4),
                     nullptr, GL_STREAM_COPY);
        // Capture goes to the indexed binding point 0; the plain binding above only served to
        // allocate the storage.
        glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, Buffers[2]);
        // Surfaceless has no default framebuffer; a draw needs a complete one.
        GLuint framebuffer = 0, colour = 0;
        glGenRenderbuffers(1, &colour);
        glBindRenderbuffer(GL_RENDERBUFFER, colour);
        // Any non-zero size would make the framebuffer complete, since nothing is rasterised into
        // it.
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 64, 64);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
        glEnable(GL_RASTERIZER_DISCARD);
        // The error check comes last, so it also catches an error raised by any earlier GL call of
        // the setup.
        return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE &&
               glGetError() == GL_NO_ERROR;
    }
};

void BM_LlvmpipeVertexStage(benchmark::State &state)
{
    LlvmpipeContext gl(state.range(0) ? "1" : nullptr);
    if (!gl.Ok) {
        state.SkipWithError("no llvmpipe context through EGL surfaceless");
        return;
    }
    const CBenchHead &head = Head();
    for (auto _ : state) {
        // Beginning the feedback anew in each iteration restarts writing at the front of the
        // buffer, so one draw's worth of space is enough. The primitive mode must match that of
        // the draw.
        glBeginTransformFeedback(GL_TRIANGLES);
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(head.Indices.size()), GL_UNSIGNED_INT, nullptr);
        glEndTransformFeedback();
        // Waits until the draw is complete; without it the loop would mostly time the submission
        // of commands.
        glFinish();
    }
    // GL keeps an error flag until it is read, so one check after the loop covers all iterations
    // without adding to the time.
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR)
        state.SkipWithError(("the draw failed: GL error " + std::to_string(error)).c_str());
    // Counted as the mesh's distinct vertices, as the pipeline above counts
    // its transformed ones; the driver may shade a vertex once per use.
    state.SetItemsProcessed(state.iterations() * head.VertexCount());
    state.counters["vertices"] = head.VertexCount();
}
BENCHMARK(BM_LlvmpipeVertexStage)->Arg(1)->Arg(0)->ArgName("one_thread");

// Layers of n queued triangles with random depths and priorities.
struct SortLayer
{
    CRenderPool Layer;
    std::vector<RenderNode *> Original;
    uint32_t Header = 4 | 1 << 5; // stride 4, one leading word
    explicit SortLayer(int n)
    {
        // The fixed seed gives equal keys for equal n, so the radix and std::stable_sort runs sort
        // the same data.
        std::mt19937 random(42);
        std::uniform_real_distribution<float> depth(-1000.0f, -1.0f);
        RenderNode *chain = Layer.Alloc(n);
        uint32_t *words = Layer.TakeWords(n * 13);
        RenderNode *node = chain;
        for (int i = 0; i < n; ++i, node = node->next) {
            // Each node has 13 words of its own: the leading word and three corners of four words,
            // so corner k starts at word 1 + 4k.
            uint32_t *w = words + static_cast<size_t>(i) * 13;
            std::memset(w, 0, 13 * 4);
            for (int k = 0; k < 3; ++k) {
                const float z = depth(random);
                std::memcpy(&w[1 + k * 4 + 2], &z, 4);
            }
            // The low 16 random bits are moved to the upper half of the word, where PriorityKey
            // reads them.
            w[3] = static_cast<uint32_t>(random()) << 16;
            node->commands = &Header;
            node->vertices = w;
            // Sorting changes the links, so the starting order is kept here for Relink and for the
            // std::stable_sort runs.
            Original.push_back(node);
        }
        // The list in the order the producers made it (their nodes and words
        // lie in allocation order), the keys at random.
    }
    // Puts the nodes back in their starting order between the head and tail sentinels, so that no
    // sort begins with an already sorted list. With no nodes, head and tail are linked to each
    // other. Its linear cost is part of the timed loop.
    void Relink()
    {
        Layer.ResetList();
        RenderNode *previous = &Layer.headNode;
        for (RenderNode *n : Original) {
            previous->next = n;
            n->prev = previous;
            previous = n;
        }
        previous->next = &Layer.tailNode;
        Layer.tailNode.prev = previous;
    }
};

// Adds the floats in words 3, 7 and 11 and keeps the top 16 bits of the sum: sign, exponent and
// seven mantissa bits. For negative sums the key grows with the magnitude: -3 gives 0xC040 and
// -1500 gives 0xC4BB. Sums that differ only in lower bits tie.
uint32_t DepthKey(const RenderNode *n)
{
    float v[3];
    // Copied bytewise, since reading the words through a float pointer would break the aliasing
    // rules.
    std::memcpy(&v[0], n->vertices + 3, 4);
    std::memcpy(&v[1], n->vertices + 7, 4);
    std::memcpy(&v[2], n->vertices + 11, 4);
    const float sum = v[0] + v[1] + v[2];
    uint32_t bits;
    std::memcpy(&bits, &sum, 4);
    return bits >> 16;
}

uint32_t PriorityKey(const RenderNode *n)
{
    return n->vertices[3] >> 16;
}

void BM_RadixSortByDepth(benchmark::State &state)
{
    SortLayer s(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        s.Relink();
        s.Layer.SortByDepth();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RadixSortByDepth)->Arg(20000)->Arg(200000);

void BM_StableSortByDepth(benchmark::State &state)
{
    SortLayer s(static_cast<int>(state.range(0)));
    std::vector<RenderNode *> nodes;
    for (auto _ : state) {
        // Copying the pointers restores the unsorted order, the counterpart of Relink, and is
        // timed as well. After the first pass the vector's capacity is reused.
        nodes = s.Original;
        // Ascending keys, computed again at each comparison. Nodes with equal keys keep their
        // starting order.
        std::stable_sort(nodes.begin(), nodes.end(),
                         [](const RenderNode *a, const RenderNode *b) { return DepthKey(a) < DepthKey(b); });
        benchmark::DoNotOptimize(nodes.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StableSortByDepth)->Arg(20000)->Arg(200000);

void BM_RadixSortByPriority(benchmark::State &state)
{
    SortLayer s(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        s.Relink();
        s.Layer.SortByPriority();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RadixSortByPriority)->Arg(20000)->Arg(200000);

void BM_StableSortByPriority(benchmark::State &state)
{
    SortLayer s(static_cast<int>(state.range(0)));
    std::vector<RenderNode *> nodes;
    for (auto _ : state) {
        nodes = s.Original;
        // The comparison is reversed, so higher priorities come first. It has to stay strict: with
        // >= equal keys would break the ordering that std::stable_sort requires.
        std::stable_sort(nodes.begin(), nodes.end(), [](const RenderNode *a, const RenderNode *b) {
            return PriorityKey(a) > PriorityKey(b);
        });
        benchmark::DoNotOptimize(nodes.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StableSortByPriority)->Arg(20000)->Arg(200000);

} // namespace
