/*
 * Checks a string class with its stream form, and a tokeniser that splits text at separators. The
 * string has two empty states, no text and empty text, which differ in comparisons but have the
 * same length and the same saved bytes. Several tests compare with a default SMString to see which
 * state is left. Saved strings are a 2-byte length and the characters, and a failed load leaves
 * the string with no text.
 */
#include "smmemorystream.h"
#include "smstreambytes.h"
#include "smstring.h"
#include "smtokeniser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

TEST(String, EmptyFormsHaveNoTextAndTheSameStreamForm)
{
    SMString fromNothing;
    SMString fromNull(static_cast<const char *>(nullptr));
    SMString joinedEmpty("", "");
    SMString firstNone("abc", 0);
    for (const SMString *s : {&fromNothing, &fromNull, &joinedEmpty, &firstNone}) {
        EXPECT_STREQ(s->c_str(), "");
        EXPECT_EQ(s->Length(), 0);
        EXPECT_TRUE(*s == SMString());
        SMMemoryStream stream;
        s->SaveToStream(&stream);
        // The form is just the 16-bit length 0, so the difference between no text and empty text
        // is lost on saving.
        EXPECT_EQ(Bytes(stream), (std::vector<unsigned char>{0, 0}));
    }
}

TEST(String, EmptyTextIsNotEqualToNoText)
{
    SMString emptyText("");
    EXPECT_EQ(emptyText.Length(), 0);
    EXPECT_FALSE(emptyText == SMString());
    EXPECT_TRUE(emptyText != SMString());
    EXPECT_TRUE(emptyText == "");
    // Both sides have length 0, yet no text does not equal a given empty text.
    EXPECT_FALSE(SMString() == "");
    // A copy keeps the difference.
    SMString copy(emptyText);
    EXPECT_TRUE(copy == emptyText);
    SMMemoryStream stream;
    emptyText.SaveToStream(&stream);
    EXPECT_EQ(Bytes(stream), (std::vector<unsigned char>{0, 0}));
}

TEST(String, CompareRanksNullFirst)
{
    struct Case
    {
        const char *A;
        const char *B;
        int Expected;
    };
    // Null ranks before everything else, even before empty text. Bytes compare as unsigned, so
    // \xff (255) comes after 'a' (97); as a signed char it would be -1 and come first.
    const Case cases[] = {
        {nullptr, "a", -1}, {"a", nullptr, 1}, {nullptr, nullptr, 0}, {nullptr, "", -1}, {"a", "b", -1},
        {"b", "a", 1},      {"abc", "abc", 0}, {"ab", "abc", -1},     {"\xff", "a", 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(SMString::Compare(c.A, c.B), c.Expected)
            << (c.A ? c.A : "null") << " " << (c.B ? c.B : "null");
        // Only the sign of this result is relied on, so it is reduced to -1, 0 or 1 before the
        // comparison.
        int noCase = SMString::CompareNoCase(c.A, c.B);
        EXPECT_EQ(noCase < 0 ? -1 : (noCase > 0 ? 1 : 0), c.Expected);
    }
    EXPECT_EQ(SMString::CompareNoCase("abc", "ABC"), 0);
    EXPECT_LT(SMString::CompareNoCase("abc", "ABD"), 0);
    EXPECT_TRUE(SMString("Head.SOL").EqualsNoCase(SMString("head.sol")));
    EXPECT_FALSE(SMString("Head.SOL") == SMString("head.sol"));
}

TEST(String, ConstructorsAndConcatenation)
{
    EXPECT_STREQ(SMString(1.5, 2).c_str(), "1.50");
    EXPECT_STREQ(SMString(-42).c_str(), "-42");
    // A literal 0 could also be read as a null pointer; it has to be taken as a number.
    EXPECT_STREQ(SMString(0).c_str(), "0");
    EXPECT_STREQ(SMString("abcdef", 3).c_str(), "abc");
    // Asking for more characters than there are stops at the terminator.
    EXPECT_STREQ(SMString("ab", 10).c_str(), "ab");
    // A null part joins as if it were nothing.
    EXPECT_STREQ(SMString("ab", nullptr).c_str(), "ab");
    EXPECT_STREQ(SMString(nullptr, "cd").c_str(), "cd");
    SMString a("foo");
    SMString b("bar");
    EXPECT_STREQ((a + b).c_str(), "foobar");
    EXPECT_STREQ((a + "!").c_str(), "foo!");
    EXPECT_STREQ(("<" + a).c_str(), "<foo");
    EXPECT_STREQ(a.c_str(), "foo");
}

TEST(String, AppendAndAssign)
{
    SMString s;
    // Appending nothing succeeds and does not turn no text into empty text.
    EXPECT_TRUE(s.Append(nullptr));
    EXPECT_TRUE(s.Append(""));
    EXPECT_TRUE(s == SMString());
    EXPECT_TRUE(s += "ab");
    EXPECT_TRUE(s += SMString("cd"));
    EXPECT_STREQ(s.c_str(), "abcd");
    // Appending the string to itself survives the block moving.
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(s.Append(s.c_str()));
    // Six appends double the 4 characters six times: 4 * 64 = 256.
    EXPECT_EQ(s.Length(), 4 * 64);
    EXPECT_EQ(std::string(s.c_str()).substr(0, 8), "abcdabcd");
    // Assigning a part of itself.
    s = s.c_str() + 250;
    // Of 256 characters, 6 follow offset 250. That offset is 2 past a multiple of 4, so the rest
    // starts at 'c'. The source lies in the string's own block, which must not be released before
    // the copy is made.
    EXPECT_STREQ(s.c_str(), "cdabcd");
    SMString &same = s; // self-assignment on purpose, hidden from the warning
    s = same;
    EXPECT_STREQ(s.c_str(), "cdabcd");
    s = static_cast<const char *>(nullptr);
    EXPECT_TRUE(s == SMString());
}

TEST(String, SetLengthKeepsTheTextBeforeTheTerminator)
{
    SMString s("hello");
    // The length given includes the terminator, so 3 leaves room for two characters.
    EXPECT_TRUE(s.SetLength(3));
    EXPECT_STREQ(s.c_str(), "he");
    // Growing adds room but no text: the old terminator still ends it after "he".
    EXPECT_TRUE(s.SetLength(8));
    EXPECT_STREQ(s.c_str(), "he");
    EXPECT_FALSE(s.SetLength(-1));
    EXPECT_STREQ(s.c_str(), "he");
    // Zero leaves no room even for a terminator, and the string goes back to having no text.
    EXPECT_TRUE(s.SetLength(0));
    EXPECT_TRUE(s == SMString());
}

TEST(String, LowerCase)
{
    SMString s("MiXeD 12");
    // ToLower returns a changed copy, while LowerCase changes the string itself.
    SMString lower = s.ToLower();
    EXPECT_STREQ(lower.c_str(), "mixed 12");
    EXPECT_STREQ(s.c_str(), "MiXeD 12");
    s.LowerCase();
    EXPECT_STREQ(s.c_str(), "mixed 12");
    SMString empty;
    empty.LowerCase();
    EXPECT_TRUE(empty == SMString());
}

TEST(String, StreamRoundTrip)
{
    SMMemoryStream stream;
    SMString("abc").SaveToStream(&stream);
    // The terminator is not saved; the length counts the characters alone.
    EXPECT_EQ(Bytes(stream), (std::vector<unsigned char>{3, 0, 'a', 'b', 'c'}));
    SMString loaded("old");
    EXPECT_TRUE(loaded.LoadFromStream(&stream));
    EXPECT_STREQ(loaded.c_str(), "abc");
}

TEST(String, LongTextIsCutSoTheStreamStaysInStep)
{
    // 40000 is more than a signed 16-bit length can hold. The length written must match the
    // characters written after it, or the next string would be read from the wrong place.
    std::string text(40000, 'x');
    SMMemoryStream stream;
    EXPECT_TRUE(SMString(text.c_str()).SaveToStream(&stream));
    SMString("after").SaveToStream(&stream);
    // Two length fields of 2 bytes each, the cut text, and the 5 characters of "after".
    EXPECT_EQ(stream.GetSize(), 2 + SMString::SMSTRING_MAX_STREAM_LENGTH + 2 + 5);
    SMString first;
    SMString second;
    EXPECT_TRUE(first.LoadFromStream(&stream));
    EXPECT_TRUE(second.LoadFromStream(&stream));
    EXPECT_EQ(first.Length(), SMString::SMSTRING_MAX_STREAM_LENGTH);
    EXPECT_STREQ(second.c_str(), "after");
}

TEST(String, DamagedStreamFormLoadsEmpty)
{
    const std::vector<std::vector<unsigned char>> inputs = {
        {},                     // nothing
        {5},                    // half a length
        {0xFF, 0xFF, 'a', 'b'}, // negative length
        {5, 0, 'a', 'b'},       // short text
        {0x00, 0x80, 'a', 'b'}, // most negative length
    };
    for (const auto &input : inputs) {
        SMMemoryStream stream;
        stream.Write(input.data(), static_cast<int32_t>(input.size()));
        // Old text is put in first to show that a failed load clears it.
        SMString s("old");
        EXPECT_FALSE(s.LoadFromStream(&stream));
        EXPECT_TRUE(s == SMString());
    }
    SMString s("old");
    EXPECT_FALSE(s.LoadFromStream(nullptr));
    EXPECT_TRUE(s == SMString());
}

TEST(Tokeniser, SplitsWithoutEmptyTokens)
{
    char text[] = "a,,b";
    SMTokeniser tokens(text, ",");
    // The two separators in a row give no empty token between them, so only "a" and "b" count.
    EXPECT_EQ(tokens.GetTokenCount(), 2);
    EXPECT_EQ(tokens.FCursor, 0);
    EXPECT_STREQ(tokens.GetToken(0), "a");
    EXPECT_STREQ(tokens.GetToken(1), "b");
    // An index outside the tokens gives empty text and not null, and reads as 0 for a number, so
    // callers need no check of their own.
    EXPECT_STREQ(tokens.GetToken(2), "");
    EXPECT_STREQ(tokens.GetToken(-1), "");
    EXPECT_EQ(tokens.GetTokenInt(5), 0);
    EXPECT_STREQ(tokens.GetTokenString(1).c_str(), "b");
}

TEST(Tokeniser, ReadsIntegersLikeTheStandardLibrary)
{
    // Leading blanks are skipped, reading stops at the first character that is not a digit, so
    // "+3x" is 3, and text without digits is 0. 99999999999 is limited to the largest 32-bit
    // value.
    char text[] = "  42;-7;+3x;abc;0;99999999999; 1";
    SMTokeniser tokens(text, ";");
    ASSERT_EQ(tokens.GetTokenCount(), 7);
    EXPECT_EQ(tokens.GetTokenInt(0), 42);
    EXPECT_EQ(tokens.GetTokenInt(1), -7);
    EXPECT_EQ(tokens.GetTokenInt(2), 3);
    EXPECT_EQ(tokens.GetTokenInt(3), 0);
    EXPECT_FALSE(tokens.GetTokenBool(4));
    EXPECT_EQ(tokens.GetTokenInt(5), 2147483647);
    EXPECT_TRUE(tokens.GetTokenBool(6));
    char other[] = "x y";
    // Tokenise can be called again on the same object. The new count replaces the earlier 7, and
    // null text leaves 0 tokens.
    EXPECT_EQ(tokens.Tokenise(other, " "), 2);
    EXPECT_EQ(tokens.Tokenise(nullptr, " "), 0);
}
