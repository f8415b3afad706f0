/*
 * Builds a small artificial head with meshes, morph frames, textures and bodies, so that tests
 * have geometry to work on. SMBuildSyntheticGeometry fills an SMGeometry's fields directly and
 * reads the bodies from a perimeter text it writes first. SMInstallSyntheticGeometry builds into a
 * local object, saves that to a file and loads the file into the process-wide geometry. Vertex
 * indices tie the parts together: morph frames, perimeter points and base maps all refer to the
 * order in which MakeHead adds its vertices, so a change there affects them all.
 */
#include "smsynthetichead.h"

#include "smbitmap.h"
#include "smbody.h"
#include "smfilehandler.h"
#include "smgeometry.h"
#include "smmaterial.h"
#include "smmorph.h"
#include "smpolygonmesh.h"
#include "smscene.h"

#include <cmath>
#include <fstream>
#include <sstream>

namespace {

constexpr float SMSYNTH_PI = 3.14159265f;

// The position in this list is what options.MissingTarget refers to, and it also picks the ring a
// frame moves. The loop over it has the count 8 written out.
const char *const SMSYNTH_TARGETS[] = {"Phoneme_Bump",   "Phoneme_Eat",          "Phoneme_Ox",
                                       "Phoneme_Size",   "Viseme_EB_Up",         "Viseme_Blink_L",
                                       "Viseme_Blink_R", "Viseme_Nostrils_Flare"};

SMTexture *MakeTexture(SMScene *scene, const char *name)
{
    SMTexture *texture = new SMTexture(scene);
    texture->SetName(name);
    SMBitmap *bitmap = new SMBitmap(4, 4, 32);
    bitmap->Fill(0x00808080);
    texture->SetBitmap(bitmap);
    return texture;
}

SMPolygonMesh *MakeHead(SMScene *scene)
{
    SMPolygonMesh *mesh = new SMPolygonMesh(scene);
    mesh->SetName("Geo_Human");
    for (int k = 0; k < SMSYNTH_RING_COUNT; k++) {
        // Runs from 0.08 to 0.92 of a half turn. At the poles themselves the radius would be zero
        // and a ring's vertices would coincide. Heights therefore go from about 23.6 down to 0.4.
        float theta = SMSYNTH_PI * (0.08f + 0.84f * k / (SMSYNTH_RING_COUNT - 1));
        for (int j = 0; j < SMSYNTH_SEGMENTS; j++) {
            float phi = 2 * SMSYNTH_PI * j / SMSYNTH_SEGMENTS;
            mesh->AddVertex(SMVector3(8 * std::sin(theta) * std::cos(phi), 12 + 12 * std::cos(theta),
                                      9 * std::sin(theta) * std::sin(phi)));
        }
    }
    // The top of the head and four inner points that no polygon uses.
    mesh->AddVertex(SMVector3(0, 24, 0));
    for (int i = 0; i < 4; i++)
        mesh->AddVertex(SMVector3(0, 10 + i, 0));
    // The neck ring. It is addressed as SMSYNTH_HEAD_VERTICES + j, so that constant must equal the
    // number of vertices added before this loop.
    for (int j = 0; j < SMSYNTH_SEGMENTS; j++) {
        float phi = 2 * SMSYNTH_PI * j / SMSYNTH_SEGMENTS;
        mesh->AddVertex(SMVector3(4 * std::cos(phi), -2, 4.5f * std::sin(phi)));
    }
    for (int k = 0; k < SMSYNTH_RING_COUNT; k++) {
        for (int j = 0; j < SMSYNTH_SEGMENTS; j++) {
            // The last ring has no ring below it and is joined to the neck ring instead.
            int next = k + 1 < SMSYNTH_RING_COUNT ? SMSynthVertex(k + 1, j) : SMSYNTH_HEAD_VERTICES + j;
            int nextRight = k + 1 < SMSYNTH_RING_COUNT ? SMSynthVertex(k + 1, j + 1)
                                                       : SMSYNTH_HEAD_VERTICES + (j + 1) % SMSYNTH_SEGMENTS;
            SMPolygon *quad = mesh->AddQuad(SMSynthVertex(k, j), SMSynthVertex(k, j + 1), nextRight, next);
            // All four corners get the same coordinates, so a quad takes its colour from one point
            // of the texture, given by its column and ring.
            for (int c = 0; c < 4; c++) {
                SMUV uv;
                uv.u = static_cast<float>(j) / SMSYNTH_SEGMENTS;
                uv.v = static_cast<float>(k) / SMSYNTH_RING_COUNT;
                quad->SetUV(c, 0, uv);
            }
        }
    }
    return mesh;
}

SMPolygonMesh *MakeBox(SMScene *scene, const char *name, const SMVector3 &min, const SMVector3 &max)
{
    SMPolygonMesh *mesh = new SMPolygonMesh(scene);
    mesh->SetName(name);
    // Each bit of i picks min or max for one axis: i = 5 gives max.x, min.y, max.z. The quads
    // below rely on this numbering and come in pairs for z, y and x.
    for (int i = 0; i < 8; i++)
        mesh->AddVertex(SMVector3(i & 1 ? max.x : min.x, i & 2 ? max.y : min.y, i & 4 ? max.z : min.z));
    mesh->AddQuad(0, 1, 3, 2);
    mesh->AddQuad(4, 6, 7, 5);
    mesh->AddQuad(0, 4, 5, 1);
    mesh->AddQuad(2, 3, 7, 6);
    mesh->AddQuad(0, 2, 6, 4);
    mesh->AddQuad(1, 5, 7, 3);
    return mesh;
}

SMMorphFrame *MakeFrame(const char *name, SMPolygonMesh *mesh, int first, int count, const SMVector3 &shift)
{
    SMMorphFrame *frame = new SMMorphFrame;
    frame->SetName(name);
    // Stores the shifted position itself, not the offset. A range that runs past the mesh's last
    // vertex is cut short there.
    for (int i = first; i < first + count && i < mesh->GetVertexCount(); i++)
        frame->AddVertex(i, mesh->GetVertex(i) + shift);
    return frame;
}

SMPolygonMesh *MakeBase(SMScene *scene, const char *name)
{
    SMPolygonMesh *mesh = new SMPolygonMesh(scene);
    mesh->SetName(name);
    for (int j = 0; j < SMSYNTH_SEGMENTS; j++) {
        float phi = 2 * SMSYNTH_PI * j / SMSYNTH_SEGMENTS;
        mesh->AddVertex(SMVector3(5 * std::cos(phi), -4, 5.5f * std::sin(phi)));
    }
    // A fan around vertex 0, which gives two triangles fewer than there are segments.
    for (int j = 1; j + 1 < SMSYNTH_SEGMENTS; j++)
        mesh->AddTriangle(0, j, j + 1);
    return mesh;
}

void Line(std::ostringstream &text, const char *keyword, int a, int b)
{
    text << keyword << ' ' << a << ' ' << b << '\n';
}

} // namespace

std::string SMSyntheticPerimeterText(bool scaleIndices)
{
    std::ostringstream text;
    text << "*DESCRIPTION Synthetic\n";
    text << "# outline of the head and four features\n";
    text << "*PART\n*NAME Head\n*MOVEABLE 0\n*FRONT_PERIMETER\n*COMPLETE_CONTOUR 1\n";
    // Goes down one side on every third ring, and the next loop comes back up on column 12. The
    // second number alternates: rings 0, 3, 6 give 0, 1, 0.
    for (int k = 0; k < SMSYNTH_RING_COUNT; k += 3)
        Line(text, "*POINT", SMSynthVertex(k, 0), k % 6 == 0 ? 0 : 1);
    for (int k = SMSYNTH_RING_COUNT - 1; k >= 0; k -= 3)
        Line(text, "*POINT", SMSynthVertex(k, 12), k % 6 == 0 ? 0 : 1);
    text << "*RIGHT_PERIMETER\n";
    for (int k = 0; k < SMSYNTH_RING_COUNT; k += 3)
        Line(text, "*POINT", SMSynthVertex(k, 6), k % 6 == 0 ? 0 : 1);
    for (int k = SMSYNTH_RING_COUNT - 1; k >= 0; k -= 3)
        Line(text, "*POINT", SMSynthVertex(k, 18), k % 6 == 0 ? 0 : 1);
    const struct
    {
        const char *Name;
        // Pairs of ring and column. The nose uses two, and Count keeps its zero pairs from being
        // written.
        int Points[4][2];
        int Count;
    } features[] = {
        {"Eye_L", {{6, 4}, {6, 5}, {7, 5}, {7, 4}}, 4},
        {"Eye_R", {{6, 7}, {6, 8}, {7, 8}, {7, 7}}, 4},
        {"Nose", {{9, 6}, {10, 6}, {0, 0}, {0, 0}}, 2},
        {"Mouth", {{12, 5}, {12, 6}, {12, 7}, {13, 6}}, 4},
    };
    for (const auto &feature : features) {
        text << "*PART\n*NAME " << feature.Name << "\n*PARENT Head\n*FRONT_PERIMETER\n";
        for (int i = 0; i < feature.Count; i++)
            Line(text, "*POINT", SMSynthVertex(feature.Points[i][0], feature.Points[i][1]), i == 0 ? 0 : 1);
        text << "*RIGHT_PERIMETER\n*COMPLETE_CONTOUR 0\n";
        // The side view keeps each point's ring but puts it on column 6, so the first two points
        // of Eye_L both become ring 6, column 6.
        for (int i = 0; i < feature.Count; i++)
            Line(text, "*POINT", SMSynthVertex(feature.Points[i][0], 6), 0);
    }
    if (scaleIndices) {
        for (int k : {0, 9, 18})
            for (int j : {0, 6, 12, 18})
                text << "*SCALE_INDEX " << SMSynthVertex(k, j) << '\n';
    }
    return text.str();
}

bool SMBuildSyntheticGeometry(SMGeometry &geometry, const std::string &folder,
                              const SMSyntheticOptions &options)
{
    // Starts from an empty geometry. A false return later on leaves it partly filled.
    geometry.Clear();
    SMScene *scene = new SMScene;
    geometry.FDefaultScene = scene;
    SMPolygonMesh *head = MakeHead(scene);
    geometry.FDefaultMesh = head;
    geometry.FLogoTexture = MakeTexture(scene, "Sol_Logo");

    SMMorphChannel *headMorphs = new SMMorphChannel(scene);
    headMorphs->SetName("Morpher_Human");
    headMorphs->SetTarget(head);
    // A MissingTarget outside 0 to 7 leaves out nothing.
    for (int n = 0; n < 8; n++) {
        if (n == options.MissingTarget)
            continue;
        // Moves five neighbouring vertices on ring 11, 12 or 13: n = 5 gives ring 13, columns 4 to
        // 8.
        headMorphs->AddFrame(
            MakeFrame(SMSYNTH_TARGETS[n], head, SMSynthVertex(11 + n % 3, 4), 5, SMVector3(0, 0.5f, 0.25f)));
    }
    headMorphs->AddFrame(MakeFrame("Viseme_Smile", head, SMSynthVertex(12, 3), 7, SMVector3(0.3f, 0.3f, 0)));
    geometry.FDefaultMeshMorphs = headMorphs;

    SMPolygonMesh *ett = MakeBox(scene, "Ett_Reset", SMVector3(-1, 10, 4), SMVector3(1, 12, 6));
    geometry.FETTMesh = ett;
    geometry.FETTTexture = MakeTexture(scene, "Ett_Texture");
    SMMaterial *ettMaterial = new SMMaterial(scene, geometry.FETTTexture);
    ettMaterial->SetName("Ett_Material");
    ett->SetMaterial(ettMaterial);
    SMMorphChannel *ettMorphs = new SMMorphChannel(scene);
    ettMorphs->SetName("Morpher_Ett");
    ettMorphs->SetTarget(ett);
    // Vertices 0 and 1 are the box's lower edge at min.z; the next frame moves 4 and 5, the lower
    // edge at max.z.
    ettMorphs->AddFrame(MakeFrame("Viseme_Blink_L", ett, 0, 2, SMVector3(0, -0.5f, 0)));
    ettMorphs->AddFrame(MakeFrame("Phoneme_Ox", ett, 4, 2, SMVector3(0, 0, 0.5f)));
    geometry.FETTMeshMorphs = ettMorphs;

    const char *baseNames[SMGEOMETRY_BASE_LEVELS] = {"Geo_Base", "Geo_Base1", "Geo_Base2"};
    for (int n = 0; n < SMGEOMETRY_BASE_LEVELS; n++) {
        geometry.FBaseMesh[n] = MakeBase(scene, baseNames[n]);
        geometry.FBaseVertexCount[n] = SMSYNTH_SEGMENTS;
        geometry.FBaseVertexMap[n].resize(SMSYNTH_SEGMENTS);
        // Base vertex j lies at the same angle as neck vertex j, so the map is a plain shift of
        // the index.
        for (int j = 0; j < SMSYNTH_SEGMENTS; j++)
            geometry.FBaseVertexMap[n][j] = SMSYNTH_HEAD_VERTICES + j;
    }

    // No geometry field receives this mesh or its morphs; the scene passed to their constructors
    // is the link to them.
    SMPolygonMesh *glasses = new SMPolygonMesh(scene);
    glasses->SetName("Geo_Glasses");
    for (int i = 0; i < 8; i++)
        glasses->AddVertex(SMVector3(-4 + i, 14, 9.5f));
    for (int i = 0; i < 4; i++)
        glasses->AddTriangle(i, i + 1, i + 4);
    geometry.FGlassesLensPolygonCount = 2;
    SMMorphChannel *glassesMorphs = new SMMorphChannel(scene);
    glassesMorphs->SetName("Morpher_Glasses");
    glassesMorphs->SetTarget(glasses);
    glassesMorphs->AddFrame(MakeFrame("specs_easyrider.cob", glasses, 0, 4, SMVector3(0, 0.5f, 0)));
    glassesMorphs->AddFrame(MakeFrame("specs_varns.cob", glasses, 4, 4, SMVector3(0, -0.5f, 0)));

    // The name is appended as it is, so folder must end with a separator.
    std::string textPath = folder + "perimeters_synthetic.txt";
    {
        // The inner block closes the file before the bodies read it.
        std::ofstream out(textPath, std::ios::binary);
        out << SMSyntheticPerimeterText(options.ScaleIndices);
        if (!out)
            return false;
    }
    // Every body reads the same text, so all have the same outline and features.
    for (int i = 0; i < SMGEOMETRY_BODY_COUNT; i++) {
        SMBody *body = new SMBody(head);
        geometry.FBodies.Add(body);
        if (!body->LoadFromTextFile(textPath.c_str()))
            return false;
    }
    return true;
}

bool SMInstallSyntheticGeometry(const std::string &folder, const SMSyntheticOptions &options)
{
    SMGeometry built;
    if (!SMBuildSyntheticGeometry(built, folder, options))
        return false;
    // The process-wide geometry is touched only after building and saving have succeeded, and what
    // it gets has been through the real file format.
    std::string path = folder + "0.dat";
    if (built.SaveToFile(path.c_str()) != SM_OK)
        return false;
    return SMGetGeometry().LoadFromFile(path.c_str()) == SM_OK;
}
