#pragma once
// The record through which an export plug-in describes one export format,
// and the functions it exports. The program and every plug-in include this
// one definition; the entry points have C linkage and are found by name.

#include <cstddef>
#include <cstdint>

// The only kind of plug-in: a scene exporter.
inline constexpr uint32_t SMEXPORTPLUGIN_SCENE = 0;
inline constexpr int SMEXPORTPLUGIN_TEXTSIZE = 256;

inline constexpr const char *SMEXPORTPLUGIN_COUNTNAME = "SMGetExportPlugInCount";
inline constexpr const char *SMEXPORTPLUGIN_GETNAME = "SMGetExportPlugIn";

extern "C" {

// Converts a model file of format version 3 (size bytes, valid only during
// the call) and writes the output named from the file name. Returns a
// result code of the SDK: 1 for success, also when the user cancelled.
typedef int32_t (*SMExportFunction)(const char *fileName, const void *data, uint32_t size);

struct SMExportPlugInInfo
{
    uint32_t FType;
    // Lower case, with its dot: ".zo".
    char FExtension[SMEXPORTPLUGIN_TEXTSIZE];
    // For file dialogs: "Zentra Files".
    char FDescription[SMEXPORTPLUGIN_TEXTSIZE];
    SMExportFunction FExport;
};

// The number of formats the library offers.
typedef int32_t (*SMGetExportPlugInCountFunction)();
// Fills the record (which the caller has cleared) for index 0 to count-1;
// non-zero when it did.
typedef int32_t (*SMGetExportPlugInFunction)(int32_t index, SMExportPlugInInfo *info);
}

// The fields lie back to back; only the pointer's size and alignment differ
// between 32-bit (520 bytes in all) and 64-bit builds.
static_assert(offsetof(SMExportPlugInInfo, FType) == 0);
static_assert(offsetof(SMExportPlugInInfo, FExtension) == 4);
static_assert(offsetof(SMExportPlugInInfo, FDescription) == 260);
static_assert(offsetof(SMExportPlugInInfo, FExport) == (sizeof(void *) == 4 ? 516 : 520));
static_assert(sizeof(SMExportPlugInInfo) == (sizeof(void *) == 4 ? 520 : 528));
