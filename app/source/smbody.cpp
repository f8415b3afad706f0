/*
 * Holds a set of named body parts, each with two perimeters (front and right) of points tied to
 * mesh vertices. The set owns its parts through one flat list, while parent and child links form
 * trees over the same objects. Both loaders fill a scratch set first and hand it over with
 * TakeParts when all input has been accepted, so a failed load leaves the current set alone.
 * MarkAnchors then runs on the new parts. Saving and copying start from the roots and reach the
 * other parts by recursion.
 */
#include "smbody.h"

#include "smcache.h"
#include "smopenfile.h"
#include "smpolygonmesh.h"
#include "smstream.h"
#include "smtokeniser.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

// The savers write these numbers. The loaders only compare a stored number with lower bounds, so a
// higher one is read like the newest known layout.
constexpr int16_t SMBODY_SET_VERSION = 3;
constexpr int16_t SMBODY_PART_VERSION = 1;
constexpr int16_t SMBODY_PERIMETER_VERSION = 3;
// Index, position, level and anchor flag of one stored point.
constexpr int64_t SMBODY_POINT_BYTES = 17;
// The smallest stored part block: its length and a version below 1.
constexpr int64_t SMBODY_MIN_PART_BYTES = 4 + 2;

// True when count items of itemBytes each can still follow in the stream.
bool CountFits(SMStream *stream, uint32_t count, int64_t itemBytes)
{
    // The count is widened to 64 bits before the multiplication, so it cannot overflow. For
    // example, 1000 items of 4 bytes pass only with at least 4000 bytes left; a negative remainder
    // is refused.
    int64_t remaining = SMRemainingBytes(stream);
    return remaining >= 0 && static_cast<int64_t>(count) * itemBytes <= remaining;
}

// A negative limit means there is no mesh to check against. With limit 100, index 99 passes and
// 100 fails; with limit -1 both pass, but a negative index still fails.
bool IndexInRange(int32_t index, int32_t limit)
{
    return index >= 0 && (limit < 0 || index < limit);
}

} // namespace

// ---------------------------------------------------------------- perimeter

SMBodyPerimeter::SMBodyPerimeter() = default;

// Makes its own copy of each vertex, since both perimeters delete their vertices.
SMBodyPerimeter::SMBodyPerimeter(const SMBodyPerimeter &source)
    : FClosed(source.FClosed), FLevel(source.FLevel), FShowOutline(source.FShowOutline)
{
    for (int i = 0; i < source.GetCount(); i++)
        AddVertex(new (std::nothrow) SMBodyPerimeterVertex(*source.GetVertex(i)));
}

SMBodyPerimeter::~SMBodyPerimeter()
{
    Clear();
}

// Takes ownership of the vertex, even on failure: when the list has not grown, the vertex is
// deleted here. Callers may pass the result of a failed allocation, as null is ignored.
void SMBodyPerimeter::AddVertex(SMBodyPerimeterVertex *vertex)
{
    if (vertex == nullptr)
        return;
    int32_t count = FVertices.FCount;
    FVertices.Add(vertex);
    if (FVertices.FCount == count)
        delete vertex;
}

void SMBodyPerimeter::Clear()
{
    for (int i = 0; i < FVertices.FCount; i++)
        delete GetVertex(i);
    FVertices.Clear();
}

void SMBodyPerimeter::Transform(const SMMatrix3 &matrix)
{
    for (int i = 0; i < GetCount(); i++) {
        SMBodyPerimeterVertex *v = GetVertex(i);
        v->FPosition = matrix.TransformPoint(v->FPosition);
    }
}

// A perimeter without vertices gives the empty box.
SMBox3 SMBodyPerimeter::GetBounds() const
{
    SMBox3 box;
    box.SetEmpty();
    for (int i = 0; i < GetCount(); i++)
        box.Include(GetVertex(i)->FPosition);
    return box;
}

int SMBodyPerimeter::IndexOf(const SMBodyPerimeterVertex *vertex) const
{
    return FVertices.IndexOf(vertex);
}

// Finds the nearest visible vertex on each side, treating the list as a ring whatever FClosed
// says. With 5 vertices and number 4 hidden at this level, vertex 0 gets previous 3 and next 1.
// The vertex's own visibility is not tested. When a vertex is not in the list the outputs stay
// untouched.
bool SMBodyPerimeter::GetNeighbours(const SMBodyPerimeterVertex *vertex, int32_t level, int &previous,
                                    int &index, int &next) const
{
    int i = IndexOf(vertex);
    if (i < 0)
        return false;
    int count = GetCount();
    int p = i == 0 ? count - 1 : i - 1;
    // Stopping at i ends the walk when no other vertex is visible; previous and next then both
    // equal index.
    while (p != i && !IsVertexVisible(p, level))
        p = p == 0 ? count - 1 : p - 1;
    int n = i + 1 == count ? 0 : i + 1;
    while (n != i && !IsVertexVisible(n, level))
        n = n + 1 == count ? 0 : n + 1;
    previous = p;
    index = i;
    next = n;
    return true;
}

void SMBodyPerimeter::SaveToStream(SMStream *stream) const
{
    SMWriteCache cache(stream);
    WriteI16(&cache, SMBODY_PERIMETER_VERSION);
    WriteU32(&cache, static_cast<uint32_t>(GetCount()));
    for (int i = 0; i < GetCount(); i++) {
        const SMBodyPerimeterVertex *v = GetVertex(i);
        WriteI32(&cache, v->FIndex);
        WriteF32(&cache, v->FPosition.x);
        WriteF32(&cache, v->FPosition.y);
        WriteF32(&cache, v->FPosition.z);
        WriteI32(&cache, v->FLevel);
        WriteU8(&cache, v->FAnchor);
    }
    // The closed flag, level and outline flag follow the points in the order the loader expects.
    // Level and outline belong to versions 2 and 3, so a new field has to go at the end with a
    // higher version.
    WriteU8(&cache, FClosed);
    WriteI32(&cache, FLevel);
    WriteU8(&cache, FShowOutline);
}

bool SMBodyPerimeter::LoadFromStream(SMStream *stream, int32_t vertexLimit)
{
    SMReadCache cache(stream);
    int16_t version = 0;
    if (!ReadI16(&cache, version))
        return false;
    // A version below 1 carries no data: the perimeter keeps its contents and the load counts as
    // successful.
    if (version < 1)
        return true;
    uint32_t count = 0;
    if (!ReadU32(&cache, count) || !CountFits(&cache, count, SMBODY_POINT_BYTES))
        return false;
    // Points are read into a temporary vector, so a short stream or a bad index leaves the
    // perimeter as it was. The count has been checked against the remaining bytes before it sizes
    // the vector.
    std::vector<SMBodyPerimeterVertex> points(count);
    for (SMBodyPerimeterVertex &v : points) {
        if (!ReadI32(&cache, v.FIndex) || !ReadF32(&cache, v.FPosition.x) ||
            !ReadF32(&cache, v.FPosition.y) || !ReadF32(&cache, v.FPosition.z) ||
            !ReadI32(&cache, v.FLevel) || !ReadU8(&cache, v.FAnchor))
            return false;
        if (!IndexInRange(v.FIndex, vertexLimit))
            return false;
    }
    // These defaults stand for fields an older stream lacks: version 1 gives level 0 and a shown
    // outline.
    uint8_t closed = 1;
    int32_t level = 0;
    uint8_t showOutline = 1;
    if (!ReadU8(&cache, closed))
        return false;
    if (version >= 2 && !ReadI32(&cache, level))
        return false;
    if (version >= 3 && !ReadU8(&cache, showOutline))
        return false;
    Clear();
    for (const SMBodyPerimeterVertex &v : points)
        AddVertex(new (std::nothrow) SMBodyPerimeterVertex(v));
    FClosed = closed;
    FLevel = level;
    FShowOutline = showOutline;
    return true;
}

// ---------------------------------------------------------------- part

SMBodyPart::SMBodyPart(SMBody *body) : FBody(body)
{
    // Registering here makes the set the owner: SMBody::Clear deletes whatever is in FParts.
    FBody->FParts.Add(this);
}

// Copies a whole subtree into body. The source's child pointers are not copied; each child is
// built anew with this part as its parent. A null parent makes the copy a root.
SMBodyPart::SMBodyPart(SMBody *body, SMBodyPart *parent, const SMBodyPart &source)
    : FBody(body), FParentName(source.FParentName), FName(source.FName), FMoveable(source.FMoveable),
      FValues(source.FValues), FPerimeters{source.FPerimeters[0], source.FPerimeters[1]}
{
    FBody->FParts.Add(this);
    if (parent != nullptr) {
        FParent = parent;
        parent->FChildren.Add(this);
    }
    // The result of new can be dropped because the constructor enters the child in the body's list
    // and in this part's children.
    for (int i = 0; i < source.GetChildCount(); i++)
        new (std::nothrow) SMBodyPart(body, this, *source.GetChild(i));
}

// Deleting a part deletes its subtree. Each child's destructor unlinks it from FChildren, which is
// what makes the loop end; taking the last child leaves the others in place.
SMBodyPart::~SMBodyPart()
{
    Unlink();
    while (FChildren.FCount > 0)
        delete GetChild(FChildren.FCount - 1);
}

void SMBodyPart::Unlink()
{
    if (FBody != nullptr)
        FBody->FParts.RemoveOrdered(this);
    if (FParent != nullptr)
        FParent->FChildren.RemoveOrdered(this);
    FParent = nullptr;
}

// Moves the part under another one, or makes it a root when parent is null. A move that would
// close a loop is refused without any change: if B is a child of A, A cannot go under B, as B has
// A as an ancestor.
bool SMBodyPart::SetParent(SMBodyPart *parent)
{
    if (parent == FParent)
        return true;
    if (parent == this || (parent != nullptr && parent->HasAncestor(this)))
        return false;
    // The part has to leave its old parent's list, or two parents would delete it.
    if (FParent != nullptr)
        FParent->FChildren.RemoveOrdered(this);
    FParent = parent;
    if (FParent != nullptr)
        FParent->FChildren.Add(this);
    return true;
}

bool SMBodyPart::HasAncestor(const SMBodyPart *part) const
{
    for (const SMBodyPart *p = FParent; p != nullptr; p = p->FParent) {
        if (p == part)
            return true;
    }
    return false;
}

void SMBodyPart::SaveToStream(SMStream *stream) const
{
    SMWriteCache cache(stream);
    WriteI16(&cache, SMBODY_PART_VERSION);
    FName.SaveToStream(&cache);
    WriteU32(&cache, static_cast<uint32_t>(FValues.FCount));
    // The list slots are pointers used to carry plain 32-bit numbers; nothing is pointed to.
    for (int i = 0; i < FValues.FCount; i++)
        WriteU32(&cache, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(FValues.FItems[i])));
    WriteU32(&cache, 2);
    FPerimeters[0].SaveToStream(&cache);
    FPerimeters[1].SaveToStream(&cache);
    WriteU32(&cache, static_cast<uint32_t>(GetChildCount()));
    // Children are written inside their parent's block, so nesting alone records the tree.
    // FMoveable comes after them and must be read after them too.
    for (int i = 0; i < GetChildCount(); i++)
        GetChild(i)->SaveToStream(&cache);
    WriteU8(&cache, FMoveable);
}

// Fills this part and creates its descendants. Roots start at depth 1 and each level adds 1, so
// MaxDepth bounds the recursion on nested input. A failure can leave the part half filled;
// SMBody::LoadFromStream then drops the scratch set with all parts in it.
bool SMBodyPart::LoadFromStream(SMStream *stream, int depth)
{
    if (depth > SMBody::MaxDepth)
        return false;
    SMReadCache cache(stream);
    int16_t version = 0;
    if (!ReadI16(&cache, version))
        return false;
    // The part stays in the set with its initial values, and nothing more is read from its block.
    if (version < 1)
        return true;
    if (!FName.LoadFromStream(&cache))
        return false;
    uint32_t valueCount = 0;
    if (!ReadU32(&cache, valueCount) || !CountFits(&cache, valueCount, 4))
        return false;
    FValues.Clear();
    for (uint32_t i = 0; i < valueCount; i++) {
        uint32_t value = 0;
        if (!ReadU32(&cache, value))
            return false;
        FValues.Add(reinterpret_cast<void *>(static_cast<uintptr_t>(value)));
    }
    uint32_t perimeterCount = 0;
    // The count is stored, but only two perimeters are accepted, matching the fixed array.
    if (!ReadU32(&cache, perimeterCount) || perimeterCount != 2)
        return false;
    int32_t limit = FBody->VertexLimit();
    if (!FPerimeters[0].LoadFromStream(&cache, limit) || !FPerimeters[1].LoadFromStream(&cache, limit))
        return false;
    uint32_t childCount = 0;
    // With 6 bytes as the smallest child block, 60 remaining bytes allow at most 10 children.
    if (!ReadU32(&cache, childCount) || !CountFits(&cache, childCount, SMBODY_MIN_PART_BYTES))
        return false;
    for (uint32_t i = 0; i < childCount; i++) {
        SMBodyPart *child = new (std::nothrow) SMBodyPart(FBody);
        if (child == nullptr)
            return false;
        // The child is already in the body's list and is linked before it loads, so an early
        // return needs no cleanup here.
        child->SetParent(this);
        if (!child->LoadFromStream(&cache, depth + 1))
            return false;
    }
    return ReadU8(&cache, FMoveable);
}

// ---------------------------------------------------------------- set

SMBody::SMBody(SMPolygonMesh *mesh) : FMesh(mesh) {}

// The mesh pointer is shared, while the parts are copied. Only roots are started from, because
// each brings its descendants; copying the flat list as well would duplicate them. The new list
// therefore runs depth first, which can differ from the source's order.
SMBody::SMBody(const SMBody &source)
    : FDescription(source.FDescription), FMesh(source.FMesh), FScaleIndices(source.FScaleIndices)
{
    std::vector<const SMBodyPart *> roots;
    for (int i = 0; i < source.GetPartCount(); i++) {
        if (source.GetPart(i)->GetParent() == nullptr)
            roots.push_back(source.GetPart(i));
    }
    for (const SMBodyPart *root : roots)
        new (std::nothrow) SMBodyPart(this, nullptr, *root);
}

SMBody::~SMBody()
{
    Clear();
}

// Deletes the parts but keeps the scale indices, description and mesh.
void SMBody::Clear()
{
    // The roots are collected first because each deletion removes entries from FParts and would
    // upset an index loop.
    std::vector<SMBodyPart *> roots;
    for (int i = 0; i < GetPartCount(); i++) {
        if (GetPart(i)->GetParent() == nullptr)
            roots.push_back(GetPart(i));
    }
    for (SMBodyPart *root : roots)
        delete root;
    // Parts outside every root's subtree cannot exist, but the list must end empty.
    while (FParts.FCount > 0)
        delete GetPart(FParts.FCount - 1);
}

// With duplicate names the first part in list order wins.
SMBodyPart *SMBody::FindPart(const SMString &name) const
{
    for (int i = 0; i < GetPartCount(); i++) {
        if (GetPart(i)->FName == name)
            return GetPart(i);
    }
    return nullptr;
}

SMBox3 SMBody::GetBounds(int view) const
{
    SMBox3 box;
    box.SetEmpty();
    for (int i = 0; i < GetPartCount(); i++)
        box.Union(GetPart(i)->GetPerimeter(view)->GetBounds());
    return box;
}

// Reverses the cast in AddScaleIndex, which keeps the number itself in a pointer slot.
int32_t SMBody::GetScaleIndex(int i) const
{
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(FScaleIndices.FItems[i]));
}

void SMBody::AddScaleIndex(int32_t index)
{
    FScaleIndices.Add(reinterpret_cast<void *>(static_cast<intptr_t>(index)));
}

// The box around the scale vertices, or around the whole mesh when none are listed. A null mesh
// gives the empty box, and so does a list with no index inside the mesh.
SMBox3 SMBody::GetScaleBox(SMPolygonMesh *mesh) const
{
    SMBox3 box;
    box.SetEmpty();
    if (mesh == nullptr)
        return box;
    if (GetScaleIndexCount() == 0)
        return mesh->GetBoundingBox();
    for (int i = 0; i < GetScaleIndexCount(); i++) {
        int32_t index = GetScaleIndex(i);
        // The mesh passed in need not be FMesh, against which the loaders checked the indices, so
        // they are tested again.
        if (index >= 0 && index < mesh->GetVertexCount())
            box.Include(mesh->GetVertex(index));
    }
    return box;
}

// Leaves at most one anchor per mesh vertex in each view. If index 12 occurs in parts 0 and 3 of
// the front view, part 3 loses its flag, while the right view is judged separately. Flags are only
// cleared here, so they must be set beforehand, and the part order decides which point keeps its
// flag.
void SMBody::MarkAnchors()
{
    for (int view = 0; view < 2; view++) {
        std::unordered_set<int32_t> seen;
        for (int i = 0; i < GetPartCount(); i++) {
            SMBodyPerimeter *perimeter = GetPart(i)->GetPerimeter(view);
            for (int j = 0; j < perimeter->GetCount(); j++) {
                SMBodyPerimeterVertex *v = perimeter->GetVertex(j);
                if (!seen.insert(v->FIndex).second)
                    v->FAnchor = 0;
            }
        }
    }
}

void SMBody::ReadMeshPositions(SMPolygonMesh *mesh)
{
    if (mesh == nullptr)
        return;
    for (int i = 0; i < GetPartCount(); i++) {
        for (int view = 0; view < 2; view++) {
            SMBodyPerimeter *perimeter = GetPart(i)->GetPerimeter(view);
            for (int j = 0; j < perimeter->GetCount(); j++) {
                SMBodyPerimeterVertex *v = perimeter->GetVertex(j);
                // A point whose index lies outside this mesh keeps its old position.
                if (v->FIndex >= 0 && v->FIndex < mesh->GetVertexCount())
                    v->FPosition = mesh->GetVertex(v->FIndex);
            }
        }
    }
}

// The -1 switches off the upper bound in IndexInRange.
int32_t SMBody::VertexLimit() const
{
    return FMesh != nullptr ? FMesh->GetVertexCount() : -1;
}

// Moves the parts over without copying them, and replaces the description and scale indices. Links
// between parts stay valid, since the objects themselves do not change.
void SMBody::TakeParts(SMBody &other)
{
    Clear();
    for (int i = 0; i < other.GetPartCount(); i++) {
        SMBodyPart *part = other.GetPart(i);
        part->FBody = this;
        FParts.Add(part);
    }
    // Without this the other set's destructor would delete the parts that now belong here.
    other.FParts.Clear();
    FScaleIndices.Clear();
    FScaleIndices.AddList(other.FScaleIndices);
    FDescription = other.FDescription;
}

namespace {

void SetError(SMString *error, const char *fileName, int line, const std::string &text)
{
    if (error == nullptr)
        return;
    // A line number of 0 means the error concerns the whole file, and the line part is left out.
    std::string message =
        std::string(fileName) + (line > 0 ? ", line " + std::to_string(line) : "") + ": " + text;
    *error = SMString(message.c_str());
}

} // namespace

bool SMBody::LoadFromTextFile(const char *fileName, SMString *error)
{
    // Only a plain file: a device such as /dev/zero would give empty lines
    // for ever.
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(
        fileName ? SMOpenPlainFile(fileName, "rb") : nullptr, &std::fclose);
    if (!file) {
        // Saved at once, as later library calls may change errno.
        const int reason = errno;
        const char *why = !fileName          ? ""
                          : reason == EISDIR ? " (it is a folder)"
                          : reason == ENXIO  ? " (it is not a plain file)"
                                             : "";
        SetError(error, fileName ? fileName : "", 0, std::string("cannot be opened") + why);
        return false;
    }
    // Read into a scratch set so that bad data leaves this one as it was.
    SMBody scratch(FMesh);
    // A file without a description keeps the present one. The present scale indices are kept as
    // well, and those in the file are added after them.
    scratch.FDescription = FDescription;
    scratch.FScaleIndices.AddList(FScaleIndices);
    int32_t limit = VertexLimit();
    SMBodyPart *part = nullptr;
    SMBodyPerimeter *perimeter = nullptr;
    char line[1024];
    int lineNumber = 0;
    // The file is read as keyword lines that act on the part and perimeter named last. Lines that
    // come before there is one to act on are skipped, as are unknown keywords.
    while (std::fgets(line, sizeof line, file.get()) != nullptr) {
        lineNumber++;
        SMTokeniser tokens(line, " \t\r\n");
        if (tokens.GetTokenCount() == 0)
            continue;
        std::string keyword = tokens.GetToken(0);
        if (keyword == "*PART") {
            part = new (std::nothrow) SMBodyPart(&scratch);
            if (part == nullptr) {
                SetError(error, fileName, lineNumber, "out of memory");
                return false;
            }
        } else if (keyword == "*DESCRIPTION") {
            scratch.FDescription = tokens.GetTokenString(1);
        } else if (keyword == "*NAME") {
            if (part != nullptr)
                part->FName = tokens.GetTokenString(1);
        } else if (keyword == "*PARENT") {
            if (part != nullptr)
                part->FParentName = tokens.GetTokenString(1);
        } else if (keyword == "*MOVEABLE") {
            if (part != nullptr)
                part->SetMoveable(tokens.GetTokenBool(1));
        } else if (keyword == "*FRONT_PERIMETER") {
            if (part != nullptr)
                perimeter = part->GetPerimeter(0);
        } else if (keyword == "*RIGHT_PERIMETER") {
            if (part != nullptr)
                perimeter = part->GetPerimeter(1);
        } else if (keyword == "*COMPLETE_CONTOUR") {
            if (perimeter != nullptr)
                perimeter->SetClosed(tokens.GetTokenBool(1));
        } else if (keyword == "*LEVEL") {
            if (perimeter != nullptr)
                perimeter->SetLevel(tokens.GetTokenInt(1));
        } else if (keyword == "*SHOW_LINES") {
            if (perimeter != nullptr)
                perimeter->SetShowOutline(tokens.GetTokenBool(1));
        } else if (keyword == "*POINT") {
            if (perimeter == nullptr)
                continue;
            int32_t index = tokens.GetTokenInt(1);
            if (!IndexInRange(index, limit)) {
                SetError(error, fileName, lineNumber,
                         "point index " + std::to_string(index) + " is outside the template mesh");
                return false;
            }
            SMBodyPerimeterVertex *v = new (std::nothrow) SMBodyPerimeterVertex;
            if (v == nullptr) {
                SetError(error, fileName, lineNumber, "out of memory");
                return false;
            }
            v->FIndex = index;
            v->FLevel = tokens.GetTokenInt(2);
            // Each point starts as an anchor; MarkAnchors clears the repeats after the load.
            v->FAnchor = 1;
            perimeter->AddVertex(v);
        } else if (keyword == "*SCALE_INDEX") {
            int32_t index = tokens.GetTokenInt(1);
            if (!IndexInRange(index, limit)) {
                SetError(error, fileName, lineNumber,
                         "scale index " + std::to_string(index) + " is outside the template mesh");
                return false;
            }
            scratch.AddScaleIndex(index);
        }
    }
    // Parents are linked by name once every part is known. An empty name
    // means a root part, whatever nameless parts exist.
    for (int i = 0; i < scratch.GetPartCount(); i++) {
        SMBodyPart *p = scratch.GetPart(i);
        if (p->FParentName.Length() == 0)
            continue;
        // A parent name that matches no part is not an error: the part stays a root.
        SMBodyPart *parent = scratch.FindPart(p->FParentName);
        // If A names B and B names A, A goes under B first; linking B under A is then refused, and
        // the load fails.
        if (parent != nullptr && !p->SetParent(parent)) {
            SetError(error, fileName, 0,
                     std::string("part \"") + p->FName.c_str() + "\" would become its own ancestor");
            return false;
        }
    }
    // From here on nothing can fail. The text gives only an index and level for a point, so its
    // position is read from the mesh, after the parts have moved into this set.
    TakeParts(scratch);
    MarkAnchors();
    ReadMeshPositions(FMesh);
    return true;
}

void SMBody::SaveToStream(SMStream *stream) const
{
    SMWriteCache cache(stream);
    WriteI16(&cache, SMBODY_SET_VERSION);
    std::vector<const SMBodyPart *> roots;
    for (int i = 0; i < GetPartCount(); i++) {
        if (GetPart(i)->GetParent() == nullptr)
            roots.push_back(GetPart(i));
    }
    // Only roots are counted, because each writes its own descendants; counting all parts would
    // make the loader expect too many blocks.
    WriteU32(&cache, static_cast<uint32_t>(roots.size()));
    for (const SMBodyPart *root : roots)
        root->SaveToStream(&cache);
    WriteU32(&cache, static_cast<uint32_t>(GetScaleIndexCount()));
    for (int i = 0; i < GetScaleIndexCount(); i++)
        WriteU32(&cache, static_cast<uint32_t>(GetScaleIndex(i)));
    FDescription.SaveToStream(&cache);
}

bool SMBody::LoadFromStream(SMStream *stream)
{
    SMReadCache cache(stream);
    SMBody scratch(FMesh);
    // Kept for streams below version 3, which hold no description. Scale indices are not carried
    // over, so a version 1 stream leaves none, unlike a text file.
    scratch.FDescription = FDescription;
    int16_t version = 0;
    if (!ReadI16(&cache, version))
        return false;
    // A version below 1 skips all three sections and succeeds, leaving the set without parts.
    if (version >= 1) {
        uint32_t rootCount = 0;
        if (!ReadU32(&cache, rootCount) || !CountFits(&cache, rootCount, SMBODY_MIN_PART_BYTES))
            return false;
        for (uint32_t i = 0; i < rootCount; i++) {
            SMBodyPart *part = new (std::nothrow) SMBodyPart(&scratch);
            if (part == nullptr || !part->LoadFromStream(&cache, 1))
                return false;
        }
    }
    if (version >= 2) {
        uint32_t scaleCount = 0;
        if (!ReadU32(&cache, scaleCount) || !CountFits(&cache, scaleCount, 4))
            return false;
        int32_t limit = VertexLimit();
        for (uint32_t i = 0; i < scaleCount; i++) {
            uint32_t index = 0;
            // An index above 2147483647 turns negative in the cast and is refused.
            if (!ReadU32(&cache, index) || !IndexInRange(static_cast<int32_t>(index), limit))
                return false;
            scratch.AddScaleIndex(static_cast<int32_t>(index));
        }
    }
    if (version >= 3 && !scratch.FDescription.LoadFromStream(&cache))
        return false;
    // Positions were stored with the points, so the mesh is not read here as it is after a text
    // load.
    TakeParts(scratch);
    MarkAnchors();
    return true;
}
