#pragma once
// Compression methods: the ways a world stores the payload of an object that
// can be written in more than one form (a sound, a keyframe track, a vertex
// animation, a mesh). A descriptor names one way and writes the object's
// sub-chunk; the world keeps one list of them, and the objects point at the
// descriptor chosen for them (or take the default of their kind on their
// first write).
//
// Ownership: the list owns its descriptors; objects hold them by link, so a
// descriptor deleted (its world gone) leaves no object naming it. Nodes hold
// the world they belong to by link too.

#include "chunknode.h"
#include "chunkstream.h"
#include "itemlist.h"

#include <cstdint>
#include <string>

constexpr uint8_t ZWORLD_METHOD_SOUND = 1;
constexpr uint8_t ZWORLD_METHOD_KEYFRAMES = 2;
constexpr uint8_t ZWORLD_METHOD_VERTEX_ANIMATION = 3;
constexpr uint8_t ZWORLD_METHOD_MESH = 4;

class CCompressionMethod;
class CCompressionMethodList;

// Where an object keeps the descriptor chosen for it.
using CMethodSlot = TNodeLink<CCompressionMethod>;

// An object whose payload a compression method writes.
class CCompressedObject
{
  public:
    virtual ~CCompressedObject() = default;
    // Where the object keeps its descriptor for the kind; null when it has
    // nothing of that kind to write (a vertex animation without its node).
    virtual CMethodSlot *GetMethodSlot(uint8_t kind) = 0;
};

// What a node of the world library asks of the world it belongs to. A world
// clears the links to it first thing in its destructor.
class CWorldHost : public CLinkTarget
{
  public:
    virtual ~CWorldHost() = default;
    virtual CCompressionMethodList *GetCompressionMethods() = 0;
};

class CCompressionMethod : public CListItem, public CLinkTarget
{
  public:
    CCompressionMethod() = default;
    ~CCompressionMethod() override { ClearLinks(); }

    // The reading hook: the base refuses, every method accepts and consumes
    // nothing.
    virtual bool Prepare(CChunkStream &stream, CCompressedObject *object, uint32_t parameter);
    // Appends the object's payload in this form; the base writes nothing.
    virtual bool Write(CChunkStream &stream, CCompressedObject *object, uint32_t parameter);
    // Whether the object suits the method.
    virtual bool CheckFormat(CCompressedObject *object);
    // Why the object does not suit the method; empty when it does.
    virtual std::string GetFormatError(CCompressedObject *object);

    void SetName(const char *text) { FName = text ? text : ""; }
    void SetDescription(const char *text) { FDescription = text ? text : ""; }
    const std::string &GetName() const { return FName; }
    const std::string &GetDescription() const { return FDescription; }
    void SetTag(uint32_t tag) { FTag = tag; }
    uint32_t GetTag() const { return FTag; }
    void SetKind(uint8_t kind) { FKind = kind; }
    uint8_t GetKind() const { return FKind; }
    void SetSelectable(bool flag) { FSelectable = flag ? 1 : 0; }
    bool IsSelectable() const { return FSelectable != 0; }
    void SetDefault(bool flag) { FDefault = flag ? 1 : 0; }
    bool IsDefault() const { return FDefault != 0; }

  private:
    std::string FName;
    std::string FDescription;
    uint32_t FTag = 0;
    uint8_t FKind = 0;
    uint8_t FSelectable = 1;
    uint8_t FDefault = 0;
};

class CCompressionMethodList : public CItemList
{
  public:
    void Append(CCompressionMethod *method) { CItemList::Append(method); }
    CCompressionMethod *GetFirst() const { return static_cast<CCompressionMethod *>(CItemList::GetFirst()); }
    static CCompressionMethod *Next(const CCompressionMethod *method)
    {
        return static_cast<CCompressionMethod *>(method->GetNext());
    }

    // The first descriptor of the kind with the default flag, else null.
    CCompressionMethod *GetDefault(uint8_t kind) const;
    // Names compare case-sensitively.
    CCompressionMethod *FindByKindAndName(uint8_t kind, const char *name) const;
    CCompressionMethod *FindByTag(uint32_t tag) const;

    // Writes the object with its descriptor, giving it the kind's default
    // first when it has none or has one of another list (chosen in a world
    // it has left). False for a kind outside 1..4 and when the kind has no
    // default (nothing is written then, so that the caller can write its own
    // form); true otherwise, also when the object had nothing to write,
    // whatever the descriptor answered.
    bool WriteWith(uint8_t kind, CChunkStream &stream, CCompressedObject *object, uint32_t parameter);
    // Runs the reading hook of the descriptor with the tag over the next
    // chunk of the stream. False, and nothing consumed, for an unknown tag.
    bool ReadWith(uint32_t tag, CChunkStream &stream, CCompressedObject *object, uint32_t parameter);
};
