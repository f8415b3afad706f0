#include "expression.h"

#include "chunkwalker.h"
#include "movable.h"
#include "property.h"
#include "soundresource.h"
#include "world.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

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
    CProperty *speed = nullptr;
    CProperty *volume = nullptr;
};

float ValueOf(const std::unique_ptr<CProperty> &value)
{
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
        EXPECT_NEAR(ValueOf(EvaluateExpression(expression.get())), c.Value, 1e-5f) << c.Text;
        // Evaluation works on a copy: a second run gives the same.
        EXPECT_NEAR(ValueOf(EvaluateExpression(expression.get())), c.Value, 1e-5f) << c.Text;
    }
}

TEST(Expression, CompileErrors)
{
    CExpressionWorld w;
    const std::string longNumber(300, '7');
    const std::string longReference = "node:Head." + std::string(260, 'x');
    const struct
    {
        std::string Text;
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
        EXPECT_EQ(CompileExpression(&w.world, c.Text.c_str(), error), nullptr) << c.Text;
        EXPECT_EQ(error, c.Error) << c.Text;
    }
    int32_t error = 0;
    // 259 digits still make a number.
    EXPECT_NE(CompileExpression(&w.world, std::string(259, '1').c_str(), error), nullptr);
    EXPECT_EQ(CompileExpression(&w.world, nullptr, error), nullptr);
    EXPECT_EQ(error, 1);
}

TEST(Expression, ReferencesResolveByKind)
{
    CExpressionWorld w;
    int32_t error = -1;
    EXPECT_EQ(ResolveReference(&w.world, "node:Head.Speed", error), w.speed);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(ResolveReference(&w.world, "NODE:Head.speed", error), w.speed);
    EXPECT_EQ(ResolveReference(&w.world, "Head.Speed", error), w.speed);
    EXPECT_EQ(ResolveReference(&w.world, "sound:Voice.Volume", error), w.volume);
    // Without a kind a sound alone is never found.
    EXPECT_EQ(ResolveReference(&w.world, "Voice.Volume", error), nullptr);
    EXPECT_EQ(error, 4);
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
    EXPECT_EQ(EvaluateExpression(empty.get()), nullptr);
    EXPECT_EQ(ValueOf(EvaluateExpression(nullptr)), 0.0f);

    // Text set later compiles on first use; a bad text gives 0 and is
    // tried again after it was mended.
    CExpression later(&w.world);
    later.SetText("Head.Speed+");
    later.SetText("Head.Speed+(");
    EXPECT_EQ(ValueOf(EvaluateExpression(&later)), 0.0f);
    EXPECT_FALSE(later.IsCompiled());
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
    EXPECT_EQ(ValueOf(EvaluateExpression(&copy)), 25.0f);
}

TEST(Expression, ResultGoesToTheTarget)
{
    CExpressionWorld w;
    int32_t error = 0;
    std::unique_ptr<CExpression> expression = CompileExpression(&w.world, "Head.Speed*2", error);
    ASSERT_NE(expression, nullptr);
    EXPECT_EQ(expression->GetTarget(), nullptr);
    expression->SetTargetReference("node:Arm.Speed");
    CProperty *target = expression->GetTarget();
    ASSERT_NE(target, nullptr);
    expression->AssignResult(EvaluateExpression(expression.get()).get());
    float value = 0;
    ASSERT_TRUE(target->GetCurrentAsFloat(value));
    EXPECT_EQ(value, 6.0f);
    // A target that names nothing is looked for once and assigns nothing.
    expression->SetTargetReference("node:Nobody.Speed");
    EXPECT_EQ(expression->GetTarget(), nullptr);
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
    CExpressionEntry *a = list.Add(first.release());
    auto *second = new CExpression(&w.world);
    CExpressionEntry *b = list.Add(second);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_LT(a->Id, b->Id);
    EXPECT_EQ(list.FindByName("three"), a);
    EXPECT_EQ(list.FindByName("Three"), nullptr);
    EXPECT_EQ(list.FindByName(nullptr), nullptr);
    EXPECT_EQ(list.FindById(b->Id), b);
    EXPECT_EQ(list.FindById(0), nullptr);

    const std::vector<CWalkedChunk> chunks =
        WalkChunks(BytesWritten([&](CChunkStream &s) { EXPECT_TRUE(list.Write(s)); }));
    ASSERT_EQ(chunks.size(), 2u);
    const uint32_t ids[2] = {a->Id, b->Id};
    const char *texts[2] = {"1+2", ""};
    const char *names[2] = {"three", ""};
    CProperty *size = a->Expression->GetTarget();
    ASSERT_NE(size, nullptr);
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
