/*
 * Edits paths by splitting the text, replacing parts and merging the result. Only the whole text
 * is stored in FPath, and getters and setters split it afresh, so no separate parts can fall out
 * of step with it. The program path functions start from the running executable and then swap in a
 * folder or a file name.
 */
#include "smfilename.h"

#include "smpaths.h"

#include <filesystem>
#include <system_error>

namespace {

struct PathParts
{
    std::string Drive;
    std::string Folder;
    std::string Name;
    std::string Extension;
};

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

// Traced example: "C:\Data/a.b.sol" gives the drive "C:", the folder "\Data/", the name "a.b" and
// the extension ".sol".
PathParts Split(const std::string &path)
{
    PathParts parts;
    size_t start = 0;
    if (path.size() >= 2 && path[1] == ':') {
        parts.Drive = path.substr(0, 2);
        start = 2;
    }
    size_t lastSeparator = path.find_last_of("/\\");
    size_t nameStart = start;
    // A separator can lie before start only as the first character, as in "/:a". It then counts as
    // part of the drive, and the test keeps the length below from wrapping around.
    if (lastSeparator != std::string::npos && lastSeparator >= start) {
        parts.Folder = path.substr(start, lastSeparator + 1 - start);
        nameStart = lastSeparator + 1;
    }
    std::string file = path.substr(nameStart);
    // The last dot starts the extension.
    size_t dot = file.find_last_of('.');
    // A name that begins with its only dot, such as ".cfg", becomes an empty name with the
    // extension ".cfg".
    if (dot == std::string::npos) {
        parts.Name = file;
    } else {
        parts.Name = file.substr(0, dot);
        parts.Extension = file.substr(dot);
    }
    return parts;
}

// Adds the separator or dot that a replaced part lacks, so setters may pass an extension as "sol"
// or ".sol".
std::string Merge(const PathParts &parts)
{
    std::string path;
    if (!parts.Drive.empty()) {
        path += parts.Drive[0];
        path += ':';
    }
    if (!parts.Folder.empty()) {
        path += parts.Folder;
        if (!IsSeparator(parts.Folder.back()))
            path += '/';
    }
    path += parts.Name;
    if (!parts.Extension.empty()) {
        if (parts.Extension[0] != '.')
            path += '.';
        path += parts.Extension;
    }
    return path;
}

// The path with two of its parts replaced by those of another path.
std::string TakeParts(const std::string &path, const std::string &other, std::string PathParts::*first,
                      std::string PathParts::*second)
{
    // The member pointers choose the parts to take over: "/a/b.sol" with name and extension from
    // "/c/d.dat" becomes "/a/d.dat".
    PathParts own = Split(path);
    PathParts source = Split(other);
    own.*first = source.*first;
    own.*second = source.*second;
    return Merge(own);
}

} // namespace

SMFileName::SMFileName(const SMString &path) : FPath(path.c_str()) {}

SMFileName::SMFileName(const SMString &path, const SMString &file) : FPath(path.c_str())
{
    SetFileName(file);
}

SMString SMFileName::GetDirectory() const
{
    PathParts parts = Split(FPath);
    return SMString((parts.Drive + parts.Folder).c_str());
}

void SMFileName::SetDirectory(const SMString &path)
{
    // The given text needs its final separator: "/x/y" yields only the folder "/x/".
    FPath = TakeParts(FPath, path.c_str(), &PathParts::Drive, &PathParts::Folder);
}

SMString SMFileName::GetFileName() const
{
    PathParts parts = Split(FPath);
    return SMString((parts.Name + parts.Extension).c_str());
}

void SMFileName::SetFileName(const SMString &path)
{
    FPath = TakeParts(FPath, path.c_str(), &PathParts::Name, &PathParts::Extension);
}

void SMFileName::SetName(const SMString &name)
{
    PathParts own = Split(FPath);
    // The text is taken whole, without splitting: setting "a.b" on "/x/c.sol" gives "/x/a.b.sol".
    own.Name = name.c_str();
    FPath = Merge(own);
}

SMString SMFileName::GetExtension() const
{
    return SMString(Split(FPath).Extension.c_str());
}

void SMFileName::SetExtension(const SMString &extension)
{
    PathParts own = Split(FPath);
    own.Extension = extension.c_str();
    FPath = Merge(own);
}

SMString SMGetModuleFileName()
{
    std::error_code error;
    // Passing an error code makes a failed read of the link return here instead of throwing.
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return SMString(SMProgramFolder().c_str());
    return SMString(program.string().c_str());
}

SMFileName SMGetProgramFileName(const SMString &name)
{
    SMFileName path(SMGetModuleFileName());
    path.SetFileName(name);
    return path;
}

SMFileName SMGetProgramRelativeFileName(const SMString &folder, const SMString &name)
{
    SMFileName path(SMGetModuleFileName());
    if (folder.Length() > 0) {
        // Folder texts written with Windows separators work as well.
        std::string relative = folder.c_str();
        for (char &c : relative)
            if (c == '\\')
                c = '/';
        // The relative folder is appended as it stands, and SetDirectory keeps only the drive and
        // folder of the sum.
        path.SetDirectory(SMString((SMProgramFolder() + relative).c_str()));
    }
    path.SetFileName(name);
    return path;
}
