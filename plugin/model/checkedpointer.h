#pragma once
// Pointers to link targets whose holder is sure, for a reason the pointer
// member list gives, that they never dangle: the target outlives the holder,
// or the pointer is cleared or dropped before the target goes. A link would
// be cleared by its target; these are not, so the reason is all that keeps
// them safe. In the sanitizer build (SM_CHECKED_POINTERS) each one is
// watched by its target, and a target whose destruction ends while one of
// them still points to it stops the run, naming the member and the target,
// whether or not the pointer would have been followed again. Elsewhere it is
// a plain pointer: the same size and the same code.
//
// A member that only tells objects apart (a key, a set that is never
// followed) holds a TIdentity instead, which cannot be followed at all.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <typeinfo>

class CLinkTarget;

// The name of the member a checked pointer is, as the report shows it.
template <size_t N> struct CMemberName
{
    constexpr CMemberName(const char (&text)[N])
    {
        for (size_t i = 0; i < N; ++i)
            Text[i] = text[i];
    }
    char Text[N];
};

// Whether the intrusive lists check their neighbours each time they link
// or unlink an item (the detector build), as a kernel's list debugging
// does: a list that some road corrupted stops the run at once, named,
// rather than at a later walk. The checks cost nothing elsewhere.
#ifdef SM_CHECKED_POINTERS
constexpr bool ZMODEL_CHECK_LISTS = true;
#else
constexpr bool ZMODEL_CHECK_LISTS = false;
#endif

// Stops the run: the list (its member, as a checked pointer names one) found
// item's neighbours not as linking or unlinking needs them, as fault says.
[[noreturn]] void ListCorrupted(const char *list, const void *item, const char *fault);

// Stops the run unless good, in the detector build only.
inline void CheckList(bool good, const char *list, const void *item, const char *fault)
{
    if constexpr (ZMODEL_CHECK_LISTS)
        if (!good)
            ListCorrupted(list, item, fault);
}

#ifdef SM_CHECKED_POINTERS

// The link target whose list watches a pointer to object. A class that
// derives from the link target twice declares beside it an overload that
// names the one it is told apart by.
template <class T> const CLinkTarget *WatchedTargetOf(const T *object)
{
    return object;
}

// The watch a checked pointer keeps on its target: an entry of the target's
// list of watchers while it points to one.
class CCheckedPointer
{
  protected:
    explicit CCheckedPointer(const char *member) : FMember(member) {}
    ~CCheckedPointer() { Watch(nullptr, nullptr); }
    // Leaves the old target's list and joins target's, which it names as of
    // type (the class it is declared to point to).
    void Watch(const CLinkTarget *target, const std::type_info *type);

  private:
    // Stops the run: the watcher still points to a target whose destruction
    // is ending.
    [[noreturn]] void Dangling(const CLinkTarget *target) const;

    CLinkTarget *FTarget = nullptr;
    CCheckedPointer *FPrev = nullptr;
    CCheckedPointer *FNext = nullptr;
    const char *FMember;
    const std::type_info *FType = nullptr;

    friend class CLinkTarget;
};

template <class T, CMemberName Name> class TCheckedPtr : private CCheckedPointer
{
  public:
    TCheckedPtr() : CCheckedPointer(Name.Text) {}
    TCheckedPtr(T *pointer) : CCheckedPointer(Name.Text) { Set(pointer); }
    TCheckedPtr(const TCheckedPtr &other) : CCheckedPointer(Name.Text) { Set(other.FPointer); }
    TCheckedPtr &operator=(const TCheckedPtr &other)
    {
        Set(other.FPointer);
        return *this;
    }
    TCheckedPtr &operator=(T *pointer)
    {
        Set(pointer);
        return *this;
    }

    T *Get() const { return FPointer; }
    operator T *() const { return FPointer; }
    T *operator->() const { return FPointer; }
    T &operator*() const { return *FPointer; }

  private:
    // The one place that needs T whole: where a pointer is set.
    void Set(T *pointer)
    {
        FPointer = pointer;
        if (pointer)
            Watch(WatchedTargetOf(pointer), &typeid(T));
        else
            Watch(nullptr, nullptr);
    }

    T *FPointer = nullptr;
};

#else

template <class T, CMemberName Name> class TCheckedPtr
{
  public:
    TCheckedPtr() = default;
    TCheckedPtr(T *pointer) : FPointer(pointer) {}
    TCheckedPtr &operator=(T *pointer)
    {
        FPointer = pointer;
        return *this;
    }

    T *Get() const { return FPointer; }
    operator T *() const { return FPointer; }
    T *operator->() const { return FPointer; }
    T &operator*() const { return *FPointer; }

  private:
    T *FPointer = nullptr;
};

#endif

// What tells one object from another without a way to reach it: a key of a
// table over objects that the table never follows.
template <class T> class TIdentity
{
  public:
    TIdentity() = default;
    TIdentity(const T *object) : FAddress(reinterpret_cast<uintptr_t>(object)) {}

    // Whether it tells object.
    bool Is(const T *object) const { return FAddress == reinterpret_cast<uintptr_t>(object); }
    explicit operator bool() const { return FAddress != 0; }
    friend bool operator==(TIdentity a, TIdentity b) { return a.FAddress == b.FAddress; }
    friend auto operator<=>(TIdentity a, TIdentity b) { return a.FAddress <=> b.FAddress; }
    size_t Hash() const noexcept { return std::hash<uintptr_t>()(FAddress); }

  private:
    uintptr_t FAddress = 0;
};

// Both hashes are noexcept, as the pointer's own is: an unordered container
// then keeps no copy of each key's hash beside it (libstdc++ stores one for
// a hash that may throw), so a table over objects costs what one keyed by
// plain pointers does.
template <class T> struct std::hash<TIdentity<T>>
{
    size_t operator()(TIdentity<T> key) const noexcept { return key.Hash(); }
};

template <class T, CMemberName Name> struct std::hash<TCheckedPtr<T, Name>>
{
    size_t operator()(const TCheckedPtr<T, Name> &pointer) const noexcept
    {
        return std::hash<T *>()(pointer.Get());
    }
};
