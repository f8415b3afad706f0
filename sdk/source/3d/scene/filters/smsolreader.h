#pragma once
// The reading half of the model file's chunk section: the chunk bodies, read
// into chunks the section's class table has already created.

#include "smbufferedstream.h"
#include "smfilehandler.h"

#include <cstdint>
#include <utility>
#include <vector>

class SMAudioClip;
class SMBackground;
class SMBitmap;
class SMBoneChannel;
class SMCamera;
class SMChunk;
class SMInstance;
class SMMaterial;
class SMMorphChannel;
class SMPlacement;
class SMPolygonMesh;
class SMScene;
class SMSkeleton;
class SMSpeechScript;
class SMTexture;

// Reads the chunk bodies into chunks that all exist already. Every count is
// checked against the bytes that remain and every index and reference
// against what it names, so damaged data give a result code, never an
// object built from bytes that were not there.
class SMSOLReader
{
  public:
    SMSOLReader(SMBufferedInput &in, SMScene *scene, int base, int count);

    int Read(SMChunk *chunk);

    // Checks that need every body read: a bone channel's bone indices
    // against its skeleton, whose body may come after the channel's. A
    // channel without skeleton animates nothing and is taken as it is.
    int Finish();

  private:
    // -1 gives none; any other number must name a chunk of this file of a
    // class that is (or derives from) the one given.
    bool Reference(int32_t classID, SMChunk *&chunk);
    bool FailWith(int code);
    int Error() const { return FError != SM_OK ? FError : SM_ERROR_UNEXPECTED_EOF; }
    bool Version(int16_t &version) { return FIn.I16(version) || FailWith(SM_ERROR_UNEXPECTED_EOF); }
    bool Name(SMChunk *chunk);
    bool Count(uint32_t &count, uint64_t each);
    int ReadMaterial(SMMaterial *material);
    int ReadTexture(SMTexture *texture);

    // A memory-stream block holding a whole JPEG file, taken as it stands;
    // an empty block (which older files hold) is an image without pixels.
    int ReadJPEG(SMBitmap *bitmap);
    int ReadMesh(SMPolygonMesh *mesh);
    int ReadCamera(SMCamera *camera);
    int ReadSkeleton(SMSkeleton *skeleton);
    template <class Frame, class Channel, class ReadEntry>
    int ReadFrames(Channel *channel, uint32_t &frameCount, uint64_t entryBytes, ReadEntry readEntry);
    int ReadMorphChannel(SMMorphChannel *channel);
    int ReadBoneChannel(SMBoneChannel *channel);
    int ReadPlacementPart(SMPlacement *placement);
    int ReadPlacement(SMPlacement *placement);
    int ReadInstance(SMInstance *instance);
    int ReadBackground(SMBackground *background);
    int ReadAudioClip(SMAudioClip *clip);
    int ReadSpeechScript(SMSpeechScript *script);

    SMBufferedInput &FIn;
    SMScene *FScene;
    int FBase;
    int FCount;
    int FError = SM_OK;
    std::vector<std::pair<SMBoneChannel *, int64_t>> FBoneChannels;
};
