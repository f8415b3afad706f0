#pragma once
// Containers shared by the speech codecs: the bit packer over the ring of
// coded bytes, the doubly linked list of codec items and the ring of float
// samples that holds an encoder's analysis history.

#include <cstdint>

// A view over a coded byte ring; the positions live in the caller's
// CodecFrame and are advanced in place.
struct BitCursor
{
    uint8_t *Buffer;
    uint16_t Capacity;
    uint16_t *BytePos;
    uint8_t *BitPos;
};

// Appends the low width bits (0 to 8) of value, least significant bit first.
void PackBits(BitCursor &cursor, uint8_t value, int16_t width);
// Reads width bits (0 to 8) and returns them in the low bits of a byte.
uint8_t UnpackBits(BitCursor &cursor, int16_t width);

struct CodecListNode
{
    uintptr_t Item;
    CodecListNode *Next;     // towards the last node
    CodecListNode *Previous; // towards the first node
};

struct CodecList
{
    CodecListNode *First;
    CodecListNode *Last;
};

// Direction 1 walks towards the last node, any other value towards the first.
CodecList *CodecListCreate();
void CodecListDestroy(CodecList *list);
CodecListNode *CodecListAdd(CodecList *list, uintptr_t item, int direction);
CodecListNode *CodecListInsert(CodecList *list, CodecListNode *node, uintptr_t item, int direction);
void CodecListRemove(CodecList *list, CodecListNode *node);
CodecListNode *CodecListFind(CodecList *list, uintptr_t item, int direction);
CodecListNode *CodecListFirst(CodecList *list);
CodecListNode *CodecListLast(CodecList *list);
CodecListNode *CodecListNext(CodecListNode *node, int direction);
uintptr_t CodecListItem(CodecListNode *node);
void CodecListSetItem(CodecListNode *node, uintptr_t item);
void CodecListClear(CodecListNode *node);

struct SampleRing
{
    uint32_t Capacity;
    uint32_t WritePos;
    float *Samples;
};

// 0, or 1 when memory runs out (the caller's pointer is then null).
int SampleRingCreate(SampleRing **ring, uint32_t capacity);
void SampleRingFree(SampleRing **ring);
void SampleRingWrite(SampleRing *ring, int32_t offset, uint32_t count, const float *samples);
// Copies length samples centred delay + 1 samples before the write position.
void SampleRingRead(const SampleRing *ring, int32_t delay, uint32_t length, float *out);
int32_t WrapIndex(int32_t x, uint32_t base, int32_t modulus);
