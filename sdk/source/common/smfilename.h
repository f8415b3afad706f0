#pragma once
// A path taken apart into drive ("C:" or empty), folder (with its leading
// and trailing separator, or empty), name and extension (with its dot, or
// empty), and put together again with one part replaced. Names of any
// length work. Splitting accepts both '/' and '\' (names stored in files
// may hold backslashes); joining writes '/'.

#include "smstring.h"

#include <string>

class SMFileName
{
  public:
    explicit SMFileName(const SMString &path);
    // The path with the file's name and extension in place of its own.
    SMFileName(const SMString &path, const SMString &file);

    // Drive and folder.
    SMString GetDirectory() const;
    // Drive and folder of the other path replace the own.
    void SetDirectory(const SMString &path);
    // Name and extension.
    SMString GetFileName() const;
    // Name and extension of the other path replace the own.
    void SetFileName(const SMString &path);
    void SetName(const SMString &name);
    SMString GetExtension() const;
    // A dot is put in front when the text lacks one; an empty text removes
    // the extension.
    void SetExtension(const SMString &extension);

    SMString ToString() const { return SMString(FPath.c_str()); }
    const char *c_str() const { return FPath.c_str(); }

    std::string FPath;
};

// The full path of the running program.
SMString SMGetModuleFileName();
// The program's path with the name and extension of the given name (any
// folder in it is ignored): "smzentra.so" gives <program folder>/smzentra.so.
SMFileName SMGetProgramFileName(const SMString &name);
// A file in a folder beside the program: the folder "Data/" and the name
// "0.dat" give <program folder>/Data/0.dat. The folder ends with a
// separator; without one its last component counts as a file name and is lost.
SMFileName SMGetProgramRelativeFileName(const SMString &folder, const SMString &name);
