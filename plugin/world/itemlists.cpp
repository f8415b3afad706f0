#include "itemlists.h"

#include "chunkregistry.h"
#include "worldstream.h"

#include <atomic>
#include <cctype>

namespace {
std::atomic<uint32_t> gObjectIdCounter{0};

bool SameNameIgnoringCase(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

uint32_t PropertyTag(uint32_t kind)
{
    switch (kind) {
    case ZWORLD_VALUE_TEXT:
        return ChunkTag("7400");
    case ZWORLD_VALUE_INTEGER:
        return ChunkTag("7401");
    case ZWORLD_VALUE_FLAG:
        return ChunkTag("7402");
    case ZWORLD_VALUE_REFERENCE:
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
    return ++gObjectIdCounter;
}

// ---------------------------------------------------------------------------
// Named item list

CNamedItemList::~CNamedItemList()
{
    while (FFirst) {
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

uint32_t CNamedItemList::Add(CNamedItem *&item)
{
    if (!item)
        return 0;
    if (FindByName(item->FName)) {
        delete item;
        item = nullptr;
        return 0;
    }
    item->FNext = nullptr;
    if (FLast)
        FLast->FNext = item;
    else
        FFirst = item;
    FLast = item;
    item->FOwner = this;
    if (item->FId == 0)
        item->FId = NextObjectId();
    return item->FId;
}

void CNamedItemList::Remove(CNamedItem *item)
{
    CNamedItem *previous = nullptr;
    for (CNamedItem *i = FFirst; i; previous = i, i = i->FNext) {
        if (i != item)
            continue;
        if (previous)
            previous->FNext = i->FNext;
        else
            FFirst = i->FNext;
        if (FLast == i)
            FLast = previous;
        delete i;
        return;
    }
}

void CNamedItemList::Take()
{
    for (CNamedItem *item = FFirst; item; item = item->FNext)
        item->Apply();
}

// ---------------------------------------------------------------------------
// Typed values and properties

std::unique_ptr<CTypedValue> CTypedValue::Create(uint32_t kind)
{
    if (!PropertyTag(kind))
        return nullptr;
    return std::make_unique<CTypedValue>(kind);
}

std::unique_ptr<CTypedValue> CTypedValue::CreateFrom(uint32_t kind, const CTypedValue *source, bool)
{
    if (!PropertyTag(kind))
        return nullptr;
    auto value = std::make_unique<CTypedValue>(kind);
    if (source) {
        value->Text = source->Text;
        value->Integer = source->Integer;
        value->Flag = source->Flag;
        value->Word = source->Word;
        value->Vector = source->Vector;
        std::copy(source->Rotation, source->Rotation + 4, value->Rotation);
        std::copy(source->Matrix, source->Matrix + 16, value->Matrix);
    }
    return value;
}

CTypedProperty::CTypedProperty(uint32_t kind, const std::string &name, uint8_t flags)
    : Kind(kind), Flags(flags), Value(CTypedValue::Create(kind))
{
    SetName(name);
}

void CTypedProperty::Apply()
{
    if (!Expression && Value && Target)
        *Target = *Value;
}

bool WritePropertyList(const CNamedItemList &list, CChunkStream &stream)
{
    for (CNamedItem *item = list.GetFirst(); item; item = item->GetNext()) {
        auto *property = dynamic_cast<CTypedProperty *>(item);
        if (!property || !(property->Flags & ZWORLD_PROPERTY_WRITTEN))
            continue;
        // A kind without a tag would leave an untagged chunk that no reader
        // can skip: such properties are not written.
        const uint32_t tag = PropertyTag(property->Kind);
        if (!tag)
            continue;
        WriteSubChunk(stream, tag, [&](CChunkStream &out) {
            if (property->Expression) {
                WriteSubChunk(out, ChunkTag("7497"), [&](CChunkStream &e) {
                    e.WriteULong(property->Kind);
                    e.WriteString(property->GetName());
                    e.WriteString(property->Expression->Source);
                    e.WriteUShort(property->Expression->Value);
                });
            } else {
                WriteSubChunk(out, ChunkTag("7499"), [&](CChunkStream &v) {
                    v.WriteUChar(property->Flags);
                    v.WriteString(property->GetName());
                    v.WriteString(property->SecondText);
                    const CTypedValue *value = property->Value.get();
                    const uint32_t kind = value ? value->GetKind() : property->Kind;
                    v.WriteULong(kind);
                    if (!value)
                        return;
                    switch (kind) {
                    case ZWORLD_VALUE_TEXT:
                        v.WriteString(value->GetText());
                        break;
                    case ZWORLD_VALUE_INTEGER:
                        v.WriteLong(value->GetInteger());
                        break;
                    case ZWORLD_VALUE_FLAG:
                        v.WriteUChar(value->GetFlag() ? 1 : 0);
                        break;
                    case ZWORLD_VALUE_REFERENCE:
                        v.WriteULong(value->GetWord());
                        break;
                    case ZWORLD_VALUE_VECTOR: {
                        const CVector3 vector = value->GetVector();
                        v.WriteFloat(vector.x);
                        v.WriteFloat(vector.y);
                        v.WriteFloat(vector.z);
                        break;
                    }
                    case ZWORLD_VALUE_ROTATION: {
                        float rotation[4];
                        value->GetRotation(rotation);
                        for (float r : rotation)
                            v.WriteFloat(r);
                        break;
                    }
                    case ZWORLD_VALUE_MATRIX: {
                        float matrix[16];
                        value->GetMatrix(matrix);
                        for (float m : matrix)
                            v.WriteFloat(m);
                        break;
                    }
                    default:
                        break;
                    }
                });
            }
            WriteSubChunk(out, ChunkTag("7498"), [&](CChunkStream &i) { i.WriteULong(property->GetId()); });
        });
    }
    return true;
}

// ---------------------------------------------------------------------------
// Morph targets

void CMorphTarget::Allocate(int32_t n)
{
    if (FEntries.empty() && n > 0)
        FEntries.resize(static_cast<size_t>(n));
}

CMorphEntry *CMorphTarget::GetEntry(int32_t i)
{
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

// ---------------------------------------------------------------------------
// Value triple

void CValueTriple::Rebuild(uint32_t kind)
{
    for (auto &value : FValues)
        value = FTemplate ? CTypedValue::CreateFrom(kind, FTemplate, false) : CTypedValue::Create(kind);
}
