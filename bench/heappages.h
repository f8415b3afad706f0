#pragma once
// Timing a load or a deletion of many nodes on a heap that keeps its pages.
//
// Left to itself, glibc gives back the top of the heap when freed blocks
// reach it past its trim threshold, and the next load faults every page in
// again. When a deleted world's nodes reach the top depends on where the few
// freed blocks its thread cache holds lie: at 93c5db3d a world of sibling
// records kept its heap by that chance alone. That commit gives the top back
// on every load as well, at today's cost, with its node 8 bytes larger or
// with the thread cache off (GLIBC_TUNABLES=glibc.malloc.tcache_count=0).
// A benchmark that calls KeepHeapPages times the code, not that chance; the
// faults it counts per iteration show what a heap that gives pages back adds.

#include <malloc.h>
#include <sys/resource.h>

#include <limits>

// For the rest of the program: no block is mapped apart from the heap, and
// the heap's top is never given back.
inline void KeepHeapPages()
{
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
}

// Page faults of the process so far that needed no disk.
inline long MinorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}
