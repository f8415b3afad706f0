#pragma once
// Ear clipping of a planar or nearly planar polygon into n - 2 triangles,
// always clipping the ear with the smallest circumradius. With forced set a
// polygon that has no valid ear left is finished as a fan.

#include <cstdint>
#include <functional>
#include <vector>

class PrTriangulator
{
  public:
    // Receives the user data of the three corners of each triangle.
    using Output = std::function<void(uintptr_t, uintptr_t, uintptr_t)>;

    void SetOutput(Output output) { FOutput = std::move(output); }
    void Begin(const float normal[3], bool forced);
    void AddVertex(const float position[3], uintptr_t userData);
    void Triangulate();

  private:
    struct Node
    {
        float Key = 3.4028235e38f;
        bool Dirty = true;
        int32_t Slot = -1;
        int32_t Prev = -1;
        float Pos[3] = {0, 0, 0};
        uintptr_t User = 0;
        int32_t Next = -1;
    };

    float U(const Node &n) const { return n.Pos[FU]; }
    float W(const Node &n) const { return n.Pos[FW]; }
    float KeyOf(int32_t a);
    bool Inside(const Node &w, const Node &a, const Node &b, const Node &c) const;
    void HeapUp(int32_t slot);
    void HeapDown(int32_t slot);
    void HeapRemove(int32_t node);
    void HeapRestore(int32_t node);
    void Emit(int32_t a);

    Output FOutput;
    bool FForced = false;
    float FNormal[3] = {0, 0, 0};
    std::vector<Node> FNodes;
    std::vector<int32_t> FHeap;
    int32_t FCount = 0;
    uint32_t FU = 0, FW = 1;
    int32_t FOrientation = 1;
};
