/*
 * Adapts a comparison function and its context pointer to the templated merge sort, and finds
 * where the file name starts inside a path.
 */
#include "arraysort.h"

void MergeSort(void *base, int32_t count, uint32_t elementSize, CMergeCompare compare, void *context)
{
    if (!compare)
        return;
    MergeSortWith(base, count, elementSize,
                  [compare, context](const void *a, const void *b) { return compare(a, b, context); });
}

const char *GetFileNamePart(const char *path)
{
    if (!path)
        return nullptr;
    const char *part = path;
    // After a trailing separator part rests on the terminator, so "a/b/" gives an empty text.
    for (const char *c = path; *c; ++c)
        if (*c == '/' || *c == '\\')
            part = c + 1;
    return part;
}
