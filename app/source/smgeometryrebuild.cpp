#include "smgeometry.h"

bool SMGeometry::Rebuild(const std::string &, const std::string &, std::string &error)
{
    error = "Caligari object files cannot be read yet";
    return false;
}
