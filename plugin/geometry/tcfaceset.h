// Face-set object model that carries a model into and out of the geometry
// coder, shaped after the VRML97 IndexedFaceSet: positions plus corner index
// lists in which -1 ends each face, with optional colours, normals and
// texture coordinates that have index lists of their own.
//
// Nodes are reference counted: Release drops one reference and, at 0, frees
// what the node owns (its arrays and its child nodes) but not the node
// itself; whoever holds the node deletes it once it sees the count at 0.
#pragma once

#include <cstdint>
#include <vector>

constexpr uint32_t TC_NODE = 0;
constexpr uint32_t TC_NODE_GEOMETRY = 10;
constexpr uint32_t TC_NODE_INDEXEDFACESET = 11;
constexpr uint32_t TC_NODE_COORDINATE = 12;
constexpr uint32_t TC_NODE_TEXTURECOORDINATE = 13;
constexpr uint32_t TC_NODE_COLOR = 14;
constexpr uint32_t TC_NODE_NORMAL = 15;

class TCNode
{
  public:
    explicit TCNode(uint32_t type = TC_NODE) : FType(type) {}
    virtual ~TCNode() = default;
    // Drops one reference; returns the count left.
    virtual uint32_t Release();
    void AddRef() { ++FRefCount; }
    uint32_t GetRefCount() const { return FRefCount; }
    uint32_t GetType() const { return FType; }

  protected:
    virtual void FreeContent() {}
    uint32_t FRefCount = 1;
    uint32_t FType;
};

// Coordinates (3 floats), texture coordinates (2), colours (3, each 0..1)
// and normals (3): a count and the values.
class TCDataNode : public TCNode
{
  public:
    TCDataNode(uint32_t type, uint32_t components) : TCNode(type), FComponents(components) {}
    uint32_t GetCount() const { return static_cast<uint32_t>(values.size() / FComponents); }
    uint32_t GetComponents() const { return FComponents; }
    std::vector<float> values;

  protected:
    void FreeContent() override { values.clear(); }

  private:
    uint32_t FComponents;
};

class TCCoordinateNode : public TCDataNode
{
  public:
    TCCoordinateNode() : TCDataNode(TC_NODE_COORDINATE, 3) {}
};

class TCTextureCoordinateNode : public TCDataNode
{
  public:
    TCTextureCoordinateNode() : TCDataNode(TC_NODE_TEXTURECOORDINATE, 2) {}
};

class TCColorNode : public TCDataNode
{
  public:
    TCColorNode() : TCDataNode(TC_NODE_COLOR, 3) {}
};

class TCNormalNode : public TCDataNode
{
  public:
    TCNormalNode() : TCDataNode(TC_NODE_NORMAL, 3) {}
};

class TCGeometryNode : public TCNode
{
  public:
    explicit TCGeometryNode(uint32_t type = TC_NODE_GEOMETRY) : TCNode(type) {}
};

// Owns its data nodes through their reference counts.
class TCIndexedFaceSet : public TCGeometryNode
{
  public:
    TCIndexedFaceSet() : TCGeometryNode(TC_NODE_INDEXEDFACESET) {}
    ~TCIndexedFaceSet() override { FreeContent(); }

    TCCoordinateNode *coord = nullptr;
    std::vector<int32_t> coordIndex;
    TCTextureCoordinateNode *texCoord = nullptr;
    std::vector<int32_t> texCoordIndex;
    TCColorNode *color = nullptr;
    std::vector<int32_t> colorIndex;
    uint8_t colorPerVertex = 1;
    TCNormalNode *normal = nullptr;
    std::vector<int32_t> normalIndex;
    uint8_t normalPerVertex = 1;
    uint8_t faceFlags[3] = {1, 1, 1};
    float creaseAngle = 0.0f;

  protected:
    void FreeContent() override;
};
