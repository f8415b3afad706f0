// The block writer: the block type each kind of input gets, and what a
// stored block costs.
#include "deflatetesthelpers.h"

#include <gtest/gtest.h>

using namespace deflatetest;

TEST(DeflateBlockWriter, EachInputGetsTheCheapestBlockType)
{
    struct Case
    {
        const char *Name;
        Bytes Data;
        int Type; // of the first block: 0 stored, 1 fixed codes, 2 dynamic codes
        bool Last;
    };
    const Case cases[] = {
        {"empty", {}, 1, true},
        {"a few letters", {'a', 'b', 'c', 'a', 'b', 'c'}, 1, true},
        {"random", Random(5000, 3), 0, true},
        {"text", Text(20000), 2, true},
        {"binary", Binary(20000), 2, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes container = Compress(c.Data);
        ASSERT_GE(container.size(), 11u);
        EXPECT_EQ((container[2] >> 1) & 3, c.Type);
        EXPECT_EQ((container[2] & 1) != 0, c.Last);
        ExpectZlibReads(container, c.Data);
    }
}

TEST(DeflateBlockWriter, StoredBlockCostsItsHeaderOnly)
{
    Bytes data = Random(5000, 3);
    Bytes c = Compress(data);
    EXPECT_LE(c.size(), data.size() + 5 + 10);
}
