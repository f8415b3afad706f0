#include "compressionmethod.h"

#include <cstring>

bool CCompressionMethod::Prepare(CChunkStream &, CCompressedObject *, uint32_t)
{
    return false;
}

bool CCompressionMethod::Write(CChunkStream &, CCompressedObject *, uint32_t)
{
    return false;
}

bool CCompressionMethod::CheckFormat(CCompressedObject *)
{
    return true;
}

std::string CCompressionMethod::GetFormatError(CCompressedObject *)
{
    return {};
}

CCompressionMethod *CCompressionMethodList::GetDefault(uint8_t kind) const
{
    for (CCompressionMethod *m = GetFirst(); m; m = Next(m))
        if (m->GetKind() == kind && m->IsDefault())
            return m;
    return nullptr;
}

CCompressionMethod *CCompressionMethodList::FindByKindAndName(uint8_t kind, const char *name) const
{
    if (!name)
        return nullptr;
    for (CCompressionMethod *m = GetFirst(); m; m = Next(m))
        if (m->GetKind() == kind && m->GetName() == name)
            return m;
    return nullptr;
}

CCompressionMethod *CCompressionMethodList::FindByTag(uint32_t tag) const
{
    for (CCompressionMethod *m = GetFirst(); m; m = Next(m))
        if (m->GetTag() == tag)
            return m;
    return nullptr;
}

bool CCompressionMethodList::WriteWith(uint8_t kind, CChunkStream &stream, CCompressedObject *object,
                                       uint32_t parameter)
{
    if (kind < ZWORLD_METHOD_SOUND || kind > ZWORLD_METHOD_MESH || !object)
        return false;
    CMethodSlot *slot = object->GetMethodSlot(kind);
    // Nothing of that kind to write: the caller goes on as if it had been.
    if (!slot)
        return true;
    // An object writes with the methods of the world it is in, not with one
    // a world it has left gave it.
    if (*slot && !Holds(slot->Get()))
        *slot = nullptr;
    if (!*slot)
        *slot = GetDefault(kind);
    // A list without a default for the kind: the caller writes its own form.
    if (!*slot)
        return false;
    (*slot)->Write(stream, object, parameter);
    return true;
}

bool CCompressionMethodList::ReadWith(uint32_t tag, CChunkStream &stream, CCompressedObject *object,
                                      uint32_t parameter)
{
    CCompressionMethod *method = FindByTag(tag);
    if (!method)
        return false;
    stream.TakeTag();
    {
        CChunkStream sub(&stream);
        method->Prepare(sub, object, parameter);
    }
    return true;
}
