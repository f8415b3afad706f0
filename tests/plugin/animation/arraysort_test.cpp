/*
 * Checks the merge sort for order, stability, number of passes and refusal of unusable arguments,
 * and then the helper that finds the file name in a path. Records carry their original index, so
 * std::stable_sort can serve as the reference for ties. CompareKeys reaches a CSortProbe through
 * the context pointer and watches whether the compared records lie in the caller's array or in the
 * other buffer, which makes the passes countable.
 */
#include "arraysort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct CRecord
{
    int32_t Key;
    // The index before sorting; records with equal keys must keep it ascending, which is how a
    // loss of stability shows.
    int32_t Order;
};

// Counts the comparisons and notes, for each, whether the pointers lay in
// the caller's array; a change from one to the other marks a new pass.
struct CSortProbe
{
    const CRecord *Base = nullptr;
    size_t Count = 0;
    int32_t Comparisons = 0;
    int32_t Switches = 0;
    // Equal to neither 0 nor 1, so the first comparison counts as a switch too and Switches comes
    // out as the number of passes.
    int32_t LastInBase = -1;
};

int32_t CompareKeys(const void *a, const void *b, void *context)
{
    auto *probe = static_cast<CSortProbe *>(context);
    const auto *left = static_cast<const CRecord *>(a);
    const auto *right = static_cast<const CRecord *>(b);
    ++probe->Comparisons;
    // Only the left pointer is tested, which suffices while both records of a comparison come from
    // the same buffer. The range is half open: Base + Count is already outside.
    const int32_t inBase = left >= probe->Base && left < probe->Base + probe->Count ? 1 : 0;
    if (probe->LastInBase != inBase) {
        ++probe->Switches;
        probe->LastInBase = inBase;
    }
    // Comparing instead of subtracting keeps the sign right for keys far apart, where a difference
    // could overflow.
    return left->Key < right->Key ? -1 : (left->Key > right->Key ? 1 : 0);
}

} // namespace

TEST(MergeSort, SortsStablyAtEverySize)
{
    std::mt19937 random(7);
    // Runs through the empty array, a single record and both sides of each power of two up to 64,
    // where the number of passes changes.
    for (int32_t count = 0; count <= 70; ++count) {
        std::vector<CRecord> records(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i)
            records[static_cast<size_t>(i)] = {static_cast<int32_t>(random() % 5), i};
        std::vector<CRecord> expected = records;
        std::stable_sort(expected.begin(), expected.end(),
                         [](const CRecord &a, const CRecord &b) { return a.Key < b.Key; });
        // Copied before MergeSort changes the records, so both variants start from the same input.
        std::vector<CRecord> inlined = records;
        MergeSortWith(inlined.data(), count, sizeof(CRecord), [](const void *a, const void *b) {
            const int32_t left = static_cast<const CRecord *>(a)->Key,
                          right = static_cast<const CRecord *>(b)->Key;
            return left < right ? -1 : (left > right ? 1 : 0);
        });
        CSortProbe probe{records.data(), records.size()};
        MergeSort(records.data(), count, sizeof(CRecord), CompareKeys, &probe);
        for (int32_t i = 0; i < count; ++i) {
            EXPECT_EQ(inlined[static_cast<size_t>(i)].Order, expected[static_cast<size_t>(i)].Order) << count;
            EXPECT_EQ(records[static_cast<size_t>(i)].Key, expected[static_cast<size_t>(i)].Key) << count;
            EXPECT_EQ(records[static_cast<size_t>(i)].Order, expected[static_cast<size_t>(i)].Order) << count;
        }
        // With no pair to order, the comparer must not be called at all.
        if (count < 2) {
            EXPECT_EQ(probe.Comparisons, 0);
        }
    }
}

TEST(MergeSort, SortsPartlyOrderedInputStably)
{
    // Ascending with ties, blocks in order but descending from block to
    // block, and blocks descending inside: wide runs that are already in
    // order next to ones that are not.
    const int32_t count = 1000;
    for (int shape = 0; shape < 3; ++shape) {
        std::vector<CRecord> records(count);
        for (int32_t i = 0; i < count; ++i) {
            // Shape 0 gives 0,0,0,1,1,1 and so on. Shape 1 climbs from 4000 to 4099 for i = 1 to
            // 199, then starts again at 3000 from i = 201. Shape 2 gives 0,0,0,-1,-1,-1, since the
            // division cuts toward zero.
            const int32_t key =
                shape == 0 ? i / 3 : (shape == 1 ? (count - i) / 200 * 1000 + i % 200 / 2 : -i / 3);
            records[static_cast<size_t>(i)] = {key, i};
        }
        std::vector<CRecord> expected = records;
        std::stable_sort(expected.begin(), expected.end(),
                         [](const CRecord &a, const CRecord &b) { return a.Key < b.Key; });
        CSortProbe probe{records.data(), records.size()};
        MergeSort(records.data(), count, sizeof(CRecord), CompareKeys, &probe);
        // 512 < 1000 <= 1024, so run widths 1 to 512 make ten passes. Each has to compare at least
        // once from its own source buffer, even where neighbouring runs are already in order.
        EXPECT_EQ(probe.Switches, 10) << shape;
        for (int32_t i = 0; i < count; ++i) {
            EXPECT_EQ(records[static_cast<size_t>(i)].Key, expected[static_cast<size_t>(i)].Key) << shape;
            EXPECT_EQ(records[static_cast<size_t>(i)].Order, expected[static_cast<size_t>(i)].Order) << shape;
        }
    }
}

TEST(MergeSort, PassesAlternateBuffersAndEndInTheArray)
{
    // count: passes (w = 1, 2, 4, ...).
    const std::pair<int32_t, int32_t> cases[] = {{2, 1}, {3, 2}, {4, 2}, {5, 3}, {9, 4}};
    // Five records need widths 1, 2 and 4, so three passes; nine also need width 8. Odd and even
    // pass counts both occur, and either way the result must end in the caller's array. Keys start
    // as count down to 1, so position i must end with i + 1.
    for (auto [count, passes] : cases) {
        std::vector<CRecord> records;
        for (int32_t i = 0; i < count; ++i)
            records.push_back({count - i, i});
        CSortProbe probe{records.data(), records.size()};
        MergeSort(records.data(), count, sizeof(CRecord), CompareKeys, &probe);
        EXPECT_EQ(probe.Switches, passes) << count;
        for (int32_t i = 0; i < count; ++i)
            EXPECT_EQ(records[static_cast<size_t>(i)].Key, i + 1) << count;
    }
}

TEST(MergeSort, AllEqualKeepsOrder)
{
    std::vector<CRecord> records = {{1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}};
    CSortProbe probe{records.data(), records.size()};
    MergeSort(records.data(), 5, sizeof(CRecord), CompareKeys, &probe);
    for (int32_t i = 0; i < 5; ++i)
        EXPECT_EQ(records[static_cast<size_t>(i)].Order, i);
}

TEST(MergeSort, IgnoresNonsenseArguments)
{
    // Out of order on purpose: a call that sorted despite its bad argument would swap the two and
    // raise the comparison count.
    std::vector<CRecord> records = {{2, 0}, {1, 1}};
    CSortProbe probe{records.data(), records.size()};
    MergeSort(records.data(), -3, sizeof(CRecord), CompareKeys, &probe);
    MergeSort(records.data(), 2, 0, CompareKeys, &probe);
    MergeSort(nullptr, 2, sizeof(CRecord), CompareKeys, &probe);
    MergeSort(records.data(), 2, sizeof(CRecord), nullptr, &probe);
    EXPECT_EQ(records[0].Key, 2);
    EXPECT_EQ(probe.Comparisons, 0);
}

TEST(GetFileNamePart, TakesTextAfterLastSeparator)
{
    const std::pair<std::string, std::string> cases[] = {
        {"a\\b/c.wav", "c.wav"}, {"c.wav", "c.wav"}, {"a/b/", ""}, {"\\x", "x"}, {"", ""}};
    // Both slash kinds separate, and the later one wins. A path ending in a separator yields an
    // empty string, whereas a null path yields null.
    for (const auto &[path, part] : cases)
        EXPECT_EQ(std::string(GetFileNamePart(path.c_str())), part) << path;
    EXPECT_EQ(GetFileNamePart(nullptr), nullptr);
}
