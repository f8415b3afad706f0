#pragma once
// The intrusive lists of the plug-in's authoring classes: a doubly linked
// item list, a singly linked list of named items with process-wide ids, the
// typed property list writer, morph targets, and small holders the sound and
// animation classes build on.

#include "chunkstream.h"
#include "itemlist.h"
#include "vector3.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CNamedItemList;

// An item of a named list: a name, the owning list, the next item and an id.
class CNamedItem
{
  public:
    virtual ~CNamedItem() = default;
    // What a list's Take asks of each item; typed properties apply their value.
    virtual void Apply() {}
    void SetName(const std::string &name) { FName = name; }
    const std::string &GetName() const { return FName; }
    uint32_t GetId() const { return FId; }
    void SetId(uint32_t id) { FId = id; }
    CNamedItemList *GetOwner() const { return FOwner; }
    CNamedItem *GetNext() const { return FNext; }

  private:
    friend class CNamedItemList;
    std::string FName;
    CNamedItemList *FOwner = nullptr;
    CNamedItem *FNext = nullptr;
    uint32_t FId = 0;
};

// The next process-wide object id; the first is 1.
uint32_t NextObjectId();

// Owns its items.
class CNamedItemList
{
  public:
    CNamedItemList() = default;
    virtual ~CNamedItemList();
    CNamedItemList(const CNamedItemList &) = delete;
    CNamedItemList &operator=(const CNamedItemList &) = delete;

    // Case-insensitive.
    CNamedItem *FindByName(const std::string &name) const;
    CNamedItem *FindById(uint32_t id) const;
    // Appends the item and returns its id; an item whose name is taken is
    // deleted, the pointer cleared and 0 returned.
    uint32_t Add(CNamedItem *&item);
    void Remove(CNamedItem *item);
    void Take();
    CNamedItem *GetFirst() const { return FFirst; }

  private:
    CNamedItem *FFirst = nullptr;
    CNamedItem *FLast = nullptr;
};

// Kinds of typed values.
constexpr uint32_t ZWORLD_VALUE_TEXT = 1;
constexpr uint32_t ZWORLD_VALUE_INTEGER = 2;
constexpr uint32_t ZWORLD_VALUE_FLAG = 4;
constexpr uint32_t ZWORLD_VALUE_REFERENCE = 8;
constexpr uint32_t ZWORLD_VALUE_VECTOR = 16;
constexpr uint32_t ZWORLD_VALUE_ROTATION = 32;
constexpr uint32_t ZWORLD_VALUE_MATRIX = 64;
// A property with this flag bit is written to the file.
constexpr uint8_t ZWORLD_PROPERTY_WRITTEN = 0x04;

// The value object of a typed property. The animation subsystem derives its
// own kinds; this one stores each kind's value as it is set.
class CTypedValue
{
  public:
    explicit CTypedValue(uint32_t kind) : FKind(kind) {}
    virtual ~CTypedValue() = default;
    // A value of the kind with its default value; none for an unknown kind.
    static std::unique_ptr<CTypedValue> Create(uint32_t kind);
    static std::unique_ptr<CTypedValue> CreateFrom(uint32_t kind, const CTypedValue *source, bool flag);

    virtual uint32_t GetKind() const { return FKind; }
    virtual std::string GetText() const { return Text; }
    virtual int32_t GetInteger() const { return Integer; }
    virtual bool GetFlag() const { return Flag; }
    virtual uint32_t GetWord() const { return Word; }
    virtual CVector3 GetVector() const { return Vector; }
    virtual void GetRotation(float out[4]) const { std::copy(Rotation, Rotation + 4, out); }
    virtual void GetMatrix(float out[16]) const { std::copy(Matrix, Matrix + 16, out); }

    std::string Text;
    int32_t Integer = 0;
    bool Flag = false;
    uint32_t Word = 0;
    CVector3 Vector{0, 0, 0};
    float Rotation[4] = {0, 0, 0, 1};
    float Matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

  private:
    uint32_t FKind;
};

struct CPropertyExpression
{
    std::string Source;
    uint16_t Value = 0;
};

class CTypedProperty : public CNamedItem
{
  public:
    CTypedProperty(uint32_t kind, const std::string &name, uint8_t flags);
    void Apply() override;

    uint32_t Kind;
    uint8_t Flags;
    std::string SecondText;
    std::unique_ptr<CTypedValue> Value;
    std::unique_ptr<CPropertyExpression> Expression;
    // The value's target; Apply hands the stored value to it.
    CTypedValue *Target = nullptr;
};

// Writes the written properties of the list as chunks "7400" to "7406".
bool WritePropertyList(const CNamedItemList &list, CChunkStream &stream);

struct CMorphEntry
{
    uint32_t Vertex = 0;
    CVector3 Offset{0, 0, 0};
};

class CMorphTarget : public CListItem
{
  public:
    void SetName(const char *text) { FName = text ? text : ""; }
    const std::string &GetName() const { return FName; }
    // Allocates n entries when none exist yet.
    void Allocate(int32_t n);
    CMorphEntry *GetEntry(int32_t i);
    int32_t GetCount() const { return static_cast<int32_t>(FEntries.size()); }
    void SetIndex(uint32_t index) { FIndex = index; }
    uint32_t GetIndex() const { return FIndex; }

  private:
    std::string FName;
    std::vector<CMorphEntry> FEntries;
    uint32_t FIndex = 0;
};

class CMorphTargetList : public CItemList
{
  public:
    CMorphTarget *FindByIndex(uint32_t index) const;
    CMorphTarget *FindByName(const std::string &name) const;
    bool Write(CChunkStream &stream) const;
};

// A sound player as the holder forwards to it.
class CSoundPlayer
{
  public:
    virtual ~CSoundPlayer() = default;
    virtual uint32_t Open() = 0;
    virtual uint32_t Query() = 0;
    virtual uint32_t Close() = 0;
    virtual uint32_t Stop() = 0;
};

class CSoundPlayerHolder
{
  public:
    void SetPlayer(CSoundPlayer *player) { FPlayer = player; }
    bool HasPlayer() const { return FPlayer != nullptr; }
    uint32_t Open() { return FPlayer ? FPlayer->Open() : 0; }
    uint32_t Query() { return FPlayer ? FPlayer->Query() : 0; }
    uint32_t Close() { return FPlayer ? FPlayer->Close() : 0; }
    uint32_t Stop() { return FPlayer ? FPlayer->Stop() : 0; }

  private:
    CSoundPlayer *FPlayer = nullptr;
};

// A list item with one extra word.
class CWordItem : public CListItem
{
  public:
    uint32_t Word = 0;
};

// Three value objects rebuilt together for a new kind, cloned from a
// template when one is set.
class CValueTriple
{
  public:
    void SetTemplate(const CTypedValue *value) { FTemplate = value; }
    void Rebuild(uint32_t kind);
    CTypedValue *Get(int i) const { return i >= 0 && i < 3 ? FValues[i].get() : nullptr; }

  private:
    const CTypedValue *FTemplate = nullptr;
    std::unique_ptr<CTypedValue> FValues[3];
};
