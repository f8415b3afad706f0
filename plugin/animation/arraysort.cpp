#include "arraysort.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

void MergeSort(void *base, int32_t count, uint32_t elementSize, CMergeCompare compare, void *context)
{
    if (!base || count < 2 || elementSize == 0 || !compare)
        return;
    const size_t n = static_cast<size_t>(count);
    if (n > SIZE_MAX / elementSize)
        return;
    std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[n * elementSize]);
    if (!scratch)
        return;
    auto *source = static_cast<uint8_t *>(base);
    uint8_t *destination = scratch.get();
    const size_t size = elementSize;
    for (size_t w = 1; w < n; w *= 2) {
        size_t i = 0;
        for (; i + w < n; i += 2 * w) {
            const size_t rightCount = i + 2 * w > n ? n - i - w : w;
            const uint8_t *left = source + i * size;
            const uint8_t *leftEnd = left + w * size;
            const uint8_t *right = leftEnd;
            const uint8_t *rightEnd = right + rightCount * size;
            uint8_t *out = destination + i * size;
            while (left < leftEnd && right < rightEnd) {
                if (compare(left, right, context) > 0) {
                    std::memcpy(out, right, size);
                    right += size;
                } else {
                    std::memcpy(out, left, size);
                    left += size;
                }
                out += size;
            }
            std::memcpy(out, left, static_cast<size_t>(leftEnd - left));
            out += leftEnd - left;
            std::memcpy(out, right, static_cast<size_t>(rightEnd - right));
        }
        if (i < n)
            std::memcpy(destination + i * size, source + i * size, (n - i) * size);
        std::swap(source, destination);
    }
    if (source != base)
        std::memcpy(base, source, n * size);
}

const char *GetFileNamePart(const char *path)
{
    if (!path)
        return nullptr;
    const char *part = path;
    for (const char *c = path; *c; ++c)
        if (*c == '/' || *c == '\\')
            part = c + 1;
    return part;
}
