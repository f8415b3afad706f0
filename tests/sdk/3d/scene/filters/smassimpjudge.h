#pragma once
// assimp as the judge of the scene files we write: its summary of a file
// and its Wavefront export of it, compared with our scene.

#include "smpolygonmesh.h"
#include "smscene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace smassimpjudge {

// What assimp makes of a file: its vertices and faces as Wavefront text.
struct ObjContents
{
    std::vector<std::vector<float>> Vertices;
    std::vector<std::vector<int>> Faces;
};

inline ObjContents ReadObj(const std::string &path)
{
    ObjContents obj;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "v") {
            std::vector<float> v(3);
            words >> v[0] >> v[1] >> v[2];
            obj.Vertices.push_back(v);
        } else if (kind == "f") {
            std::vector<int> face;
            std::string corner;
            while (words >> corner)
                face.push_back(std::stoi(corner.substr(0, corner.find('/'))) - 1);
            obj.Faces.push_back(face);
        }
    }
    return obj;
}

// How assimp places our points: Caligari files keep the file's axes (ours
// with the second and third exchanged); 3D Studio files it turns to its
// own up axis, which is ours with the third negated.
inline SMVector3 Swapped(const SMVector3 &p)
{
    return SMVector3(p.x, p.z, p.y);
}

inline SMVector3 ThirdNegated(const SMVector3 &p)
{
    return SMVector3(p.x, p.y, -p.z);
}

using PointMapping = SMVector3 (*)(const SMVector3 &);

inline SMVector3 Normal(const SMVector3 &a, const SMVector3 &b, const SMVector3 &c)
{
    SMVector3 u = b - a, v = c - a;
    return SMVector3(u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x);
}

inline bool Near(const SMVector3 &p, const std::vector<float> &q)
{
    return std::fabs(p.x - q[0]) < 1e-5f && std::fabs(p.y - q[1]) < 1e-5f && std::fabs(p.z - q[2]) < 1e-5f;
}

// Every face assimp reads lies on one of our polygons, our points placed by
// the mapping, and faces the same side: its normal is ours mapped.
inline void ExpectSameOrientation(SMScene &scene, const ObjContents &obj, PointMapping mapping)
{
    ASSERT_FALSE(obj.Faces.empty());
    for (const std::vector<int> &face : obj.Faces) {
        ASSERT_GE(face.size(), 3u);
        const std::vector<float> *q[3];
        for (int c = 0; c < 3; c++)
            q[c] = &obj.Vertices[size_t(face[size_t(c)])];
        bool found = false;
        for (int m = 0; m < scene.GetMeshCount() && !found; m++) {
            SMPolygonMesh *mesh = scene.GetMesh(m);
            for (int p = 0; p < mesh->GetPolygonCount() && !found; p++) {
                SMPolygon *polygon = mesh->GetPolygon(p);
                int matched = 0;
                for (int c = 0; c < 3; c++)
                    for (int k = 0; k < polygon->GetCornerCount(); k++)
                        if (Near(mapping(mesh->GetVertex(polygon->GetVertexIndex(k))), *q[c])) {
                            matched++;
                            break;
                        }
                if (matched != 3)
                    continue;
                found = true;
                auto corner = [&](int k) { return mesh->GetVertex(polygon->GetVertexIndex(k)); };
                SMVector3 ours = mapping(Normal(corner(0), corner(1), corner(2)));
                auto point = [&](int c) { return SMVector3((*q[c])[0], (*q[c])[1], (*q[c])[2]); };
                SMVector3 theirs = Normal(point(0), point(1), point(2));
                float dot = ours.x * theirs.x + ours.y * theirs.y + ours.z * theirs.z;
                EXPECT_GT(dot, 0) << "mesh " << m << " polygon " << p;
            }
        }
        EXPECT_TRUE(found) << "a face lies on none of our polygons";
    }
}

inline std::string InfoValue(const std::string &info, const std::string &key)
{
    size_t at = info.find(key);
    if (at == std::string::npos)
        return "";
    size_t start = info.find_first_not_of(" :", at + key.size());
    return info.substr(start, info.find('\n', start) - start);
}

} // namespace smassimpjudge
