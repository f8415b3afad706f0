// A stand-in export plug-in for the loader's tests, built once per
// behaviour with one of these definitions:
//   SM_TEST_PLUGIN_COUNT0      offers no format
//   SM_TEST_PLUGIN_NULLEXPORT  one record without export function, one refused
//   SM_TEST_PLUGIN_TWO         two usable records around a refused one
//   SM_TEST_PLUGIN_WRONGTYPE   a record of another kind, then a usable one
//   SM_TEST_PLUGIN_NOGET       lacks the record function
//   SM_TEST_PLUGIN_EXPORT      the ".zo" exporter: reads the block with the
//                              plug-in's model reader and reports what it saw
#include "smmemorystream.h"
#include "smplugininfo.h"
#include "smscene.h"
#include "smsolhandler.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[maybe_unused]] void Fill(SMExportPlugInInfo *info, const char *extension, const char *description,
                           SMExportFunction function)
{
    info->FType = SMEXPORTPLUGIN_SCENE;
    std::strncpy(info->FExtension, extension, sizeof info->FExtension - 1);
    std::strncpy(info->FDescription, description, sizeof info->FDescription - 1);
    info->FExport = function;
}

// Writes "<key> <value>" lines into the named file: what arrived and what
// the reader made of it. The result comes from SM_TEST_PLUGIN_RESULT (1
// when unset), so that tests can see it reach the caller unchanged.
[[maybe_unused]] int32_t Export(const char *fileName, const void *data, uint32_t size)
{
    // As when the user cancels the exporter's own dialog: success, no file.
    if (std::getenv("SM_TEST_PLUGIN_CANCEL"))
        return 1;
    SMMemoryStream copy;
    if (size > 0)
        copy.Write(data, static_cast<int32_t>(size));
    copy.FPosition = 0;
    SMScene scene;
    SMSOLHandler reader(SMSOLVariant::PlugIn);
    int read = reader.LoadFromStream(&copy, &scene);
    FILE *report = std::fopen(fileName, "w");
    if (!report)
        return -109;
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    std::fprintf(report, "size %u\n", size);
    std::fprintf(report, "version %d\n", size >= 18 ? int(int16_t(bytes[16] | bytes[17] << 8)) : -1);
    std::fprintf(report, "read %d\n", read);
    std::fprintf(report, "chunks %d\n", scene.GetChunkCount());
    for (int i = 0; i < scene.GetChunkCount(); i++)
        std::fprintf(report, "chunk %d %s\n", scene.GetChunk(i)->GetClassID(),
                     scene.GetChunk(i)->GetName().c_str());
    std::fclose(report);
    if (read != SM_OK)
        return -107;
    const char *result = std::getenv("SM_TEST_PLUGIN_RESULT");
    return result ? std::atoi(result) : 1;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t SMGetExportPlugInCount()
{
#if defined(SM_TEST_PLUGIN_COUNT0)
    return 0;
#elif defined(SM_TEST_PLUGIN_TWO)
    return 3;
#elif defined(SM_TEST_PLUGIN_EXPORT)
    return 1;
#else
    return 2;
#endif
}

#if !defined(SM_TEST_PLUGIN_NOGET)
__attribute__((visibility("default"))) int32_t SMGetExportPlugIn(int32_t index, SMExportPlugInInfo *info)
{
    if (!info)
        return 0;
#if defined(SM_TEST_PLUGIN_NULLEXPORT)
    if (index == 0) {
        Fill(info, ".zn", "Null Export", nullptr);
        return 1;
    }
    Fill(info, ".zr", "Refused", Export);
    return 0;
#elif defined(SM_TEST_PLUGIN_TWO)
    if (index == 0) {
        Fill(info, ".zt", "Zentra Test", Export);
        return 1;
    }
    if (index == 1) {
        Fill(info, ".zr", "Refused", Export);
        return 0;
    }
    // Only the type and the function: the texts stay as the loader cleared them.
    info->FType = SMEXPORTPLUGIN_SCENE;
    info->FExport = Export;
    return 1;
#elif defined(SM_TEST_PLUGIN_WRONGTYPE)
    if (index == 0) {
        Fill(info, ".zx", "Other Kind", Export);
        info->FType = 1;
        return 1;
    }
    Fill(info, ".zw", "Zentra Wrong Type Test", Export);
    return 1;
#else
    (void)index;
    Fill(info, ".zo", "Zentra Files", Export);
    return 1;
#endif
}
#endif
}
