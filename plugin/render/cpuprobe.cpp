#include "cpuprobe.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

CCpuInfo DecodeCpuInfo(uint32_t maxLeaf, uint32_t features)
{
    CCpuInfo info;
    if (maxLeaf == 0)
        return info;
    info.hasMMX = (features >> 23) & 1;
    info.hasSSE = (features >> 25) & 1;
    // SSE2 counts only beside SSE.
    info.hasSSE2 = info.hasSSE ? (features >> 26) & 1 : 0;
    return info;
}

namespace {

CCpuInfo AskCpu()
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(0, &eax, &ebx, &ecx, &edx))
        return CCpuInfo();
    const uint32_t maxLeaf = eax;
    unsigned int features = 0;
    if (maxLeaf >= 1 && __get_cpuid(1, &eax, &ebx, &ecx, &edx))
        features = edx;
    return DecodeCpuInfo(maxLeaf, features);
#else
    return CCpuInfo();
#endif
}

} // namespace

CCpuInfo ProbeCpu()
{
    // The answer cannot change while the process runs, and under a virtual
    // machine every question costs a trip to the host: every mesh asks.
    static const CCpuInfo info = AskCpu();
    return info;
}
