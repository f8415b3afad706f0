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

// Merges the sorted runs [left, leftEnd) and [right, rightEnd) into out;
// on equal elements the left one goes first. BRANCHLESS picks the side
// without a branch (with unordered input a branch is a coin toss that the
// predictor loses half the time); that pays while the elements the
// comparison reads stay in the cache, i.e. while the runs are short.
template <bool BRANCHLESS, typename Copy, typename Compare>
void MergeRuns(const uint8_t *left, const uint8_t *leftEnd, const uint8_t *right, const uint8_t *rightEnd,
               uint8_t *out, Copy copy, Compare &compare)
{
    const size_t size = copy.Size();
    while (left < leftEnd && right < rightEnd) {
        if constexpr (BRANCHLESS) {
            const size_t takeRight = compare(left, right) > 0 ? 1 : 0;
            const uint8_t *from = takeRight ? right : left;
            copy(out, from, 1);
            right += size & (0 - takeRight);
            left += size & (takeRight - 1);
        } else {
            if (compare(left, right) > 0) {
                copy(out, right, 1);
                right += size;
            } else {
                copy(out, left, 1);
                left += size;
            }
        }
        out += size;
    }
    const size_t leftRest = static_cast<size_t>(leftEnd - left) / size;
    copy(out, left, leftRest);
    out += leftRest * size;
    copy(out, right, static_cast<size_t>(rightEnd - right) / size);
}

// Below this run width the merges pick their side without a branch.
constexpr size_t BRANCHLESS_WIDTH_LIMIT = 64;

// Runs of width 1, 2, 4, ... merged from one buffer into the other; the
// result ends in base. Pairs of single elements (the first pass) are put
// in order with one comparison each, and no loop. From that width on, a
// pair of runs already in order (the left's last no greater than the
// right's first) is copied over whole after that one comparison; the
// extra comparison is one per 128 or more elements.
template <typename Copy, typename Compare>
void MergePasses(uint8_t *base, uint8_t *scratch, size_t n, Copy copy, Compare &compare)
{
    const size_t size = copy.Size();
    uint8_t *source = base;
    uint8_t *destination = scratch;
    size_t i = 0;
    for (; i + 1 < n; i += 2) {
        const uint8_t *first = source + i * size;
        const uint8_t *second = first + size;
        const bool swap = compare(first, second) > 0;
        copy(destination + i * size, swap ? second : first, 1);
        copy(destination + (i + 1) * size, swap ? first : second, 1);
    }
    if (i < n)
        copy(destination + i * size, source + i * size, 1);
    std::swap(source, destination);
    for (size_t w = 2; w < n; w *= 2) {
        i = 0;
        for (; i + w < n; i += 2 * w) {
            const size_t rightCount = i + 2 * w > n ? n - i - w : w;
            const uint8_t *left = source + i * size;
            const uint8_t *right = left + w * size;
            uint8_t *out = destination + i * size;
            if (w < BRANCHLESS_WIDTH_LIMIT)
                MergeRuns<true>(left, right, right, right + rightCount * size, out, copy, compare);
            else if (compare(right - size, right) <= 0)
                copy(out, left, w + rightCount);
            else
                MergeRuns<false>(left, right, right, right + rightCount * size, out, copy, compare);
        }
        // A lone last run has no partner in this pass.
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
