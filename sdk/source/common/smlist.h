#pragma once
// A growable array of untyped pointers. The list does not own its items;
// classes that keep typed children wrap a list and delete the items
// themselves. Removal without order moves the last item into the gap.

#include <cstdint>
#include <new>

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
    // As Remove and IndexOf, but searching from the last item back: a list
    // that holds each item once and lets go of its newest items first (as a
    // scene deleting its chunks does) finds each one at once.
    int32_t RemoveFromEnd(void *item);
    int32_t LastIndexOf(const void *item) const;
    bool Contains(const void *item) const { return IndexOf(item) != -1; }

    // False when the array cannot be allocated; the list is then unchanged.
    bool SetCapacity(int32_t capacity);
    bool Reserve(int32_t capacity);
    bool Grow();

    int32_t FCapacity = 0;
    int32_t FCount = 0;
    void **FItems = nullptr;
};

// A list of typed items that it owns: it deletes them (last first) when it
// is cleared or ends. Channels keep their frames in one.
template <class T> class SMOwnedList
{
  public:
    SMOwnedList() = default;
    SMOwnedList(const SMOwnedList &) = delete;
    SMOwnedList &operator=(const SMOwnedList &) = delete;
    ~SMOwnedList() { Clear(); }

    int32_t GetCount() const { return FList.FCount; }
    T *Get(int32_t index) const { return static_cast<T *>(FList.FItems[index]); }
    // Takes the item; one the list cannot hold (no memory) is deleted.
    void Add(T *item)
    {
        if (!item)
            return;
        const int32_t before = FList.FCount;
        FList.Add(item);
        if (FList.FCount == before)
            delete item;
    }
    // Deletes the item at the index; the last item takes its place.
    bool Delete(int32_t index)
    {
        if (index < 0 || index >= FList.FCount)
            return false;
        delete Get(index);
        FList.Delete(index);
        return true;
    }
    void Clear()
    {
        for (int32_t i = FList.FCount - 1; i >= 0; i--)
            delete Get(i);
        FList.Clear();
    }
    // Appends a copy of every item of the other list.
    void AddCopies(const SMOwnedList &other)
    {
        for (int32_t i = 0; i < other.GetCount(); i++)
            Add(new (std::nothrow) T(*other.Get(i)));
    }

  private:
    SMList FList;
};
