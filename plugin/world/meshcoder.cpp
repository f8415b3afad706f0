#include "meshcoder.h"

#include <atomic>

namespace {
std::atomic<const CMeshCoder *> gMeshCoder{nullptr};
} // namespace

void SetMeshCoder(const CMeshCoder *coder)
{
    gMeshCoder = coder;
}

const CMeshCoder *GetMeshCoder()
{
    return gMeshCoder;
}

std::string MeshCoderErrorName(int32_t code)
{
    static const char *const names[] = {
        "TC_EMPTYBITSTREAM",    "TC_EMPTYLIST",           "TC_EMPTYMODEL",         "TC_ERR",
        "TCERR_OUTOFMEMORY",    "TCERR_INVALIDPARAMETER", "TCERR_INVALIDGEOMETRY", "TCERR_INVALIDMODEL",
        "TCERR_VERSIONMISMATCH"};
    if (code >= 1 && code <= 9)
        return names[code - 1];
    return "Bizzarro!";
}
