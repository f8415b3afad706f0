/*
 * Packs lists of models into coded blocks and unpacks them again, one stage at a time: topology,
 * then vertex positions, then one property per call. The topology stage leaves a TCTopologyRef for
 * each model, and the later stages walk its graph and order to arrange their own values. The
 * position stage leaves integer grids that the normal coder also reads, so positions must be
 * handled before normals in both directions. Decoding follows the same stage order, and each stage
 * returns at its first failure, leaving its outputs partly filled.
 */
#include "tcstages.h"

#include "tcbitstream.h"
#include "tctopology.h"

#include <algorithm>
#include <cmath>

namespace {

// Works as a chain: the mesh gives stars, the stars give a graph, and coding the graph gives the
// commands and the order. Everything after that is derived from the graph and order, which stay in
// ref for the later stages, while code collects only what goes into the block.
uint32_t EncodeTopologyModel(TCMesh &mesh, TCTopologyRef &ref, TCTopologyCode &code)
{
    std::vector<TCVertexStar> stars;
    uint32_t result = TCCutManifolds(mesh, stars);
    if (result != TC_OK)
        return result;
    // Set while the graph is built and handed to the connectivity coder, so the two calls must
    // stay in this order.
    int64_t toCode = 0;
    result = TCBuildGraph(stars, mesh.EdgeFlags, ref.Graph, toCode);
    if (result != TC_OK)
        return result;
    stars.clear();
    std::vector<TCCommand> commands;
    if (!TCEncodeConnectivity(ref.Graph, toCode, commands, ref.Order))
        return TCERR_INVALIDGEOMETRY;

    // The classes are kept in two arrangements: byTriangle feeds the polygon edge coder below, and
    // the copy put in coding order goes into the block.
    const std::vector<uint8_t> byTriangle = TCTriangleClasses(ref.Graph, ref.Order, mesh.TriangleCount());
    code.Classes = TCClassesInOrder(ref.Graph, ref.Order, byTriangle);
    // The decoder compares the class count with the triangles it rebuilds and rejects a
    // difference, so a mismatch has to stop the encoding here.
    if (code.Classes.size() != mesh.TriangleCount())
        return TCERR_INVALIDGEOMETRY;
    // Class 3 marks a triangle that is a whole face. Classes 3, 3, 3 need no edge bits, while a
    // single other value makes the whole model carry them. An empty list also counts as all three.
    const bool allThree =
        std::all_of(code.Classes.begin(), code.Classes.end(), [](uint8_t c) { return c == 3; });
    if (!allThree && !TCEncodePolygonEdges(ref.Graph, ref.Order, byTriangle, code.PolygonBits))
        return TCERR_INVALIDGEOMETRY;

    // Reads only the graph and the order, so it can run only after the connectivity has been
    // coded.
    code.SplitPairs = TCEncodeSplitPairs(ref.Graph, ref.Order);
    code.Runs = TCCompactCommands(commands);
    // Real and dummy additions both count, because the decoder needs this total to replay the
    // runs: two ADD and one ADD_DUMMY give 3, and other kinds add nothing. It is separate from the
    // output vertex count, which the decoder gets from the split pairs.
    code.VertexCount = 0;
    for (const TCCommand &c : commands)
        code.VertexCount += c.Kind == TC_COMMAND_ADD || c.Kind == TC_COMMAND_ADD_DUMMY;
    return TC_OK;
}

// Undoes EncodeTopologyModel in the same order: connectivity, split pairs, triangles, then faces.
// It uses up code.Runs on the way. With cornersAsVertices set, an all-triangle model takes a
// shorter path that fills mesh.CornerList directly and skips the slot bookkeeping.
bool DecodeTopologyModel(TCTopologyCode &code, TCTopologyRef &ref, TCMesh &mesh, uint32_t &vertexCount,
                         bool cornersAsVertices)
{
    // When every triangle is a face the faces come with the triangles; given
    // as vertex ids, nothing later reads the slots' corner ids or edge flags.
    const bool allThree =
        std::all_of(code.Classes.begin(), code.Classes.end(), [](uint8_t c) { return c == 3; });
    // Back slots noted while linking spare the later stages' look-ups; the
    // triangles straight from the graph need none.
    const bool slotsOnly = allThree && cornersAsVertices;
    // Stays empty on the short path, where the connectivity decoder is given no place to note back
    // slots.
    std::vector<int32_t> backs;
    if (!TCDecodeConnectivity(code.Runs, code.VertexCount, ref.Graph, ref.Order, slotsOnly,
                              slotsOnly ? nullptr : &backs))
        return false;
    // The commands are spent; their room goes to the triangles.
    code.Runs = std::vector<TCCommandRun>();
    // The result is signed so that a negative value can report failure; it must be tested before
    // it is narrowed to the unsigned vertex count.
    const int64_t outputs = TCDecodeSplitPairs(ref.Graph, ref.Order, code.SplitPairs);
    if (outputs < 0)
        return false;
    vertexCount = static_cast<uint32_t>(outputs);
    if (!TCBuildTriangles(ref.Graph, ref.Order, mesh, allThree, cornersAsVertices, &backs))
        return false;
    // Faces given as vertex ids come without the triangles; each is one
    // triangle then.
    const size_t triangles =
        allThree && cornersAsVertices ? mesh.CornerList.size() / 4 : size_t(mesh.TriangleCount());
    // There must be one class per rebuilt triangle. On the short path a face takes four CornerList
    // entries, so 12 entries mean 3 triangles and exactly 3 classes are accepted.
    if (code.Classes.size() != triangles)
        return false;
    // Every real edge of an all-triangle model is a face edge and its faces
    // came with the triangles; no later stage reads the edge flags, so they
    // are not set, and such a model carries no edge bits.
    if (allThree)
        return code.PolygonBits.empty();
    // May come back empty, in which case the facet step is given null instead of an empty table.
    std::vector<int32_t> reverse;
    if (!TCDecodePolygonEdges(ref.Graph, ref.Order, code.Classes, code.PolygonBits, &reverse, nullptr,
                              &backs))
        return false;
    // Joins triangles into faces, so it needs the polygon edges decoded just above. The triangle
    // list is handed over only when corners are to be given as vertex ids.
    return TCFacetBinding(ref.Graph, ref.Order, mesh.TriangleCount(), mesh.CornerList,
                          reverse.empty() ? nullptr : &reverse,
                          cornersAsVertices ? &mesh.Triangles : nullptr);
}

} // namespace

// Codes every mesh before packing them into one block. The meshes are changed: triangles and edge
// flags are emptied once coded, so a caller who still needs them must copy them first. If a later
// mesh fails, the earlier ones have already been emptied.
uint32_t TCEncodeTopology(std::vector<TCMesh> &meshes, std::vector<TCTopologyRef> &refs,
                          std::vector<uint8_t> &block)
{
    refs.assign(meshes.size(), TCTopologyRef());
    std::vector<TCTopologyCode> codes(meshes.size());
    for (size_t m = 0; m < meshes.size(); ++m) {
        const uint32_t result = EncodeTopologyModel(meshes[m], refs[m], codes[m]);
        if (result != TC_OK)
            return result;
        // From here on the graph and order in refs stand in for the triangle list.
        meshes[m].Triangles.clear();
        meshes[m].EdgeFlags.clear();
    }
    return TCPackTopology(codes, block);
}

// The block decides how many models there are, and the three output lists are resized to match,
// dropping their old contents. Unpacking errors keep their own code, while a model that unpacks
// but cannot be rebuilt gives TC_ERR.
uint32_t TCDecodeTopology(const uint8_t *bytes, size_t length, std::vector<TCMesh> &meshes,
                          std::vector<TCTopologyRef> &refs, std::vector<uint32_t> &vertexCounts,
                          uint64_t vertexBudget, bool cornersAsVertices)
{
    std::vector<TCTopologyCode> codes;
    const uint32_t result = TCUnpackTopology(bytes, length, codes, vertexBudget);
    if (result != TC_OK)
        return result;
    meshes.assign(codes.size(), TCMesh());
    refs.assign(codes.size(), TCTopologyRef());
    vertexCounts.assign(codes.size(), 0);
    for (size_t m = 0; m < codes.size(); ++m)
        if (!DecodeTopologyModel(codes[m], refs[m], meshes[m], vertexCounts[m], cornersAsVertices))
            return TC_ERR;
    return TC_OK;
}

#include "tccolour.h"
#include "tcnormal.h"
#include "tcposition.h"
#include "tcpropindex.h"
#include "tctexcoord.h"

// All models share one cube and one bit count, so equal grid values mean the same position in any
// model. That is why the box is taken over all the positions before the first model is quantised.
// The grids are returned because the normal coder needs the same integers the decoder will see.
uint32_t TCEncodeGeometry(std::vector<TCModelData> &models, std::vector<TCTopologyRef> &refs, uint32_t bits,
                          std::vector<std::vector<int32_t>> &grids, std::vector<uint8_t> &block,
                          TCStageLog &log)
{
    std::vector<std::vector<float>> positions(models.size());
    for (size_t m = 0; m < models.size(); ++m)
        positions[m] = models[m].Positions;
    const TCPositionCube cube = TCPositionBox(positions, refs);
    std::vector<TCPositionCode> codes(models.size());
    grids.assign(models.size(), {});
    for (size_t m = 0; m < models.size(); ++m) {
        if (!TCQuantisePositions(models[m].Positions, bits, cube, grids[m]))
            return TCERR_INVALIDGEOMETRY;
        codes[m].Bits = bits;
        TCEncodePositions(refs[m], grids[m], codes[m]);
        log.Done("geometry");
    }
    return TCWritePositionBlock(codes, cube, block);
}

// Expects refs from the topology stage and OutputVertexCount already set on each model. Every
// model's slice is laid out first, the block is read once for all of them, and only then are the
// positions rebuilt model by model.
uint32_t TCDecodeGeometry(const uint8_t *bytes, size_t length, std::vector<TCModelData> &models,
                          std::vector<TCTopologyRef> &refs, std::vector<std::vector<int32_t>> &grids,
                          TCStageLog &log)
{
    // One coded-value array for all models, as the block holds them.
    std::vector<TCCodedValue> values;
    // Starts with 0 so that model m owns the values from ranges[m] up to ranges[m + 1]. With 5 and
    // 3 values the list is 0, 5, 8, and model 1 reads 3 values starting at 5.
    std::vector<size_t> ranges(1, 0);
    for (size_t m = 0; m < models.size(); ++m) {
        TCPositionTemplate(refs[m], values);
        ranges.push_back(values.size());
    }
    TCPositionCube cube;
    std::vector<uint32_t> bits;
    const uint32_t result = TCReadPositionBlock(bytes, length, ranges, bits, values, cube);
    if (result != TC_OK)
        return result;
    grids.assign(models.size(), {});
    for (size_t m = 0; m < models.size(); ++m) {
        if (!TCDecodePositions(refs[m], values.data() + ranges[m], ranges[m + 1] - ranges[m],
                               models[m].OutputVertexCount, grids[m]))
            return TC_ERR;
        // Uses the bits and cube read from the block, so the caller supplies no precision.
        TCDequantisePositions(grids[m], bits[m], cube, models[m].Positions);
        log.Done("geometry");
    }
    return TC_OK;
}

namespace {

// Pointers into one model's fields, letting shared code handle any property. Writing through them
// changes the model, and a view is valid only while that model stays where it is.
struct PropertyView
{
    bool *Has;
    std::vector<float> *Values;
    std::vector<int32_t> *Index;
    int Components;
    uint32_t Kind;
};

PropertyView ViewOf(TCProperty property, TCModelData &model)
{
    switch (property) {
    case TCProperty::Colours:
        return {&model.HasColours, &model.Colours, &model.ColourIndex, 3, TC_KIND_COLOURS};
    case TCProperty::Normals:
        return {&model.HasNormals, &model.Normals, &model.NormalIndex, 3, TC_KIND_NORMALS};
    default:
        return {&model.HasTexCoords, &model.TexCoords, &model.TexCoordIndex, 2, TC_KIND_TEXCOORDS};
    }
}

// Codes one property for all models. Where data[m] is empty, values are coded per vertex;
// otherwise they follow the index runs. A model without the property still keeps a default entry
// in codes, so entries in the block line up with model numbers. Colours use all three bit counts,
// the other properties only bits[0].
uint32_t EncodeValues(TCProperty property, std::vector<TCModelData> &models, std::vector<TCTopologyRef> &refs,
                      const std::vector<TCIndexData> &data, const std::vector<std::vector<int32_t>> &grids,
                      const uint32_t bits[3], std::vector<uint8_t> &block, TCStageLog &log)
{
    const size_t count = models.size();
    if (property == TCProperty::Colours) {
        std::vector<TCColourCode> codes(count);
        for (size_t m = 0; m < count; ++m) {
            if (models[m].HasColours) {
                std::vector<int32_t> grid;
                if (!TCQuantiseColours(models[m].Colours, bits, grid))
                    return TCERR_INVALIDGEOMETRY;
                std::copy(bits, bits + 3, codes[m].Bits);
                if (data[m].Empty())
                    TCEncodeVertexColours(refs[m], grid, codes[m]);
                else
                    TCEncodeRunColours(refs[m], data[m], grid, codes[m]);
            }
            log.Done("color");
        }
        return TCWriteColourBlock(codes, block);
    }
    if (property == TCProperty::TexCoords) {
        std::vector<TCTexCoordCode> codes(count);
        for (size_t m = 0; m < count; ++m) {
            if (models[m].HasTexCoords) {
                TCTexCoordCode &c = codes[m];
                // Unlike the position cube, this box belongs to one model and is stored with its
                // code.
                c.Square = TCTexCoordBox(models[m].TexCoords);
                c.Bits = bits[0];
                std::vector<int32_t> grid;
                if (!TCQuantiseTexCoords(models[m].TexCoords, c.Bits, c.Square, grid))
                    return TCERR_INVALIDGEOMETRY;
                if (data[m].Empty())
                    TCEncodeVertexTexCoords(refs[m], grid, c);
                else
                    TCEncodeRunTexCoords(refs[m], data[m], grid, c);
            }
            log.Done("texture");
        }
        return TCWriteTexCoordBlock(codes, block);
    }
    // One table serves every model, since they all share the same precision here.
    TCNormalTable table;
    table.Build(bits[0]);
    std::vector<TCNormalCode> codes(count);
    for (size_t m = 0; m < count; ++m) {
        if (models[m].HasNormals) {
            // Normals have no separate quantising step that can refuse bad input, so one NaN or
            // infinite component fails the call here.
            for (float f : models[m].Normals)
                if (!std::isfinite(f))
                    return TCERR_INVALIDGEOMETRY;
            if (data[m].Empty())
                TCEncodeVertexNormals(refs[m], table, grids[m], models[m].Normals, codes[m]);
            else
                TCEncodeRunNormals(refs[m], data[m], table, grids[m], models[m].Normals, codes[m]);
        }
        log.Done("normal");
    }
    return TCWriteNormalBlock(codes, block);
}

} // namespace

// Writes an index block only if at least one model has the property with a non-empty index;
// otherwise indexBlock is left empty. The indices must be coded before the values, because that
// fills data, which decides how each model's values are coded.
uint32_t TCEncodeProperty(TCProperty property, std::vector<TCModelData> &models,
                          std::vector<TCTopologyRef> &refs, const std::vector<std::vector<int32_t>> &grids,
                          const uint32_t bits[3], std::vector<uint8_t> &indexBlock,
                          std::vector<uint8_t> &valueBlock, TCStageLog &log)
{
    const size_t count = models.size();
    std::vector<TCIndexData> data(count);
    bool anyIndex = false;
    for (TCModelData &model : models) {
        const PropertyView view = ViewOf(property, model);
        anyIndex = anyIndex || (*view.Has && !view.Index->empty());
    }
    indexBlock.clear();
    if (anyIndex) {
        // Sized for all models even if only one is indexed. With two models and an index only on
        // the second, model 0 keeps an empty data entry and is coded per vertex, while model 1 is
        // coded by runs.
        std::vector<TCPropIndexCode> codes(count);
        uint32_t kind = 0;
        for (size_t m = 0; m < count; ++m) {
            PropertyView view = ViewOf(property, models[m]);
            kind = view.Kind;
            if (*view.Has && !view.Index->empty() &&
                !TCEncodePropIndices(refs[m].Graph, refs[m].Order, *view.Index, *view.Values, view.Components,
                                     codes[m], data[m]))
                return TCERR_INVALIDGEOMETRY;
            log.Done("propIndex");
        }
        const uint32_t result = TCWritePropIndexBlock(codes, kind, indexBlock);
        if (result != TC_OK)
            return result;
    }
    return EncodeValues(property, models, refs, data, grids, bits, valueBlock, log);
}

// Mirrors TCEncodeProperty: the indices come first, if there are any, then the values. A null
// indexBytes means no model is indexed, so every data entry stays empty and all values are read
// per vertex. The grids are used only for normals and must be those from the position stage.
uint32_t TCDecodeProperty(TCProperty property, const uint8_t *indexBytes, size_t indexLength,
                          const uint8_t *valueBytes, size_t valueLength, std::vector<TCModelData> &models,
                          std::vector<TCTopologyRef> &refs, const std::vector<std::vector<int32_t>> &grids,
                          TCStageLog &log)
{
    const size_t count = models.size();
    std::vector<TCIndexData> data(count);
    if (indexBytes != nullptr) {
        std::vector<TCPropIndexCode> codes(count);
        // The block reader is given the size of each model's neighbour list, which is why the
        // topology must be decoded first.
        std::vector<uint64_t> slots(count);
        for (size_t m = 0; m < count; ++m)
            slots[m] = refs[m].Graph.Neighbours.size();
        const uint32_t result =
            TCReadPropIndexBlock(indexBytes, indexLength, ViewOf(property, models[0]).Kind, codes, slots);
        if (result != TC_OK)
            return result;
        for (size_t m = 0; m < count; ++m) {
            if (!TCDecodePropIndices(refs[m].Graph, refs[m].Order, models[m].Mesh.TriangleCount(), codes[m],
                                     data[m]))
                return TC_ERR;
            log.Done("propIndex");
        }
    }
    // Each model's count follows its binding: with 8 output vertices and no index it is 8, and
    // with an index giving 11 unique runs it is 11.
    std::vector<uint64_t> maxCounts(count);
    for (size_t m = 0; m < count; ++m)
        maxCounts[m] = data[m].Empty() ? models[m].OutputVertexCount : data[m].UniqueRuns.size();
    // A model whose values are bound per corner keeps its per-corner numbers.
    const auto finish = [&](size_t m) {
        // Called only after a model's values have decoded, so the property flag is not raised for
        // a model that failed or that has no values in the block.
        PropertyView view = ViewOf(property, models[m]);
        *view.Has = true;
        if (!data[m].Empty())
            *view.Index = data[m].CornerProperties;
    };

    if (property == TCProperty::Colours) {
        std::vector<TCColourCode> codes(count);
        const uint32_t result = TCReadColourBlock(valueBytes, valueLength, codes, maxCounts);
        if (result != TC_OK)
            return result;
        for (size_t m = 0; m < count; ++m) {
            // A count of zero means the block holds no colours for this model; its flag and arrays
            // are left as they were.
            if (codes[m].Count() > 0) {
                std::vector<int32_t> grid;
                const bool ok = data[m].Empty() ? TCDecodeVertexColours(refs[m], codes[m],
                                                                        models[m].OutputVertexCount, grid)
                                                : TCDecodeRunColours(refs[m], data[m], codes[m], grid);
                if (!ok)
                    return TC_ERR;
                // The precision comes from the model's own code, so models in one block may
                // differ.
                TCDequantiseColours(grid, codes[m].Bits, models[m].Colours);
                finish(m);
            }
            log.Done("color");
        }
        return TC_OK;
    }
    if (property == TCProperty::TexCoords) {
        std::vector<TCTexCoordCode> codes(count);
        const uint32_t result = TCReadTexCoordBlock(valueBytes, valueLength, codes, maxCounts);
        if (result != TC_OK)
            return result;
        for (size_t m = 0; m < count; ++m) {
            if (codes[m].Count() > 0) {
                std::vector<int32_t> grid;
                const bool ok = data[m].Empty() ? TCDecodeVertexTexCoords(refs[m], codes[m],
                                                                          models[m].OutputVertexCount, grid)
                                                : TCDecodeRunTexCoords(refs[m], data[m], codes[m], grid);
                if (!ok)
                    return TC_ERR;
                TCDequantiseTexCoords(grid, codes[m].Bits, codes[m].Square, models[m].TexCoords);
                finish(m);
            }
            log.Done("texture");
        }
        return TC_OK;
    }
    std::vector<TCNormalCode> codes(count);
    const uint32_t result = TCReadNormalBlock(valueBytes, valueLength, codes, maxCounts);
    if (result != TC_OK)
        return result;
    TCNormalTable table;
    for (size_t m = 0; m < count; ++m) {
        // Models without normals are skipped before the table is touched, so they do not affect
        // the precision carried to the next model.
        if (!codes[m].Indices.empty()) {
            // The table follows each model's precision; 0 keeps the current one.
            if (codes[m].Bits != 0 && codes[m].Bits != table.GetBits()) {
                // The limit is checked before building, so a damaged block cannot ask for a table
                // of excessive size. Bits of 8, 0, 10 over three models build at 8, reuse that
                // table, then rebuild at 10.
                if (codes[m].Bits > TC_MAX_NORMAL_BITS)
                    return TC_ERR;
                table.Build(codes[m].Bits);
            }
            // Catches a block whose first model with normals gives 0 bits, when there is no
            // earlier table to keep.
            if (table.GetBits() == 0)
                return TC_ERR;
            // Normals are written straight into the model from the table, with no dequantising
            // step afterwards.
            const bool ok =
                data[m].Empty()
                    ? TCDecodeVertexNormals(refs[m], table, grids[m], codes[m], models[m].OutputVertexCount,
                                            models[m].Normals)
                    : TCDecodeRunNormals(refs[m], data[m], table, grids[m], codes[m], models[m].Normals);
            if (!ok)
                return TC_ERR;
            finish(m);
        }
        log.Done("normal");
    }
    return TC_OK;
}
