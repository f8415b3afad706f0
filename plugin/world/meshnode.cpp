/*
 * Holds a mesh as a node of a world file, together with the bone weights of its vertices and the
 * tie to another mesh whose geometry it repeats. On writing, the world's mesh method gets the
 * first chance; when there is none or it declines, the node writes an uncompressed record itself.
 * MarkClones ties meshes of equal geometry to one source, and ResolveClone later copies the
 * geometry back from the mesh that carries the stored link value. That copy and the copy
 * constructor share CopyGeometryTo, so a source is prepared before it is read. Skin entries belong
 * to the lists of their table, while the bones they name are links.
 */
#include "meshnode.h"

#include "materialnode.h"
#include "worldnodes.h"
#include "worldstream.h"

#include <algorithm>

// The world file node wins over the run-time node when both are set. With neither, the value is
// -1, which is also what an entry gives once its target has been deleted.
int32_t CSkinEntry::GetTargetLink() const
{
    if (Target)
        return MovableLinkOf(Target);
    if (TargetNamed)
        return static_cast<int32_t>(TargetNamed->GetId());
    return -1;
}

// A negative count becomes 0, so the table is then empty and Add refuses each vertex.
CSkinTable::CSkinTable(int32_t vertexCount) : FVertexCount(std::max(vertexCount, 0))
{
    FLists.resize(static_cast<size_t>(FVertexCount));
}

// Entries are cloned in list order, so the first entry of a vertex stays first, which the rigid
// form of Write depends on. The clones carry no targets: until these are set again, their link
// value is -1.
CSkinTable::CSkinTable(const CSkinTable &other) : CSkinTable(other.FVertexCount)
{
    FMode = other.FMode;
    for (int32_t v = 0; v < FVertexCount; ++v)
        for (CSkinEntry *entry = other.GetFirst(v); entry;
             entry = static_cast<CSkinEntry *>(entry->GetNext()))
            Add(v, new CSkinEntry(*entry));
}

CSkinEntry *CSkinTable::GetFirst(int32_t vertex) const
{
    if (vertex < 0 || vertex >= FVertexCount || !FLists[static_cast<size_t>(vertex)])
        return nullptr;
    return static_cast<CSkinEntry *>(FLists[static_cast<size_t>(vertex)]->GetFirst());
}

// Ownership passes in both outcomes: the entry is either appended or deleted here, so the caller
// must not touch it after a false result.
bool CSkinTable::Add(int32_t vertex, CSkinEntry *entry)
{
    if (!entry)
        return false;
    // Both sides checked: a bad vertex index from the model is skipped.
    if (vertex < 0 || vertex >= FVertexCount) {
        delete entry;
        return false;
    }
    std::unique_ptr<CItemList> &list = FLists[static_cast<size_t>(vertex)];
    if (!list)
        list = std::make_unique<CItemList>();
    list->Append(entry);
    return true;
}

// The mode is a summary of the entries' kinds and is not kept up by Add, so call this after the
// last Add and before Write. Two entries of kind 1 give the rigid mode; a kind 1 entry followed by
// one of kind 2 gives the mixed mode.
void CSkinTable::UpdateMode()
{
    FMode = ZWORLD_SKIN_PLAIN;
    for (int32_t v = 0; v < FVertexCount; ++v)
        for (CSkinEntry *e = GetFirst(v); e; e = static_cast<CSkinEntry *>(e->GetNext())) {
            if (e->Kind == 0 && (FMode == ZWORLD_SKIN_RIGID || FMode == ZWORLD_SKIN_KIND2))
                FMode = ZWORLD_SKIN_MIXED;
            else if (e->Kind == 1)
                FMode = FMode == ZWORLD_SKIN_PLAIN   ? ZWORLD_SKIN_RIGID
                        : FMode == ZWORLD_SKIN_KIND2 ? ZWORLD_SKIN_MIXED
                                                     : FMode;
            else if (e->Kind == 2)
                FMode = FMode == ZWORLD_SKIN_PLAIN   ? ZWORLD_SKIN_KIND2
                        : FMode == ZWORLD_SKIN_RIGID ? ZWORLD_SKIN_MIXED
                                                     : FMode;
            // No branch leads out of the mixed mode, so the remaining entries cannot change the
            // result.
            if (FMode == ZWORLD_SKIN_MIXED)
                return;
        }
}

// The layout depends on the mode. Rigid stores one link per vertex, with -1 for a vertex without
// entries and no count or weight. The other modes store a count per vertex, then a link and a
// weight per entry. Two vertices with 2 and 0 entries give 2, link, weight, link, weight, 0. A
// reader needs the leading mode byte to tell the forms apart.
bool CSkinTable::Write(CChunkStream &stream) const
{
    stream.WriteUChar(FMode);
    stream.WriteULong(static_cast<uint32_t>(FVertexCount));
    for (int32_t v = 0; v < FVertexCount; ++v) {
        CSkinEntry *first = GetFirst(v);
        if (FMode == ZWORLD_SKIN_RIGID) {
            stream.WriteLong(first ? first->GetTargetLink() : -1);
            continue;
        }
        const std::unique_ptr<CItemList> &list = FLists[static_cast<size_t>(v)];
        stream.WriteULong(list ? static_cast<uint32_t>(list->GetCount()) : 0u);
        for (CSkinEntry *e = first; e; e = static_cast<CSkinEntry *>(e->GetNext())) {
            stream.WriteLong(e->GetTargetLink());
            stream.WriteFloat(e->Weight);
        }
    }
    return StreamOk(stream);
}

CMeshNode::CMeshNode()
{
    AddTag(ZWORLD_TAG_MESH_NODE);
    SetPersistent(true);
}

// The source is not const because it may have to be prepared first. World, compression method,
// morph targets and clone state are not taken over; the new node starts with its own defaults for
// them.
CMeshNode::CMeshNode(CMeshNode &source) : CMeshNode()
{
    if (!source.IsPrepared())
        source.Prepare();
    source.CopyGeometryTo(*this);
    SetMatrix(source.LocalMatrix().m);
    if (source.HasName())
        SetName(source.GetName().c_str());
    Link = source.Link;
    if (source.FSkin)
        FSkin = std::make_unique<CSkinTable>(*source.FSkin);
}

CMeshNode::~CMeshNode() = default;

uint32_t CMeshNode::OnMessage(uint32_t msg, uintptr_t a, uintptr_t b, CChunkNode *sender)
{
    if (msg == ZMODEL_MSG_LEFT_ROOT)
        SetWorld(nullptr);
    return CMeshObject::OnMessage(msg, a, b, sender);
}

// Update does nothing for a mesh without vertices or triangles, so callers that need a prepared
// mesh have to test IsPrepared afterwards.
void CMeshNode::Prepare()
{
    RecomputeBoundingBox();
    Update();
}

// The table gets the vertex count of this moment. Setting other vertices later does not resize it.
CSkinTable *CMeshNode::GetSkin(bool create)
{
    if (!FSkin && create)
        FSkin = std::make_unique<CSkinTable>(GetVertexCount());
    return FSkin.get();
}

// Takes ownership and deletes the former table; null simply removes it.
void CMeshNode::SetSkin(CSkinTable *table)
{
    FSkin.reset(table);
}

void CMeshNode::ClearSkin()
{
    FSkin.reset();
}

// The words are copied, so the coder's buffer may go after the call. A coding without per-vertex
// words leaves the map empty instead of keeping the one from an earlier coding.
void CMeshNode::OnGeometryReordered(uint32_t, const uint32_t *, uint32_t, const int32_t *,
                                    uint32_t vertexCount, const uint32_t *perVertex)
{
    FCoderMap.clear();
    if (perVertex && vertexCount)
        FCoderMap.assign(perVertex, perVertex + vertexCount);
}

// Differs from SetVertices on bad input: that one still returns true when the mesh already has
// vertices, this one returns false.
bool CMeshNode::CopyVertices(const float *data, int32_t n)
{
    if (!data || n < 1)
        return false;
    return SetVertices(data, n);
}

bool CMeshNode::CopyUVs(const float *data, int32_t n)
{
    if (!data || n < 1)
        return false;
    return SetUVs(data, n);
}

bool CMeshNode::CopyPolygonArray(const CMeshPolygon *data, int32_t n)
{
    if (!data || n < 1)
        return false;
    CMeshPolygon *first = nullptr;
    CMeshPolygon *last = nullptr;
    for (int32_t i = 0; i < n; ++i) {
        const CMeshPolygon &p = data[i];
        // The last argument makes each record own copies of its index arrays, so data can be freed
        // by the caller.
        auto *copy =
            new CMeshPolygon(p.Corners, p.HasUVs != 0, p.Vertices, p.UVs, p.Smooth, p.Material, true);
        last = last ? last->Append(copy) : (first = copy);
    }
    FPolygonArray.reset(first);
    // Has to run before the materials are cleared below, since the triangles take them from these
    // records.
    const bool ok = SetPolygons(first);
    // The kept records name no material: the triangles hold them, linked.
    for (CMeshPolygon *p = first; p; p = p->GetNext())
        p->Material = nullptr;
    return ok;
}

void CMeshNode::CopyGeometryTo(CMeshNode &target)
{
    if (GetVertices())
        target.SetVertices(GetVertices(), GetVertexCount());
    // Texture words exist only when triangles have nine index words. Asking for them with six
    // would read into the next triangle's indices.
    const bool withUVs = GetUVs() != nullptr && HasTextureWords();
    if (GetUVs())
        target.SetUVs(GetUVs(), GetUVCount());
    const CMeshTriangle *triangles = static_cast<const CMeshObject *>(this)->GetPolygons();
    std::unique_ptr<CMeshPolygon> chain;
    CMeshPolygon *last = nullptr;
    for (int32_t t = 0; triangles && t < GetPolygonCount(); ++t) {
        auto *polygon = new CMeshPolygon(triangles[t], withUVs);
        if (last) {
            last = last->Append(polygon);
        } else {
            chain.reset(polygon);
            last = polygon;
        }
    }
    // SetPolygons copies what it needs into triangles, so the temporary chain can be freed at the
    // end of this function.
    if (chain)
        target.SetPolygons(chain.get());
    target.Prepare();
    target.SetVisible(true);
}

void CMeshNode::WriteSkinAndMorphs(CChunkStream &stream)
{
    if (FSkin)
        WriteSubChunk(stream, ZWORLD_TAG_SKIN, [&](CChunkStream &out) { FSkin->Write(out); });
    if (FMorphs.GetCount() > 0)
        WriteSubChunk(stream, ChunkTag("MMMS"), [&](CChunkStream &out) { FMorphs.Write(out); });
}

bool CMeshNode::Write(CChunkStream &stream)
{
    if (CWorldHost *world = GetWorld()) {
        CCompressionMethodList *methods = world->GetCompressionMethods();
        if (methods && methods->WriteWith(ZWORLD_METHOD_MESH, stream, this, 0))
            return true;
    }
    WriteSubChunk(stream, ChunkTag("UMES"), [&](CChunkStream &out) {
        // Turns coding off on the node itself, not just for this chunk, so the setting remains
        // after the write.
        SetGeometryCompression(false, 0, 0);
        CMovableLink::Write(out);
        WriteMeshChunks(out);
    });
    WriteSkinAndMorphs(stream);
    return true;
}

bool CMeshNode::WriteParts(CChunkStream &stream)
{
    WriteSubChunk(stream, ZWORLD_TAG_NODE, [&](CChunkStream &out) { CSceneNode::Write(out); });
    WriteSubChunk(stream, ChunkTag("BBOX"), [&](CChunkStream &out) {
        CBoundingBox box;
        CopyBoundingBox(box);
        box.Write(out);
    });
    WriteSkinAndMorphs(stream);
    return true;
}

namespace {

constexpr float ZWORLD_SAME_EPSILON = 9.9e-6f;
// The method a clone is written with.
constexpr char ZWORLD_CLONE_METHOD[] = "Clone";

bool IsNearZero(float value)
{
    // A NaN fails both comparisons and so counts as not near zero, which makes meshes with NaN
    // components differ.
    return value >= -ZWORLD_SAME_EPSILON && value <= ZWORLD_SAME_EPSILON;
}

// Two values match when their difference is tiny or when both are tiny. For 9e-6 and -9e-6 the
// difference of 1.8e-5 is too large, but each is near zero, so they match; 1.0 and 1.00002 do not.
bool SameComponents(const float *a, const float *b, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (!IsNearZero(a[i] - b[i]) && !(IsNearZero(a[i]) && IsNearZero(b[i])))
            return false;
    return true;
}

// Searches pre-order through the node, its subtree and its following siblings. With duplicate link
// values the first one met wins.
CMeshNode *FindMeshNodeByLink(CChunkNode *node, int32_t link)
{
    for (; node; node = node->GetNextSibling()) {
        if (node->HasTag(ZWORLD_TAG_MESH_NODE) && static_cast<CMeshNode *>(node)->GetLinkValue() == link)
            return static_cast<CMeshNode *>(node);
        if (CMeshNode *found = FindMeshNodeByLink(node->GetFirstChild(), link))
            return found;
    }
    return nullptr;
}

} // namespace

bool CMeshNode::IsSameGeometry(const CMeshNode &other) const
{
    if (&other == this || FCloneSource || other.FCloneSource)
        return false;
    if (GetPolygonCount() != other.GetPolygonCount() || GetVertexCount() != other.GetVertexCount())
        return false;
    if (GetVertexCount() > 0 &&
        !SameComponents(GetVertices(), other.GetVertices(), 3 * static_cast<size_t>(GetVertexCount())))
        return false;
    // A clone takes its source's mapping too, so a mesh that differs only in
    // its texture coordinates is not the same.
    const bool uvs = HasTextureWords() && GetUVs();
    if (uvs != (other.HasTextureWords() && other.GetUVs()))
        return false;
    if (uvs && (GetUVCount() != other.GetUVCount() ||
                !SameComponents(GetUVs(), other.GetUVs(), 2 * static_cast<size_t>(GetUVCount()))))
        return false;
    const CMeshTriangle *mine = CMeshObject::GetPolygons();
    const CMeshTriangle *theirs = other.CMeshObject::GetPolygons();
    // Triangles are compared position by position, so the same faces in another order do not
    // match. Words 3 to 5 are left out because they hold normal numbers derived from the rest.
    for (int32_t t = 0; t < GetPolygonCount(); ++t) {
        if (mine[t].Material != theirs[t].Material)
            return false;
        for (int k = 0; k < 3; ++k)
            if (mine[t].Index[k] != theirs[t].Index[k])
                return false;
        for (int k = 6; uvs && k < 9; ++k)
            if (mine[t].Index[k] != theirs[t].Index[k])
                return false;
    }
    return true;
}

void CMeshNode::MarkClones(CChunkNode *first, CCompressionMethodList &methods)
{
    for (CChunkNode *node = first; node; node = node->GetNextSibling()) {
        if (node != this && node->HasTag(ZWORLD_TAG_MESH_NODE)) {
            auto *mesh = static_cast<CMeshNode *>(node);
            // A mesh that already has a source keeps it, so the first equal mesh to call this
            // becomes the source.
            if (!mesh->FCloneSource && IsSameGeometry(*mesh)) {
                mesh->FCloneSource = this;
                mesh->FMethod = methods.FindByKindAndName(ZWORLD_METHOD_MESH, ZWORLD_CLONE_METHOD);
            }
        }
        MarkClones(node->GetFirstChild(), methods);
    }
}

void CMeshNode::LinkedNodeGone(CNodeLink &)
{
    // The clone's geometry is its own: the list's default writes it.
    if (FMethod && FMethod->GetName() == ZWORLD_CLONE_METHOD)
        FMethod = nullptr;
}

bool CMeshNode::ResolveClone(CChunkNode *container)
{
    if (FCloneLink == -1 || !container)
        return false;
    return TakeCloneFrom(FindMeshNodeByLink(container, FCloneLink));
}

bool CMeshNode::TakeCloneFrom(CMeshNode *source)
{
    // A clone link of -1 means nothing is pending, so a second call after success returns false.
    if (FCloneLink == -1 || !source || source == this || source->GetLinkValue() != FCloneLink)
        return false;
    if (!source->IsPrepared())
        source->Prepare();
    if (!source->IsPrepared())
        return false;
    source->CopyGeometryTo(*this);
    // Cleared only after the copy, so a failed attempt can be repeated with another source.
    FCloneLink = -1;
    return true;
}
