/*
 * Keeps named items in an owning, doubly linked list and writes two kinds of list, properties and
 * morph targets, as nested chunks. Add is the way in: it keeps each item in one list, refuses
 * names that differ only in case, and draws an id from a process-wide counter for an item that has
 * none. TakeOut, shared by Add and Remove, checks the links before changing them. The writers walk
 * a list from first to last, pass over items of other classes and let WriteSubChunk wrap what
 * their lambdas emit.
 */
#include "itemlists.h"

#include "checkedpointer.h"
#include "chunkregistry.h"
#include "property.h"
#include "worldstream.h"

#include <atomic>
#include <cctype>

namespace {
// Atomic, so that threads creating objects at the same time still draw different ids.
std::atomic<uint32_t> gObjectIdCounter{0};

bool SameNameIgnoringCase(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    // The cast to unsigned char matters: std::tolower is undefined for negative values, which a
    // plain char above 127 can be. Bytes are compared one by one, so multi-byte characters get no
    // case folding of their own.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Maps a value kind to its chunk tag; 0 means the kind has none, and WritePropertyList then leaves
// the property out.
uint32_t PropertyTag(uint32_t kind)
{
    switch (kind) {
    case ZWORLD_VALUE_TEXT:
        return ChunkTag("7400");
    case ZWORLD_VALUE_INTEGER:
        return ChunkTag("7401");
    case ZWORLD_VALUE_FLAG:
        return ChunkTag("7402");
    case ZWORLD_VALUE_FLOAT:
        return ChunkTag("7403");
    case ZWORLD_VALUE_VECTOR:
        return ChunkTag("7404");
    case ZWORLD_VALUE_ROTATION:
        return ChunkTag("7405");
    case ZWORLD_VALUE_MATRIX:
        return ChunkTag("7406");
    default:
        return 0;
    }
}
} // namespace

uint32_t NextObjectId()
{
    // Incremented before it is returned, so the first id is 1 and 0 stays free to mean "no id yet"
    // in CNamedItemList::Add.
    return ++gObjectIdCounter;
}

uint32_t LastObjectId()
{
    return gObjectIdCounter;
}

// ---------------------------------------------------------------------------
// Named item list

CNamedItemList::~CNamedItemList()
{
    while (FFirst) {
        // The next pointer is read before the delete, because it lives inside the item being
        // freed.
        CNamedItem *next = FFirst->FNext;
        delete FFirst;
        FFirst = next;
    }
}

CNamedItem *CNamedItemList::FindByName(const std::string &name) const
{
    for (CNamedItem *item = FFirst; item; item = item->FNext)
        if (SameNameIgnoringCase(item->FName, name))
            return item;
    return nullptr;
}

CNamedItem *CNamedItemList::FindById(uint32_t id) const
{
    for (CNamedItem *item = FFirst; item; item = item->FNext)
        if (item->FId == id)
            return item;
    return nullptr;
}

// The pointer is taken by reference so that it can be cleared when the item is deleted. For
// example, adding "door" to a list that holds "Door" deletes the new item, sets the caller's
// pointer to null and returns 0.
uint32_t CNamedItemList::Add(CNamedItem *&item)
{
    if (!item)
        return 0;
    if (item->FOwner == this)
        return item->FId;
    // Leaving the old list comes before the name check, so an item refused here has already been
    // unlinked there and can be deleted without leaving a dangling link.
    if (item->FOwner)
        item->FOwner->TakeOut(item);
    if (FindByName(item->FName)) {
        delete item;
        item = nullptr;
        return 0;
    }
    CheckList(!FLast || !FLast->FNext, "CNamedItemList::FFirst, CNamedItem::FNext and FPrevious", FLast,
              "the last item has a next one");
    item->FNext = nullptr;
    item->FPrevious = FLast;
    if (FLast)
        FLast->FNext = item;
    else
        FFirst = item;
    FLast = item;
    item->FOwner = this;
    // An id set beforehand, or kept from an earlier list, is left alone; it is not compared with
    // the ids already in this list.
    if (item->FId == 0)
        item->FId = NextObjectId();
    return item->FId;
}

void CNamedItemList::TakeOut(CNamedItem *item)
{
    // Both neighbours are saved first, since the item's own links are cleared below. Where a
    // neighbour is missing, the list's first or last pointer takes its part, which covers the ends
    // and a single item without separate branches.
    CNamedItem *const previous = item->FPrevious;
    CNamedItem *const next = item->FNext;
    CheckList((previous ? previous->FNext : FFirst) == item && (next ? next->FPrevious : FLast) == item,
              "CNamedItemList::FFirst, CNamedItem::FNext and FPrevious", item,
              "its neighbours do not lead to it");
    (previous ? previous->FNext : FFirst) = next;
    (next ? next->FPrevious : FLast) = previous;
    // Cleared links and owner let Add accept the item again as one that no list holds.
    item->FNext = nullptr;
    item->FPrevious = nullptr;
    item->FOwner = nullptr;
}

void CNamedItemList::Remove(CNamedItem *item)
{
    if (!item || item->FOwner != this)
        return;
    TakeOut(item);
    delete item;
}

void CNamedItemList::Take()
{
    for (CNamedItem *item = FFirst; item; item = item->FNext)
        item->Apply();
}

// ---------------------------------------------------------------------------
// Property list

namespace {
// The order of the writes is the layout of the chunk: flags, name, annotation, type, then the
// initial value in a form that depends on the type. Changing it breaks agreement with whatever
// reads the chunk.
void WritePropertyValue(const CProperty &property, CChunkStream &v)
{
    v.WriteUChar(property.GetFlags());
    v.WriteString(property.GetName());
    v.WriteString(property.GetAnnotation());
    v.WriteLong(static_cast<int32_t>(property.GetType()));
    switch (property.GetType()) {
    case ZWORLD_VALUE_TEXT: {
        CText text;
        property.GetInitialAsString(text);
        // A text property without an initial value is written as an empty string, so the field is
        // present either way.
        v.WriteString(text ? *text : std::string());
        break;
    }
    case ZWORLD_VALUE_INTEGER: {
        int32_t value = 0;
        property.GetInitialAsInt(value);
        v.WriteLong(value);
        break;
    }
    case ZWORLD_VALUE_FLAG: {
        bool value = false;
        property.GetInitialAsBool(value);
        v.WriteUChar(value ? 1 : 0);
        break;
    }
    case ZWORLD_VALUE_FLOAT: {
        float value = 0.0f;
        property.GetInitialAsFloat(value);
        v.WriteFloat(value);
        break;
    }
    case ZWORLD_VALUE_VECTOR: {
        CVector3 vector(0, 0, 0);
        property.GetInitialAsVector(vector);
        v.WriteFloat(vector.x);
        v.WriteFloat(vector.y);
        v.WriteFloat(vector.z);
        break;
    }
    case ZWORLD_VALUE_ROTATION: {
        CQuaternion rotation;
        property.GetInitialAsQuaternion(rotation);
        v.WriteFloat(rotation.x);
        v.WriteFloat(rotation.y);
        v.WriteFloat(rotation.z);
        v.WriteFloat(rotation.w);
        break;
    }
    case ZWORLD_VALUE_MATRIX: {
        CMatrix4 matrix;
        property.GetInitialAsMatrix(matrix);
        for (float m : matrix.m)
            v.WriteFloat(m);
        break;
    }
    default:
        break;
    }
}
} // namespace

bool WritePropertyList(const CNamedItemList &list, CChunkStream &stream)
{
    for (CNamedItem *item = list.GetFirst(); item; item = item->GetNext()) {
        auto *property = dynamic_cast<CProperty *>(item);
        if (!property || !(property->GetFlags() & ZWORLD_PROPERTY_WRITTEN))
            continue;
        // A kind without a tag would leave an untagged chunk that no reader
        // can skip: such properties are not written.
        const uint32_t tag = PropertyTag(property->GetType());
        if (!tag)
            continue;
        WriteSubChunk(stream, tag, [&](CChunkStream &out) {
            // A property with a parent is written as a reference: type, own name, parent's name
            // and component index, without a value. One without a parent gets the full value chunk
            // instead.
            if (const CProperty *parent = property->GetParent()) {
                WriteSubChunk(out, ChunkTag("7497"), [&](CChunkStream &e) {
                    e.WriteLong(static_cast<int32_t>(property->GetType()));
                    e.WriteString(property->GetName());
                    e.WriteString(parent->GetName());
                    e.WriteShort(property->GetComponentIndex());
                });
            } else {
                WriteSubChunk(out, ChunkTag("7499"),
                              [&](CChunkStream &v) { WritePropertyValue(*property, v); });
            }
            // The id follows in its own chunk in both cases, after the reference or the value.
            WriteSubChunk(out, ChunkTag("7498"), [&](CChunkStream &i) { i.WriteULong(property->GetId()); });
        });
    }
    return true;
}

// ---------------------------------------------------------------------------
// Morph targets

void CMorphTarget::Allocate(int32_t n)
{
    // A second call changes nothing, even with another count, so pointers from GetEntry are not
    // invalidated by it. Zero and negative counts leave the target empty.
    if (FEntries.empty() && n > 0)
        FEntries.resize(static_cast<size_t>(n));
}

CMorphEntry *CMorphTarget::GetEntry(int32_t i)
{
    // Indices outside 0 to GetCount() - 1 give null; the pointer otherwise points into the
    // target's own storage.
    return i >= 0 && i < GetCount() ? &FEntries[static_cast<size_t>(i)] : nullptr;
}

CMorphTarget *CMorphTargetList::FindByIndex(uint32_t index) const
{
    for (CListItem *item = GetFirst(); item; item = item->GetNext())
        if (auto *target = dynamic_cast<CMorphTarget *>(item); target && target->GetIndex() == index)
            return target;
    return nullptr;
}

CMorphTarget *CMorphTargetList::FindByName(const std::string &name) const
{
    for (CListItem *item = GetFirst(); item; item = item->GetNext())
        if (auto *target = dynamic_cast<CMorphTarget *>(item);
            target && SameNameIgnoringCase(target->GetName(), name))
            return target;
    return nullptr;
}

bool CMorphTargetList::Write(CChunkStream &stream) const
{
    for (CListItem *item = GetFirst(); item; item = item->GetNext()) {
        auto *target = dynamic_cast<CMorphTarget *>(item);
        if (!target)
            continue;
        WriteSubChunk(stream, ChunkTag("MMMP"), [&](CChunkStream &out) {
            out.WriteULong(target->GetIndex());
            out.WriteString(target->GetName());
            // The count goes ahead of the entries, so a reader knows how many groups of one index
            // and three floats follow. The loop runs to the same count, which is why GetEntry
            // cannot return null there.
            out.WriteULong(static_cast<uint32_t>(target->GetCount()));
            for (int32_t i = 0; i < target->GetCount(); ++i) {
                const CMorphEntry *entry = target->GetEntry(i);
                out.WriteULong(entry->Vertex);
                out.WriteFloat(entry->Offset.x);
                out.WriteFloat(entry->Offset.y);
                out.WriteFloat(entry->Offset.z);
            }
        });
    }
    return StreamOk(stream);
}
