#pragma once
// Properties: named, typed slots of scene objects. Each keeps three values of
// its kind: the initial value (stored in files, what a reset returns to), the
// current value (normally bound to the owner's variable) and the previous
// value (the current one before the last Set). A view mirrors another
// property's three values through links, as "Translation" mirrors the
// translation of "Transform".
//
// Ownership: the property owns its three values; the owner's variable and a
// view's parent are not owned and must outlive the property. An owning
// CNamedItemList deletes its properties. What resolves a property from its
// name or id and keeps it (events, expressions, conditional actions) holds it
// by link.

#include "chunknode.h"
#include "itemlists.h"
#include "typedvalue.h"

#include <cstdint>
#include <memory>

// Flags of a new property; bit ZWORLD_PROPERTY_WRITTEN marks the ones that
// the property-list writer stores.
constexpr uint8_t ZWORLD_PROPERTY_DEFAULT_FLAGS = 14;

// Bits of a comparison result.
constexpr uint32_t ZWORLD_COMPARE_EQUAL = 1;
constexpr uint32_t ZWORLD_COMPARE_NOT_EQUAL = 2;
constexpr uint32_t ZWORLD_COMPARE_GREATER = 4;
constexpr uint32_t ZWORLD_COMPARE_LESS = 8;

// Operator codes of Combine.
constexpr int ZWORLD_COMBINE_ADD = 0;
constexpr int ZWORLD_COMBINE_SUBTRACT = 1;
constexpr int ZWORLD_COMBINE_MULTIPLY = 2;
constexpr int ZWORLD_COMBINE_DIVIDE = 3;

// A link names a property as it names a node (TNodeLink<CProperty>).
class CProperty : public CNamedItem, public CLinkTarget
{
  public:
    // Three default values of the kind (an unknown kind leaves them null and
    // every operation refuses).
    explicit CProperty(uint32_t type);
    // A view of the parent's values with the component index.
    CProperty(uint32_t type, CProperty *parent, int16_t componentIndex);
    // Typed forms: the values start from the variable's content and the
    // current value is bound to the variable.
    explicit CProperty(int32_t *variable);
    explicit CProperty(uint8_t *flagVariable);
    explicit CProperty(CText *variable);
    explicit CProperty(float *variable);
    explicit CProperty(CVector3 *variable);
    explicit CProperty(CQuaternion *variable);
    explicit CProperty(CMatrix4 *variable);
    // Clears the links that name the property first.
    ~CProperty() override;

    // A list's Take resets each property that is not bound: a bound one is
    // its owner's variable, which the owner keeps (a movable's place).
    void Apply() override
    {
        if (!IsBound())
            Reset();
    }
    // Whether the current value is the owner's variable (typed
    // constructors); a view is bound when its parent is.
    bool IsBound() const { return FParent ? FParent->IsBound() : FBound; }

    // Null leaves no name / annotation.
    void SetName(const char *text) { CNamedItem::SetName(text ? text : ""); }
    void SetAnnotation(const char *text) { FAnnotation = text ? text : ""; }
    const std::string &GetAnnotation() const { return FAnnotation; }
    void SetFlags(uint8_t mask, bool on) { FFlags = on ? FFlags | mask : FFlags & ~mask; }
    uint8_t GetFlags() const { return FFlags; }
    uint32_t GetType() const { return FType; }
    CProperty *GetParent() const { return FParent; }
    int16_t GetComponentIndex() const { return FComponentIndex; }
    bool IsView() const { return FParent != nullptr; }

    CValue *GetInitialValue() const { return FInitial.get(); }
    CValue *GetCurrentValue() const { return FCurrent.get(); }
    CValue *GetPreviousValue() const { return FPrevious.get(); }

    // All three values take x (nothing on a view).
    void SetAll(const CValue *x);
    void SetAll(const CProperty *x);
    void SetAll(int32_t x);
    void SetAll(bool x);
    void SetAll(const char *x);
    void SetAll(float x);
    void SetAll(const CVector3 &x);
    void SetAll(const CQuaternion &x);
    void SetAll(const CMatrix4 &x);

    // The previous value takes the current one, then the current takes x;
    // answers what the current value's setter answered.
    bool Set(const CValue *x);
    bool Set(const CProperty *x);
    bool Set(int32_t x);
    bool Set(bool x);
    bool Set(const char *x);
    bool Set(float x);
    bool Set(const CVector3 &x);
    bool Set(const CQuaternion &x);
    bool Set(const CMatrix4 &x);

    // The current value takes the initial value.
    void Reset();

    bool GetInitialAsInt(int32_t &out) const;
    bool GetInitialAsBool(bool &out) const;
    bool GetInitialAsString(CText &out) const;
    bool GetInitialAsFloat(float &out) const;
    bool GetInitialAsVector(CVector3 &out) const;
    bool GetInitialAsQuaternion(CQuaternion &out) const;
    bool GetInitialAsMatrix(CMatrix4 &out) const;
    bool GetCurrentAsInt(int32_t &out) const;
    bool GetCurrentAsBool(bool &out) const;
    bool GetCurrentAsString(CText &out) const;
    bool GetCurrentAsFloat(float &out) const;
    bool GetCurrentAsVector(CVector3 &out) const;
    bool GetCurrentAsQuaternion(CQuaternion &out) const;
    bool GetCurrentAsMatrix(CMatrix4 &out) const;

    // Whether the current value differs from the previous one.
    bool HasChanged() const;
    // Both current values read in this property's kind: a set of
    // ZWORLD_COMPARE_ bits, greater meaning this one is the greater.
    uint32_t Compare(const CProperty *other) const;
    // A new property (the caller's) holding left (this) op right; result is
    // null for a left kind outside the seven.
    void Combine(const CProperty *right, CProperty *&result, int op) const;
    // A copy without name, annotation, id or binding; the caller owns it.
    CProperty *Clone() const;

  private:
    template <typename V> void InitTyped(typename V::Datum *variable, uint32_t type);

    std::unique_ptr<CValue> FInitial;
    std::unique_ptr<CValue> FCurrent;
    std::unique_ptr<CValue> FPrevious;
    uint32_t FType = 0;
    uint8_t FFlags = ZWORLD_PROPERTY_DEFAULT_FLAGS;
    std::string FAnnotation;
    // The whole property this one views a component of; the list that holds
    // both deletes the whole first, so it is a link.
    TNodeLink<CProperty> FParent;
    int16_t FComponentIndex = -1;
    bool FBound = false;
};
