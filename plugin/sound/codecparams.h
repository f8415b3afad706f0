/*
 * Declares a small registry of hooks, handlers and variables that can be reached in two ways:
 * through free functions, or through a table of function pointers with matching signatures. A
 * CodecParamList pairs the data with that table, so a holder of the list can work on it without
 * naming the functions. Work starts with an Add or Find call that returns a node, and that node is
 * then the handle for firing, attaching, reading or removing. Calls that add, remove or find
 * entries also take the registry, while the others need just the nodes.
 */
#pragma once
// The parameter list every speech codec handle owns: named variables, hooks
// fired at moments of processing, and handlers that observers attach to
// hooks with a priority. Entries are identified by their list nodes.

#include "codecbits.h"

#include <cstdint>

using CodecParamStatus = uint16_t;
using CodecHandlerCallback = void (*)(uintptr_t context, CodecListNode *hook);

// The three lists share one node type, so a node does not show whether it is a hook, a handler or
// a variable. The compiler accepts the wrong kind, and callers have to keep them apart.
struct CodecParamRegistry
{
    CodecList *Hooks;
    CodecList *Handlers;
    CodecList *Variables;
};

// Variable type codes; widths 1, 1, 2, 2, 4, 4, 4, 4, 4 (float), 8.
constexpr uint16_t CODEC_VAR_BYTE = 2;
// The codes count from 1 along the widths above: 2 is the second entry, one byte wide, 3 is the
// third, two bytes wide, and 9 is the four-byte float.
constexpr uint16_t CODEC_VAR_U16 = 3;
constexpr uint16_t CODEC_VAR_FLOAT = 9;

// The Reserved members carry their one-based place in the table: Reserved7 is the seventh pointer.
// Adding or moving a member shifts the later slots, and a positional initializer has to follow
// this order, not that of the free functions below, which put AddHook before RemoveHook.
struct CodecParamOps
{
    CodecParamStatus (*RemoveHook)(CodecParamRegistry *, CodecListNode *);
    CodecListNode *(*AddHook)(CodecParamRegistry *, const char *);
    // FireHook, DisableHook and EnableHook have the same signature, so swapping them in an
    // initializer still compiles.
    CodecParamStatus (*FireHook)(CodecListNode *);
    CodecParamStatus (*DisableHook)(CodecListNode *);
    CodecParamStatus (*EnableHook)(CodecListNode *);
    CodecListNode *(*FindHook)(CodecParamRegistry *, const char *);
    void (*Reserved7)();
    CodecParamStatus (*RemoveHandler)(CodecParamRegistry *, CodecListNode *);
    CodecListNode *(*AddHandler)(CodecParamRegistry *, const char *, CodecHandlerCallback,
                                 CodecHandlerCallback, uintptr_t);
    CodecListNode *(*FindHandler)(CodecParamRegistry *, const char *);
    CodecParamStatus (*DisableHandler)(CodecListNode *);
    CodecParamStatus (*EnableHandler)(CodecListNode *);
    // The hook comes first and the handler second; since both are plain nodes, the reverse order
    // compiles too.
    CodecParamStatus (*AttachHandler)(CodecListNode *, CodecListNode *, uint16_t);
    CodecParamStatus (*DetachHandler)(CodecListNode *, CodecListNode *);
    CodecHandlerCallback (*GetHandlerCallback)(CodecListNode *);
    CodecParamStatus (*SetHandlerCallback)(CodecListNode *, CodecHandlerCallback);
    uintptr_t (*GetHandlerContext)(CodecListNode *);
    CodecParamStatus (*SetHandlerContext)(CodecListNode *, uintptr_t);
    void (*Reserved19)();
    CodecParamStatus (*RemoveVariable)(CodecParamRegistry *, CodecListNode *);
    CodecListNode *(*AddArrayVariable)(CodecParamRegistry *, void *, uint16_t, uint32_t, const char *);
    CodecListNode *(*AddReadOnlyArrayVariable)(CodecParamRegistry *, void *, uint16_t, uint32_t,
                                               const char *);
    CodecListNode *(*AddVariable)(CodecParamRegistry *, void *, uint16_t, const char *);
    CodecListNode *(*AddBlockVariable)(CodecParamRegistry *, void *, uint32_t, const char *);
    CodecListNode *(*AddConstantU32)(CodecParamRegistry *, uint32_t, const char *);
    CodecListNode *(*AddConstantU16)(CodecParamRegistry *, uint16_t, const char *);
    CodecListNode *(*FindVariable)(CodecParamRegistry *, const char *);
    CodecParamStatus (*GetVariable)(CodecListNode *, void *);
    CodecParamStatus (*SetVariable)(CodecListNode *, const void *);
    void (*Reserved30)();
};

struct CodecParamList
{
    CodecParamRegistry *Registry;
    CodecParamOps *Ops;
};

CodecParamList *CreateCodecParamList();
void DestroyCodecParamList(CodecParamList *list);

CodecListNode *AddHook(CodecParamRegistry *registry, const char *name);
CodecParamStatus RemoveHook(CodecParamRegistry *registry, CodecListNode *node);
CodecParamStatus FireHook(CodecListNode *node);
CodecParamStatus DisableHook(CodecListNode *node);
CodecParamStatus EnableHook(CodecListNode *node);
CodecListNode *FindHook(CodecParamRegistry *registry, const char *name);

// Both callbacks have the same type, and the single context value is given for the two of them.
CodecListNode *AddHandler(CodecParamRegistry *registry, const char *name, CodecHandlerCallback callback,
                          CodecHandlerCallback removal, uintptr_t context);
CodecParamStatus RemoveHandler(CodecParamRegistry *registry, CodecListNode *node);
CodecListNode *FindHandler(CodecParamRegistry *registry, const char *name);
CodecParamStatus DisableHandler(CodecListNode *node);
CodecParamStatus EnableHandler(CodecListNode *node);
CodecParamStatus AttachHandler(CodecListNode *hook, CodecListNode *handler, uint16_t priority);
CodecParamStatus DetachHandler(CodecListNode *hook, CodecListNode *handler);
CodecHandlerCallback GetHandlerCallback(CodecListNode *node);
CodecParamStatus SetHandlerCallback(CodecListNode *node, CodecHandlerCallback callback);
uintptr_t GetHandlerContext(CodecListNode *node);
CodecParamStatus SetHandlerContext(CodecListNode *node, uintptr_t context);

CodecListNode *AddVariable(CodecParamRegistry *registry, void *pointer, uint16_t type, const char *name);
// The type comes before the count, and swapped integers would convert without an error.
CodecListNode *AddArrayVariable(CodecParamRegistry *registry, void *pointer, uint16_t type, uint32_t count,
                                const char *name);
CodecListNode *AddReadOnlyArrayVariable(CodecParamRegistry *registry, void *pointer, uint16_t type,
                                        uint32_t count, const char *name);
CodecListNode *AddBlockVariable(CodecParamRegistry *registry, void *pointer, uint32_t size, const char *name);
CodecListNode *AddConstantU32(CodecParamRegistry *registry, uint32_t value, const char *name);
CodecListNode *AddConstantU16(CodecParamRegistry *registry, uint16_t value, const char *name);
CodecParamStatus RemoveVariable(CodecParamRegistry *registry, CodecListNode *node);
CodecListNode *FindVariable(CodecParamRegistry *registry, const char *name);
// No size is passed here or to SetVariable, so the caller's buffer has to match the variable's
// width.
CodecParamStatus GetVariable(CodecListNode *node, void *destination);
CodecParamStatus SetVariable(CodecListNode *node, const void *source);
