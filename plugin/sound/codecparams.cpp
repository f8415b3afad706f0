/*
 * Keeps a registry of named hooks, handlers and variables, each reached through the list node that
 * its add or find function returns. Attaching a handler to a hook creates a link held by both, and
 * firing the hook walks its links in priority order and calls the enabled handlers. Variables are
 * descriptors of outside storage or small constants, copied in and out according to their kind and
 * type. Removing a hook or handler first detaches its links, so neither side keeps a pointer to a
 * freed entry. The list object pairs the registry with its own copy of the operation table and
 * must be destroyed as a whole.
 */
#include "codecparams.h"

#include <cstring>
#include <new>
#include <string>

namespace {

struct HookEntry
{
    std::string Name;
    CodecList *Links;
    uint32_t Enabled;
};

struct HandlerEntry
{
    std::string Name;
    CodecHandlerCallback Callback;
    // Called by RemoveHandler while the entry still exists; may be null.
    CodecHandlerCallback Removal;
    uintptr_t Context;
    CodecList *Links;
    uint32_t Enabled;
};

// One attachment of a handler to a hook. The same object sits in the Links of both entries, so it
// has to leave both lists before it is freed.
struct HandlerLink
{
    // Higher values come earlier in both link lists and so run first.
    uint16_t Priority;
    HandlerEntry *Handler;
    HookEntry *Hook;
};

enum VariableKind : uint8_t
{
    CODEC_VARIABLE_POINTER = 0,
    CODEC_VARIABLE_CONSTANT_U32 = 1,
    CODEC_VARIABLE_CONSTANT_U16 = 2,
    CODEC_VARIABLE_ARRAY = 3,
    CODEC_VARIABLE_READ_ONLY_ARRAY = 4,
    CODEC_VARIABLE_BLOCK = 5
};

struct VariableEntry
{
    std::string Name;
    // The number itself for the two constant kinds, otherwise the address of storage that the
    // entry does not own.
    uintptr_t Value;
    // Elements for arrays, bytes for blocks, 1 for the other kinds.
    uint32_t Count;
    uint16_t Type;
    VariableKind Kind;
};

// Items store entry pointers as plain integers, so T has to match the list the node came from;
// nothing checks this at run time.
template <typename T> T *EntryOf(CodecListNode *node)
{
    return node == nullptr ? nullptr : reinterpret_cast<T *>(CodecListItem(node));
}

// Size in bytes of one element of a type code. Adding a variable does not check the code; an
// unknown one gives 0 here, which makes GetVariable and SetVariable fail.
int TypeWidth(uint16_t type)
{
    switch (type) {
    case 1:
    case 2:
        return 1;
    case 3:
    case 4:
        return 2;
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
        return 4;
    case 10:
        return 8;
    default:
        return 0;
    }
}

// Compares names exactly, including case. Adding does not reject duplicates, and since entries are
// appended, the oldest one of that name is found.
template <typename T> CodecListNode *FindByName(CodecList *list, const char *name)
{
    if (list == nullptr || name == nullptr)
        return nullptr;
    for (CodecListNode *node = CodecListFirst(list); node != nullptr; node = CodecListNext(node, 1)) {
        T *entry = EntryOf<T>(node);
        if (entry != nullptr && entry->Name == name)
            return node;
    }
    return nullptr;
}

// Inserts before the first link of lower priority, so equal priorities keep
// the order of attachment.
CodecListNode *InsertByPriority(CodecList *list, HandlerLink *link)
{
    for (CodecListNode *node = CodecListFirst(list); node != nullptr; node = CodecListNext(node, 1)) {
        HandlerLink *other = EntryOf<HandlerLink>(node);
        // With priorities 5 and 3 listed, a new 5 passes the first and lands before the 3, giving
        // 5, 5, 3; a new 1 reaches the end and is appended below.
        if (other->Priority < link->Priority)
            return CodecListInsert(list, node, reinterpret_cast<uintptr_t>(link), 0);
    }
    return CodecListAdd(list, reinterpret_cast<uintptr_t>(link), 1);
}

void UnlinkFrom(CodecList *list, HandlerLink *link)
{
    CodecListNode *node = CodecListFind(list, reinterpret_cast<uintptr_t>(link), 1);
    if (node != nullptr)
        CodecListRemove(list, node);
}

// Both lists are reached through the link's own pointers, so the link is deleted last and both
// entries must still be alive.
void DetachLink(HandlerLink *link)
{
    UnlinkFrom(link->Hook->Links, link);
    UnlinkFrom(link->Handler->Links, link);
    delete link;
}

void DetachAllLinks(CodecList *links)
{
    // Takes the first link afresh each time, because DetachLink frees the node that a running
    // iterator would stand on.
    while (CodecListFirst(links) != nullptr)
        DetachLink(EntryOf<HandlerLink>(CodecListFirst(links)));
}

// Puts a new hook or handler on its registry list; an entry whose link list
// or list node could not be made is freed, and the caller gets null.
template <typename T> CodecListNode *ListNewEntry(CodecList *list, T *entry)
{
    if (entry == nullptr)
        return nullptr;
    CodecListNode *node =
        entry->Links != nullptr ? CodecListAdd(list, reinterpret_cast<uintptr_t>(entry), 1) : nullptr;
    // Covers both failures: no link list was made, or no node. Destroying a null list is harmless,
    // as it comes down to deleting null.
    if (node == nullptr) {
        CodecListDestroy(entry->Links);
        delete entry;
    }
    return node;
}

template <typename T> CodecParamStatus SetEnabled(CodecListNode *node, uint32_t enabled)
{
    T *entry = EntryOf<T>(node);
    if (entry == nullptr)
        return 1;
    entry->Enabled = enabled;
    return 0;
}

// Shared by the variable adders below. The name is copied into the entry, but pointed-to storage
// is not, so that storage must stay valid for as long as the variable is read or written.
CodecListNode *AddVariableEntry(CodecParamRegistry *registry, uintptr_t value, uint16_t type, uint32_t count,
                                VariableKind kind, const char *name)
{
    if (registry == nullptr || name == nullptr)
        return nullptr;
    VariableEntry *entry = new (std::nothrow) VariableEntry{name, value, count, type, kind};
    if (entry == nullptr)
        return nullptr;
    CodecListNode *node = CodecListAdd(registry->Variables, reinterpret_cast<uintptr_t>(entry), 1);
    if (node == nullptr)
        delete entry;
    return node;
}

// Fills the table slots that have no operation, so that they hold a callable function instead of
// null.
void DoNothing() {}

// Initialised by position, so the order here must follow the member order of CodecParamOps; a
// shifted entry would put an operation in the wrong slot.
const CodecParamOps CODEC_PARAM_OPERATIONS = {
    RemoveHook,         AddHook,
    FireHook,           DisableHook,
    EnableHook,         FindHook,
    DoNothing,          RemoveHandler,
    AddHandler,         FindHandler,
    DisableHandler,     EnableHandler,
    AttachHandler,      DetachHandler,
    GetHandlerCallback, SetHandlerCallback,
    GetHandlerContext,  SetHandlerContext,
    DoNothing,          RemoveVariable,
    AddArrayVariable,   AddReadOnlyArrayVariable,
    AddVariable,        AddBlockVariable,
    AddConstantU32,     AddConstantU16,
    FindVariable,       GetVariable,
    SetVariable,        DoNothing,
};

} // namespace

CodecParamList *CreateCodecParamList()
{
    CodecParamList *list = new (std::nothrow) CodecParamList{nullptr, nullptr};
    if (list == nullptr)
        return nullptr;
    // The allocations are not checked one by one; the test below catches a failure in the
    // registry, the table or any of the three lists.
    list->Registry =
        new (std::nothrow) CodecParamRegistry{CodecListCreate(), CodecListCreate(), CodecListCreate()};
    list->Ops = new (std::nothrow) CodecParamOps(CODEC_PARAM_OPERATIONS);
    if (list->Registry == nullptr || list->Ops == nullptr || list->Registry->Hooks == nullptr ||
        list->Registry->Handlers == nullptr || list->Registry->Variables == nullptr) {
        DestroyCodecParamList(list);
        return nullptr;
    }
    return list;
}

// Also accepts a half-built list from CreateCodecParamList, hence the null tests on the registry
// and its lists.
void DestroyCodecParamList(CodecParamList *list)
{
    if (list == nullptr)
        return;
    CodecParamRegistry *registry = list->Registry;
    if (registry != nullptr) {
        // Hooks go first, which detaches their handlers. When the handlers are removed next, their
        // link lists are already empty, but their removal callbacks still run.
        if (registry->Hooks != nullptr)
            while (CodecListFirst(registry->Hooks) != nullptr)
                RemoveHook(registry, CodecListFirst(registry->Hooks));
        if (registry->Handlers != nullptr)
            while (CodecListFirst(registry->Handlers) != nullptr)
                RemoveHandler(registry, CodecListFirst(registry->Handlers));
        if (registry->Variables != nullptr)
            while (CodecListFirst(registry->Variables) != nullptr)
                RemoveVariable(registry, CodecListFirst(registry->Variables));
        CodecListDestroy(registry->Hooks);
        CodecListDestroy(registry->Handlers);
        CodecListDestroy(registry->Variables);
        delete registry;
    }
    delete list->Ops;
    delete list;
}

// A new hook starts enabled and with no handlers. The returned node identifies it in later calls
// and is valid until RemoveHook.
CodecListNode *AddHook(CodecParamRegistry *registry, const char *name)
{
    if (registry == nullptr || name == nullptr)
        return nullptr;
    return ListNewEntry(registry->Hooks, new (std::nothrow) HookEntry{name, CodecListCreate(), 1});
}

CodecParamStatus RemoveHook(CodecParamRegistry *registry, CodecListNode *node)
{
    HookEntry *entry = EntryOf<HookEntry>(node);
    if (registry == nullptr || entry == nullptr)
        return 1;
    // The links go before the entry, since detaching reads the hook's list through each link and
    // also clears the handlers' side.
    DetachAllLinks(entry->Links);
    CodecListDestroy(entry->Links);
    CodecListRemove(registry->Hooks, node);
    delete entry;
    return 0;
}

// Returns 1 for a null or disabled hook and 0 otherwise, even when no handler ran. Each callback
// receives its own context and the hook's node.
CodecParamStatus FireHook(CodecListNode *node)
{
    HookEntry *entry = EntryOf<HookEntry>(node);
    if (entry == nullptr || entry->Enabled == 0)
        return 1;
    // The next link is read after the callback returns, so a callback must not detach the link
    // being run, nor remove its handler or this hook.
    for (CodecListNode *link = CodecListFirst(entry->Links); link != nullptr; link = CodecListNext(link, 1)) {
        HandlerEntry *handler = EntryOf<HandlerLink>(link)->Handler;
        if (handler->Enabled == 1 && handler->Callback != nullptr)
            handler->Callback(handler->Context, node);
    }
    return 0;
}

CodecParamStatus DisableHook(CodecListNode *node)
{
    return SetEnabled<HookEntry>(node, 0);
}

CodecParamStatus EnableHook(CodecListNode *node)
{
    return SetEnabled<HookEntry>(node, 1);
}

CodecListNode *FindHook(CodecParamRegistry *registry, const char *name)
{
    return registry == nullptr ? nullptr : FindByName<HookEntry>(registry->Hooks, name);
}

CodecListNode *AddHandler(CodecParamRegistry *registry, const char *name, CodecHandlerCallback callback,
                          CodecHandlerCallback removal, uintptr_t context)
{
    if (registry == nullptr || name == nullptr)
        return nullptr;
    return ListNewEntry(registry->Handlers, new (std::nothrow) HandlerEntry{name, callback, removal, context,
                                                                            CodecListCreate(), 1});
}

CodecParamStatus RemoveHandler(CodecParamRegistry *registry, CodecListNode *node)
{
    HandlerEntry *entry = EntryOf<HandlerEntry>(node);
    if (registry == nullptr || entry == nullptr)
        return 1;
    DetachAllLinks(entry->Links);
    // Runs after the links are gone but before the node and entry are freed, so the callback can
    // still read the context through the node. It must not remove the same handler again.
    if (entry->Removal != nullptr)
        entry->Removal(entry->Context, node);
    CodecListDestroy(entry->Links);
    CodecListRemove(registry->Handlers, node);
    delete entry;
    return 0;
}

CodecListNode *FindHandler(CodecParamRegistry *registry, const char *name)
{
    return registry == nullptr ? nullptr : FindByName<HandlerEntry>(registry->Handlers, name);
}

CodecParamStatus DisableHandler(CodecListNode *node)
{
    return SetEnabled<HandlerEntry>(node, 0);
}

CodecParamStatus EnableHandler(CodecListNode *node)
{
    return SetEnabled<HandlerEntry>(node, 1);
}

// Attaching the same pair twice is not rejected: it makes two links, and the handler then runs
// twice per firing.
CodecParamStatus AttachHandler(CodecListNode *hook, CodecListNode *handler, uint16_t priority)
{
    HookEntry *hookEntry = EntryOf<HookEntry>(hook);
    HandlerEntry *handlerEntry = EntryOf<HandlerEntry>(handler);
    if (hookEntry == nullptr || handlerEntry == nullptr)
        return 1;
    HandlerLink *link = new (std::nothrow) HandlerLink{priority, handlerEntry, hookEntry};
    if (link == nullptr)
        return 1;
    if (InsertByPriority(hookEntry->Links, link) == nullptr) {
        delete link;
        return 1;
    }
    // The hook already lists the link at this point, so a failure here has to take it out again
    // before deleting it.
    if (InsertByPriority(handlerEntry->Links, link) == nullptr) {
        UnlinkFrom(hookEntry->Links, link);
        delete link;
        return 1;
    }
    return 0;
}

// Removes one link per call. The handler's list is sorted by priority, so for a pair attached more
// than once the highest priority goes first. Returns 1 if the two are not attached.
CodecParamStatus DetachHandler(CodecListNode *hook, CodecListNode *handler)
{
    HookEntry *hookEntry = EntryOf<HookEntry>(hook);
    HandlerEntry *handlerEntry = EntryOf<HandlerEntry>(handler);
    if (hookEntry == nullptr || handlerEntry == nullptr)
        return 1;
    for (CodecListNode *node = CodecListFirst(handlerEntry->Links); node != nullptr;
         node = CodecListNext(node, 1)) {
        HandlerLink *link = EntryOf<HandlerLink>(node);
        if (link->Hook == hookEntry) {
            DetachLink(link);
            return 0;
        }
    }
    return 1;
}

CodecHandlerCallback GetHandlerCallback(CodecListNode *node)
{
    HandlerEntry *entry = EntryOf<HandlerEntry>(node);
    return entry == nullptr ? nullptr : entry->Callback;
}

// Replaces only the firing callback, not the removal one. Null is allowed and makes FireHook skip
// the handler.
CodecParamStatus SetHandlerCallback(CodecListNode *node, CodecHandlerCallback callback)
{
    HandlerEntry *entry = EntryOf<HandlerEntry>(node);
    if (entry == nullptr)
        return 1;
    entry->Callback = callback;
    return 0;
}

// Returns 0 for a null node, which cannot be told apart from a stored context of 0.
uintptr_t GetHandlerContext(CodecListNode *node)
{
    HandlerEntry *entry = EntryOf<HandlerEntry>(node);
    return entry == nullptr ? 0 : entry->Context;
}

CodecParamStatus SetHandlerContext(CodecListNode *node, uintptr_t context)
{
    HandlerEntry *entry = EntryOf<HandlerEntry>(node);
    if (entry == nullptr)
        return 1;
    entry->Context = context;
    return 0;
}

CodecListNode *AddVariable(CodecParamRegistry *registry, void *pointer, uint16_t type, const char *name)
{
    return AddVariableEntry(registry, reinterpret_cast<uintptr_t>(pointer), type, 1, CODEC_VARIABLE_POINTER,
                            name);
}

CodecListNode *AddArrayVariable(CodecParamRegistry *registry, void *pointer, uint16_t type, uint32_t count,
                                const char *name)
{
    return AddVariableEntry(registry, reinterpret_cast<uintptr_t>(pointer), type, count, CODEC_VARIABLE_ARRAY,
                            name);
}

// Read-only applies to SetVariable alone; the owner of the storage can still change it, and
// GetVariable then returns the new contents.
CodecListNode *AddReadOnlyArrayVariable(CodecParamRegistry *registry, void *pointer, uint16_t type,
                                        uint32_t count, const char *name)
{
    return AddVariableEntry(registry, reinterpret_cast<uintptr_t>(pointer), type, count,
                            CODEC_VARIABLE_READ_ONLY_ARRAY, name);
}

CodecListNode *AddBlockVariable(CodecParamRegistry *registry, void *pointer, uint32_t size, const char *name)
{
    // Blocks copy bytes; type 1 gives them a width of one.
    return AddVariableEntry(registry, reinterpret_cast<uintptr_t>(pointer), 1, size, CODEC_VARIABLE_BLOCK,
                            name);
}

// The value is kept in the entry itself, so no outside storage is needed. Type 9 has a width of 4,
// matching the four bytes that GetVariable copies.
CodecListNode *AddConstantU32(CodecParamRegistry *registry, uint32_t value, const char *name)
{
    return AddVariableEntry(registry, value, 9, 1, CODEC_VARIABLE_CONSTANT_U32, name);
}

CodecListNode *AddConstantU16(CodecParamRegistry *registry, uint16_t value, const char *name)
{
    return AddVariableEntry(registry, value, 3, 1, CODEC_VARIABLE_CONSTANT_U16, name);
}

// Frees the descriptor only; the storage that the variable pointed to is left alone.
CodecParamStatus RemoveVariable(CodecParamRegistry *registry, CodecListNode *node)
{
    VariableEntry *entry = EntryOf<VariableEntry>(node);
    if (registry == nullptr || entry == nullptr)
        return 1;
    CodecListRemove(registry->Variables, node);
    delete entry;
    return 0;
}

CodecListNode *FindVariable(CodecParamRegistry *registry, const char *name)
{
    return registry == nullptr ? nullptr : FindByName<VariableEntry>(registry->Variables, name);
}

// The destination must have room for the whole variable, as no size is passed: an array of type 3
// with count 10 writes 20 bytes, a block of size 10 writes 10.
CodecParamStatus GetVariable(CodecListNode *node, void *destination)
{
    VariableEntry *entry = EntryOf<VariableEntry>(node);
    if (entry == nullptr || destination == nullptr)
        return 1;
    int width = TypeWidth(entry->Type);
    if (width == 0)
        return 1;
    switch (entry->Kind) {
    case CODEC_VARIABLE_CONSTANT_U32: {
        // Narrowing into a local of the exact size first makes the copied bytes right whatever the
        // width and byte order of Value.
        uint32_t value = static_cast<uint32_t>(entry->Value);
        std::memcpy(destination, &value, sizeof value);
        return 0;
    }
    case CODEC_VARIABLE_CONSTANT_U16: {
        uint16_t value = static_cast<uint16_t>(entry->Value);
        std::memcpy(destination, &value, sizeof value);
        return 0;
    }
    case CODEC_VARIABLE_POINTER:
        std::memcpy(destination, reinterpret_cast<const void *>(entry->Value), static_cast<size_t>(width));
        return 0;
    case CODEC_VARIABLE_ARRAY:
    case CODEC_VARIABLE_READ_ONLY_ARRAY:
        // The width is widened to size_t before multiplying, so the product is computed in that
        // type and not in 32 bits where size_t is wider.
        std::memcpy(destination, reinterpret_cast<const void *>(entry->Value),
                    static_cast<size_t>(width) * entry->Count);
        return 0;
    case CODEC_VARIABLE_BLOCK:
        std::memcpy(destination, reinterpret_cast<const void *>(entry->Value), entry->Count);
        return 0;
    }
    return 1;
}

// Mirrors GetVariable for the writable kinds. The source must supply the full size, since an array
// or block is replaced as a whole and partial writes are not possible.
CodecParamStatus SetVariable(CodecListNode *node, const void *source)
{
    VariableEntry *entry = EntryOf<VariableEntry>(node);
    if (entry == nullptr || source == nullptr)
        return 1;
    int width = TypeWidth(entry->Type);
    if (width == 0)
        return 1;
    switch (entry->Kind) {
    case CODEC_VARIABLE_POINTER:
        std::memcpy(reinterpret_cast<void *>(entry->Value), source, static_cast<size_t>(width));
        return 0;
    case CODEC_VARIABLE_ARRAY:
        std::memcpy(reinterpret_cast<void *>(entry->Value), source,
                    static_cast<size_t>(width) * entry->Count);
        return 0;
    case CODEC_VARIABLE_BLOCK:
        std::memcpy(reinterpret_cast<void *>(entry->Value), source, entry->Count);
        return 0;
    // Both constant kinds and read-only arrays end here and stay unchanged.
    default:
        return 1;
    }
}
