/*
 * Holds a value in three versions, initial, current and previous, and converts, compares and
 * combines such values. Set moves the current value to previous before storing the new one, and
 * HasChanged compares those two; SetAll writes all three and Reset goes back to the initial one.
 * The versions may belong to the property, have their current one tied to a caller's variable, or
 * be views on a component of a parent property. Arithmetic reads the current values, lets the left
 * operand's type lead, and returns a new property.
 */
#include "property.h"

#include <cstring>

namespace {

// A text read as it stands; a missing text reads as empty.
std::string TextOrEmpty(const CText &text)
{
    return text ? *text : std::string();
}

// Yields a set of flags: Order(3, 5) is not-equal with less, Order(5, 3) not-equal with greater.
// Needs only == and < from the type. A NaN on either side fails both tests and so comes out as
// not-equal with less.
template <typename T> uint32_t Order(const T &a, const T &b)
{
    if (a == b)
        return ZWORLD_COMPARE_EQUAL;
    return ZWORLD_COMPARE_NOT_EQUAL | (b < a ? ZWORLD_COMPARE_GREATER : ZWORLD_COMPARE_LESS);
}

float SquaredLength(const CVector3 &v)
{
    return v.x * v.x + v.y * v.y + v.z * v.z;
}

float SquaredLength(const CQuaternion &q)
{
    return q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
}

bool SameVector(const CVector3 &a, const CVector3 &b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

bool SameQuaternion(const CQuaternion &a, const CQuaternion &b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

bool SameMatrix(const CMatrix4 &a, const CMatrix4 &b)
{
    for (int i = 0; i < 16; ++i)
        if (a.m[i] != b.m[i])
            return false;
    return true;
}

// Integer arithmetic wraps, computed unsigned so that no step overflows.
int32_t WrapAdd(int32_t a, int32_t b)
{
    // For example, the largest integer plus 1 gives the smallest.
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t WrapSubtract(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
int32_t WrapMultiply(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
// Truncated toward zero; 0 for a zero divisor; the one overflowing quotient
// (the smallest integer over -1) wraps to itself.
int32_t WrapDivide(int32_t a, int32_t b)
{
    if (b == 0)
        return 0;
    // The smallest integer divided by -1 is undefined in C++ and can trap, so this divisor is
    // handled as a wrapping negation.
    if (b == -1)
        return WrapSubtract(0, a);
    return a / b;
}

// The translation column of M × T(t): M(r, 1..3)·t + M(r, 4).
CVector3 TransformedPoint(const CMatrix4 &m, const CVector3 &t)
{
    CVector3 out;
    m.TransformPoint(t, out);
    return out;
}

// The translation column of T(a) × M: M(r, 4) + a_r × M(4, 4).
CVector3 TranslatedBy(const CVector3 &a, const CMatrix4 &m)
{
    // Elements 3, 7 and 11 are the fourth column of a matrix stored row by row, and 15 is its last
    // element. Where that is 1, the result is simply the translation plus a.
    const float w = m.m[15];
    return CVector3(m.m[3] + a.x * w, m.m[7] + a.y * w, m.m[11] + a.z * w);
}

CProperty *NewResult(uint32_t type)
{
    return new CProperty(type);
}

// A zero divisor gives 0 instead of infinity or NaN, and so does an unknown operation.
void CombineScalar(float a, float b, int op, float &out)
{
    switch (op) {
    case ZWORLD_COMBINE_ADD:
        out = a + b;
        break;
    case ZWORLD_COMBINE_SUBTRACT:
        out = a - b;
        break;
    case ZWORLD_COMBINE_MULTIPLY:
        out = a * b;
        break;
    case ZWORLD_COMBINE_DIVIDE:
        out = b == 0.0f ? 0.0f : a / b;
        break;
    default:
        out = 0.0f;
        break;
    }
}

// A scalar left operand (int read as float) with a vector on the right.
CProperty *ScalarWithVector(float a, const CVector3 &b, int op, uint32_t scalarType)
{
    if (op == ZWORLD_COMBINE_ADD || op == ZWORLD_COMBINE_MULTIPLY) {
        CProperty *result = NewResult(ZWORLD_VALUE_VECTOR);
        result->Set(op == ZWORLD_COMBINE_ADD ? CVector3(a + b.x, a + b.y, a + b.z) : CVector3(0, 0, 0));
        return result;
    }
    CProperty *result = NewResult(scalarType);
    const float difference = op == ZWORLD_COMBINE_SUBTRACT ? b.x - a : 0.0f;
    if (scalarType == ZWORLD_VALUE_INTEGER)
        result->Set(TruncateToInt(difference));
    else
        result->Set(difference);
    return result;
}

} // namespace

// Makes three values from the variable's present content and ties only the current one to the
// variable itself, which must therefore outlive the property. SetExternalStorage is called through
// the concrete type V, before the pointer moves into the general CValue member.
template <typename V> void CProperty::InitTyped(typename V::Datum *variable, uint32_t type)
{
    FType = type;
    FInitial = std::make_unique<V>(*variable);
    FPrevious = std::make_unique<V>(*variable);
    auto current = std::make_unique<V>(*variable);
    current->SetExternalStorage(variable);
    FCurrent = std::move(current);
    FBound = true;
}

CProperty::CProperty(uint32_t type)
    : FInitial(CValue::Create(type)), FCurrent(CValue::Create(type)), FPrevious(CValue::Create(type)),
      FType(type)
{
}

// Makes a view: each of the three values is built on the parent's matching one and pointed at the
// given component. Without a parent all three stay empty, so Set and the getters return false and
// HasChanged returns true.
CProperty::CProperty(uint32_t type, CProperty *parent, int16_t componentIndex)
    : FType(type), FParent(parent), FComponentIndex(componentIndex)
{
    if (!parent)
        return;
    FInitial.reset(CValue::Create(type, parent->FInitial.get(), true));
    FCurrent.reset(CValue::Create(type, parent->FCurrent.get(), true));
    FPrevious.reset(CValue::Create(type, parent->FPrevious.get(), true));
    for (CValue *value : {FInitial.get(), FCurrent.get(), FPrevious.get()})
        if (value)
            value->SetLinkIndex(componentIndex);
}

CProperty::CProperty(int32_t *variable)
{
    InitTyped<CIntValue>(variable, ZWORLD_VALUE_INTEGER);
}
CProperty::CProperty(uint8_t *flagVariable)
{
    InitTyped<CBoolValue>(flagVariable, ZWORLD_VALUE_FLAG);
}
CProperty::CProperty(CText *variable)
{
    InitTyped<CStringValue>(variable, ZWORLD_VALUE_TEXT);
}
CProperty::CProperty(float *variable)
{
    InitTyped<CFloatValue>(variable, ZWORLD_VALUE_FLOAT);
}
CProperty::CProperty(CVector3 *variable)
{
    InitTyped<CVectorValue>(variable, ZWORLD_VALUE_VECTOR);
}
CProperty::CProperty(CQuaternion *variable)
{
    InitTyped<CQuaternionValue>(variable, ZWORLD_VALUE_ROTATION);
}
CProperty::CProperty(CMatrix4 *variable)
{
    InitTyped<CMatrixValue>(variable, ZWORLD_VALUE_MATRIX);
}

CProperty::~CProperty()
{
    ClearLinks();
}

// ---------------------------------------------------------------------------
// Setting

void CProperty::SetAll(const CValue *x)
{
    // Views are refused in all the SetAll overloads, so the three versions are replaced only
    // through the property that holds them. Testing FCurrent is enough, since the constructors
    // fill the three together.
    if (IsView() || !FCurrent)
        return;
    FInitial->SetFromValue(x, 0);
    FCurrent->SetFromValue(x, 0);
    FPrevious->SetFromValue(x, 0);
}

void CProperty::SetAll(const CProperty *x)
{
    if (IsView() || !FCurrent || !x)
        return;
    // Each version comes from its counterpart, so a difference between the source's current and
    // previous value carries over.
    FInitial->SetFromValue(x->FInitial.get(), 0);
    FCurrent->SetFromValue(x->FCurrent.get(), 0);
    FPrevious->SetFromValue(x->FPrevious.get(), 0);
}

namespace {
// Applies one action to all three versions, which lets each SetAll overload differ only in the
// setter it calls.
template <typename F> void ForThree(CValue *a, CValue *b, CValue *c, F &&f)
{
    f(a);
    f(b);
    f(c);
}
} // namespace

void CProperty::SetAll(int32_t x)
{
    if (!IsView() && FCurrent)
        ForThree(FInitial.get(), FCurrent.get(), FPrevious.get(), [&](CValue *v) { v->SetFromInt(x, 0); });
}
void CProperty::SetAll(bool x)
{
    if (!IsView() && FCurrent)
        ForThree(FInitial.get(), FCurrent.get(), FPrevious.get(), [&](CValue *v) { v->SetFromBool(x, 0); });
}
void CProperty::SetAll(const char *x)
{
    if (!IsView() && FCurrent)
        ForThree(FInitial.get(), FCurrent.get(), FPrevious.get(), [&](CValue *v) { v->SetFromString(x, 0); });
}
void CProperty::SetAll(float x)
{
    if (!IsView() && FCurrent)
        ForThree(FInitial.get(), FCurrent.get(), FPrevious.get(), [&](CValue *v) { v->SetFromFloat(x, 0); });
}
void CProperty::SetAll(const CVector3 &x)
{
    if (!IsView() && FCurrent)
        ForThree(FInitial.get(), FCurrent.get(), FPrevious.get(), [&](CValue *v) { v->SetFromVector(x, 0); });
}
void CProperty::SetAll(const CQuaternion &x)
{
    if (!IsView() && FCurrent)
        ForThree(FInitial.get(), FCurrent.get(), FPrevious.get(),
                 [&](CValue *v) { v->SetFromQuaternion(x, 0); });
}
void CProperty::SetAll(const CMatrix4 &x)
{
    if (!IsView() && FCurrent)
        ForThree(FInitial.get(), FCurrent.get(), FPrevious.get(), [&](CValue *v) { v->SetFromMatrix(x, 0); });
}

// Previous must be saved first; in the other order it would always equal current, and HasChanged
// would see nothing. From current 1, Set(2) leaves 1 and 2, a change; a second Set(2) leaves 2 and
// 2, no change. If the conversion fails the result is false, but previous has already been
// overwritten. The other overloads follow the same steps.
bool CProperty::Set(const CValue *x)
{
    if (!FCurrent)
        return false;
    FPrevious->SetFromValue(FCurrent.get(), 0);
    return FCurrent->SetFromValue(x, 0);
}
bool CProperty::Set(const CProperty *x)
{
    // Only the other property's current value is taken, not its initial or previous one.
    return x ? Set(x->FCurrent.get()) : false;
}
bool CProperty::Set(int32_t x)
{
    if (!FCurrent)
        return false;
    FPrevious->SetFromValue(FCurrent.get(), 0);
    return FCurrent->SetFromInt(x, 0);
}
bool CProperty::Set(bool x)
{
    if (!FCurrent)
        return false;
    FPrevious->SetFromValue(FCurrent.get(), 0);
    return FCurrent->SetFromBool(x, 0);
}
bool CProperty::Set(const char *x)
{
    if (!FCurrent)
        return false;
    FPrevious->SetFromValue(FCurrent.get(), 0);
    return FCurrent->SetFromString(x, 0);
}
bool CProperty::Set(float x)
{
    if (!FCurrent)
        return false;
    FPrevious->SetFromValue(FCurrent.get(), 0);
    return FCurrent->SetFromFloat(x, 0);
}
bool CProperty::Set(const CVector3 &x)
{
    if (!FCurrent)
        return false;
    FPrevious->SetFromValue(FCurrent.get(), 0);
    return FCurrent->SetFromVector(x, 0);
}
bool CProperty::Set(const CQuaternion &x)
{
    if (!FCurrent)
        return false;
    FPrevious->SetFromValue(FCurrent.get(), 0);
    return FCurrent->SetFromQuaternion(x, 0);
}
bool CProperty::Set(const CMatrix4 &x)
{
    if (!FCurrent)
        return false;
    FPrevious->SetFromValue(FCurrent.get(), 0);
    return FCurrent->SetFromMatrix(x, 0);
}

// Previous is left as it was, so HasChanged afterwards compares the initial value with the one
// saved by the last Set.
void CProperty::Reset()
{
    if (FCurrent)
        FCurrent->SetFromValue(FInitial.get(), 0);
}

// ---------------------------------------------------------------------------
// Reading

bool CProperty::GetInitialAsInt(int32_t &out) const
{
    // This getter and those below return false when there is no value or when the conversion
    // fails; without a value, out is not written.
    return FInitial && FInitial->GetAsInt(out, 0);
}
bool CProperty::GetInitialAsBool(bool &out) const
{
    return FInitial && FInitial->GetAsBool(out, 0);
}
bool CProperty::GetInitialAsString(CText &out) const
{
    return FInitial && FInitial->GetAsString(out, 0);
}
bool CProperty::GetInitialAsFloat(float &out) const
{
    return FInitial && FInitial->GetAsFloat(out, 0);
}
bool CProperty::GetInitialAsVector(CVector3 &out) const
{
    return FInitial && FInitial->GetAsVector(out, 0);
}
bool CProperty::GetInitialAsQuaternion(CQuaternion &out) const
{
    return FInitial && FInitial->GetAsQuaternion(out, 0);
}
bool CProperty::GetInitialAsMatrix(CMatrix4 &out) const
{
    return FInitial && FInitial->GetAsMatrix(out, 0);
}
bool CProperty::GetCurrentAsInt(int32_t &out) const
{
    return FCurrent && FCurrent->GetAsInt(out, 0);
}
bool CProperty::GetCurrentAsBool(bool &out) const
{
    return FCurrent && FCurrent->GetAsBool(out, 0);
}
bool CProperty::GetCurrentAsString(CText &out) const
{
    return FCurrent && FCurrent->GetAsString(out, 0);
}
bool CProperty::GetCurrentAsFloat(float &out) const
{
    return FCurrent && FCurrent->GetAsFloat(out, 0);
}
bool CProperty::GetCurrentAsVector(CVector3 &out) const
{
    return FCurrent && FCurrent->GetAsVector(out, 0);
}
bool CProperty::GetCurrentAsQuaternion(CQuaternion &out) const
{
    return FCurrent && FCurrent->GetAsQuaternion(out, 0);
}
bool CProperty::GetCurrentAsMatrix(CMatrix4 &out) const
{
    return FCurrent && FCurrent->GetAsMatrix(out, 0);
}

// ---------------------------------------------------------------------------
// Testing

bool CProperty::HasChanged() const
{
    // A view answers for its whole parent, so a change to a sibling component counts as well.
    if (FParent)
        return FParent->HasChanged();
    // With nothing to compare, the answer is changed, the same as for an unknown type below.
    if (!FCurrent)
        return true;
    const CValue *current = FCurrent.get();
    const CValue *previous = FPrevious.get();
    // Both sides are read in the type of the previous value, into locals with a start value where
    // the type needs one.
    switch (previous->GetType()) {
    case ZWORLD_VALUE_TEXT: {
        CText a, b;
        current->GetAsString(a, 0);
        previous->GetAsString(b, 0);
        // A missing text and an empty one count as the same.
        return TextOrEmpty(a) != TextOrEmpty(b);
    }
    case ZWORLD_VALUE_INTEGER: {
        int32_t a = 0, b = 0;
        current->GetAsInt(a, 0);
        previous->GetAsInt(b, 0);
        return a != b;
    }
    case ZWORLD_VALUE_FLAG: {
        bool a = false, b = false;
        current->GetAsBool(a, 0);
        previous->GetAsBool(b, 0);
        return a != b;
    }
    case ZWORLD_VALUE_FLOAT: {
        float a = 0, b = 0;
        current->GetAsFloat(a, 0);
        previous->GetAsFloat(b, 0);
        // Compared exactly, without tolerance; a NaN differs even from itself and so always counts
        // as a change.
        return a != b;
    }
    case ZWORLD_VALUE_VECTOR: {
        CVector3 a(0, 0, 0), b(0, 0, 0);
        current->GetAsVector(a, 0);
        previous->GetAsVector(b, 0);
        return !SameVector(a, b);
    }
    case ZWORLD_VALUE_ROTATION: {
        CQuaternion a, b;
        current->GetAsQuaternion(a, 0);
        previous->GetAsQuaternion(b, 0);
        return !SameQuaternion(a, b);
    }
    case ZWORLD_VALUE_MATRIX: {
        CMatrix4 a, b;
        current->GetAsMatrix(a, 0);
        previous->GetAsMatrix(b, 0);
        return !SameMatrix(a, b);
    }
    default:
        return true;
    }
}

// The left property's type decides: the other value is converted to it first, so swapping the
// operands can change the kind of comparison. An integer against a float compares as integers, a
// float against an integer as floats. A missing value or an unknown type gives plain not-equal,
// with no order.
uint32_t CProperty::Compare(const CProperty *other) const
{
    if (!other || !FCurrent || !other->FCurrent)
        return ZWORLD_COMPARE_NOT_EQUAL;
    const CValue *a = FCurrent.get();
    const CValue *b = other->FCurrent.get();
    switch (FType) {
    case ZWORLD_VALUE_TEXT: {
        CText x, y;
        a->GetAsString(x, 0);
        b->GetAsString(y, 0);
        return Order(TextOrEmpty(x), TextOrEmpty(y));
    }
    case ZWORLD_VALUE_INTEGER: {
        int32_t x = 0, y = 0;
        a->GetAsInt(x, 0);
        b->GetAsInt(y, 0);
        return Order(x, y);
    }
    case ZWORLD_VALUE_FLOAT: {
        float x = 0, y = 0;
        a->GetAsFloat(x, 0);
        b->GetAsFloat(y, 0);
        return Order(x, y);
    }
    case ZWORLD_VALUE_VECTOR: {
        CVector3 x(0, 0, 0), y(0, 0, 0);
        a->GetAsVector(x, 0);
        b->GetAsVector(y, 0);
        // Vectors and rotations are ordered by length alone, so (3, 0, 0) and (0, 0, 3) come out
        // equal. The square root is left out because squares of lengths keep the same order.
        return Order(SquaredLength(x), SquaredLength(y));
    }
    case ZWORLD_VALUE_ROTATION: {
        CQuaternion x, y;
        a->GetAsQuaternion(x, 0);
        b->GetAsQuaternion(y, 0);
        return Order(SquaredLength(x), SquaredLength(y));
    }
    case ZWORLD_VALUE_FLAG: {
        bool x = false, y = false;
        a->GetAsBool(x, 0);
        b->GetAsBool(y, 0);
        // Flags and matrices have no order, so neither less nor greater is reported.
        return x == y ? ZWORLD_COMPARE_EQUAL : ZWORLD_COMPARE_NOT_EQUAL;
    }
    case ZWORLD_VALUE_MATRIX: {
        CMatrix4 x, y;
        a->GetAsMatrix(x, 0);
        b->GetAsMatrix(y, 0);
        return SameMatrix(x, y) ? ZWORLD_COMPARE_EQUAL : ZWORLD_COMPARE_NOT_EQUAL;
    }
    default:
        return ZWORLD_COMPARE_NOT_EQUAL;
    }
}

CProperty *CProperty::Clone() const
{
    // The clone of a view is another view on the same parent, not a separate copy of the value. A
    // negative component index becomes 0.
    if (FParent)
        return new CProperty(FType, FParent, FComponentIndex < 0 ? int16_t{0} : FComponentIndex);
    auto *clone = new CProperty(FType);
    // SetAll copies the three versions; Set then moves the copied current value to previous, so
    // the clone starts out unchanged even if this property had a pending change.
    clone->SetAll(this);
    clone->Set(this);
    return clone;
}

// ---------------------------------------------------------------------------
// Arithmetic

void CProperty::Combine(const CProperty *right, CProperty *&result, int op) const
{
    // The pointer is cleared without deleting what it held, so the caller must release an earlier
    // result first. It stays null if either value is missing or the left type is unknown;
    // otherwise the caller owns the new property.
    result = nullptr;
    if (!right || !FCurrent || !right->FCurrent)
        return;
    const CValue *a = FCurrent.get();
    const CValue *b = right->FCurrent.get();
    const uint32_t rightType = right->FType;
    // Flags count as scalars here. Text is in neither group, so the cases below treat it
    // separately.
    const bool rightScalar = rightType == ZWORLD_VALUE_INTEGER || rightType == ZWORLD_VALUE_FLAG ||
                             rightType == ZWORLD_VALUE_FLOAT;
    const bool rightCompound = rightType == ZWORLD_VALUE_ROTATION || rightType == ZWORLD_VALUE_MATRIX;

    switch (FType) {
    case ZWORLD_VALUE_TEXT: {
        result = NewResult(ZWORLD_VALUE_TEXT);
        // Adding joins the two texts, the right one converted if needed. The other three
        // operations keep the left text; the range test relies on their constants being
        // consecutive, from subtract to divide. Anything else leaves the new text as created.
        if (op == ZWORLD_COMBINE_ADD) {
            CText x, y;
            a->GetAsString(x, 0);
            b->GetAsString(y, 0);
            result->Set((TextOrEmpty(x) + TextOrEmpty(y)).c_str());
        } else if (op >= ZWORLD_COMBINE_SUBTRACT && op <= ZWORLD_COMBINE_DIVIDE) {
            result->Set(this);
        }
        return;
    }
    case ZWORLD_VALUE_FLAG: {
        bool x = false, y = false;
        a->GetAsBool(x, 0);
        b->GetAsBool(y, 0);
        bool value = false;
        // Add is or, subtract is and-not, and multiply and divide are both and. The local is a
        // bool so that Set picks its bool overload.
        if (op == ZWORLD_COMBINE_ADD)
            value = x || y;
        else if (op == ZWORLD_COMBINE_SUBTRACT)
            value = x && !y;
        else if (op == ZWORLD_COMBINE_MULTIPLY || op == ZWORLD_COMBINE_DIVIDE)
            value = x && y;
        result = NewResult(ZWORLD_VALUE_FLAG);
        result->Set(value);
        return;
    }
    case ZWORLD_VALUE_INTEGER:
    case ZWORLD_VALUE_FLOAT: {
        const bool leftInt = FType == ZWORLD_VALUE_INTEGER;
        if (rightType == ZWORLD_VALUE_VECTOR) {
            float x = 0;
            CVector3 y(0, 0, 0);
            a->GetAsFloat(x, 0);
            b->GetAsVector(y, 0);
            result = ScalarWithVector(x, y, op, FType);
            return;
        }
        // A rotation, a matrix or an unknown kind cannot combine with a number: the result has the
        // left type and stays as created.
        if (rightCompound || !IsValueKind(rightType)) {
            result = NewResult(FType);
            return;
        }
        // Stays in integers unless the right side is a float: 7 / 2 gives 3, but 7 / 2.0 goes on
        // to the float path below and gives 3.5. A flag on the right is read as an integer.
        if (leftInt && rightType != ZWORLD_VALUE_FLOAT) {
            int32_t x = 0, y = 0;
            a->GetAsInt(x, 0);
            b->GetAsInt(y, 0);
            int32_t value = 0;
            if (op == ZWORLD_COMBINE_ADD)
                value = WrapAdd(x, y);
            else if (op == ZWORLD_COMBINE_SUBTRACT)
                value = WrapSubtract(x, y);
            else if (op == ZWORLD_COMBINE_MULTIPLY)
                value = WrapMultiply(x, y);
            else if (op == ZWORLD_COMBINE_DIVIDE)
                value = WrapDivide(x, y);
            result = NewResult(ZWORLD_VALUE_INTEGER);
            result->Set(value);
            return;
        }
        float x = 0, y = 0, value = 0;
        a->GetAsFloat(x, 0);
        b->GetAsFloat(y, 0);
        CombineScalar(x, y, op, value);
        // The result is a float even when the left operand was an integer.
        result = NewResult(ZWORLD_VALUE_FLOAT);
        result->Set(value);
        return;
    }
    case ZWORLD_VALUE_VECTOR: {
        CVector3 x(0, 0, 0);
        a->GetAsVector(x, 0);
        CVector3 value(0, 0, 0);
        // A text on the right is read as a vector. Multiplying gives the dot product in x, with y
        // and z zero: (1, 2, 3) and (4, 5, 6) give (32, 0, 0). An operation without a branch
        // leaves the zero vector.
        if (rightType == ZWORLD_VALUE_TEXT || rightType == ZWORLD_VALUE_VECTOR) {
            CVector3 y(0, 0, 0);
            b->GetAsVector(y, 0);
            if (op == ZWORLD_COMBINE_ADD)
                x.Add(value, y);
            else if (op == ZWORLD_COMBINE_SUBTRACT)
                x.Subtract(value, y);
            else if (op == ZWORLD_COMBINE_MULTIPLY)
                value = CVector3(x.Dot(y), 0, 0);
        } else if (rightScalar) {
            // The scalar applies to each component alike: (1, 2, 3) + 1 gives (2, 3, 4).
            float y = 0;
            b->GetAsFloat(y, 0);
            if (op == ZWORLD_COMBINE_ADD)
                value = CVector3(x.x + y, x.y + y, x.z + y);
            else if (op == ZWORLD_COMBINE_SUBTRACT)
                value = CVector3(x.x - y, x.y - y, x.z - y);
            else if (op == ZWORLD_COMBINE_MULTIPLY)
                value = CVector3(x.x * y, x.y * y, x.z * y);
            else if (op == ZWORLD_COMBINE_DIVIDE)
                value = CVector3(x.x / y, x.y / y, x.z / y);
        } else if (rightCompound) {
            CMatrix4 m;
            b->GetAsMatrix(m, 0);
            value = TranslatedBy(x, m);
        }
        result = NewResult(ZWORLD_VALUE_VECTOR);
        result->Set(value);
        return;
    }
    case ZWORLD_VALUE_ROTATION: {
        CQuaternion q;
        a->GetAsQuaternion(q, 0);
        if (rightType == ZWORLD_VALUE_VECTOR) {
            CVector3 y(0, 0, 0), value(0, 0, 0);
            b->GetAsVector(y, 0);
            // Rotates the vector by way of a matrix. Other operations still produce a vector, but
            // a zero one, so the result type depends on the operand types and not on the
            // operation.
            if (op == ZWORLD_COMBINE_MULTIPLY) {
                CMatrix4 rotation;
                q.ToMatrix(rotation);
                value = TransformedPoint(rotation, y);
            }
            result = NewResult(ZWORLD_VALUE_VECTOR);
            result->Set(value);
            return;
        }
        CQuaternion value;
        // Only multiplication by a non-scalar value is computed, with the right side converted to
        // a quaternion. Any other case returns the default-constructed quaternion.
        if (op == ZWORLD_COMBINE_MULTIPLY && !rightScalar && IsValueKind(rightType)) {
            CQuaternion y;
            b->GetAsQuaternion(y, 0);
            q.Multiply(value, y);
        }
        result = NewResult(ZWORLD_VALUE_ROTATION);
        result->Set(value);
        return;
    }
    case ZWORLD_VALUE_MATRIX: {
        CMatrix4 m;
        a->GetAsMatrix(m, 0);
        if (rightType == ZWORLD_VALUE_VECTOR) {
            CVector3 y(0, 0, 0), value(0, 0, 0);
            b->GetAsVector(y, 0);
            // The vector is treated as a point, so the matrix's translation is applied too.
            if (op == ZWORLD_COMBINE_MULTIPLY)
                value = TransformedPoint(m, y);
            result = NewResult(ZWORLD_VALUE_VECTOR);
            result->Set(value);
            return;
        }
        CMatrix4 value;
        // As for rotations, only a product with a non-scalar is computed, this matrix on the left.
        // The order matters, since matrix products do not commute.
        if (op == ZWORLD_COMBINE_MULTIPLY && !rightScalar && IsValueKind(rightType)) {
            CMatrix4 y;
            b->GetAsMatrix(y, 0);
            m.Multiply(value, y);
        }
        result = NewResult(ZWORLD_VALUE_MATRIX);
        result->Set(value);
        return;
    }
    default:
        return;
    }
}
