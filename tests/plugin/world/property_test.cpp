/*
 * Builds properties from plain values or over bound variables and checks how they are set, reset,
 * viewed, compared and combined. The small builders give every table row a fresh property of one
 * kind. Comparison rows expect a bit mask; combination rows go through Combined and ResultText,
 * which join the result's kind number and its value in one string, so a row checks both at once.
 * Matrix products are read back as a matrix instead.
 */
#include "property.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>

namespace {

// The tests rely on SetAll setting the initial value along with the current one: a vector built as
// (1, 2, 3) and then Set to (1, 2, 4) still has 3 as its initial z.
std::unique_ptr<CProperty> IntProperty(int32_t value)
{
    auto p = std::make_unique<CProperty>(ZWORLD_VALUE_INTEGER);
    p->SetAll(value);
    return p;
}
std::unique_ptr<CProperty> FloatProperty(float value)
{
    auto p = std::make_unique<CProperty>(ZWORLD_VALUE_FLOAT);
    p->SetAll(value);
    return p;
}
std::unique_ptr<CProperty> BoolProperty(bool value)
{
    auto p = std::make_unique<CProperty>(ZWORLD_VALUE_FLAG);
    p->SetAll(value);
    return p;
}
std::unique_ptr<CProperty> TextProperty(const char *value)
{
    auto p = std::make_unique<CProperty>(ZWORLD_VALUE_TEXT);
    p->SetAll(value);
    return p;
}
std::unique_ptr<CProperty> VectorProperty(float x, float y, float z)
{
    auto p = std::make_unique<CProperty>(ZWORLD_VALUE_VECTOR);
    p->SetAll(CVector3(x, y, z));
    return p;
}
std::unique_ptr<CProperty> QuaternionProperty(float x, float y, float z, float w)
{
    auto p = std::make_unique<CProperty>(ZWORLD_VALUE_ROTATION);
    p->SetAll(CQuaternion(x, y, z, w));
    return p;
}
std::unique_ptr<CProperty> TranslationMatrixProperty(float x, float y, float z)
{
    auto p = std::make_unique<CProperty>(ZWORLD_VALUE_MATRIX);
    // Only the translation is filled in and the rest stays the identity, so a matrix built from
    // (10, 0, 0) takes (1, 2, 3) to (11, 2, 3).
    CMatrix4 m;
    m.SetTranslation(CVector3(x, y, z));
    p->SetAll(m);
    return p;
}

std::string ResultText(const CProperty *p)
{
    CText text;
    if (!p || !p->GetCurrentAsString(text))
        return "<null>";
    return p->GetType() == ZWORLD_VALUE_TEXT && !text ? "<none>" : std::to_string(p->GetType()) + ":" + *text;
}

std::string Combined(const CProperty &left, const CProperty &right, int op)
{
    // The pointer starts as a non-null address that is not a property, so each row depends on
    // Combine storing a pointer of its own here, whatever the operation.
    CProperty *result = reinterpret_cast<CProperty *>(&result);
    left.Combine(&right, result, op);
    // The result belongs to the caller. The owner frees it after the text has been made.
    std::unique_ptr<CProperty> owned(result);
    return ResultText(result);
}

} // namespace

// HasChanged measures the current value against the one before the last Set, not against the
// initial value.
TEST(Property, SetRecordsPreviousAndResetReturnsToInitial)
{
    int32_t variable = 3;
    CProperty p(&variable);
    EXPECT_FALSE(p.HasChanged());
    EXPECT_TRUE(p.Set(int32_t{3}));
    EXPECT_FALSE(p.HasChanged());
    EXPECT_TRUE(p.Set(int32_t{4}));
    EXPECT_TRUE(p.HasChanged());
    EXPECT_EQ(variable, 4);
    // Setting 4 over 4 makes the previous value 4 as well, so the change is gone although the
    // initial value is still 3.
    p.Set(int32_t{4});
    EXPECT_FALSE(p.HasChanged());
    p.Set(int32_t{9});
    // Set(9) left 4 as the previous value. Reset writes the initial 3 into the variable without
    // recording the 9, so the previous value is still 4 afterwards.
    p.Reset();
    EXPECT_EQ(variable, 3);
    int32_t previous = 0;
    EXPECT_TRUE(p.GetPreviousValue()->GetAsInt(previous, 0));
    EXPECT_EQ(previous, 4);
    EXPECT_EQ(p.GetFlags(), ZWORLD_PROPERTY_DEFAULT_FLAGS);
    EXPECT_EQ(p.GetComponentIndex(), -1);
    // Bits are switched one by one and the others are kept: 11 is 8 + 2 + 1, with bit 1 set, bit 4
    // clear, and 8 and 2 coming from the defaults.
    p.SetFlags(1, true);
    p.SetFlags(4, false);
    EXPECT_EQ(p.GetFlags(), 11);
}

// A flag and a vector read back through their own kinds and through the
// current value itself; each reading follows the bound variable.
TEST(Property, CurrentFlagsAndVectorsReadThroughTheirKinds)
{
    uint8_t flag = 1;
    // The type of the bound pointer selects the kind: a uint8_t makes a flag, not an integer.
    CProperty switchProperty(&flag);
    bool on = false;
    EXPECT_TRUE(switchProperty.GetCurrentAsBool(on));
    EXPECT_TRUE(on);
    flag = 0;
    EXPECT_TRUE(switchProperty.GetCurrentAsBool(on));
    EXPECT_FALSE(on);
    ASSERT_NE(switchProperty.GetCurrentValue(), nullptr);
    EXPECT_EQ(switchProperty.GetCurrentValue()->GetType(), ZWORLD_VALUE_FLAG);

    CVector3 place(1, 2, 3);
    CProperty placeProperty(&place);
    CVector3 read(0, 0, 0);
    EXPECT_TRUE(placeProperty.GetCurrentAsVector(read));
    EXPECT_EQ(read.y, 2.0f);
    place.z = 7;
    EXPECT_TRUE(placeProperty.GetCurrentAsVector(read));
    EXPECT_EQ(read.z, 7.0f);
    EXPECT_EQ(placeProperty.GetCurrentValue()->GetType(), ZWORLD_VALUE_VECTOR);
}

// The translation and rotation properties have no variable of their own; they read and write parts
// of the parent's matrix. The matrix is stored by rows, so the translation sits in elements 3, 7
// and 11.
TEST(Property, TransformViews)
{
    CMatrix4 local;
    CProperty transform(&local);
    CProperty translation(ZWORLD_VALUE_VECTOR, &transform, 0);
    CProperty rotation(ZWORLD_VALUE_ROTATION, &transform, 0);

    // The variable is the current value; the initial value stays.
    local.SetTranslation(CVector3(1, 2, 3));
    CMatrix4 read;
    EXPECT_TRUE(transform.GetCurrentAsMatrix(read));
    EXPECT_EQ(read.m[7], 2.0f);
    EXPECT_TRUE(transform.GetInitialAsMatrix(read));
    EXPECT_EQ(read.m[7], 0.0f);

    // SetAll on a view does not reach the parent: the matrix keeps the 1 written before, not 50.
    // Only Set writes through.
    translation.SetAll(CVector3(50, 50, 50));
    EXPECT_EQ(local.m[3], 1.0f);

    // This element is changed behind the property's back so that it differs from the stored
    // previous matrix, where it is still 1. After the Set below, the previous matrix must hold the
    // old translation 1, 2, 3 but not this 2.
    local.m[0] = 2.0f;
    EXPECT_TRUE(translation.Set(CVector3(4, 5, 6)));
    EXPECT_EQ(local.m[3], 4.0f);
    EXPECT_EQ(local.m[11], 6.0f);
    EXPECT_EQ(local.m[0], 2.0f);
    CMatrix4 previous;
    transform.GetPreviousValue()->GetAsMatrix(previous, 0);
    EXPECT_EQ(previous.m[3], 1.0f);
    EXPECT_EQ(previous.m[11], 3.0f);
    EXPECT_EQ(previous.m[0], 1.0f) << "only the translation column is copied";
    EXPECT_TRUE(translation.HasChanged());

    // Setting the rotation replaces the whole matrix.
    EXPECT_TRUE(rotation.Set(CQuaternion(0, 0, 0.70710678f, 0.70710678f)));
    EXPECT_EQ(local.m[3], 0.0f);
    // With z = w = 0.7071, a quarter turn about z, element 1 is 2(xy - wz) = -1.
    EXPECT_NEAR(local.m[1], -1.0f, 1e-6f);
    CQuaternion q;
    EXPECT_TRUE(rotation.GetCurrentAsQuaternion(q));
    EXPECT_NEAR(q.z, 0.70710678f, 1e-5f);

    // A cloned view looks at the same parent and the same component; the transform itself is not
    // cloned.
    std::unique_ptr<CProperty> clone(translation.Clone());
    EXPECT_EQ(clone->GetParent(), &transform);
    EXPECT_EQ(clone->GetComponentIndex(), 0);
}

TEST(Property, CompareTable)
{
    struct
    {
        std::unique_ptr<CProperty> a, b;
        // A mask: 1 is equal, 2 is unequal, and for ordered kinds 4 (greater) or 8 (less) is
        // added, giving 6 or 10. Flags and matrices have no order and stop at 2. Vectors go by
        // length, so (3, 4, 0) equals (0, 0, 5) and is less than (0, 0, 6). Text is
        // case-sensitive, so "B" comes before "a", and a missing text equals an empty one.
        uint32_t expected;
    } cases[] = {
        {IntProperty(5), FloatProperty(5.7f), 1},
        {FloatProperty(5.7f), IntProperty(5), 6},
        {IntProperty(2), IntProperty(3), 10},
        {VectorProperty(3, 4, 0), VectorProperty(0, 0, 5), 1},
        {VectorProperty(3, 4, 0), VectorProperty(0, 0, 6), 10},
        {BoolProperty(true), BoolProperty(false), 2},
        {TextProperty("b"), TextProperty("a"), 6},
        {TextProperty("B"), TextProperty("a"), 10},
        {TextProperty(nullptr), TextProperty(""), 1},
        {QuaternionProperty(0, 0, 0, 1), QuaternionProperty(0, 1, 0, 0), 1},
        {TranslationMatrixProperty(1, 0, 0), TranslationMatrixProperty(1, 0, 0), 1},
        {TranslationMatrixProperty(1, 0, 0), TranslationMatrixProperty(0, 0, 0), 2},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].a->Compare(cases[i].b.get()), cases[i].expected) << i;
    // A property of kind 3 compares as unequal, and so it also reports a change although nothing
    // was set.
    CProperty odd(3);
    EXPECT_EQ(odd.Compare(cases[0].b.get()), 2u);
    EXPECT_TRUE(odd.HasChanged());

    auto text = TextProperty(nullptr);
    EXPECT_FALSE(text->HasChanged()) << "a missing text reads as empty";
    auto v = VectorProperty(1, 2, 3);
    v->Set(CVector3(1, 2, 4));
    // The clone takes over the current (1, 2, 4) and the initial (1, 2, 3) but not the previous
    // value: the source has changed, the clone has not.
    std::unique_ptr<CProperty> clone(v->Clone());
    EXPECT_EQ(clone->Compare(v.get()), 1u);
    EXPECT_FALSE(clone->HasChanged());
    CVector3 initial(0, 0, 0);
    clone->GetInitialAsVector(initial);
    EXPECT_EQ(initial.z, 3.0f);
}

TEST(Property, CombineTable)
{
    // Sine and cosine of 45 degrees, so (0, 0, quarter, quarter) is a turn of 90 degrees about z.
    // It takes (1, 0, 0) to (0, 1, 0), and multiplied by itself it gives the half turn (0, 0, 1,
    // 0).
    const float quarter = 0.70710678f;
    struct
    {
        std::unique_ptr<CProperty> a, b;
        // 0 adds, 1 subtracts, 2 multiplies and 3 divides. Other codes still give a result of the
        // left kind: 0 for an integer, no text for a text. Some pairs read a code differently: a
        // vector is transformed by a matrix on its right under both 0 and 3.
        int op;
        // Integer division cuts toward zero, -7 / 2 giving -3, and by zero gives 0; overflow wraps
        // round, so INT32_MIN / -1 stays INT32_MIN. A float divided by zero gives 0 too, but a
        // vector gives infinities. A product of two vectors is their dot product in x: 4 + 10 + 18
        // = 32. An integer on the left gives way to a float on the right, 7 / 2.0 being 3.5.
        const char *expected;
    } cases[] = {
        {IntProperty(7), IntProperty(2), 0, "2:9"},
        {IntProperty(7), IntProperty(2), 1, "2:5"},
        {IntProperty(7), IntProperty(2), 2, "2:14"},
        {IntProperty(7), IntProperty(2), 3, "2:3"},
        {IntProperty(7), IntProperty(0), 3, "2:0"},
        {IntProperty(-7), IntProperty(2), 3, "2:-3"},
        {IntProperty(INT32_MIN), IntProperty(-1), 3, "2:-2147483648"},
        {IntProperty(INT32_MAX), IntProperty(1), 0, "2:-2147483648"},
        {IntProperty(INT32_MIN), IntProperty(-1), 2, "2:-2147483648"},
        {IntProperty(7), IntProperty(2), 9, "2:0"},
        {IntProperty(7), FloatProperty(2.0f), 3, "8:3.500000"},
        {IntProperty(2), VectorProperty(5, 6, 7), 0, "16:7.0000,8.0000,9.0000"},
        {IntProperty(2), VectorProperty(5, 6, 7), 1, "2:3"},
        {IntProperty(2), VectorProperty(5, 6, 7), 2, "16:0.0000,0.0000,0.0000"},
        {IntProperty(2), QuaternionProperty(0, 0, 0, 1), 0, "2:0"},
        {TextProperty("ab"), IntProperty(5), 0, "1:ab5"},
        {TextProperty("ab"), IntProperty(5), 2, "1:ab"},
        {TextProperty("ab"), IntProperty(5), 7, "<none>"},
        {TextProperty(nullptr), TextProperty("x"), 0, "1:x"},
        {FloatProperty(1.5f), TextProperty("2.25"), 0, "8:3.750000"},
        {FloatProperty(1.0f), FloatProperty(0.0f), 3, "8:0.000000"},
        {FloatProperty(1.5f), VectorProperty(5, 6, 7), 1, "8:3.500000"},
        {BoolProperty(true), BoolProperty(true), 1, "4:false"},
        {BoolProperty(true), BoolProperty(false), 1, "4:true"},
        {BoolProperty(false), BoolProperty(true), 0, "4:true"},
        {VectorProperty(1, 2, 3), VectorProperty(4, 5, 6), 2, "16:32.0000,0.0000,0.0000"},
        {VectorProperty(1, 2, 3), VectorProperty(4, 5, 6), 1, "16:-3.0000,-3.0000,-3.0000"},
        {VectorProperty(1, 2, 3), FloatProperty(2), 3, "16:0.5000,1.0000,1.5000"},
        {VectorProperty(1, 2, 3), FloatProperty(0), 3, "16:inf,inf,inf"},
        {VectorProperty(1, 2, 3), TranslationMatrixProperty(10, 20, 30), 0, "16:11.0000,22.0000,33.0000"},
        {VectorProperty(1, 2, 3), TranslationMatrixProperty(10, 20, 30), 3, "16:11.0000,22.0000,33.0000"},
        {TranslationMatrixProperty(10, 0, 0), VectorProperty(1, 2, 3), 2, "16:11.0000,2.0000,3.0000"},
        {TranslationMatrixProperty(10, 0, 0), VectorProperty(1, 2, 3), 0, "16:0.0000,0.0000,0.0000"},
        {QuaternionProperty(0, 0, quarter, quarter), VectorProperty(1, 0, 0), 2, "16:0.0000,1.0000,0.0000"},
        {QuaternionProperty(0, 0, quarter, quarter), QuaternionProperty(0, 0, quarter, quarter), 0,
         "32:0.0000,0.0000,0.0000,1.0000"},
        {QuaternionProperty(0, 0, quarter, quarter), QuaternionProperty(0, 0, quarter, quarter), 2,
         "32:0.0000,0.0000,1.0000,0.0000"},
        {QuaternionProperty(0, 0, quarter, quarter), IntProperty(1), 2, "32:0.0000,0.0000,0.0000,1.0000"},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(Combined(*cases[i].a, *cases[i].b, cases[i].op), cases[i].expected) << i;

    CProperty *result = nullptr;
    CProperty odd(3);
    // A left operand of kind 3 gives no result at all, unlike an unknown operation on a known
    // kind.
    odd.Combine(cases[0].b.get(), result, 0);
    EXPECT_EQ(result, nullptr);

    // The product of two matrices, left times right.
    auto m = TranslationMatrixProperty(1, 2, 3);
    auto n = TranslationMatrixProperty(4, 5, 6);
    m->Combine(n.get(), result, 2);
    ASSERT_NE(result, nullptr);
    CMatrix4 product;
    result->GetCurrentAsMatrix(product);
    // For pure translations the product adds the offsets: 1 + 4 = 5 in x and 3 + 6 = 9 in z.
    EXPECT_EQ(product.m[3], 5.0f);
    EXPECT_EQ(product.m[11], 9.0f);
    CMatrix4 initial;
    result->GetInitialAsMatrix(initial);
    EXPECT_EQ(initial.m[3], 0.0f) << "a result's initial value is the default";
    delete result;
}
