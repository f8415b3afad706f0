/*
 * Stops the run with a report on stderr when a list's links disagree or a watched target goes too
 * soon. In the sanitizer build each checked pointer that is set stands in its target's doubly
 * linked list of watchers, which Watch keeps without any walk. Dangling prints the watchers from
 * the one it is called on to the end, so it names them all only when called on the head.
 */
#include "checkedpointer.h"

#include <cstdio>
#include <cstdlib>
#ifdef SM_CHECKED_POINTERS
#include <sanitizer/common_interface_defs.h>
#endif

void ListCorrupted(const char *list, const void *item, const char *fault)
{
    std::fprintf(stderr, "corrupted list: %s, at the item at %p: %s\n", list, item, fault);
#ifdef SM_CHECKED_POINTERS
    __sanitizer_print_stack_trace();
#endif
    std::abort();
}

#ifdef SM_CHECKED_POINTERS

#include "chunknode.h"

#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <sanitizer/common_interface_defs.h>

void CCheckedPointer::Watch(const CLinkTarget *target, const std::type_info *type)
{
    FType = type;
    auto *next = const_cast<CLinkTarget *>(target);
    if (next == FTarget)
        return;
    if (FTarget) {
        if (FPrev)
            FPrev->FNext = FNext;
        else
            FTarget->FWatchers = FNext;
        if (FNext)
            FNext->FPrev = FPrev;
        FPrev = FNext = nullptr;
    }
    FTarget = next;
    // New watchers join at the head, so a null FPrev marks the head when a pointer leaves.
    if (next) {
        FNext = next->FWatchers;
        if (FNext)
            FNext->FPrev = this;
        next->FWatchers = this;
    }
}

void CCheckedPointer::Dangling(const CLinkTarget *target) const
{
    std::fprintf(stderr, "dangling pointer: the target at %p has gone while these still point to it:\n",
                 static_cast<const void *>(target));
    for (const CCheckedPointer *watcher = this; watcher; watcher = watcher->FNext) {
        int status = 0;
        char *type = abi::__cxa_demangle(watcher->FType->name(), nullptr, nullptr, &status);
        std::fprintf(stderr, "  %s (a pointer to %s, held at %p)\n", watcher->FMember,
                     status == 0 && type ? type : watcher->FType->name(), static_cast<const void *>(watcher));
        // __cxa_demangle returns a malloc'ed buffer or null, and free takes both.
        std::free(type);
    }
    std::fprintf(stderr, "where the target went:\n");
    __sanitizer_print_stack_trace();
    std::abort();
}

#endif
