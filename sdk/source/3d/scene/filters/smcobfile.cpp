/*
 * Turns the bytes of a binary Caligari file into typed chunk objects and back, without touching a
 * scene. SMCOBFile::Read checks the file header, then loops: it reads a chunk header, lets
 * CreateChunk pick the class and calls ReadChunk, which runs the virtual Read and then moves the
 * stream to the end given by the header's size. WriteChunk runs the virtual Write into memory
 * first, since the header needs the size of the result. Paired readers and writers must keep the
 * same field order, and failures travel up as result codes.
 */
#include "smcobfile.h"

#include "smfilehandler.h"
#include "smmemorystream.h"
#include "smstream.h"

#include <cstring>
#include <new>

namespace {

constexpr char SMCOB_SIGNATURE[] = "Caligari ";
constexpr char SMCOB_VERSION[] = "V00.01";
// The smallest face on file: flags and corner count.
constexpr int64_t SMCOB_MIN_FACE_BYTES = 3;

// Refuses counts that a damaged file claims before anything is allocated
// for them: negative, or more elements than the bytes that remain.
int CheckCount(SMStream *stream, int32_t count, int64_t elementSize)
{
    if (count < 0)
        return SM_ERROR_CORRUPT;
    int64_t remaining = SMRemainingBytes(stream);
    // A negative result from SMRemainingBytes skips the size test. The product is taken in 64
    // bits: 500,000,000 elements of 12 bytes make 6,000,000,000, which 32 bits can't hold.
    if (remaining >= 0 && int64_t(count) * elementSize > remaining)
        return SM_ERROR_READ;
    return SM_OK;
}

int ReadString(SMStream *stream, std::string &text)
{
    int16_t length;
    if (!ReadI16(stream, length))
        return SM_ERROR_READ;
    // The upper limit equals the size of the buffer below, so the two must change together. A
    // length of 0 is valid and gives an empty text.
    if (length < 0 || length > SMCOB_MAX_STRING)
        return SM_ERROR_CORRUPT;
    char buffer[SMCOB_MAX_STRING];
    if (!ReadBytes(stream, buffer, length))
        return SM_ERROR_READ;
    // The file stores no terminator, so the length has to be passed along.
    text.assign(buffer, size_t(length));
    return SM_OK;
}

int ReadName(SMStream *stream, SMCOBName &name)
{
    if (!ReadI16(stream, name.DuplicateCount))
        return SM_ERROR_READ;
    return ReadString(stream, name.Text);
}

bool ReadFloats(SMStream *stream, float *values, int count)
{
    for (int i = 0; i < count; i++)
        if (!ReadF32(stream, values[i]))
            return false;
    return true;
}

bool WriteFloats(SMStream *stream, const float *values, int count)
{
    for (int i = 0; i < count; i++)
        if (!WriteF32(stream, values[i]))
            return false;
    return true;
}

// Texts beyond what a reader can hold are cut, so that every file we write
// loads again.
bool WriteString(SMStream *stream, const std::string &text)
{
    size_t length = text.size() < size_t(SMCOB_MAX_STRING) ? text.size() : size_t(SMCOB_MAX_STRING);
    // The cut comes before the cast: at most 255 always fits the 16-bit length field.
    return WriteI16(stream, int16_t(length)) && WriteBytes(stream, text.data(), int32_t(length));
}

bool ReadAxes(SMStream *stream, SMCOBAxes &axes)
{
    // The nine axis floats are read through a pointer to the first one, which relies on the rows
    // lying one after another in memory.
    return ReadFloats(stream, axes.Centre, 3) && ReadFloats(stream, &axes.Axes[0][0], 9);
}

bool WriteAxes(SMStream *stream, const SMCOBAxes &axes)
{
    return WriteFloats(stream, axes.Centre, 3) && WriteFloats(stream, &axes.Axes[0][0], 9);
}

bool ReadMatrix(SMStream *stream, SMCOBMatrix &matrix)
{
    // Only three rows of four are on file, so 12 floats; the fourth row of a full matrix is
    // implied by Apply.
    return ReadFloats(stream, &matrix.Rows[0][0], 12);
}

bool WriteMatrix(SMStream *stream, const SMCOBMatrix &matrix)
{
    return WriteFloats(stream, &matrix.Rows[0][0], 12);
}

// Name, local axes and position matrix: the start of meshes and groups.
int ReadFrame(SMStream *stream, SMCOBName &name, SMCOBAxes &axes, SMCOBMatrix &matrix)
{
    int result = ReadName(stream, name);
    if (result != SM_OK)
        return result;
    if (!ReadAxes(stream, axes) || !ReadMatrix(stream, matrix))
        return SM_ERROR_READ;
    return SM_OK;
}

// An optional map record is there when its tag comes next; otherwise the
// reader is left where it was.
int ReadMap(SMStream *stream, const char *tag, int floatCount, SMCOBMap &map)
{
    // Cleared first, so that a record that breaks off halfway doesn't count as present.
    map.Present = false;
    int64_t remaining = SMRemainingBytes(stream);
    if (remaining >= 0 && remaining < 2)
        return SM_OK;
    int32_t start = stream->GetPosition();
    char found[2];
    // The peek isn't bounded by the chunk's own size. After a material without maps it sees the
    // first letters of the next chunk's type, such as "Po" of "PolH", which match no map tag, and
    // the position is put back.
    if (!ReadBytes(stream, found, 2) || found[0] != tag[0] || found[1] != tag[1]) {
        stream->SetPosition(start);
        return SM_OK;
    }
    if (!ReadU8(stream, map.Flags))
        return SM_ERROR_READ;
    int result = ReadString(stream, map.FileName);
    if (result != SM_OK)
        return result;
    // Defaults for the values that a record leaves out: with a floatCount of 0 the offsets stay 0
    // and the repeats 1, with 4 only the amplitude keeps its 0.
    float values[5] = {0, 0, 1, 1, 0};
    if (!ReadFloats(stream, values, floatCount))
        return SM_ERROR_READ;
    map.UOffset = values[0];
    map.VOffset = values[1];
    map.URepeat = values[2];
    map.VRepeat = values[3];
    map.Amplitude = values[4];
    map.Present = true;
    return SM_OK;
}

bool WriteMap(SMStream *stream, const char *tag, int floatCount, const SMCOBMap &map)
{
    if (!map.Present)
        return true;
    // The order must mirror the one in ReadMap, because floatCount cuts the list from the end.
    const float values[5] = {map.UOffset, map.VOffset, map.URepeat, map.VRepeat, map.Amplitude};
    return WriteBytes(stream, tag, 2) && WriteU8(stream, map.Flags) && WriteString(stream, map.FileName) &&
           WriteFloats(stream, values, floatCount);
}

bool ReadChunkHeader(SMStream *stream, SMCOBChunkHeader &header)
{
    // Fields are read one at a time rather than as a struct, so the layout in memory doesn't
    // matter. They add up to 4 + 2 + 2 + 4 + 4 + 4 = 20 bytes.
    return ReadBytes(stream, header.Type, 4) && ReadU16(stream, header.Major) &&
           ReadU16(stream, header.Minor) && ReadI32(stream, header.ID) && ReadI32(stream, header.ParentID) &&
           ReadI32(stream, header.DataSize);
}

bool WriteChunkHeader(SMStream *stream, const SMCOBChunkHeader &header)
{
    return WriteBytes(stream, header.Type, 4) && WriteU16(stream, header.Major) &&
           WriteU16(stream, header.Minor) && WriteI32(stream, header.ID) &&
           WriteI32(stream, header.ParentID) && WriteI32(stream, header.DataSize);
}

int ReadFaces(SMStream *stream, std::vector<SMCOBFace> &faces)
{
    int32_t count;
    if (!ReadI32(stream, count))
        return SM_ERROR_READ;
    // The real size of a face isn't known yet, so the test uses the least it can take: a hole
    // without corners is 1 + 2 = 3 bytes.
    int result = CheckCount(stream, count, SMCOB_MIN_FACE_BYTES);
    if (result != SM_OK)
        return result;
    faces.resize(size_t(count));
    for (SMCOBFace &face : faces) {
        int16_t corners;
        if (!ReadU8(stream, face.Flags) || !ReadI16(stream, corners))
            return SM_ERROR_READ;
        if (corners < 0 || corners > SMCOB_MAX_CORNERS)
            return SM_ERROR_CORRUPT;
        // A hole has no material field. Reading one anyway would take two bytes of the first
        // corner and shift everything after it; the field keeps its default 0.
        if (!face.IsHole() && !ReadI16(stream, face.Material))
            return SM_ERROR_READ;
        // Each corner is two 32-bit indices, 8 bytes, so 4 corners need 32 bytes to remain.
        result = CheckCount(stream, corners, 8);
        if (result != SM_OK)
            return result;
        face.Corners.resize(size_t(corners));
        for (SMCOBCorner &corner : face.Corners)
            if (!ReadI32(stream, corner.Vertex) || !ReadI32(stream, corner.UV))
                return SM_ERROR_READ;
    }
    return SM_OK;
}

// Corners must name entries of the chunk's lists. A mesh without texture
// coordinates may carry any texture index; its corners get (0, 0).
int CheckCorners(const SMCOBPolygonalChunk &chunk)
{
    // ImportMesh uses the texture indices on FUVs without a test of its own and hands the vertex
    // indices on as they are, so it depends on this check having passed.
    int32_t vertices = chunk.GetVertexCount();
    int32_t uvs = chunk.GetUVCount();
    for (const SMCOBFace &face : chunk.FFaces)
        for (const SMCOBCorner &corner : face.Corners) {
            if (corner.Vertex < 0 || corner.Vertex >= vertices)
                return SM_ERROR_CORRUPT;
            if (uvs > 0 && (corner.UV < 0 || corner.UV >= uvs))
                return SM_ERROR_CORRUPT;
        }
    return SM_OK;
}

int ReadFloatArray(SMStream *stream, std::vector<float> &values, int perElement)
{
    int32_t count;
    if (!ReadI32(stream, count))
        return SM_ERROR_READ;
    // The count is of elements, not floats: 10 vertices with perElement 3 need 120 bytes and give
    // 30 floats.
    int result = CheckCount(stream, count, 4 * perElement);
    if (result != SM_OK)
        return result;
    values.resize(size_t(count) * size_t(perElement));
    return ReadFloats(stream, values.data(), int(values.size())) ? SM_OK : SM_ERROR_READ;
}

} // namespace

bool SMCOBChunkHeader::IsType(const char *type) const
{
    // Type has no terminating zero, so exactly four bytes are compared, and shorter types need
    // their padding, as in "END ".
    return std::memcmp(Type, type, 4) == 0;
}

void SMCOBChunkHeader::SetType(const char *type)
{
    std::memcpy(Type, type, 4);
}

void SMCOBMatrix::Apply(const float *point, float *result) const
{
    // The fourth column is the translation: a row (1, 0, 0, 5) takes x = 2 to 7. The result must
    // not be the same array as the point, since result[0] is written before the later rows read
    // point[0].
    for (int i = 0; i < 3; i++)
        result[i] = Rows[i][0] * point[0] + Rows[i][1] * point[1] + Rows[i][2] * point[2] + Rows[i][3];
}

SMCOBChunk::~SMCOBChunk() = default;

int SMCOBChunk::Read(SMStream *)
{
    // Success without reading is enough for types that aren't parsed, because ReadChunk then skips
    // their data.
    return SM_OK;
}

int SMCOBChunk::Write(SMStream *)
{
    return SM_OK;
}

int SMCOBChunk::ReadChunk(SMStream *stream)
{
    // Must be called with the stream just past the chunk header, as the end is counted from here.
    // The first chunk of a file starts its data at 32 + 20 = 52, so a size of 100 puts the next
    // header at 152.
    int64_t start = stream->GetPosition();
    if (FHeader.DataSize < 0)
        return SM_ERROR_CORRUPT;
    int result;
    // Lists and strings grow while parsing; a failed allocation becomes a result code here, so the
    // Read methods needn't catch it.
    try {
        result = Read(stream);
    } catch (const std::bad_alloc &) {
        result = SM_ERROR_OUT_OF_MEMORY;
    }
    if (result != SM_OK)
        return result;
    int64_t end = start + FHeader.DataSize;
    // Data that end at or beyond the end of the stream leave no room for
    // the closing chunk.
    int64_t size = stream->GetSize();
    // SetPosition takes 32 bits, hence the first test. A stream size of 0 or less skips the second
    // one.
    if (end > INT32_MAX || (size > 0 && end >= size))
        return SM_ERROR_READ;
    return stream->SetPosition(int32_t(end)) ? SM_OK : SM_ERROR_READ;
}

int SMCOBChunk::WriteChunk(SMStream *stream)
{
    // The data go through memory first so that the header can carry their
    // size whatever the stream can seek.
    SMMemoryStream data;
    int result = Write(&data);
    if (result != SM_OK)
        return result;
    // Overwrites whatever size the header had, so callers needn't set it.
    FHeader.DataSize = data.GetSize();
    if (!WriteChunkHeader(stream, FHeader) || !WriteBytes(stream, data.GetData(), data.GetSize()))
        return SM_ERROR_WRITE;
    return SM_OK;
}

int SMCOBGroupChunk::Read(SMStream *stream)
{
    return ReadFrame(stream, FName, FAxes, FMatrix);
}

int SMCOBPolygonalChunk::Read(SMStream *stream)
{
    // Each step runs only if the one before it succeeded. The corner check comes last because it
    // needs the vertex, texture and face lists complete.
    int result = ReadFrame(stream, FName, FAxes, FMatrix);
    if (result == SM_OK)
        result = ReadFloatArray(stream, FVertices, 3);
    if (result == SM_OK)
        result = ReadFloatArray(stream, FUVs, 2);
    if (result == SM_OK)
        result = ReadFaces(stream, FFaces);
    if (result == SM_OK)
        result = CheckCorners(*this);
    return result;
}

int SMCOBPolygonalChunk::Write(SMStream *stream)
{
    // The && chain stops at the first failed write, and the loops test the flag too, so nothing
    // more is written after an error.
    bool written =
        WriteI16(stream, FName.DuplicateCount) && WriteString(stream, FName.Text) &&
        WriteAxes(stream, FAxes) && WriteMatrix(stream, FMatrix) && WriteI32(stream, GetVertexCount()) &&
        WriteFloats(stream, FVertices.data(), int(FVertices.size())) && WriteI32(stream, GetUVCount()) &&
        WriteFloats(stream, FUVs.data(), int(FUVs.size())) && WriteI32(stream, int32_t(FFaces.size()));
    for (size_t i = 0; written && i < FFaces.size(); i++) {
        const SMCOBFace &face = FFaces[i];
        // The material is left out for a hole, just as ReadFaces expects.
        written = WriteU8(stream, face.Flags) && WriteI16(stream, int16_t(face.Corners.size())) &&
                  (face.IsHole() || WriteI16(stream, face.Material));
        for (size_t c = 0; written && c < face.Corners.size(); c++)
            written = WriteI32(stream, face.Corners[c].Vertex) && WriteI32(stream, face.Corners[c].UV);
    }
    return written ? SM_OK : SM_ERROR_WRITE;
}

int SMCOBMaterialChunk::Read(SMStream *stream)
{
    uint8_t shader, facet;
    if (!ReadI16(stream, FNumber) || !ReadU8(stream, shader) || !ReadU8(stream, facet) ||
        !ReadU8(stream, FAutoFacet) || !ReadFloats(stream, FColour, 3) || !ReadF32(stream, FAlpha) ||
        !ReadF32(stream, FKa) || !ReadF32(stream, FKs) || !ReadF32(stream, FExponent) ||
        !ReadF32(stream, FRefraction))
        return SM_ERROR_READ;
    FShader = char(shader);
    FFacet = char(facet);
    // The records are looked for in this fixed order. One that comes out of order is not
    // recognised, and ReadChunk passes over it.
    int result = ReadMap(stream, "e:", 0, FEnvironment);
    if (result == SM_OK)
        result = ReadMap(stream, "t:", 4, FTexture);
    if (result == SM_OK)
        result = ReadMap(stream, "b:", 5, FBump);
    return result;
}

int SMCOBMaterialChunk::Write(SMStream *stream)
{
    bool written = WriteI16(stream, FNumber) && WriteU8(stream, uint8_t(FShader)) &&
                   WriteU8(stream, uint8_t(FFacet)) && WriteU8(stream, FAutoFacet) &&
                   WriteFloats(stream, FColour, 3) && WriteF32(stream, FAlpha) && WriteF32(stream, FKa) &&
                   WriteF32(stream, FKs) && WriteF32(stream, FExponent) && WriteF32(stream, FRefraction) &&
                   WriteMap(stream, "e:", 0, FEnvironment) && WriteMap(stream, "t:", 4, FTexture) &&
                   WriteMap(stream, "b:", 5, FBump);
    return written ? SM_OK : SM_ERROR_WRITE;
}

int SMCOBSkinChunk::Read(SMStream *stream)
{
    int result = ReadString(stream, FText);
    if (result != SM_OK)
        return result;
    int32_t count;
    if (!ReadI32(stream, count))
        return SM_ERROR_READ;
    // Checked before the resize, so that the count can't ask for more 4-byte values than the
    // stream has left.
    result = CheckCount(stream, count, 4);
    if (result != SM_OK)
        return result;
    FValues.resize(size_t(count));
    for (int32_t &value : FValues)
        if (!ReadI32(stream, value))
            return SM_ERROR_READ;
    return SM_OK;
}

// Write is the base's, which writes nothing, so WriteChunk gives this chunk a size of 0.
SMCOBEndChunk::SMCOBEndChunk() : SMCOBChunk(SMCOBChunkHeader())
{
    FHeader.SetType("END ");
    FHeader.Major = 1;
    FHeader.Minor = 0;
    FHeader.ID = 0x7FFFFFFF;
    FHeader.ParentID = 0;
}

int SMCOBFile::CheckHeader(SMStream *stream, uint8_t *header)
{
    // The caller's array must hold all 32 bytes; Read passes its FHeader and identification a
    // local one.
    if (!ReadBytes(stream, header, SMCOB_HEADER_SIZE))
        return SM_ERROR_READ;
    // Nine characters of signature, with its trailing space, and six of version fill bytes 0 to
    // 14. The format letter is at 15 and the byte order at 16 and 17.
    if (std::memcmp(header, SMCOB_SIGNATURE, 9) != 0 || std::memcmp(header + 9, SMCOB_VERSION, 6) != 0)
        return SM_ERROR_NOT_RECOGNISED;
    char format = char(header[15]);
    if ((format != 'A' && format != 'B') || header[16] != 'L' || header[17] != 'H')
        return SM_ERROR_UNSUPPORTED;
    return SM_OK;
}

bool SMCOBFile::WriteHeader(SMStream *stream)
{
    char header[SMCOB_HEADER_SIZE];
    // Bytes 18 to 30 stay spaces, and the line feed at 31 ends the header.
    std::memset(header, ' ', sizeof(header));
    std::memcpy(header, SMCOB_SIGNATURE, 9);
    std::memcpy(header + 9, SMCOB_VERSION, 6);
    header[15] = 'B';
    header[16] = 'L';
    header[17] = 'H';
    header[31] = '\n';
    return WriteBytes(stream, header, SMCOB_HEADER_SIZE);
}

// SMCOBHandler casts chunks to these classes by testing the header's type alone, so each type must
// keep its class here or those casts become invalid.
SMCOBChunk *SMCOBFile::CreateChunk(const SMCOBChunkHeader &header)
{
    if (header.IsType("Grou"))
        return new (std::nothrow) SMCOBGroupChunk(header);
    if (header.IsType("PolH"))
        return new (std::nothrow) SMCOBPolygonalChunk(header);
    if (header.IsType("Mat1"))
        return new (std::nothrow) SMCOBMaterialChunk(header);
    if (header.IsType("Skin"))
        return new (std::nothrow) SMCOBSkinChunk(header);
    return new (std::nothrow) SMCOBChunk(header);
}

int SMCOBFile::Read(SMStream *stream)
{
    int result = CheckHeader(stream, FHeader);
    if (result != SM_OK)
        return result;
    // CheckHeader also accepts the 'A' format, so such a file is identified but refused here.
    if (FHeader[15] != 'B')
        return SM_ERROR_UNSUPPORTED;
    // Only "END " ends the loop with success; a file that stops without it fails on the next
    // header. Chunks are appended to FChunks, so each file needs a fresh SMCOBFile.
    for (;;) {
        SMCOBChunkHeader header;
        if (!ReadChunkHeader(stream, header))
            return SM_ERROR_READ;
        if (header.IsType("END "))
            return SM_OK;
        std::unique_ptr<SMCOBChunk> chunk(CreateChunk(header));
        if (!chunk)
            return SM_ERROR_UNSUPPORTED;
        result = chunk->ReadChunk(stream);
        if (result != SM_OK)
            return result;
        try {
            FChunks.push_back(std::move(chunk));
        } catch (const std::bad_alloc &) {
            return SM_ERROR_OUT_OF_MEMORY;
        }
    }
}
