#pragma once
// A growable array of untyped pointers. The list does not own its items;
// classes that keep typed children wrap a list and delete the items
// themselves. Removal without order moves the last item into the gap.

#include <cstdint>

class SMList
{
  public:
    SMList();
    SMList(const SMList &other);
    SMList &operator=(const SMList &) = delete;
    virtual ~SMList();

    void Clear();
    void Add(void *item);
    void AddList(const SMList &other);
    // Index 0 to FCount inclusive; any other index does nothing.
    void Insert(int32_t index, void *item);
    // Both return the index of the emptied slot, -1 when absent.
    int32_t Remove(void *item);
    void Delete(int32_t index);
    void RemoveOrdered(void *item);
    int32_t IndexOf(const void *item) const;
    bool Contains(const void *item) const { return IndexOf(item) != -1; }

    // False when the array cannot be allocated; the list is then unchanged.
    bool SetCapacity(int32_t capacity);
    bool Reserve(int32_t capacity);
    bool Grow();

    int32_t FCapacity = 0;
    int32_t FCount = 0;
    void **FItems = nullptr;
};
