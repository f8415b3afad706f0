/*
 * Exercises the registry of a codec parameter list: hooks that call attached handlers, and named
 * variables that are read and written through nodes. Each test gets a fresh list from the fixture,
 * which also empties the shared call log. The callbacks append their context number to that log,
 * so the order and number of calls can be compared as strings. Most operations here return 0 for
 * success and 1 for refusal.
 */
#include "codecparams.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The callbacks are plain functions that receive only a context number and a node, so the log has
// to be global. Tests clear it between steps to see just the calls of the next one.
std::vector<std::string> gCalls;

void Record(uintptr_t context, CodecListNode *)
{
    gCalls.push_back("call " + std::to_string(context));
}

void RecordRemoval(uintptr_t context, CodecListNode *)
{
    gCalls.push_back("removed " + std::to_string(context));
}

class ParamListTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        gCalls.clear();
        FList = CreateCodecParamList();
        // A fatal assertion, because the next line dereferences the list.
        ASSERT_NE(FList, nullptr);
        FRegistry = FList->Registry;
    }
    void TearDown() override { DestroyCodecParamList(FList); }

    CodecParamList *FList = nullptr;
    CodecParamRegistry *FRegistry = nullptr;
};

} // namespace

TEST_F(ParamListTest, HooksCallHandlersByPriorityThenAttachmentOrder)
{
    CodecListNode *hook = AddHook(FRegistry, "post encode");
    EXPECT_EQ(FireHook(hook), 0);
    EXPECT_TRUE(gCalls.empty());
    CodecListNode *a = AddHandler(FRegistry, "a", Record, RecordRemoval, 1);
    CodecListNode *b = AddHandler(FRegistry, "b", Record, nullptr, 2);
    CodecListNode *c = AddHandler(FRegistry, "c", Record, nullptr, 3);
    ASSERT_EQ(AttachHandler(hook, a, 5), 0);
    ASSERT_EQ(AttachHandler(hook, b, 5), 0);
    ASSERT_EQ(AttachHandler(hook, c, 9), 0);
    EXPECT_EQ(FireHook(hook), 0);
    // The higher priority, 9, goes first although it was attached last; the two handlers at 5 keep
    // their order of attachment.
    EXPECT_EQ(gCalls, (std::vector<std::string>{"call 3", "call 1", "call 2"}));

    gCalls.clear();
    // Disabling skips the handler but keeps its attachment: after EnableHandler below, it is
    // called again without a new AttachHandler.
    DisableHandler(c);
    FireHook(hook);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"call 1", "call 2"}));
    DisableHook(hook);
    EXPECT_EQ(FireHook(hook), 1);
    EnableHook(hook);
    EnableHandler(c);

    gCalls.clear();
    EXPECT_EQ(DetachHandler(hook, b), 0);
    // The link is already gone, so a second detach is refused. The handler itself stays
    // registered.
    EXPECT_EQ(DetachHandler(hook, b), 1);
    // This handler is still attached when it is removed. Its removal callback runs with context 1,
    // and the hook must drop it too, as the next firing shows.
    EXPECT_EQ(RemoveHandler(FRegistry, a), 0);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"removed 1"}));
    gCalls.clear();
    FireHook(hook);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"call 3"}));
    // Removing the hook leaves no link behind on the handler's side.
    EXPECT_EQ(RemoveHook(FRegistry, hook), 0);
    EXPECT_EQ(FindHook(FRegistry, "post encode"), nullptr);
    EXPECT_EQ(AttachHandler(AddHook(FRegistry, "again"), c, 1), 0);
    EXPECT_EQ(FireHook(nullptr), 1);
}

TEST_F(ParamListTest, HandlerAccessors)
{
    CodecListNode *handler = AddHandler(FRegistry, "h", Record, nullptr, 4);
    EXPECT_EQ(FindHandler(FRegistry, "h"), handler);
    EXPECT_EQ(GetHandlerCallback(handler), &Record);
    EXPECT_EQ(GetHandlerContext(handler), 4u);
    EXPECT_EQ(SetHandlerContext(handler, 8), 0);
    EXPECT_EQ(SetHandlerCallback(handler, RecordRemoval), 0);
    EXPECT_EQ(GetHandlerContext(handler), 8u);
    // A null node is tolerated: the getters give null or 0 and the setter returns 1. A context of
    // 0 therefore does not tell a null node from a handler whose context is 0.
    EXPECT_EQ(GetHandlerCallback(nullptr), nullptr);
    EXPECT_EQ(GetHandlerContext(nullptr), 0u);
    EXPECT_EQ(SetHandlerContext(nullptr, 1), 1);
    // Removed at destruction with its removal callback (none here).
}

TEST_F(ParamListTest, VariablesCopyByKind)
{
    CodecListNode *rate = AddConstantU16(FRegistry, 8000, "rate");
    uint16_t value16 = 0;
    EXPECT_EQ(GetVariable(rate, &value16), 0);
    EXPECT_EQ(value16, 8000);
    uint16_t other = 1;
    // Constants refuse writes, and the stored 8000 must survive the attempt.
    EXPECT_EQ(SetVariable(rate, &other), 1);
    GetVariable(rate, &value16);
    EXPECT_EQ(value16, 8000);
    EXPECT_EQ(FindVariable(FRegistry, "Rate"), nullptr);
    EXPECT_EQ(FindVariable(FRegistry, "rate"), rate);

    float storage[3] = {1.0f, 2.0f, 3.0f};
    CodecListNode *array = AddArrayVariable(FRegistry, storage, CODEC_VAR_FLOAT, 3, "amplitudes");
    // The fourth element is a sentinel: a three-element variable must copy exactly three floats
    // and leave the 9 alone.
    float copy[4] = {0, 0, 0, 9};
    EXPECT_EQ(GetVariable(array, copy), 0);
    EXPECT_EQ(copy[2], 3.0f);
    EXPECT_EQ(copy[3], 9.0f);
    const float fresh[3] = {4, 5, 6};
    EXPECT_EQ(SetVariable(array, fresh), 0);
    // The variable refers to the caller's array, so setting it changes storage itself; that array
    // must outlive the variable's use.
    EXPECT_EQ(storage[1], 5.0f);
    CodecListNode *readOnly = AddReadOnlyArrayVariable(FRegistry, storage, CODEC_VAR_FLOAT, 3, "ro");
    EXPECT_EQ(SetVariable(readOnly, copy), 1);

    uint8_t block[5] = {1, 2, 3, 4, 5};
    // The block is registered with 3 of its 5 bytes, so the 4 in block[3] must not reach the copy.
    CodecListNode *blockNode = AddBlockVariable(FRegistry, block, 3, "block");
    uint8_t blockCopy[5] = {0, 0, 0, 0, 0};
    EXPECT_EQ(GetVariable(blockNode, blockCopy), 0);
    EXPECT_EQ(blockCopy[2], 3);
    EXPECT_EQ(blockCopy[3], 0);

    uint8_t flag = 1;
    CodecListNode *flagNode = AddVariable(FRegistry, &flag, CODEC_VAR_BYTE, "write flag");
    uint8_t zero = 0;
    EXPECT_EQ(SetVariable(flagNode, &zero), 0);
    EXPECT_EQ(flag, 0);

    CodecListNode *constant32 = AddConstantU32(FRegistry, 0x12345678u, "id");
    uint32_t value32 = 0;
    EXPECT_EQ(GetVariable(constant32, &value32), 0);
    EXPECT_EQ(value32, 0x12345678u);
    // An unknown type is accepted when the variable is added and refused only when it is read; the
    // node can still be removed normally.
    CodecListNode *bad = AddVariable(FRegistry, &flag, 11, "bad type");
    EXPECT_EQ(GetVariable(bad, &value32), 1);
    EXPECT_EQ(RemoveVariable(FRegistry, bad), 0);
    EXPECT_EQ(FindVariable(FRegistry, "bad type"), nullptr);
}

TEST_F(ParamListTest, OperationTableReachesTheSameOperations)
{
    const CodecParamOps *ops = FList->Ops;
    CodecListNode *hook = ops->AddHook(FRegistry, "pre decode");
    CodecListNode *handler = ops->AddHandler(FRegistry, "x", Record, nullptr, 5);
    EXPECT_EQ(ops->AttachHandler(hook, handler, 1), 0);
    EXPECT_EQ(ops->FireHook(hook), 0);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"call 5"}));
    EXPECT_EQ(ops->FindHook(FRegistry, "pre decode"), hook);
    ops->Reserved7();
    // The constant is added while the first argument is evaluated, so it exists before the lookup
    // runs. A failed add passes a null registry instead.
    EXPECT_EQ(ops->FindVariable(ops->AddConstantU16(FRegistry, 1, "one") ? FRegistry : nullptr, "one") !=
                  nullptr,
              true);
}
