/*
 * Checks how SMIniFile reads, edits and saves text made of sections and "name=value" lines. Many
 * tests feed text in through LoadFromText, then read values with a default that tells a found
 * value from a refused one, or compare SaveToText with the exact text expected. Others go through
 * real paths in a temporary folder, where ReadText and WriteText reach the bytes without the class
 * under test. Each test makes its own objects, so none depends on another.
 */
#include "sminifile.h"

#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

std::string ReadText(const std::string &path)
{
    auto bytes = SMReadWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
}

void WriteText(const std::string &path, const std::string &text)
{
    // Binary mode keeps zero bytes and line ends as given. The unnamed stream closes at the end of
    // the statement, so the file is complete before a test opens it.
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace

TEST(IniFile, IntegersReadDecimalOrHexElseTheDefault)
{
    struct Case
    {
        const char *Text;
        int32_t Expected;
    };
    // The default is -1, so a row expecting -1 is a text refused as a whole: "12abc" does not give
    // 12. Values must fit a signed 32-bit integer: 2147483648 is one too many, and "0x100000000"
    // must not wrap round to 0.
    const Case cases[] = {
        {"42", 42},
        {"-7", -7},
        {"0x10", 16},
        {"0X1f", 31},
        {" 12 ", 12},
        {"0x", -1},
        {"abc", -1},
        {"12abc", -1},
        {"", -1},
        {"1.5", -1},
        {"0xFFFFFFFF", -1},
        {"2147483647", 2147483647},
        {"2147483648", -1},
        {"-2147483648", INT32_MIN},
        {"99999999999999999999", -1},
        {"0x100000000", -1},
        {"--3", -1},
    };
    for (const Case &c : cases) {
        SMIniFile file;
        file.LoadFromText(std::string("[S]\nK=") + c.Text + "\n");
        EXPECT_EQ(file.ReadInteger("S", "K", -1), c.Expected) << c.Text;
    }
}

TEST(IniFile, FlagsAreIntegersAndWordsReadAsTheDefault)
{
    SMIniFile file;
    file.LoadFromText("[S]\nTwo=2\nZero=0\nWord=yes\nHex=0x0\n");
    EXPECT_TRUE(file.ReadBool("S", "Two", false));
    EXPECT_FALSE(file.ReadBool("S", "Zero", true));
    // Asked with both defaults, since one call alone could not tell the default from a fixed
    // answer.
    EXPECT_TRUE(file.ReadBool("S", "Word", true));
    EXPECT_FALSE(file.ReadBool("S", "Word", false));
    EXPECT_FALSE(file.ReadBool("S", "Hex", true));
    EXPECT_TRUE(file.ReadBool("S", "Missing", true));
}

TEST(IniFile, NamesIgnoreCaseAndTextsKeepEmptyValues)
{
    SMIniFile file;
    // Blanks around the name and the value go, the blank inside "/a b/c" stays.
    file.LoadFromText("; comment\r\n[Folders]\r\nImages = /a b/c \r\nEmpty=\r\n[folders]\r\nMore=1\r\n");
    EXPECT_EQ(file.ReadString("FOLDERS", "images", "x"), "/a b/c");
    EXPECT_EQ(file.ReadString("Folders", "Empty", "default"), "");
    EXPECT_EQ(file.ReadString("Folders", "Absent", "default"), "default");
    // A repeated section header continues the first one.
    EXPECT_EQ(file.ReadInteger("Folders", "More", 0), 1);
}

TEST(IniFile, ATextEndsAtAZeroByte)
{
    SMIniFile file;
    // The length is given because a plain literal would end at the zero byte; the 15 bytes include
    // "cd" after it, which must not be read.
    file.LoadFromText(std::string("[S]\nK=ab \r\0cd\r\n", 15));
    EXPECT_EQ(file.ReadString("S", "K", ""), "ab");
}

TEST(IniFile, LongTextsAreCut)
{
    SMIniFile file;
    file.WriteString("S", "K", std::string(5000, 'a'));
    EXPECT_EQ(file.ReadString("S", "K", "").size(), size_t(SMINIFILE_MAX_TEXT));
}

TEST(IniFile, WritesKeepUnknownContentAndLineBreaksBecomeBlanks)
{
    SMIniFile file;
    file.LoadFromText("; kept\n[Other]\nKey=value\n\n[S]\nA=1\n");
    file.WriteInteger("s", "A", 5);
    // Left as it is, the line break would make "lines" a line of its own in the saved text.
    file.WriteString("S", "B", "two\nlines");
    file.WriteString("New", "C", "c");
    EXPECT_EQ(file.SaveToText(), "; kept\n[Other]\nKey=value\n\n[S]\nA=5\nB=two lines\n[New]\nC=c\n");
    file.EraseSection("OTHER");
    EXPECT_FALSE(file.SectionExists("Other"));
    EXPECT_EQ(file.ReadSection("S"), (std::vector<std::string>{"A", "B"}));
}

TEST(IniFile, SavesAndLoadsRealFiles)
{
    SMTempFolder folder;
    std::string path = folder.File("settings.ini");
    SMIniFile missing(path);
    EXPECT_EQ(missing.ReadInteger("S", "K", 3), 3);

    SMIniFile file;
    file.WriteInteger("S", "K", 9);
    ASSERT_TRUE(file.Save(path));
    EXPECT_EQ(ReadText(path), "[S]\nK=9\n");
    SMIniFile again(path);
    EXPECT_EQ(again.ReadInteger("S", "K", 0), 9);

    // Binary junk reads without trouble.
    WriteText(path, std::string("\0\xff[\n=\n[]\n[S\nK=1\n", 17));
    SMIniFile junk(path);
    // The header "[S" has no closing bracket, so K=1 does not count as a key of section S.
    EXPECT_EQ(junk.ReadInteger("S", "K", 0), 0);
}

TEST(IniFile, ANamedPipeReadsAsNoFileAndIsNotWritten)
{
    SMTempFolder folder;
    const std::string pipe = folder.File("pipe.ini");
    ASSERT_TRUE(SMMakeNamedPipe(pipe));
    SMIniFile file;
    file.LoadFromText("[Kept]\nKey=1\n");
    EXPECT_TRUE(SMReturnsWithoutWaitingOnPipe(pipe, [&] { EXPECT_FALSE(file.Load(pipe)); }));
    // The refused load has also emptied the object, so old settings do not pass for the pipe's.
    EXPECT_FALSE(file.SectionExists("Kept"));
    EXPECT_TRUE(SMReturnsWithoutWaitingOnPipe(pipe, [&] { SMIniFile opened(pipe); }));
    file.WriteInteger("Kept", "Key", 2);
    EXPECT_TRUE(SMReturnsWithoutWaitingOnPipe(pipe, [&] { EXPECT_FALSE(file.Save(pipe)); }));
    EXPECT_TRUE(std::filesystem::is_fifo(pipe));
}

TEST(IniFile, AFailedSaveLeavesTheOldFile)
{
    SMTempFolder folder;
    // A folder stands where the file should go.
    std::string path = folder.File("settings.ini");
    std::filesystem::create_directory(path);
    // The file inside keeps the folder from being removed or replaced as an empty one could be.
    std::ofstream(path + "/inside") << "kept";
    SMIniFile file;
    file.WriteInteger("S", "K", 2);
    EXPECT_FALSE(file.Save(path));
    EXPECT_EQ(ReadText(path + "/inside"), "kept");
    EXPECT_FALSE(file.Save(folder.File("no/such/folder.ini")));
}

TEST(IniFile, LookUpsStayRightAsSectionsAndKeysComeAndGo)
{
    SMIniFile file;
    // Of two keys that differ only in case the first counts, and the second is gone from the saved
    // text.
    file.LoadFromText("[A]\nKey=a\n[B]\nKey=b\nkey=dropped\n\n\n[C]\nKey=c\n");
    file.EraseSection("a");
    EXPECT_EQ(file.ReadString("b", "KEY", ""), "b");
    EXPECT_EQ(file.ReadString("C", "Key", ""), "c");
    // A key added before trailing blank lines, then both keys changed.
    file.WriteString("B", "Other", "1");
    file.WriteString("b", "OTHER", "2");
    file.WriteString("B", "key", "3");
    file.WriteString("A", "Key", "again");
    EXPECT_EQ(file.SaveToText(), "[B]\nKey=3\nOther=2\n\n\n[C]\nKey=c\n[A]\nKey=again\n");
    EXPECT_EQ(file.ReadSection("B"), (std::vector<std::string>{"Key", "Other"}));

    // Many keys in one section and many sections, all reachable.
    std::string text;
    // Makes sections S0 to S19 with 100 keys each; key 150, for example, is K150 in S1.
    for (int i = 0; i < 2000; ++i)
        text += (i % 100 == 0 ? "[S" + std::to_string(i / 100) + "]\n" : "") + "K" + std::to_string(i) + "=" +
                std::to_string(i) + "\n";
    file.LoadFromText(text);
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(file.ReadInteger('s' + std::to_string(i / 100), 'k' + std::to_string(i), -1), i);
    EXPECT_EQ(file.SaveToText(), text);
}
