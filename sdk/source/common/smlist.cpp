/*
 * Implements the pointer array on malloc-family memory, which suits raw pointers because realloc
 * may move them freely. Additions go through Grow when the array is full, and a failed allocation
 * leaves the existing items in place.
 */
#include "smlist.h"

#include <climits>
#include <cstdlib>
#include <cstring>

SMList::SMList() = default;

SMList::SMList(const SMList &other)
{
    // The copy shares the item pointers, and stays empty if memory for it cannot be reserved.
    AddList(other);
}

SMList::~SMList()
{
    std::free(FItems);
}

void SMList::Clear()
{
    if (FItems == nullptr)
        return;
    std::free(FItems);
    FItems = nullptr;
    FCapacity = 0;
    FCount = 0;
}

bool SMList::Grow()
{
    // Capacity runs 0, 8, 24, 56, 120, 248, 504 and from there rises by 256 a step.
    int64_t step = FCapacity <= 256 ? static_cast<int64_t>(FCapacity) + 8 : 256;
    int64_t capacity = static_cast<int64_t>(FCapacity) + step;
    if (capacity > INT32_MAX)
        capacity = INT32_MAX;
    if (capacity == FCapacity)
        return false;
    return SetCapacity(static_cast<int32_t>(capacity));
}

bool SMList::SetCapacity(int32_t capacity)
{
    // A capacity below the count is ignored, so no item is cut off.
    if (capacity == FCapacity || capacity < FCount)
        return true;
    if (capacity == 0) {
        Clear();
        return true;
    }
    // The result goes to a separate pointer because a failed realloc leaves the old block valid
    // and still needed.
    void **items = static_cast<void **>(std::realloc(FItems, static_cast<size_t>(capacity) * sizeof(void *)));
    if (items == nullptr)
        return false;
    FItems = items;
    FCapacity = capacity;
    return true;
}

bool SMList::Reserve(int32_t capacity)
{
    return capacity <= FCapacity || SetCapacity(capacity);
}

void SMList::Add(void *item)
{
    // An array that cannot grow keeps its items and takes no new one.
    if (FCount == FCapacity && !Grow())
        return;
    FItems[FCount++] = item;
}

void SMList::AddList(const SMList &other)
{
    int64_t wanted = static_cast<int64_t>(FCapacity) + other.FCapacity;
    // Reserving room for both capacities first means the additions below cannot fail halfway.
    if (wanted > INT32_MAX || !Reserve(static_cast<int32_t>(wanted)))
        return;
    // Counted first: the other list may be this one.
    int32_t count = other.FCount;
    for (int32_t i = 0; i < count; ++i)
        Add(other.FItems[i]);
}

void SMList::Insert(int32_t index, void *item)
{
    if (index < 0 || index > FCount)
        return;
    if (FCount == FCapacity && !Grow())
        return;
    // The ranges overlap, hence memmove. At index FCount it moves nothing and the item is
    // appended.
    std::memmove(FItems + index + 1, FItems + index, static_cast<size_t>(FCount - index) * sizeof(void *));
    FItems[index] = item;
    ++FCount;
}

int32_t SMList::Remove(void *item)
{
    int32_t index = IndexOf(item);
    if (index != -1)
        Delete(index);
    return index;
}

int32_t SMList::RemoveFromEnd(void *item)
{
    // With duplicates this takes the last one, where Remove takes the first.
    int32_t index = LastIndexOf(item);
    if (index != -1)
        Delete(index);
    return index;
}

void SMList::Delete(int32_t index)
{
    if (index < 0 || index >= FCount)
        return;
    // Deleting index 1 of a, b, c, d leaves a, d, c, so a forward loop must look at the same index
    // again.
    FItems[index] = FItems[FCount - 1];
    --FCount;
}

void SMList::RemoveOrdered(void *item)
{
    int32_t index = IndexOf(item);
    if (index == -1)
        return;
    // Closes the gap by shifting the later items down, which costs more than Delete but keeps
    // their order.
    std::memmove(FItems + index, FItems + index + 1,
                 static_cast<size_t>(FCount - index - 1) * sizeof(void *));
    --FCount;
}

int32_t SMList::IndexOf(const void *item) const
{
    for (int32_t i = 0; i < FCount; ++i)
        if (FItems[i] == item)
            return i;
    return -1;
}

int32_t SMList::LastIndexOf(const void *item) const
{
    for (int32_t i = FCount - 1; i >= 0; --i)
        if (FItems[i] == item)
            return i;
    return -1;
}
