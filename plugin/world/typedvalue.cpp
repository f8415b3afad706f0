/*
 * Converts among seven kinds of value (text, integer, flag, float, vector, rotation, matrix) and
 * reads and writes their text forms. One compile-time function, Convert, holds the rule for each
 * pair of kinds; the typed setters and getters of CValueOf are thin entries into it through
 * SetFrom and GetAs. A value may be linked to another value: a typed setter then passes its
 * argument on to the link and reads the outcome back, and a getter refreshes the stored copy
 * before converting it. Forward and Fetch pick the virtual setter or getter by the C++ type of the
 * datum, which lets the shared templates talk to a value of unknown kind. An index travels along
 * with the calls and picks one component where a scalar meets a vector, rotation or matrix.
 */
#include "typedvalue.h"

#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace {

// The six characters isspace accepts in the C locale, compared directly so that neither the
// current locale nor a negative char matters.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Only the whole word counts: "TRUE" and "True" match, while "1", "yes" or " true" with a blank in
// front do not.
bool EqualsTrueIgnoringCase(const std::string &text)
{
    static const char TRUE_TEXT[] = "true";
    if (text.size() != 4)
        return false;
    for (size_t i = 0; i < 4; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != TRUE_TEXT[i])
            return false;
    }
    return true;
}

// The component an index selects; component 0 for indices out of range.
float &Component(CVector3 &v, int index)
{
    return *v.ComponentPtr(index);
}
float &Component(CQuaternion &q, int index)
{
    return *q.ComponentPtr(index);
}
float &Component(CMatrix4 &m, int index)
{
    return m.m[index >= 0 && index < 16 ? index : 0];
}
template <typename C> float ComponentOf(const C &value, int index)
{
    // Component hands out a writable reference, so a const value is copied before one of its
    // components is read.
    C copy = value;
    return Component(copy, index);
}

template <typename T>
constexpr bool IS_COMPOUND =
    std::is_same_v<T, CVector3> || std::is_same_v<T, CQuaternion> || std::is_same_v<T, CMatrix4>;

template <typename S> float ScalarAsFloat(const S &x)
{
    if constexpr (std::is_same_v<S, bool>)
        return x ? 1.0f : 0.0f;
    else
        return static_cast<float>(x);
}

std::string TextOf(int32_t x)
{
    // The longest text, -2147483648, takes 11 characters, so to_chars cannot run out of room and
    // its error code needs no test.
    char buffer[16];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, x);
    return std::string(buffer, result.ptr);
}
std::string TextOf(bool x)
{
    return x ? "true" : "false";
}
std::string TextOf(float x)
{
    return FormatFixed(x, 6);
}
// Four decimals, with a comma and no blank between numbers: 1, 2.5, 0 gives
// "1.0000,2.5000,0.0000". ReadNumberList reads this form back, to the precision of those four
// decimals.
std::string JoinFixed(const float *values, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (i)
            text += ',';
        text += FormatFixed(values[i], 4);
    }
    return text;
}
std::string TextOf(const CVector3 &v)
{
    const float values[3] = {v.x, v.y, v.z};
    return JoinFixed(values, 3);
}
std::string TextOf(const CQuaternion &q)
{
    const float values[4] = {q.x, q.y, q.z, q.w};
    return JoinFixed(values, 4);
}
std::string TextOf(const CMatrix4 &m)
{
    return JoinFixed(m.m, 16);
}

// One rule for both directions of each pair of kinds: the datum src of kind
// S converted into dst of kind D, index choosing the component where a scalar
// meets a compound. False for the refused pairs.
template <typename S, typename D> bool Convert(const S &src, D &dst, int index)
{
    if constexpr (std::is_same_v<S, D> && !IS_COMPOUND<S>) {
        dst = src;
        return true;
    } else if constexpr (std::is_same_v<S, D>) {
        // Two compounds of the same kind are copied whole; the index plays no part.
        dst = src;
        return true;
    } else if constexpr (std::is_same_v<D, CText>) {
        // The text of a compound holds all its components, whatever the index.
        dst = TextOf(src);
        return true;
    } else if constexpr (std::is_same_v<S, CText>) {
        if constexpr (std::is_same_v<D, int32_t>) {
            // Reading stops at the first character that is no digit, so "12.7" gives 12 and text
            // without a leading number gives 0.
            dst = src ? ReadDecimal(src->c_str()) : 0;
        } else if constexpr (std::is_same_v<D, bool>) {
            dst = src && EqualsTrueIgnoringCase(*src);
        } else if constexpr (std::is_same_v<D, float>) {
            dst = src ? ReadFloating(src->c_str()) : 0.0f;
        } else if constexpr (std::is_same_v<D, CVector3>) {
            float values[3] = {0, 0, 0};
            // Numbers the text does not supply stay zero: "1,2" gives (1, 2, 0).
            if (src)
                ReadNumberList(src->c_str(), values, 3);
            dst = CVector3(values[0], values[1], values[2]);
        } else if constexpr (std::is_same_v<D, CQuaternion>) {
            // Absent text gives the default quaternion, whereas text that is present but holds no
            // number gives four zeros below.
            if (!src) {
                dst = CQuaternion();
                return true;
            }
            float values[4] = {0, 0, 0, 0};
            ReadNumberList(src->c_str(), values, 4);
            dst = CQuaternion(values[0], values[1], values[2], values[3]);
        } else {
            dst = CMatrix4();
            // As with the quaternion, absent text keeps the default matrix; present text replaces
            // all 16 elements, with zeros for the numbers it lacks.
            if (src) {
                float values[16] = {};
                ReadNumberList(src->c_str(), values, 16);
                std::memcpy(dst.m, values, sizeof values);
            }
        }
        return true;
    } else if constexpr (!IS_COMPOUND<S> && !IS_COMPOUND<D>) {
        // Between the scalar kinds int, bool and float.
        if constexpr (std::is_same_v<D, bool>)
            dst = src != S{};
        else if constexpr (std::is_same_v<D, int32_t>) {
            // A float loses its fraction here, though it counts as true for a flag when it is not
            // zero: 0.5 gives the integer 0 but the flag true.
            if constexpr (std::is_same_v<S, float>)
                dst = TruncateToInt(src);
            else
                dst = src ? 1 : 0;
        } else
            dst = ScalarAsFloat(src);
        return true;
    } else if constexpr (!IS_COMPOUND<S>) {
        // Only the chosen component is written. The others keep what dst held, which is why
        // callers must pass in a datum that is already filled.
        Component(dst, index) = ScalarAsFloat(src);
        return true;
    } else if constexpr (!IS_COMPOUND<D>) {
        const float component = ComponentOf(src, index);
        if constexpr (std::is_same_v<D, bool>)
            dst = component != 0.0f;
        else if constexpr (std::is_same_v<D, int32_t>)
            dst = TruncateToInt(component);
        else
            dst = component;
        return true;
    } else if constexpr (std::is_same_v<S, CVector3> && std::is_same_v<D, CMatrix4>) {
        // The matrix is not reset first, so whatever SetTranslation does not write stays as dst
        // had it.
        dst.SetTranslation(src);
        return true;
    } else if constexpr (std::is_same_v<S, CQuaternion> && std::is_same_v<D, CMatrix4>) {
        src.ToMatrix(dst);
        return true;
    } else if constexpr (std::is_same_v<S, CMatrix4> && std::is_same_v<D, CVector3>) {
        src.GetTranslation(dst);
        return true;
    } else if constexpr (std::is_same_v<S, CMatrix4> && std::is_same_v<D, CQuaternion>) {
        dst.FromMatrix(src);
        return true;
    } else {
        // Vector and quaternion do not convert into each other.
        return false;
    }
}

// The logical kind of a stored datum: the flag byte reads as bool.
template <typename T> struct CLogical
{
    using Type = T;
};
// Flags are stored as a byte but converted as bool; without this mapping a byte would match none
// of the Forward and Fetch overloads exactly.
template <> struct CLogical<uint8_t>
{
    using Type = bool;
};

template <typename T> typename CLogical<T>::Type Load(const T &stored)
{
    if constexpr (std::is_same_v<T, uint8_t>)
        return stored != 0;
    else
        return stored;
}
// Counterpart of Load: a flag is always written back as exactly 0 or 1.
template <typename T> void Store(T &stored, const typename CLogical<T>::Type &value)
{
    if constexpr (std::is_same_v<T, uint8_t>)
        stored = value ? 1 : 0;
    else
        stored = value;
}

// The Forward overloads turn the static type of a datum into the matching virtual setter of the
// link, whose own kind then decides the conversion.
bool Forward(CValue *link, const CMatrix4 &x, int index)
{
    return link->SetFromMatrix(x, index);
}
bool Forward(CValue *link, const CQuaternion &x, int index)
{
    return link->SetFromQuaternion(x, index);
}
bool Forward(CValue *link, const CVector3 &x, int index)
{
    return link->SetFromVector(x, index);
}
bool Forward(CValue *link, float x, int index)
{
    return link->SetFromFloat(x, index);
}
bool Forward(CValue *link, const CText &x, int index)
{
    // Absent text travels as a null pointer, which a string value takes as "no text" and the other
    // kinds refuse.
    return link->SetFromString(x ? x->c_str() : nullptr, index);
}
bool Forward(CValue *link, bool x, int index)
{
    return link->SetFromBool(x, index);
}
bool Forward(CValue *link, int32_t x, int index)
{
    return link->SetFromInt(x, index);
}

// The Fetch overloads mirror Forward for reading: the type of out picks the getter. Callers fill
// out beforehand, because a getter may write one component only or, for a refused pair, nothing.
bool Fetch(const CValue *from, CMatrix4 &out, int index)
{
    return from->GetAsMatrix(out, index);
}
bool Fetch(const CValue *from, CQuaternion &out, int index)
{
    return from->GetAsQuaternion(out, index);
}
bool Fetch(const CValue *from, CVector3 &out, int index)
{
    return from->GetAsVector(out, index);
}
bool Fetch(const CValue *from, float &out, int index)
{
    return from->GetAsFloat(out, index);
}
bool Fetch(const CValue *from, CText &out, int index)
{
    return from->GetAsString(out, index);
}
bool Fetch(const CValue *from, bool &out, int index)
{
    return from->GetAsBool(out, index);
}
bool Fetch(const CValue *from, int32_t &out, int index)
{
    return from->GetAsInt(out, index);
}

// A number that a float cannot hold: too large gives infinity, too small
// zero or the nearest tiny float, as the C reading does.
float OutOfRangeFloat(const char *start, const char *end)
{
    // The failed float reading gave no usable value, so the span is read again as a double: 1e39
    // fits there but exceeds FLT_MAX and becomes infinity, while 1e-50 shrinks to zero in the
    // cast.
    double wide = 0.0;
    if (std::from_chars(start, end, wide, std::chars_format::general).ec == std::errc()) {
        if (std::fabs(wide) > FLT_MAX)
            return HUGE_VALF;
        return static_cast<float>(wide);
    }
    // Not even a double holds the number, and the error code does not tell too large from too
    // small, so the sign of the exponent decides: 1e400 gives infinity, 1e-400 gives zero.
    const char *e = start;
    while (e < end && *e != 'e' && *e != 'E')
        ++e;
    return e < end && e[1] == '-' ? 0.0f : HUGE_VALF;
}

// Which setters a string value forwards with the call's index (the others
// forward index 0).
template <typename S>
constexpr bool STRING_FORWARDS_INDEX = std::is_same_v<S, int32_t> || std::is_same_v<S, float>;

// The index a setter of a value of datum T forwards to its link for an
// argument of kind S: the stored link index, except in a string value.
template <typename T, typename S> int ForwardIndex(int index, int linkIndex)
{
    if constexpr (std::is_same_v<T, CText>)
        return STRING_FORWARDS_INDEX<S> ? index : 0;
    else
        return linkIndex;
}

} // namespace

// The codes accepted here are those both Create functions can build; a new kind has to be added in
// all three switches.
bool IsValueKind(uint32_t code)
{
    switch (code) {
    case ZWORLD_VALUE_TEXT:
    case ZWORLD_VALUE_INTEGER:
    case ZWORLD_VALUE_FLAG:
    case ZWORLD_VALUE_FLOAT:
    case ZWORLD_VALUE_VECTOR:
    case ZWORLD_VALUE_ROTATION:
    case ZWORLD_VALUE_MATRIX:
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------
// Text readings and forms

int32_t ReadDecimal(const char *text)
{
    if (!text)
        return 0;
    while (IsBlank(*text))
        ++text;
    bool negative = false;
    // Tests the sign and steps past it in one go; a single sign is taken, so "--5" reads as 0.
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    // Accumulated as a magnitude so that no step overflows; saturates.
    const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
    uint64_t magnitude = 0;
    for (; IsDigit(*text); ++text) {
        // The magnitude is at most 2^31 before this step, so ten times that plus a digit fits
        // easily in 64 bits. Once clamped, it is clamped again at each further digit:
        // "99999999999" ends as 2147483647.
        magnitude = magnitude * 10 + static_cast<uint64_t>(*text - '0');
        if (magnitude > limit)
            magnitude = limit;
    }
    // 2^31 has no positive int32_t form that could be negated, so the lowest integer is returned
    // by name.
    if (negative)
        return magnitude == (uint64_t{1} << 31) ? INT32_MIN : -static_cast<int32_t>(magnitude);
    return static_cast<int32_t>(magnitude);
}

float ReadFloating(const char *text, const char **end)
{
    // Set before anything is read, so that each early return leaves end at text. ReadNumberList
    // recognises a failed reading by just that.
    if (end)
        *end = text;
    if (!text)
        return 0.0f;
    const char *p = text;
    while (IsBlank(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    // The span starts after the sign, since from_chars accepts no plus; the minus is applied to
    // the result at the end.
    const char *start = p;
    int digits = 0;
    while (IsDigit(*p)) {
        ++p;
        ++digits;
    }
    if (*p == '.') {
        ++p;
        while (IsDigit(*p)) {
            ++p;
            ++digits;
        }
    }
    // A point or a sign alone is no number, nor are words such as "inf". ".5" and "5." pass,
    // because digits on either side of the point count.
    if (digits == 0)
        return 0.0f;
    if (*p == 'e' || *p == 'E') {
        const char *q = p + 1;
        if (*q == '+' || *q == '-')
            ++q;
        // The exponent belongs to the number only when a digit follows: "2em" reads as 2 and
        // leaves end at the e, while "2e3m" reads as 2000 and leaves it at the m.
        if (IsDigit(*q)) {
            while (IsDigit(*q))
                ++q;
            p = q;
        }
    }
    // The span holds only an unsigned decimal number here, which from_chars
    // reads the same in every locale.
    float value = 0.0f;
    const auto result = std::from_chars(start, p, value, std::chars_format::general);
    // from_chars leaves value untouched when the number is out of range, so the result has to be
    // worked out separately.
    if (result.ec == std::errc::result_out_of_range)
        value = OutOfRangeFloat(start, p);
    if (end)
        *end = p;
    return negative ? -value : value;
}

// Returns how many numbers were read and leaves the remaining entries of values alone, so callers
// set their defaults first.
int ReadNumberList(const char *text, float *values, int count)
{
    if (!text)
        return 0;
    const char *p = text;
    for (int i = 0; i < count; ++i) {
        const char *after = p;
        const float value = ReadFloating(p, &after);
        // Nothing was consumed, so there is no number at this place: "1,,3" returns 1, and "1,2,"
        // read for three numbers returns 2.
        if (after == p)
            return i;
        values[i] = value;
        p = after;
        // A comma must follow directly after each number but the last, so "1 ,2" stops after the
        // 1, while "1, 2" is read in full because ReadFloating skips leading blanks. Text behind
        // the last wanted number is not looked at.
        if (i + 1 < count) {
            if (*p != ',')
                return i + 1;
            ++p;
        }
    }
    return count;
}

int32_t TruncateToInt(float value)
{
    // Casting NaN or a number outside the integer range is undefined in C++, so those cases are
    // settled before the cast. The bound 2^31 is exact as a float, and the next float below it,
    // 2147483520, fits an int32_t.
    if (std::isnan(value))
        return 0;
    if (value >= 2147483648.0f)
        return INT32_MAX;
    if (value <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

std::string FormatFixed(float value, int decimals)
{
    // Shortest buffer for the widest float in fixed form: 39 integer digits,
    // a sign, a point and the decimals.
    char buffer[64];
    // The sign, 39 digits and the point take 41 of the 64 characters, which leaves room for up to
    // 23 decimals. to_chars ignores the locale, so the decimal point cannot turn into the comma
    // that separates list items.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value),
                                      std::chars_format::fixed, decimals);
    return std::string(buffer, result.ptr);
}

// ---------------------------------------------------------------------------
// Values

void CValue::SetLinkIndex(int32_t index)
{
    FLinkIndex = index;
    // The stored copy came from the old index, so a linked value fetches again at once.
    if (FLink)
        Refresh();
}

// The caller owns the new value; an unknown code gives a null pointer.
CValue *CValue::Create(uint32_t code)
{
    switch (code) {
    case ZWORLD_VALUE_TEXT:
        return new CStringValue();
    case ZWORLD_VALUE_INTEGER:
        return new CIntValue();
    case ZWORLD_VALUE_FLAG:
        return new CBoolValue();
    case ZWORLD_VALUE_FLOAT:
        return new CFloatValue();
    case ZWORLD_VALUE_VECTOR:
        return new CVectorValue();
    case ZWORLD_VALUE_ROTATION:
        return new CQuaternionValue();
    case ZWORLD_VALUE_MATRIX:
        return new CMatrixValue();
    default:
        return nullptr;
    }
}

// The new value starts as source converted to the wanted kind. With link set it also stays tied to
// source, which must then remain usable as long as the link is followed; a null source gives an
// unlinked default value.
CValue *CValue::Create(uint32_t code, const CValue *source, bool link)
{
    switch (code) {
    case ZWORLD_VALUE_TEXT:
        return new CStringValue(source, link);
    case ZWORLD_VALUE_INTEGER:
        return new CIntValue(source, link);
    case ZWORLD_VALUE_FLAG:
        return new CBoolValue(source, link);
    case ZWORLD_VALUE_FLOAT:
        return new CFloatValue(source, link);
    case ZWORLD_VALUE_VECTOR:
        return new CVectorValue(source, link);
    case ZWORLD_VALUE_ROTATION:
        return new CQuaternionValue(source, link);
    case ZWORLD_VALUE_MATRIX:
        return new CMatrixValue(source, link);
    default:
        return nullptr;
    }
}

// The target does the converting, since only its own override knows the kind it stores.
bool CValue::Assign(CValue *target, const CValue *source)
{
    if (!target || !source)
        return false;
    return target->SetFromValue(source, 0);
}

// Quaternions and matrices are not touched here and keep what their default constructors made.
template <typename T, uint32_t CODE> void CValueOf<T, CODE>::InitDefault()
{
    if constexpr (std::is_same_v<T, CVector3>)
        FOwn = CVector3(0, 0, 0);
    else if constexpr (std::is_same_v<T, CText>)
        FOwn.reset();
    else if constexpr (!IS_COMPOUND<T>)
        FOwn = T{};
}

template <typename T, uint32_t CODE>
CValueOf<T, CODE>::CValueOf(const CValue *source, bool link) : CValue(CODE), FOwn()
{
    InitDefault();
    if (source) {
        typename CLogical<T>::Type datum = Load(FOwn);
        // The result is not needed: the datum begins as the default, so a refused pair, such as a
        // rotation made from a vector, simply keeps that default.
        Fetch(source, datum, 0);
        Store(FOwn, datum);
        // The link has to be writable, although source arrives as const, because the setters of
        // this value pass their changes on to it.
        if (link)
            FLink = const_cast<CValue *>(source);
    }
}

// The index for reading from the link. A float linked to a vector with link index 1 follows
// component 1 of that vector; a string reads with index 0 whatever its link index.
template <typename T, uint32_t CODE> int CValueOf<T, CODE>::LinkCallIndex() const
{
    return std::is_same_v<T, CText> ? 0 : FLinkIndex;
}

// Brings the stored copy up to date from the link and returns false without one. Where the link is
// itself linked, its getter refreshes first, so a chain is followed to its end. The method is
// const because the getters call it, yet it rewrites the storage.
template <typename T, uint32_t CODE> bool CValueOf<T, CODE>::Refresh() const
{
    if (!FLink)
        return false;
    // Starting from the stored datum matters when a vector is linked to a float: the fetch
    // replaces one component and the others survive.
    typename CLogical<T>::Type datum = Load(*Storage());
    const bool done = Fetch(FLink, datum, LinkCallIndex());
    Store(*Storage(), datum);
    return done;
}

template <typename T, uint32_t CODE>
template <typename S>
bool CValueOf<T, CODE>::SetFrom(const S &x, int index, int forwardIndex)
{
    if (FLink) {
        // The stored copy takes what the link made of the argument, not the argument itself: an
        // integer linked to a flag and set to 5 reads back 1. The result tells whether the reading
        // back worked.
        Forward(FLink, x, forwardIndex);
        return Refresh();
    }
    // The current datum is the starting point because a scalar replaces a single component: 5 with
    // index 1 turns (1, 2, 3) into (1, 5, 3). A refused pair writes the old datum back and returns
    // false.
    typename CLogical<T>::Type datum = Load(*Storage());
    const bool done = Convert(x, datum, index);
    Store(*Storage(), datum);
    return done;
}

template <typename T, uint32_t CODE>
template <typename D>
bool CValueOf<T, CODE>::GetAs(D &out, int index) const
{
    // Should the refresh fail, the last stored datum is converted instead.
    if (FLink)
        Refresh();
    return Convert(Load(*Storage()), out, index);
}

template <typename T, uint32_t CODE> bool CValueOf<T, CODE>::SetFromMatrix(const CMatrix4 &x, int index)
{
    return SetFrom(x, index, ForwardIndex<T, CMatrix4>(index, FLinkIndex));
}
template <typename T, uint32_t CODE>
bool CValueOf<T, CODE>::SetFromQuaternion(const CQuaternion &x, int index)
{
    return SetFrom(x, index, ForwardIndex<T, CQuaternion>(index, FLinkIndex));
}
template <typename T, uint32_t CODE> bool CValueOf<T, CODE>::SetFromVector(const CVector3 &x, int index)
{
    return SetFrom(x, index, ForwardIndex<T, CVector3>(index, FLinkIndex));
}
template <typename T, uint32_t CODE> bool CValueOf<T, CODE>::SetFromFloat(float x, int index)
{
    return SetFrom(x, index, ForwardIndex<T, float>(index, FLinkIndex));
}
template <typename T, uint32_t CODE> bool CValueOf<T, CODE>::SetFromString(const char *x, int index)
{
    // Only a string value has a state for "no text", so a null pointer is refused by the other
    // kinds before it can reach the link.
    if (!x && !std::is_same_v<T, CText>)
        return false;
    const CText text = x ? CText(x) : CText();
    return SetFrom(text, index, ForwardIndex<T, CText>(index, FLinkIndex));
}
template <typename T, uint32_t CODE> bool CValueOf<T, CODE>::SetFromBool(bool x, int index)
{
    return SetFrom(x, index, ForwardIndex<T, bool>(index, FLinkIndex));
}
template <typename T, uint32_t CODE> bool CValueOf<T, CODE>::SetFromInt(int32_t x, int index)
{
    return SetFrom(x, index, ForwardIndex<T, int32_t>(index, FLinkIndex));
}

template <typename T, uint32_t CODE> bool CValueOf<T, CODE>::SetFromValue(const CValue *source, int index)
{
    if (!source)
        return false;
    typename CLogical<T>::Type datum = Load(*Storage());
    if (FLink) {
        // Through the setter of this kind, so that the link sees the change.
        Fetch(source, datum, index);
        // The datum already has this value's own kind, so no component is left to choose and the
        // setter index is 0.
        SetFrom(datum, 0, std::is_same_v<T, CText> ? 0 : FLinkIndex);
        return true;
    }
    Fetch(source, datum, index);
    Store(*Storage(), datum);
    return true;
}

template <typename T, uint32_t CODE> bool CValueOf<T, CODE>::GetAsMatrix(CMatrix4 &out, int index) const
{
    return GetAs(out, index);
}
template <typename T, uint32_t CODE>
bool CValueOf<T, CODE>::GetAsQuaternion(CQuaternion &out, int index) const
{
    return GetAs(out, index);
}
template <typename T, uint32_t CODE> bool CValueOf<T, CODE>::GetAsVector(CVector3 &out, int index) const
{
    return GetAs(out, index);
}
template <typename T, uint32_t CODE> bool CValueOf<T, CODE>::GetAsFloat(float &out, int index) const
{
    return GetAs(out, index);
}
template <typename T, uint32_t CODE> bool CValueOf<T, CODE>::GetAsString(CText &out, int index) const
{
    return GetAs(out, index);
}
template <typename T, uint32_t CODE> bool CValueOf<T, CODE>::GetAsBool(bool &out, int index) const
{
    return GetAs(out, index);
}
template <typename T, uint32_t CODE> bool CValueOf<T, CODE>::GetAsInt(int32_t &out, int index) const
{
    return GetAs(out, index);
}

// The counterpart of SetFromValue: this value pushes its datum into target through target's
// setter, where the index picks the component if a scalar meets a compound. True means that there
// was a target, not that it accepted the kind.
template <typename T, uint32_t CODE> bool CValueOf<T, CODE>::AssignTo(CValue *target, int index) const
{
    if (!target)
        return false;
    if (FLink)
        Refresh();
    const auto datum = Load(*Storage());
    Forward(target, datum, index);
    return true;
}

// Narrower than Convert, which can also put a scalar into one component of a compound: here a
// vector, rotation or matrix does not match integer, flag or float. Text and the scalar kinds
// match each known kind.
template <typename T, uint32_t CODE> bool CValueOf<T, CODE>::IsCompatible(uint32_t code) const
{
    if (!IsValueKind(code))
        return false;
    switch (CODE) {
    case ZWORLD_VALUE_VECTOR:
        return code == ZWORLD_VALUE_TEXT || code == ZWORLD_VALUE_VECTOR || code == ZWORLD_VALUE_MATRIX;
    case ZWORLD_VALUE_ROTATION:
        return code == ZWORLD_VALUE_TEXT || code == ZWORLD_VALUE_ROTATION || code == ZWORLD_VALUE_MATRIX;
    case ZWORLD_VALUE_MATRIX:
        return code != ZWORLD_VALUE_INTEGER && code != ZWORLD_VALUE_FLAG && code != ZWORLD_VALUE_FLOAT;
    default:
        return true;
    }
}

// The member templates are defined in this source file, so each kind has to be instantiated here
// for other sources to link against it. The flag is listed with its stored type, uint8_t.
template class CValueOf<CText, ZWORLD_VALUE_TEXT>;
template class CValueOf<int32_t, ZWORLD_VALUE_INTEGER>;
template class CValueOf<uint8_t, ZWORLD_VALUE_FLAG>;
template class CValueOf<float, ZWORLD_VALUE_FLOAT>;
template class CValueOf<CVector3, ZWORLD_VALUE_VECTOR>;
template class CValueOf<CQuaternion, ZWORLD_VALUE_ROTATION>;
template class CValueOf<CMatrix4, ZWORLD_VALUE_MATRIX>;

CStringValue::CStringValue(const char *text)
{
    SetText(text);
}

// Leaves the value with no text at all, which differs from an empty string: read as a rotation,
// absent text gives the default quaternion and an empty string four zeros.
void CStringValue::Clear()
{
    Storage()->reset();
}

// Writes the value's own storage and does not pass the text to a link, so in a linked value the
// next read fetches the link's text over it. A null pointer leaves the value without text.
void CStringValue::SetText(const char *text)
{
    Clear();
    if (text)
        *Storage() = std::string(text);
}
