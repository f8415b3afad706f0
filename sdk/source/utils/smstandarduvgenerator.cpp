/*
 * Redraws the polygons of a head mesh at the places that the polygons of the same number have in a
 * layout mesh, textured from a photograph. The constructor adjusts the layout's own UVs once, in
 * place, and the public bake methods then end in Draw, differing in the range and the optional
 * lists they pass. Draw clears the target, turns layout corners into pixels through UVToPixel,
 * pairs them with source coordinates and hands the polygon to the rasteriser. Scale and wrapping
 * are kept in the object, so they must be set before the bake they are meant for.
 */
#include "smstandarduvgenerator.h"

#include "smbitmap.h"
#include "smpolygonmesh.h"
#include "smrasteriser.h"

#include <algorithm>
#include <cmath>

namespace {

// Polygons of the built-in layout that straddle its wrap-around seams.
constexpr int SMSTANDARDUV_U_SEAMS[] = {72, 152};
constexpr int SMSTANDARDUV_V_SEAMS[] = {1584, 1592};
// 511/512. A V of exactly 1 has the fraction 0 and would wrap to the opposite edge.
constexpr float SMSTANDARDUV_V_SEAM_EDGE = 0.998046875f;

} // namespace

// fmod keeps the sign of its operand, so 10000 is added first: -0.25 becomes 9999.75 and gives
// 0.75. A float of that size moves in steps of 1/1024, so the fraction is rounded to that grid.
float SMUVFraction(float x)
{
    float f = std::fmod(x + 10000.0f, 1.0f);
    return f < 0 ? f + 1.0f : f;
}

SMStandardUVGenerator::SMStandardUVGenerator(SMPolygonMesh *layout) : FLayout(layout)
{
    FixSeams();
}

// Polygons are chosen by number, so the layout must use the built-in numbering. A second run would
// change nothing, since the moved corners no longer meet the tests.
void SMStandardUVGenerator::FixSeams()
{
    if (FLayout == nullptr)
        return;
    const int count = FLayout->GetPolygonCount();
    for (int p : SMSTANDARDUV_U_SEAMS) {
        if (p >= count)
            continue;
        SMPolygon *polygon = FLayout->GetPolygon(p);
        for (int c = 0; c < polygon->GetCornerCount(); c++) {
            SMUV *uv = polygon->GetUV(c, 0);
            // A polygon with corners at 0.01 and 0.99 would be drawn across the whole texture; the
            // far corner is brought to 0.
            if (SMUVFraction(uv->u) > 0.5f)
                uv->u = 0.0f;
        }
    }
    for (int p : SMSTANDARDUV_V_SEAMS) {
        if (p >= count)
            continue;
        SMPolygon *polygon = FLayout->GetPolygon(p);
        for (int c = 0; c < polygon->GetCornerCount(); c++) {
            SMUV *uv = polygon->GetUV(c, 0);
            // The V seams close the other way: a corner at 0 or 1, both of fraction 0, goes to the
            // far edge.
            if (SMUVFraction(uv->v) < 0.5f)
                uv->v = SMSTANDARDUV_V_SEAM_EDGE;
        }
    }
}

void SMStandardUVGenerator::SetScale(const float scale[2])
{
    FScale[0] = scale[0];
    FScale[1] = scale[1];
}

void SMStandardUVGenerator::UVToPixel(const SMBitmap *target, const float uv[2], float &x, float &y) const
{
    const float W = static_cast<float>(target->GetWidth());
    const float H = static_cast<float>(target->GetHeight());
    if (!FWrap) {
        x = uv[0] * W;
        y = uv[1] * H;
        return;
    }
    // With wrapping, a U of 1.25 on a target 512 wide lands at pixel 128. Without it, the pixel
    // may lie outside the target.
    x = SMUVFraction(uv[0]) * W;
    y = SMUVFraction(uv[1]) * H;
    if (x < 0)
        x = 0;
    if (x >= W)
        x = W - 1;
    if (y < 0)
        y = 0;
    if (y >= H)
        y = H - 1;
}

void SMStandardUVGenerator::Bake(SMBitmap *target, SMPolygonMesh *mesh, const SMBitmap *source, int uvSet,
                                 int first, int last)
{
    Draw(target, mesh, source, uvSet, first, last, nullptr);
}

void SMStandardUVGenerator::BakeSelected(SMBitmap *target, SMPolygonMesh *mesh, const SMBitmap *source,
                                         int uvSet, const std::vector<uint8_t> &selected)
{
    // A null mesh gives an empty range, and Draw still clears the target.
    Draw(target, mesh, source, uvSet, 0, mesh != nullptr ? mesh->GetPolygonCount() - 1 : -1, &selected);
}

void SMStandardUVGenerator::BakeWeights(SMBitmap *target, SMPolygonMesh *mesh,
                                        const std::vector<float> &weights)
{
    // A ramp whose texel i is i: the rasteriser's interpolated texture
    // coordinate then carries the value across each polygon.
    SMBitmap ramp(256, 1, 32);
    for (uint32_t i = 0; i < 256; i++)
        ramp.SetPixel(int(i), 0, i * 0x01010101u);
    Draw(target, mesh, &ramp, 0, 0, mesh != nullptr ? mesh->GetPolygonCount() - 1 : -1, nullptr, &weights);
}

void SMStandardUVGenerator::BakeShifted(SMBitmap *target, SMPolygonMesh *mesh, const SMBitmap *source,
                                        int uvSet, const std::vector<SMUV> &shifts)
{
    Draw(target, mesh, source, uvSet, 0, mesh != nullptr ? mesh->GetPolygonCount() - 1 : -1, nullptr, nullptr,
         &shifts);
}

void SMStandardUVGenerator::Draw(SMBitmap *target, SMPolygonMesh *mesh, const SMBitmap *source, int uvSet,
                                 int first, int last, const std::vector<uint8_t> *selected,
                                 const std::vector<float> *weights, const std::vector<SMUV> *shifts)
{
    if (target == nullptr)
        return;
    SMRasteriser rasteriser(target);
    // Cleared before the other arguments are tested, so a rejected call leaves plain background,
    // not old pixels.
    rasteriser.Clear(FBackground);
    if (mesh == nullptr || FLayout == nullptr || uvSet < 0 || uvSet >= SMPOLYGON_LAYERS)
        return;
    first = std::max(first, 0);
    last = std::min({last, mesh->GetPolygonCount() - 1, FLayout->GetPolygonCount() - 1});
    SMRasterVertex corners[SMPOLYGON_MAXCORNERS];
    for (int i = first; i <= last; i++) {
        if (selected != nullptr && (i >= static_cast<int>(selected->size()) || (*selected)[i] == 0))
            continue;
        SMPolygon *polygon = mesh->GetPolygon(i);
        SMPolygon *place = FLayout->GetPolygon(i);
        // A mesh that does not match the layout polygon for polygon has
        // nowhere to draw this one.
        int count = polygon->GetCornerCount();
        if (place->GetCornerCount() != count)
            continue;
        for (int k = 0; k < count; k++) {
            const SMUV *layoutUV = place->GetUV(k, 0);
            const float uv[2] = {layoutUV->u, layoutUV->v};
            float x, y;
            UVToPixel(target, uv, x, y);
            // A copy, so shifts and weights leave the mesh's own UVs unchanged.
            SMUV photoUV = *polygon->GetUV(k, uvSet);
            const int vertex = polygon->GetVertexIndex(k);
            if (shifts != nullptr && vertex >= 0 && vertex < static_cast<int>(shifts->size())) {
                photoUV.u += (*shifts)[vertex].u;
                photoUV.v += (*shifts)[vertex].v;
            }
            if (weights != nullptr) {
                // The middle of the ramp's texel, never 1 itself, which
                // would wrap round to texel 0.
                float w =
                    vertex >= 0 && vertex < static_cast<int>(weights->size()) ? (*weights)[vertex] : 0.0f;
                // Written so that a NaN fails the comparison and becomes 0.
                w = w > 0.0f ? std::min(w, 1.0f) : 0.0f;
                photoUV = SMUV{(w * 255.0f + 0.5f) / 256.0f, 0.5f};
            }
            corners[k] = SMRasterVertex{x * FScale[0], y * FScale[1], 1.0f, photoUV.u, photoUV.v};
        }
        rasteriser.DrawPolygon(count, corners, source);
    }
}

void SMStandardUVGenerator::BakeAll(SMBitmap *target, SMPolygonMesh *mesh, const SMBitmap *source, int uvSet)
{
    Bake(target, mesh, source, uvSet, 0, mesh != nullptr ? mesh->GetPolygonCount() - 1 : -1);
}
