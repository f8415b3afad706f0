/*
 * Gives a format handler its default behaviour: the file operations open a stream and pass it to
 * the stream operations, which a derived handler overrides. The base reports no capabilities, so
 * its file operations answer SM_ERROR_IDENTIFICATION until an override of GetCapabilities sets
 * SMCAP_STREAM. Saves are written under a temporary name and committed only after the write
 * callback has answered SM_OK.
 */
#include "smfilehandler.h"

#include "smatomicfile.h"
#include "smfile.h"

#include <cstdio>
#include <string>

namespace {

struct ResultText
{
    int Code;
    const char *Text;
};

constexpr ResultText SMFILEHANDLER_RESULT_TEXTS[] = {
    {SM_OK, "Ok"},
    {SM_ERROR_OPEN, "Error opening file"},
    {SM_ERROR_NOT_RECOGNISED, "File not recognised"},
    {SM_ERROR_READ, "Error reading from file"},
    {SM_ERROR_OUT_OF_MEMORY, "Out of memory"},
    {SM_ERROR_CORRUPT, "File contains invalid or corrupt data"},
    {SM_ERROR_UNSUPPORTED, "Format/Sub-type not supported"},
    {SM_ERROR_INTERNAL, "Internal Error"},
    {SM_ERROR_UNEXPECTED_EOF, "Unexpected end of file"},
    {SM_ERROR_CREATE, "Error creating file"},
    {SM_ERROR_WRITE, "Write failed"},
    {SM_ERROR_IDENTIFICATION, "Anonymous Error/Identification failure"},
    {SM_ERROR_VALIDATION, "Validation failed (CRC/Checksum failure)"},
};

} // namespace

SMFileHandler::SMFileHandler() = default;

SMFileHandler::~SMFileHandler() = default;

int32_t SMFileHandler::GetExtensionCount()
{
    return 0;
}

const char *SMFileHandler::GetExtension(int32_t)
{
    return "";
}

const char *SMFileHandler::GetDescription()
{
    return "";
}

uint32_t SMFileHandler::GetCapabilities()
{
    return 0;
}

int32_t SMFileHandler::GetSubType()
{
    return 0;
}

int SMFileHandler::IdentifyStream(SMStream *)
{
    // A handler that sets SMCAP_STREAM without overriding this gets SM_ERROR_INTERNAL back from
    // IdentifyFile.
    return SM_ERROR_INTERNAL;
}

int SMFileHandler::LoadFromStream(SMStream *, void *)
{
    return SM_ERROR_INTERNAL;
}

int SMFileHandler::SaveToStream(SMStream *, void *)
{
    return SM_ERROR_INTERNAL;
}

int SMFileHandler::IdentifyFile(const char *fileName)
{
    if ((GetCapabilities() & SMCAP_STREAM) == 0)
        return SM_ERROR_IDENTIFICATION;
    SMFile file;
    if (!file.Open(fileName, "rb"))
        return SM_ERROR_OPEN;
    // The stream lives on this stack frame, so a handler must not keep the pointer after it
    // returns.
    return IdentifyStream(&file);
}

int SMFileHandler::LoadFromFile(const char *fileName, void *object)
{
    if ((GetCapabilities() & SMCAP_STREAM) == 0)
        return SM_ERROR_IDENTIFICATION;
    SMFile file;
    if (!file.Open(fileName, "rb"))
        return SM_ERROR_OPEN;
    return LoadFromStream(&file, object);
}

int SMFileHandler::SaveToFile(const char *fileName, void *object)
{
    if ((GetCapabilities() & SMCAP_STREAM) == 0)
        return SM_ERROR_IDENTIFICATION;
    // The name passed in is the one to write to, which can differ from fileName.
    return SMSaveThroughTemporaryFile(fileName, [this, object](const char *name) {
        SMFile file;
        if (!file.Open(name, "wb"))
            return SM_ERROR_CREATE;
        // An error from the handler outranks a failed Close. SM_OK with a failed Close turns into
        // SM_ERROR_WRITE, which also stops the commit.
        int result = SaveToStream(&file, object);
        // Data still in the buffers may fail to reach the file (a full disk).
        if (!file.Close() && result == SM_OK)
            result = SM_ERROR_WRITE;
        return result;
    });
}

SMString SMFileHandler::GetErrorText(int code)
{
    // A code missing from the table, such as 0, falls through to the text for unknown errors.
    for (const ResultText &entry : SMFILEHANDLER_RESULT_TEXTS)
        if (entry.Code == code)
            return SMString(entry.Text);
    return SMString("Unknown Error");
}

SMString SMFileHandler::GetFilterPattern()
{
    SMString pattern;
    int32_t count = GetExtensionCount();
    for (int32_t i = 0; i < count; ++i) {
        // The star stands directly before the extension because extensions carry their own dot.
        // Without extensions the pattern stays empty.
        pattern += i == 0 ? "*" : ";*";
        pattern += GetExtension(i);
    }
    return pattern;
}

SMString SMFileHandler::GetFilterEntry()
{
    return SMString(GetDescription()) + " (" + GetFilterPattern() + ")";
}

int SMSaveThroughTemporaryFile(const char *fileName, const std::function<int(const char *)> &write)
{
    SMAtomicFile file;
    if (fileName == nullptr || !file.Begin(fileName))
        return SM_ERROR_CREATE;
    const int result = write(file.GetWritePath().c_str());
    // Returning here skips Commit, so the handler's own error code reaches the caller instead of a
    // general write error.
    if (result != SM_OK)
        return result;
    return file.Commit() ? SM_OK : SM_ERROR_WRITE;
}
