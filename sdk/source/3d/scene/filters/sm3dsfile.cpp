/*
 * Parses a 3D Studio file held in memory into plain material and mesh records, without touching a
 * scene. ForEachChunk walks one level of the chunk tree and hands each chunk's data to a visitor,
 * and the readers nest by calling it again on that data: main chunk, editor, then materials or
 * named objects with their meshes. Each reader gets a Span that ends where its chunk ends, so it
 * cannot read into a neighbour. The first result other than SM_OK stops every enclosing walk and
 * becomes the result of SM3DSReadFile.
 */
#include "sm3dsfile.h"

#include "smfilehandler.h"

#include <cstring>
#include <new>

namespace {

constexpr uint16_t SM3DS_MAIN = 0x4D4D;
constexpr uint16_t SM3DS_EDITOR = 0x3D3D;
constexpr uint16_t SM3DS_OBJECT = 0x4000;
constexpr uint16_t SM3DS_TRIMESH = 0x4100;
constexpr uint16_t SM3DS_POINTS = 0x4110;
constexpr uint16_t SM3DS_FACES = 0x4120;
constexpr uint16_t SM3DS_FACE_MATERIAL = 0x4130;
constexpr uint16_t SM3DS_TEXELS = 0x4140;
constexpr uint16_t SM3DS_MATERIAL = 0xAFFF;
constexpr uint16_t SM3DS_MATERIAL_NAME = 0xA000;
constexpr uint16_t SM3DS_AMBIENT = 0xA010;
constexpr uint16_t SM3DS_DIFFUSE = 0xA020;
constexpr uint16_t SM3DS_SPECULAR = 0xA030;
constexpr uint16_t SM3DS_SHININESS = 0xA040;
constexpr uint16_t SM3DS_SHININESS_STRENGTH = 0xA041;
constexpr uint16_t SM3DS_TRANSPARENCY = 0xA050;
constexpr uint16_t SM3DS_SELF_ILLUMINATED = 0xA080;
constexpr uint16_t SM3DS_SELF_ILLUMINATION = 0xA084;
constexpr uint16_t SM3DS_TEXTURE_MAP = 0xA200;
constexpr uint16_t SM3DS_MAP_NAME = 0xA300;
constexpr uint16_t SM3DS_COLOUR_FLOAT = 0x0010;
constexpr uint16_t SM3DS_COLOUR_BYTE = 0x0011;
constexpr uint16_t SM3DS_COLOUR_BYTE_GAMMA = 0x0012;
constexpr uint16_t SM3DS_COLOUR_FLOAT_GAMMA = 0x0013;
constexpr uint16_t SM3DS_PERCENT_INT = 0x0030;
constexpr uint16_t SM3DS_PERCENT_FLOAT = 0x0031;
constexpr size_t SM3DS_HEADER = 6;

uint16_t U16(const uint8_t *p)
{
    return uint16_t(p[0] | p[1] << 8);
}

uint32_t U32(const uint8_t *p)
{
    // Each byte is widened before the shift, as a byte of 0x80 or more shifted left by 24 would
    // not fit a signed int.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

float F32(const uint8_t *p)
{
    // The bits go through an integer and memcpy because the data has no alignment a float pointer
    // could rely on.
    uint32_t bits = U32(p);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

// A span of bytes: a chunk's data or the part of it after a prefix.
struct Span
{
    const uint8_t *Data;
    size_t Size;
};

// Calls visit(id, data) for each chunk that tiles the span; a chunk
// shorter than its header or longer than the span ends with a result code.
template <class Visit> int ForEachChunk(Span span, bool atEndOfFile, Visit visit)
{
    // Only the outermost walk sets atEndOfFile: there a chunk that does not fit means a file cut
    // short, while inside a parent it means that the lengths contradict each other. At the top
    // level, 3 stray bytes after the last chunk also give SM_ERROR_READ.
    size_t at = 0;
    while (at < span.Size) {
        if (span.Size - at < SM3DS_HEADER)
            return atEndOfFile ? SM_ERROR_READ : SM_ERROR_CORRUPT;
        uint16_t id = U16(span.Data + at);
        uint32_t length = U32(span.Data + at + 2);
        // The length counts the header, so a smaller one is impossible. The check also keeps the
        // subtraction below from wrapping and makes sure that the walk advances; a length of 0
        // would repeat the same chunk for ever.
        if (length < SM3DS_HEADER)
            return SM_ERROR_CORRUPT;
        // Compared with what is left rather than by adding to at, so a huge length cannot overflow
        // the sum.
        if (length > span.Size - at)
            return atEndOfFile ? SM_ERROR_READ : SM_ERROR_CORRUPT;
        int result = visit(id, Span{span.Data + at + SM3DS_HEADER, length - SM3DS_HEADER});
        if (result != SM_OK)
            return result;
        at += length;
    }
    return SM_OK;
}

// A zero-terminated text at the start of the span; the span moves past it.
int ReadText(Span &span, std::string &text)
{
    // The search is limited to the span, so a text without its zero, or an empty span, is corrupt
    // instead of running on into the next chunk.
    const void *end = std::memchr(span.Data, 0, span.Size);
    if (end == nullptr)
        return SM_ERROR_CORRUPT;
    size_t length = size_t(static_cast<const uint8_t *>(end) - span.Data);
    text.assign(reinterpret_cast<const char *>(span.Data), length);
    span.Data += length + 1;
    span.Size -= length + 1;
    return SM_OK;
}

// A colour chunk's first plain colour (bytes or floats), else its
// gamma-corrected one.
int ReadColour(Span span, float *colour)
{
    // The first plain colour wins wherever it stands. A gamma-corrected one is taken only while
    // nothing has been read, and a later plain one replaces it: gamma, plain, plain ends with the
    // second chunk's colour.
    bool plain = false, any = false;
    return ForEachChunk(span, false, [&](uint16_t id, Span data) {
        bool isPlain = id == SM3DS_COLOUR_FLOAT || id == SM3DS_COLOUR_BYTE;
        bool isGamma = id == SM3DS_COLOUR_FLOAT_GAMMA || id == SM3DS_COLOUR_BYTE_GAMMA;
        if ((!isPlain && !isGamma) || plain || (isGamma && any))
            return SM_OK;
        bool floats = id == SM3DS_COLOUR_FLOAT || id == SM3DS_COLOUR_FLOAT_GAMMA;
        if (data.Size < (floats ? 12u : 3u))
            return SM_ERROR_CORRUPT;
        // Bytes are scaled to 0..1, so 51 becomes 0.2; floats are taken as they are, without
        // clamping.
        for (int i = 0; i < 3; i++)
            colour[i] = floats ? F32(data.Data + i * 4) : float(data.Data[i]) / 255.0f;
        plain = isPlain;
        any = true;
        return SM_OK;
    });
}

// Turns a percentage chunk into a fraction: an integer 25 or a float 25.0 gives 0.25. The integer
// is signed and nothing is clamped, so callers must expect values outside 0..1. Without a
// percentage chunk, fraction keeps the value it had.
int ReadPercentage(Span span, float &fraction)
{
    return ForEachChunk(span, false, [&](uint16_t id, Span data) {
        if (id == SM3DS_PERCENT_INT && data.Size >= 2)
            fraction = float(int16_t(U16(data.Data))) / 100.0f;
        else if (id == SM3DS_PERCENT_FLOAT && data.Size >= 4)
            fraction = F32(data.Data) / 100.0f;
        else if (id == SM3DS_PERCENT_INT || id == SM3DS_PERCENT_FLOAT)
            return SM_ERROR_CORRUPT;
        return SM_OK;
    });
}

// Fills one material from its sub-chunks, which may come in any order. A property without a chunk
// keeps the record's default, and one that comes twice is read again over the first.
int ReadMaterial(Span span, SM3DSMaterialRecord &material)
{
    return ForEachChunk(span, false, [&](uint16_t id, Span data) {
        switch (id) {
        case SM3DS_MATERIAL_NAME:
            return ReadText(data, material.Name);
        case SM3DS_AMBIENT:
            return ReadColour(data, material.Ambient);
        case SM3DS_DIFFUSE:
            return ReadColour(data, material.Diffuse);
        case SM3DS_SPECULAR:
            return ReadColour(data, material.Specular);
        case SM3DS_SHININESS:
            return ReadPercentage(data, material.Shininess);
        case SM3DS_SHININESS_STRENGTH:
            return ReadPercentage(data, material.ShininessStrength);
        case SM3DS_TRANSPARENCY:
            return ReadPercentage(data, material.Transparency);
        case SM3DS_SELF_ILLUMINATION:
            return ReadPercentage(data, material.SelfIllumination);
        case SM3DS_SELF_ILLUMINATED:
            material.SelfIlluminated = true;
            return SM_OK;
        case SM3DS_TEXTURE_MAP:
            return ForEachChunk(data, false, [&](uint16_t mapID, Span map) {
                return mapID == SM3DS_MAP_NAME ? ReadText(map, material.TextureMap) : SM_OK;
            });
        default:
            return SM_OK;
        }
    });
}

// A u16 count and that many records of the given size; the rest of the span
// is left in span.
int ReadCounted(Span &span, size_t recordSize, size_t &count)
{
    if (span.Size < 2)
        return SM_ERROR_CORRUPT;
    count = U16(span.Data);
    // Dividing the space instead of multiplying the count checks the claim before anything is
    // allocated: 20 bytes hold (20 - 2) / 8 = 2 face records, so a count of 3 is corrupt.
    if ((span.Size - 2) / recordSize < count)
        return SM_ERROR_CORRUPT;
    span.Data += 2;
    return SM_OK;
}

// Replaces values with count * perRecord floats: 3 per record for points, 2 for texels. Bytes
// after the counted records are ignored.
int ReadFloats(Span span, size_t perRecord, std::vector<float> &values)
{
    size_t count;
    int result = ReadCounted(span, perRecord * 4, count);
    if (result != SM_OK)
        return result;
    values.resize(count * perRecord);
    for (size_t i = 0; i < values.size(); i++)
        values[i] = F32(span.Data + i * 4);
    return SM_OK;
}

// The chunk holds the counted face records, 8 bytes each (three point indices and the flags),
// followed by sub-chunks that give materials to faces by index.
int ReadFaces(Span span, SM3DSMeshRecord &mesh)
{
    size_t count;
    int result = ReadCounted(span, 8, count);
    if (result != SM_OK)
        return result;
    mesh.Faces.resize(count);
    for (size_t i = 0; i < count; i++) {
        const uint8_t *p = span.Data + i * 8;
        for (int c = 0; c < 3; c++)
            mesh.Faces[i].Points[c] = U16(p + c * 2);
        mesh.Faces[i].Flags = U16(p + 6);
    }
    // ReadCounted moves Data past the count but leaves Size unchanged, so the 2 is subtracted
    // here. With 3 faces in a chunk of 40 bytes, 40 - 2 - 24 = 14 bytes of groups remain.
    Span groups{span.Data + count * 8, span.Size - 2 - count * 8};
    return ForEachChunk(groups, false, [&](uint16_t id, Span data) {
        if (id != SM3DS_FACE_MATERIAL)
            return SM_OK;
        std::string name;
        int read = ReadText(data, name);
        size_t listed;
        if (read == SM_OK)
            read = ReadCounted(data, 2, listed);
        // Testing read first matters: listed is set only if both reads succeeded. A face listed by
        // several groups ends with the last group's name.
        for (size_t i = 0; read == SM_OK && i < listed; i++) {
            uint16_t face = U16(data.Data + i * 2);
            if (face >= mesh.Faces.size())
                return SM_ERROR_CORRUPT;
            mesh.Faces[face].Material = name;
        }
        return read;
    });
}

int ReadTriangleMesh(Span span, SM3DSMeshRecord &mesh)
{
    int result = ForEachChunk(span, false, [&](uint16_t id, Span data) {
        switch (id) {
        case SM3DS_POINTS:
            return ReadFloats(data, 3, mesh.Points);
        case SM3DS_TEXELS:
            return ReadFloats(data, 2, mesh.Texels);
        case SM3DS_FACES:
            return ReadFaces(data, mesh);
        default:
            return SM_OK;
        }
    });
    if (result != SM_OK)
        return result;
    // Checked only after the whole walk, because the faces may stand before the points in the
    // file. Code that indexes Points through a face relies on this.
    for (const SM3DSFaceRecord &face : mesh.Faces)
        for (uint16_t point : face.Points)
            if (point >= mesh.GetPointCount())
                return SM_ERROR_CORRUPT;
    return SM_OK;
}

// Collects the materials and meshes in file order. The references to back() stay valid while a
// record is being filled, since nothing is appended to the same vector until its reader returns.
int ReadEditor(Span span, SM3DSContents &contents)
{
    return ForEachChunk(span, false, [&](uint16_t id, Span data) {
        if (id == SM3DS_MATERIAL) {
            contents.Materials.emplace_back();
            return ReadMaterial(data, contents.Materials.back());
        }
        if (id != SM3DS_OBJECT)
            return SM_OK;
        std::string name;
        int result = ReadText(data, name);
        if (result != SM_OK)
            return result;
        // The object's name comes before its chunks, so ReadText must run first to move data to
        // where they start. An object without a triangle mesh adds no record.
        return ForEachChunk(data, false, [&](uint16_t objectID, Span object) {
            if (objectID != SM3DS_TRIMESH)
                return SM_OK;
            contents.Meshes.emplace_back();
            contents.Meshes.back().Name = name;
            return ReadTriangleMesh(object, contents.Meshes.back());
        });
    });
}

} // namespace

int SM3DSReadFile(const uint8_t *data, size_t size, SM3DSContents &contents)
{
    // The size test comes first, so that U16 never reads from a buffer too short for a header.
    if (size < SM3DS_HEADER || U16(data) != SM3DS_MAIN)
        return SM_ERROR_NOT_RECOGNISED;
    // The vectors and strings grow with the file's content; running out of memory there becomes a
    // result code. After any failure, contents may hold the records read so far.
    try {
        // The main chunk holds the editor's chunks (and the keyframer's,
        // which the scene does not take).
        return ForEachChunk(Span{data, size}, true, [&](uint16_t id, Span main) {
            if (id != SM3DS_MAIN)
                return SM_OK;
            return ForEachChunk(main, false, [&](uint16_t child, Span editor) {
                return child == SM3DS_EDITOR ? ReadEditor(editor, contents) : SM_OK;
            });
        });
    } catch (const std::bad_alloc &) {
        return SM_ERROR_OUT_OF_MEMORY;
    }
}
