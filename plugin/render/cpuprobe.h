#pragma once
// Which vector instruction sets the processor offers the renderer. Only
// processors that call themselves "GenuineIntel" are trusted with them; the
// pipelines were tuned and checked on those.

#include <cstdint>

struct CCpuInfo
{
    uint8_t hasMMX = 0;
    uint8_t hasSSE = 0;
    uint8_t hasSSE2 = 0;
};

// The decision from the CPUID results: the highest leaf, the 12-byte vendor
// string (EBX, EDX, ECX of leaf 0) and EDX of leaf 1.
CCpuInfo DecodeCpuInfo(uint32_t maxLeaf, const char vendor[12], uint32_t features);
// Runs CPUID on this processor; no features on other architectures.
CCpuInfo ProbeCpu();
