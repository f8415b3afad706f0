/*
 * Turns face sets into coded blocks and back. TCEncodeModel converts each face set to triangles
 * with edge flags and property arrays, then codes topology first, because the graph and visiting
 * order it yields are handed to the position and property coders. TCDecodeModel runs topology,
 * positions and properties in the same order and builds the face sets at the end. Both sides share
 * fixed block slots: 0 positions, 1 topology, 2 to 7 pairs of values and index for colours,
 * texture coordinates and normals, and 8 the header. The progress tables follow the order of these
 * stages.
 */
#include "tcmodel.h"

#include "tcbitstream.h"
#include "tcnormal.h"

#include <algorithm>
#include <cmath>

namespace {

// Writer and reader of the crease angle must use the same constant. An angle of 0.5 is stored as
// 0.5 / 3.141592653 * 255 = 40.58, cut to 40, and comes back as about 0.4928.
constexpr double TC_HEADER_PI = 3.141592653;

// Position of every triangle corner in coordIndex, by fan triangulation.
uint32_t Triangulate(const std::vector<int32_t> &coordIndex, TCModelData &model)
{
    TCMesh &mesh = model.Mesh;
    TCTriangulation &tri = model.Triangulation;
    int32_t face = 0;
    size_t start = 0;
    std::vector<int32_t> corners;
    const auto emitFace = [&](size_t end) -> uint32_t {
        // corners: positions start .. end-1
        const size_t k = end - start;
        // A face that names the same position twice is refused. The check compares every pair, so
        // its cost grows with the square of the corner count.
        for (size_t a = start; a < end; ++a)
            for (size_t b = a + 1; b < end; ++b)
                if (coordIndex[a] == coordIndex[b])
                    return TCERR_INVALIDGEOMETRY;
        // Fan around the first corner. A quad at positions 0 to 3 gives the triangles (0, 1, 2)
        // and (0, 2, 3) with edge flags 1 1 0 and 0 1 1. Flag j belongs to the edge from corner j
        // to the next one, so the diagonal between 0 and 2 is cleared in both triangles.
        for (size_t i = 1; i + 1 < k; ++i) {
            const int32_t p[3] = {int32_t(start), int32_t(start + i), int32_t(start + i + 1)};
            tri.CornerPositions.insert(tri.CornerPositions.end(), p, p + 3);
            tri.Faces.push_back(face);
            // What was the closing edge of the previous triangle turns out to be a diagonal once
            // another triangle follows.
            if (i > 1)
                mesh.EdgeFlags.back() = 0;
            mesh.EdgeFlags.push_back(i == 1 ? 1 : 0);
            mesh.EdgeFlags.push_back(1);
            mesh.EdgeFlags.push_back(1);
            mesh.TriangleFaces.push_back(face);
        }
        ++face;
        return TC_OK;
    };
    for (size_t i = 0; i < coordIndex.size(); ++i) {
        if (coordIndex[i] != -1)
            continue;
        // Two -1 in a row also end up here, as a face without corners.
        if (i - start < 3)
            return TCERR_INVALIDGEOMETRY;
        const uint32_t result = emitFace(i);
        if (result != TC_OK)
            return result;
        // Positions count the -1 entries too, so they index coordIndex and any property index list
        // laid out like it.
        start = i + 1;
    }
    // The last face may lack its closing -1.
    if (coordIndex.size() - start >= 3)
        return emitFace(coordIndex.size());
    return TC_OK;
}

// Property numbers of every triangle corner through an index list.
uint32_t MapCorners(const std::vector<int32_t> &index, const std::vector<int32_t> &cornerPositions,
                    uint32_t count, std::vector<int32_t> &out)
{
    out.resize(cornerPositions.size());
    for (size_t c = 0; c < cornerPositions.size(); ++c) {
        const size_t p = size_t(cornerPositions[c]);
        // The sign is tested before the unsigned comparison. The list may be shorter than
        // coordIndex as long as it reaches every triangle corner.
        if (p >= index.size() || index[p] < 0 || uint32_t(index[p]) >= count) {
            // A failed mapping leaves no half-filled list behind.
            out.clear();
            return TCERR_INVALIDGEOMETRY;
        }
        out[c] = index[p];
    }
    return TC_OK;
}

// Values and optional index list of one property; `perVertex` must be set
// for the property to be coded at all.
uint32_t TakeProperty(const TCDataNode *node, bool perVertex, const std::vector<int32_t> &index,
                      uint32_t positionCount, const TCModelData &model, bool &has, std::vector<float> &values,
                      std::vector<int32_t> &cornerIndex)
{
    has = false;
    // A property that is absent, empty or not per vertex is no error: it is left out and `has`
    // stays false.
    if (node == nullptr || node->values.empty() || !perVertex)
        return TC_OK;
    values = node->values;
    // Cuts off a trailing incomplete tuple: 7 floats of 3 components count as 2 tuples, so 6
    // floats stay.
    values.resize(size_t(node->GetCount()) * node->GetComponents());
    // Without an index list the values run parallel to the positions, so the counts must be equal.
    // cornerIndex then stays empty, which is how later steps recognise this case.
    if (index.empty()) {
        if (node->GetCount() != positionCount)
            return TCERR_INVALIDGEOMETRY;
    } else if (MapCorners(index, model.Triangulation.CornerPositions, node->GetCount(), cornerIndex) !=
               TC_OK) {
        return TCERR_INVALIDGEOMETRY;
    }
    // Set only after all checks, so a property that failed is not marked as present.
    has = true;
    return TC_OK;
}

// The new node starts with one reference, which passes to the face set that stores the pointer;
// the face set drops it in FreeContent.
template <typename Node> Node *MakeNode(const std::vector<float> &values)
{
    Node *node = new Node();
    node->values = values;
    return node;
}

// Looks up a property number for each corner id in the list and keeps the -1 face ends. The list
// must still hold corner ids, so this has to run before CornersToVertices replaces them.
std::vector<int32_t> IndexFromCorners(const std::vector<int32_t> &cornerList,
                                      const std::vector<int32_t> &byCorner)
{
    std::vector<int32_t> index(cornerList.size());
    for (size_t i = 0; i < cornerList.size(); ++i)
        index[i] = cornerList[i] < 0 ? -1 : byCorner[cornerList[i]];
    return index;
}

// Output vertex numbers in place of the corner ids of the corner list; the
// triangles, which only served that, are released.
void CornersToVertices(TCModelData &model)
{
    const std::vector<int32_t> &vertexOf = model.Mesh.Triangles;
    for (int32_t &c : model.Mesh.CornerList)
        c = c < 0 ? -1 : vertexOf[size_t(c)];
    // Assigning a new vector gives the memory back, which clear() would not do. The reference
    // above sees the emptied vector, so the loop has to come first.
    model.Mesh.Triangles = std::vector<int32_t>();
    // Records that the list now holds vertex numbers; a second pass would take those for corner
    // ids.
    model.CornersAreVertices = true;
}

// Deletes the face sets whatever their reference count, so it suits only models that nobody else
// holds yet. Their destructor releases the child nodes.
void FreeModels(std::vector<TCIndexedFaceSet *> &models)
{
    for (TCIndexedFaceSet *m : models)
        delete m;
    models.clear();
}

} // namespace

namespace {

// Running sums turned into percentages of the final sum.
std::vector<float> Normalise(std::vector<double> sums)
{
    std::vector<float> table(sums.size());
    // The sums never fall, so the last one is the total. Sums of 0, 1 and 4 become 0, 25 and 100;
    // a total of 0 gives a table of zeros instead of a division by zero.
    const double total = sums.empty() ? 0.0 : sums.back();
    for (size_t i = 0; i < sums.size(); ++i)
        table[i] = i == 0 || total <= 0.0 ? 0.0f : static_cast<float>(sums[i] / total * 100.0);
    return table;
}

uint32_t DataCount(const TCDataNode *node)
{
    return node == nullptr ? 0 : node->GetCount();
}

} // namespace

// Adds up an estimated cost for each stage of TCEncodeModel, item by item and within an item model
// by model, the order in which the stages finish. Item 0 is the conversion, item 1 the topology
// with its five stages, then come positions, colours, normals and texture coordinates, each
// property with its values before its index.
std::vector<float> TCBuildEncodeProgress(const std::vector<TCIndexedFaceSet *> &models)
{
    static constexpr int STEPS[9] = {1, 5, 1, 1, 1, 1, 1, 1, 1};
    static constexpr double FACTORS[9] = {0.1, 1.0, 0.6, 0.7, 0.4, 0.7, 0.4, 0.6, 0.4};
    std::vector<double> sums = {0.0};
    double sum = 0.0;
    for (int item = 0; item < 9; ++item) {
        for (const TCIndexedFaceSet *m : models) {
            const double amounts[9] = {1.0,
                                       double(m->coordIndex.size()),
                                       double(DataCount(m->coord)),
                                       double(DataCount(m->color)),
                                       double(m->colorIndex.size()),
                                       double(DataCount(m->normal)),
                                       double(m->normalIndex.size()),
                                       double(DataCount(m->texCoord)),
                                       double(m->texCoordIndex.size())};
            // An empty list adds no entry at all, so the table's length depends on what the models
            // carry.
            if (amounts[item] == 0.0)
                continue;
            for (int step = 0; step < STEPS[item]; ++step) {
                // The five topology steps share the item's cost equally. For 16 index entries each
                // step adds 16 * 0.2 * 1.0 = 3.2, together 16.
                sum += amounts[item] * (item == 1 ? 0.2 : 1.0) * FACTORS[item];
                sums.push_back(sum);
            }
        }
    }
    return Normalise(sums);
}

// Block slots and work items are numbered differently: slot 0 holds positions but slot 1,
// topology, is decoded first, and normals come before texture coordinates in the work though after
// them in the slots.
std::array<bool, 9> TCSelectDecodeProgress(const std::array<TCBlockView, 9> &blocks)
{
    // Work item of each block type (index = type - 1).
    static constexpr int ITEM_OF_TYPE[8] = {1, 0, 2, 3, 6, 7, 4, 5};
    std::array<bool, 9> items = {};
    for (size_t slot = 0; slot < 8; ++slot)
        if (blocks[slot].Bytes != nullptr)
            items[ITEM_OF_TYPE[slot]] = true;
    // Building the face sets is always needed and has no block of its own. The header in slot 8
    // does not count as work.
    items[8] = true;
    return items;
}

// Every stage is weighted by the model's vertex count. One model of 100 vertices with items 0, 1
// and 8 gives running sums of 0, 15, 40, 55, 70, 85, 100, 160 and 170, which Normalise turns into
// percentages.
std::vector<float> TCBuildDecodeProgress(const std::array<bool, 9> &items,
                                         const std::vector<uint32_t> &vertexCounts)
{
    static constexpr int STEPS[9] = {6, 1, 1, 1, 1, 1, 1, 1, 1};
    // Shares of the six topology stages that TCDecodeModel logs; they add up to 1, so the factor
    // of item 0 still states its whole cost.
    static constexpr double FIRST_WEIGHTS[6] = {0.15, 0.25, 0.15, 0.15, 0.15, 0.15};
    static constexpr double FACTORS[9] = {1.0, 0.6, 0.7, 0.4, 0.7, 0.4, 0.6, 0.4, 0.1};
    std::vector<double> sums = {0.0};
    double sum = 0.0;
    for (int item = 0; item < 9; ++item) {
        if (!items[item])
            continue;
        for (uint32_t count : vertexCounts)
            for (int step = 0; step < STEPS[item]; ++step) {
                sum += double(count) * (item == 0 ? FIRST_WEIGHTS[step] : 1.0) * FACTORS[item];
                sums.push_back(sum);
            }
    }
    return Normalise(sums);
}

// Bits for the three components that TCFaceSetToMesh produces, of which the first is brightness
// and never gets fewer bits than the other two. Selectors other than 5, 7 and 8 get 7, 6 and 6.
void TCColourBits(uint32_t selector, uint32_t bits[3])
{
    switch (selector) {
    case 5:
        bits[0] = 6, bits[1] = 5, bits[2] = 5;
        break;
    case 7:
        bits[0] = 8, bits[1] = 7, bits[2] = 7;
        break;
    case 8:
        bits[0] = 8, bits[1] = 8, bits[2] = 8;
        break;
    default:
        bits[0] = 7, bits[1] = 6, bits[2] = 6;
        break;
    }
}

// Copies all it needs, so the face set may release its arrays afterwards. Triangulation has to
// come first, because positions and properties are both mapped through the corner positions it
// finds.
uint32_t TCFaceSetToMesh(const TCIndexedFaceSet &faceSet, TCModelData &model)
{
    model = TCModelData();
    if (faceSet.coord == nullptr || faceSet.coord->GetCount() < 3 || faceSet.coordIndex.size() < 3)
        return TCERR_INVALIDGEOMETRY;
    uint32_t result = Triangulate(faceSet.coordIndex, model);
    if (result != TC_OK)
        return result;
    const uint32_t positionCount = faceSet.coord->GetCount();
    // Also refuses negative entries other than -1, which Triangulate takes for ordinary corners.
    result = MapCorners(faceSet.coordIndex, model.Triangulation.CornerPositions, positionCount,
                        model.Mesh.Triangles);
    if (result != TC_OK)
        return result;
    // Takes whole positions only, leaving out an incomplete one at the end.
    model.Positions.assign(faceSet.coord->values.begin(),
                           faceSet.coord->values.begin() + 3 * size_t(positionCount));

    result = TakeProperty(faceSet.color, faceSet.colorPerVertex == 1, faceSet.colorIndex, positionCount,
                          model, model.HasColours, model.Colours, model.ColourIndex);
    if (result != TC_OK)
        return result;
    // RGB to YIQ, in place, which is why the three inputs are read before the first is
    // overwritten. Pure red (1, 0, 0) becomes (0.2989, 0.5959, 0.2113).
    for (size_t i = 0; model.HasColours && i + 2 < model.Colours.size(); i += 3) {
        const double r = model.Colours[i], g = model.Colours[i + 1], b = model.Colours[i + 2];
        model.Colours[i] = static_cast<float>(0.2989 * r + 0.5866 * g + 0.1144 * b);
        model.Colours[i + 1] = static_cast<float>(0.5959 * r - 0.2741 * g - 0.3218 * b);
        model.Colours[i + 2] = static_cast<float>(0.2113 * r - 0.5227 * g + 0.3113 * b);
    }
    result = TakeProperty(faceSet.normal, faceSet.normalPerVertex == 1, faceSet.normalIndex, positionCount,
                          model, model.HasNormals, model.Normals, model.NormalIndex);
    if (result != TC_OK)
        return result;
    // Texture coordinates have no per-vertex switch, so they are taken whenever they are there.
    return TakeProperty(faceSet.texCoord, true, faceSet.texCoordIndex, positionCount, model,
                        model.HasTexCoords, model.TexCoords, model.TexCoordIndex);
}

// Fills a fresh face set: its child pointers are overwritten without being released. The model is
// used up on the way, as its positions and corner list are moved out.
void TCMeshToFaceSet(TCModelData &model, TCIndexedFaceSet &faceSet)
{
    faceSet.coord = new TCCoordinateNode();
    faceSet.coord->values = std::move(model.Positions);
    if (model.HasColours) {
        std::vector<float> rgb(model.Colours.size());
        // YIQ back to RGB. The red of the forward example returns as 0.2989 + 0.5698 + 0.1312 =
        // 0.9999; rounding and quantisation can push a component outside 0..1, hence the clamps.
        for (size_t i = 0; i + 2 < model.Colours.size(); i += 3) {
            const double y = model.Colours[i], in = model.Colours[i + 1], q = model.Colours[i + 2];
            float c[3] = {static_cast<float>(y + 0.9562 * in + 0.621 * q),
                          static_cast<float>(y - 0.2717 * in - 0.6485 * q),
                          static_cast<float>(y - 1.1053 * in + 1.702 * q)};
            for (float &v : c)
                v = v >= 1.0f ? 1.0f : v;
            for (float &v : c)
                v = v <= 0.0f ? 0.0f : v;
            std::copy(c, c + 3, rgb.begin() + static_cast<std::ptrdiff_t>(i));
        }
        faceSet.color = MakeNode<TCColorNode>(rgb);
        // An empty index list tells a reader that the colours run parallel to the positions, the
        // same rule that TakeProperty applies when encoding.
        if (!model.ColourIndex.empty())
            faceSet.colorIndex = IndexFromCorners(model.Mesh.CornerList, model.ColourIndex);
    }
    if (model.HasNormals) {
        faceSet.normal = MakeNode<TCNormalNode>(model.Normals);
        if (!model.NormalIndex.empty())
            faceSet.normalIndex = IndexFromCorners(model.Mesh.CornerList, model.NormalIndex);
    }
    if (model.HasTexCoords) {
        faceSet.texCoord = MakeNode<TCTextureCoordinateNode>(model.TexCoords);
        if (!model.TexCoordIndex.empty())
            faceSet.texCoordIndex = IndexFromCorners(model.Mesh.CornerList, model.TexCoordIndex);
    }
    // The corner list is needed no more: it becomes the position index list
    // where it stands.
    if (!model.CornersAreVertices)
        CornersToVertices(model);
    faceSet.coordIndex = std::move(model.Mesh.CornerList);
}

// Layout: the model count as 32 bits, then 11 bits a model, three face flags and eight bits of
// crease angle. TCReadModelHeader must read them in this order.
void TCWriteModelHeader(const std::vector<TCIndexedFaceSet *> &models, std::vector<uint8_t> &block)
{
    TCBitWriter writer;
    writer.Open(9, 0);
    writer.PutU32(static_cast<uint32_t>(models.size()));
    for (const TCIndexedFaceSet *m : models) {
        for (uint8_t flag : m->faceFlags)
            writer.PutBit(flag != 0);
        // The limit of 9.0e18 used below lies under 2^63, so the cast to int64_t stays defined.
        const double scaled = double(m->creaseAngle) / TC_HEADER_PI * 255.0;
        // The low 8 bits of the truncated value; a value beyond any integer stores 0.
        const int64_t truncated = std::isfinite(scaled) && std::fabs(scaled) < 9.0e18 ? int64_t(scaled) : 0;
        writer.PutBits(static_cast<uint32_t>(truncated & 0xff), 8);
    }
    writer.Finish();
    block = writer.TakeBytes();
}

uint32_t TCReadModelHeader(const uint8_t *bytes, size_t length, std::vector<TCIndexedFaceSet *> &models)
{
    if (bytes == nullptr)
        return TC_EMPTYBITSTREAM;
    TCBitReader reader;
    uint8_t version = 0, type = 0, parameter = 0;
    if (!reader.Open(bytes, length, version, type, parameter) || type != 9)
        return TC_ERR;
    const uint32_t count = reader.GetU32();
    // The count in the block need not match: surplus records are ignored, and models without a
    // record keep their defaults.
    for (uint32_t m = 0; m < count && m < models.size(); ++m) {
        uint8_t flags[3];
        for (uint8_t &f : flags)
            f = static_cast<uint8_t>(reader.GetBit());
        const uint32_t angle = reader.GetBits(8);
        // Tested before anything is stored, so a record cut short does not change its model.
        // Models before it have already been set, and the caller has to deal with that.
        if (reader.Overrun())
            return TC_ERR;
        std::copy(flags, flags + 3, models[m]->faceFlags);
        models[m]->creaseAngle = static_cast<float>(double(angle) / 255.0 * TC_HEADER_PI);
    }
    return TC_OK;
}

// Codes all models together into one set of blocks. On failure the slots filled so far stay as
// they are, so the blocks are usable only after TC_OK.
uint32_t TCEncodeModel(const std::vector<TCIndexedFaceSet *> &models,
                       const std::vector<std::array<uint32_t, 10>> &parameters, bool release,
                       TCBlockBytes &blocks, TCReorderMapsData &maps, TCStageLog &log)
{
    if (models.empty())
        return TC_EMPTYLIST;
    if (parameters.size() < models.size())
        return TCERR_INVALIDPARAMETER;
    TCWriteModelHeader(models, blocks.Slots[8]);

    std::vector<TCModelData> data(models.size());
    for (size_t m = 0; m < models.size(); ++m) {
        const uint32_t result = TCFaceSetToMesh(*models[m], data[m]);
        if (result != TC_OK) {
            for (size_t later = m + 1; release && later < models.size(); ++later)
                models[later]->Release();
            return result;
        }
        log.Done("IFS to Mesh");
        // data[m] holds copies by now, so the face set's arrays can go before the coding stages
        // start. Release does not delete the node; that stays with its holder.
        if (release)
            models[m]->Release();
    }

    // The models share their blocks, so the precisions of the first parameter set apply to all of
    // them.
    const std::array<uint32_t, 10> &p = parameters[0];
    const uint32_t positionBits = p[0], normalBits = p[6], textureBits = p[4];
    uint32_t colourBits[3];
    TCColourBits(p[2], colourBits);
    // Tells whether at least one model has the property. A single one is enough for its blocks to
    // be written, and the coder then receives all models, including those without it.
    const auto any = [&](bool TCModelData::*has) {
        return std::any_of(data.begin(), data.end(), [&](const TCModelData &d) { return d.*has; });
    };
    // Each precision travels in a field of fixed width.
    if (positionBits > 31 || (any(&TCModelData::HasTexCoords) && textureBits > 15) ||
        (any(&TCModelData::HasNormals) && (normalBits == 0 || normalBits > TC_MAX_NORMAL_BITS)))
        return TCERR_INVALIDPARAMETER;

    // The topology coder gets copies, because the meshes in data are still needed by the later
    // stages and by the maps.
    std::vector<TCMesh> meshes(data.size());
    for (size_t m = 0; m < data.size(); ++m)
        meshes[m] = data[m].Mesh;
    std::vector<TCTopologyRef> refs;
    uint32_t result = TCEncodeTopology(meshes, refs, blocks.Slots[1]);
    if (result != TC_OK)
        return result;
    // The topology of all models is coded in one call, so its five stages are logged for each
    // model afterwards, matching the five steps a model has in TCBuildEncodeProgress.
    for (size_t m = 0; m < data.size(); ++m)
        for (const char *stage : {"topology1 (manifolds)", "topology2 (build graph)", "topology3 (encode)",
                                  "topology4 (quads/polys)", "topology5 (packCmdList)"})
            log.Done(stage);

    std::vector<std::vector<int32_t>> grids;
    // Besides the block this yields the integer positions, which the property coders take as
    // input.
    result = TCEncodeGeometry(data, refs, positionBits, grids, blocks.Slots[0], log);
    if (result != TC_OK)
        return result;
    if (any(&TCModelData::HasColours)) {
        // The index block is passed before the values block, here and in TCDecodeProperty.
        result = TCEncodeProperty(TCProperty::Colours, data, refs, grids, colourBits, blocks.Slots[3],
                                  blocks.Slots[2], log);
        if (result != TC_OK)
            return result;
    }
    if (any(&TCModelData::HasNormals)) {
        const uint32_t bits[3] = {normalBits, 0, 0};
        result = TCEncodeProperty(TCProperty::Normals, data, refs, grids, bits, blocks.Slots[7],
                                  blocks.Slots[6], log);
        if (result != TC_OK)
            return result;
    }
    if (any(&TCModelData::HasTexCoords)) {
        const uint32_t bits[3] = {textureBits, 0, 0};
        result = TCEncodeProperty(TCProperty::TexCoords, data, refs, grids, bits, blocks.Slots[5],
                                  blocks.Slots[4], log);
        if (result != TC_OK)
            return result;
    }
    // The maps relate the coded order to the source order and are built only on request. The face
    // binding comes first, since two of the three maps are derived from it.
    if (maps.Wanted) {
        for (size_t m = 0; m < data.size(); ++m) {
            std::vector<int32_t> faces;
            if (!TCFacetBinding(refs[m].Graph, refs[m].Order, data[m].Mesh.TriangleCount(), faces))
                return TCERR_INVALIDGEOMETRY;
            TCCornerSourceMap(faces, data[m].Triangulation, maps.Maps[2]);
            TCFaceOrderMap(faces, data[m].Triangulation, maps.Maps[1]);
            TCVertexOrderMap(refs[m].Graph, refs[m].Order, maps.Maps[0]);
        }
    }
    return TC_OK;
}

// The list is emptied at the start and filled only after all geometry and properties are decoded,
// so on failure the caller gets no models. On success each face set arrives with one reference,
// which the caller owns.
uint32_t TCDecodeModel(const std::array<TCBlockView, 9> &blocks, std::vector<TCIndexedFaceSet *> &models,
                       TCStageLog &log)
{
    models.clear();
    if (blocks[0].Bytes == nullptr || blocks[1].Bytes == nullptr)
        return TC_EMPTYBITSTREAM;
    std::vector<TCMesh> meshes;
    std::vector<TCTopologyRef> refs;
    std::vector<uint32_t> vertexCounts;
    // Every coded vertex costs bits: a residual position is three codes of at
    // least one bit, at most a third of the real vertices open a component,
    // and dummies and split copies cost topology bits. Counts beyond what the
    // blocks can hold are damage, found before any work is done.
    const uint64_t budget = uint64_t(blocks[0].Length) * 8 / 2 + uint64_t(blocks[1].Length) * 8 * 3 + 16;
    // Without per-corner property numbers the corner ids serve only the
    // position index list, so the faces come as vertex ids at once and the
    // triangles need not stay through the later stages.
    const bool perCorner =
        blocks[3].Bytes != nullptr || blocks[5].Bytes != nullptr || blocks[7].Bytes != nullptr;
    uint32_t result =
        TCDecodeTopology(blocks[1].Bytes, blocks[1].Length, meshes, refs, vertexCounts, budget, !perCorner);
    if (result != TC_OK)
        return result;
    std::vector<TCModelData> data(meshes.size());
    for (size_t m = 0; m < meshes.size(); ++m) {
        data[m].Mesh = std::move(meshes[m]);
        data[m].OutputVertexCount = vertexCounts[m];
        if (!perCorner) {
            // One flag covers all models: with no index block present, the corner lists already
            // hold vertex numbers, and TCMeshToFaceSet must not convert them again.
            data[m].Mesh.Triangles = std::vector<int32_t>();
            data[m].CornersAreVertices = true;
        }
        for (const char *stage :
             {"topology1 (unpack)", "topology2 (decode)", "topology3 (build topology)",
              "topology4 (fillin propBinding)", "topology5 (quads/polys)", "topology6 (facetBinding)"})
            log.Done(stage);
    }
    std::vector<std::vector<int32_t>> grids;
    result = TCDecodeGeometry(blocks[0].Bytes, blocks[0].Length, data, refs, grids, log);
    if (result != TC_OK)
        return result;
    // Colours, normals, texture coordinates: the order of the work items in the decode progress
    // table, which differs from the slot order.
    const struct
    {
        TCProperty Property;
        size_t Values, Index;
    } properties[] = {
        {TCProperty::Colours, 2, 3}, {TCProperty::Normals, 6, 7}, {TCProperty::TexCoords, 4, 5}};
    for (const auto &p : properties) {
        // The values block alone decides whether a property is decoded. Its index block may be
        // missing, and a null pointer is then passed on.
        if (blocks[p.Values].Bytes == nullptr || data.empty())
            continue;
        result = TCDecodeProperty(p.Property, blocks[p.Index].Bytes, blocks[p.Index].Length,
                                  blocks[p.Values].Bytes, blocks[p.Values].Length, data, refs, grids, log);
        if (result != TC_OK)
            return result;
    }
    // The graphs have served their purpose; dropping them here frees memory before the face sets
    // are built.
    refs.clear();
    for (TCModelData &d : data) {
        models.push_back(new TCIndexedFaceSet());
        TCMeshToFaceSet(d, *models.back());
        // Frees each model's leftover arrays before the next one is converted, which keeps the
        // peak memory down.
        d = TCModelData();
        log.Done("Mesh to IFS");
    }
    // Flags and crease angles are optional: without the block the defaults stay.
    if (blocks[8].Bytes != nullptr && TCReadModelHeader(blocks[8].Bytes, blocks[8].Length, models) != TC_OK) {
        // A damaged header discards models that were otherwise complete, so the caller never gets
        // some with flags set and some without.
        FreeModels(models);
        return TC_ERR;
    }
    return TC_OK;
}
