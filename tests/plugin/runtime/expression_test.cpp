/*
 * Checks formulas over numbers and the properties of nodes and sounds: compiling, resolving
 * references, evaluating, assigning the result and writing the list. Compiling turns a text into
 * tokens or gives an error code; evaluating returns a new property that the caller owns. An
 * expression that was only given a text compiles when it is first evaluated. CExpressionWorld
 * supplies the named properties, and ValueOf unwraps a result. Random formulas are compared with
 * CReference, which works their values out separately, and the last tests try the nesting limit
 * and very long texts under a time limit.
 */
#include "expression.h"

#include "chunkwalker.h"
#include "movable.h"
#include "property.h"
#include "smtestsupport.h"
#include "soundresource.h"
#include "world.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Adds a float property to a node or sound, which takes it over; the returned pointer is only
// borrowed.
CProperty *AddFloat(CNamedItemList &owner, const char *name, float value)
{
    auto *property = new CProperty(ZWORLD_VALUE_FLOAT);
    property->SetName(name);
    property->SetAll(value);
    CNamedItem *item = property;
    owner.Add(item);
    return property;
}

// A world with a node Head (Speed 3, Size 10), a node Arm (Speed 4), a
// sound Voice (Volume 0.5) and a sound Arm (Speed 1).
struct CExpressionWorld
{
    // Arm is both a node and a sound, each with a Speed, so that a reference without a kind can be
    // ambiguous. Changing these names or values breaks the expected results and error codes of the
    // tests below.
    CExpressionWorld()
    {
        auto *head = new CMovable;
        head->SetName("Head");
        world.AddObject(head, nullptr);
        speed = AddFloat(*head, "Speed", 3.0f);
        AddFloat(*head, "Size", 10.0f);
        auto *arm = new CMovable;
        arm->SetName("Arm");
        world.AddObject(arm, nullptr);
        AddFloat(*arm, "Speed", 4.0f);
        auto *voice = new CSoundResource("Voice", nullptr);
        world.GetSoundList()->AddSound(voice);
        volume = AddFloat(*voice, "Volume", 0.5f);
        auto *armSound = new CSoundResource("Arm", nullptr);
        world.GetSoundList()->AddSound(armSound);
        AddFloat(*armSound, "Speed", 1.0f);
    }
    CWorld world;
    // Borrowed from Head and Voice, and valid only as long as the world is; tests compare resolved
    // references with these pointers.
    CProperty *speed = nullptr;
    CProperty *volume = nullptr;
};

float ValueOf(const std::unique_ptr<CProperty> &value)
{
    // A value that no case expects, so that a missing or unreadable result also fails the caller's
    // comparison.
    float f = -1e9f;
    EXPECT_TRUE(value && value->GetCurrentAsFloat(f));
    return f;
}

} // namespace

TEST(Expression, ArithmeticFollowsPrecedenceAndParentheses)
{
    CExpressionWorld w;
    const struct
    {
        // Among the less obvious cases, "5+" drops its trailing operator, "100." is a number, and
        // "2-3+4" is (2-3)+4 = 3, not 2-(3+4).
        const char *Text;
        float Value;
    } cases[] = {
        {"2+3*4", 14},
        {"(2+3)*4", 20},
        {"8-2-1", 5},
        {"8/4/2", 1},
        {"5+", 5},
        {"1.5*2", 3},
        {"((2))", 2},
        {"2*(3+(4-1))", 12},
        {"10-(2+3)-1", 4},
        {"2-3+4", 3},
        {"8*4/2", 16},
        {"7", 7},
        {"(1+2)*(3+4)", 21},
        {"Head.Speed*2+1", 7},
        {"node:Head.Size/node:Head.Speed*3", 10},
        {"sound:Voice.Volume*4", 2},
        {"100.", 100},
    };
    for (const auto &c : cases) {
        int32_t error = -1;
        std::unique_ptr<CExpression> expression = CompileExpression(&w.world, c.Text, error);
        ASSERT_NE(expression, nullptr) << c.Text << " error " << error;
        EXPECT_EQ(error, ZRUNTIME_EXPRESSION_OK) << c.Text;
        // A tolerance is needed for quotients such as 10 / 3 * 3, which need not come back to 10
        // exactly in floats.
        EXPECT_NEAR(ValueOf(EvaluateExpression(expression.get())), c.Value, 1e-5f) << c.Text;
        // Evaluation works on a copy: a second run gives the same.
        EXPECT_NEAR(ValueOf(EvaluateExpression(expression.get())), c.Value, 1e-5f) << c.Text;
    }
}

TEST(Expression, CompileErrors)
{
    CExpressionWorld w;
    // Both texts pass the limit of 259 characters, the reference with 10 + 260 = 270.
    const std::string longNumber(300, '7');
    const std::string longReference = "node:Head." + std::string(260, 'x');
    const struct
    {
        std::string Text;
        // The codes tell how far compiling got: 1 for text that cannot be read, 3 for an unknown
        // kind, 4 for an object that was not found, 5 for a property that is missing or ambiguous.
        // Signs before a number and spaces count as unreadable.
        int32_t Error;
    } cases[] = {
        {"-5", 1},
        {"5 + 3", 1},
        {"((1)", 1},
        {"1)", 1},
        {"1.2.3", 1},
        {"2(3)", 1},
        {"()", 1},
        {"Speed", 1},
        {"3 ", 1},
        {"1+*2", 1},
        {"mesh:Head.Speed", 3},
        {"node:Nobody.Speed", 4},
        {"Nobody.Speed", 4},
        {"sound:Nobody.Speed", 4},
        {"node:Head.Nope", 5},
        // A sound and a node of that name both have the property.
        {"Arm.Speed", 5},
        {"2*Head.Speed)", 1},
        // Tokens and references past 259 characters are refused whole.
        {longNumber, 1},
        {longReference, 1},
    };
    for (const auto &c : cases) {
        int32_t error = 0;
        // A failed compile returns no expression at all, so the error code is the only information
        // a caller gets.
        EXPECT_EQ(CompileExpression(&w.world, c.Text.c_str(), error), nullptr) << c.Text;
        EXPECT_EQ(error, c.Error) << c.Text;
    }
    int32_t error = 0;
    // 259 digits still make a number.
    EXPECT_NE(CompileExpression(&w.world, std::string(259, '1').c_str(), error), nullptr);
    // A null text is an error, unlike an empty one, which compiles to an expression without
    // tokens.
    EXPECT_EQ(CompileExpression(&w.world, nullptr, error), nullptr);
    EXPECT_EQ(error, 1);
}

TEST(Expression, ReferencesResolveByKind)
{
    CExpressionWorld w;
    int32_t error = -1;
    // The result is the property itself and not a copy, hence the comparison of pointers.
    EXPECT_EQ(ResolveReference(&w.world, "node:Head.Speed", error), w.speed);
    EXPECT_EQ(error, 0);
    // Upper and lower case make no difference in the kind or in the property's name.
    EXPECT_EQ(ResolveReference(&w.world, "NODE:Head.speed", error), w.speed);
    // Without a kind the name is looked up among the nodes; Head has no sound of the same name
    // that could make it ambiguous.
    EXPECT_EQ(ResolveReference(&w.world, "Head.Speed", error), w.speed);
    EXPECT_EQ(ResolveReference(&w.world, "sound:Voice.Volume", error), w.volume);
    // Without a kind a sound alone is never found.
    EXPECT_EQ(ResolveReference(&w.world, "Voice.Volume", error), nullptr);
    EXPECT_EQ(error, 4);
    // Neither text has the dot that parts the object from its property, so both are refused before
    // any lookup.
    for (const char *bad : {"", "HeadSpeed"}) {
        EXPECT_EQ(ResolveReference(&w.world, bad, error), nullptr);
        EXPECT_EQ(error, 1) << bad;
    }
}

TEST(Expression, EmptyAndUncompiledExpressions)
{
    CExpressionWorld w;
    int32_t error = -1;
    std::unique_ptr<CExpression> empty = CompileExpression(&w.world, "", error);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->GetFirstToken(), nullptr);
    // Two cases to keep apart: an expression without tokens gives no result, while a null
    // expression gives a property of value 0.
    EXPECT_EQ(EvaluateExpression(empty.get()), nullptr);
    EXPECT_EQ(ValueOf(EvaluateExpression(nullptr)), 0.0f);

    // Text set later compiles on first use; a bad text gives 0 and is
    // tried again after it was mended.
    CExpression later(&w.world);
    later.SetText("Head.Speed+");
    // Replaces the text before it. The trailing operator alone would be accepted, but the open
    // parenthesis makes the compile fail.
    later.SetText("Head.Speed+(");
    EXPECT_EQ(ValueOf(EvaluateExpression(&later)), 0.0f);
    EXPECT_FALSE(later.IsCompiled());
    // An expression that is not compiled takes no tokens and returns null.
    EXPECT_EQ(later.AddToken(ZRUNTIME_TOKEN_OPERAND, 0), nullptr);
    later.SetText("Head.Speed*Head.Speed");
    EXPECT_EQ(ValueOf(EvaluateExpression(&later)), 9.0f);
    EXPECT_TRUE(later.IsCompiled());
    // The value follows the property.
    w.speed->Set(5.0f);
    EXPECT_EQ(ValueOf(EvaluateExpression(&later)), 25.0f);

    // A copy carries the tokens only.
    later.SetName("square");
    CExpression copy(later);
    EXPECT_EQ(copy.GetText(), nullptr);
    EXPECT_EQ(copy.GetName(), nullptr);
    // The copied tokens refer to the same property, so the copy evaluates without a text.
    EXPECT_EQ(ValueOf(EvaluateExpression(&copy)), 25.0f);
}

TEST(Expression, ResultGoesToTheTarget)
{
    CExpressionWorld w;
    int32_t error = 0;
    std::unique_ptr<CExpression> expression = CompileExpression(&w.world, "Head.Speed*2", error);
    ASSERT_NE(expression, nullptr);
    EXPECT_EQ(expression->GetTarget(), nullptr);
    EXPECT_EQ(expression->GetTargetReference(), nullptr);
    // A reference is resolved when GetTarget is called; setting a new one has to drop the target
    // found before.
    expression->SetTargetReference("node:Arm.Speed");
    EXPECT_STREQ(expression->GetTargetReference(), "node:Arm.Speed");
    CProperty *target = expression->GetTarget();
    ASSERT_NE(target, nullptr);
    // The result lives only until the end of this statement, so AssignResult has to take the value
    // during the call. Speed 3 times 2 puts 6 into the Speed of node Arm.
    expression->AssignResult(EvaluateExpression(expression.get()).get());
    float value = 0;
    ASSERT_TRUE(target->GetCurrentAsFloat(value));
    EXPECT_EQ(value, 6.0f);
    // A target that names nothing is looked for once and assigns nothing.
    expression->SetTargetReference("node:Nobody.Speed");
    EXPECT_EQ(expression->GetTarget(), nullptr);
    // Without a target this has to return quietly.
    expression->AssignResult(EvaluateExpression(expression.get()).get());
}

TEST(Expression, ListFindsAndWritesItsExpressions)
{
    CExpressionWorld w;
    CExpressionList &list = w.world.GetExpressions();
    int32_t error = 0;
    std::unique_ptr<CExpression> first = CompileExpression(&w.world, "1+2", error);
    first->SetText("1+2");
    first->SetName("three");
    first->SetTargetReference("node:Head.Size");
    // The list takes over the expression, hence the release, and returns the entry that carries
    // its id.
    CExpressionEntry *a = list.Add(first.release());
    auto *second = new CExpression(&w.world);
    CExpressionEntry *b = list.Add(second);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_LT(a->Id, b->Id);
    EXPECT_EQ(list.FindByName("three"), a);
    // Names of expressions are compared with regard to case, unlike the property names in
    // references.
    EXPECT_EQ(list.FindByName("Three"), nullptr);
    EXPECT_EQ(list.FindByName(nullptr), nullptr);
    EXPECT_EQ(list.FindById(b->Id), b);
    EXPECT_EQ(list.FindById(0), nullptr);

    const std::vector<CWalkedChunk> chunks =
        WalkChunks(BytesWritten([&](CChunkStream &s) { EXPECT_TRUE(list.Write(s)); }));
    ASSERT_EQ(chunks.size(), 2u);
    const uint32_t ids[2] = {a->Id, b->Id};
    // The second expression has neither text nor name; both are written as empty strings so that
    // the number of fields stays the same.
    const char *texts[2] = {"1+2", ""};
    const char *names[2] = {"three", ""};
    CProperty *size = a->Expression->GetTarget();
    ASSERT_NE(size, nullptr);
    // The chunk stores the id of the target property, not the text of the reference; 0 stands for
    // no target.
    const uint32_t targets[2] = {size->GetId(), 0};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(chunks[i].Tag, "72EN");
        const std::vector<CWalkedChunk> inner = WalkChunks(chunks[i].Payload);
        ASSERT_EQ(inner.size(), 1u);
        EXPECT_EQ(inner[0].Tag, "7ESB");
        CFieldReader r(inner[0].Payload);
        EXPECT_EQ(r.U32(), ids[i]);
        EXPECT_EQ(r.String(), texts[i]);
        EXPECT_EQ(r.String(), names[i]);
        EXPECT_EQ(r.U32(), targets[i]);
        EXPECT_TRUE(r.AtEnd());
    }
}

namespace {

// Depth 2 around "1" gives "((1))". The depth must not be negative, as it is turned into an
// unsigned length.
std::string Nested(int depth, const std::string &inner)
{
    return std::string(static_cast<size_t>(depth), '(') + inner +
           std::string(static_cast<size_t>(depth), ')');
}

// Joins count copies of the term: "1", '+' and 3 give "1+1+1". A count below 1 still gives one
// term.
std::string Repeated(const std::string &term, char op, int count)
{
    std::string text = term;
    for (int i = 1; i < count; ++i)
        text += op + term;
    return text;
}

// An independent reading of the formulas made of numbers, operators and
// parentheses: each group's operators are combined by precedence, "/"
// first and "+" last, equal ones from left to right, in float arithmetic
// (a quotient by zero is zero, as in the property arithmetic).
class CReference
{
  public:
    // Keeps only a reference, so the text has to outlive the object.
    explicit CReference(const std::string &text) : FText(text) {}
    float Value() { return Group(); }

  private:
    // Reads operands and operators up to the closing parenthesis or the end, then reduces them. It
    // stops on the parenthesis and leaves it to the caller to step over. The text has to be well
    // formed: after a trailing operator the number would be empty and std::stof would throw.
    float Group()
    {
        std::vector<float> values;
        std::vector<char> operators;
        for (;;) {
            if (FText[FAt] == '(') {
                ++FAt;
                values.push_back(Group());
                ++FAt; // ")"
            } else {
                // At the end of the text this is npos; substr then cuts the length down to what is
                // left.
                const size_t end = FText.find_first_of("+-*/)", FAt);
                const std::string number = FText.substr(FAt, end - FAt);
                values.push_back(std::stof(number));
                FAt = end == std::string::npos ? FText.size() : end;
            }
            if (FAt >= FText.size() || FText[FAt] == ')')
                break;
            operators.push_back(FText[FAt++]);
        }
        // One pass for each operator in this order: "2-3+4" becomes -1 and 4 in the pass for "-",
        // then 3 in the pass for "+".
        for (const char op : {'/', '*', '-', '+'})
            for (size_t i = 0; i < operators.size();)
                if (operators[i] == op) {
                    const float a = values[i], b = values[i + 1];
                    // The result takes the left operand's place and i stays where it is, so an
                    // equal operator that follows uses it as its left operand: 8/4/2 becomes 2/2
                    // and then 1.
                    values[i] = op == '/'   ? (b == 0 ? 0.0f : a / b)
                                : op == '*' ? a * b
                                : op == '-' ? a - b
                                            : a + b;
                    // Operand and operator go together, which keeps the values one more than the
                    // operators until a single one is left.
                    values.erase(values.begin() + static_cast<std::ptrdiff_t>(i) + 1);
                    operators.erase(operators.begin() + static_cast<std::ptrdiff_t>(i));
                } else {
                    ++i;
                }
        return values[0];
    }

    // FAt is the read position shared by the nested Group calls, so each goes on where the one
    // inside it stopped.
    const std::string &FText;
    size_t FAt = 0;
};

// A random formula of up to the given depth over a few decimal numbers.
std::string RandomFormula(uint32_t &state, int depth)
{
    // A linear congruential generator whose state wraps at 32 bits. The low 8 bits are dropped
    // because they repeat after short periods. The caller keeps the state, so a fixed seed gives
    // the same formulas on each run.
    auto next = [&state](uint32_t n) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    };
    // There are no negative numbers, since the compiler refuses a sign before an operand.
    static const char *const numbers[] = {"1.5", "2", "3.25", "7", "0.1", "9", "4.75", "6"};
    std::string text;
    const uint32_t terms = 1 + next(5);
    for (uint32_t i = 0; i < terms; ++i) {
        if (i > 0)
            text += "+-*/"[next(4)];
        // At depth 0 only numbers are drawn, which ends the recursion; above it about one operand
        // in three is a group.
        if (depth > 0 && next(3) == 0)
            text += '(' + RandomFormula(state, depth - 1) + ')';
        else
            text += numbers[next(8)];
    }
    return text;
}

} // namespace

// Every operator meets the same two operands in the same roles as in the
// reduction by precedence: random formulas give its float values bit for bit.
TEST(Expression, ValuesMatchTheReductionByPrecedence)
{
    CExpressionWorld w;
    // The state is carried on through the loop, so the formulas differ from each other.
    uint32_t state = 62;
    for (int i = 0; i < 2000; ++i) {
        const std::string text = RandomFormula(state, 4);
        int32_t error = -1;
        std::unique_ptr<CExpression> expression = CompileExpression(&w.world, text.c_str(), error);
        ASSERT_NE(expression, nullptr) << text << " error " << error;
        const float expected = CReference(text).Value();
        // Comparing the bits also tells 0 from -0, so the order of the operations and their
        // rounding has to agree. A group such as (2-2) can make a divisor zero, which both sides
        // have to turn into a quotient of zero.
        EXPECT_EQ(std::bit_cast<uint32_t>(ValueOf(EvaluateExpression(expression.get()))),
                  std::bit_cast<uint32_t>(expected))
            << text;
    }
}

// Nesting up to the limit compiles; deeper formulas are refused with their
// own error, at once however deep they go.
TEST(Expression, NestingDeeperThanTheLimitIsRefused)
{
    CExpressionWorld w;
    // Stays in scope to the end of the test and so covers the whole loop.
    const SMTimeLimit limit("compiling deeply nested formulas", 120);
    const struct
    {
        int Depth;
        // The cases on both sides of ZRUNTIME_EXPRESSION_MAX_NESTING fix the exact limit; the much
        // deeper ones show that refusing does not depend on the depth.
        int32_t Error;
    } cases[] = {
        {1, ZRUNTIME_EXPRESSION_OK},
        {ZRUNTIME_EXPRESSION_MAX_NESTING, ZRUNTIME_EXPRESSION_OK},
        {ZRUNTIME_EXPRESSION_MAX_NESTING + 1, ZRUNTIME_EXPRESSION_TOO_DEEP},
        {10000, ZRUNTIME_EXPRESSION_TOO_DEEP},
        {1000000, ZRUNTIME_EXPRESSION_TOO_DEEP},
    };
    for (const auto &c : cases) {
        const std::string text = Nested(c.Depth, "2*3");
        int32_t error = -1;
        std::unique_ptr<CExpression> expression = CompileExpression(&w.world, text.c_str(), error);
        EXPECT_EQ(error, c.Error) << c.Depth;
        // The pointer and the error code have to agree: there is an expression exactly when the
        // code is OK.
        EXPECT_EQ(expression != nullptr, c.Error == ZRUNTIME_EXPRESSION_OK) << c.Depth;
        // Set as text, it evaluates to 0 and stays uncompiled.
        CExpression later(&w.world);
        later.SetText(text.c_str());
        // The formula inside the parentheses is 2*3, hence 6 when it compiles.
        EXPECT_EQ(ValueOf(EvaluateExpression(&later)), c.Error == ZRUNTIME_EXPRESSION_OK ? 6.0f : 0.0f)
            << c.Depth;
        EXPECT_EQ(later.IsCompiled(), c.Error == ZRUNTIME_EXPRESSION_OK) << c.Depth;
    }
}

// Long formulas, flat or nested up to the limit, compile and evaluate in
// time that follows their length.
TEST(Expression, LargeFormulasEvaluateInTimeProportionalToTheirText)
{
    CExpressionWorld w;
    const SMTimeLimit limit("evaluating formulas of a few hundred kilobytes", 120);
    const struct
    {
        const char *Name;
        std::string Text;
        // The values are exact. The sums run over whole numbers far below 2^24, which a float
        // holds without rounding. Each 8/4/2 is 1, so the differences give 1 - 29999 = -29998, and
        // each deep group is 2*3-5 = 1, so 500 of them give 500.
        float Value;
    } cases[] = {
        {"flat sum", Repeated("1", '+', 100000), 100000.0f},
        {"sum of products", Repeated("2*3", '+', 30000), 180000.0f},
        {"differences of quotients", Repeated("8/4/2", '-', 30000), -29998.0f},
        {"deep groups", Repeated(Nested(ZRUNTIME_EXPRESSION_MAX_NESTING, "2*3-5"), '+', 500), 500.0f},
        {"long deepest group", Nested(ZRUNTIME_EXPRESSION_MAX_NESTING - 1, Repeated("2*3", '+', 30000)),
         180000.0f},
    };
    for (const auto &c : cases) {
        int32_t error = -1;
        std::unique_ptr<CExpression> expression = CompileExpression(&w.world, c.Text.c_str(), error);
        ASSERT_NE(expression, nullptr) << c.Name << " error " << error;
        // The groups of "deep groups" stand side by side, each as deep as the limit allows, so the
        // limit counts open parentheses and not their total.
        EXPECT_EQ(ValueOf(EvaluateExpression(expression.get())), c.Value) << c.Name;
        EXPECT_EQ(ValueOf(EvaluateExpression(expression.get())), c.Value) << c.Name;
    }
}
