/*
 * Checks resource files on real files in a temporary folder: measuring on SetPath, lookup by name
 * in a list, and bounded reading. SetPath stores the size, callers allocate from it, and ReadData
 * must cope with a file that has changed since.
 */
#include "resourcefile.h"

#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <vector>

TEST(ResourceFile, PathIsMeasuredAndFileNamesAreFoundIgnoringCase)
{
    SMTempFolder folder;
    const std::string clip = folder.File("clip.wav");
    ASSERT_TRUE(SMWriteWholeFile(clip, std::vector<unsigned char>(20000, 7)));
    CResourceFileList list;
    auto *first = new CResourceFile;
    EXPECT_FALSE(first->SetPath(folder.File("missing.bin").c_str()));
    EXPECT_EQ(first->GetFileSize(), 0u);
    auto *second = new CResourceFile;
    EXPECT_TRUE(second->SetPath(clip.c_str()));
    EXPECT_EQ(second->GetFileSize(), 20000u);
    auto *windows = new CResourceFile;
    // This path only serves the name: the part after the last backslash must be found, as with a
    // forward slash.
    windows->SetPath("c:\\media\\Other.WAV");
    list.Append(first).Append(second).Append(windows);
    EXPECT_EQ(list.GetCount(), 3u);
    EXPECT_EQ(second->GetList(), &list);
    EXPECT_STREQ(second->GetFileName(), "clip.wav");
    EXPECT_STREQ(windows->GetFileName(), "Other.WAV");
    EXPECT_EQ(list.FindByName("CLIP.WAV"), second);
    EXPECT_EQ(list.FindByName("other.wav"), windows);
    // A whole path finds the file as well as its bare name.
    EXPECT_EQ(list.FindByName(clip.c_str()), second);
    EXPECT_EQ(list.FindByName("nothing"), nullptr);
    EXPECT_EQ(CResourceFile().GetFileName(), nullptr);
    list.Remove(second);
    EXPECT_EQ(list.GetCount(), 2u);
    EXPECT_EQ(first->GetNext(), windows);
}

TEST(ResourceFile, ANamedPipeIsNeitherMeasuredNorRead)
{
    SMTempFolder folder;
    const std::string pipe = folder.File("clip.wav");
    ASSERT_TRUE(SMMakeNamedPipe(pipe));
    CResourceFile file;
    // Opening a pipe that has no writer can block forever, so the helper also checks that the call
    // comes back.
    EXPECT_TRUE(SMReturnsWithoutWaitingOnPipe(pipe, [&] { EXPECT_FALSE(file.SetPath(pipe.c_str())); }));
    EXPECT_EQ(file.GetFileSize(), 0u);
    uint8_t byte = 0;
    EXPECT_TRUE(SMReturnsWithoutWaitingOnPipe(pipe, [&] { EXPECT_FALSE(file.ReadData(&byte, 1)); }));
}

TEST(ResourceFile, ReadDataStopsAtTheCapacityItIsGiven)
{
    SMTempFolder folder;
    const std::string path = folder.File("data.bin");
    std::vector<unsigned char> bytes(20000);
    // The cast wraps at 256, so i = 37 gives 259 - 256 = 3. Neighbouring bytes differ, which
    // exposes data read to the wrong offset.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i * 7);
    ASSERT_TRUE(SMWriteWholeFile(path, bytes));
    CResourceFile file;
    ASSERT_TRUE(file.SetPath(path.c_str()));
    std::vector<uint8_t> buffer(file.GetFileSize());
    ASSERT_TRUE(file.ReadData(buffer.data(), buffer.size()));
    EXPECT_EQ(buffer, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    // The file grew after it was measured: the buffer is not overrun.
    bytes.resize(30000, 1);
    ASSERT_TRUE(SMWriteWholeFile(path, bytes));
    // The 16 extra bytes are a guard behind the stated capacity of 20000; the first must still be
    // 0xEE.
    std::vector<uint8_t> small(20000 + 16, 0xEE);
    EXPECT_FALSE(file.ReadData(small.data(), 20000));
    EXPECT_EQ(small[20000], 0xEE);
    // The failed read has updated the size, so a caller can allocate again.
    EXPECT_EQ(file.GetFileSize(), 30000u);
}
