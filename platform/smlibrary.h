#pragma once
// Shared libraries (plug-ins) loaded by their full path. A library is never
// searched for on the system's library paths: only an absolute path is
// accepted, so nothing but the named file can be loaded. Its own symbols
// stay local to it, so that its copy of any shared code never binds to the
// program's.

#include <string>

// An opaque handle of a loaded library, null when there is none.
using SMLibraryHandle = void *;

// Null when the path is not absolute or the library cannot be loaded; the
// loader's reason is then in SMGetLibraryError.
SMLibraryHandle SMLoadLibrary(const std::string &path);
// The address of an exported symbol, null when the library has none.
void *SMGetLibrarySymbol(SMLibraryHandle library, const char *name);
// Drops one load of the library; null is ignored.
void SMFreeLibrary(SMLibraryHandle library);
// The reason of the last failure of SMLoadLibrary on this thread.
std::string SMGetLibraryError();
