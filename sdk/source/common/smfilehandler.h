#pragma once
// The interface of every file-format handler, and the SDK's result codes:
// every operation that can fail returns one, and callers show the text of
// anything other than SM_OK.

#include "smstring.h"

#include <cstdint>
#include <functional>

class SMStream;

inline constexpr int SM_OK = 1;
inline constexpr int SM_ERROR_OPEN = -101;
inline constexpr int SM_ERROR_NOT_RECOGNISED = -102;
inline constexpr int SM_ERROR_READ = -103;
inline constexpr int SM_ERROR_OUT_OF_MEMORY = -104;
inline constexpr int SM_ERROR_CORRUPT = -105;
inline constexpr int SM_ERROR_UNSUPPORTED = -106;
inline constexpr int SM_ERROR_INTERNAL = -107;
inline constexpr int SM_ERROR_UNEXPECTED_EOF = -108;
inline constexpr int SM_ERROR_CREATE = -109;
inline constexpr int SM_ERROR_WRITE = -110;
inline constexpr int SM_ERROR_IDENTIFICATION = -111;
inline constexpr int SM_ERROR_VALIDATION = -112;

// Capability bits of SMFileHandler::GetCapabilities.
inline constexpr uint32_t SMCAP_IDENTIFY = 1;
inline constexpr uint32_t SMCAP_LOAD = 2;
inline constexpr uint32_t SMCAP_SAVE = 4;
// The file operations may go through the stream operations.
inline constexpr uint32_t SMCAP_STREAM = 8;

class SMFileHandler
{
  public:
    SMFileHandler();
    virtual ~SMFileHandler();

    // Extensions carry their dot and are lower case (".sol").
    virtual int32_t GetExtensionCount();
    virtual const char *GetExtension(int32_t index);
    virtual const char *GetDescription();
    virtual uint32_t GetCapabilities();
    virtual int32_t GetSubType();
    // SM_OK when the data are in the handler's format, SM_ERROR_NOT_RECOGNISED
    // when not, SM_ERROR_IDENTIFICATION when the handler cannot tell.
    virtual int IdentifyStream(SMStream *stream);
    // The object is the scene, bitmap or sound of the registry that holds
    // the handler.
    virtual int LoadFromStream(SMStream *stream, void *object);
    virtual int SaveToStream(SMStream *stream, void *object);
    virtual int IdentifyFile(const char *fileName);
    virtual int LoadFromFile(const char *fileName, void *object);
    // Writes a temporary file beside the target and renames it over the
    // target only when the handler succeeded, so a failed save leaves the
    // old file as it was. Targets that are not plain files (devices,
    // pipes) are written directly.
    virtual int SaveToFile(const char *fileName, void *object);

    static SMString GetErrorText(int code);
    // "*.cob;*.scn"
    SMString GetFilterPattern();
    // "Caligari Object/Scene (*.cob;*.scn)"
    SMString GetFilterEntry();
};

// Saving without destroying the old file on failure: calls write with the
// name of a fresh temporary file beside the target, and moves that over the
// target (synced, with the old file's permissions) only when write answers
// SM_OK (else removes it). Writing through a link replaces the file it
// points to; a read-only target is refused with SM_ERROR_CREATE; a target
// that is not a plain file (a device) is written directly. Handlers that
// write files by name themselves save through it.
int SMSaveThroughTemporaryFile(const char *fileName, const std::function<int(const char *fileName)> &write);
