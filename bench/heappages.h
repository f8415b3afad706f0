#pragma once
// Timing a load or a deletion of many nodes on the heap a program has and on
// a heap that keeps its pages.
//
// Left to itself, glibc gives back the top of the heap when freed blocks
// reach it past its trim threshold, and the next load faults every page in
// again. When a deleted world's nodes reach the top depends on where the few
// freed blocks its thread cache holds lie: at 93c5db3d a world of sibling
// records kept its heap by that chance alone. That commit gives the top back
// on every load as well, at today's cost, with its node 8 bytes larger or
// with the thread cache off (GLIBC_TUNABLES=glibc.malloc.tcache_count=0).
// So each such case runs twice: on the default heap, as a host meets it, and
// on a heap that keeps its pages, which times the code and not that chance.
// The faults counted per iteration show what a heap that gives pages back
// adds.

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <limits>

// The heap a case runs on; its name goes into the case's name.
enum class CHeapMode
{
    Default, // glibc's own thresholds, which move with the blocks freed
    Kept,    // KeepHeapPages
};

namespace heappages_detail {
inline bool Kept = false;
} // namespace heappages_detail

// For the rest of the program: no block is mapped apart from the heap, and
// the heap's top is never given back.
inline void KeepHeapPages()
{
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
    heappages_detail::Kept = true;
}

// Sets up the heap a case asks for. Setting a threshold stops glibc moving
// both for good, and nothing brings the default back: a program registers
// every default-heap case before any kept-heap one, and a default-heap case
// that runs after one all the same fails (false) instead of timing the wrong
// heap.
inline bool UseHeap(benchmark::State &state, CHeapMode mode)
{
    if (mode == CHeapMode::Kept) {
        KeepHeapPages();
        return true;
    }
    if (heappages_detail::Kept) {
        state.SkipWithError("the heap keeps its pages already: default-heap cases run first");
        return false;
    }
    return true;
}

// Page faults of the process so far that needed no disk.
inline long MinorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Page faults in a case's timed parts, read while the timing is paused and
// reported per iteration as the counter "faults".
class CTimedFaults
{
  public:
    void Start() { FStart = MinorFaults(); }
    void Stop() { FTotal += MinorFaults() - FStart; }
    void Report(benchmark::State &state) const
    {
        state.counters["faults"] =
            benchmark::Counter(static_cast<double>(FTotal), benchmark::Counter::kAvgIterations);
    }

  private:
    long FStart = 0;
    long FTotal = 0;
};
