#pragma once
// Perimeter sets: the template that ties the template head mesh to the two
// photographs. A set (SMBody) holds a tree of named parts; each part has an
// outline (perimeter) on the front and one on the right-hand side
// photograph, and each outline point names a vertex of the template mesh
// and carries its position as placed on that photograph.
//
// Parts live in two structures at once: the set's flat list (creation
// order, for iteration and lookup) and the parent-child tree (ownership,
// saving, dragging). Deleting a part deletes its subtree and removes it
// from both.
//
// Text files and streams come from outside and are checked: a point or
// scale index outside the mesh, a part that would become its own ancestor,
// a perimeter count other than two and counts that run past their block
// are refused with a message, and the set is then left as it was.

#include "smbox.h"
#include "smlist.h"
#include "smmatrix.h"
#include "smstring.h"
#include "smvector.h"

#include <cstdint>

class SMBody;
class SMPolygonMesh;
class SMStream;

// A plain record owned by its perimeter.
struct SMBodyPerimeterVertex
{
    int32_t FIndex = 0;
    SMVector3 FPosition;
    // Visible at level L when L >= FLevel; level-0 points are the key points.
    int32_t FLevel = 0;
    // The first occurrence of its mesh vertex among the set's perimeters of
    // one view; the body generator makes one anchor per such point.
    uint8_t FAnchor = 0;
};

class SMBodyPerimeter
{
  public:
    SMBodyPerimeter();
    SMBodyPerimeter(const SMBodyPerimeter &source);
    SMBodyPerimeter &operator=(const SMBodyPerimeter &) = delete;
    virtual ~SMBodyPerimeter();

    int GetCount() const { return FVertices.FCount; }
    SMBodyPerimeterVertex *GetVertex(int i) const
    {
        return static_cast<SMBodyPerimeterVertex *>(FVertices.FItems[i]);
    }
    // Takes ownership; null is ignored.
    void AddVertex(SMBodyPerimeterVertex *vertex);
    void Clear();

    bool IsClosed() const { return FClosed != 0; }
    void SetClosed(bool closed) { FClosed = closed ? 1 : 0; }
    int32_t GetLevel() const { return FLevel; }
    void SetLevel(int32_t level) { FLevel = level; }
    bool GetShowOutline() const { return FShowOutline != 0; }
    void SetShowOutline(bool show) { FShowOutline = show ? 1 : 0; }

    // Every point's position through the matrix.
    void Transform(const SMMatrix3 &matrix);
    // The box of the points' positions; empty without points.
    SMBox3 GetBounds() const;
    int IndexOf(const SMBodyPerimeterVertex *vertex) const;
    bool IsVertexVisible(int i, int32_t level) const { return level >= GetVertex(i)->FLevel; }
    // The record's index and the nearest points before and after it that
    // are visible at the level, searching cyclically; false when the record
    // is not in the outline. A record whose own level hides it still gets
    // an answer: the search stops at the record itself.
    bool GetNeighbours(const SMBodyPerimeterVertex *vertex, int32_t level, int &previous, int &index,
                       int &next) const;

    void SaveToStream(SMStream *stream) const;
    // False for a damaged block (the perimeter is then unchanged); indices
    // must lie below vertexLimit unless it is negative.
    bool LoadFromStream(SMStream *stream, int32_t vertexLimit);

    SMList FVertices;
    uint8_t FClosed = 1;
    int32_t FLevel = 0;
    uint8_t FShowOutline = 1;
};

class SMBodyPart
{
  public:
    // Appends itself to the set; a root part with two empty perimeters.
    explicit SMBodyPart(SMBody *body);
    // A deep copy of the source and its subtree in the set, below the parent
    // when one is given.
    SMBodyPart(SMBody *body, SMBodyPart *parent, const SMBodyPart &source);
    SMBodyPart(const SMBodyPart &) = delete;
    SMBodyPart &operator=(const SMBodyPart &) = delete;
    virtual ~SMBodyPart();

    SMBody *GetBody() const { return FBody; }
    SMBodyPart *GetParent() const { return FParent; }
    // Leaves the old parent's children and joins the new parent's. Refused
    // (false) when the new parent is the part itself or one of its descendants.
    bool SetParent(SMBodyPart *parent);
    int GetChildCount() const { return FChildren.FCount; }
    SMBodyPart *GetChild(int i) const { return static_cast<SMBodyPart *>(FChildren.FItems[i]); }
    bool HasAncestor(const SMBodyPart *part) const;

    SMString GetName() const { return FName; }
    void SetName(const SMString &name) { FName = name; }
    SMString GetParentName() const { return FParentName; }
    void SetParentName(const SMString &name) { FParentName = name; }
    bool GetMoveable() const { return FMoveable != 0; }
    void SetMoveable(bool moveable) { FMoveable = moveable ? 1 : 0; }
    // View 0 the front, any other the right side.
    SMBodyPerimeter *GetPerimeter(int view) { return &FPerimeters[view == 0 ? 0 : 1]; }
    const SMBodyPerimeter *GetPerimeter(int view) const { return &FPerimeters[view == 0 ? 0 : 1]; }

    void SaveToStream(SMStream *stream) const;
    // Reads this part's block and creates its children in the set; false
    // for a damaged block.
    bool LoadFromStream(SMStream *stream, int depth);

    SMBody *FBody;
    SMBodyPart *FParent = nullptr;
    SMList FChildren;
    SMString FParentName;
    SMString FName;
    uint8_t FMoveable = 1;
    SMList FValues;
    SMBodyPerimeter FPerimeters[2];

  private:
    friend class SMBody;
    void Unlink();
};

class SMBody
{
  public:
    // The mesh is not owned; copies of the set share it.
    explicit SMBody(SMPolygonMesh *mesh);
    SMBody(const SMBody &source);
    SMBody &operator=(const SMBody &) = delete;
    virtual ~SMBody();

    // Deletes every part; the description and scale indices stay.
    void Clear();
    SMString GetDescription() const { return FDescription; }
    void SetDescription(const SMString &description) { FDescription = description; }
    SMPolygonMesh *GetMesh() const { return FMesh; }
    int GetPartCount() const { return FParts.FCount; }
    SMBodyPart *GetPart(int i) const { return static_cast<SMBodyPart *>(FParts.FItems[i]); }
    SMBodyPart *FindPart(const SMString &name) const;
    // The union of every part's perimeter bounds of the view.
    SMBox3 GetBounds(int view) const;

    int GetScaleIndexCount() const { return FScaleIndices.FCount; }
    int32_t GetScaleIndex(int i) const;
    void ClearScaleIndices() { FScaleIndices.Clear(); }
    void AddScaleIndex(int32_t index);
    // The box of the mesh's current positions at the scale indices, or the
    // mesh's whole bounding box when there are none. Indices outside the
    // mesh are passed over; empty when none is left.
    SMBox3 GetScaleBox(SMPolygonMesh *mesh) const;

    void MarkAnchors();
    // Every point's position becomes the mesh's current position of its
    // index; points naming no vertex keep theirs.
    void ReadMeshPositions(SMPolygonMesh *mesh);

    // False when the file cannot be opened, is not a plain file (a device,
    // a pipe, a folder) or holds bad data; the reason then goes to error when
    // given, and the set is unchanged.
    bool LoadFromTextFile(const char *fileName, SMString *error = nullptr);
    void SaveToStream(SMStream *stream) const;
    // False for a damaged block, with the set unchanged.
    bool LoadFromStream(SMStream *stream);

    // Parts nest at most this deep in a stream.
    static constexpr int MaxDepth = 64;

    SMString FDescription;
    SMPolygonMesh *FMesh;
    SMList FParts;
    SMList FScaleIndices;

  private:
    friend class SMBodyPart;
    // Moves every part and the scale indices of the other set into this one.
    void TakeParts(SMBody &other);
    int32_t VertexLimit() const;
};
