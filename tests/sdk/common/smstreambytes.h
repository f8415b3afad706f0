#pragma once
// The bytes a memory stream holds, for comparing what was written.

#include "smmemorystream.h"

#include <vector>

inline std::vector<unsigned char> Bytes(SMMemoryStream &stream)
{
    return std::vector<unsigned char>(stream.GetData(), stream.GetData() + stream.GetSize());
}
