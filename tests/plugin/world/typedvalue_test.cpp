/*
 * Checks how typed values turn into text, read text back, convert between kinds and share storage.
 * Two tables drive CheckTextForms, which runs once in the default locale and once in one with a
 * decimal comma. The conversion test pushes each of seven source kinds into each of seven target
 * kinds and compares the printed results. The later tests cover what printing hides: component
 * indices, refusals, clamping, and values that read and write through another value or outside
 * memory. Results are mostly compared as text through TextOf, so a fault in the text form can show
 * up in several tests.
 */
#include "typedvalue.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <memory>

namespace {

std::string TextOf(const CValue &value)
{
    CText text;
    EXPECT_TRUE(value.GetAsString(text, 0));
    return text.value_or("<none>");
}

struct CTextFormCase
{
    const char *name;
    // A plain function pointer is enough because the lambdas capture nothing. Each call builds a
    // fresh value, so runs of the table share no state.
    std::unique_ptr<CValue> (*make)();
    const char *text;
};

// A single float prints with six decimals, the components of vectors, quaternions and matrices
// with four. The comma separates components, so the decimal mark has to stay a point.
const CTextFormCase TEXT_FORM_CASES[] = {
    {"int", [] { return std::unique_ptr<CValue>(new CIntValue(-7)); }, "-7"},
    {"boolTrue", [] { return std::unique_ptr<CValue>(new CBoolValue(true)); }, "true"},
    {"boolFalse", [] { return std::unique_ptr<CValue>(new CBoolValue(false)); }, "false"},
    {"float", [] { return std::unique_ptr<CValue>(new CFloatValue(1.5f)); }, "1.500000"},
    {"vector", [] { return std::unique_ptr<CValue>(new CVectorValue(CVector3(1, 2.5f, -3))); },
     "1.0000,2.5000,-3.0000"},
    {"quaternion", [] { return std::unique_ptr<CValue>(new CQuaternionValue(CQuaternion())); },
     "0.0000,0.0000,0.0000,1.0000"},
    {"matrix", [] { return std::unique_ptr<CValue>(new CMatrixValue()); },
     "1.0000,0.0000,0.0000,0.0000,0.0000,1.0000,0.0000,0.0000,0.0000,0.0000,1.0000,0.0000,0.0000,0.0000,0."
     "0000,1."
     "0000"},
    {"string", [] { return std::unique_ptr<CValue>(new CStringValue("a b")); }, "a b"},
};

// One text and what it must give when the same string value is read as an integer, a flag, a float
// and a vector.
struct CStringReadCase
{
    const char *text;
    int32_t asInt;
    bool asBool;
    float asFloat;
    CVector3 asVector;
};

// Each reading takes the longest number it can from the front and ignores the rest. "+3e2" is 3 as
// an integer, which stops at the "e", but 300 as a float. A blank after a comma is skipped, yet
// one before it ends the list, so "1 ,2" leaves y at 0. Integers clamp at the 32-bit limits, a
// float that is too large becomes infinity, and "nan" counts as no number. "TRUE" reads as true,
// while "1" does not.
const CStringReadCase STRING_READ_CASES[] = {
    {"TRUE", 0, true, 0.0f, {0, 0, 0}},
    {"yes", 0, false, 0.0f, {0, 0, 0}},
    {"1", 1, false, 1.0f, {1, 0, 0}},
    {"1.5, 2", 1, false, 1.5f, {1.5f, 2, 0}},
    {"  -12abc", -12, false, -12.0f, {-12, 0, 0}},
    {"+3e2", 3, false, 300.0f, {300, 0, 0}},
    {"1,2,3,4", 1, false, 1.0f, {1, 2, 3}},
    {"1 ,2", 1, false, 1.0f, {1, 0, 0}},
    {"99999999999", INT32_MAX, false, 99999999999.0f, {99999999999.0f, 0, 0}},
    {"-99999999999", INT32_MIN, false, -99999999999.0f, {-99999999999.0f, 0, 0}},
    {"1e99", 1, false, HUGE_VALF, {HUGE_VALF, 0, 0}},
    {"nan", 0, false, 0.0f, {0, 0, 0}},
    {"", 0, false, 0.0f, {0, 0, 0}},
};

// Uses only non-fatal checks, so it runs to its end and the locale test gets to restore the locale
// even after a mismatch.
void CheckTextForms()
{
    for (const auto &c : TEXT_FORM_CASES) {
        SCOPED_TRACE(c.name);
        auto value = c.make();
        EXPECT_EQ(TextOf(*value), c.text);
        // The text reads back into a value of the same kind unchanged.
        std::unique_ptr<CValue> back(CValue::Create(value->GetType()));
        EXPECT_TRUE(back->SetFromString(c.text, 0));
        EXPECT_EQ(TextOf(*back), c.text);
    }
    for (const auto &c : STRING_READ_CASES) {
        SCOPED_TRACE(c.text);
        CStringValue value(c.text);
        // The outputs start at values that the table does not expect, apart from the flag in the
        // "TRUE" row, so a getter that reports success without writing is noticed.
        int32_t i = 42;
        bool b = true;
        float f = 42;
        CVector3 v(9, 9, 9);
        EXPECT_TRUE(value.GetAsInt(i, 0));
        EXPECT_TRUE(value.GetAsBool(b, 0));
        EXPECT_TRUE(value.GetAsFloat(f, 0));
        EXPECT_TRUE(value.GetAsVector(v, 0));
        EXPECT_EQ(i, c.asInt);
        EXPECT_EQ(b, c.asBool);
        // This comparison allows a few units of rounding in the last place and still treats equal
        // infinities as equal, which the "1e99" row needs.
        EXPECT_FLOAT_EQ(f, c.asFloat);
        EXPECT_FLOAT_EQ(v.x, c.asVector.x);
        EXPECT_FLOAT_EQ(v.y, c.asVector.y);
        EXPECT_FLOAT_EQ(v.z, c.asVector.z);
    }
}

} // namespace

TEST(TypedValue, TextFormsAndReadings)
{
    CheckTextForms();
}

TEST(TypedValue, TextFormsIgnoreADecimalCommaLocale)
{
    // With a decimal comma, 2.5 would print as "2,5000" and look like two components. setlocale
    // returns null when the locale is not installed, and the assertion then ends the test before
    // anything has changed.
    const char *locale = std::setlocale(LC_ALL, "de_DE.UTF-8");
    ASSERT_NE(locale, nullptr) << "the dependency script generates de_DE.UTF-8";
    CheckTextForms();
    // The locale belongs to the whole process, so leaving it set would leak into tests that run
    // later.
    std::setlocale(LC_ALL, "C");
}

// Every source kind read as every kind with component index 1: the text form
// of the result, "!" first where the pair is refused (the target keeps its
// default). Compound targets start from their defaults.
TEST(TypedValue, ConversionMatrix)
{
    CMatrix4 translated;
    translated.SetTranslation(CVector3(4, 5, 6));
    std::unique_ptr<CValue> sources[] = {
        std::unique_ptr<CValue>(new CStringValue("1.5,2,3")),
        std::unique_ptr<CValue>(new CIntValue(3)),
        std::unique_ptr<CValue>(new CBoolValue(true)),
        std::unique_ptr<CValue>(new CFloatValue(-2.5f)),
        std::unique_ptr<CValue>(new CVectorValue(CVector3(1, 2, 3))),
        std::unique_ptr<CValue>(new CQuaternionValue(CQuaternion(0, 0, 0.6f, 0.8f))),
        std::unique_ptr<CValue>(new CMatrixValue(translated)),
    };
    // Rows are sources and columns are targets, both in the order string, integer, flag, float,
    // vector, quaternion, matrix. Index 1 picks y when a vector is read as a scalar, and places a
    // scalar in y of a vector: 3 becomes 0,3,0. A string source ignores the index and fills
    // missing components with 0, even on a matrix diagonal. The quaternion with z 0.6 and w 0.8
    // gives 1 - 2 * 0.36 = 0.28 and 2 * 0.6 * 0.8 = 0.96 in its matrix.
    const char *const expected[7][7] = {
        {"1.5,2,3", "1", "false", "1.500000", "1.5000,2.0000,3.0000", "1.5000,2.0000,3.0000,0.0000",
         "1.5000,2.0000,3.0000,0.0000,0.0000,0.0000,0.0000,0.0000,0.0000,0.0000,0.0000,0.0000,0.0000,0.0000,"
         "0.0000,0.0000"},
        {"3", "3", "true", "3.000000", "0.0000,3.0000,0.0000", "0.0000,3.0000,0.0000,1.0000",
         "1.0000,3.0000,0.0000,0.0000,0.0000,1.0000,0.0000,0.0000,0.0000,0.0000,1.0000,0.0000,0.0000,0.0000,"
         "0.0000,1.0000"},
        {"true", "1", "true", "1.000000", "0.0000,1.0000,0.0000", "0.0000,1.0000,0.0000,1.0000",
         "1.0000,1.0000,0.0000,0.0000,0.0000,1.0000,0.0000,0.0000,0.0000,0.0000,1.0000,0.0000,0.0000,0.0000,"
         "0.0000,1.0000"},
        {"-2.500000", "-2", "true", "-2.500000", "0.0000,-2.5000,0.0000", "0.0000,-2.5000,0.0000,1.0000",
         "1.0000,-2.5000,0.0000,0.0000,0.0000,1.0000,0.0000,0.0000,0.0000,0.0000,1.0000,0.0000,0.0000,0.0000,"
         "0.0000,1.0000"},
        {"1.0000,2.0000,3.0000", "2", "true", "2.000000", "1.0000,2.0000,3.0000",
         "!0.0000,0.0000,0.0000,1.0000",
         "1.0000,0.0000,0.0000,1.0000,0.0000,1.0000,0.0000,2.0000,0.0000,0.0000,1.0000,3.0000,0.0000,0.0000,"
         "0.0000,1.0000"},
        {"0.0000,0.0000,0.6000,0.8000", "0", "false", "0.000000", "!0.0000,0.0000,0.0000",
         "0.0000,0.0000,0.6000,0.8000",
         "0.2800,-0.9600,0.0000,0.0000,0.9600,0.2800,0.0000,0.0000,0.0000,0.0000,1.0000,0.0000,0.0000,0.0000,"
         "0.0000,1.0000"},
        {"1.0000,0.0000,0.0000,4.0000,0.0000,1.0000,0.0000,5.0000,0.0000,0.0000,1.0000,6.0000,0.0000,0.0000,"
         "0.0000,1.0000",
         "0", "false", "0.000000", "4.0000,5.0000,6.0000", "0.0000,0.0000,0.0000,1.0000",
         "1.0000,0.0000,0.0000,4.0000,0.0000,1.0000,0.0000,5.0000,0.0000,0.0000,1.0000,6.0000,0.0000,0.0000,"
         "0.0000,1.0000"},
    };
    // One bit per kind, in the column order of the table above, so t selects both the target's
    // code and its expected text.
    const uint32_t codes[] = {1, 2, 4, 8, 16, 32, 64};
    for (int s = 0; s < 7; ++s)
        for (int t = 0; t < 7; ++t) {
            std::unique_ptr<CValue> result(CValue::Create(codes[t]));
            bool done = false;
            switch (codes[t]) {
            case ZWORLD_VALUE_TEXT: {
                CText x;
                done = sources[s]->GetAsString(x, 1);
                // A source without text is passed on as a null pointer, which a string value
                // accepts as "no text".
                result->SetFromString(x ? x->c_str() : nullptr, 0);
                break;
            }
            case ZWORLD_VALUE_INTEGER: {
                int32_t x = 0;
                done = sources[s]->GetAsInt(x, 1);
                result->SetFromInt(x, 0);
                break;
            }
            case ZWORLD_VALUE_FLAG: {
                bool x = false;
                done = sources[s]->GetAsBool(x, 1);
                result->SetFromBool(x, 0);
                break;
            }
            case ZWORLD_VALUE_FLOAT: {
                float x = 0;
                done = sources[s]->GetAsFloat(x, 1);
                result->SetFromFloat(x, 0);
                break;
            }
            case ZWORLD_VALUE_VECTOR: {
                // Starts from the target's default, because a scalar source writes just one
                // component and a refused read writes none. The default is then what the table
                // shows after "!".
                CVector3 x(0, 0, 0);
                done = sources[s]->GetAsVector(x, 1);
                result->SetFromVector(x, 0);
                break;
            }
            case ZWORLD_VALUE_ROTATION: {
                CQuaternion x;
                done = sources[s]->GetAsQuaternion(x, 1);
                result->SetFromQuaternion(x, 0);
                break;
            }
            default: {
                CMatrix4 x;
                done = sources[s]->GetAsMatrix(x, 1);
                result->SetFromMatrix(x, 0);
                break;
            }
            }
            std::string shown = done ? "" : "!";
            shown += TextOf(*result);
            EXPECT_EQ(shown, expected[s][t]) << "source " << s << " target " << t;
            // The target's setter gives what the source's getter gave.
            std::unique_ptr<CValue> set(CValue::Create(codes[t]));
            sources[s]->AssignTo(set.get(), 1);
            if (done) {
                EXPECT_EQ(TextOf(*set), TextOf(*result)) << "source " << s << " target " << t;
            }
        }
}

// Four decimals can be off by half of the last digit, hence the tolerance of 0.00005. Element 1 is
// -5.76544 and prints as -5.7654. The values run from -7 to about 11.5, so both signs are covered.
TEST(TypedValue, MatrixTextRoundTripsToFourDecimals)
{
    CMatrixValue value;
    CMatrix4 m;
    for (int i = 0; i < 16; ++i)
        m.m[i] = static_cast<float>(i) * 1.23456f - 7.0f;
    value.SetFromMatrix(m, 0);
    CMatrixValue back;
    EXPECT_TRUE(back.SetFromString(TextOf(value).c_str(), 0));
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(back.Stored().m[i], m.m[i], 0.00005f);
}

TEST(TypedValue, ScalarConversions)
{
    // Conversion drops the fraction toward zero, so -2.75 gives -2 and not -3. Values beyond the
    // 32-bit range clamp to its ends and NaN gives 0. A bare cast would be undefined behaviour for
    // these, so the range has to be tested before casting.
    struct
    {
        float value;
        int32_t truncated;
    } const cases[] = {{2.75f, 2},
                       {-2.75f, -2},
                       {3e9f, INT32_MAX},
                       {-3e9f, INT32_MIN},
                       {std::numeric_limits<float>::quiet_NaN(), 0},
                       {HUGE_VALF, INT32_MAX}};
    for (const auto &c : cases) {
        CFloatValue value(c.value);
        int32_t out = 99;
        EXPECT_TRUE(value.GetAsInt(out, 0));
        EXPECT_EQ(out, c.truncated) << c.value;
    }
    CIntValue seven(7);
    bool flag = false;
    float f = 0;
    EXPECT_TRUE(seven.GetAsBool(flag, 0));
    EXPECT_TRUE(seven.GetAsFloat(f, 0));
    EXPECT_TRUE(flag);
    EXPECT_EQ(f, 7.0f);
    CBoolValue yes(true);
    int32_t i = 0;
    EXPECT_TRUE(yes.GetAsInt(i, 0));
    EXPECT_EQ(i, 1);
}

TEST(TypedValue, ComponentIndicesAndCompoundConversions)
{
    CVectorValue vector(CVector3(1, 2, 3));
    EXPECT_TRUE(vector.SetFromInt(5, 1));
    EXPECT_EQ(vector.Stored().y, 5.0f);
    EXPECT_EQ(vector.Stored().x, 1.0f);
    // An index past the last component falls back to component 0 and does not wrap: 7 modulo 3
    // would have hit y, but x changes.
    EXPECT_TRUE(vector.SetFromInt(8, 7));
    EXPECT_EQ(vector.Stored().x, 8.0f);
    EXPECT_EQ(vector.Stored().z, 3.0f);

    // Vector and quaternion refuse each other.
    EXPECT_FALSE(vector.SetFromQuaternion(CQuaternion(0.5f, 0.5f, 0.5f, 0.5f), 0));
    EXPECT_EQ(vector.Stored().x, 8.0f);
    CQuaternion q(1, 2, 3, 4);
    // A refused read must leave the caller's variable alone, so q keeps its x of 1.
    EXPECT_FALSE(vector.GetAsQuaternion(q, 0));
    EXPECT_EQ(q.x, 1.0f);

    CMatrixValue matrix;
    CMatrix4 rotated;
    rotated.SetRotationX(0.5f, 2);
    matrix.SetFromMatrix(rotated, 0);
    // A vector replaces just the translation, elements 3, 7 and 11 of the row-major matrix, and
    // the rotation stays. A quaternion, set further down, replaces the translation too and brings
    // element 3 back to 0.
    EXPECT_TRUE(matrix.SetFromVector(CVector3(4, 5, 6), 0));
    for (int i = 0; i < 16; ++i) {
        const float expected = i == 3 ? 4.0f : i == 7 ? 5.0f : i == 11 ? 6.0f : rotated.m[i];
        EXPECT_EQ(matrix.Stored().m[i], expected) << i;
    }
    EXPECT_TRUE(matrix.SetFromQuaternion(CQuaternion(0, 0, 0, 1), 0));
    EXPECT_TRUE(matrix.Stored().m[3] == 0.0f && matrix.Stored().m[0] == 1.0f && matrix.Stored().m[1] == 0.0f);
    EXPECT_TRUE(matrix.SetFromFloat(9.0f, 6));
    EXPECT_EQ(matrix.Stored().m[6], 9.0f);
    EXPECT_TRUE(matrix.SetFromFloat(2.0f, 16));
    EXPECT_EQ(matrix.Stored().m[0], 2.0f);

    // A string without text reads as each kind's default.
    CStringValue none;
    // Both outputs start away from their defaults, so the checks prove that the read wrote w 1 and
    // a diagonal of 1 and did not merely skip them.
    CQuaternion nq(5, 5, 5, 5);
    CMatrix4 nm;
    nm.m[5] = 3;
    EXPECT_TRUE(none.GetAsQuaternion(nq, 0));
    EXPECT_TRUE(none.GetAsMatrix(nm, 0));
    EXPECT_EQ(nq.w, 1.0f);
    EXPECT_EQ(nm.m[5], 1.0f);
    // Reading a string value without text succeeds and clears what the caller held. Success
    // therefore does not mean that there is text to use.
    CText held = std::string("old");
    EXPECT_TRUE(none.GetAsString(held, 0));
    EXPECT_FALSE(held.has_value());
    // Three numbers make a quaternion with w 0.
    CStringValue three("1,2,3");
    EXPECT_TRUE(three.GetAsQuaternion(nq, 0));
    EXPECT_EQ(nq.w, 0.0f);
    // A null text is refused except by a string value.
    CIntValue i(4);
    EXPECT_FALSE(i.SetFromString(nullptr, 0));
    CStringValue s("x");
    EXPECT_TRUE(s.SetFromString(nullptr, 0));
    EXPECT_FALSE(s.Stored().has_value());
}

TEST(TypedValue, FactoriesCompatibilityAndBase)
{
    // None of these codes names a kind: no bit, two bits joined, and the bit after the last kind.
    // The factory answers with null, so callers must test its result.
    for (uint32_t code : {0u, 3u, 128u}) {
        EXPECT_EQ(CValue::Create(code), nullptr);
        EXPECT_EQ(CValue::Create(code, nullptr, false), nullptr);
    }
    const uint32_t codes[] = {1, 2, 4, 8, 16, 32, 64};
    // Bit masks of the codes each kind is compatible with; 127 is all seven. This is stricter than
    // being convertible: a vector's mask is 81, and 81 & 2 is 0, so it is not compatible with an
    // integer, although the conversion test reads an integer from it. A combined code such as 3 is
    // rejected even by kinds with the full mask.
    const uint32_t compatible[] = {127, 127, 127, 127, 1 | 16 | 64, 1 | 32 | 64, 1 | 16 | 32 | 64};
    for (int k = 0; k < 7; ++k) {
        std::unique_ptr<CValue> value(CValue::Create(codes[k]));
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->GetType(), codes[k]);
        for (uint32_t other : codes)
            EXPECT_EQ(value->IsCompatible(other), (compatible[k] & other) != 0) << codes[k] << " " << other;
        EXPECT_FALSE(value->IsCompatible(3));
    }
    // The base class refuses both reading and writing, so a kind supports just the conversions
    // that it overrides.
    CValue base;
    int32_t out = 0;
    EXPECT_FALSE(base.GetAsInt(out, 0));
    EXPECT_FALSE(base.SetFromInt(1, 0));
    EXPECT_FALSE(CValue::Assign(nullptr, &base));

    CFloatValue source(2.5f);
    // The new value starts from the source's datum converted to its own kind, here 2.5 cut to 2.
    std::unique_ptr<CValue> copy(CValue::Create(ZWORLD_VALUE_INTEGER, &source, false));
    EXPECT_TRUE(copy->GetAsInt(out, 0));
    EXPECT_EQ(out, 2);
    CIntValue target;
    EXPECT_TRUE(CValue::Assign(&target, &source));
    EXPECT_EQ(target.Stored(), 2);
    EXPECT_TRUE(source.AssignTo(&target, 0));
}

TEST(TypedValue, ExternalStorageAndLinks)
{
    CMatrix4 node;
    CMatrixValue matrix;
    EXPECT_EQ(matrix.GetExternalStorage(), nullptr);
    // The matrix keeps the address and not a copy, so node has to outlive the binding.
    matrix.SetExternalStorage(&node);
    EXPECT_EQ(matrix.GetExternalStorage(), &node);
    // Links the vector to the matrix, which itself works on node. The translation is set after
    // this line and still read correctly, so the link fetches at each call.
    CVectorValue translation(&matrix, true);
    node.SetTranslation(CVector3(1, 2, 3));
    CVector3 t(0, 0, 0);
    EXPECT_TRUE(translation.GetAsVector(t, 0));
    EXPECT_EQ(t.y, 2.0f);
    // Marks an element outside the translation, to show that writing through the link leaves the
    // rest of the matrix alone.
    node.m[0] = 5.0f;
    EXPECT_TRUE(translation.SetFromVector(CVector3(7, 8, 9), 0));
    EXPECT_EQ(node.m[3], 7.0f);
    EXPECT_EQ(node.m[11], 9.0f);
    EXPECT_EQ(node.m[0], 5.0f);
    // A scalar linked to one element through the link index.
    CFloatValue element(&matrix, true);
    EXPECT_EQ(element.GetLinkIndex(), 0);
    // Element 7 is row 1, column 3, the y of the translation, which holds the 8 written above. The
    // link index selects the element: the later write passes index 0 and still lands in element 7.
    element.SetLinkIndex(7);
    EXPECT_EQ(element.GetLinkIndex(), 7);
    float f = 0;
    EXPECT_TRUE(element.GetAsFloat(f, 0));
    EXPECT_EQ(f, 8.0f);
    EXPECT_TRUE(element.SetFromInt(4, 0));
    EXPECT_EQ(node.m[7], 4.0f);
    // Chained links apply each step's conversion.
    CStringValue text(&translation, true);
    // The text reads the vector, which reads the matrix, which reads node. The middle number is 4
    // and not 8 because the linked float has just written there.
    EXPECT_EQ(TextOf(text), "7.0000,4.0000,9.0000");
    // Unbinding returns to the own storage, which kept its old datum.
    matrix.SetExternalStorage(nullptr);
    EXPECT_EQ(matrix.GetExternalStorage(), nullptr);
    // While bound, the writes went to node, whose element 0 is 5. The matrix's own storage still
    // has its initial 1.
    EXPECT_EQ(matrix.Stored().m[0], 1.0f);
}
