/*
 * Keeps a sorted list of owned handlers and forwards each load or save to one of them. Stream
 * loads choose by asking handlers to identify the data, while file loads and saves choose by
 * capability and extension. Both searches take the first match, so the sorting done at
 * registration also decides which handler wins. The dialog filter texts are built from the same
 * list, limited to handlers that can load.
 */
#include "smformathandler.h"

#include "smfilehandler.h"
#include "smstream.h"

#include <cstring>
#include <exception>

SMFormatHandler::SMFormatHandler() = default;

SMFormatHandler::~SMFormatHandler()
{
    // The list does not delete its items, so they are deleted here before the array goes. Each
    // handler must come from new and be registered once, or it would be deleted twice.
    for (int32_t i = 0; i < FHandlers.FCount; ++i)
        delete static_cast<SMFileHandler *>(FHandlers.FItems[i]);
    FHandlers.Clear();
}

bool SMFormatHandler::RegisterHandler(SMFileHandler *handler)
{
    if (handler == nullptr || handler->GetExtensionCount() <= 0)
        return false;
    // Equal descriptions keep the order of registration.
    int32_t index = 0;
    // With "A" and "C" registered, "B" stops at index 1 and pushes "C" back.
    while (index < FHandlers.FCount &&
           SMString::Compare(GetHandler(index)->GetDescription(), handler->GetDescription()) <= 0)
        ++index;
    // Insert reports nothing, so a count that did not rise is the sign that memory ran out. The
    // caller then still owns the handler.
    int32_t count = FHandlers.FCount;
    FHandlers.Insert(index, handler);
    return FHandlers.FCount > count;
}

SMFileHandler *SMFormatHandler::GetHandler(int32_t index) const
{
    if (index < 0 || index >= FHandlers.FCount)
        return nullptr;
    return static_cast<SMFileHandler *>(FHandlers.FItems[index]);
}

SMFileHandler *SMFormatHandler::FindHandler(SMStream *stream)
{
    return FindHandler(stream, nullptr);
}

SMFileHandler *SMFormatHandler::FindHandler(SMStream *stream, const char *fileName)
{
    if (FHandlers.FCount == 0 || (stream == nullptr && fileName == nullptr))
        return nullptr;
    // Identifying by name needs no stream support, since a handler may override IdentifyFile and
    // open the file itself.
    uint32_t required = stream != nullptr ? (SMCAP_IDENTIFY | SMCAP_STREAM) : SMCAP_IDENTIFY;
    SMFileHandler *fallback = nullptr;
    for (int32_t i = 0; i < FHandlers.FCount; ++i) {
        SMFileHandler *handler = GetHandler(i);
        if ((handler->GetCapabilities() & required) != required)
            continue;
        int result;
        if (stream != nullptr) {
            // The handler asked before may have moved the position, so each one starts from the
            // beginning.
            stream->SetPosition(0);
            result = handler->IdentifyStream(stream);
        } else {
            result = handler->IdentifyFile(fileName);
        }
        if (result == SM_OK)
            return handler;
        // Only the first undecided handler is remembered, and the search goes on because a later
        // one may still answer SM_OK.
        if (result == SM_ERROR_IDENTIFICATION && fallback == nullptr)
            fallback = handler;
    }
    return fallback;
}

SMFileHandler *SMFormatHandler::FindHandler(const char *fileName, uint32_t capabilities)
{
    if (fileName == nullptr)
        return nullptr;
    SMString lower = SMString(fileName).ToLower();
    for (int32_t i = 0; i < FHandlers.FCount; ++i) {
        SMFileHandler *handler = GetHandler(i);
        if ((handler->GetCapabilities() & capabilities) != capabilities)
            continue;
        int32_t count = handler->GetExtensionCount();
        for (int32_t e = 0; e < count; ++e) {
            const char *extension = handler->GetExtension(e);
            // Only the name is lower-cased, so an extension with capitals would not match. Empty
            // extensions are skipped because strstr finds an empty text in every name.
            if (extension != nullptr && extension[0] != 0 && std::strstr(lower.c_str(), extension) != nullptr)
                return handler;
        }
    }
    return nullptr;
}

int SMFormatHandler::LoadFromStream(SMStream *stream, void *object)
{
    SMFileHandler *handler = FindHandler(stream);
    if (handler == nullptr)
        return SM_ERROR_NOT_RECOGNISED;
    // Identification has read from the stream, so it is rewound before the real load. A null
    // stream does not get this far, as FindHandler returns null for it.
    stream->SetPosition(0);
    return handler->LoadFromStream(stream, object);
}

int SMFormatHandler::LoadFromFile(const char *fileName, void *object)
{
    SMFileHandler *handler = FindHandler(fileName, SMCAP_LOAD);
    if (handler == nullptr)
        return SM_ERROR_NOT_RECOGNISED;
    try {
        return handler->LoadFromFile(fileName, object);
    } catch (...) {
        // A handler that throws (out of memory, a library's exception) must
        // not take the program with it.
        return SM_ERROR_OPEN;
    }
}

int SMFormatHandler::SaveToFile(const char *fileName, void *object)
{
    SMFileHandler *handler = FindHandler(fileName, SMCAP_SAVE);
    if (handler == nullptr)
        return SM_ERROR_NOT_RECOGNISED;
    return handler->SaveToFile(fileName, object);
}

SMString SMFormatHandler::GetAllPatterns()
{
    SMString patterns;
    bool first = true;
    for (int32_t i = 0; i < FHandlers.FCount; ++i) {
        SMFileHandler *handler = GetHandler(i);
        if ((handler->GetCapabilities() & SMCAP_LOAD) == 0)
            continue;
        int32_t count = handler->GetExtensionCount();
        for (int32_t e = 0; e < count; ++e) {
            // The flag spans all handlers, not one, so skipped handlers leave no stray semicolon
            // at the front.
            patterns += first ? "*" : ";*";
            patterns += handler->GetExtension(e);
            first = false;
        }
    }
    return patterns;
}

SMString SMFormatHandler::GetFilter()
{
    SMString filter("Supported Formats|");
    filter += GetAllPatterns();
    for (int32_t i = 0; i < FHandlers.FCount; ++i) {
        SMFileHandler *handler = GetHandler(i);
        if ((handler->GetCapabilities() & SMCAP_LOAD) == 0)
            continue;
        // Each handler adds two fields, the shown text and then its pattern. Dialogs read the
        // fields in pairs, so both must be added together.
        filter += "|";
        filter += handler->GetFilterEntry();
        filter += "|";
        filter += handler->GetFilterPattern();
    }
    filter += "|All Files (*.*)|*.*";
    return filter;
}
