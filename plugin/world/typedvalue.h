#pragma once
// Typed values: one datum of one of seven kinds, converted to and from the
// other kinds on request. A value keeps its datum in itself or in a variable
// of its owner (external storage), and may mirror another value (its link),
// reading and writing through it with a component index.
//
// Ownership: the creator of a value owns it; a value never owns its link or
// its external variable and must not outlive either.

#include "matrix4.h"
#include "quaternion.h"
#include "vector3.h"

#include <cstdint>
#include <optional>
#include <string>

// Type codes, one bit each so that sets of kinds can be tested as masks.
constexpr uint32_t ZWORLD_VALUE_TEXT = 1;
constexpr uint32_t ZWORLD_VALUE_INTEGER = 2;
constexpr uint32_t ZWORLD_VALUE_FLAG = 4;
constexpr uint32_t ZWORLD_VALUE_FLOAT = 8;
constexpr uint32_t ZWORLD_VALUE_VECTOR = 16;
constexpr uint32_t ZWORLD_VALUE_ROTATION = 32;
constexpr uint32_t ZWORLD_VALUE_MATRIX = 64;

// A text that may be absent ("no text" differs from an empty text).
using CText = std::optional<std::string>;

// Whether the code is one of the seven kinds.
bool IsValueKind(uint32_t code);

class CValue
{
  public:
    CValue() = default;
    CValue(const CValue &) = delete;
    CValue &operator=(const CValue &) = delete;
    virtual ~CValue() = default;

    // Every operation answers true when it did its work; the base refuses all.
    virtual bool SetFromMatrix(const CMatrix4 &, int) { return false; }
    virtual bool SetFromQuaternion(const CQuaternion &, int) { return false; }
    virtual bool SetFromVector(const CVector3 &, int) { return false; }
    virtual bool SetFromFloat(float, int) { return false; }
    // A null text is refused, except by a string value (which then has none).
    virtual bool SetFromString(const char *, int) { return false; }
    virtual bool SetFromBool(bool, int) { return false; }
    virtual bool SetFromInt(int32_t, int) { return false; }
    virtual bool SetFromValue(const CValue *, int) { return false; }
    virtual bool GetAsMatrix(CMatrix4 &, int) const { return false; }
    virtual bool GetAsQuaternion(CQuaternion &, int) const { return false; }
    virtual bool GetAsVector(CVector3 &, int) const { return false; }
    virtual bool GetAsFloat(float &, int) const { return false; }
    virtual bool GetAsString(CText &, int) const { return false; }
    virtual bool GetAsBool(bool &, int) const { return false; }
    virtual bool GetAsInt(int32_t &, int) const { return false; }
    virtual bool AssignTo(CValue *, int) const { return false; }
    virtual bool IsCompatible(uint32_t) const { return false; }

    // A default value of the kind; null for any other code.
    static CValue *Create(uint32_t code);
    // A value of the kind starting from the source's datum, linked to it
    // (index 0) when link is set; null for any other code.
    static CValue *Create(uint32_t code, const CValue *source, bool link);
    // target.SetFromValue(source, 0); false when either is null.
    static bool Assign(CValue *target, const CValue *source);

    uint32_t GetType() const { return FType; }
    CValue *GetLink() const { return FLink; }
    int32_t GetLinkIndex() const { return FLinkIndex; }
    // Stores the index and, on a linked value, refreshes the datum at once.
    void SetLinkIndex(int32_t index);

  protected:
    explicit CValue(uint32_t type) : FType(type) {}
    // Reads the link into this value's datum.
    virtual bool Refresh() const { return false; }

    uint32_t FType = 0;
    CValue *FLink = nullptr;
    int32_t FLinkIndex = 0;
};

// The shared body of the seven kinds; T is the native datum.
template <typename T, uint32_t CODE> class CValueOf : public CValue
{
  public:
    using Datum = T;

    CValueOf() : CValue(CODE), FOwn() { InitDefault(); }
    explicit CValueOf(const T &datum) : CValue(CODE), FOwn(datum) {}
    CValueOf(const CValue *source, bool link);

    bool SetFromMatrix(const CMatrix4 &x, int index) override;
    bool SetFromQuaternion(const CQuaternion &x, int index) override;
    bool SetFromVector(const CVector3 &x, int index) override;
    bool SetFromFloat(float x, int index) override;
    bool SetFromString(const char *x, int index) override;
    bool SetFromBool(bool x, int index) override;
    bool SetFromInt(int32_t x, int index) override;
    bool SetFromValue(const CValue *source, int index) override;
    bool GetAsMatrix(CMatrix4 &out, int index) const override;
    bool GetAsQuaternion(CQuaternion &out, int index) const override;
    bool GetAsVector(CVector3 &out, int index) const override;
    bool GetAsFloat(float &out, int index) const override;
    bool GetAsString(CText &out, int index) const override;
    bool GetAsBool(bool &out, int index) const override;
    bool GetAsInt(int32_t &out, int index) const override;
    bool AssignTo(CValue *target, int index) const override;
    bool IsCompatible(uint32_t code) const override;

    // Null unbinds; the own storage keeps what it held before.
    void SetExternalStorage(T *variable) { FExternal = variable; }
    T *GetExternalStorage() const { return FExternal; }
    // The datum as stored (without refreshing from a link).
    const T &Stored() const { return *Storage(); }

  protected:
    bool Refresh() const override;
    T *Storage() const { return FExternal ? FExternal : &FOwn; }

  private:
    void InitDefault();
    template <typename S> bool SetFrom(const S &x, int index, int forwardIndex);
    template <typename D> bool GetAs(D &out, int index) const;
    int LinkCallIndex() const;

    T *FExternal = nullptr;
    mutable T FOwn;
};

extern template class CValueOf<CText, ZWORLD_VALUE_TEXT>;
extern template class CValueOf<int32_t, ZWORLD_VALUE_INTEGER>;
extern template class CValueOf<uint8_t, ZWORLD_VALUE_FLAG>;
extern template class CValueOf<float, ZWORLD_VALUE_FLOAT>;
extern template class CValueOf<CVector3, ZWORLD_VALUE_VECTOR>;
extern template class CValueOf<CQuaternion, ZWORLD_VALUE_ROTATION>;
extern template class CValueOf<CMatrix4, ZWORLD_VALUE_MATRIX>;

class CStringValue : public CValueOf<CText, ZWORLD_VALUE_TEXT>
{
  public:
    CStringValue() = default;
    // Copies the text; a null text gives no text.
    explicit CStringValue(const char *text);
    explicit CStringValue(const CText &text) : CValueOf(text) {}
    CStringValue(const CValue *source, bool link) : CValueOf(source, link) {}
    // Releases the text (none afterwards).
    void Clear();
    // A copy of the text; null leaves none.
    void SetText(const char *text);
};

class CIntValue : public CValueOf<int32_t, ZWORLD_VALUE_INTEGER>
{
  public:
    using CValueOf::CValueOf;
};

// Kept in one byte, 1 true and 0 false.
class CBoolValue : public CValueOf<uint8_t, ZWORLD_VALUE_FLAG>
{
  public:
    CBoolValue() = default;
    explicit CBoolValue(bool value) : CValueOf(static_cast<uint8_t>(value ? 1 : 0)) {}
    CBoolValue(const CValue *source, bool link) : CValueOf(source, link) {}
};

class CFloatValue : public CValueOf<float, ZWORLD_VALUE_FLOAT>
{
  public:
    using CValueOf::CValueOf;
};

class CVectorValue : public CValueOf<CVector3, ZWORLD_VALUE_VECTOR>
{
  public:
    using CValueOf::CValueOf;
};

class CQuaternionValue : public CValueOf<CQuaternion, ZWORLD_VALUE_ROTATION>
{
  public:
    using CValueOf::CValueOf;
};

class CMatrixValue : public CValueOf<CMatrix4, ZWORLD_VALUE_MATRIX>
{
  public:
    using CValueOf::CValueOf;
};

// Text readings and forms, independent of the process locale.
// Decimal: blanks, a sign, digits; no digits gives 0; saturates at the
// limits of 32 bits.
int32_t ReadDecimal(const char *text);
// Floating: blanks, a sign, digits with a point and an exponent; no number
// gives 0. Sets *end past the number when end is given (text itself when
// there is none).
float ReadFloating(const char *text, const char **end = nullptr);
// Up to count comma-separated numbers into values (left as they were past
// the first mismatch); returns how many were read.
int ReadNumberList(const char *text, float *values, int count);
// Truncated toward zero; NaN gives 0, out-of-range values saturate.
int32_t TruncateToInt(float value);
std::string FormatFixed(float value, int decimals);
