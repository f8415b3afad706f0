// Remakes "Data/0.dat" from the committed development files through the
// program's own rebuild, without fitting the head again: for when the
// rebuild or what it reads (a handler, the subdivision) has changed.
//
//   smheadrebuild <repository data folder>

#include "smfilehandler.h"
#include "smgeometry.h"
#include "smmain.h"
#include "smpolygonmesh.h"

#include <cstdio>
#include <filesystem>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: smheadrebuild <repository data folder>\n");
        return 2;
    }
    SMInitialiseLibrary(SMVERSION_LIBRARY);
    const std::string data = argv[1];
    const std::string scratch = std::filesystem::temp_directory_path().string() + "/smheadrebuild/";
    std::error_code ignored;
    std::filesystem::create_directories(scratch, ignored);
    SMGeometry geometry;
    std::string error;
    if (!geometry.Rebuild(data + "/Development Files/", scratch, error)) {
        std::fprintf(stderr, "smheadrebuild: rebuild failed: %s\n", error.c_str());
        return 1;
    }
    if (geometry.SaveToFile((data + "/Data/0.dat").c_str()) != SM_OK) {
        std::fprintf(stderr, "smheadrebuild: cannot write %s/Data/0.dat\n", data.c_str());
        return 1;
    }
    std::printf("head %d vertices, %d polygons\n", geometry.FDefaultMesh->GetVertexCount(),
                geometry.FDefaultMesh->GetPolygonCount());
    return 0;
}
