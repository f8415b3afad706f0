#include "smerror.h"

#include "smbitmap.h"
#include "smfile.h"
#include "smfiledialog.h"
#include "smfilehandler.h"
#include "smfilename.h"
#include "smformathandler.h"
#include "smreport.h"
#include "smsound.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {

constexpr int SMERROR_TEXT_SIZE = 2048;

void ShowLoadError(const char *fileName, int result, const std::string &reason = std::string())
{
    SMShowError("Unable to load %s\n(%s)", fileName ? fileName : "",
                reason.empty() ? SMFileHandler::GetErrorText(result).c_str() : reason.c_str());
}

bool IsWave(SMFile &file)
{
    char header[12] = {};
    return file.Read(header, sizeof(header)) == int32_t(sizeof(header)) &&
           std::memcmp(header, "RIFF", 4) == 0 && std::memcmp(header + 8, "WAVE", 4) == 0;
}

// False when no picture reader recognises the data. A reader that cannot
// even read a header (the JPEG library on text) does not recognise them.
bool IsPicture(SMFile &file)
{
    return SMBitmap::GetFileHandlers().FindHandler(&file) != nullptr;
}

// A file that opened but holds something else is named for what it is not:
// the readers' own codes for that ("Error opening file" from the WAVE
// reader, "Internal Error" from the JPEG library) send the user looking in
// the wrong place. Empty when the reader's code says it best.
std::string WrongKindReason(const char *fileName, int result, bool sound)
{
    if (!fileName || result == SM_ERROR_OUT_OF_MEMORY)
        return std::string();
    SMFile file;
    if (!file.Open(fileName, "rb"))
        return std::string();
    if (sound)
        return IsWave(file) ? std::string() : "not a WAVE file";
    return IsPicture(file) ? std::string() : "not a picture";
}

} // namespace

void SMShowError(const char *format, ...)
{
    char text[SMERROR_TEXT_SIZE] = "";
    if (format) {
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(text, sizeof text, format, arguments);
        va_end(arguments);
    }
    SMReportError("Error", text);
}

SMBitmap *SMLoadBitmap(const char *fileName)
{
    SMBitmap *bitmap = new (std::nothrow) SMBitmap();
    if (!bitmap) {
        ShowLoadError(fileName, SM_ERROR_OUT_OF_MEMORY);
        return nullptr;
    }
    int result = bitmap->LoadFromFile(fileName);
    if (result != SM_OK) {
        ShowLoadError(fileName, result, WrongKindReason(fileName, result, false));
        delete bitmap;
        return nullptr;
    }
    bitmap->SetName(fileName);
    return bitmap;
}

SMSound *SMLoadSound(const char *fileName)
{
    SMSound *sound = new (std::nothrow) SMSound();
    if (!sound) {
        ShowLoadError(fileName, SM_ERROR_OUT_OF_MEMORY);
        return nullptr;
    }
    int result = sound->LoadFromFile(fileName);
    if (result != SM_OK) {
        ShowLoadError(fileName, result, WrongKindReason(fileName, result, true));
        delete sound;
        return nullptr;
    }
    sound->SetName(fileName);
    return sound;
}

SMSound *SMOpenSound(const char *title, SMString &folder)
{
    SMOpenFileRequest request;
    request.Title = title ? title : "Open...";
    request.Filter = SMSound::GetFileHandlers().GetFilter().c_str();
    request.InitialFolder = folder.c_str();
    request.HideReadOnly = true;
    request.PathMustExist = true;
    request.FileMustExist = true;
    std::string chosen;
    if (!SMShowOpenFileDialog(request, chosen))
        return nullptr;
    folder = SMFileName(chosen.c_str()).GetDirectory();
    return SMLoadSound(chosen.c_str());
}
