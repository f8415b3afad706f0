/*
 * Checks how a file name travels from one program instance to another. The arguments are joined
 * into one text, made absolute, tested for length and encoded as bytes ending in a zero. The
 * receiver collects bytes until that zero and passes each complete, non-empty text to its
 * callback. A lone zero is the empty text and triggers nothing.
 */
#include "smhandover.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>

TEST(HandOver, ArgumentsJoinWithSingleBlanks)
{
    const char *none[] = {"smorvanta"};
    const char *one[] = {"smorvanta", "/tmp/a b.orv"};
    const char *two[] = {"smorvanta", "/tmp/My", "Head.orv"};
    EXPECT_EQ(SMJoinArguments(1, none), "");
    EXPECT_EQ(SMJoinArguments(2, one), "/tmp/a b.orv");
    EXPECT_EQ(SMJoinArguments(3, two), "/tmp/My Head.orv");
}

TEST(HandOver, TextsArriveWholeAndTheEmptyOneDoesNothing)
{
    // Declared before the receiver, whose callback holds a reference to it.
    std::vector<std::string> opened;
    SMHandOverReceiver receiver([&](const std::string &text) { opened.push_back(text); });
    receiver.AddBytes(SMEncodeHandOver(""));
    EXPECT_TRUE(opened.empty());
    receiver.AddBytes(SMEncodeHandOver("/tmp/first.orv"));
    EXPECT_EQ(receiver.GetPending(), "");
    receiver.AddBytes(SMEncodeHandOver("/tmp/second.sol"));
    EXPECT_EQ(opened, (std::vector<std::string>{"/tmp/first.orv", "/tmp/second.sol"}));
}

TEST(HandOver, OverlongTextsAreRefusedNeverOverrun)
{
    std::vector<std::string> opened;
    SMHandOverReceiver receiver([&](const std::string &text) { opened.push_back(text); });
    std::string longest(SMHANDOVER_MAX_TEXT, 'a');
    receiver.AddBytes(SMEncodeHandOver(longest));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], longest);

    // The sender refuses a longer one...
    EXPECT_EQ(SMEncodeHandOver(longest + "b"), std::vector<uint8_t>{0});
    // ...and the receiver drops one that arrives anyway, keeping the next.
    std::vector<uint8_t> bytes(5000, 'x');
    // The zero ends the 5000 overlong bytes. Without it the next name would count as part of the
    // same text and be dropped with it.
    bytes.push_back(0);
    receiver.AddBytes(bytes);
    receiver.AddBytes(SMEncodeHandOver("/tmp/next.orv"));
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1], "/tmp/next.orv");
}

TEST(HandOver, ARelativeNameIsHandedOverAbsolute)
{
    const std::string here = std::filesystem::current_path().string();
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"rel.orv", here + "/rel.orv"},
        {"sub/My Head.orv", here + "/sub/My Head.orv"},
        {"/tmp/a b.orv", "/tmp/a b.orv"},
    };
    for (const auto &[text, handed] : cases)
        EXPECT_EQ(SMHandOverPath(text), handed) << text;
    EXPECT_TRUE(SMCanHandOver(std::string(SMHANDOVER_MAX_TEXT, 'a')));
    EXPECT_FALSE(SMCanHandOver(std::string(SMHANDOVER_MAX_TEXT + 1, 'a')));
    // A text with a zero inside cannot be handed over, since the receiver would take that zero for
    // its end.
    EXPECT_FALSE(SMCanHandOver(std::string("a\0b", 3)));
}
