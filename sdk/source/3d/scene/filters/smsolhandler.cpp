#include "smsolhandler.h"

#include "smbitmap.h"
#include "smcamera.h"
#include "smjpghandler.h"
#include "smmaterial.h"
#include "smmatrix.h"
#include "smmemorystream.h"
#include "smmorph.h"
#include "smplacement.h"
#include "smpolygonmesh.h"
#include "smprogress.h"
#include "smscene.h"
#include "smskeleton.h"
#include "smsound.h"
#include "smspeechscript.h"
#include "smstream.h"

#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

const char SMSOLHandler::Signature[SMSOLHandler::SignatureLength + 1] = "SOLMARINTH-BIN\r\n";
static_assert(sizeof(SMSOLHandler::Signature) == SMSOLHandler::SignatureLength + 1);

namespace {

// The number of speech channels a track may name.
constexpr uint32_t SpeechChannelCount = 30;

// Smallest stored sizes, used to refuse counts the remaining bytes cannot
// back before anything is allocated for them.
constexpr uint64_t MinChunkBytes = 4 + 2; // class identifier and body version
constexpr uint64_t MinPolygonBytes = 2 + 3 * 4 + 3 * 8 + 4;
constexpr uint64_t MinBoneBytes = 2 + 4 + 2 + 2 + 4;
constexpr uint64_t MinSkinLinkBytes = 4 + 12 + 4;
constexpr uint64_t MinMorphEntryBytes = 4 + 2;
constexpr uint64_t MinBoneEntryBytes = 4 + 2;

int Percent(int64_t i, int64_t count)
{
    return count > 0 ? static_cast<int>(i * 100 / count) : 0;
}

// Buffered little-endian output. The hot fields go into a local buffer that
// reaches the target in large writes; everything that saves itself through
// the SMStream interface (matrices, bitmaps, sounds) can write here too.
class SOLOutput : public SMStream
{
  public:
    explicit SOLOutput(SMStream *target) : FTarget(target), FBuffer(new (std::nothrow) uint8_t[Capacity]) {}
    SOLOutput(const SOLOutput &) = delete;
    SOLOutput &operator=(const SOLOutput &) = delete;
    ~SOLOutput() override { Flush(); }

    int32_t Write(const void *buffer, int32_t count) override
    {
        if (count <= 0)
            return 0;
        Put(buffer, static_cast<size_t>(count));
        return count;
    }
    int32_t GetPosition() override { return FTarget ? FTarget->GetPosition() + FUsed : FUsed; }

    void Put(const void *data, size_t count)
    {
        if (!FBuffer) {
            Send(data, count);
            return;
        }
        if (FUsed + count > Capacity) {
            Flush();
            if (count > Capacity) {
                Send(data, count);
                return;
            }
        }
        std::memcpy(FBuffer.get() + FUsed, data, count);
        FUsed += count;
    }
    void U8(uint8_t value) { Put(&value, 1); }
    void I16(int16_t value)
    {
        uint16_t v = static_cast<uint16_t>(value);
        uint8_t bytes[2] = {uint8_t(v), uint8_t(v >> 8)};
        Put(bytes, 2);
    }
    void U32(uint32_t value)
    {
        uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
        Put(bytes, 4);
    }
    void I32(int32_t value) { U32(static_cast<uint32_t>(value)); }
    void F32(float value)
    {
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        U32(bits);
    }
    void Vector(const SMVector3 &v)
    {
        F32(v.x);
        F32(v.y);
        F32(v.z);
    }
    void Colour(const float *c)
    {
        F32(c[0]);
        F32(c[1]);
        F32(c[2]);
    }
    void UV(const SMUV &uv)
    {
        F32(uv.u);
        F32(uv.v);
    }
    void String(const SMString &text) { text.SaveToStream(this); }

    bool Flush()
    {
        if (FUsed > 0) {
            Send(FBuffer.get(), FUsed);
            FUsed = 0;
        }
        return !FFailed;
    }
    bool Failed() const { return FFailed; }

  private:
    void Send(const void *data, size_t count)
    {
        if (!FTarget || FTarget->Write(data, static_cast<int32_t>(count)) != static_cast<int32_t>(count))
            FFailed = true;
    }

    static constexpr size_t Capacity = 1 << 16;
    SMStream *FTarget;
    // On the heap: writers may run on threads with small stacks.
    std::unique_ptr<uint8_t[]> FBuffer;
    size_t FUsed = 0;
    bool FFailed = false;
};

// Little-endian input that reads a memory stream's bytes in place and any
// other stream through its Read. It is a stream itself, so that the
// objects that load themselves (matrices, bitmaps, sounds) read through it
// and the position stays in one place.
class SOLInput : public SMStream
{
  public:
    explicit SOLInput(SMStream *source) : FSource(source)
    {
        FMemory = dynamic_cast<SMMemoryStream *>(source);
        if (FMemory) {
            FData = FMemory->GetData();
            FSize = static_cast<size_t>(FMemory->GetSize());
            FPosition = static_cast<size_t>(FMemory->GetPosition());
            if (FPosition > FSize)
                FPosition = FSize;
        }
    }
    SOLInput(const SOLInput &) = delete;
    SOLInput &operator=(const SOLInput &) = delete;
    // The memory stream ends where reading ended.
    ~SOLInput() override
    {
        if (FMemory)
            FMemory->FPosition = static_cast<int32_t>(FPosition);
    }

    int32_t Read(void *buffer, int32_t count) override
    {
        if (count <= 0)
            return 0;
        if (!FMemory)
            return FSource ? FSource->Read(buffer, count) : 0;
        size_t available = FSize - FPosition;
        size_t n = static_cast<size_t>(count) < available ? static_cast<size_t>(count) : available;
        if (n > 0)
            std::memcpy(buffer, FData + FPosition, n);
        FPosition += n;
        return static_cast<int32_t>(n);
    }
    int32_t GetPosition() override
    {
        if (FMemory)
            return static_cast<int32_t>(FPosition);
        return FSource ? FSource->GetPosition() : 0;
    }
    int32_t GetSize() override
    {
        if (FMemory)
            return static_cast<int32_t>(FSize);
        return FSource ? FSource->GetSize() : 0;
    }

    bool Get(void *out, size_t count)
    {
        if (FMemory) {
            if (FSize - FPosition < count)
                return false;
            std::memcpy(out, FData + FPosition, count);
            FPosition += count;
            return true;
        }
        return ReadBytes(FSource, out, static_cast<int32_t>(count));
    }
    bool U8(uint8_t &value) { return Get(&value, 1); }
    bool Flag(bool &value)
    {
        uint8_t byte;
        if (!U8(byte))
            return false;
        value = byte != 0;
        return true;
    }
    bool I16(int16_t &value)
    {
        uint8_t b[2];
        if (!Get(b, 2))
            return false;
        value = static_cast<int16_t>(uint16_t(b[0] | (b[1] << 8)));
        return true;
    }
    bool U32(uint32_t &value)
    {
        uint8_t b[4];
        if (!Get(b, 4))
            return false;
        value = uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
        return true;
    }
    bool I32(int32_t &value)
    {
        uint32_t v;
        if (!U32(v))
            return false;
        value = static_cast<int32_t>(v);
        return true;
    }
    bool F32(float &value)
    {
        uint32_t v;
        if (!U32(v))
            return false;
        std::memcpy(&value, &v, 4);
        return true;
    }
    bool Vector(SMVector3 &v) { return F32(v.x) && F32(v.y) && F32(v.z); }
    bool Colour(float *c) { return F32(c[0]) && F32(c[1]) && F32(c[2]); }
    bool UV(SMUV &uv) { return F32(uv.u) && F32(uv.v); }
    bool String(SMString &text) { return text.LoadFromStream(this); }

    // False when the bytes left cannot hold count items of the given least
    // size. A source that cannot tell its size is given the benefit of the
    // doubt; the reads then fail where its data end.
    bool Holds(uint64_t count, uint64_t each)
    {
        int64_t remaining = FMemory ? static_cast<int64_t>(FSize - FPosition) : SMRemainingBytes(FSource);
        if (remaining < 0)
            return count <= UnknownSizeLimit / each;
        return count <= static_cast<uint64_t>(remaining) / each;
    }
    bool KnowsSize() { return FMemory || SMRemainingBytes(FSource) >= 0; }

    static constexpr uint64_t UnknownSizeLimit = uint64_t(1) << 28;

  private:
    SMStream *FSource;
    SMMemoryStream *FMemory = nullptr;
    const uint8_t *FData = nullptr;
    size_t FSize = 0;
    size_t FPosition = 0;
};

// Result codes of damaged data.
constexpr int Short = SM_ERROR_UNEXPECTED_EOF;
constexpr int Corrupt = SM_ERROR_CORRUPT;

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

// Writes the chunk bodies. References are positions in the scene's chunk
// list; a pointer to a chunk that is not in the list (another scene's, or
// one already deleted) is written as none rather than followed.
class SOLWriter
{
  public:
    SOLWriter(SOLOutput &out, SMScene *scene) : FOut(out)
    {
        FIndices.reserve(static_cast<size_t>(scene->GetChunkCount()));
        for (int i = 0; i < scene->GetChunkCount(); i++)
            FIndices.emplace(scene->GetChunk(i), i);
    }

    int Write(SMChunk *chunk)
    {
        switch (chunk->GetClassID()) {
        case SMCLASSID_MATERIAL:
            return WriteMaterial(static_cast<SMMaterial *>(chunk));
        case SMCLASSID_TEXTURE:
            return WriteTexture(static_cast<SMTexture *>(chunk));
        case SMCLASSID_POLYGONMESH:
            return WriteMesh(static_cast<SMPolygonMesh *>(chunk));
        case SMCLASSID_CAMERA:
            return WriteCamera(static_cast<SMCamera *>(chunk));
        case SMCLASSID_SKELETON:
            return WriteSkeleton(static_cast<SMSkeleton *>(chunk));
        case SMCLASSID_MORPHCHANNEL:
            return WriteMorphChannel(static_cast<SMMorphChannel *>(chunk));
        case SMCLASSID_BONECHANNEL:
            return WriteBoneChannel(static_cast<SMBoneChannel *>(chunk));
        case SMCLASSID_PLACEMENT:
            return WritePlacement(static_cast<SMPlacement *>(chunk));
        case SMCLASSID_INSTANCE:
            return WriteInstance(static_cast<SMInstance *>(chunk));
        case SMCLASSID_BACKGROUND:
            return WriteBackground(static_cast<SMBackground *>(chunk));
        case SMCLASSID_AUDIOCLIP:
            return WriteAudioClip(static_cast<SMAudioClip *>(chunk));
        case SMCLASSID_SPEECHSCRIPT:
            return WriteSpeechScript(static_cast<SMSpeechScript *>(chunk));
        default:
            return SM_ERROR_UNSUPPORTED;
        }
    }

  private:
    // What the reader would refuse is never written: the file must stay
    // readable whatever state the objects are in.
    static bool IsStorable(SMPolygonMesh *mesh, const SMPolygon *polygon)
    {
        return mesh->IsPolygonValid(polygon) && polygon->GetCornerCount() >= 3;
    }
    static bool IsSpeechChannel(int32_t channel)
    {
        return channel >= 0 && static_cast<uint32_t>(channel) < SpeechChannelCount;
    }
    static bool IsStorableBone(SMSkeleton *skeleton, int32_t bone)
    {
        return bone >= 0 && (!skeleton || bone < skeleton->GetBoneCount());
    }

    void Reference(const void *chunk)
    {
        auto found = chunk ? FIndices.find(chunk) : FIndices.end();
        FOut.I32(found == FIndices.end() ? -1 : found->second);
    }

    int WriteMaterial(SMMaterial *material)
    {
        FOut.I16(1);
        FOut.String(material->GetName());
        FOut.Colour(material->GetDiffuse());
        FOut.Colour(material->GetAmbient());
        FOut.Colour(material->GetSpecular());
        FOut.Colour(material->GetEmissive());
        FOut.F32(material->GetShininess());
        FOut.F32(material->GetOpacity());
        Reference(material->GetTexture());
        return SM_OK;
    }

    int WriteTexture(SMTexture *texture)
    {
        FOut.I16(3);
        FOut.String(texture->GetName());
        bool inMemory = texture->IsInMemory();
        FOut.U8(inMemory ? 1 : 0);
        FOut.U8(texture->GetJPEG() ? 1 : 0);
        if (inMemory) {
            SMBitmap *bitmap = texture->GetBitmap();
            SMBitmap empty;
            if (!bitmap)
                bitmap = &empty;
            if (texture->GetJPEG()) {
                // An image without pixels travels as an empty block.
                SMMemoryStream block;
                if (bitmap->GetWidth() > 0 && bitmap->GetHeight() > 0) {
                    SMJPGHandler jpeg;
                    int result = jpeg.SaveToStream(&block, bitmap, texture->GetQuality());
                    if (result != SM_OK)
                        return result;
                }
                block.SaveToStream(&FOut);
            } else {
                bitmap->SaveToStream(&FOut);
            }
        }
        FOut.String(texture->GetFileName());
        return SM_OK;
    }

    int WriteMesh(SMPolygonMesh *mesh)
    {
        FOut.I16(3);
        int vertexCount = mesh->GetVertexCount();
        FOut.U32(static_cast<uint32_t>(vertexCount));
        const SMVector3 *current = mesh->GetVertices();
        const SMVector3 *rest = mesh->GetOriginalVertices();
        for (int i = 0; i < vertexCount; i++)
            FOut.Vector(current[i]);
        for (int i = 0; i < vertexCount; i++)
            FOut.Vector(rest[i]);
        // A polygon whose corners name no vertex (left behind by a vertex
        // deletion) or that has fewer than three corners cannot be read
        // back; it is not drawn either, so it is left out rather than making
        // the whole file unreadable.
        int polygonCount = mesh->GetPolygonCount();
        uint32_t valid = 0;
        for (int i = 0; i < polygonCount; i++)
            if (IsStorable(mesh, mesh->GetPolygon(i)))
                valid++;
        FOut.U32(valid);
        for (int i = 0; i < polygonCount; i++) {
            SMPolygon *polygon = mesh->GetPolygon(i);
            if (!IsStorable(mesh, polygon))
                continue;
            int corners = polygon->GetCornerCount();
            FOut.I16(static_cast<int16_t>(corners));
            for (int c = 0; c < corners; c++)
                FOut.U32(static_cast<uint32_t>(polygon->FCorners[c].Vertex));
            for (int c = 0; c < corners; c++)
                FOut.UV(polygon->FCorners[c].UV[0]);
            Reference(polygon->GetMaterial(0));
            FOut.U32(polygon->FFlags);
        }
        FOut.String(mesh->GetName());
        FOut.U8(mesh->GetFakeLighting() ? 1 : 0);
        return SM_OK;
    }

    int WriteCamera(SMCamera *camera)
    {
        FOut.I16(1);
        FOut.String(camera->GetName());
        FOut.U32(camera->GetProjectionType() == SMPROJECTION_ORTHOGRAPHIC ? 1 : 0);
        const float *position = camera->GetPosition();
        FOut.F32(position[0]);
        FOut.F32(position[1]);
        FOut.F32(position[2]);
        camera->GetRotation().SaveToStream(&FOut);
        FOut.F32(camera->GetFieldOfView());
        FOut.F32(camera->GetNearClip());
        FOut.F32(camera->GetFarClip());
        FOut.F32(camera->GetZoom());
        return SM_OK;
    }

    int WriteSkeleton(SMSkeleton *skeleton)
    {
        FOut.I16(2);
        FOut.String(skeleton->GetName());
        Reference(skeleton->GetMesh());
        int boneCount = skeleton->GetBoneCount();
        FOut.U32(static_cast<uint32_t>(boneCount));
        for (int i = 0; i < boneCount; i++) {
            SMBone *bone = skeleton->GetBone(i);
            FOut.String(bone->GetName());
            FOut.I32(bone->GetParent() ? skeleton->FindBoneIndex(bone->GetParent()) : -1);
            // Stored twice; readers keep the second copy.
            bone->GetLocalMatrix().SaveToStream(&FOut);
            bone->GetLocalMatrix().SaveToStream(&FOut);
            int indexCount = bone->GetIndexCount();
            uint32_t stored = 0;
            for (int k = 0; k < indexCount; k++)
                stored += bone->GetIndex(k) >= 0 ? 1 : 0;
            FOut.U32(stored);
            for (int k = 0; k < indexCount; k++)
                if (bone->GetIndex(k) >= 0)
                    FOut.U32(static_cast<uint32_t>(bone->GetIndex(k)));
        }
        FOut.I32(skeleton->GetRoot() ? skeleton->FindBoneIndex(skeleton->GetRoot()) : -1);
        SMSkin *skin = skeleton->GetSkin();
        int skinCount = skin ? skin->GetVertexCount() : 0;
        FOut.U32(static_cast<uint32_t>(skinCount));
        for (int i = 0; i < skinCount; i++) {
            SMSkinVertex *vertex = skin->GetVertex(i);
            // A link to a bone of no skeleton here could not be read back.
            uint32_t links = 0;
            for (int k = 0; k < vertex->GetLinkCount(); k++)
                if (skeleton->FindBoneIndex(vertex->GetLink(k)->Bone) >= 0)
                    links++;
            FOut.U32(links);
            for (int k = 0; k < vertex->GetLinkCount(); k++) {
                SMSkinVertexLink *link = vertex->GetLink(k);
                int bone = skeleton->FindBoneIndex(link->Bone);
                if (bone < 0)
                    continue;
                FOut.I32(bone);
                FOut.Vector(link->Offset);
                FOut.F32(link->Weight);
            }
        }
        return SM_OK;
    }

    int WriteMorphChannel(SMMorphChannel *channel)
    {
        FOut.I16(4);
        FOut.String(channel->GetLabel());
        int frameCount = channel->GetFrameCount();
        FOut.U32(static_cast<uint32_t>(frameCount));
        for (int i = 0; i < frameCount; i++) {
            SMMorphFrame *frame = channel->GetFrame(i);
            int count = frame->GetVertexCount();
            uint32_t stored = 0;
            for (int k = 0; k < count; k++)
                stored += frame->GetVertex(k)->Index >= 0 ? 1 : 0;
            FOut.U32(stored);
            for (int k = 0; k < count; k++) {
                SMMorphVertex *vertex = frame->GetVertex(k);
                if (vertex->Index < 0)
                    continue;
                FOut.U32(static_cast<uint32_t>(vertex->Index));
                FOut.I16(1);
                FOut.Vector(vertex->Position);
            }
        }
        FOut.String(channel->GetName());
        for (int i = 0; i < frameCount; i++)
            FOut.String(channel->GetFrame(i)->GetName());
        Reference(channel->GetTarget());
        return SM_OK;
    }

    int WriteBoneChannel(SMBoneChannel *channel)
    {
        FOut.I16(1);
        // A skeleton the file cannot refer to is written as none; bone
        // indices are kept to the bones of the skeleton it does refer to.
        SMSkeleton *skeleton = FIndices.count(channel->FSkeleton) ? channel->FSkeleton : nullptr;
        Reference(skeleton);
        int frameCount = channel->GetFrameCount();
        FOut.U32(static_cast<uint32_t>(frameCount));
        for (int i = 0; i < frameCount; i++) {
            SMBoneFrame *frame = channel->GetFrame(i);
            int count = frame->GetPositionCount();
            uint32_t stored = 0;
            for (int k = 0; k < count; k++)
                stored += IsStorableBone(skeleton, frame->GetPosition(k)->Bone) ? 1 : 0;
            FOut.U32(stored);
            for (int k = 0; k < count; k++) {
                SMBonePosition *position = frame->GetPosition(k);
                if (!IsStorableBone(skeleton, position->Bone))
                    continue;
                FOut.U32(static_cast<uint32_t>(position->Bone));
                position->Matrix.SaveToStream(&FOut);
            }
        }
        return SM_OK;
    }

    int WritePlacement(SMPlacement *placement)
    {
        FOut.I16(1);
        Reference(placement->GetParent());
        placement->GetLocalMatrix().SaveToStream(&FOut);
        FOut.String(placement->GetName());
        return SM_OK;
    }

    int WriteInstance(SMInstance *instance)
    {
        WritePlacement(instance);
        Reference(instance->GetObject());
        return SM_OK;
    }

    int WriteBackground(SMBackground *background)
    {
        FOut.I16(1);
        FOut.String(background->GetName());
        Reference(background->GetMaterial());
        FOut.U8(background->GetVisible() ? 1 : 0);
        return SM_OK;
    }

    int WriteAudioClip(SMAudioClip *clip)
    {
        FOut.I16(1);
        FOut.String(clip->GetName());
        SMSound *sound = clip->GetSound();
        FOut.U8(sound ? 1 : 0);
        if (sound)
            sound->SaveToStream(&FOut, false);
        return SM_OK;
    }

    int WriteSpeechScript(SMSpeechScript *script)
    {
        FOut.I16(1);
        FOut.String(script->GetName());
        FOut.U32(static_cast<uint32_t>(script->GetFrameRate() > 0 ? script->GetFrameRate() : 0));
        int trackCount = script->GetTrackCount();
        uint32_t stored = 0;
        for (int i = 0; i < trackCount; i++)
            stored += IsSpeechChannel(script->GetTrack(i)->GetChannel()) ? 1 : 0;
        FOut.U32(stored);
        for (int i = 0; i < trackCount; i++) {
            SMSpeechTrack *track = script->GetTrack(i);
            if (!IsSpeechChannel(track->GetChannel()))
                continue;
            FOut.U32(static_cast<uint32_t>(track->GetChannel()));
            int count = track->GetCount();
            FOut.U32(static_cast<uint32_t>(count));
            for (int k = 0; k < count; k++)
                FOut.F32(track->GetValue(k));
        }
        Reference(script->GetAudioClip());
        return SM_OK;
    }

    SOLOutput &FOut;
    std::unordered_map<const void *, int32_t> FIndices;
};

// Reads the chunk bodies into chunks that all exist already. Every count is
// checked against the bytes that remain and every index and reference
// against what it names, so damaged data give a result code, never an
// object built from bytes that were not there.
class SOLReader
{
  public:
    SOLReader(SOLInput &in, SMScene *scene, int base, int count)
        : FIn(in), FScene(scene), FBase(base), FCount(count)
    {
    }

    int Read(SMChunk *chunk)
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
            return Corrupt;
        }
    }

    // Checks that need every body read: a bone channel's bone indices
    // against its skeleton, whose body may come after the channel's. A
    // channel without skeleton animates nothing and is taken as it is.
    int Finish()
    {
        for (const auto &[channel, highest] : FBoneChannels) {
            if (highest < 0)
                continue;
            if (channel->FSkeleton && highest >= channel->FSkeleton->GetBoneCount())
                return Corrupt;
        }
        return SM_OK;
    }

  private:
    // -1 gives none; any other number must name a chunk of this file of a
    // class that is (or derives from) the one given.
    bool Reference(int32_t classID, SMChunk *&chunk)
    {
        int32_t number;
        if (!FIn.I32(number))
            return FailWith(Short);
        chunk = nullptr;
        if (number == -1)
            return true;
        if (number < 0 || number >= FCount)
            return FailWith(Corrupt);
        SMChunk *found = FScene->GetChunk(FBase + number);
        if (!found->IsKindOf(classID))
            return FailWith(Corrupt);
        chunk = found;
        return true;
    }
    bool FailWith(int code)
    {
        FError = code;
        return false;
    }
    int Error() const { return FError != SM_OK ? FError : Short; }
    bool Version(int16_t &version) { return FIn.I16(version) || FailWith(Short); }
    bool Name(SMChunk *chunk)
    {
        SMString name;
        if (!FIn.String(name))
            return FailWith(Short);
        chunk->SetName(name);
        return true;
    }
    bool Count(uint32_t &count, uint64_t each)
    {
        if (!FIn.U32(count))
            return FailWith(Short);
        if (!FIn.Holds(count, each))
            return FailWith(Short);
        return true;
    }

    int ReadMaterial(SMMaterial *material)
    {
        FError = SM_OK;
        int16_t version;
        if (!Version(version))
            return Error();
        if (version < 1)
            return SM_OK;
        float diffuse[3], ambient[3], specular[3], emissive[3], shininess, opacity;
        SMChunk *texture;
        if (!Name(material))
            return Error();
        if (!FIn.Colour(diffuse) || !FIn.Colour(ambient) || !FIn.Colour(specular) || !FIn.Colour(emissive) ||
            !FIn.F32(shininess) || !FIn.F32(opacity))
            return Short;
        if (!Reference(SMCLASSID_TEXTURE, texture))
            return Error();
        material->SetDiffuse(diffuse[0], diffuse[1], diffuse[2]);
        material->SetAmbient(ambient[0], ambient[1], ambient[2]);
        material->SetSpecular(specular[0], specular[1], specular[2]);
        material->SetEmissive(emissive[0], emissive[1], emissive[2]);
        material->SetShininess(shininess);
        material->SetOpacity(opacity);
        material->SetTexture(static_cast<SMTexture *>(texture));
        return SM_OK;
    }

    int ReadTexture(SMTexture *texture)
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
            return Short;
        if (version >= 2 && !FIn.Flag(jpeg))
            return Short;
        if (inMemory) {
            SMBitmap *bitmap = new (std::nothrow) SMBitmap();
            if (!bitmap)
                return SM_ERROR_OUT_OF_MEMORY;
            int result = jpeg ? ReadJPEG(bitmap) : bitmap->LoadFromStream(&FIn);
            if (result != SM_OK) {
                delete bitmap;
                return result;
            }
            texture->SetBitmap(bitmap);
        }
        texture->SetJPEG(jpeg ? 1 : 0);
        SMString fileName;
        if (!FIn.String(fileName))
            return Short;
        texture->SetFileName(fileName);
        return SM_OK;
    }

    // A memory-stream block holding a whole JPEG file, taken as it stands;
    // an empty block is an image without pixels.
    int ReadJPEG(SMBitmap *bitmap)
    {
        SMMemoryStream block;
        int result = block.LoadFromStream(&FIn);
        if (result != SM_OK)
            return result;
        if (block.GetSize() == 0)
            return SM_OK;
        block.FPosition = 0;
        SMJPGHandler handler;
        return handler.LoadFromStream(&block, bitmap) == SM_OK ? SM_OK : Corrupt;
    }

    int ReadMesh(SMPolygonMesh *mesh)
    {
        FError = SM_OK;
        int16_t version;
        if (!Version(version))
            return Error();
        if (version < 1)
            return SM_OK;
        uint32_t vertexCount;
        if (!Count(vertexCount, version >= 3 ? 24 : 12))
            return Error();
        if (FIn.KnowsSize() && !mesh->SetVertexCapacity(static_cast<int>(vertexCount)))
            return SM_ERROR_OUT_OF_MEMORY;
        for (uint32_t i = 0; i < vertexCount; i++) {
            SMVector3 p;
            if (!FIn.Vector(p))
                return Short;
            if (mesh->AddVertex(p) < 0)
                return SM_ERROR_OUT_OF_MEMORY;
        }
        if (version >= 3) {
            for (uint32_t i = 0; i < vertexCount; i++) {
                SMVector3 p;
                if (!FIn.Vector(p))
                    return Short;
                mesh->SetOriginalVertex(static_cast<int>(i), p);
            }
        }
        uint32_t polygonCount;
        if (!Count(polygonCount, MinPolygonBytes))
            return Error();
        if (FIn.KnowsSize() && !mesh->SetPolygonCapacity(static_cast<int>(polygonCount)))
            return SM_ERROR_OUT_OF_MEMORY;
        for (uint32_t i = 0; i < polygonCount; i++) {
            int16_t corners;
            if (!FIn.I16(corners))
                return Short;
            if (corners != 3 && corners != 4)
                return Corrupt;
            int32_t indices[SMPOLYGON_MAXCORNERS];
            SMUV uvs[SMPOLYGON_MAXCORNERS];
            for (int c = 0; c < corners; c++) {
                uint32_t index;
                if (!FIn.U32(index))
                    return Short;
                if (index >= vertexCount)
                    return Corrupt;
                indices[c] = static_cast<int32_t>(index);
            }
            for (int c = 0; c < corners; c++)
                if (!FIn.UV(uvs[c]))
                    return Short;
            SMChunk *material;
            if (!Reference(SMCLASSID_MATERIAL, material))
                return Error();
            uint32_t flags = 0;
            if (version >= 3 && !FIn.U32(flags))
                return Short;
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
                return Short;
            mesh->SetFakeLighting(fake ? 1 : 0);
        }
        return SM_OK;
    }

    int ReadCamera(SMCamera *camera)
    {
        FError = SM_OK;
        int16_t version;
        if (!Version(version) || !Name(camera))
            return Error();
        uint32_t projection;
        SMVector3 position, rotation;
        float fieldOfView, nearClip, farClip, zoom;
        if (!FIn.U32(projection) || !FIn.Vector(position) || !rotation.LoadFromStream(&FIn) ||
            !FIn.F32(fieldOfView) || !FIn.F32(nearClip) || !FIn.F32(farClip) || !FIn.F32(zoom))
            return Short;
        if (projection != SMPROJECTION_PERSPECTIVE && projection != SMPROJECTION_ORTHOGRAPHIC)
            return Corrupt;
        camera->SetProjectionType(static_cast<int32_t>(projection));
        camera->SetPosition(position);
        camera->SetRotation(rotation.x, rotation.y, rotation.z);
        camera->SetFieldOfView(fieldOfView);
        camera->SetNearClip(nearClip);
        camera->SetFarClip(farClip);
        camera->SetZoom(zoom);
        return SM_OK;
    }

    int ReadSkeleton(SMSkeleton *skeleton)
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
        if (!Count(boneCount, MinBoneBytes))
            return Error();
        for (uint32_t i = 0; i < boneCount; i++) {
            SMBone *bone = new (std::nothrow) SMBone(skeleton);
            if (!bone)
                return SM_ERROR_OUT_OF_MEMORY;
            SMString name;
            int32_t parent;
            SMMatrix3 matrix;
            if (!FIn.String(name) || !FIn.I32(parent) || !matrix.LoadFromStream(&FIn) ||
                !matrix.LoadFromStream(&FIn))
                return Short;
            if (parent < -1 || parent >= static_cast<int64_t>(boneCount))
                return Corrupt;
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
                    return Short;
                if (index > static_cast<uint32_t>(INT32_MAX))
                    return Corrupt;
                if (!bone->AddIndex(static_cast<int32_t>(index)))
                    return SM_ERROR_OUT_OF_MEMORY;
            }
        }
        skeleton->LinkBones(false);
        int32_t root;
        if (!FIn.I32(root))
            return Short;
        if (root < -1 || root >= static_cast<int64_t>(boneCount))
            return Corrupt;
        skeleton->SetRoot(root >= 0 ? skeleton->GetBone(root) : nullptr);
        if (version < 2)
            return SM_OK;
        SMSkin *skin = skeleton->GetSkin();
        uint32_t skinCount;
        if (!Count(skinCount, 4))
            return Error();
        for (uint32_t i = 0; i < skinCount; i++) {
            uint32_t linkCount;
            if (!Count(linkCount, MinSkinLinkBytes))
                return Error();
            SMSkinVertex *vertex = new (std::nothrow) SMSkinVertex();
            if (!vertex || !skin) {
                delete vertex;
                return SM_ERROR_OUT_OF_MEMORY;
            }
            skin->AddVertex(vertex);
            for (uint32_t k = 0; k < linkCount; k++) {
                int32_t bone;
                SMVector3 offset;
                float weight;
                if (!FIn.I32(bone) || !FIn.Vector(offset) || !FIn.F32(weight))
                    return Short;
                if (bone < 0 || bone >= static_cast<int64_t>(boneCount))
                    return Corrupt;
                if (!vertex->AddLink(skeleton->GetBone(bone), offset, weight))
                    return SM_ERROR_OUT_OF_MEMORY;
            }
        }
        return SM_OK;
    }

    int ReadMorphChannel(SMMorphChannel *channel)
    {
        FError = SM_OK;
        int16_t version;
        if (!Version(version))
            return Error();
        SMString label;
        if (!FIn.String(label))
            return Short;
        channel->SetLabel(label);
        uint32_t frameCount;
        if (!Count(frameCount, 4))
            return Error();
        for (uint32_t i = 0; i < frameCount; i++) {
            uint32_t entryCount;
            if (!Count(entryCount, MinMorphEntryBytes))
                return Error();
            SMMorphFrame *frame = new (std::nothrow) SMMorphFrame();
            if (!frame)
                return SM_ERROR_OUT_OF_MEMORY;
            channel->AddFrame(frame);
            for (uint32_t k = 0; k < entryCount; k++) {
                uint32_t index;
                SMVector3 position;
                if (!FIn.U32(index) || !position.LoadFromStream(&FIn))
                    return Short;
                if (index > static_cast<uint32_t>(INT32_MAX))
                    return Corrupt;
                if (!frame->AddVertex(static_cast<int32_t>(index), position))
                    return SM_ERROR_OUT_OF_MEMORY;
            }
        }
        if (version >= 2 && !Name(channel))
            return Error();
        if (version >= 3) {
            for (uint32_t i = 0; i < frameCount; i++) {
                SMString name;
                if (!FIn.String(name))
                    return Short;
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

    int ReadBoneChannel(SMBoneChannel *channel)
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
        if (!Count(frameCount, 4))
            return Error();
        int64_t highest = -1;
        for (uint32_t i = 0; i < frameCount; i++) {
            uint32_t entryCount;
            if (!Count(entryCount, MinBoneEntryBytes))
                return Error();
            SMBoneFrame *frame = new (std::nothrow) SMBoneFrame();
            if (!frame)
                return SM_ERROR_OUT_OF_MEMORY;
            channel->AddFrame(frame);
            for (uint32_t k = 0; k < entryCount; k++) {
                uint32_t bone;
                SMMatrix3 matrix;
                if (!FIn.U32(bone) || !matrix.LoadFromStream(&FIn))
                    return Short;
                if (bone > static_cast<uint32_t>(INT32_MAX))
                    return Corrupt;
                if (bone > highest)
                    highest = bone;
                if (!frame->AddPosition(static_cast<int32_t>(bone), matrix))
                    return SM_ERROR_OUT_OF_MEMORY;
            }
        }
        FBoneChannels.emplace_back(channel, highest);
        return SM_OK;
    }

    int ReadPlacementPart(SMPlacement *placement)
    {
        int16_t version;
        if (!Version(version))
            return Error();
        if (version < 1)
            return SM_OK;
        SMChunk *parent;
        if (!Reference(SMCLASSID_PLACEMENT, parent))
            return Error();
        SMMatrix3 matrix;
        if (!matrix.LoadFromStream(&FIn))
            return Short;
        if (!Name(placement))
            return Error();
        placement->SetParent(static_cast<SMPlacement *>(parent));
        placement->SetLocalMatrix(matrix);
        return SM_OK;
    }

    int ReadPlacement(SMPlacement *placement)
    {
        FError = SM_OK;
        return ReadPlacementPart(placement);
    }

    int ReadInstance(SMInstance *instance)
    {
        FError = SM_OK;
        int result = ReadPlacementPart(instance);
        if (result != SM_OK)
            return result;
        SMChunk *object;
        if (!Reference(SMCLASSID_ENTITY, object))
            return Error();
        instance->SetObject(static_cast<SMEntity *>(object));
        return SM_OK;
    }

    int ReadBackground(SMBackground *background)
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
            return Short;
        background->SetMaterial(static_cast<SMMaterial *>(material));
        background->SetVisible(visible ? 1 : 0);
        return SM_OK;
    }

    int ReadAudioClip(SMAudioClip *clip)
    {
        FError = SM_OK;
        int16_t version;
        if (!Version(version) || !Name(clip))
            return Error();
        bool hasSound;
        if (!FIn.Flag(hasSound))
            return Short;
        if (!hasSound)
            return SM_OK;
        SMSound *sound = new (std::nothrow) SMSound();
        if (!sound)
            return SM_ERROR_OUT_OF_MEMORY;
        int result = sound->LoadFromStream(&FIn);
        if (result != SM_OK) {
            delete sound;
            return result;
        }
        clip->SetSound(sound);
        return SM_OK;
    }

    int ReadSpeechScript(SMSpeechScript *script)
    {
        FError = SM_OK;
        int16_t version;
        if (!Version(version) || !Name(script))
            return Error();
        uint32_t frameRate;
        if (!FIn.U32(frameRate))
            return Short;
        if (frameRate > static_cast<uint32_t>(INT32_MAX))
            return Corrupt;
        script->SetFrameRate(static_cast<int32_t>(frameRate));
        uint32_t trackCount;
        if (!Count(trackCount, 8))
            return Error();
        for (uint32_t i = 0; i < trackCount; i++) {
            uint32_t channel, valueCount;
            if (!FIn.U32(channel))
                return Short;
            if (channel >= SpeechChannelCount)
                return Corrupt;
            if (!Count(valueCount, 4))
                return Error();
            SMSpeechTrack *track = new (std::nothrow)
                SMSpeechTrack(static_cast<int32_t>(channel), static_cast<int32_t>(valueCount));
            if (!track)
                return SM_ERROR_OUT_OF_MEMORY;
            script->AddTrack(track);
            if (track->GetCount() != static_cast<int32_t>(valueCount))
                return SM_ERROR_OUT_OF_MEMORY;
            for (uint32_t k = 0; k < valueCount; k++) {
                float value;
                if (!FIn.F32(value))
                    return Short;
                track->SetValue(static_cast<int>(k), value);
            }
        }
        SMChunk *clip;
        if (!Reference(SMCLASSID_AUDIOCLIP, clip))
            return Error();
        script->SetAudioClip(static_cast<SMAudioClip *>(clip));
        return SM_OK;
    }

    SOLInput &FIn;
    SMScene *FScene;
    int FBase;
    int FCount;
    int FError = SM_OK;
    std::vector<std::pair<SMBoneChannel *, int64_t>> FBoneChannels;
};

// Deletes the chunks a failed load created, last first, so that the scene
// holds what it held before.
void RemoveChunksFrom(SMScene *scene, int base)
{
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

bool SMSOLHandler::WriteSignature(SMStream *stream)
{
    return WriteBytes(stream, Signature, SignatureLength);
}

int SMSOLHandler::ReadSignature(SMStream *stream)
{
    char bytes[SignatureLength];
    if (!ReadBytes(stream, bytes, SignatureLength))
        return SM_ERROR_READ;
    return std::memcmp(bytes, Signature, SignatureLength) == 0 ? SM_OK : SM_ERROR_NOT_RECOGNISED;
}

bool SMSOLHandler::WriteHeader(SMStream *stream, int16_t version, uint8_t compressed, uint8_t reserved)
{
    return WriteI16(stream, version) && WriteU8(stream, compressed) && WriteU8(stream, reserved);
}

int SMSOLHandler::ReadHeader(SMStream *stream, uint8_t &compressed, uint8_t &reserved, int16_t &version)
{
    if (!ReadI16(stream, version))
        return SM_ERROR_READ;
    if (version > FormatVersion)
        return SM_ERROR_UNSUPPORTED;
    if (!ReadU8(stream, compressed) || !ReadU8(stream, reserved))
        return SM_ERROR_READ;
    return SM_OK;
}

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
    SOLOutput out(stream);
    out.I16(SectionVersion);
    out.U32(static_cast<uint32_t>(count));
    for (int i = 0; i < count; i++)
        out.U32(static_cast<uint32_t>(scene->GetChunk(i)->GetClassID()));
    SOLWriter writer(out, scene);
    SMGlobalProgress.SetMessage("Writing Chunks");
    int result = SM_OK;
    for (int i = 0; i < count && result == SM_OK; i++) {
        SMGlobalProgress.SetPercent(Percent(i, count));
        result = writer.Write(scene->GetChunk(i));
    }
    SMGlobalProgress.Reset();
    if (!out.Flush() && result == SM_OK)
        result = SM_ERROR_WRITE;
    return result;
}

int SMSOLHandler::ReadChunks(SMStream *stream, SMScene *scene)
{
    if (!scene)
        return SM_ERROR_INTERNAL;
    const int base = scene->GetChunkCount();
    SOLInput in(stream);
    int16_t sectionVersion;
    if (!in.I16(sectionVersion))
        return Short;
    if (sectionVersion < 1)
        return SM_OK;
    uint32_t count;
    if (!in.U32(count))
        return Short;
    if (count > static_cast<uint32_t>(INT32_MAX - base) || !in.Holds(count, MinChunkBytes))
        return Short;
    const int n = static_cast<int>(count);

    int result = SM_OK;
    SMGlobalProgress.SetMessage("Reading Chunks");
    for (int i = 0; i < n && result == SM_OK; i++) {
        SMGlobalProgress.SetPercent(Percent(i, n));
        uint32_t classID;
        if (!in.U32(classID)) {
            result = Short;
        } else if (!IsStoredClass(static_cast<int32_t>(classID))) {
            result = Corrupt;
        } else if (!CreateChunk(scene, static_cast<int32_t>(classID))) {
            result = SM_ERROR_OUT_OF_MEMORY;
        }
    }
    SMGlobalProgress.Reset();

    if (result == SM_OK) {
        SOLReader reader(in, scene, base, n);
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
    if (section.IsCompressed() && !section.Decompress())
        return SM_ERROR_CORRUPT;
    section.FPosition = 0;
    return ReadChunks(&section, scene);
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
    return Save(stream, static_cast<SMScene *>(object), FormatVersion, 1);
}

int SMSOLHandler::SaveToStreamVersion(SMStream *stream, SMScene *scene, int16_t version)
{
    return Save(stream, scene, version, 1);
}

int SMSOLHandler::SaveToStreamCompressed(SMStream *stream, SMScene *scene, uint8_t compressed)
{
    return Save(stream, scene, FormatVersion, compressed);
}
