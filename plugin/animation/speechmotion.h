#pragma once
// The speech-script motion: plays the tracks of a speech node on the head
// mesh. Each step rebuilds the vertices from rest, adds the weighted morph
// targets that the tracks name, turns the head bone by the rotation tracks,
// carries skinned vertices with their bones and recomputes the normals.
//
// Ownership: the speech node, the head mesh (target node) and the head bone
// are references (links, let go when deleted); the speech node name is
// owned.

#include "meshmovable.h"
#include "motion.h"
#include "speechnode.h"

#include <optional>
#include <string>

class CSpeechScriptMotion : public CMotion
{
  public:
    CSpeechScriptMotion();

    void SetSpeechNode(CSpeechNode *node) { FSpeechNode = node; }
    CSpeechNode *GetSpeechNode() const { return FSpeechNode; }
    void SetSpeechNodeName(const char *name);
    const std::optional<std::string> &GetSpeechNodeName() const { return FSpeechNodeName; }
    void SetHeadBone(CMovable *bone) { FHeadBone = bone; }
    CMovable *GetHeadBone() const { return FHeadBone; }

    void Apply() override;
    using CMotion::Apply;
    void Reset(bool keep) override;
    CMotion *Clone() const override;
    // "7443" with the speech node's script name, then the common chunks.
    bool Write(CChunkStream &stream) override;

  private:
    void ApplyMorph(CMovableMesh &mesh, const CMorphTarget &target, float weight);
    void TurnHead(float x, float y, float z);
    void CarrySkin(CMovableMesh &mesh, const CSkinTable &skin);

    std::optional<std::string> FSpeechNodeName;
    TNodeLink<CSpeechNode> FSpeechNode;
    CMatrix4 FInverseHeadRotation;
    TNodeLink<CMovable> FHeadBone;
};

// The morph target a speech track drives; null for rotation tracks and ids
// that drive nothing.
const char *SpeechTrackMorphName(uint32_t id);
