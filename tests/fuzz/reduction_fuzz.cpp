// Feeds arbitrary polygon soups through the reduction engine in either cost
// mode. Input: a settings byte (bit 0 weighted mode, bit 1 amalgamation,
// bit 2 texture coordinates), a byte with the percentage to keep, a u16
// vertex count, that many vertices of three raw f32 (any bit pattern:
// huge, infinite, not a number), then polygons: a corner-count byte and
// that many u16 vertex numbers (taken modulo the vertex count), until they
// make the triangle cap. A surviving position or texture coordinate that is
// not a number is a failure.
#include "reducer.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace {

struct CPolygon
{
    std::vector<uint32_t> Corners;
    bool Textured;
};

class CFuzzTriangle : public PrTriangle
{
  public:
    void Init(int32_t c0, int32_t c1, int32_t c2, uintptr_t userData) override
    {
        Textured = reinterpret_cast<const CPolygon *>(userData)->Textured;
        const int32_t corners[3] = {c0, c1, c2};
        for (int k = 0; k < 3; ++k) {
            UV[k][0] = static_cast<float>(corners[k] % 7) / 7.0f;
            UV[k][1] = static_cast<float>(corners[k] % 5) / 5.0f;
        }
    }
    bool HasTexCoords() const override { return Textured; }
    float GetMaterialDifference(const PrTriangle &other) const override
    {
        return Textured == static_cast<const CFuzzTriangle &>(other).Textured ? 0.0f : 1.0f;
    }
    float GetMaterialChange(const PrTriangle &other) const override { return GetMaterialDifference(other); }
    void AddTexCoord(int32_t c, float du, float dv) override
    {
        UV[c][0] += du;
        UV[c][1] += dv;
    }
    float GetTexCoord(int32_t c, int32_t k) const override { return UV[c][k]; }
    void SetTexCoord(int32_t c, float u, float v) override
    {
        UV[c][0] = u;
        UV[c][1] = v;
    }
    bool Textured = false;
    float UV[3][2] = {};
};

class CFuzzReducer : public PrReducer
{
  public:
    CFuzzReducer(PrParameters *parameters, const std::vector<float> &vertices,
                 const std::vector<CPolygon> &polygons)
        : PrReducer(parameters, sizeof(CFuzzTriangle)), FVertices(vertices), FPolygons(polygons)
    {
    }
    int32_t GetTriangleTotal() const override { return FFed; }
    PrTriangle *CreateTriangle() override { return new (AllocateTriangleRecord()) CFuzzTriangle; }
    bool BuildModel() override
    {
        std::vector<PrVertex *> map;
        for (size_t i = 0; i + 2 < FVertices.size(); i += 3)
            map.push_back(AddVertex(FVertices[i], FVertices[i + 1], FVertices[i + 2]));
        FFed = 0;
        for (const CPolygon &p : FPolygons) {
            AddPolygon(static_cast<int32_t>(p.Corners.size()), p.Corners.data(), map.data(),
                       reinterpret_cast<uintptr_t>(&p), true);
            FFed += static_cast<int32_t>(p.Corners.size()) - 2;
        }
        return true;
    }
    bool WriteBack() override
    {
        for (PrTriangle *t : GetTriangles())
            for (int k = 0; k < 3; ++k) {
                for (float x : t->V[k]->Pos)
                    if (std::isnan(x))
                        __builtin_trap();
                if (std::isnan(t->GetTexCoord(k, 0)) || std::isnan(t->GetTexCoord(k, 1)))
                    __builtin_trap();
            }
        return true;
    }

  private:
    const std::vector<float> &FVertices;
    const std::vector<CPolygon> &FPolygons;
    int32_t FFed = 0;
};

// The weighted cost of a collapse visits every triangle around both ends,
// so a mesh costs more than linearly in its size and valence: polygons are
// read until they make this many triangles, the last one cut to the
// triangles left (one fan of that size is still possible, enough for a
// vertex with more triangles than the engine's hub limit). Vertices cost
// little; the input cap leaves room for more than the 64 a leaf of the
// point index holds, so that leaves split.
constexpr size_t MAX_INPUT_BYTES = 2560;
constexpr size_t MAX_TRIANGLES = 72;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4 || size > MAX_INPUT_BYTES)
        return 0;
    PrMessenger::SetHandler(nullptr);
    const uint8_t settings = data[0];
    const uint8_t keep = data[1] % 101;
    const uint32_t count = std::min<uint32_t>(static_cast<uint32_t>(data[2] | data[3] << 8), 2048);
    size_t at = 4;
    std::vector<float> vertices;
    for (uint32_t i = 0; i < count * 3 && at + 4 <= size; ++i, at += 4) {
        float value;
        std::memcpy(&value, data + at, 4);
        vertices.push_back(value);
    }
    const auto vertexCount = static_cast<uint32_t>(vertices.size() / 3);
    if (vertexCount == 0)
        return 0;
    std::vector<CPolygon> polygons;
    size_t triangles = 0;
    while (at < size && triangles < MAX_TRIANGLES) {
        // The last polygon is cut to the triangles left: a polygon of many
        // corners costs its triangulation far more than its triangles.
        const size_t corners = std::min<size_t>(data[at++], MAX_TRIANGLES - triangles + 2);
        CPolygon p{{}, (settings & 4) != 0 && polygons.size() % 3 != 0};
        for (size_t k = 0; k < corners && at + 2 <= size; ++k, at += 2)
            p.Corners.push_back(static_cast<uint32_t>(data[at] | data[at + 1] << 8) % vertexCount);
        triangles += p.Corners.size() > 2 ? p.Corners.size() - 2 : 0;
        polygons.push_back(std::move(p));
    }
    auto *parameters = new PrParameters;
    parameters->SetMode((settings & 1) != 0);
    parameters->AmalgamationDistance = settings & 2 ? 10.0f : 0.0f;
    parameters->TargetMode = PR_TARGET_PERCENT;
    parameters->TargetValue = 100 - keep;
    CFuzzReducer reducer(parameters, vertices, polygons);
    reducer.Run();
    return 0;
}
