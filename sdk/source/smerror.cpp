#include "smerror.h"

#include "smbitmap.h"
#include "smfiledialog.h"
#include "smfilehandler.h"
#include "smfilename.h"
#include "smformathandler.h"
#include "smreport.h"
#include "smsound.h"

#include <cstdarg>
#include <cstdio>
#include <new>

namespace {

constexpr int SMERROR_TEXT_SIZE = 2048;

void ShowLoadError(const char *fileName, int result)
{
    SMShowError("Unable to load %s\n(%s)", fileName ? fileName : "",
                SMFileHandler::GetErrorText(result).c_str());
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
        ShowLoadError(fileName, result);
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
        ShowLoadError(fileName, result);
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
