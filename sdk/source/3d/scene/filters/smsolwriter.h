#pragma once
// The writing half of the model file's chunk section: the chunk bodies, one
// after the other, in the scene's chunk order.

#include "smbufferedstream.h"

#include <cstdint>
#include <unordered_map>

class SMAudioClip;
class SMBackground;
class SMBoneChannel;
class SMCamera;
class SMChunk;
class SMInstance;
class SMMaterial;
class SMMorphChannel;
class SMPlacement;
class SMPolygon;
class SMPolygonMesh;
class SMScene;
class SMSkeleton;
class SMSpeechScript;
class SMTexture;

// Writes the chunk bodies. References are positions in the scene's chunk
// list; a pointer to a chunk that is not in the list (another scene's, or
// one already deleted) is written as none rather than followed.
class SMSOLWriter
{
  public:
    SMSOLWriter(SMBufferedOutput &out, SMScene *scene);

    int Write(SMChunk *chunk);

  private:
    // What the reader would refuse is never written: the file must stay
    // readable whatever state the objects are in.
    static bool IsStorable(SMPolygonMesh *mesh, const SMPolygon *polygon);
    static bool IsSpeechChannel(int32_t channel);
    static bool IsStorableBone(SMSkeleton *skeleton, int32_t bone);
    void Reference(const void *chunk);
    int WriteMaterial(SMMaterial *material);
    int WriteTexture(SMTexture *texture);
    int WriteMesh(SMPolygonMesh *mesh);
    int WriteCamera(SMCamera *camera);
    int WriteSkeleton(SMSkeleton *skeleton);
    int WriteMorphChannel(SMMorphChannel *channel);
    int WriteBoneChannel(SMBoneChannel *channel);
    int WritePlacement(SMPlacement *placement);
    int WriteInstance(SMInstance *instance);
    int WriteBackground(SMBackground *background);
    int WriteAudioClip(SMAudioClip *clip);
    int WriteSpeechScript(SMSpeechScript *script);

    SMBufferedOutput &FOut;
    std::unordered_map<const void *, int32_t> FIndices;
};
