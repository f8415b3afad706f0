/*
 * Turns scene chunks into the bytes of the model file's chunk bodies. The constructor numbers the
 * scene's chunks once; Write then picks the routine for a chunk's class, which pushes the fields
 * one by one into the shared FOut, in the order the format prescribes. Links between chunks go
 * through Reference, which looks the pointer up in that numbering, so the chunk list must not
 * change until the last Write. Lists are preceded by their length, so where entries can be left
 * out the same test runs twice, first to count and then to write.
 */
#include "smsolwriter.h"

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

namespace {

void PutVector(SMBufferedOutput &out, const SMVector3 &v)
{
    out.F32(v.x);
    out.F32(v.y);
    out.F32(v.z);
}

void PutColour(SMBufferedOutput &out, const float *c)
{
    out.F32(c[0]);
    out.F32(c[1]);
    out.F32(c[2]);
}

void PutUV(SMBufferedOutput &out, const SMUV &uv)
{
    out.F32(uv.u);
    out.F32(uv.v);
}

} // namespace

// Every chunk has its number before the first body is written, so a body can refer to one further
// down the list: a material at position 2 can already write 5 for its texture.
SMSOLWriter::SMSOLWriter(SMBufferedOutput &out, SMScene *scene) : FOut(out)
{
    FIndices.reserve(static_cast<size_t>(scene->GetChunkCount()));
    for (int i = 0; i < scene->GetChunkCount(); i++)
        FIndices.emplace(scene->GetChunk(i), i);
}

// Dispatches on the exact class number, not on IsKindOf, so a derived class needs its own case: an
// instance sent to the placement routine would lose its object. An unknown class returns before
// anything reaches FOut; apart from that, only a failed JPEG encode gives an error.
int SMSOLWriter::Write(SMChunk *chunk)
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

bool SMSOLWriter::IsStorable(SMPolygonMesh *mesh, const SMPolygon *polygon)
{
    return mesh->IsPolygonValid(polygon) && polygon->GetCornerCount() >= 3;
}

// Accepts 0 to SMSOL_SPEECH_CHANNEL_COUNT - 1. The sign is tested before the cast, which would
// turn -1 into 4294967295.
bool SMSOLWriter::IsSpeechChannel(int32_t channel)
{
    return channel >= 0 && static_cast<uint32_t>(channel) < SMSOL_SPEECH_CHANNEL_COUNT;
}

// Without a skeleton there is no upper bound to test, so only negative indices are refused. With
// 20 bones, 19 passes and 20 does not.
bool SMSOLWriter::IsStorableBone(SMSkeleton *skeleton, int32_t bone)
{
    return bone >= 0 && (!skeleton || bone < skeleton->GetBoneCount());
}

// The pointer is only a map key here. Null comes out as -1 just like an unlisted chunk, so callers
// pass optional links without testing them.
void SMSOLWriter::Reference(const void *chunk)
{
    auto found = chunk ? FIndices.find(chunk) : FIndices.end();
    FOut.I32(found == FIndices.end() ? -1 : found->second);
}

// The I16 that opens a body is its layout version, which the reader takes before any field. A
// field added or moved here without the matching change in the reader shifts everything after it.
int SMSOLWriter::WriteMaterial(SMMaterial *material)
{
    FOut.I16(1);
    FOut.String(material->GetName());
    PutColour(FOut, material->GetDiffuse());
    PutColour(FOut, material->GetAmbient());
    PutColour(FOut, material->GetSpecular());
    PutColour(FOut, material->GetEmissive());
    FOut.F32(material->GetShininess());
    FOut.F32(material->GetOpacity());
    Reference(material->GetTexture());
    return SM_OK;
}

int SMSOLWriter::WriteTexture(SMTexture *texture)
{
    FOut.I16(3);
    FOut.String(texture->GetName());
    bool inMemory = texture->IsInMemory();
    SMBitmap empty;
    SMBitmap *bitmap = texture->GetBitmap() ? texture->GetBitmap() : &empty;
    // A JPEG block must hold a whole JPEG file, which an image without
    // pixels cannot make: such an image travels as an (empty) raw bitmap.
    const bool hasPixels = bitmap->GetWidth() > 0 && bitmap->GetHeight() > 0;
    // The flag has to describe the block that follows. Without an image in memory there is no
    // block, so the texture's own setting is kept: with GetJPEG true and a 0 by 0 bitmap, the flag
    // is 0 in memory and 1 otherwise.
    const bool jpeg = texture->GetJPEG() && (!inMemory || hasPixels);
    FOut.U8(inMemory ? 1 : 0);
    FOut.U8(jpeg ? 1 : 0);
    if (inMemory) {
        if (jpeg) {
            // The JPEG is made in a stream of its own first, so a failed encode puts no part of
            // the block into FOut. Version, name and flags are already out by then, so the body
            // stays incomplete.
            SMMemoryStream block;
            SMJPGHandler handler;
            int result = handler.SaveToStream(&block, bitmap, texture->GetQuality());
            if (result != SM_OK)
                return result;
            block.SaveToStream(&FOut);
        } else {
            bitmap->SaveToStream(&FOut);
        }
    }
    FOut.String(texture->GetFileName());
    return SM_OK;
}

int SMSOLWriter::WriteMesh(SMPolygonMesh *mesh)
{
    FOut.I16(3);
    int vertexCount = mesh->GetVertexCount();
    FOut.U32(static_cast<uint32_t>(vertexCount));
    const SMVector3 *current = mesh->GetVertices();
    const SMVector3 *rest = mesh->GetOriginalVertices();
    for (int i = 0; i < vertexCount; i++)
        PutVector(FOut, current[i]);
    for (int i = 0; i < vertexCount; i++)
        PutVector(FOut, rest[i]);
    // A polygon whose corners name no vertex (left behind by a vertex
    // deletion) or that has fewer than three corners cannot be read
    // back; it is not drawn either, so it is left out rather than making
    // the whole file unreadable.
    int polygonCount = mesh->GetPolygonCount();
    // The count precedes the polygons, so it must be known before the first is written. If one of
    // 10 polygons has only two corners, 9 is written and 9 follow; with different tests in the two
    // loops the reader would lose its place.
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
        // Indices of all corners come first, then all UVs, and only UV set 0 and material 0 are
        // kept. A triangle takes 2 + 3 * 4 + 3 * 8 + 4 + 4 = 46 bytes.
        FOut.I16(static_cast<int16_t>(corners));
        for (int c = 0; c < corners; c++)
            FOut.U32(static_cast<uint32_t>(polygon->FCorners[c].Vertex));
        for (int c = 0; c < corners; c++)
            PutUV(FOut, polygon->FCorners[c].UV[0]);
        Reference(polygon->GetMaterial(0));
        FOut.U32(polygon->FFlags);
    }
    FOut.String(mesh->GetName());
    FOut.U8(mesh->GetFakeLighting() ? 1 : 0);
    return SM_OK;
}

// Viewport size and cached matrices are left out; the camera rebuilds the matrices from its values
// on demand.
int SMSOLWriter::WriteCamera(SMCamera *camera)
{
    FOut.I16(1);
    FOut.String(camera->GetName());
    // Stored as it stands: every type but perspective draws orthographic.
    FOut.U32(static_cast<uint32_t>(camera->GetProjectionType()));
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

// Parents, root and skin links name bones by their position in this skeleton's bone list, with -1
// for no parent or no root. A parent may stand after its child, as nothing here sorts them.
int SMSOLWriter::WriteSkeleton(SMSkeleton *skeleton)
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
        // A vertex left without links is still written, with a count of 0: no vertex number is
        // stored, so only the order tells which skin vertex is meant.
        FOut.U32(links);
        for (int k = 0; k < vertex->GetLinkCount(); k++) {
            SMSkinVertexLink *link = vertex->GetLink(k);
            int bone = skeleton->FindBoneIndex(link->Bone);
            if (bone < 0)
                continue;
            FOut.I32(bone);
            PutVector(FOut, link->Offset);
            FOut.F32(link->Weight);
        }
    }
    return SM_OK;
}

// Frame names are not stored with their frames but in a second run after the channel name, so both
// loops must visit the frames in the same order.
int SMSOLWriter::WriteMorphChannel(SMMorphChannel *channel)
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
            PutVector(FOut, vertex->Position);
        }
    }
    FOut.String(channel->GetName());
    for (int i = 0; i < frameCount; i++)
        FOut.String(channel->GetFrame(i)->GetName());
    Reference(channel->GetTarget());
    return SM_OK;
}

int SMSOLWriter::WriteBoneChannel(SMBoneChannel *channel)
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
        // Tested against the skeleton that is written, not against FSkeleton. If that one is not
        // in the scene, every entry with a non-negative bone index is kept.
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

int SMSOLWriter::WritePlacement(SMPlacement *placement)
{
    FOut.I16(1);
    Reference(placement->GetParent());
    placement->GetLocalMatrix().SaveToStream(&FOut);
    FOut.String(placement->GetName());
    return SM_OK;
}

// The body is a whole placement body, version included, with the object reference behind it. A
// change to the placement layout therefore changes instances too.
int SMSOLWriter::WriteInstance(SMInstance *instance)
{
    WritePlacement(instance);
    Reference(instance->GetObject());
    return SM_OK;
}

int SMSOLWriter::WriteBackground(SMBackground *background)
{
    FOut.I16(1);
    FOut.String(background->GetName());
    Reference(background->GetMaterial());
    FOut.U8(background->GetVisible() ? 1 : 0);
    return SM_OK;
}

int SMSOLWriter::WriteAudioClip(SMAudioClip *clip)
{
    FOut.I16(1);
    FOut.String(clip->GetName());
    SMSound *sound = clip->GetSound();
    // This byte tells the reader whether sound data follow; without a sound the body ends here.
    FOut.U8(sound ? 1 : 0);
    if (sound)
        sound->SaveToStream(&FOut, false);
    return SM_OK;
}

int SMSOLWriter::WriteSpeechScript(SMSpeechScript *script)
{
    FOut.I16(1);
    FOut.String(script->GetName());
    // Negative rates become 0, since the cast to unsigned would make them huge.
    FOut.U32(static_cast<uint32_t>(script->GetFrameRate() > 0 ? script->GetFrameRate() : 0));
    int trackCount = script->GetTrackCount();
    uint32_t stored = 0;
    for (int i = 0; i < trackCount; i++)
        stored += IsSpeechChannel(script->GetTrack(i)->GetChannel()) ? 1 : 0;
    // Tracks with a channel out of range are missing from both count and data, while a track
    // without values is kept with a count of 0.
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
