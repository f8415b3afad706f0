#pragma once
// Which vector instruction sets the processor offers the renderer, decided
// by the CPUID feature bits alone: every processor that sets a bit has the
// instructions, whoever made it.

#include <cstdint>

struct CCpuInfo
{
    uint8_t hasMMX = 0;
    uint8_t hasSSE = 0;
    uint8_t hasSSE2 = 0;
};

// The decision from the CPUID results: the highest leaf and EDX of leaf 1.
CCpuInfo DecodeCpuInfo(uint32_t maxLeaf, uint32_t features);
// Runs CPUID on this processor; no features on other architectures.
CCpuInfo ProbeCpu();
