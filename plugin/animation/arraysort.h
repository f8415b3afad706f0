#pragma once
// A stable sort of raw fixed-size elements with a caller's comparison, and
// the file-name part of a path.

#include <cstdint>

// Negative, 0 or positive as a sorts before, with or after b; context is
// what the caller handed to MergeSort.
using CMergeCompare = int32_t (*)(const void *a, const void *b, void *context);

// Sorts count elements of elementSize bytes into non-decreasing order under
// compare; equal elements keep their order. Bottom-up merge sort through a
// scratch buffer of the array's size; when that cannot be had the array is
// left as it was.
void MergeSort(void *base, int32_t count, uint32_t elementSize, CMergeCompare compare, void *context);

// Just after the last slash or backslash, or the whole text.
const char *GetFileNamePart(const char *path);
