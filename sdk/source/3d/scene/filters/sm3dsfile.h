#pragma once
// Reading the materials and triangle meshes of a 3D Studio file from its
// bytes. The file is a tree of chunks (u16 id, u32 length including the
// six header bytes); only the chunks the scene takes are parsed, every
// other one is skipped by its length. Every length, count and index is
// checked against what holds it, so a damaged file gives a result code.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct SM3DSMaterialRecord
{
    std::string Name;
    float Ambient[3] = {0, 0, 0};
    float Diffuse[3] = {0, 0, 0};
    float Specular[3] = {0, 0, 0};
    // Fractions 0..1 (the file stores percentages).
    float Shininess = 0;
    float ShininessStrength = 0;
    float Transparency = 0;
    float SelfIllumination = 0;
    bool SelfIlluminated = false;
    std::string TextureMap;
};

struct SM3DSFaceRecord
{
    uint16_t Points[3] = {0, 0, 0};
    uint16_t Flags = 0;
    // The material its material group names; empty without one.
    std::string Material;
};

struct SM3DSMeshRecord
{
    std::string Name;
    std::vector<float> Points;
    std::vector<float> Texels;
    std::vector<SM3DSFaceRecord> Faces;

    size_t GetPointCount() const { return Points.size() / 3; }
    size_t GetTexelCount() const { return Texels.size() / 2; }
};

struct SM3DSContents
{
    std::vector<SM3DSMaterialRecord> Materials;
    std::vector<SM3DSMeshRecord> Meshes;
};

// SM_OK; SM_ERROR_NOT_RECOGNISED without the main chunk; SM_ERROR_READ when
// a chunk runs past the end of the file; SM_ERROR_CORRUPT for lengths,
// counts or indices that do not fit; SM_ERROR_OUT_OF_MEMORY.
int SM3DSReadFile(const uint8_t *data, size_t size, SM3DSContents &contents);
