#pragma once
// The chunks an import has created so far: deleted again, newest first, when
// the import fails, so that the scene holds what it held before.

#include "smchunk.h"

#include <vector>

class SMCreatedChunks
{
  public:
    SMCreatedChunks() = default;
    SMCreatedChunks(const SMCreatedChunks &) = delete;
    SMCreatedChunks &operator=(const SMCreatedChunks &) = delete;
    ~SMCreatedChunks()
    {
        for (auto i = FChunks.rbegin(); i != FChunks.rend(); ++i)
            delete *i;
    }
    void Add(SMChunk *chunk) { FChunks.push_back(chunk); }
    // The import succeeded: the scene owns what it made.
    void Keep() { FChunks.clear(); }

  private:
    std::vector<SMChunk *> FChunks;
};
