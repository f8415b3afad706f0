#pragma once
// The world's compression methods: one descriptor per way of storing a
// sound, a keyframe track, a vertex animation or a mesh, with the writer of
// its sub-chunk. BuildCompressionMethods fills a world's list in the order
// files and hosts expect.
//
// Writers that wait for their coders write nothing yet: the keyframe
// splines ("KSPS").

#include "compressionmethod.h"

#include <cstdint>
#include <string>

class CSoundResource;
class CNodeVEBK;
class CMeshNode;

// Pieces in which the uncompressed sound writer copies a file.
constexpr uint32_t ZRUNTIME_SOUND_COPY_PIECE = 32768;

// Accepts the reading hook and consumes nothing, as every method does.
class CTableMethod : public CCompressionMethod
{
  public:
    bool Prepare(CChunkStream &, CCompressedObject *, uint32_t) override { return true; }
    bool Write(CChunkStream &, CCompressedObject *, uint32_t) override { return true; }
};

class CKeyframesUncompressedMethod : public CTableMethod
{
  public:
    bool Write(CChunkStream &stream, CCompressedObject *object, uint32_t parameter) override;
};
class CKeyframesSplineMethod : public CTableMethod
{
};
class CKeyframesWaveletMethod : public CTableMethod
{
  public:
    bool Write(CChunkStream &stream, CCompressedObject *object, uint32_t parameter) override;
    // Position and rotation quality.
    int32_t Quality1 = 100;
    int32_t Quality2 = 100;
};

class CVertexAnimUncompressedMethod : public CTableMethod
{
};
class CVertexAnimIndexedMethod : public CTableMethod
{
};
class CVertexAnimWaveletMethod : public CTableMethod
{
  public:
    bool Write(CChunkStream &stream, CCompressedObject *object, uint32_t parameter) override;
    int32_t Quality = 100;
};
class CVertexAnimOptimizationMethod : public CTableMethod
{
  public:
    bool Write(CChunkStream &stream, CCompressedObject *object, uint32_t parameter) override;
    int32_t Quality = 100;
};
class CVertexAnimCookedMethod : public CTableMethod
{
  public:
    bool Write(CChunkStream &stream, CCompressedObject *object, uint32_t parameter) override;
};

class CSoundUncompressedMethod : public CTableMethod
{
  public:
    bool Write(CChunkStream &stream, CCompressedObject *object, uint32_t parameter) override;
};
class CSoundWaveletMethod : public CTableMethod
{
  public:
    bool Write(CChunkStream &stream, CCompressedObject *object, uint32_t parameter) override;
};

// The speech and transform codecs accept one format each.
class CSoundCodecMethod : public CTableMethod
{
  public:
    bool CheckFormat(CCompressedObject *object) override;
    std::string GetFormatError(CCompressedObject *object) override;
};
class CSoundTransformMethod : public CSoundCodecMethod
{
  public:
    bool Write(CChunkStream &stream, CCompressedObject *object, uint32_t parameter) override;
};
class CSoundPV24Method : public CSoundCodecMethod
{
  public:
    bool Write(CChunkStream &stream, CCompressedObject *object, uint32_t parameter) override;
};
class CSoundLH36Method : public CSoundCodecMethod
{
  public:
    bool Write(CChunkStream &stream, CCompressedObject *object, uint32_t parameter) override;
};

class CMeshUncompressedMethod : public CTableMethod
{
  public:
    bool Write(CChunkStream &stream, CCompressedObject *object, uint32_t parameter) override;
};
class CMeshTamselMethod : public CTableMethod
{
  public:
    bool Write(CChunkStream &stream, CCompressedObject *object, uint32_t parameter) override;
};
class CMeshCloneMethod : public CTableMethod
{
  public:
    bool Write(CChunkStream &stream, CCompressedObject *object, uint32_t parameter) override;
};

// Appends the twenty descriptors in their order.
void BuildCompressionMethods(CCompressionMethodList &list);
