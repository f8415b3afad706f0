#pragma once
// The model file ".sol": a whole scene with every chunk, textures with their
// pixels and audio clips with their samples. After a 20-byte header (the
// signature, the format version and the compressed flag) comes the chunk
// section: the class identifier of every chunk, then every chunk's body in
// the same order; references between chunks are positions in that order.
//
// The export plug-in reads the same format with the same code: its variant
// of the handler creates only the chunk classes an exported scene holds,
// does not record the file version in the scene and can write the chunk
// section plainly.

#include "smfilehandler.h"

#include <cstdint>

class SMAudioClip;
class SMBackground;
class SMBoneChannel;
class SMCamera;
class SMMaterial;
class SMMorphChannel;
class SMPlacement;
class SMInstance;
class SMPolygonMesh;
class SMScene;
class SMSkeleton;
class SMSpeechScript;
class SMStream;
class SMTexture;

// The number of speech channels a speech track may name.
inline constexpr uint32_t SMSOL_SPEECH_CHANNEL_COUNT = 30;

enum class SMSOLVariant
{
    Program,
    PlugIn
};

class SMSOLHandler : public SMFileHandler
{
  public:
    explicit SMSOLHandler(SMSOLVariant variant = SMSOLVariant::Program);

    int32_t GetExtensionCount() override;
    const char *GetExtension(int32_t index) override;
    const char *GetDescription() override;
    uint32_t GetCapabilities() override;
    // The signature's result: SM_OK, SM_ERROR_READ or SM_ERROR_NOT_RECOGNISED.
    int IdentifyStream(SMStream *stream) override;
    // Reads into the scene from the stream's position. On failure every
    // chunk the load created is deleted again, so the scene holds what it
    // held before.
    int LoadFromStream(SMStream *stream, void *object) override;
    int SaveToStream(SMStream *stream, void *object) override;
    // Writes the given version into the header; the chunk section is the
    // same whatever the version.
    virtual int SaveToStreamVersion(SMStream *stream, SMScene *scene, int16_t version);
    // With compressed 0 the chunk section follows the header plainly.
    virtual int SaveToStreamCompressed(SMStream *stream, SMScene *scene, uint8_t compressed);

    SMSOLVariant GetVariant() const { return FVariant; }
    // Whether this variant of the handler stores chunks of the class.
    bool IsStoredClass(int32_t classID) const;
    // Whether a chunk of the class may appear in a section this variant
    // reads; chunks it reads but does not store are left out of the scene.
    bool IsReadableClass(int32_t classID) const;

    static constexpr int16_t SMSOL_FORMAT_VERSION = 3;
    static constexpr int16_t SMSOL_SECTION_VERSION = 1;
    static constexpr int SMSOL_SIGNATURE_LENGTH = 16;
    static const char SM_SIGNATURE[SMSOL_SIGNATURE_LENGTH + 1];
    static constexpr int SMSOL_HEADER_SIZE = SMSOL_SIGNATURE_LENGTH + 4;

    static bool WriteSignature(SMStream *stream);
    static int ReadSignature(SMStream *stream);
    static bool WriteHeader(SMStream *stream, int16_t version, uint8_t compressed, uint8_t reserved);
    // SM_OK, SM_ERROR_READ, or SM_ERROR_UNSUPPORTED for a version above
    // SMSOL_FORMAT_VERSION.
    static int ReadHeader(SMStream *stream, uint8_t &compressed, uint8_t &reserved, int16_t &version);

    // The chunk section alone. Writing fails with SM_ERROR_UNSUPPORTED,
    // writing nothing, when the scene holds a chunk this variant does not
    // store.
    int WriteChunks(SMStream *stream, SMScene *scene);
    int ReadChunks(SMStream *stream, SMScene *scene);

  private:
    int Save(SMStream *stream, SMScene *scene, int16_t version, uint8_t compressed);
    void DropUnstoredChunks(SMScene *scene, int base) const;

    SMSOLVariant FVariant;
};
