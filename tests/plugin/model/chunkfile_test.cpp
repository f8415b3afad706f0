/*
 * Checks a file format that keeps its first bytes plain, here eight, then stores a 12-byte block
 * and scrambles the rest with a keystream grown from a seed. The tests write through CChunkFile,
 * end the file by Close or by leaving its scope, and then compare the raw bytes or read them back
 * through a second CChunkFile. The file must be ended before its raw bytes are read, because
 * writes pass through a buffer.
 */
#include "chunkfile.h"
#include "testnodes.h"

#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace {

// Each byte depends on its position, and the division shifts the pattern every 251 bytes, so
// misplaced buffers show up.
std::vector<uint8_t> Sequence(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return bytes;
}

TEST(ChunkFile, KeystreamStepUsesFixedConstants)
{
    // ((s × 1664525 + 1013904223) mod 2^32) mod 4294967291
    EXPECT_EQ(CChunkFile::NextKeystreamState(0), 1013904223u);
    // 1664525 + 1013904223 = 1015568748, which is below both moduli and stays as it is.
    EXPECT_EQ(CChunkFile::NextKeystreamState(1), 1015568748u);
    // A wrapped value at or above the modulus is reduced once.
    const uint32_t seed = 672489051u; // seed × a + c wraps to 4294967294
    EXPECT_EQ(seed * 1664525u + 1013904223u, 4294967294u);
    // 4294967294 - 4294967291 = 3.
    EXPECT_EQ(CChunkFile::NextKeystreamState(seed), 3u);
}

TEST(ChunkFile, WritesPrefixBlockAndScrambledRest)
{
    SMTempFolder folder;
    const std::string path = folder.File("data.bin");
    const std::vector<uint8_t> content = Sequence(10000);
    uint32_t seed;
    {
        CChunkFile file(path, "wb", 8);
        ASSERT_TRUE(file.IsOpen());
        seed = file.GetSeed();
        // Small and large writes across the 4096-byte buffer.
        EXPECT_EQ(file.Write(content.data(), 1, 3), 3);
        EXPECT_EQ(file.Write(content.data() + 3, 1, 5000), 5000);
        // Every byte handed over counts, whether or not it reached the disk.
        EXPECT_EQ(file.GetLogicalCount(), 5003u);
        EXPECT_EQ(file.Write(content.data() + 5003, 1, 4997), 4997);
        EXPECT_EQ(file.GetLogicalCount(), 10000u);
        EXPECT_FALSE(file.HasFailed());
        EXPECT_TRUE(file.Close());
        EXPECT_EQ(file.GetContentLength(), 10000u);
        // After closing, the data file must be the only regular file in the folder.
        for (const auto &entry : std::filesystem::directory_iterator(folder.Path()))
            EXPECT_TRUE(!entry.is_regular_file() || entry.path() == path) << entry.path();
    }
    const std::vector<unsigned char> bytes = SMReadWholeFile(path);
    // The 10000 content bytes and the 12 of the block, which holds the seed, the number 1 and the
    // content length.
    ASSERT_EQ(bytes.size(), 10012u);
    EXPECT_TRUE(std::equal(content.begin(), content.begin() + 8, bytes.begin()));
    const std::vector<uint8_t> asRead(bytes.begin(), bytes.end());
    EXPECT_EQ(GetU32At(asRead, 8), seed);
    EXPECT_EQ(GetU32At(asRead, 12), 1u);
    EXPECT_EQ(GetU32At(asRead, 16), 10000u);
    // One block only, and one keystream over all flushes.
    EXPECT_EQ(UnscrambleWorld(bytes), content);
}

TEST(ChunkFile, ScramblingMatchesSerialKeystreamAcrossReduction)
{
    // This seed's first step lands above the modulus and is reduced; the
    // batched scrambler must follow the serial definition there too.
    SMTempFolder folder;
    const std::string path = folder.File("reduced.bin");
    const std::vector<uint8_t> content = Sequence(100);
    {
        CChunkFile file(path, "wb", 8);
        // Set before the first write, so that the whole keystream starts from this seed.
        file.SetSeed(672489051u);
        file.Write(content.data(), 1, static_cast<int32_t>(content.size()));
    }
    const std::vector<unsigned char> bytes = SMReadWholeFile(path);
    ASSERT_EQ(bytes.size(), 112u);
    // Byte 20 is the first scrambled one, after 8 plain bytes and the block. It is combined with
    // 3, the state after one step, and not with the seed itself.
    EXPECT_EQ(bytes[20], static_cast<uint8_t>(content[8] ^ 3));
    EXPECT_EQ(UnscrambleWorld(bytes), content);
}

TEST(ChunkFile, ReadsBackWhatItWrote)
{
    SMTempFolder folder;
    const std::string path = folder.File("data.bin");
    const std::vector<uint8_t> content = Sequence(5000);
    {
        CChunkFile file(path, "wb", 8);
        file.Write(content.data(), 1, static_cast<int32_t>(content.size()));
    }
    uint32_t counter = 0;
    CChunkFile file(path, "rb", 8, &counter);
    ASSERT_TRUE(file.IsOpen());
    std::vector<uint8_t> back(6000);
    int32_t total = 0;
    // 5 + 3 ends exactly at the plain bytes, and the last piece asks for 4992 when 3992 are left.
    for (int32_t piece : {5, 3, 1000, 4992}) // crosses prefix, block and refills
        total += file.Read(back.data() + total, 1, piece);
    EXPECT_EQ(total, 5000);
    back.resize(5000);
    EXPECT_EQ(back, content);
    EXPECT_EQ(file.GetContentLength(), 5000u);
    // The caller's counter includes the 12-byte block, while the content length does not.
    EXPECT_EQ(counter, 5012u);
    EXPECT_EQ(file.Read(back.data(), 1, 10), 0);
}

TEST(ChunkFile, SeedsDifferBetweenFiles)
{
    SMTempFolder folder;
    CChunkFile first(folder.File("a"), "wb", 8);
    CChunkFile second(folder.File("b"), "wb", 8);
    EXPECT_NE(first.GetSeed(), second.GetSeed());
}

TEST(ChunkFile, UnusableModesAndPaths)
{
    SMTempFolder folder;
    CChunkFile other(folder.File("x"), "ab", 8);
    EXPECT_FALSE(other.IsOpen());
    CChunkFile missing(folder.File("missing"), "rb", 8);
    EXPECT_FALSE(missing.IsOpen());
    uint8_t byte;
    // A file that did not open answers reads and writes with 0.
    EXPECT_EQ(missing.Read(&byte, 1, 1), 0);
    CChunkFile uncreatable(folder.File("no/such/folder/file"), "wb", 8);
    EXPECT_FALSE(uncreatable.IsOpen());
    EXPECT_EQ(uncreatable.Write("abc", 1, 3), 0);
}

TEST(ChunkFile, ANamedPipeIsNeitherReadNorWritten)
{
    SMTempFolder folder;
    const std::string pipe = folder.File("world.zo");
    ASSERT_TRUE(SMMakeNamedPipe(pipe));
    // Opening a pipe normally waits for its other end, so a refusal has to come without such a
    // wait.
    for (const char *mode : {"rb", "wb"}) {
        EXPECT_TRUE(SMReturnsWithoutWaitingOnPipe(pipe, [&] {
            CChunkFile file(pipe, mode, 8);
            EXPECT_FALSE(file.IsOpen());
        })) << mode;
    }
    // The write attempt must not have replaced the pipe with a regular file.
    EXPECT_TRUE(std::filesystem::is_fifo(pipe));
}

} // namespace
