#include "arraysort.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace {

// Elements of the common sizes move as words; others byte by byte.
template <size_t SIZE> struct CFixedCopy
{
    size_t Size() const { return SIZE; }
    void operator()(uint8_t *to, const uint8_t *from, size_t n) const { std::memcpy(to, from, n * SIZE); }
};

struct CAnyCopy
{
    size_t FSize;
    size_t Size() const { return FSize; }
    void operator()(uint8_t *to, const uint8_t *from, size_t n) const { std::memcpy(to, from, n * FSize); }
};

template <typename Copy>
void MergePasses(uint8_t *base, uint8_t *scratch, size_t n, Copy copy, CMergeCompare compare, void *context)
{
    const size_t size = copy.Size();
    uint8_t *source = base;
    uint8_t *destination = scratch;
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
                    copy(out, right, 1);
                    right += size;
                } else {
                    copy(out, left, 1);
                    left += size;
                }
                out += size;
            }
            const size_t leftRest = static_cast<size_t>(leftEnd - left) / size;
            copy(out, left, leftRest);
            out += leftRest * size;
            copy(out, right, static_cast<size_t>(rightEnd - right) / size);
        }
        if (i < n)
            copy(destination + i * size, source + i * size, n - i);
        std::swap(source, destination);
    }
    if (source != base)
        copy(base, source, n);
}

} // namespace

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
    auto *array = static_cast<uint8_t *>(base);
    if (elementSize == 4)
        MergePasses(array, scratch.get(), n, CFixedCopy<4>{}, compare, context);
    else if (elementSize == 8)
        MergePasses(array, scratch.get(), n, CFixedCopy<8>{}, compare, context);
    else
        MergePasses(array, scratch.get(), n, CAnyCopy{elementSize}, compare, context);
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
