/*
 * Checks the bit packer, the doubly linked codec list and the sample ring against results worked
 * out by hand. The bit tests pack fields through a cursor, set the position back and unpack the
 * same widths, so writer and reader must agree on layout and final position. The list tests walk
 * from both ends, because an edit that mends the links of one direction only shows up in the other
 * walk.
 */
#include "codecbits.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Ring
{
    std::vector<uint8_t> Bytes;
    uint16_t Byte = 0;
    uint8_t Bit = 0;
    explicit Ring(size_t size) : Bytes(size, 0) {}
    // The cursor points into Bytes and at this object's Byte and Bit, so packing moves the
    // position kept here. Take a new cursor after anything that may reallocate Bytes.
    BitCursor Cursor() { return BitCursor{Bytes.data(), static_cast<uint16_t>(Bytes.size()), &Byte, &Bit}; }
};

std::vector<uintptr_t> Walk(CodecList *list, int direction)
{
    std::vector<uintptr_t> items;
    CodecListNode *node = direction == 1 ? CodecListFirst(list) : CodecListLast(list);
    for (; node != nullptr; node = CodecListNext(node, direction))
        items.push_back(CodecListItem(node));
    return items;
}

} // namespace

TEST(BitPacking, FieldsLandLeastSignificantBitFirst)
{
    Ring ring(8);
    BitCursor cursor = ring.Cursor();
    const uint8_t values[4] = {0xA5, 0x2B, 0x09, 0x13};
    const int16_t widths[4] = {8, 6, 4, 5};
    for (int i = 0; i < 4; ++i)
        PackBits(cursor, values[i], widths[i]);
    EXPECT_EQ(ring.Bytes[0], 0xA5);
    // The 6-bit field leaves two bits free here, so 0x09 (binary 1001) is split: its low 01 goes
    // to bits 6 and 7, giving 0x6B, and its high 10 starts byte 2. In all 8 + 6 + 4 + 5 = 23 bits
    // are used, hence byte 2, bit 7.
    EXPECT_EQ(ring.Bytes[1], (0x2B | (0x09 << 6)) & 255);
    EXPECT_EQ(ring.Bytes[2], (0x09 >> 2) | (0x13 << 2));
    EXPECT_EQ(ring.Byte, 2);
    EXPECT_EQ(ring.Bit, 7);

    ring.Byte = 0;
    ring.Bit = 0;
    cursor = ring.Cursor();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(UnpackBits(cursor, widths[i]), values[i]) << i;
    EXPECT_EQ(ring.Byte, 2);
    EXPECT_EQ(ring.Bit, 7);
}

TEST(BitPacking, BoundariesWrapAndZeroWidth)
{
    Ring ring(3);
    ring.Bytes = {0xFF, 0xFF, 0xFF};
    ring.Byte = 2;
    ring.Bit = 4;
    BitCursor cursor = ring.Cursor();
    PackBits(cursor, 0, 0);
    EXPECT_EQ(ring.Byte, 2);
    EXPECT_EQ(ring.Bit, 4);
    PackBits(cursor, 0xF, 4); // ends exactly on the boundary: next byte, bit 0 (wrapped)
    EXPECT_EQ(ring.Byte, 0);
    EXPECT_EQ(ring.Bit, 0);
    PackBits(cursor, 0x3, 3); // bit 0 overwrites the stale byte
    EXPECT_EQ(ring.Bytes[0], 0x03);

    // A field crossing the end of the ring continues in byte 0.
    ring.Bytes = {0, 0, 0};
    ring.Byte = 2;
    ring.Bit = 5;
    cursor = ring.Cursor();
    PackBits(cursor, 0x5D, 7);
    // Three bits are left in byte 2, so the low 101 of 0x5D (binary 1011101) lands there as 0xA0
    // and the other four bits, 1011, open byte 0 as 0x0B.
    EXPECT_EQ(ring.Bytes[2], (0x5D << 5) & 255);
    EXPECT_EQ(ring.Bytes[0], 0x5D >> 3);
    EXPECT_EQ(ring.Byte, 0);
    EXPECT_EQ(ring.Bit, 4);
    ring.Byte = 2;
    ring.Bit = 5;
    cursor = ring.Cursor();
    EXPECT_EQ(UnpackBits(cursor, 0), 0);
    EXPECT_EQ(UnpackBits(cursor, 7), 0x5D);
    EXPECT_EQ(ring.Byte, 0);
    EXPECT_EQ(ring.Bit, 4);
}

TEST(CodecList, InsertAddFindAndRemoveKeepBothDirections)
{
    CodecList *list = CodecListCreate();
    ASSERT_NE(list, nullptr);
    CodecListNode *first = CodecListAdd(list, 1, 1);
    CodecListNode *second = CodecListAdd(list, 2, 1);
    CodecListAdd(list, 3, 1);
    // A last argument of 0 puts 9 before the given node; for CodecListAdd, 1 appends and 0 puts
    // the item at the head.
    CodecListInsert(list, second, 9, 0);
    EXPECT_EQ(Walk(list, 1), (std::vector<uintptr_t>{1, 9, 2, 3}));
    EXPECT_EQ(Walk(list, 0), (std::vector<uintptr_t>{3, 2, 9, 1}));
    CodecListAdd(list, 0, 0);
    EXPECT_EQ(CodecListItem(CodecListFirst(list)), 0u);
    EXPECT_EQ(CodecListFind(list, 2, 1), second);
    EXPECT_EQ(CodecListFind(list, 42, 0), nullptr);
    // The list is 0 1 9 2 3 here, so the three removals take a middle node, the head and the tail.
    CodecListRemove(list, first);
    CodecListRemove(list, CodecListFirst(list));
    CodecListRemove(list, CodecListLast(list));
    EXPECT_EQ(Walk(list, 1), (std::vector<uintptr_t>{9, 2}));
    EXPECT_EQ(Walk(list, 0), (std::vector<uintptr_t>{2, 9}));
    CodecListSetItem(CodecListFirst(list), 7);
    EXPECT_EQ(CodecListItem(CodecListFirst(list)), 7u);
    while (CodecListFirst(list) != nullptr)
        CodecListRemove(list, CodecListFirst(list));
    EXPECT_EQ(CodecListLast(list), nullptr);
    CodecListDestroy(list);
}

TEST(SampleRing, ReadCentresOnTheDelayAndWraps)
{
    EXPECT_EQ(WrapIndex(-3, 0, 10), 7);
    // The first two arguments are summed before wrapping: -13 + 2 = -11, which needs two lengths
    // of 10 added to give 9. A plain remainder would stay negative.
    EXPECT_EQ(WrapIndex(-13, 2, 10), 9);
    EXPECT_EQ(WrapIndex(25, 3, 10), 8);

    SampleRing *ring = nullptr;
    ASSERT_EQ(SampleRingCreate(&ring, 10), 0);
    float values[7];
    for (int i = 0; i < 7; ++i)
        values[i] = static_cast<float>(i + 1);
    SampleRingWrite(ring, 0, 7, values);
    SampleRingWrite(ring, 0, 7, values); // positions 0..9 now hold 4 5 6 7 5 6 7 1 2 3
    EXPECT_EQ(ring->WritePos, 4u);
    float out[5];
    SampleRingRead(ring, 0, 5, out); // centred on the newest sample, the 7 at position 3
    // The window covers positions 1 to 5. The two values after the newest sample are the oldest
    // ones still held, left from the first write.
    EXPECT_EQ(std::vector<float>(out, out + 5), (std::vector<float>{5, 6, 7, 5, 6}));
    SampleRingRead(ring, 6, 3, out); // reaches back past the start: positions 6, 7, 8
    EXPECT_EQ(std::vector<float>(out, out + 3), (std::vector<float>{7, 1, 2}));
    SampleRingFree(&ring);
    EXPECT_EQ(ring, nullptr);
    SampleRingFree(&ring);
}

// Clearing frees a chain from the given node on; a list hands its nodes
// over first. The sanitizer build sees every node freed exactly once.
TEST(CodecList, ClearFreesTheChainFromTheNodeOn)
{
    CodecList *list = CodecListCreate();
    ASSERT_NE(list, nullptr);
    for (uintptr_t item = 1; item <= 4; ++item)
        CodecListAdd(list, item, 1);
    // Keep the first two; the rest is cut off and cleared.
    CodecListNode *second = CodecListFind(list, 2, 1);
    CodecListNode *rest = second->Next;
    second->Next = nullptr;
    // CodecListClear gets a node and not the list, so the list's end must be moved by hand or it
    // would point at a freed node.
    list->Last = second;
    CodecListClear(rest);
    EXPECT_EQ(Walk(list, 1), (std::vector<uintptr_t>{1, 2}));
    EXPECT_EQ(Walk(list, 0), (std::vector<uintptr_t>{2, 1}));
    CodecListNode *all = list->First;
    list->First = list->Last = nullptr;
    CodecListClear(all);
    CodecListClear(nullptr);
    EXPECT_EQ(CodecListFirst(list), nullptr);
    CodecListDestroy(list);
}
