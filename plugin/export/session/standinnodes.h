#pragma once
// World nodes the export creates whose full payloads the export writer
// core provides: the dummy node that bones and "HeadRoot" become, the
// camera, and the export mesh with its morph targets. Here they carry
// their tags, names and matrices and write the scene node's payload; the
// mesh writes the mesh object's payload.

#include "meshobject.h"
#include "scenenode.h"

#include <cstdint>
#include <string>
#include <vector>

class CDummyNode : public CSceneNode
{
  public:
    CDummyNode();
    uint32_t FObjectNumber = 0;
};

class CCameraNode : public CSceneNode
{
  public:
    CCameraNode();
    uint32_t FObjectNumber = 0;
};

struct CMorphOffset
{
    uint32_t Index;
    float Dx, Dy, Dz;
};

struct CMorphTarget
{
    std::string Name;
    float Key = 0.0f;
    std::vector<CMorphOffset> Offsets;
};

class CExportMeshNode : public CMeshObject
{
  public:
    CExportMeshNode();
    void AddMorphTarget(CMorphTarget target) { FMorphTargets.push_back(std::move(target)); }
    const std::vector<CMorphTarget> &GetMorphTargets() const { return FMorphTargets; }
    uint32_t FObjectNumber = 0;

  private:
    std::vector<CMorphTarget> FMorphTargets;
};
