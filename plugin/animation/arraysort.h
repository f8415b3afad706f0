#pragma once
// A stable sort of raw fixed-size elements with a caller's comparison, and
// the file-name part of a path.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

// Negative, 0 or positive as a sorts before, with or after b; context is
// what the caller handed to MergeSort.
using CMergeCompare = int32_t (*)(const void *a, const void *b, void *context);

// Sorts count elements of elementSize bytes into non-decreasing order under
// compare; equal elements keep their order. Bottom-up merge sort through a
// scratch buffer of the array's size; when that cannot be had the array is
// left as it was.
void MergeSort(void *base, int32_t count, uint32_t elementSize, CMergeCompare compare, void *context);

// The same sort with a comparison the compiler can see: compare (a, b)
// takes two element pointers and answers as a CMergeCompare does.
template <typename Compare>
void MergeSortWith(void *base, int32_t count, uint32_t elementSize, Compare compare);

// Just after the last slash or backslash, or the whole text.
const char *GetFileNamePart(const char *path);

namespace arraysort_detail {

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

// Runs of width 1, 2, 4, ... merged from one buffer into the other; the
// result ends in base.
template <typename Copy, typename Compare>
void MergePasses(uint8_t *base, uint8_t *scratch, size_t n, Copy copy, Compare &compare)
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
                if (compare(left, right) > 0) {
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

} // namespace arraysort_detail

template <typename Compare>
void MergeSortWith(void *base, int32_t count, uint32_t elementSize, Compare compare)
{
    using namespace arraysort_detail;
    if (!base || count < 2 || elementSize == 0)
        return;
    const size_t n = static_cast<size_t>(count);
    if (n > SIZE_MAX / elementSize)
        return;
    std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[n * elementSize]);
    if (!scratch)
        return;
    auto *array = static_cast<uint8_t *>(base);
    if (elementSize == 4)
        MergePasses(array, scratch.get(), n, CFixedCopy<4>{}, compare);
    else if (elementSize == 8)
        MergePasses(array, scratch.get(), n, CFixedCopy<8>{}, compare);
    else
        MergePasses(array, scratch.get(), n, CAnyCopy{elementSize}, compare);
}
