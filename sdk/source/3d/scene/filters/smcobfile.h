#pragma once
// The chunks of a binary Caligari object or scene file held in memory
// between reading and building the scene (and between the scene and
// writing). A file is a 32-byte header and a sequence of chunks, each a
// 20-byte header (type, versions, id, parent id, data size) and its data;
// "END " closes the sequence. Everything is little-endian.
//
// The reader trusts nothing: strings longer than the format's 255
// characters, faces of more than 256 corners, negative counts and sizes,
// arrays larger than the bytes that remain, and vertex or texture indices
// outside their chunk's lists are refused with a result code.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class SMChunk;
class SMStream;

inline constexpr int SMCOB_HEADER_SIZE = 32;
inline constexpr int SMCOB_CHUNK_HEADER_SIZE = 20;
// The longest string and the most corners a face may have.
inline constexpr int SMCOB_MAX_STRING = 255;
inline constexpr int SMCOB_MAX_CORNERS = 256;
// Bit 3 of a face's flags: the face is a hole and carries no material.
inline constexpr uint8_t SMCOB_FACE_HOLE = 0x08;

struct SMCOBChunkHeader
{
    char Type[4] = {'E', 'N', 'D', ' '};
    uint16_t Major = 0;
    uint16_t Minor = 0;
    int32_t ID = 0;
    int32_t ParentID = 0;
    int32_t DataSize = 0;

    bool IsType(const char *type) const;
    void SetType(const char *type);
};

// A point's frame: centre, then the x, y and z axis directions.
struct SMCOBAxes
{
    float Centre[3] = {0, 0, 0};
    float Axes[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
};

// Three rows of four: a point p maps to row_i . (p, 1).
struct SMCOBMatrix
{
    float Rows[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};

    void Apply(const float *point, float *result) const;
};

struct SMCOBName
{
    int16_t DuplicateCount = 0;
    std::string Text;
};

// The base class serves every chunk type that is not parsed, and "END ".
class SMCOBChunk
{
  public:
    explicit SMCOBChunk(const SMCOBChunkHeader &header) : FHeader(header) {}
    virtual ~SMCOBChunk();

    // The data after the header; SM_OK or a result code. The base reads
    // and writes nothing.
    virtual int Read(SMStream *stream);
    virtual int Write(SMStream *stream);

    // The data with its framing. Reading leaves the stream at the end of
    // the data whatever the chunk itself read. Writing puts the header
    // first with the size of the data that follow.
    int ReadChunk(SMStream *stream);
    int WriteChunk(SMStream *stream);

    SMCOBChunkHeader FHeader;
    // The scene object made from the chunk; not owned.
    SMChunk *FObject = nullptr;
};

class SMCOBGroupChunk : public SMCOBChunk
{
  public:
    using SMCOBChunk::SMCOBChunk;
    int Read(SMStream *stream) override;

    SMCOBName FName;
    SMCOBAxes FAxes;
    SMCOBMatrix FMatrix;
};

struct SMCOBCorner
{
    int32_t Vertex = 0;
    int32_t UV = 0;
};

struct SMCOBFace
{
    uint8_t Flags = 0;
    // Absent (0) in a hole.
    int16_t Material = 0;
    std::vector<SMCOBCorner> Corners;

    bool IsHole() const { return (Flags & SMCOB_FACE_HOLE) != 0; }
};

class SMCOBPolygonalChunk : public SMCOBChunk
{
  public:
    using SMCOBChunk::SMCOBChunk;
    int Read(SMStream *stream) override;
    int Write(SMStream *stream) override;

    SMCOBName FName;
    SMCOBAxes FAxes;
    SMCOBMatrix FMatrix;
    std::vector<float> FVertices;
    std::vector<float> FUVs;
    std::vector<SMCOBFace> FFaces;

    int32_t GetVertexCount() const { return int32_t(FVertices.size() / 3); }
    int32_t GetUVCount() const { return int32_t(FUVs.size() / 2); }
};

// One of the optional map records of a material.
struct SMCOBMap
{
    bool Present = false;
    uint8_t Flags = 0;
    std::string FileName;
    float UOffset = 0;
    float VOffset = 0;
    float URepeat = 1;
    float VRepeat = 1;
    float Amplitude = 0;
};

class SMCOBMaterialChunk : public SMCOBChunk
{
  public:
    using SMCOBChunk::SMCOBChunk;
    int Read(SMStream *stream) override;
    int Write(SMStream *stream) override;

    int16_t FNumber = 0;
    char FShader = 'f';
    char FFacet = 'f';
    uint8_t FAutoFacet = 45;
    float FColour[3] = {1, 1, 1};
    float FAlpha = 1;
    float FKa = 0;
    float FKs = 0;
    float FExponent = 0;
    float FRefraction = 0;
    SMCOBMap FEnvironment;
    SMCOBMap FTexture;
    SMCOBMap FBump;
};

class SMCOBSkinChunk : public SMCOBChunk
{
  public:
    using SMCOBChunk::SMCOBChunk;
    int Read(SMStream *stream) override;

    std::string FText;
    std::vector<int32_t> FValues;
};

class SMCOBEndChunk : public SMCOBChunk
{
  public:
    SMCOBEndChunk();
};

class SMCOBFile
{
  public:
    // The header and every chunk up to "END ". SM_OK or a result code;
    // on failure the list holds the chunks read so far.
    int Read(SMStream *stream);
    // Reads the 32 header bytes and checks them as identification does:
    // SM_OK, SM_ERROR_READ, SM_ERROR_NOT_RECOGNISED or SM_ERROR_UNSUPPORTED
    // for a byte order other than "LH" or a format other than "A" and "B".
    static int CheckHeader(SMStream *stream, uint8_t *header);
    static bool WriteHeader(SMStream *stream);

    int GetChunkCount() const { return int(FChunks.size()); }
    SMCOBChunk *GetChunk(int i) const { return FChunks[size_t(i)].get(); }
    // A chunk of the class that parses the header's type; null when
    // memory runs out.
    static SMCOBChunk *CreateChunk(const SMCOBChunkHeader &header);

    uint8_t FHeader[SMCOB_HEADER_SIZE] = {};
    std::vector<std::unique_ptr<SMCOBChunk>> FChunks;
};
