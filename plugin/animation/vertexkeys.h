#pragma once
// The vertex animation of one mesh: for each key (one step of the
// animation, addressed by its key number) the position of every vertex.
// Keys are stored densely (entry i is key i) or through a key table (entry
// i is key table[i]); where the set has no data a vertex falls back to the
// base shape's vertex.
//
// Ownership: the set owns its key arrays, key table and name; the base
// shape and the compression method are links. Those that play the set hold
// it by link.

#include "lock.h"
#include "matrix4.h"
#include "meshobject.h"
#include "vector3.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CCompressionMethod;
class CMeshObject;

class CVertexKeys : public CLinkTarget
{
  public:
    CVertexKeys() = default;
    // Motions that play the set hold it by link: the set can be replaced
    // under a running motion.
    virtual ~CVertexKeys() { ClearLinks(); }
    CVertexKeys(const CVertexKeys &) = delete;
    CVertexKeys &operator=(const CVertexKeys &) = delete;

    void SetName(const char *text);
    const char *GetName() const { return FName ? FName->c_str() : nullptr; }
    int32_t GetVertexCount() const { return FVertexCount; }
    int32_t GetKeyCount() const { return FKeyCount; }

    // Makes keyCount keys of vertexCount zeroed vertices each, stored densely,
    // or, with a table, one stored key per table entry (key numbers below
    // keyCount). Refused (false, nothing changed) for negative counts or
    // table entries outside 0 .. keyCount-1.
    bool Allocate(int32_t keyCount, int32_t vertexCount, const int32_t *keyTable = nullptr,
                  int32_t keyTableCount = 0);
    // The stored key array of a storage slot, null when there is none;
    // DropStoredKey empties the slot.
    float *GetStoredKey(int32_t slot) const;
    void DropStoredKey(int32_t slot);

    // The vertex at the key; a negative key reads as key 0, a vertex outside
    // 0 .. vertexCount-1 as a key the set lacks. A key missing from the key
    // table gives (0, 0, 0); other gaps give the base shape's vertex.
    CVector3 GetVertex(int32_t key, int32_t vertex) const;
    // Stores the position when the key is stored and the vertex in range.
    void SetVertex(int32_t key, int32_t vertex, float x, float y, float z);
    // The key's vertex array (the base shape's where the set has no data;
    // null for a key missing from the key table); count, when given, gets
    // the number of vertices the array holds.
    const float *GetKeyVertices(int32_t key, int32_t *count = nullptr) const;

    void SetBaseShape(CMeshObject *shape) { FBaseShape = shape; }
    CMeshObject *GetBaseShape() const { return FBaseShape; }
    void SetEnabled(uint8_t flag);
    uint8_t IsEnabled() const { return FEnabled; }
    uint8_t WasDisabled() const { return FWasDisabled; }

    void Lock() { FLock.Enter(); }
    void Unlock() { FLock.Leave(); }
    bool Acquire()
    {
        FLock.Enter();
        return true;
    }

    // The writer writes every KeyStep-th key and always the last.
    int32_t KeyStep = 1;
    CMatrix4 Matrix;
    // The vertex-animation compression assigned to the set.
    TNodeLink<CCompressionMethod> Method;

  private:
    // The storage slot of a key number; -1 when the key is not stored.
    int32_t SlotOf(int32_t key) const;
    CVector3 BaseVertex(int32_t vertex) const;

    std::optional<std::string> FName;
    TNodeLink<CMeshObject> FBaseShape;
    int32_t FVertexCount = 0;
    int32_t FKeyCount = 0;
    std::vector<std::unique_ptr<float[]>> FKeys;
    std::vector<int32_t> FKeyTable;
    uint8_t FEnabled = 1;
    uint8_t FWasDisabled = 0;
    mutable CLock FLock;
};
