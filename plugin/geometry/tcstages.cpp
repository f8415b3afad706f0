#include "tcstages.h"

#include "tcbitstream.h"
#include "tctopology.h"

#include <algorithm>

namespace {

uint32_t EncodeTopologyModel(TCMesh &mesh, TCTopologyRef &ref, TCTopologyCode &code)
{
    std::vector<TCVertexStar> stars;
    uint32_t result = TCCutManifolds(mesh, stars);
    if (result != TC_OK)
        return result;
    int64_t toCode = 0;
    result = TCBuildGraph(stars, mesh.EdgeFlags, ref.Graph, toCode);
    if (result != TC_OK)
        return result;
    stars.clear();
    std::vector<TCCommand> commands;
    if (!TCEncodeConnectivity(ref.Graph, toCode, commands, ref.Order))
        return TCERR_INVALIDGEOMETRY;

    const std::vector<uint8_t> byTriangle = TCTriangleClasses(ref.Graph, ref.Order, mesh.TriangleCount());
    code.Classes = TCClassesInOrder(ref.Graph, ref.Order, byTriangle);
    if (code.Classes.size() != mesh.TriangleCount())
        return TCERR_INVALIDGEOMETRY;
    const bool allThree =
        std::all_of(code.Classes.begin(), code.Classes.end(), [](uint8_t c) { return c == 3; });
    if (!allThree && !TCEncodePolygonEdges(ref.Graph, ref.Order, byTriangle, code.PolygonBits))
        return TCERR_INVALIDGEOMETRY;

    code.SplitPairs = TCEncodeSplitPairs(ref.Graph, ref.Order);
    code.Runs = TCCompactCommands(commands);
    code.VertexCount = 0;
    for (const TCCommand &c : commands)
        code.VertexCount += c.Kind == TC_COMMAND_ADD || c.Kind == TC_COMMAND_ADD_DUMMY;
    return TC_OK;
}

bool DecodeTopologyModel(const TCTopologyCode &code, TCTopologyRef &ref, TCMesh &mesh, uint32_t &vertexCount)
{
    const std::vector<TCCommand> commands = TCExpandCommandRuns(code.Runs);
    if (!TCDecodeConnectivity(commands, code.VertexCount, ref.Graph, ref.Order))
        return false;
    const int64_t outputs = TCDecodeSplitPairs(ref.Graph, ref.Order, code.SplitPairs);
    if (outputs < 0)
        return false;
    vertexCount = static_cast<uint32_t>(outputs);
    if (!TCBuildTriangles(ref.Graph, ref.Order, mesh))
        return false;
    if (code.Classes.size() != mesh.TriangleCount())
        return false;
    if (!TCDecodePolygonEdges(ref.Graph, ref.Order, code.Classes, code.PolygonBits))
        return false;
    return TCFacetBinding(ref.Graph, ref.Order, mesh.TriangleCount(), mesh.CornerList);
}

} // namespace

uint32_t TCEncodeTopology(std::vector<TCMesh> &meshes, std::vector<TCTopologyRef> &refs,
                          std::vector<uint8_t> &block)
{
    refs.assign(meshes.size(), TCTopologyRef());
    std::vector<TCTopologyCode> codes(meshes.size());
    for (size_t m = 0; m < meshes.size(); ++m) {
        const uint32_t result = EncodeTopologyModel(meshes[m], refs[m], codes[m]);
        if (result != TC_OK)
            return result;
        meshes[m].Triangles.clear();
        meshes[m].EdgeFlags.clear();
    }
    return TCPackTopology(codes, block);
}

uint32_t TCDecodeTopology(const uint8_t *bytes, size_t length, std::vector<TCMesh> &meshes,
                          std::vector<TCTopologyRef> &refs, std::vector<uint32_t> &vertexCounts)
{
    std::vector<TCTopologyCode> codes;
    const uint32_t result = TCUnpackTopology(bytes, length, codes);
    if (result != TC_OK)
        return result;
    meshes.assign(codes.size(), TCMesh());
    refs.assign(codes.size(), TCTopologyRef());
    vertexCounts.assign(codes.size(), 0);
    for (size_t m = 0; m < codes.size(); ++m)
        if (!DecodeTopologyModel(codes[m], refs[m], meshes[m], vertexCounts[m]))
            return TC_ERR;
    return TC_OK;
}
