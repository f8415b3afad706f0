// The file forms of a mesh: the current payload (geometry compressed by the
// geometry coder or raw, then materials and smooth-edge bits) and the two
// older forms that are still read.
#include "chunkregistry.h"
#include "chunkstream.h"
#include "materialnode.h"
#include "meshcoder.h"
#include "meshobject.h"
#include "worldcontainer.h"
#include "worldstream.h"

#include <algorithm>
#include <cstring>

namespace {
// These values are what files hold, so they can't change. MCPS, MRAW, MMAT and MSMO belong to the
// current payload, VERT and VTUV to both older forms, VIDX, UVI1 and PGON to the middle form and
// PCHK to the oldest.
constexpr uint32_t ZWORLD_TAG_BBOX = ChunkTag("BBOX");
constexpr uint32_t ZWORLD_TAG_MCPS = ChunkTag("MCPS");
constexpr uint32_t ZWORLD_TAG_MRAW = ChunkTag("MRAW");
constexpr uint32_t ZWORLD_TAG_MMAT = ChunkTag("MMAT");
constexpr uint32_t ZWORLD_TAG_MSMO = ChunkTag("MSMO");
constexpr uint32_t ZWORLD_TAG_VERT = ChunkTag("VERT");
constexpr uint32_t ZWORLD_TAG_VTUV = ChunkTag("VTUV");
constexpr uint32_t ZWORLD_TAG_VIDX = ChunkTag("VIDX");
constexpr uint32_t ZWORLD_TAG_UVI1 = ChunkTag("UVI1");
constexpr uint32_t ZWORLD_TAG_PGON = ChunkTag("PGON");
constexpr uint32_t ZWORLD_TAG_PCHK = ChunkTag("PCHK");
// Meshes nested in the oldest form deeper than this are damaged.
constexpr int32_t ZWORLD_MAX_MESH_NESTING = 64;

// Raised around each nested child->Read in ReadFormat1 and lowered right after it. One counter per
// thread keeps loads that run side by side from adding to each other's depth.
thread_local int32_t gMeshNesting = 0;

// A chain of polygons built while a payload is read.
struct CPolygonChain
{
    CMeshPolygon *First = nullptr;
    CMeshPolygon *Last = nullptr;
    ~CPolygonChain() { delete First; }
    // The result of the polygon's own Append becomes the new Last, so growing the chain never
    // walks it from First.
    void Append(CMeshPolygon *polygon) { Last = Last ? Last->Append(polygon) : (First = polygon); }
};

uint32_t MaterialIndexOf(const CMeshTriangle &t)
{
    // A triangle without material names no material of the world.
    return t.Material ? t.Material->GetIndex() : 0xFFFFFFFFu;
}

// Values of up to four bytes in groups of four behind a control byte.
bool ReadVariableGroups(CChunkStream &stream, uint32_t count, std::vector<uint32_t> &out)
{
    // On failure the values read so far stay in out, so a caller that goes on must check
    // out.size() and not rely on count.
    out.clear();
    while (out.size() < count) {
        uint8_t control = 0;
        if (!stream.ReadUChar(control))
            return false;
        // The last group may be short: a count of 5 takes a second control byte and then a single
        // value.
        for (int j = 0; j < 4 && out.size() < count; ++j) {
            // Each two-bit field, lowest first, holds the byte length less one. Control 0x04 has
            // the fields 0, 1, 0, 0, so the values take 1, 2, 1 and 1 bytes; the bytes 10 34 12
            // then start with 0x10 and 0x1234, low byte first.
            const int bytes = 1 + ((control >> (2 * j)) & 3);
            uint32_t value = 0;
            for (int b = 0; b < bytes; ++b) {
                uint8_t byte = 0;
                if (!stream.ReadUChar(byte))
                    return false;
                value |= static_cast<uint32_t>(byte) << (8 * b);
            }
            out.push_back(value);
        }
    }
    return true;
}

bool ReadPoints(CChunkStream &stream, uint32_t perPoint, std::vector<float> &out, uint32_t &count)
{
    count = 0;
    uint32_t n = 0;
    // The product is checked in 64 bits because the array read takes a 32-bit count. With three
    // floats a point, n = 0x60000000 would wrap to 0x20000000 and pass for a smaller array.
    if (!stream.ReadULong(n) || static_cast<uint64_t>(n) * perPoint > 0xFFFFFFFFull)
        return false;
    if (!ReadF32Array(stream, n * perPoint, out))
        return false;
    // Set only after the whole array was read, so a failed call leaves the count at zero.
    count = n;
    return true;
}
} // namespace

// ---------------------------------------------------------------------------
// Writing

bool CMeshObject::WriteMeshChunks(CChunkStream &stream)
{
    if (IsHidden())
        Update();
    // The flags stand loose in front of the sub-chunks, and ReadCurrent takes them before it looks
    // for the first tag.
    stream.WriteULong(FFlags);
    ValidatePolygons();
    WriteSubChunk(stream, ZWORLD_TAG_NODE, [this](CChunkStream &out) { CSceneNode::Write(out); });
    WriteSubChunk(stream, ZWORLD_TAG_BBOX, [this](CChunkStream &out) { FBox.Write(out); });
    // Streams below this version get the flags, node and box but no geometry chunks from here.
    if (stream.GetVersion() >= ZMODEL_VERSION_0300) {
        if (FCompression)
            WriteCompressed(stream);
        else
            WriteRaw(stream);
    }
    // The results of the two geometry writers are dropped, as both end with the same test of the
    // stream that is made here.
    return StreamOk(stream);
}

bool CMeshObject::WriteRaw(CChunkStream &stream)
{
    // A mesh without triangles or vertices writes no geometry chunks at all, and that counts as
    // success. ReadCurrent stops on a raw chunk with zero polygons, so an empty one must not be
    // written.
    if (FTriangles.empty() || FVertexCount == 0)
        return StreamOk(stream);
    const bool hasUVs = FUVCount != 0;
    // ReadCurrent takes the fields in exactly this order: texture flag, face count, corner counts,
    // vertex indices, texture indices if flagged, vertex count and coordinates, then texture point
    // count and coordinates. A change on one side needs the same change on the other.
    WritePackedSubChunk(stream, ZWORLD_TAG_MRAW, ZWORLD_SUBCHUNK_PACK_MASK, [&](CChunkStream &out) {
        out.WriteUChar(hasUVs ? 1 : 0);
        out.WriteULong(static_cast<uint32_t>(FTriangles.size()));
        // The form allows a corner count for each face, up to 255. Triangles are all that is
        // stored here, so each count is 3.
        const std::vector<uint8_t> corners(FTriangles.size(), 3);
        out.WriteBytes(corners.data(), static_cast<int32_t>(corners.size()));
        for (const CMeshTriangle &t : FTriangles)
            out.WriteLongs(t.Index, 3);
        if (hasUVs)
            for (const CMeshTriangle &t : FTriangles)
                for (int k = 0; k < 3; ++k)
                    out.WriteULong(FIndexWords == 9 ? t.Index[6 + k] : 0);
        out.WriteULong(static_cast<uint32_t>(FVertexCount));
        // Coordinates go out axis by axis, not point by point: (1,2,3) and (4,5,6) are stored as 1
        // 4 2 5 3 6. The reader weaves them together again.
        for (int axis = 0; axis < 3; ++axis)
            for (int32_t v = 0; v < FVertexCount; ++v)
                out.WriteFloat(FVertices[static_cast<size_t>(v) * 3 + axis]);
        out.WriteULong(static_cast<uint32_t>(FUVCount));
        for (int axis = 0; axis < 2; ++axis)
            for (int32_t v = 0; v < FUVCount; ++v)
                out.WriteFloat(FUVs[static_cast<size_t>(v) * 2 + axis]);
    });
    // One value per triangle in the order of the geometry above. Nothing in the chunk names a
    // face, so the reader pairs values with polygons by position alone.
    WritePackedSubChunk(stream, ZWORLD_TAG_MMAT, ZWORLD_SUBCHUNK_PACK_MASK, [&](CChunkStream &out) {
        for (const CMeshTriangle &t : FTriangles)
            out.WriteULong(MaterialIndexOf(t));
    });
    WritePackedSubChunk(stream, ZWORLD_TAG_MSMO, ZWORLD_SUBCHUNK_PACK_MASK, [&](CChunkStream &out) {
        for (const CMeshTriangle &t : FTriangles)
            out.WriteULong(t.Smooth);
    });
    return StreamOk(stream);
}

bool CMeshObject::WriteCompressed(CChunkStream &stream)
{
    if (FTriangles.empty() || FVertexCount == 0)
        return StreamOk(stream);
    FLastCoderError = 0;
    // Without a coder the mesh is stored raw and FLastCoderError stays 0, so a missing coder is
    // not reported as a failed one.
    const CMeshCoder *coder = GetMeshCoder();
    if (!coder || !coder->Compress)
        return WriteRaw(stream);

    CMeshCoderModel model;
    model.Vertices = FVertices;
    // Texture points are passed on only if the triangles also have texture indices; WriteRaw
    // writes zero indices in that case instead.
    const bool hasUVs = FUVCount > 0 && FIndexWords == 9;
    if (hasUVs)
        model.UVs = FUVs;
    // The fourth pass adds the -1 that closes a face, so a triangle 5, 6, 7 becomes 5 6 7 -1.
    // TexIndex gets its -1 at the same places, which keeps both lists in step.
    for (const CMeshTriangle &t : FTriangles)
        for (int k = 0; k <= 3; ++k) {
            model.CoordIndex.push_back(k < 3 ? static_cast<int32_t>(t.Index[k]) : -1);
            if (hasUVs)
                model.TexIndex.push_back(k < 3 ? static_cast<int32_t>(t.Index[6 + k]) : -1);
        }
    CMeshCoderOutput out;
    int32_t code = coder->Compress(model, FCoderParam0, FCoderParam4, out);
    // Output that does not describe these triangles counts as a coder failure.
    if (code == 0) {
        size_t faces = 0;
        // Each face in OutIndex ends with -1, so counting these gives the number of faces, which
        // has to match FaceOrder.
        for (int32_t value : out.OutIndex)
            faces += value == -1 ? 1 : 0;
        // The first two blocks must hold data because ReadCurrent skips a compressed chunk in
        // which either is empty; the third may be empty.
        bool valid = out.FaceOrder.size() == FTriangles.size() && faces == out.FaceOrder.size() &&
                     !out.Blocks[0].empty() && !out.Blocks[1].empty();
        // The entries of FaceOrder index FTriangles without a further check when materials and
        // edge bits are written, so each must be in range before anything goes out.
        for (uint32_t source : out.FaceOrder)
            valid = valid && source < FTriangles.size();
        if (!valid)
            code = 4;
    }
    // A failure is reported to the caller, never shown from this thread, and
    // the mesh is stored raw so that it is not lost.
    if (code != 0) {
        FLastCoderError = code;
        return WriteRaw(stream);
    }

    // Unlike the chunks around it this one is not packed, and the reader expects no method byte in
    // front. Each block is its length followed by its bytes.
    WriteSubChunk(stream, ZWORLD_TAG_MCPS, [&](CChunkStream &sub) {
        for (const std::vector<uint8_t> &block : out.Blocks) {
            sub.WriteULong(static_cast<uint32_t>(block.size()));
            sub.WriteBytes(block.data(), static_cast<int32_t>(block.size()));
        }
    });
    // The decoder returns faces in the coder's order, so materials must follow FaceOrder. With
    // FaceOrder 2, 0, 1 the material of triangle 2 is written first.
    WritePackedSubChunk(stream, ZWORLD_TAG_MMAT, ZWORLD_SUBCHUNK_PACK_MASK, [&](CChunkStream &sub) {
        for (uint32_t source : out.FaceOrder)
            sub.WriteULong(MaterialIndexOf(FTriangles[source]));
    });
    // The edge bits below still look up FTriangles by the numbers in FaceOrder, so this call must
    // leave the triangles in their old order.
    OnGeometryReordered(static_cast<uint32_t>(out.FaceOrder.size()), out.FaceOrder.data(),
                        static_cast<uint32_t>(out.OutIndex.size()), out.OutIndex.data(),
                        static_cast<uint32_t>(out.PerVertex.size()), out.PerVertex.data());
    WritePackedSubChunk(stream, ZWORLD_TAG_MSMO, ZWORLD_SUBCHUNK_PACK_MASK, [&](CChunkStream &sub) {
        size_t at = 0;
        for (uint32_t source : out.FaceOrder) {
            // The coder may start a face at another corner: rotate its edge
            // bits with it.
            const size_t start = at;
            while (at < out.OutIndex.size() && out.OutIndex[at] != -1)
                ++at;
            const auto n = static_cast<uint32_t>(at - start);
            // k is the position after the last drop in the face's indices, where the lowest corner
            // of a rotated rising run lies. For 1, 2, 0 the drop is from 2 to 0, giving k = 2; a
            // rising face gives 0 and keeps its bits as they are.
            uint32_t k = 0;
            for (size_t i = start; i + 1 < at; ++i)
                if (out.OutIndex[i] > out.OutIndex[i + 1])
                    k = static_cast<uint32_t>(i - start + 1);
            // Steps over the -1 to the next face. The count of faces was matched with FaceOrder
            // above, so each entry finds its own run.
            ++at;
            const uint32_t b = FTriangles[source].Smooth;
            // Together these rotate the low n bits left by k. With n = 3, k = 1 and b = 110, left
            // is 1100 and right is 1, and the mask cuts the result to 101. The tests against 32
            // are needed because shifting a 32-bit value by 32 or more is undefined.
            const uint32_t mask = n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1u;
            const uint32_t right = n - k >= 32 ? 0u : b >> (n - k);
            const uint32_t left = k >= 32 ? 0u : b << k;
            sub.WriteULong((right | left) & mask);
        }
    });
    return StreamOk(stream);
}

// ---------------------------------------------------------------------------
// Reading

bool CMeshObject::Read(CChunkStream &stream)
{
    FLoading = 1;
    bool ok;
    // The version of the stream alone picks the form; nothing in the payload is tried out to guess
    // it.
    if (stream.GetVersion() < ZMODEL_VERSION_0200)
        ok = ReadFormat1(stream);
    else if (stream.GetVersion() < ZMODEL_VERSION_0300)
        ok = ReadFormat2(stream);
    else
        ok = ReadCurrent(stream);
    // Whatever the outcome, the mesh must not stay marked as loading.
    FLoading = 0;
    return ok;
}

bool CMeshObject::ReadCurrent(CChunkStream &stream)
{
    stream.ReadULong(FFlags);
    // The mesh must already hang below a CWorldContainer when it is read, so whoever creates one
    // has to attach it first.
    if (!dynamic_cast<CWorldContainer *>(GetRoot()))
        return false;
    CPolygonChain chain;
    bool stop = false;
    while (!stop && StreamOk(stream)) {
        const uint32_t tag = stream.PeekTag();
        stream.TakeTag();
        if (tag == ZMODEL_TAG_END)
            break;
        // Each chunk is read through its own sub-stream. A tag that no branch knows is passed
        // over, and a continue inside a branch gives up that chunk only, unless stop is set as
        // well.
        CChunkStream sub(&stream);
        if (tag == ZWORLD_TAG_NODE) {
            CSceneNode::Read(sub);
        } else if (tag == ZWORLD_TAG_BBOX) {
            FBox.Read(sub);
        } else if (tag == ZWORLD_TAG_MCPS) {
            std::vector<uint8_t> blocks[ZWORLD_MESH_BLOCKS];
            for (std::vector<uint8_t> &block : blocks) {
                uint32_t size = 0;
                sub.ReadULong(size);
                ReadByteArray(sub, size, block);
            }
            const CMeshCoder *coder = GetMeshCoder();
            CMeshCoderModel model;
            // If the blocks can't be decoded, the mesh keeps the geometry it had and the chain
            // gets no faces from this chunk. Later material and smooth chunks then find no
            // polygons to fill.
            if (!StreamOk(sub) || blocks[0].empty() || blocks[1].empty() || !coder || !coder->Decompress ||
                coder->Decompress(blocks, model) != 0)
                continue;
            const auto vertices =
                static_cast<int32_t>(std::min<size_t>(model.Vertices.size() / 3, INT32_MAX));
            FVertices.clear();
            FVertexCount = 0;
            SetVertices(model.Vertices.data(), vertices);
            // The loop below uses one position for both index lists, so texture indices are kept
            // only if the lists have equal length. SetUVs can still turn them off by refusing the
            // points.
            bool keepUVs = !blocks[2].empty() && model.TexIndex.size() == model.CoordIndex.size();
            FUVs.clear();
            FUVCount = 0;
            if (keepUVs)
                keepUVs = SetUVs(model.UVs.data(),
                                 static_cast<int32_t>(std::min<size_t>(model.UVs.size() / 2, INT32_MAX)));
            std::vector<uint32_t> vertexRun, uvRun;
            // Indices are gathered until a -1 closes the face: 0 1 2 -1 2 1 3 -1 gives two
            // triangles. Indices after the last -1 make no polygon.
            for (size_t i = 0; i < model.CoordIndex.size(); ++i) {
                if (model.CoordIndex[i] != -1) {
                    vertexRun.push_back(static_cast<uint32_t>(model.CoordIndex[i]));
                    uvRun.push_back(keepUVs ? static_cast<uint32_t>(model.TexIndex[i]) : 0u);
                    continue;
                }
                // Faces start with smooth bits 0 and no material; the MMAT and MSMO chunks fill
                // them in later.
                chain.Append(new CMeshPolygon(static_cast<uint32_t>(vertexRun.size()), keepUVs,
                                              vertexRun.data(), uvRun.data(), 0, nullptr, true));
                vertexRun.clear();
                uvRun.clear();
            }
        } else if (tag == ZWORLD_TAG_MRAW) {
            uint8_t method = 0;
            // A packed chunk starts with a method byte from 0 to 3, and the rest is read through a
            // stream set up with that method.
            if (!sub.ReadUChar(method) || method > 3) {
                stop = true;
                continue;
            }
            CChunkStream in(&sub, method);
            uint8_t hasUVs = 0;
            uint32_t polygons = 0;
            in.ReadUChar(hasUVs);
            in.ReadULong(polygons);
            std::vector<uint8_t> corners;
            if (polygons == 0 || !ReadByteArray(in, polygons, corners)) {
                stop = true;
                continue;
            }
            // Summed in 64 bits, as many faces of up to 255 corners can pass the 32-bit count that
            // the array reads take.
            uint64_t total = 0;
            for (uint8_t c : corners)
                total += c;
            if (total > 0xFFFFFFFFull) {
                stop = true;
                continue;
            }
            std::vector<uint32_t> vertexIndex, uvIndex;
            std::vector<float> axes[3], uvAxes[2];
            uint32_t vertices = 0, uvs = 0;
            // The chain of && stops at the first failed read, so later fields are never taken from
            // a wrong position. Zero vertices are refused, while zero texture points are fine.
            bool ok = ReadU32Array(in, static_cast<uint32_t>(total), vertexIndex) &&
                      (!hasUVs || ReadU32Array(in, static_cast<uint32_t>(total), uvIndex)) &&
                      in.ReadULong(vertices) && vertices != 0 && vertices <= INT32_MAX;
            for (int axis = 0; axis < 3 && ok; ++axis)
                ok = ReadF32Array(in, vertices, axes[axis]);
            ok = ok && in.ReadULong(uvs) && uvs <= INT32_MAX;
            for (int axis = 0; axis < 2 && ok; ++axis)
                ok = ReadF32Array(in, uvs, uvAxes[axis]);
            if (!ok) {
                stop = true;
                continue;
            }
            std::vector<float> points(static_cast<size_t>(vertices) * 3);
            for (uint32_t v = 0; v < vertices; ++v)
                for (int axis = 0; axis < 3; ++axis)
                    points[static_cast<size_t>(v) * 3 + axis] = axes[axis][v];
            FVertices.clear();
            SetVertices(points.data(), static_cast<int32_t>(vertices));
            FUVs.clear();
            FUVCount = 0;
            if (uvs > 0) {
                std::vector<float> coordinates(static_cast<size_t>(uvs) * 2);
                for (uint32_t v = 0; v < uvs; ++v)
                    for (int axis = 0; axis < 2; ++axis)
                        coordinates[static_cast<size_t>(v) * 2 + axis] = uvAxes[axis][v];
                SetUVs(coordinates.data(), static_cast<int32_t>(uvs));
            }
            // at is the start of the current face in both index lists. The corner counts add up to
            // total, the length that was read, so no face reaches past the end.
            size_t at = 0;
            for (uint8_t c : corners) {
                chain.Append(new CMeshPolygon(c, hasUVs != 0, vertexIndex.data() + at,
                                              hasUVs ? uvIndex.data() + at : nullptr, 0, nullptr, true));
                at += c;
            }
        } else if (tag == ZWORLD_TAG_MMAT || tag == ZWORLD_TAG_MSMO) {
            uint8_t method = 0;
            if (!sub.ReadUChar(method) || method > 3)
                continue;
            CChunkStream in(&sub, method);
            // Values go to the polygons by position, so the geometry chunk has to come first. If
            // the values run out, the remaining polygons keep what they had.
            for (CMeshPolygon *p = chain.First; p; p = p->GetNext()) {
                uint32_t value = 0;
                if (!in.ReadULong(value))
                    break;
                if (tag == ZWORLD_TAG_MMAT)
                    p->Material = MaterialByIndex(value);
                else
                    p->Smooth = value;
            }
        }
    }
    // Also reached after a stop, with the polygons gathered until then. Sorting has to wait until
    // all chunks are read, because materials and edge bits are matched to polygons by their place
    // in the file.
    SetPolygons(chain.First);
    ValidatePolygons();
    SortPolygonsByMaterial();
    ++FChangeCounter;
    return StreamOk(stream);
}

bool CMeshObject::ReadFormat2(CChunkStream &stream)
{
    if (!dynamic_cast<CWorldContainer *>(GetRoot()))
        return false;
    // The header gives the number of index layers, the number of corners over all polygons, the
    // flags and the number of polygons. The chunks that follow depend on these counts.
    uint32_t layers = 0, total = 0, polygons = 0;
    stream.ReadULong(layers);
    stream.ReadULong(total);
    stream.ReadULong(FFlags);
    stream.ReadULong(polygons);
    if (!StreamOk(stream))
        return false;
    std::vector<uint32_t> vertexIndex, uvIndex;
    bool failed = false;
    while (StreamOk(stream)) {
        const uint32_t tag = stream.PeekTag();
        stream.TakeTag();
        if (tag == ZMODEL_TAG_END)
            break;
        CChunkStream sub(&stream);
        if (tag == ZWORLD_TAG_VERT || tag == ZWORLD_TAG_VTUV) {
            std::vector<float> points;
            uint32_t count = 0;
            const uint32_t perPoint = tag == ZWORLD_TAG_VERT ? 3 : 2;
            if (ReadPoints(sub, perPoint, points, count) && count <= INT32_MAX) {
                if (tag == ZWORLD_TAG_VERT)
                    SetVertices(points.data(), static_cast<int32_t>(count));
                else
                    SetUVs(points.data(), static_cast<int32_t>(count));
            }
        } else if (tag == ZWORLD_TAG_VIDX) {
            // The result is not tested here: a read error shows up in the sub-stream's error
            // below, and the polygon chunk checks each range against the indices it really has.
            ReadVariableGroups(sub, total, vertexIndex);
        } else if (tag == ZWORLD_TAG_UVI1) {
            ReadVariableGroups(sub, total, uvIndex);
        } else if (tag == ZWORLD_TAG_NODE) {
            CSceneNode::Read(sub);
        } else if (tag == ZWORLD_TAG_BBOX) {
            FBox.Read(sub);
        } else if (tag == ZWORLD_TAG_PGON) {
            // Polygons copy their corners out of the index lists, so VIDX and UVI1 must come
            // before this chunk.
            CPolygonChain chain;
            uint32_t done = 0;
            size_t at = 0;
            bool more = true;
            while (more && done < polygons && StreamOk(sub)) {
                uint32_t word = 0, members = 0;
                if (!sub.ReadULong(word) || !sub.ReadULong(members))
                    break;
                // The top byte of the word is the corner count and the lower 24 bits the material
                // index: 0x03000005 starts a run of triangles with material 5.
                const uint32_t corners = word >> 24;
                CMaterialNode *material = MaterialByIndex(word & 0xFFFFFFu);
                if (corners == 0) {
                    // Such polygons carry neither bits nor indices.
                    done += std::min(members, polygons - done);
                    continue;
                }
                // One bit per corner, rounded up to whole bytes: 3 corners take 1 byte, 9 take 2,
                // and the largest count, 255, takes 32, which just fills the buffer.
                const uint32_t bytes = (corners + 7) / 8;
                for (uint32_t m = 0; m < members && done < polygons; ++m) {
                    uint8_t bits[32] = {};
                    if (sub.ReadBytes(bits, static_cast<int32_t>(bytes)) != static_cast<int32_t>(bytes) ||
                        at + corners > vertexIndex.size()) {
                        more = false;
                        break;
                    }
                    uint32_t smooth = 0;
                    // A polygon keeps 32 edge bits, so bytes after the fourth are read to stay in
                    // step but not used.
                    for (uint32_t b = 0; b < std::min<uint32_t>(bytes, 4); ++b)
                        smooth |= static_cast<uint32_t>(bits[b]) << (8 * b);
                    const bool hasUVs = layers >= 2 && at + corners <= uvIndex.size();
                    chain.Append(new CMeshPolygon(corners, hasUVs, &vertexIndex[at],
                                                  hasUVs ? &uvIndex[at] : nullptr, smooth, material, true));
                    at += corners;
                    ++done;
                }
            }
            SetPolygons(chain.First);
        }
        // An error in one chunk marks the whole read as failed. Only a negative code ends it;
        // after a positive one the next chunks are still read.
        if (sub.GetError() != CChunkStream::ZMODEL_ERROR_NONE) {
            failed = true;
            if (sub.GetError() < 0)
                break;
        }
    }
    if (!failed) {
        ValidatePolygons();
        RecomputeBoundingBox();
    }
    ++FChangeCounter;
    return !failed && StreamOk(stream);
}

bool CMeshObject::ReadFormat1(CChunkStream &stream)
{
    if (!dynamic_cast<CWorldContainer *>(GetRoot()))
        return false;
    // The header is read into locals and applied only once all of it has arrived, so a cut-off
    // header changes nothing in the mesh.
    std::string name;
    float matrix[16];
    float box[6];
    uint32_t flags = 0;
    stream.ReadString(name);
    for (float &value : matrix)
        stream.ReadFloat(value);
    for (float &value : box)
        stream.ReadFloat(value);
    stream.ReadULong(flags);
    if (!StreamOk(stream))
        return false;
    if (!name.empty())
        SetName(name.c_str());
    SetMatrix(matrix);
    FBox = CBoundingBox(box[0], box[1], box[2], box[3], box[4], box[5]);
    // Bit 0 is the only old flag that is taken over. FFlags starts again from zero.
    SetHidden((flags & 1) != 0, true);
    FFlags = 0;

    CPolygonChain chain;
    while (StreamOk(stream)) {
        const uint32_t tag = stream.PeekTag();
        stream.TakeTag();
        if (tag == ZMODEL_TAG_END)
            break;
        CChunkStream sub(&stream);
        if (tag == ZWORLD_TAG_PCHK) {
            uint32_t materialIndex = 0;
            uint16_t fans = 0;
            uint8_t length = 0, fanFlags = 0;
            sub.ReadULong(materialIndex);
            sub.ReadUShort(fans);
            sub.ReadUChar(length);
            sub.ReadUChar(fanFlags);
            // With texture indices each corner is a pair, vertex then texture, so the stride
            // within a fan is 2. The largest product, 65535 * 255 * 2, still fits 32 bits.
            const bool hasUVs = (fanFlags & 1) != 0;
            const uint32_t perCorner = hasUVs ? 2 : 1;
            std::vector<uint32_t> corners, edges;
            if (!StreamOk(sub) ||
                !ReadU32Array(sub, static_cast<uint32_t>(fans) * length * perCorner, corners) ||
                !ReadU32Array(sub, fans, edges))
                continue;
            CMaterialNode *material = MaterialByIndex(materialIndex);
            // Fans of fewer than three corners make no triangles.
            for (uint32_t j = 0; j < fans && length >= 3; ++j) {
                const uint32_t *fan = corners.data() + static_cast<size_t>(j) * length * perCorner;
                const uint32_t e = edges[j];
                // A fan of n corners gives n - 2 triangles around corner 0: four corners make
                // (1,2,0) and (2,3,0).
                for (uint32_t i = 1; i + 1 < length; ++i) {
                    const uint32_t order[3] = {i, i + 1, 0};
                    uint32_t v[3], t[3];
                    for (int k = 0; k < 3; ++k) {
                        v[k] = fan[order[k] * perCorner];
                        t[k] = hasUVs ? fan[order[k] * perCorner + 1] : 0;
                    }
                    // Bits i and i + 1 of the fan become the first two edge bits, and bit 0
                    // becomes the third. With e = 0101, i = 1 gives 110 and i = 2 gives 101. A fan
                    // can have up to 255 corners, so i is tested before the shift.
                    const uint32_t smooth = ((i < 32 ? e >> i : 0u) & 3u) | ((e & 1u) << 2);
                    chain.Append(new CMeshPolygon(3, hasUVs, v, t, smooth, material, true));
                }
            }
        } else if (tag == ZWORLD_TAG_VERT || tag == ZWORLD_TAG_VTUV) {
            std::vector<float> points;
            uint32_t count = 0;
            const uint32_t perPoint = tag == ZWORLD_TAG_VERT ? 3 : 2;
            if (ReadPoints(sub, perPoint, points, count) && count <= INT32_MAX) {
                if (tag == ZWORLD_TAG_VERT)
                    SetVertices(points.data(), static_cast<int32_t>(count));
                else
                    SetUVs(points.data(), static_cast<int32_t>(count));
            }
        } else if ((tag == ZWORLD_TAG_NODE || tag == ZWORLD_TAG_MESH) &&
                   gMeshNesting < ZWORLD_MAX_MESH_NESTING) {
            CChunkNode *child = CChunkRegistry::Create(tag);
            if (!child)
                continue;
            // Attached before it is read, because a mesh refuses to read unless its root is a
            // CWorldContainer.
            AddChild(child);
            ++gMeshNesting;
            const bool read = child->Read(sub);
            --gMeshNesting;
            if (!read) {
                // Taken out of the tree before deletion, so that the parent's chain keeps no
                // pointer to it.
                child->Detach();
                delete child;
            }
        }
    }
    // Texture indices only count when the mesh has texture coordinates.
    if (FUVCount == 0)
        for (CMeshPolygon *p = chain.First; p; p = p->GetNext())
            p->HasUVs = 0;
    SetPolygons(chain.First);
    ValidatePolygons();
    // The box from the header only serves until the geometry is in; it is worked out again here.
    RecomputeBoundingBox();
    ++FChangeCounter;
    return StreamOk(stream);
}
