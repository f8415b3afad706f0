/*
 * Lets tests see what a render device passes down at draw time. DrawLists walks a batch list and a
 * node list and appends a copy of each entry to two public vectors, resolving handles on the way.
 * The low five bits of a block's first word give the words per vertex, and the vertex copy lengths
 * rest on them. Records pile up over calls until a test clears them.
 */
#pragma once
// A render device for tests: it draws nothing and records, word for word,
// every batch and queued triangle it is handed, with the objects behind the
// handles of their state blocks resolved while they are still valid.

#include "clipper.h"
#include "meshstate.h"
#include "renderdevice.h"

#include <algorithm>
#include <cstring>
#include <vector>

struct CRecordedBatch
{
    std::vector<uint32_t> block;
    int32_t cornerCount = 0;
    // Negative when the texture coordinates lie inside the vertices; otherwise they come apart,
    // through uvs.
    int32_t uvPosition = -1;
    std::vector<uint16_t> corners;
    std::vector<float> vertices;
    // Borrowed, not copied: it can be read only while the caller's array lives.
    const float *uvs = nullptr;
    std::vector<const void *> objects; // per block word: the handle's object or null
};

struct CRecordedNode
{
    const uint32_t *commands = nullptr;
    std::vector<uint32_t> block; // the command words up to the recorded size
    std::vector<uint32_t> words; // leading words and three vertices
    std::vector<const void *> objects;
};

class CRecordingDevice : public CRenderDevice
{
  public:
    bool Init() override
    {
        FClipper = std::make_unique<CPrimitiveClipper>();
        FClipper->Attach(this);
        return true;
    }
    uint32_t GetType() override { return 0x54534554u; }
    bool SetSize(int32_t width, int32_t height) override
    {
        FWidth = width;
        FHeight = height;
        return true;
    }
    bool DrawLists(RenderBatch *batches, RenderNode *nodes) override
    {
        for (RenderBatch *b = batches; b; b = b->next) {
            CRecordedBatch r;
            const uint32_t header = b->stateBlock[0];
            r.block.assign(b->stateBlock, b->stateBlock + StateBlockWordsOf(header, false));
            r.cornerCount = b->cornerCount;
            r.uvPosition = b->uvPosition;
            r.corners.assign(b->corners, b->corners + 2 * b->cornerCount);
            int32_t vertexCount = 0;
            // Corners are pairs whose second value is the vertex index, so the highest index plus
            // one gives the count: pairs 0,0 0,1 0,2 make 3 vertices.
            for (int32_t c = 0; c < b->cornerCount; ++c)
                vertexCount = std::max<int32_t>(vertexCount, b->corners[2 * c + 1] + 1);
            const int32_t stride = static_cast<int32_t>(header & 31) - (b->uvPosition >= 0 ? 2 : 0);
            r.vertices.assign(b->vertices, b->vertices + vertexCount * stride);
            r.uvs = b->uvs;
            // Every word is tried as a handle, the header too, so a plain word equal to a live
            // handle's number also yields an object.
            for (uint32_t word : r.block)
                r.objects.push_back(ResolveHandle(word));
            Batches.push_back(std::move(r));
        }
        // The node without a successor only ends the list and is not recorded.
        for (RenderNode *n = nodes; n && n->next; n = n->next) {
            CRecordedNode r;
            r.commands = n->commands;
            const uint32_t header = n->commands[0];
            r.block.assign(n->commands, n->commands + StateBlockWordsOf(header, true));
            for (uint32_t word : r.block)
                r.objects.push_back(ResolveHandle(word));
            // Three vertices plus up to seven leading words: header 3 gives 9.
            const uint32_t words = 3 * (header & 31) + ((header >> 5) & 7);
            r.words.assign(n->vertices, n->vertices + words);
            Nodes.push_back(std::move(r));
        }
        ++DrawCalls;
        return true;
    }
    bool AcceptsBumpBatches() override { return Bump; }
    bool AcceptsBatches() override { return Indexed; }
    bool SetInterlaced(int32_t) override { return true; }
    bool SetField(int32_t) override { return true; }
    float *PrepareView(float *out) override
    {
        // Indices 0, 5, 10 and 15 are the diagonal, which makes an identity matrix.
        for (int i = 0; i < 16; ++i)
            out[i] = i % 5 == 0 ? 1.0f : 0.0f;
        return out;
    }
    float GetLightCoordScale() override { return LightScale; }
    float GetLightCoordOffset() override { return LightOffset; }
    void SetZNear(float z)
    {
        FZNear = z;
        if (FClipper)
            FClipper->SetNearZ(z);
    }

    bool Bump = true;
    bool Indexed = true;
    float LightScale = 1.0f;
    float LightOffset = 0.0f;
    // Counts calls, not batches: two batches flushed together add one.
    int DrawCalls = 0;
    std::vector<CRecordedBatch> Batches;
    std::vector<CRecordedNode> Nodes;
};

inline float WordFloat(uint32_t w)
{
    // Copying the bytes keeps the bit pattern without breaking the aliasing rules: 0x3F800000
    // becomes 1.0f.
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}

inline uint32_t FloatWord(float f)
{
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}
