/*
 * Fills chunks that already exist in the scene, still empty, from the bodies of a chunk section.
 * Read picks the method for a chunk's class; that method takes the body's own version first, which
 * in many classes decides which later fields are present. They share one input, so a body must
 * consume exactly its own bytes or the next one starts in the wrong place. Helpers such as
 * Reference and Count return false and leave their code in FError, which the methods pass on
 * through Error(). Finish makes the check that needs the whole section, after the last Read.
 */
#include "smsolreader.h"

#include "smbitmap.h"
#include "smcamera.h"
#include "smjpghandler.h"
#include "smmaterial.h"
#include "smmatrix.h"
#include "smmemorystream.h"
#include "smmorph.h"
#include "smplacement.h"
#include "smpolygonmesh.h"
#include "smscene.h"
#include "smskeleton.h"
#include "smsolhandler.h"
#include "smsound.h"
#include "smspeechscript.h"

#include <new>

namespace {

// Smallest stored sizes, used to refuse counts the remaining bytes cannot
// back before anything is allocated for them.
constexpr uint64_t SMSOL_MIN_POLYGON_BYTES = 2 + 3 * 4 + 3 * 8 + 4;
// Name, parent index, two matrices and index count, in the order ReadSkeleton takes them: 14
// bytes. The name and each matrix are counted at 2 bytes, as a lower bound.
constexpr uint64_t SMSOL_MIN_BONE_BYTES = 2 + 4 + 2 + 2 + 4;
// Bone number, offset and weight: 20 bytes for a link.
constexpr uint64_t SMSOL_MIN_SKIN_LINK_BYTES = 4 + 12 + 4;
// An index and a position. The position is read by its own LoadFromStream and counted at 2 bytes
// as a lower bound, not at the 12 bytes GetVector takes.
constexpr uint64_t SMSOL_MIN_MORPH_ENTRY_BYTES = 4 + 2;
constexpr uint64_t SMSOL_MIN_BONE_ENTRY_BYTES = 4 + 2;

bool GetVector(SMBufferedInput &in, SMVector3 &v)
{
    return in.F32(v.x) && in.F32(v.y) && in.F32(v.z);
}

bool GetColour(SMBufferedInput &in, float *c)
{
    return in.F32(c[0]) && in.F32(c[1]) && in.F32(c[2]);
}

bool GetUV(SMBufferedInput &in, SMUV &uv)
{
    return in.F32(uv.u) && in.F32(uv.v);
}

} // namespace

// The section's chunks are the scene's chunks from base to base + count - 1. They must all have
// been created before the first Read, as a reference may point to any of them.
SMSOLReader::SMSOLReader(SMBufferedInput &in, SMScene *scene, int base, int count)
    : FIn(in), FScene(scene), FBase(base), FCount(count)
{
}

// The casts hold because the class identifier comes from the chunk itself. A class without a case
// is reported as corrupt, so a class the handler accepts needs a case here as well.
int SMSOLReader::Read(SMChunk *chunk)
{
    switch (chunk->GetClassID()) {
    case SMCLASSID_MATERIAL:
        return ReadMaterial(static_cast<SMMaterial *>(chunk));
    case SMCLASSID_TEXTURE:
        return ReadTexture(static_cast<SMTexture *>(chunk));
    case SMCLASSID_POLYGONMESH:
        return ReadMesh(static_cast<SMPolygonMesh *>(chunk));
    case SMCLASSID_CAMERA:
        return ReadCamera(static_cast<SMCamera *>(chunk));
    case SMCLASSID_SKELETON:
        return ReadSkeleton(static_cast<SMSkeleton *>(chunk));
    case SMCLASSID_MORPHCHANNEL:
        return ReadMorphChannel(static_cast<SMMorphChannel *>(chunk));
    case SMCLASSID_BONECHANNEL:
        return ReadBoneChannel(static_cast<SMBoneChannel *>(chunk));
    case SMCLASSID_PLACEMENT:
        return ReadPlacement(static_cast<SMPlacement *>(chunk));
    case SMCLASSID_INSTANCE:
        return ReadInstance(static_cast<SMInstance *>(chunk));
    case SMCLASSID_BACKGROUND:
        return ReadBackground(static_cast<SMBackground *>(chunk));
    case SMCLASSID_AUDIOCLIP:
        return ReadAudioClip(static_cast<SMAudioClip *>(chunk));
    case SMCLASSID_SPEECHSCRIPT:
        return ReadSpeechScript(static_cast<SMSpeechScript *>(chunk));
    default:
        return SM_ERROR_CORRUPT;
    }
}

// A bone channel may be stored ahead of its skeleton, whose bone count is then still zero, so
// ReadBoneChannel only notes the highest bone used and the comparison waits until here. With 5
// bones, a highest number of 4 passes and 5 is corrupt.
int SMSOLReader::Finish()
{
    for (const auto &[channel, highest] : FBoneChannels) {
        // A highest number of -1 means that the channel's frames hold no entries, so there is
        // nothing to compare.
        if (highest < 0)
            continue;
        if (channel->FSkeleton && highest >= channel->FSkeleton->GetBoneCount())
            return SM_ERROR_CORRUPT;
    }
    return SM_OK;
}

// Turns a stored position in the section into a chunk. With base 10 and a count of 4, the numbers
// 0 to 3 give scene chunks 10 to 13; -1 gives null and still succeeds, so callers must accept a
// null chunk. The chunk found may not have its body yet, so callers may keep the pointer but not
// rely on its contents.
bool SMSOLReader::Reference(int32_t classID, SMChunk *&chunk)
{
    int32_t number;
    if (!FIn.I32(number))
        return FailWith(SM_ERROR_UNEXPECTED_EOF);
    chunk = nullptr;
    if (number == -1)
        return true;
    if (number < 0 || number >= FCount)
        return FailWith(SM_ERROR_CORRUPT);
    SMChunk *found = FScene->GetChunk(FBase + number);
    // This guards the static_cast the callers apply to the result. It asks for the kind, not the
    // exact class, because ReadInstance passes SMCLASSID_ENTITY, which is not the identifier of a
    // chunk the handler creates.
    if (!found->IsKindOf(classID))
        return FailWith(SM_ERROR_CORRUPT);
    chunk = found;
    return true;
}

// Returns false so that a helper can record its error and leave in one statement. Plain reads on
// FIn do not come through here, which is why their callers return SM_ERROR_UNEXPECTED_EOF directly
// instead of Error().
bool SMSOLReader::FailWith(int code)
{
    FError = code;
    return false;
}

bool SMSOLReader::Name(SMChunk *chunk)
{
    SMString name;
    if (!FIn.String(name))
        return FailWith(SM_ERROR_UNEXPECTED_EOF);
    chunk->SetName(name);
    return true;
}

// Reads a count and refuses it when the remaining bytes cannot hold that many items of the given
// smallest size: 1000 items of 12 bytes need 12000. Callers pass a lower bound, since too large a
// size would refuse valid files.
bool SMSOLReader::Count(uint32_t &count, uint64_t each)
{
    if (!FIn.U32(count))
        return FailWith(SM_ERROR_UNEXPECTED_EOF);
    if (!FIn.Holds(count, each))
        return FailWith(SM_ERROR_UNEXPECTED_EOF);
    return true;
}

int SMSOLReader::ReadMaterial(SMMaterial *material)
{
    FError = SM_OK;
    int16_t version;
    if (!Version(version))
        return Error();
    // A body before version 1 ends after its version, so the material keeps the values it was
    // constructed with.
    if (version < 1)
        return SM_OK;
    float diffuse[3], ambient[3], specular[3], emissive[3], shininess, opacity;
    SMChunk *texture;
    if (!Name(material))
        return Error();
    if (!GetColour(FIn, diffuse) || !GetColour(FIn, ambient) || !GetColour(FIn, specular) ||
        !GetColour(FIn, emissive) || !FIn.F32(shininess) || !FIn.F32(opacity))
        return SM_ERROR_UNEXPECTED_EOF;
    if (!Reference(SMCLASSID_TEXTURE, texture))
        return Error();
    // The values are set after the last read, so a body that breaks off leaves the colours and the
    // texture untouched.
    material->SetDiffuse(diffuse[0], diffuse[1], diffuse[2]);
    material->SetAmbient(ambient[0], ambient[1], ambient[2]);
    material->SetSpecular(specular[0], specular[1], specular[2]);
    material->SetEmissive(emissive[0], emissive[1], emissive[2]);
    material->SetShininess(shininess);
    material->SetOpacity(opacity);
    material->SetTexture(static_cast<SMTexture *>(texture));
    return SM_OK;
}

// The order is name, flags, optional pixels, file name. The file name follows even when the pixels
// are embedded, so both may be present.
int SMSOLReader::ReadTexture(SMTexture *texture)
{
    FError = SM_OK;
    int16_t version;
    if (!Version(version))
        return Error();
    if (version < 1)
        return SM_OK;
    if (!Name(texture))
        return Error();
    bool inMemory = false, jpeg = false;
    if (!FIn.Flag(inMemory))
        return SM_ERROR_UNEXPECTED_EOF;
    // Version 1 has no such flag, and its embedded pixels are read as a plain bitmap.
    if (version >= 2 && !FIn.Flag(jpeg))
        return SM_ERROR_UNEXPECTED_EOF;
    if (inMemory) {
        SMBitmap *bitmap = new (std::nothrow) SMBitmap();
        if (!bitmap)
            return SM_ERROR_OUT_OF_MEMORY;
        int result = jpeg ? ReadJPEG(bitmap) : bitmap->LoadFromStream(&FIn);
        // Until SetBitmap takes it, the bitmap belongs to this method and has to be deleted on
        // failure.
        if (result != SM_OK) {
            delete bitmap;
            return result;
        }
        texture->SetBitmap(bitmap);
    }
    texture->SetJPEG(jpeg ? 1 : 0);
    SMString fileName;
    if (!FIn.String(fileName))
        return SM_ERROR_UNEXPECTED_EOF;
    texture->SetFileName(fileName);
    return SM_OK;
}

// Takes the compressed image as one block before decoding, so the input ends up behind the block
// however much of it the decoder uses. An empty block is valid and leaves the bitmap as
// constructed. A decoder failure of any kind is reported as corrupt.
int SMSOLReader::ReadJPEG(SMBitmap *bitmap)
{
    SMMemoryStream block;
    int result = block.LoadFromStream(&FIn);
    if (result != SM_OK)
        return result;
    if (block.GetSize() == 0)
        return SM_OK;
    block.FPosition = 0;
    SMJPGHandler handler;
    return handler.LoadFromStream(&block, bitmap) == SM_OK ? SM_OK : SM_ERROR_CORRUPT;
}

// Version 1 holds vertices and polygons. Version 2 adds the name, at the end and not at the start
// as in most bodies; version 3 adds original vertices, polygon flags and the fake lighting flag.
int SMSOLReader::ReadMesh(SMPolygonMesh *mesh)
{
    FError = SM_OK;
    int16_t version;
    if (!Version(version))
        return Error();
    if (version < 1)
        return SM_OK;
    uint32_t vertexCount;
    // From version 3 a vertex takes two vectors, 24 bytes, though they lie in two separate runs.
    // 100 vertices then need 2400 bytes instead of 1200.
    if (!Count(vertexCount, version >= 3 ? 24 : 12))
        return Error();
    // Memory is reserved ahead only when the input knows its size. Otherwise the mesh grows as
    // vertices arrive, so a large count costs nothing until its data is there.
    if (FIn.KnowsSize() && !mesh->SetVertexCapacity(static_cast<int>(vertexCount)))
        return SM_ERROR_OUT_OF_MEMORY;
    for (uint32_t i = 0; i < vertexCount; i++) {
        SMVector3 p;
        if (!GetVector(FIn, p))
            return SM_ERROR_UNEXPECTED_EOF;
        if (mesh->AddVertex(p) < 0)
            return SM_ERROR_OUT_OF_MEMORY;
    }
    // The second run has no count of its own. It comes after all AddVertex calls, so index i
    // already exists.
    if (version >= 3) {
        for (uint32_t i = 0; i < vertexCount; i++) {
            SMVector3 p;
            if (!GetVector(FIn, p))
                return SM_ERROR_UNEXPECTED_EOF;
            mesh->SetOriginalVertex(static_cast<int>(i), p);
        }
    }
    uint32_t polygonCount;
    // The smallest polygon is a triangle without flags: 2 + 12 + 24 + 4 = 42 bytes. A version 3
    // quad takes 58.
    if (!Count(polygonCount, SMSOL_MIN_POLYGON_BYTES))
        return Error();
    if (FIn.KnowsSize() && !mesh->SetPolygonCapacity(static_cast<int>(polygonCount)))
        return SM_ERROR_OUT_OF_MEMORY;
    for (uint32_t i = 0; i < polygonCount; i++) {
        int16_t corners;
        if (!FIn.I16(corners))
            return SM_ERROR_UNEXPECTED_EOF;
        // The corner count drives the loops over the fixed arrays below, so it is checked before
        // they run.
        if (corners != 3 && corners != 4)
            return SM_ERROR_CORRUPT;
        int32_t indices[SMPOLYGON_MAXCORNERS];
        SMUV uvs[SMPOLYGON_MAXCORNERS];
        for (int c = 0; c < corners; c++) {
            uint32_t index;
            if (!FIn.U32(index))
                return SM_ERROR_UNEXPECTED_EOF;
            // All vertices have been added by now, so this keeps the polygon within the mesh: with
            // 3 vertices, 2 passes and 3 is corrupt. A stored -1 reads as 4294967295 and fails
            // too.
            if (index >= vertexCount)
                return SM_ERROR_CORRUPT;
            indices[c] = static_cast<int32_t>(index);
        }
        for (int c = 0; c < corners; c++)
            if (!GetUV(FIn, uvs[c]))
                return SM_ERROR_UNEXPECTED_EOF;
        SMChunk *material;
        if (!Reference(SMCLASSID_MATERIAL, material))
            return Error();
        uint32_t flags = 0;
        if (version >= 3 && !FIn.U32(flags))
            return SM_ERROR_UNEXPECTED_EOF;
        // Added once the whole record has been read, so input that ends within a record leaves no
        // half-filled polygon. The texture coordinates and the material need the polygon and
        // follow.
        SMPolygon *polygon = mesh->AddPolygon(corners, indices);
        if (!polygon)
            return SM_ERROR_OUT_OF_MEMORY;
        for (int c = 0; c < corners; c++)
            polygon->SetUV(c, 0, uvs[c]);
        polygon->SetMaterial(0, static_cast<SMMaterial *>(material));
        if (version >= 3)
            polygon->FFlags = flags;
    }
    if (version >= 2 && !Name(mesh))
        return Error();
    if (version >= 3) {
        bool fake;
        if (!FIn.Flag(fake))
            return SM_ERROR_UNEXPECTED_EOF;
        mesh->SetFakeLighting(fake ? 1 : 0);
    }
    return SM_OK;
}

int SMSOLReader::ReadCamera(SMCamera *camera)
{
    FError = SM_OK;
    int16_t version;
    if (!Version(version) || !Name(camera))
        return Error();
    uint32_t projection;
    SMVector3 position, rotation;
    float fieldOfView, nearClip, farClip, zoom;
    // The read order is the file's order. Position is three plain floats, while rotation goes
    // through the vector's own LoadFromStream.
    if (!FIn.U32(projection) || !GetVector(FIn, position) || !rotation.LoadFromStream(&FIn) ||
        !FIn.F32(fieldOfView) || !FIn.F32(nearClip) || !FIn.F32(farClip) || !FIn.F32(zoom))
        return SM_ERROR_UNEXPECTED_EOF;
    camera->SetProjectionType(static_cast<int32_t>(projection));
    camera->SetPosition(position);
    camera->SetRotation(rotation.x, rotation.y, rotation.z);
    camera->SetFieldOfView(fieldOfView);
    camera->SetNearClip(nearClip);
    camera->SetFarClip(farClip);
    camera->SetZoom(zoom);
    return SM_OK;
}

// Reads the mesh reference, the bones, the root and, from version 2, the skin. The bones come
// first because the root and the skin links name them by number.
int SMSOLReader::ReadSkeleton(SMSkeleton *skeleton)
{
    FError = SM_OK;
    int16_t version;
    if (!Version(version) || !Name(skeleton))
        return Error();
    SMChunk *mesh;
    if (!Reference(SMCLASSID_POLYGONMESH, mesh))
        return Error();
    skeleton->SetMesh(static_cast<SMEntity *>(mesh));
    uint32_t boneCount;
    if (!Count(boneCount, SMSOL_MIN_BONE_BYTES))
        return Error();
    for (uint32_t i = 0; i < boneCount; i++) {
        // The bone belongs to the skeleton from construction on: the error returns below do not
        // delete it, and GetBone finds it later.
        SMBone *bone = new (std::nothrow) SMBone(skeleton);
        if (!bone)
            return SM_ERROR_OUT_OF_MEMORY;
        SMString name;
        int32_t parent;
        SMMatrix3 matrix;
        // Two matrices are stored and both land in the same variable, so the second one is kept.
        // The first must still be read to reach it.
        if (!FIn.String(name) || !FIn.I32(parent) || !matrix.LoadFromStream(&FIn) ||
            !matrix.LoadFromStream(&FIn))
            return SM_ERROR_UNEXPECTED_EOF;
        // The limit is the full bone count, not i, because a parent may be stored after its child.
        // The cast to 64 bits matters: compared as unsigned, a parent of -1, meaning none, would
        // exceed any count.
        if (parent < -1 || parent >= static_cast<int64_t>(boneCount))
            return SM_ERROR_CORRUPT;
        bone->SetName(name);
        bone->SetParentIndex(parent);
        bone->SetLocalMatrix(matrix, false);
        uint32_t indexCount;
        if (!Count(indexCount, 4))
            return Error();
        if (FIn.KnowsSize() && !bone->SetIndexCapacity(static_cast<int>(indexCount)))
            return SM_ERROR_OUT_OF_MEMORY;
        for (uint32_t k = 0; k < indexCount; k++) {
            uint32_t index;
            if (!FIn.U32(index))
                return SM_ERROR_UNEXPECTED_EOF;
            // A larger value would turn negative in the cast below; 4294967295 would become -1.
            if (index > static_cast<uint32_t>(INT32_MAX))
                return SM_ERROR_CORRUPT;
            if (!bone->AddIndex(static_cast<int32_t>(index)))
                return SM_ERROR_OUT_OF_MEMORY;
        }
    }
    // Has to wait until all bones exist, as parent numbers may point forward.
    skeleton->LinkBones(false);
    int32_t root;
    if (!FIn.I32(root))
        return SM_ERROR_UNEXPECTED_EOF;
    if (root < -1 || root >= static_cast<int64_t>(boneCount))
        return SM_ERROR_CORRUPT;
    skeleton->SetRoot(root >= 0 ? skeleton->GetBone(root) : nullptr);
    if (version < 2)
        return SM_OK;
    SMSkin *skin = skeleton->GetSkin();
    uint32_t skinCount;
    if (!Count(skinCount, 4))
        return Error();
    for (uint32_t i = 0; i < skinCount; i++) {
        uint32_t linkCount;
        if (!Count(linkCount, SMSOL_MIN_SKIN_LINK_BYTES))
            return Error();
        SMSkinVertex *vertex = new (std::nothrow) SMSkinVertex();
        // One branch covers a failed allocation and a skeleton without a skin. Deleting a null
        // vertex does nothing.
        if (!vertex || !skin) {
            delete vertex;
            return SM_ERROR_OUT_OF_MEMORY;
        }
        // Handed to the skin before its links are read, so the error returns below need not delete
        // it.
        skin->AddVertex(vertex);
        for (uint32_t k = 0; k < linkCount; k++) {
            int32_t bone;
            SMVector3 offset;
            float weight;
            if (!FIn.I32(bone) || !GetVector(FIn, offset) || !FIn.F32(weight))
                return SM_ERROR_UNEXPECTED_EOF;
            // Unlike a parent or the root, a link must name a bone, so -1 is corrupt here.
            if (bone < 0 || bone >= static_cast<int64_t>(boneCount))
                return SM_ERROR_CORRUPT;
            if (!vertex->AddLink(skeleton->GetBone(bone), offset, weight))
                return SM_ERROR_OUT_OF_MEMORY;
        }
    }
    return SM_OK;
}

// Both channel kinds store their frames alike: a frame count, then per
// frame an entry count and the entries, each starting with the index it
// applies to. readEntry(frame, index) reads the rest of one entry.
template <class Frame, class Channel, class ReadEntry>
int SMSOLReader::ReadFrames(Channel *channel, uint32_t &frameCount, uint64_t entryBytes, ReadEntry readEntry)
{
    // Each frame takes at least the 4 bytes of its entry count. The number of frames goes back to
    // the caller, as ReadMorphChannel needs it again for the frame names.
    if (!Count(frameCount, 4))
        return Error();
    for (uint32_t i = 0; i < frameCount; i++) {
        uint32_t entryCount;
        if (!Count(entryCount, entryBytes))
            return Error();
        Frame *frame = new (std::nothrow) Frame();
        if (!frame)
            return SM_ERROR_OUT_OF_MEMORY;
        // The channel gets the frame while it is still empty, so a failing entry returns without
        // deleting it.
        channel->AddFrame(frame);
        for (uint32_t k = 0; k < entryCount; k++) {
            uint32_t index;
            if (!FIn.U32(index))
                return SM_ERROR_UNEXPECTED_EOF;
            int result = readEntry(frame, index);
            if (result != SM_OK)
                return result;
        }
    }
    return SM_OK;
}

// The body grows at its end with each version: label and frames first, then the name from version
// 2, the frame names from 3 and the target mesh from 4.
int SMSOLReader::ReadMorphChannel(SMMorphChannel *channel)
{
    FError = SM_OK;
    int16_t version;
    if (!Version(version))
        return Error();
    SMString label;
    if (!FIn.String(label))
        return SM_ERROR_UNEXPECTED_EOF;
    channel->SetLabel(label);
    uint32_t frameCount;
    int result = ReadFrames<SMMorphFrame>(channel, frameCount, SMSOL_MIN_MORPH_ENTRY_BYTES,
                                          [this](SMMorphFrame *frame, uint32_t index) {
                                              SMVector3 position;
                                              if (!position.LoadFromStream(&FIn))
                                                  return SM_ERROR_UNEXPECTED_EOF;
                                              if (index > static_cast<uint32_t>(INT32_MAX))
                                                  return SM_ERROR_CORRUPT;
                                              if (!frame->AddVertex(static_cast<int32_t>(index), position))
                                                  return SM_ERROR_OUT_OF_MEMORY;
                                              return SM_OK;
                                          });
    if (result != SM_OK)
        return result;
    if (version >= 2 && !Name(channel))
        return Error();
    if (version >= 3) {
        // The names form a run of their own behind all frames, one for each frame and in the same
        // order, without a count.
        for (uint32_t i = 0; i < frameCount; i++) {
            SMString name;
            if (!FIn.String(name))
                return SM_ERROR_UNEXPECTED_EOF;
            channel->GetFrame(static_cast<int>(i))->SetName(name);
        }
    }
    if (version >= 4) {
        SMChunk *target;
        if (!Reference(SMCLASSID_POLYGONMESH, target))
            return Error();
        channel->SetTarget(target);
    }
    return SM_OK;
}

int SMSOLReader::ReadBoneChannel(SMBoneChannel *channel)
{
    FError = SM_OK;
    int16_t version;
    if (!Version(version))
        return Error();
    SMChunk *skeleton;
    if (!Reference(SMCLASSID_SKELETON, skeleton))
        return Error();
    channel->FSkeleton = static_cast<SMSkeleton *>(skeleton);
    uint32_t frameCount;
    // 64 bits hold both -1 and every unsigned bone number. In a 32-bit int, -1 would compare as
    // 4294967295 and no bone would ever exceed it.
    int64_t highest = -1;
    int result = ReadFrames<SMBoneFrame>(channel, frameCount, SMSOL_MIN_BONE_ENTRY_BYTES,
                                         [this, &highest](SMBoneFrame *frame, uint32_t bone) {
                                             SMMatrix3 matrix;
                                             if (!matrix.LoadFromStream(&FIn))
                                                 return SM_ERROR_UNEXPECTED_EOF;
                                             if (bone > static_cast<uint32_t>(INT32_MAX))
                                                 return SM_ERROR_CORRUPT;
                                             if (bone > highest)
                                                 highest = bone;
                                             if (!frame->AddPosition(static_cast<int32_t>(bone), matrix))
                                                 return SM_ERROR_OUT_OF_MEMORY;
                                             return SM_OK;
                                         });
    if (result != SM_OK)
        return result;
    // Noted after all frames have been read, for Finish to compare with the skeleton.
    FBoneChannels.emplace_back(channel, highest);
    return SM_OK;
}

// The part that placements and instances have in common. It does not reset FError; both callers do
// so before the call.
int SMSOLReader::ReadPlacementPart(SMPlacement *placement)
{
    int16_t version;
    if (!Version(version))
        return Error();
    // Returns success without a parent, matrix or name. ReadInstance then still reads its object
    // reference, which lies outside this part.
    if (version < 1)
        return SM_OK;
    SMChunk *parent;
    if (!Reference(SMCLASSID_PLACEMENT, parent))
        return Error();
    SMMatrix3 matrix;
    if (!matrix.LoadFromStream(&FIn))
        return SM_ERROR_UNEXPECTED_EOF;
    if (!Name(placement))
        return Error();
    placement->SetParent(static_cast<SMPlacement *>(parent));
    placement->SetLocalMatrix(matrix);
    return SM_OK;
}

int SMSOLReader::ReadPlacement(SMPlacement *placement)
{
    FError = SM_OK;
    return ReadPlacementPart(placement);
}

int SMSOLReader::ReadInstance(SMInstance *instance)
{
    FError = SM_OK;
    int result = ReadPlacementPart(instance);
    if (result != SM_OK)
        return result;
    SMChunk *object;
    // An entity of any kind is accepted, and -1 leaves the instance without an object.
    if (!Reference(SMCLASSID_ENTITY, object))
        return Error();
    instance->SetObject(static_cast<SMEntity *>(object));
    return SM_OK;
}

// Must read the body completely even for a variant that drops backgrounds afterwards, or the next
// chunk would start at the wrong byte.
int SMSOLReader::ReadBackground(SMBackground *background)
{
    FError = SM_OK;
    int16_t version;
    if (!Version(version) || !Name(background))
        return Error();
    SMChunk *material;
    if (!Reference(SMCLASSID_MATERIAL, material))
        return Error();
    bool visible;
    if (!FIn.Flag(visible))
        return SM_ERROR_UNEXPECTED_EOF;
    background->SetMaterial(static_cast<SMMaterial *>(material));
    background->SetVisible(visible ? 1 : 0);
    return SM_OK;
}

int SMSOLReader::ReadAudioClip(SMAudioClip *clip)
{
    FError = SM_OK;
    int16_t version;
    if (!Version(version) || !Name(clip))
        return Error();
    bool hasSound;
    if (!FIn.Flag(hasSound))
        return SM_ERROR_UNEXPECTED_EOF;
    // A clip without a sound ends here and keeps its name.
    if (!hasSound)
        return SM_OK;
    SMSound *sound = new (std::nothrow) SMSound();
    if (!sound)
        return SM_ERROR_OUT_OF_MEMORY;
    int result = sound->LoadFromStream(&FIn);
    // The sound passes to the clip only after it has loaded; until then it is deleted here.
    if (result != SM_OK) {
        delete sound;
        return result;
    }
    clip->SetSound(sound);
    return SM_OK;
}

int SMSOLReader::ReadSpeechScript(SMSpeechScript *script)
{
    FError = SM_OK;
    int16_t version;
    if (!Version(version) || !Name(script))
        return Error();
    uint32_t frameRate;
    if (!FIn.U32(frameRate))
        return SM_ERROR_UNEXPECTED_EOF;
    if (frameRate > static_cast<uint32_t>(INT32_MAX))
        return SM_ERROR_CORRUPT;
    script->SetFrameRate(static_cast<int32_t>(frameRate));
    uint32_t trackCount;
    // A track takes at least 8 bytes, its channel and its value count.
    if (!Count(trackCount, 8))
        return Error();
    for (uint32_t i = 0; i < trackCount; i++) {
        uint32_t channel, valueCount;
        if (!FIn.U32(channel))
            return SM_ERROR_UNEXPECTED_EOF;
        // Valid channels are 0 to 29.
        if (channel >= SMSOL_SPEECH_CHANNEL_COUNT)
            return SM_ERROR_CORRUPT;
        if (!Count(valueCount, 4))
            return Error();
        SMSpeechTrack *track =
            new (std::nothrow) SMSpeechTrack(static_cast<int32_t>(channel), static_cast<int32_t>(valueCount));
        if (!track)
            return SM_ERROR_OUT_OF_MEMORY;
        // The script takes the track before the size check, so the failure below needs no delete.
        script->AddTrack(track);
        // The constructor cannot return an error, so a track shorter than requested shows that
        // memory for its values was missing. Without this test SetValue would be called past its
        // end.
        if (track->GetCount() != static_cast<int32_t>(valueCount))
            return SM_ERROR_OUT_OF_MEMORY;
        for (uint32_t k = 0; k < valueCount; k++) {
            float value;
            if (!FIn.F32(value))
                return SM_ERROR_UNEXPECTED_EOF;
            track->SetValue(static_cast<int>(k), value);
        }
    }
    SMChunk *clip;
    if (!Reference(SMCLASSID_AUDIOCLIP, clip))
        return Error();
    script->SetAudioClip(static_cast<SMAudioClip *>(clip));
    return SM_OK;
}
