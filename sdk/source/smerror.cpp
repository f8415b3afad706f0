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

#include <sys/stat.h>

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

// Whether the file begins as a picture of a format the readers take does:
// JPEG, TIFF (either byte order), Photoshop or BMP. A damaged or cut file
// keeps its first bytes where a reader's header check may fail.
bool HasPictureSignature(SMFile &file)
{
    unsigned char head[4] = {};
    file.SetPosition(0);
    const int32_t count = file.Read(head, sizeof head);
    if (count >= 2 && ((head[0] == 0xFF && head[1] == 0xD8) || (head[0] == 'B' && head[1] == 'M')))
        return true;
    return count == 4 && (std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0 ||
                          std::memcmp(head, "8BPS", 4) == 0);
}

// Why a picture file that opened did not load: empty, damaged, or not a
// picture the readers take; empty when the reader's own code says it best
// (a sub-type it does not take, a lack of memory).
std::string PictureReason(SMFile &file, int result)
{
    if (file.GetSize() == 0)
        return "the file is empty";
    if (result == SM_ERROR_UNSUPPORTED)
        return std::string();
    if (HasPictureSignature(file) || IsPicture(file))
        return "the picture is damaged or cut short";
    return "not a picture in a format the program reads (JPEG, TIFF, Photoshop, Targa or BMP)";
}

// A file that opened but holds something else is named for what it is not:
// the readers' own codes for that ("Error opening file" from the WAVE
// reader, "Internal Error" from the JPEG library) send the user looking in
// the wrong place. Empty when the reader's code says it best.
std::string WrongKindReason(const char *fileName, int result, bool sound)
{
    if (!fileName || result == SM_ERROR_OUT_OF_MEMORY)
        return std::string();
    struct stat info;
    if (stat(fileName, &info) == 0 && S_ISDIR(info.st_mode))
        return "it is a folder";
    SMFile file;
    if (!file.Open(fileName, "rb"))
        return std::string();
    if (sound)
        return IsWave(file) ? std::string() : "not a WAVE file";
    return PictureReason(file, result);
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
