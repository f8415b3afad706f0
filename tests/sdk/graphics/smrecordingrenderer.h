/*
 * State setters append a name to Calls and some also keep their arguments, while the fields a test
 * fills in decide what GetSize, GetMaxLights and CreateTexture answer. Points, lines and triangles
 * end here in typed lists. Larger shapes go on into the base class, whose virtual calls come back
 * to these overrides, so one DrawQuad leaves its own name first and the triangle calls after it.
 * Calls gives the order across the recorded calls; a typed list gives the order within its own
 * kind.
 */
#pragma once
// A renderer for tests that records the calls it receives. Every composite
// drawing operation records itself and then runs the base class's fall-back,
// so tests see both the call and the primitives it turned into.

#include "smrenderer.h"

#include <string>
#include <vector>

class SMRecordingRenderer : public SMRenderer
{
  public:
    struct Line
    {
        SMVector3 A, B;
    };
    struct Triangle
    {
        SMVector3 A, B, C;
    };
    struct VertexTriangle
    {
        SMRenderVertex A, B, C;
    };

    // What the renderer answers.
    int Width = 0;
    int Height = 0;
    int MaxLights = 0;
    bool FailCreate = false;
    // Zero means that there is no texture, so handles count up from 1. A test may set another
    // starting value before the first creation.
    SMTextureHandle NextHandle = 1;

    // What it received.
    std::vector<std::string> Calls;
    std::vector<SMVector3> Points;
    std::vector<Line> Lines;
    std::vector<Triangle> Triangles;
    std::vector<VertexTriangle> VertexTriangles;
    std::vector<std::vector<SMRenderVertex>> VertexPolygons;
    // Materials, textures and lights are kept as bare pointers that are stored but not followed
    // here, so they may be null or made-up addresses.
    std::vector<SMMaterial *> Materials;
    std::vector<SMVector3> Colours;
    std::vector<SMTexture *> Created;
    std::vector<SMTextureHandle> Deleted;
    std::vector<SMTextureHandle> Bound;
    std::vector<std::pair<int, const SMLight *>> Lights;
    SMMatrix3 World, View, Projection;
    bool DepthTest = true;
    SMVector3 Ambient;

    // Names must match exactly, including the flag some setters add: Count("SetFog") finds nothing
    // when Calls holds "SetFog 1".
    int Count(const std::string &call) const
    {
        int n = 0;
        for (const auto &c : Calls)
            n += c == call;
        return n;
    }

    void GetSize(int &width, int &height) override
    {
        Calls.push_back("GetSize");
        width = Width;
        height = Height;
    }
    // The matrix and depth test getters leave no entry in Calls, so code that merely reads this
    // state does not disturb an expected call list.
    SMMatrix3 GetWorldMatrix() override { return World; }
    void SetWorldMatrix(const SMMatrix3 &m) override
    {
        Calls.push_back("SetWorldMatrix");
        World = m;
    }
    SMMatrix3 GetViewMatrix() override { return View; }
    void SetViewMatrix(const SMMatrix3 &m) override
    {
        Calls.push_back("SetViewMatrix");
        View = m;
    }
    SMMatrix3 GetProjectionMatrix() override { return Projection; }
    void SetProjectionMatrix(const SMMatrix3 &m) override
    {
        Calls.push_back("SetProjectionMatrix");
        Projection = m;
    }
    bool GetDepthTest() override { return DepthTest; }
    void SetDepthTest(bool enable) override
    {
        Calls.push_back(enable ? "SetDepthTest 1" : "SetDepthTest 0");
        DepthTest = enable;
    }
    void Clear(const SMVector3 &, bool colour, bool depth) override
    {
        // The digits are colour, then depth: clearing only the depth buffer is logged as "Clear
        // 01". The clear colour itself is not kept.
        Calls.push_back(std::string("Clear ") + (colour ? "1" : "0") + (depth ? "1" : "0"));
    }
    void SetLighting(bool enable) override { Calls.push_back(enable ? "SetLighting 1" : "SetLighting 0"); }
    void SetAmbientLight(const SMVector3 &colour) override
    {
        Calls.push_back("SetAmbientLight");
        Ambient = colour;
    }
    int GetMaxLights() override { return MaxLights; }
    void SetLight(int index, const SMLight *light) override
    {
        Calls.push_back("SetLight");
        // Setting the same index twice leaves two entries, in call order, rather than replacing
        // the first.
        Lights.emplace_back(index, light);
    }
    void SetFogMode(SMFogMode) override { Calls.push_back("SetFogMode"); }
    void SetFogColour(const SMVector3 &) override { Calls.push_back("SetFogColour"); }
    void SetFogStart(float) override { Calls.push_back("SetFogStart"); }
    void SetFogEnd(float) override { Calls.push_back("SetFogEnd"); }
    void SetFogDensity(float) override { Calls.push_back("SetFogDensity"); }
    void SetFog(bool enable) override { Calls.push_back(enable ? "SetFog 1" : "SetFog 0"); }

    SMTextureHandle CreateTexture(SMTexture *texture) override
    {
        Calls.push_back("CreateTexture");
        Created.push_back(texture);
        // A failed creation still logs the call and the texture. It returns 0 and leaves
        // NextHandle alone, so the next creation that succeeds gets the number this one would have
        // had.
        return FailCreate ? 0 : NextHandle++;
    }
    void DeleteTexture(SMTextureHandle handle) override
    {
        Calls.push_back("DeleteTexture");
        // The handle is only noted, not checked against those given out, so a double deletion
        // shows up as two entries.
        Deleted.push_back(handle);
    }
    void BindTexture(SMTextureHandle handle) override
    {
        Calls.push_back("BindTexture");
        Bound.push_back(handle);
    }
    void SetColour(const SMVector3 &colour) override
    {
        Calls.push_back("SetColour");
        Colours.push_back(colour);
    }
    void SetMaterial(SMMaterial *material) override
    {
        Calls.push_back("SetMaterial");
        Materials.push_back(material);
    }

    // The single point, line and triangle calls do not go on to the base class. They are where the
    // fall-backs of the larger shapes end.
    void DrawPoint(const SMVector3 &p) override
    {
        Calls.push_back("DrawPoint");
        Points.push_back(p);
    }
    void DrawPoints(int count, const SMVector3 *points) override
    {
        Calls.push_back("DrawPoints");
        // The qualified name runs the base version; a plain call would enter this override again
        // without end. The base loop then reaches DrawPoint through the virtual call.
        SMRenderer::DrawPoints(count, points);
    }
    void DrawLine(const SMVector3 &a, const SMVector3 &b) override
    {
        Calls.push_back("DrawLine");
        Lines.push_back({a, b});
    }
    void DrawPolyline(int count, const SMVector3 *points, bool closed) override
    {
        Calls.push_back("DrawPolyline");
        SMRenderer::DrawPolyline(count, points, closed);
    }
    void DrawLines(int count, const SMVector3 *points) override
    {
        Calls.push_back("DrawLines");
        SMRenderer::DrawLines(count, points);
    }
    void DrawTriangle(const SMVector3 &a, const SMVector3 &b, const SMVector3 &c) override
    {
        Calls.push_back("DrawTriangle");
        Triangles.push_back({a, b, c});
    }
    void DrawTriangles(int count, const SMVector3 *points, int indexCount,
                       const unsigned short *indices) override
    {
        Calls.push_back("DrawTriangles");
        SMRenderer::DrawTriangles(count, points, indexCount, indices);
    }
    void DrawQuad(const SMVector3 &a, const SMVector3 &b, const SMVector3 &c, const SMVector3 &d) override
    {
        Calls.push_back("DrawQuad");
        SMRenderer::DrawQuad(a, b, c, d);
    }
    void DrawPolygon(int count, const SMVector3 *points) override
    {
        Calls.push_back("DrawPolygon");
        SMRenderer::DrawPolygon(count, points);
    }
    void DrawVertexTriangle(const SMRenderVertex &a, const SMRenderVertex &b,
                            const SMRenderVertex &c) override
    {
        Calls.push_back("DrawVertexTriangle");
        VertexTriangles.push_back({a, b, c});
    }
    void DrawVertexTriangles(int count, const SMRenderVertex *vertices, int indexCount,
                             const unsigned short *indices) override
    {
        Calls.push_back("DrawVertexTriangles");
        SMRenderer::DrawVertexTriangles(count, vertices, indexCount, indices);
    }
    void DrawVertexQuad(const SMRenderVertex &a, const SMRenderVertex &b, const SMRenderVertex &c,
                        const SMRenderVertex &d) override
    {
        Calls.push_back("DrawVertexQuad");
        SMRenderer::DrawVertexQuad(a, b, c, d);
    }
    void DrawVertexPolygon(int count, const SMRenderVertex *vertices) override
    {
        Calls.push_back("DrawVertexPolygon");
        // The corners are copied because the caller's array need not outlive the call. A negative
        // count is taken as 0, since an end pointer before the start would not form a valid range.
        VertexPolygons.emplace_back(vertices, vertices + (count > 0 ? count : 0));
        SMRenderer::DrawVertexPolygon(count, vertices);
    }
};
