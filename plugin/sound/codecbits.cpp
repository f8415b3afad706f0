/*
 * Packs small bit fields into a circular byte buffer, keeps a doubly linked list of integer-sized
 * items, and stores float samples in a ring. The bit routines advance positions that live outside
 * the cursor, so each call continues where the previous one stopped. The list owns its nodes but
 * not what their items refer to. Samples are written forward from a stored write position and read
 * back at a delay from it, both through the same index wrapping.
 */
#include "codecbits.h"

#include <new>

namespace {

void AdvanceByte(BitCursor &cursor)
{
    ++*cursor.BytePos;
    if (*cursor.BytePos >= cursor.Capacity)
        *cursor.BytePos = 0;
}

} // namespace

// Fills bytes from bit 0 upward. With BitPos 6 and width 5, two bits go into bits 6 and 7, value
// >> 2 starts the next byte and BitPos becomes 3. Bits of value above width must be clear, because
// they are not masked off and later calls OR into the same byte.
void PackBits(BitCursor &cursor, uint8_t value, int16_t width)
{
    if (width <= 0)
        return;
    uint8_t oldBit = *cursor.BitPos;
    uint8_t &current = cursor.Buffer[*cursor.BytePos];
    // Writing at bit 0 overwrites the byte, so stale bits of an earlier pass vanish.
    if (oldBit == 0)
        current = value;
    else
        current = static_cast<uint8_t>(current | ((value << oldBit) & 255));
    int bit = oldBit + width;
    if (bit > 8) {
        AdvanceByte(cursor);
        cursor.Buffer[*cursor.BytePos] = static_cast<uint8_t>(value >> (8 - oldBit));
        bit -= 8;
    }
    // Moving on as soon as a byte is full keeps BitPos in 0 to 7 and lets the next write start a
    // fresh byte.
    if (bit == 8) {
        bit = 0;
        AdvanceByte(cursor);
    }
    *cursor.BitPos = static_cast<uint8_t>(bit);
}

uint8_t UnpackBits(BitCursor &cursor, int16_t width)
{
    if (width <= 0)
        return 0;
    unsigned mask = (1u << width) - 1;
    unsigned p = *cursor.BitPos;
    unsigned b = cursor.Buffer[*cursor.BytePos];
    if (p + width <= 8) {
        unsigned result = (b >> p) & mask;
        if (p + width == 8) {
            *cursor.BitPos = 0;
            AdvanceByte(cursor);
        } else {
            *cursor.BitPos = static_cast<uint8_t>(p + width);
        }
        return static_cast<uint8_t>(result);
    }
    // The field spans two bytes: with p 6 and width 5, two bits come from this byte, the mask 31
    // >> 2 = 7 keeps three of the next, and those shift up by 2.
    unsigned low = b >> p;
    AdvanceByte(cursor);
    unsigned high = (cursor.Buffer[*cursor.BytePos] & (mask >> (8 - p))) << (8 - p);
    *cursor.BitPos = static_cast<uint8_t>(p + width - 8);
    return static_cast<uint8_t>((low | high) & mask);
}

CodecList *CodecListCreate()
{
    return new (std::nothrow) CodecList{nullptr, nullptr};
}

// Frees only the list header, so the nodes must be removed or cleared first.
void CodecListDestroy(CodecList *list)
{
    delete list;
}

CodecListNode *CodecListAdd(CodecList *list, uintptr_t item, int direction)
{
    // In an empty list the direction has no effect: the new node becomes both ends.
    if (list->First == nullptr) {
        CodecListNode *node = new (std::nothrow) CodecListNode{item, nullptr, nullptr};
        if (node != nullptr)
            list->First = list->Last = node;
        return node;
    }
    if (direction == 1)
        return CodecListInsert(list, list->Last, item, 1);
    return CodecListInsert(list, list->First, item, 0);
}

// Direction 1 places the item after node, any other value before it. node must belong to list,
// because a missing neighbour moves that list's First or Last.
CodecListNode *CodecListInsert(CodecList *list, CodecListNode *node, uintptr_t item, int direction)
{
    CodecListNode *added = new (std::nothrow) CodecListNode{item, nullptr, nullptr};
    if (added == nullptr)
        return nullptr;
    if (direction == 1) {
        added->Previous = node;
        added->Next = node->Next;
        if (node->Next != nullptr)
            node->Next->Previous = added;
        else
            list->Last = added;
        node->Next = added;
    } else {
        added->Next = node;
        added->Previous = node->Previous;
        if (node->Previous != nullptr)
            node->Previous->Next = added;
        else
            list->First = added;
        node->Previous = added;
    }
    return added;
}

void CodecListRemove(CodecList *list, CodecListNode *node)
{
    if (node->Previous != nullptr)
        node->Previous->Next = node->Next;
    else
        list->First = node->Next;
    if (node->Next != nullptr)
        node->Next->Previous = node->Previous;
    else
        list->Last = node->Previous;
    node->Item = 0;
    delete node;
}

// Among duplicates, direction 1 returns the one nearest the first node, any other value the one
// nearest the last.
CodecListNode *CodecListFind(CodecList *list, uintptr_t item, int direction)
{
    CodecListNode *node = direction == 1 ? list->First : list->Last;
    while (node != nullptr && node->Item != item)
        node = direction == 1 ? node->Next : node->Previous;
    return node;
}

CodecListNode *CodecListFirst(CodecList *list)
{
    return list->First;
}

CodecListNode *CodecListLast(CodecList *list)
{
    return list->Last;
}

CodecListNode *CodecListNext(CodecListNode *node, int direction)
{
    return direction == 1 ? node->Next : node->Previous;
}

uintptr_t CodecListItem(CodecListNode *node)
{
    return node->Item;
}

void CodecListSetItem(CodecListNode *node, uintptr_t item)
{
    node->Item = item;
}

// Frees node and its successors. It has no list to update, so First, Last and an earlier node's
// Next keep their values.
void CodecListClear(CodecListNode *node)
{
    while (node != nullptr) {
        CodecListNode *next = node->Next;
        delete node;
        node = next;
    }
}

int SampleRingCreate(SampleRing **ring, uint32_t capacity)
{
    *ring = nullptr;
    SampleRing *made = new (std::nothrow) SampleRing{capacity, 0, nullptr};
    if (made == nullptr)
        return 1;
    // Samples start at zero, so slots not yet written read as silence. Writing and reading need a
    // nonzero capacity, since they take remainders by it.
    made->Samples = new (std::nothrow) float[capacity == 0 ? 1 : capacity]();
    if (made->Samples == nullptr) {
        delete made;
        return 1;
    }
    *ring = made;
    return 0;
}

void SampleRingFree(SampleRing **ring)
{
    if (ring == nullptr || *ring == nullptr)
        return;
    delete[](*ring)->Samples;
    delete *ring;
    *ring = nullptr;
}

int32_t WrapIndex(int32_t x, uint32_t base, int32_t modulus)
{
    // Adding modulus offsets a negative remainder: x -3, base 1 and modulus 10 give 8. The 64-bit
    // sum cannot overflow.
    int64_t value = static_cast<int64_t>(base) + (x % modulus) + modulus;
    return static_cast<int32_t>(value % modulus);
}

void SampleRingWrite(SampleRing *ring, int32_t offset, uint32_t count, const float *samples)
{
    int32_t capacity = static_cast<int32_t>(ring->Capacity);
    int32_t pos = WrapIndex(offset, ring->WritePos, capacity);
    for (uint32_t i = 0; i < count; ++i) {
        ring->Samples[pos] = samples[i];
        if (++pos >= capacity)
            pos = 0;
    }
    // Advances by count alone: offset shifts where these samples land, not where the next write
    // starts.
    ring->WritePos = static_cast<uint32_t>((static_cast<uint64_t>(ring->WritePos) + count) % ring->Capacity);
}

void SampleRingRead(const SampleRing *ring, int32_t delay, uint32_t length, float *out)
{
    int32_t capacity = static_cast<int32_t>(ring->Capacity);
    // With capacity 100, write position 10, delay 20 and length 5, start is -23 and slots 87 to 91
    // are copied, centred on 89.
    int32_t start = -delay - static_cast<int32_t>((length + 1) / 2);
    int32_t pos = WrapIndex(start, ring->WritePos, capacity);
    for (uint32_t i = 0; i < length; ++i) {
        out[i] = ring->Samples[pos];
        if (++pos >= capacity)
            pos = 0;
    }
}
