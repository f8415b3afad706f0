#pragma once
// Where the program finds its read-only data and where it writes per-user
// files. Every folder name returned here ends with '/'.

#include <string>

// The folder of the running executable (for the plug-in, the folder of the
// program that loaded it). The data folders "Data/", "Development Files/"
// and "Web Template/" lie beside it.
std::string SMProgramFolder();

enum class SMUserFolderKind
{
    Config,
    Data,
    Cache,
    Runtime
};

// The per-user base folder of the given kind after the XDG base directory
// rules: the variable XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME or
// XDG_RUNTIME_DIR when it holds an absolute path, else the usual folder under
// $HOME (the cache folder for the runtime kind).
std::string SMUserBaseFolder(SMUserFolderKind kind);

// The program's own folder inside the base folder ("smorvanta/"), created
// with its parents when missing. Empty when it cannot be created.
std::string SMUserFolder(SMUserFolderKind kind);

// The user's documents folder, where files are saved and exported unless
// the user chose another: XDG_DOCUMENTS_DIR from the environment, else from
// "user-dirs.dirs" in the config base folder, when it names an existing
// folder; else the home folder.
std::string SMDocumentsFolder();
// The user's pictures folder, where photographs are first looked for: the
// same rules with XDG_PICTURES_DIR.
std::string SMPicturesFolder();

// The name the program's per-user folders carry.
inline constexpr const char *SMUserFolderName = "smorvanta";

// The temporary files that the plug-in makes with mkstemp in the program's
// cache folder, "XXXXXX" standing for the unique part: the export's copy of
// the speech and the spline codec's stream. A run killed before it removed
// them leaves them there; the program's start sweeps them
// (SMRemoveStaleTemporaryFiles).
inline constexpr const char *SM_TEMPORARY_SPEECH_NAME = "smsXXXXXX";
inline constexpr const char *SM_TEMPORARY_SPLINE_NAME = "mxpXXXXXX";
