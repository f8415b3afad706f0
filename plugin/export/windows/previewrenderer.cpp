#include "previewrenderer.h"

#include "matrix4.h"
#include "meshobject.h"
#include "texturenodes.h"
#include "worldcontainer.h"

#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

struct CFlatTriangle
{
    QPointF Corner[3];
    float Depth;
    float Light;
};

void CollectTriangles(CMeshObject &mesh, float scaleX, float scaleY, float centreX, float centreY,
                      std::vector<CFlatTriangle> &out)
{
    const float *vertices = mesh.GetVertices();
    const CMeshTriangle *triangles = mesh.GetPolygons();
    const int32_t vertexCount = mesh.GetVertexCount();
    if (!vertices || !triangles || vertexCount <= 0)
        return;
    const CMatrix4 &matrix = mesh.WorldMatrix();
    std::vector<CVector3> moved(static_cast<size_t>(vertexCount));
    for (int32_t i = 0; i < vertexCount; ++i)
        matrix.TransformPoint(CVector3(vertices[3 * i], vertices[3 * i + 1], vertices[3 * i + 2]),
                              moved[static_cast<size_t>(i)]);
    for (int32_t t = 0; t < mesh.GetPolygonCount(); ++t) {
        const uint32_t *index = triangles[t].Index;
        if (!index)
            continue;
        if (index[0] >= uint32_t(vertexCount) || index[1] >= uint32_t(vertexCount) ||
            index[2] >= uint32_t(vertexCount))
            continue;
        const CVector3 &a = moved[index[0]], &b = moved[index[1]], &c = moved[index[2]];
        const float ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
        const float vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
        const float nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
        const float length = std::sqrt(nx * nx + ny * ny + nz * nz);
        CFlatTriangle flat;
        const CVector3 *corners[3] = {&a, &b, &c};
        for (int k = 0; k < 3; ++k)
            flat.Corner[k] = QPointF(centreX + corners[k]->x * scaleX, centreY - corners[k]->y * scaleY);
        flat.Depth = a.z + b.z + c.z;
        flat.Light = length > 0 ? 0.3f + 0.7f * std::fabs(nz) / length : 0.3f;
        out.push_back(flat);
    }
}

} // namespace

void CFlatPreviewRenderer::Draw(CWorldContainer &world, float viewWidth, float viewHeight, QImage &image)
{
    uint32_t background = ZWINDOWS_NO_BACKGROUND;
    if (CBackgroundNode *node = world.GetBackground())
        background = node->GetColour() & 0xFFFFFFu;
    image.fill(QColor::fromRgb(0xFF000000u | background));
    if (viewWidth <= 0 || viewHeight <= 0 || image.isNull())
        return;
    const float scaleX = image.width() / viewWidth;
    const float scaleY = image.height() / viewHeight;
    std::vector<CFlatTriangle> triangles;
    if (CChunkNode *objects = world.GetObjectContainer()) {
        CChunkNode *first = objects->GetFirstChild();
        for (CChunkNode *n = first; n; n = n->GetNextInTree(first)) {
            if (!n->HasTag(ZWORLD_TAG_MESH))
                continue;
            auto *mesh = static_cast<CMeshObject *>(n);
            if (!mesh->IsHidden())
                CollectTriangles(*mesh, scaleX, scaleY, image.width() * 0.5f, image.height() * 0.5f,
                                 triangles);
        }
    }
    // The viewer looks down -z from +z: the farthest (lowest z) first.
    std::sort(triangles.begin(), triangles.end(),
              [](const CFlatTriangle &p, const CFlatTriangle &q) { return p.Depth < q.Depth; });
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    const int r = ZWINDOWS_MESH_COLOUR >> 16 & 0xFF, g = ZWINDOWS_MESH_COLOUR >> 8 & 0xFF,
              b = ZWINDOWS_MESH_COLOUR & 0xFF;
    for (const CFlatTriangle &triangle : triangles) {
        painter.setBrush(QColor(int(r * triangle.Light), int(g * triangle.Light), int(b * triangle.Light)));
        painter.drawPolygon(triangle.Corner, 3);
    }
}

void DrawPreviewFrame(CWorldContainer &world, CPreviewRenderer &renderer, const CMatrix4 &pan,
                      const CMatrix4 &orientation, float zoom, float fitSize, QImage &image)
{
    const float m = static_cast<float>(std::max(image.width(), image.height()));
    if (m < 1)
        return;
    const float viewWidth = image.width() / m, viewHeight = image.height() / m;
    const float s = viewWidth * zoom / fitSize;
    CMatrix4 scale;
    scale.SetScale(CVector3(s, s, s));
    CMatrix4 scaled, matrix;
    scale.Multiply(scaled, orientation);
    pan.Multiply(matrix, scaled);
    world.SetNodeMatrix(matrix.m);
    renderer.Draw(world, viewWidth, viewHeight, image);
}
