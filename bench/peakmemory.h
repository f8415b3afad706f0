#pragma once
// Peak memory of a benchmark program: every operator new and delete of the
// process is counted, and a CPeakMeter gives the most held since it was made,
// a CHeldMeter what is held more than then.
// It replaces the program's operator new and delete, so only one source of a
// benchmark program includes it.

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

// Bytes the process holds through operator new, and the most it held since
// the last reset.
namespace {
std::atomic<int64_t> GHeld{0};
std::atomic<int64_t> GPeak{0};

void *Take(size_t size, size_t align)
{
    void *p = align > alignof(std::max_align_t)
                  ? std::aligned_alloc(align, (size + align - 1) / align * align)
                  : std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    const int64_t held = GHeld.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) +
                         static_cast<int64_t>(malloc_usable_size(p));
    int64_t peak = GPeak.load();
    while (held > peak && !GPeak.compare_exchange_weak(peak, held)) {
    }
    return p;
}

void Give(void *p)
{
    if (!p)
        return;
    GHeld.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
    std::free(p);
}

// The peak above what was held when it starts.
class CPeakMeter
{
  public:
    CPeakMeter() : FBase(GHeld.load()) { GPeak.store(FBase); }
    double Megabytes() const { return static_cast<double>(GPeak.load() - FBase) / (1024.0 * 1024.0); }

  private:
    int64_t FBase;
};

// The bytes taken through operator new and not given back since it was made.
class CHeldMeter
{
  public:
    CHeldMeter() : FBase(GHeld.load()) {}
    int64_t Bytes() const { return GHeld.load() - FBase; }

  private:
    int64_t FBase;
};
} // namespace

void *operator new(size_t size)
{
    return Take(size, 0);
}
void *operator new[](size_t size)
{
    return Take(size, 0);
}
void *operator new(size_t size, std::align_val_t align)
{
    return Take(size, static_cast<size_t>(align));
}
void *operator new[](size_t size, std::align_val_t align)
{
    return Take(size, static_cast<size_t>(align));
}
void *operator new(size_t size, const std::nothrow_t &) noexcept
{
    try {
        return Take(size, 0);
    } catch (...) {
        return nullptr;
    }
}
void *operator new[](size_t size, const std::nothrow_t &) noexcept
{
    try {
        return Take(size, 0);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void *p) noexcept
{
    Give(p);
}
void operator delete[](void *p) noexcept
{
    Give(p);
}
void operator delete(void *p, size_t) noexcept
{
    Give(p);
}
void operator delete[](void *p, size_t) noexcept
{
    Give(p);
}
void operator delete(void *p, std::align_val_t) noexcept
{
    Give(p);
}
void operator delete[](void *p, std::align_val_t) noexcept
{
    Give(p);
}
void operator delete(void *p, size_t, std::align_val_t) noexcept
{
    Give(p);
}
void operator delete[](void *p, size_t, std::align_val_t) noexcept
{
    Give(p);
}
