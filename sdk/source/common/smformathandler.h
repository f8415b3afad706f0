#pragma once
// The registry of the file handlers for one kind of object (scenes, bitmaps,
// sounds). It owns the handlers, keeps them in ascending order of their
// descriptions, and passes loads and saves to the handler that a file
// name's extension or the data's identification picks.

#include "smlist.h"
#include "smstring.h"

#include <cstdint>

class SMFileHandler;
class SMStream;

class SMFormatHandler
{
  public:
    SMFormatHandler();
    SMFormatHandler(const SMFormatHandler &) = delete;
    SMFormatHandler &operator=(const SMFormatHandler &) = delete;
    virtual ~SMFormatHandler();

    // False, storing nothing, for a null handler or one without extensions;
    // the registry then does not own it.
    bool RegisterHandler(SMFileHandler *handler);
    int32_t GetHandlerCount() const { return FHandlers.FCount; }
    SMFileHandler *GetHandler(int32_t index) const;

    // The handler that identifies the stream (or the file, without a
    // stream): the first that answers SM_OK, else the first that cannot tell.
    SMFileHandler *FindHandler(SMStream *stream);
    SMFileHandler *FindHandler(SMStream *stream, const char *fileName);
    // The first handler with all the capability bits one of whose
    // extensions occurs anywhere in the lower-cased name.
    SMFileHandler *FindHandler(const char *fileName, uint32_t capabilities);

    virtual int LoadFromStream(SMStream *stream, void *object);
    virtual int LoadFromFile(const char *fileName, void *object);
    virtual int SaveToFile(const char *fileName, void *object);

    // "*.aaa;*.bbb" of every handler that can load.
    SMString GetAllPatterns();
    // The open-dialog filter: description and pattern pairs joined by '|'.
    SMString GetFilter();

    SMList FHandlers;
};
