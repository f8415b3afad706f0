#pragma once
// One mesh's polygon-reduction settings, kept as an attachment of the mesh
// node. The node is never written: the settings outlive an export only
// through the mesh's property set.

#include "chunknode.h"
#include "chunkregistry.h"

#include <cstdint>
#include <utility>
#include <vector>

constexpr uint32_t ZREDUCTION_TAG_SETTINGS = ChunkTag("REDR");

class CReductionSettings : public CChunkNode
{
  public:
    CReductionSettings();
    ~CReductionSettings() override = default;

    uint8_t GetUseRatio() const { return FUseRatio; }
    void SetUseRatio(uint8_t value) { FUseRatio = value; }
    // The fraction of the mesh's polygons to remove.
    float GetRatio() const { return FRatio; }
    void SetRatio(float value) { FRatio = value; }
    // Weighted costs and a volume-preserving collapse position.
    uint8_t GetOption() const { return FOption; }
    void SetOption(uint8_t value) { FOption = value; }
    uint8_t GetUseLimit() const { return FUseLimit; }
    void SetUseLimit(uint8_t value) { FUseLimit = value; }
    // Amalgamation distance in thousandths of the model's longest edge.
    float GetLimit() const { return FLimit; }
    void SetLimit(float value) { FLimit = value; }
    // Once the mesh is reduced: for each of its vertices the vertex of the
    // mesh as converted that it stands for, -1 for none; empty before.
    const std::vector<int32_t> &GetVertexSources() const { return FVertexSources; }
    void SetVertexSources(std::vector<int32_t> sources) { FVertexSources = std::move(sources); }

  private:
    uint8_t FUseRatio = 0;
    float FRatio = 0.5f;
    uint8_t FOption = 1;
    uint8_t FUseLimit = 1;
    float FLimit = 0.1f;
    std::vector<int32_t> FVertexSources;
};

// What one mesh asks of a reduction run.
struct CReductionJobValues
{
    float Ratio = 0.0f;
    float Limit = 0.0f;
    uint8_t Option = 0;
    bool operator==(const CReductionJobValues &) const = default;
};

// The values a reduction job takes from a mesh's settings; a mesh without
// settings (null) is not reduced.
CReductionJobValues GetReductionJobValues(const CReductionSettings *settings);
