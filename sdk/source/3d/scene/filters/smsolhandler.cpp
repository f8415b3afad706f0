/*
 * Saves and loads a scene as a signature, a 4-byte header and a chunk section. Save writes the
 * first two and lets WriteChunks produce the section, either straight into the stream or into a
 * memory block that is compressed before it goes out. LoadFromStream undoes this: it checks
 * signature and header, picks a plain, stored or inflating source and hands it to ReadChunks. That
 * method first creates empty chunks for the whole section, then has one SMSOLReader fill them in
 * the same order, and deletes them again on failure. The variant decides which classes remain in
 * the scene.
 */
#include "smsolhandler.h"

#include "smcamera.h"
#include "sminflatingstream.h"
#include "smmaterial.h"
#include "smmemorystream.h"
#include "smmorph.h"
#include "smplacement.h"
#include "smpolygonmesh.h"
#include "smprogress.h"
#include "smscene.h"
#include "smskeleton.h"
#include "smsolreader.h"
#include "smsolwriter.h"
#include "smsound.h"
#include "smspeechscript.h"
#include "smstream.h"

#include <cstring>
#include <new>

// Fourteen characters and a line break make the 16 bytes that go into the file. The array's 17th
// byte is the terminating zero, which is neither written nor compared.
const char SMSOLHandler::SM_SIGNATURE[SMSOLHandler::SMSOL_SIGNATURE_LENGTH + 1] = "SOLMARINTH-BIN\r\n";
static_assert(sizeof(SMSOLHandler::SM_SIGNATURE) == SMSOLHandler::SMSOL_SIGNATURE_LENGTH + 1);

namespace {

// Smallest stored chunk: class identifier and body version.
constexpr uint64_t SMSOL_MIN_CHUNK_BYTES = 4 + 2;

// Multiplies in 64 bits before dividing, since 30 million items times 100 would overflow an int.
// Item 3 of 8 gives 37, and a count of zero gives 0 instead of a division by zero.
int Percent(int64_t i, int64_t count)
{
    return count > 0 ? static_cast<int>(i * 100 / count) : 0;
}

// The constructor has to add the chunk to the scene itself: ReadChunks tests the returned pointer
// and drops it, then finds the chunk again by its position. Null stands for an unknown class as
// well as for failed memory, so ReadChunks asks IsReadableClass first and can take null as out of
// memory. A class added to IsStoredClass needs a case here too.
SMChunk *CreateChunk(SMScene *scene, int32_t classID)
{
    switch (classID) {
    case SMCLASSID_MATERIAL:
        return new (std::nothrow) SMMaterial(scene);
    case SMCLASSID_TEXTURE:
        return new (std::nothrow) SMTexture(scene);
    case SMCLASSID_POLYGONMESH:
        return new (std::nothrow) SMPolygonMesh(scene);
    case SMCLASSID_CAMERA:
        return new (std::nothrow) SMCamera(scene);
    case SMCLASSID_SKELETON:
        return new (std::nothrow) SMSkeleton(scene);
    case SMCLASSID_MORPHCHANNEL:
        return new (std::nothrow) SMMorphChannel(scene);
    case SMCLASSID_BONECHANNEL:
        return new (std::nothrow) SMBoneChannel(scene);
    case SMCLASSID_PLACEMENT:
        return new (std::nothrow) SMPlacement(scene);
    case SMCLASSID_INSTANCE:
        return new (std::nothrow) SMInstance(scene);
    case SMCLASSID_BACKGROUND:
        return new (std::nothrow) SMBackground(scene);
    case SMCLASSID_AUDIOCLIP:
        return new (std::nothrow) SMAudioClip(scene);
    case SMCLASSID_SPEECHSCRIPT:
        return new (std::nothrow) SMSpeechScript(scene);
    default:
        return nullptr;
    }
}

// A section before version 1 is read as empty, which it may only be when
// nothing but a zero chunk count follows its version: anything more is a
// damaged file, not an empty model.
bool HoldsNoChunks(SMBufferedInput &in)
{
    // One byte more than a chunk count, so that data behind a zero count shows up: four zero bytes
    // and then the end pass, a fifth byte of any value does not. A section that ends right after
    // its version passes too, while one to three bytes are refused.
    uint8_t rest[5];
    size_t count = 0;
    while (count < sizeof rest && in.U8(rest[count]))
        count++;
    return count == 0 || (count == 4 && rest[0] == 0 && rest[1] == 0 && rest[2] == 0 && rest[3] == 0);
}

// Deletes the chunks a failed load created, last first, so that the scene
// holds what it held before.
void RemoveChunksFrom(SMScene *scene, int base)
{
    // Relies on a chunk leaving the scene when it is deleted; the count would not fall otherwise
    // and the loop would not end.
    while (scene->GetChunkCount() > base)
        delete scene->GetChunk(scene->GetChunkCount() - 1);
}

} // namespace

SMSOLHandler::SMSOLHandler(SMSOLVariant variant) : FVariant(variant) {}

int32_t SMSOLHandler::GetExtensionCount()
{
    return 1;
}

const char *SMSOLHandler::GetExtension(int32_t)
{
    return ".sol";
}

const char *SMSOLHandler::GetDescription()
{
    return FVariant == SMSOLVariant::PlugIn ? "Solmarinth" : "Solmarinth SOL Files";
}

uint32_t SMSOLHandler::GetCapabilities()
{
    return SMCAP_LOAD | SMCAP_SAVE | SMCAP_STREAM;
}

bool SMSOLHandler::IsStoredClass(int32_t classID) const
{
    switch (classID) {
    case SMCLASSID_MATERIAL:
    case SMCLASSID_TEXTURE:
    case SMCLASSID_POLYGONMESH:
    case SMCLASSID_CAMERA:
    case SMCLASSID_SKELETON:
    case SMCLASSID_MORPHCHANNEL:
    case SMCLASSID_BONECHANNEL:
    case SMCLASSID_PLACEMENT:
    case SMCLASSID_INSTANCE:
    case SMCLASSID_AUDIOCLIP:
    case SMCLASSID_SPEECHSCRIPT:
        return true;
    case SMCLASSID_BACKGROUND:
        return FVariant == SMSOLVariant::Program;
    default:
        return false;
    }
}

bool SMSOLHandler::IsReadableClass(int32_t classID) const
{
    // The program's model files may hold a background, which the plug-in
    // has no use for: it is read like any other chunk, so that the chunk
    // numbers behind it and its body's checks stay as they are, and dropped
    // once the whole section has been read.
    return IsStoredClass(classID) || classID == SMCLASSID_BACKGROUND;
}

// Runs backwards so that a deletion does not shift the chunks still to be looked at, and stops at
// base to leave older chunks alone. For the Program variant it removes nothing, since that variant
// stores every class it reads.
void SMSOLHandler::DropUnstoredChunks(SMScene *scene, int base) const
{
    for (int i = scene->GetChunkCount() - 1; i >= base; i--)
        if (!IsStoredClass(scene->GetChunk(i)->GetClassID()))
            delete scene->GetChunk(i);
}

bool SMSOLHandler::WriteSignature(SMStream *stream)
{
    return WriteBytes(stream, SM_SIGNATURE, SMSOL_SIGNATURE_LENGTH);
}

int SMSOLHandler::ReadSignature(SMStream *stream)
{
    char bytes[SMSOL_SIGNATURE_LENGTH];
    if (!ReadBytes(stream, bytes, SMSOL_SIGNATURE_LENGTH))
        return SM_ERROR_READ;
    return std::memcmp(bytes, SM_SIGNATURE, SMSOL_SIGNATURE_LENGTH) == 0 ? SM_OK : SM_ERROR_NOT_RECOGNISED;
}

bool SMSOLHandler::WriteHeader(SMStream *stream, int16_t version, uint8_t compressed, uint8_t reserved)
{
    return WriteI16(stream, version) && WriteU8(stream, compressed) && WriteU8(stream, reserved);
}

int SMSOLHandler::ReadHeader(SMStream *stream, uint8_t &compressed, uint8_t &reserved, int16_t &version)
{
    if (!ReadI16(stream, version))
        return SM_ERROR_READ;
    // Checked before the two flag bytes are read, so a newer file is reported as unsupported even
    // if it ends here. Lower versions pass, as the section and the chunk bodies carry versions of
    // their own.
    if (version > SMSOL_FORMAT_VERSION)
        return SM_ERROR_UNSUPPORTED;
    if (!ReadU8(stream, compressed) || !ReadU8(stream, reserved))
        return SM_ERROR_READ;
    return SM_OK;
}

// Leaves the stream behind the signature. LoadFromStream reads the signature again, so the stream
// has to be back at the start before loading.
int SMSOLHandler::IdentifyStream(SMStream *stream)
{
    return ReadSignature(stream);
}

int SMSOLHandler::WriteChunks(SMStream *stream, SMScene *scene)
{
    if (!scene)
        return SM_ERROR_INTERNAL;
    int count = scene->GetChunkCount();
    for (int i = 0; i < count; i++)
        if (!IsStoredClass(scene->GetChunk(i)->GetClassID()))
            return SM_ERROR_UNSUPPORTED;
    SMBufferedOutput out(stream);
    out.I16(SMSOL_SECTION_VERSION);
    out.U32(static_cast<uint32_t>(count));
    for (int i = 0; i < count; i++)
        out.U32(static_cast<uint32_t>(scene->GetChunk(i)->GetClassID()));
    SMSOLWriter writer(out, scene);
    SMGlobalProgress.SetMessage("Writing Chunks");
    int result = SM_OK;
    for (int i = 0; i < count && result == SM_OK; i++) {
        SMGlobalProgress.SetPercent(Percent(i, count));
        result = writer.Write(scene->GetChunk(i));
    }
    SMGlobalProgress.Reset();
    // The buffer is flushed even after a chunk failed, but the chunk's own error takes precedence
    // over a write error.
    if (!out.Flush() && result == SM_OK)
        result = SM_ERROR_WRITE;
    return result;
}

int SMSOLHandler::ReadChunks(SMStream *stream, SMScene *scene)
{
    if (!scene)
        return SM_ERROR_INTERNAL;
    const int base = scene->GetChunkCount();
    SMBufferedInput in(stream);
    int16_t sectionVersion;
    if (!in.I16(sectionVersion))
        return SM_ERROR_UNEXPECTED_EOF;
    if (sectionVersion < 1)
        return HoldsNoChunks(in) ? SM_OK : SM_ERROR_CORRUPT;
    uint32_t count;
    if (!in.U32(count))
        return SM_ERROR_UNEXPECTED_EOF;
    // The first test keeps base + i within an int: with 10 chunks already in the scene, at most
    // INT32_MAX - 10 may follow. The second refuses a count the input cannot back; 1000 chunks
    // need at least 6000 bytes.
    if (count > static_cast<uint32_t>(INT32_MAX - base) || !in.Holds(count, SMSOL_MIN_CHUNK_BYTES))
        return SM_ERROR_UNEXPECTED_EOF;
    const int n = static_cast<int>(count);

    int result = SM_OK;
    SMGlobalProgress.SetMessage("Reading Chunks");
    // Every chunk is created, still empty, before a body is read, because a body may refer to a
    // chunk further down the list, such as a mesh to a material stored after it.
    for (int i = 0; i < n && result == SM_OK; i++) {
        SMGlobalProgress.SetPercent(Percent(i, n));
        uint32_t classID;
        if (!in.U32(classID)) {
            result = SM_ERROR_UNEXPECTED_EOF;
        } else if (!IsReadableClass(static_cast<int32_t>(classID))) {
            result = SM_ERROR_CORRUPT;
        } else if (!CreateChunk(scene, static_cast<int32_t>(classID))) {
            result = SM_ERROR_OUT_OF_MEMORY;
        }
    }
    SMGlobalProgress.Reset();

    if (result == SM_OK) {
        // One reader serves the whole section, as it collects the bone channels that Finish checks
        // at the end.
        SMSOLReader reader(in, scene, base, n);
        SMGlobalProgress.SetMessage("Processing Chunks");
        for (int i = 0; i < n && result == SM_OK; i++) {
            SMGlobalProgress.SetPercent(Percent(i, n));
            result = reader.Read(scene->GetChunk(base + i));
        }
        SMGlobalProgress.Reset();
        if (result == SM_OK)
            result = reader.Finish();
    }
    if (result != SM_OK)
        RemoveChunksFrom(scene, base);
    else
        DropUnstoredChunks(scene, base);
    return result;
}

int SMSOLHandler::LoadFromStream(SMStream *stream, void *object)
{
    SMScene *scene = static_cast<SMScene *>(object);
    if (!stream || !scene)
        return SM_ERROR_INTERNAL;
    int result = ReadSignature(stream);
    if (result != SM_OK)
        return result;
    uint8_t compressed, reserved;
    int16_t version;
    result = ReadHeader(stream, compressed, reserved, version);
    if (result != SM_OK)
        return result;
    if (FVariant == SMSOLVariant::Program)
        scene->SetFileVersion(version);
    if (!compressed)
        return ReadChunks(stream, scene);
    SMMemoryStream section;
    result = section.LoadFromStream(stream);
    if (result != SM_OK)
        return result;
    // The header's flag says that the section sits in a block, not that the block is compressed. A
    // plain block is read in place, from its first byte.
    if (!section.IsCompressed()) {
        section.FPosition = 0;
        return ReadChunks(&section, scene);
    }
    // The section inflates only as far as its chunks are read: a declared
    // size beyond what they use (a few bytes of zlib data can claim
    // gigabytes) is never inflated.
    SMInflatingStream inflating(section.GetData(), static_cast<size_t>(section.GetSize()),
                                section.FUncompressedSize);
    if (!inflating.IsValid())
        return SM_ERROR_OUT_OF_MEMORY;
    result = ReadChunks(&inflating, scene);
    // Broken compressed data can surface in ReadChunks as an early end of input, so the error is
    // replaced by the real cause. A load that succeeded stays successful.
    return result != SM_OK && inflating.IsDamaged() ? SM_ERROR_CORRUPT : result;
}

int SMSOLHandler::Save(SMStream *stream, SMScene *scene, int16_t version, uint8_t compressed)
{
    if (!stream || !scene)
        return SM_ERROR_INTERNAL;
    if (!WriteSignature(stream))
        return SM_ERROR_WRITE;
    if (!WriteHeader(stream, version, compressed ? 1 : 0, 0))
        return SM_ERROR_WRITE;
    if (!compressed)
        return WriteChunks(stream, scene);
    // The section goes to memory first because it is compressed as a finished block.
    SMMemoryStream section;
    int result = WriteChunks(&section, scene);
    if (result != SM_OK)
        return result;
    // Without memory for compressing, the block holds the section plainly,
    // which readers take as well.
    section.Compress();
    return section.SaveToStream(stream);
}

int SMSOLHandler::SaveToStream(SMStream *stream, void *object)
{
    return Save(stream, static_cast<SMScene *>(object), SMSOL_FORMAT_VERSION, 1);
}

// The version is written as given, but ReadHeader refuses one above SMSOL_FORMAT_VERSION when the
// file is loaded.
int SMSOLHandler::SaveToStreamVersion(SMStream *stream, SMScene *scene, int16_t version)
{
    return Save(stream, scene, version, 1);
}

int SMSOLHandler::SaveToStreamCompressed(SMStream *stream, SMScene *scene, uint8_t compressed)
{
    return Save(stream, scene, SMSOL_FORMAT_VERSION, compressed);
}
