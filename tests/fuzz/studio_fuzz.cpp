// The 3D Studio chunk reader on arbitrary bytes: any input gives a result
// code, and what it accepts has faces that name vertices of their mesh.
#include "sm3dsfile.h"
#include "smfilehandler.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    SM3DSContents contents;
    if (SM3DSReadFile(data, size, contents) != SM_OK)
        return 0;
    for (const SM3DSMeshRecord &mesh : contents.Meshes)
        for (const SM3DSFaceRecord &face : mesh.Faces)
            for (uint16_t point : face.Points)
                if (point >= mesh.GetPointCount())
                    std::abort();
    return 0;
}
