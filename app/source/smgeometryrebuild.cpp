// Rebuilding the built-in geometry from the development files: the default
// model file, Caligari object files for the texture layout, the eyes,
// teeth and tongue, the eye sockets, the neck bases and the glasses, two
// images and the four perimeter set texts. Every file must load and hold
// what the steps expect; the first that does not ends the rebuild with
// the reason.

#include "smgeometry.h"

#include "smbody.h"
#include "smcobhandler.h"
#include "smfilehandler.h"
#include "smmaterial.h"
#include "smmorph.h"
#include "smpolygonmesh.h"
#include "smscene.h"
#include "smsolhandler.h"

#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// Polygons of the texture layout that the template head takes over.
constexpr int SMGEOMETRY_LAYOUT_POLYGONS = 468;
// These indices count polygons as sockets_quad.cob stores them, so they are applied before any
// polygon of the copy is deleted. An index past the end of the mesh is skipped.
const int SMGEOMETRY_HIDDEN_SOCKET_POLYGONS[] = {115, 116, 117, 118, 119, 120, 121, 122, 128, 129, 132, 134};
// Every corner of every socket polygon gets this one U and V, so the sockets show a single point
// of the texture instead of a stretched image.
constexpr float SMGEOMETRY_SOCKET_U = 0.93303573f;
constexpr float SMGEOMETRY_SOCKET_V = 0.10852713f;
constexpr float SMGEOMETRY_UNCHANGED_THRESHOLD = 0.0001f;
// The order here is the order of the frames in the glasses channel, and each file name, extension
// included, becomes the name of its frame.
const char *const SMGEOMETRY_GLASSES_STYLES[] = {
    "specs_easyrider.cob",          "specs_easyrider_thick.cob",   "specs_varns.cob",
    "specs_varns_thick.cob",        "specs_round_large.cob",       "specs_round_large_thick.cob",
    "specs_round_small.cob",        "specs_round_small_thick.cob", "specs_square_large.cob",
    "specs_square_large_thick.cob", "specs_square_small.cob",      "specs_square_small_thick.cob"};
// The order decides the place of each set in FBodies, which runs from minimum to high detail.
const char *const SMGEOMETRY_PERIMETER_FILES[] = {"perimeters_min.txt", "perimeters_lo.txt",
                                                  "perimeters_med.txt", "perimeters_hi.txt"};

// A name equal to From as a whole is replaced by To. A name that merely contains From stays as it
// is.
struct RenamePair
{
    const char *From;
    const char *To;
};

// Later steps find the head, the sockets and the eyes, teeth and tongue by the names on the right,
// so a chunk that misses its rename here ends the rebuild with an error.
const RenamePair SMGEOMETRY_CHUNK_RENAMES[] = {{"Sol_Geo_Human", "Geo_Human"},
                                               {"sol_Geo_Human", "Geo_Human"},
                                               {"Sol_Geo_Sockets", "Sockets_Reset"},
                                               {"Sol_Geo_Ett", "Ett_Reset"}};
// Frame names matter beyond display: the socket frames are paired with the eye, teeth and tongue
// frames by name. Two different old names both become "Viseme_EB_Up".
const RenamePair SMGEOMETRY_FRAME_RENAMES[] = {
    {"Viseme_Blink_Left", "Viseme_Blink_L"}, {"Viseme_Blink_Right", "Viseme_Blink_R"},
    {"Viseme_EB_R_L", "Viseme_EB_Up_L"},     {"Viseme_EB_R_R", "Viseme_EB_Up_R"},
    {"Viseme_Brows_U", "Viseme_EB_Up"},      {"Viseme_EBs_U", "Viseme_EB_Up"}};

// Carries one rebuild from start to end. Each step stores what it makes in the geometry at once
// and later steps read it from there, so a failed run leaves a half-filled geometry that the
// caller has to clear.
class Rebuilder
{
  public:
    // The folder is copied, but the geometry and the error text are references and must outlive
    // this object.
    Rebuilder(SMGeometry &geometry, const std::string &folder, std::string &error)
        : FGeometry(geometry), FFolder(folder), FError(error)
    {
    }

    bool Run(const std::string &userFolder);

  private:
    // Returns false in every case, so that a step can store its reason and leave in one statement.
    bool Fail(const std::string &text)
    {
        FError = text;
        return false;
    }
    // Plain joining without a separator, so the folder must end with '/'.
    std::string Path(const char *name) const { return FFolder + name; }
    // A scene loaded by the handler of the file's extension; null after a
    // failure, whose reason is then set.
    std::unique_ptr<SMScene> Load(const char *name);
    // The result is null, with the reason set, when the scene has no mesh. Callers keep the scene
    // alive for as long as they use the mesh.
    SMPolygonMesh *FirstMesh(SMScene *scene, const char *name);
    bool LoadTexture(SMTexture *texture, const char *name, bool required);

    bool DefaultScene();
    bool HeadLayout();
    bool EyesTeethTongue();
    bool Sockets();
    bool Bases();
    bool Glasses();
    bool PerimeterSets();

    SMGeometry &FGeometry;
    std::string FFolder;
    std::string &FError;
};

// Case counts, and the part may stand anywhere in the text. An empty part is found in every text.
bool Contains(const SMString &text, const char *part)
{
    return std::string(text.c_str()).find(part) != std::string::npos;
}

// With a count of 4, "Ett_Smile" gives "Smile". A name of count characters or fewer gives an empty
// string.
SMString WithoutFirst(const SMString &text, int count)
{
    std::string name = text.c_str();
    return SMString(name.size() > static_cast<size_t>(count) ? name.substr(count).c_str() : "");
}

// Deletes, last first, every polygon whose box centre lies above the centre
// of the mesh's bounds.
void DeleteUpperPolygons(SMPolygonMesh *mesh)
{
    // The centre is measured once, before anything is deleted. Measured again in the loop, it
    // would sink as upper polygons disappear and more of the mesh would go.
    SMVector3 centre = mesh->GetBounds().GetCentre();
    for (int p = mesh->GetPolygonCount() - 1; p >= 0; p--) {
        SMBox3 box = mesh->GetPolygon(p)->GetBoundingBox();
        // A polygon exactly level with the centre stays, and so does one with an empty box, which
        // has no centre to compare.
        if (!box.IsEmpty() && box.GetCentre().y > centre.y)
            mesh->DeletePolygon(p);
    }
}

void DeleteFramesNamed(SMMorphChannel *channel, const char *part)
{
    // Runs backwards so that a deletion does not shift the frames still to be visited.
    for (int f = channel->GetFrameCount() - 1; f >= 0; f--) {
        if (Contains(channel->GetFrame(f)->GetName(), part))
            channel->DeleteFrame(f);
    }
}

// The nearest candidate, the first of equally near ones; -1 without one.
int Nearest(const SMVector3 &p, SMPolygonMesh *mesh, const std::vector<int> &candidates)
{
    // The start value is 2 to the power of 31, larger than any distance expected here. The strict
    // comparison below keeps the earlier of two equally near candidates.
    float best = 2147483648.0f;
    int found = -1;
    for (int index : candidates) {
        float distance = (mesh->GetVertex(index) - p).Length();
        if (distance < best) {
            best = distance;
            found = index;
        }
    }
    return found;
}

std::unique_ptr<SMScene> Rebuilder::Load(const char *name)
{
    std::unique_ptr<SMScene> scene(new (std::nothrow) SMScene);
    if (!scene) {
        Fail("out of memory");
        return nullptr;
    }
    std::string path = Path(name);
    // The last four characters choose the handler, and case counts. Everything that is not ".sol"
    // goes to the Caligari reader.
    std::string extension = path.size() >= 4 ? path.substr(path.size() - 4) : std::string();
    int result;
    if (extension == ".sol") {
        SMSOLHandler handler;
        result = handler.LoadFromFile(path.c_str(), scene.get());
    } else {
        SMCOBHandler handler;
        result = handler.LoadFromFile(path.c_str(), scene.get());
    }
    // The half-read scene is deleted on return, so a caller sees either a complete scene or null.
    if (result != SM_OK) {
        Fail(std::string(name) + ": " + SMFileHandler::GetErrorText(result).c_str());
        return nullptr;
    }
    return scene;
}

SMPolygonMesh *Rebuilder::FirstMesh(SMScene *scene, const char *name)
{
    SMPolygonMesh *mesh = scene->GetMeshCount() > 0 ? scene->GetMesh(0) : nullptr;
    if (mesh == nullptr)
        Fail(std::string(name) + " holds no mesh");
    return mesh;
}

// With required false a failed load still returns true, and the texture object remains, carrying
// its name but no usable image.
bool Rebuilder::LoadTexture(SMTexture *texture, const char *name, bool required)
{
    // The full path is needed only while the image is read. Load is not tried when LoadBitmap has
    // failed.
    texture->SetFileName(Path(name).c_str());
    bool loaded = texture->LoadBitmap() && texture->Load();
    // Stored under its own name, not the developer's folder.
    texture->SetFileName(name);
    if (!loaded && required)
        return Fail(std::string(name) + " cannot be loaded");
    return true;
}

bool Rebuilder::DefaultScene()
{
    std::unique_ptr<SMScene> scene = Load("default.sol");
    if (!scene)
        return false;
    // From here the geometry owns the scene, so a failure in a later step is cleaned up by Clear
    // and not by this function.
    FGeometry.FDefaultScene = scene.release();
    SMScene *defaultScene = FGeometry.FDefaultScene;
    for (int i = 0; i < defaultScene->GetChunkCount(); i++) {
        SMChunk *chunk = defaultScene->GetChunk(i);
        // The search stops at the first match, so a chunk is renamed at most once and a new name
        // is not looked up again.
        for (const RenamePair &rename : SMGEOMETRY_CHUNK_RENAMES) {
            if (chunk->GetName() == rename.From) {
                chunk->SetName(rename.To);
                break;
            }
        }
    }
    for (int i = 0; i < defaultScene->GetChannelCount(); i++) {
        SMChannel *channel = defaultScene->GetChannel(i);
        // The scene can hold other kinds of channel, and the cast below is valid only for morph
        // channels.
        if (!channel->IsKindOf(SMCLASSID_MORPHCHANNEL))
            continue;
        SMMorphChannel *morphs = static_cast<SMMorphChannel *>(channel);
        for (int f = 0; f < morphs->GetFrameCount(); f++) {
            for (const RenamePair &rename : SMGEOMETRY_FRAME_RENAMES) {
                if (morphs->GetFrame(f)->GetName() == rename.From) {
                    morphs->GetFrame(f)->SetName(rename.To);
                    break;
                }
            }
        }
    }
    FGeometry.FLogoTexture = new SMTexture(defaultScene);
    FGeometry.FLogoTexture->SetName("Sol_Logo");
    // No image reader for the logo's format is a missing logo, not a
    // missing head: the base meshes then show untextured.
    return LoadTexture(FGeometry.FLogoTexture, "logo_centre.bmp", false);
}

// Replaces the polygons of the head by those of the layout file while keeping the head's vertices.
// This works because both meshes number their vertices alike: a layout corner naming vertex 20
// becomes a corner at head vertex 20.
bool Rebuilder::HeadLayout()
{
    SMScene *defaultScene = FGeometry.FDefaultScene;
    SMPolygonMesh *head = defaultScene->FindMesh("Geo_Human");
    if (head == nullptr)
        return Fail("default.sol holds no mesh \"Geo_Human\"");
    FGeometry.FDefaultMesh = head;
    std::unique_ptr<SMScene> layout = Load("standarduv.cob");
    if (!layout)
        return false;
    SMPolygonMesh *source = FirstMesh(layout.get(), "standarduv.cob");
    if (source == nullptr)
        return false;
    if (source->GetPolygonCount() < SMGEOMETRY_LAYOUT_POLYGONS)
        return Fail("standarduv.cob holds fewer than 468 polygons");
    // All 468 polygons are checked before the head is touched. The copying loop below relies on
    // this: it reads four corners of each polygon and uses their indices on the head unchecked.
    for (int p = 0; p < SMGEOMETRY_LAYOUT_POLYGONS; p++) {
        SMPolygon *polygon = source->GetPolygon(p);
        if (polygon->GetCornerCount() != 4)
            return Fail("standarduv.cob: polygon " + std::to_string(p) + " is not a quadrilateral");
        for (int c = 0; c < 4; c++) {
            if (polygon->GetVertexIndex(c) < 0 || polygon->GetVertexIndex(c) >= head->GetVertexCount())
                return Fail("standarduv.cob: polygon " + std::to_string(p) + " names no vertex of the head");
        }
    }
    // Deleting from the end keeps the remaining indices valid.
    for (int p = head->GetPolygonCount() - 1; p >= 0; p--)
        head->DeletePolygon(p);
    // Tracks the highest head vertex that a copied polygon uses, for the trimming below.
    int highest = -1;
    for (int p = 0; p < SMGEOMETRY_LAYOUT_POLYGONS; p++) {
        SMPolygon *from = source->GetPolygon(p);
        SMPolygon *to = head->AddQuad(from->GetVertexIndex(0), from->GetVertexIndex(1),
                                      from->GetVertexIndex(2), from->GetVertexIndex(3));
        if (to == nullptr)
            return Fail("out of memory");
        for (int c = 0; c < 4; c++) {
            to->SetUV(c, 0, *from->GetUV(c, 0));
            highest = std::max(highest, from->GetVertexIndex(c));
        }
    }
    // A layout with more than 468 polygons describes more than the head, so vertices past the last
    // used one are dropped. If the highest used is 490 and the head has 600 vertices, 599 down to
    // 491 go. With exactly 468 polygons all vertices stay.
    if (source->GetPolygonCount() != SMGEOMETRY_LAYOUT_POLYGONS) {
        for (int v = head->GetVertexCount() - 1; v > highest; v--)
            head->DeleteVertex(v);
    }
    // The lookup must follow the merge, so that the stored pointer is a channel that still exists
    // afterwards.
    defaultScene->MergeMorphChannels(head, true);
    FGeometry.FDefaultMeshMorphs = defaultScene->FindMorphChannel(head);
    if (FGeometry.FDefaultMeshMorphs == nullptr)
        return Fail("the head has no morph targets");
    // No head morph target moves the neck ring.
    SMMorphChannel *morphs = FGeometry.FDefaultMeshMorphs;
    // Morph records hold absolute positions, so a record is neutralised by giving it the rest
    // position of its vertex. A record for vertex 470 gets the position of head vertex 470, while
    // one for 460 is left alone. The upper bound keeps records without a matching vertex from
    // reading past the head.
    for (int f = 0; f < morphs->GetFrameCount(); f++) {
        SMMorphFrame *frame = morphs->GetFrame(f);
        for (int r = 0; r < frame->GetVertexCount(); r++) {
            SMMorphVertex *record = frame->GetVertex(r);
            if (record->Index >= SMGEOMETRY_NECK_START && record->Index < head->GetVertexCount())
                record->Position = head->GetVertex(record->Index);
        }
    }
    DeleteFramesNamed(morphs, "Body_");
    return true;
}

// Gives the eyes, teeth and tongue the polygons of ett_quad.cob but keeps the vertex positions of
// the default scene, so that its morph targets still fit.
bool Rebuilder::EyesTeethTongue()
{
    SMScene *defaultScene = FGeometry.FDefaultScene;
    SMPolygonMesh *ett = defaultScene->FindMesh("Ett_Reset");
    SMMorphChannel *ettMorphs = ett ? defaultScene->FindMorphChannel(ett) : nullptr;
    if (ett == nullptr || ettMorphs == nullptr)
        return Fail("default.sol holds no eyes, teeth and tongue with morph targets");
    FGeometry.FETTMesh = ett;
    std::unique_ptr<SMScene> loaded = Load("ett_quad.cob");
    if (!loaded)
        return false;
    SMPolygonMesh *quads = FirstMesh(loaded.get(), "ett_quad.cob");
    if (quads == nullptr)
        return false;
    // The loop below reads one vertex of the old mesh for each vertex of the new one, so the old
    // mesh must have at least as many.
    if (ett->GetVertexCount() < quads->GetVertexCount())
        return Fail("ett_quad.cob has more vertices than the eyes, teeth and tongue");
    // The positions have to be taken over before the old mesh is emptied further down.
    for (int i = 0; i < quads->GetVertexCount(); i++)
        quads->SetVertex(i, ett->GetVertex(i));
    SMTexture *texture = new SMTexture(defaultScene);
    texture->SetName("Ett_Texture");
    FGeometry.FETTTexture = texture;
    if (!LoadTexture(texture, "ett.jpg", true))
        return false;
    texture->SetJPEG(1);
    SMMaterial *material = new SMMaterial(defaultScene, texture);
    material->SetName("Ett_Material");
    quads->SetMaterial(material);
    // The mesh is emptied and refilled instead of replaced, so its morph channel and FETTMesh keep
    // pointing at the same object.
    ett->Free();
    if (!ett->Append(quads))
        return Fail("out of memory");
    DeleteUpperPolygons(ett);
    // Removes the four characters of "Ett_", because Sockets looks for these frame names inside
    // the names of the socket frames. With the prefix left on, "Ett_Smile" would not be found in
    // "Sockets_Smile".
    for (int f = 0; f < ettMorphs->GetFrameCount(); f++) {
        SMMorphFrame *frame = ettMorphs->GetFrame(f);
        if (Contains(frame->GetName(), "Ett_"))
            frame->SetName(WithoutFirst(frame->GetName(), 4));
    }
    defaultScene->MergeMorphChannels(ett, true);
    FGeometry.FETTMeshMorphs = defaultScene->FindMorphChannel(ett);
    if (FGeometry.FETTMeshMorphs == nullptr)
        return Fail("the eyes, teeth and tongue lost their morph targets");
    DeleteFramesNamed(FGeometry.FETTMeshMorphs, "Body_");
    return true;
}

// Joins the eye sockets and their morph targets to the eyes, teeth and tongue, then deletes the
// separate socket mesh and channel. HeadLayout and EyesTeethTongue must have run, since both of
// their channels are extended here.
bool Rebuilder::Sockets()
{
    SMScene *defaultScene = FGeometry.FDefaultScene;
    SMPolygonMesh *sockets = defaultScene->FindMesh("Sockets_Reset");
    SMMorphChannel *socketMorphs = sockets ? defaultScene->FindMorphChannel(sockets) : nullptr;
    if (sockets == nullptr || socketMorphs == nullptr)
        return Fail("default.sol holds no eye sockets with morph targets");
    std::unique_ptr<SMScene> loaded = Load("sockets_quad.cob");
    if (!loaded)
        return false;
    SMPolygonMesh *source = FirstMesh(loaded.get(), "sockets_quad.cob");
    if (source == nullptr)
        return false;
    // The copy belongs to the default scene, because the loaded scene is deleted when this
    // function returns.
    SMPolygonMesh *copy = new SMPolygonMesh(defaultScene, *source);
    // The two meshes may differ in size, so only the vertices they share are moved to the default
    // scene's positions.
    int shared = std::min(copy->GetVertexCount(), sockets->GetVertexCount());
    for (int i = 0; i < shared; i++)
        copy->SetVertex(i, sockets->GetVertex(i));
    // Must come before the upper polygons are deleted, as deletion renumbers the rest and the list
    // would then hide the wrong ones.
    for (int p : SMGEOMETRY_HIDDEN_SOCKET_POLYGONS) {
        if (p < copy->GetPolygonCount())
            copy->GetPolygon(p)->SetVisible(false);
    }
    DeleteUpperPolygons(copy);
    copy->SetMaterial(new SMMaterial(defaultScene));
    SMUV socketUV;
    socketUV.u = SMGEOMETRY_SOCKET_U;
    socketUV.v = SMGEOMETRY_SOCKET_V;
    for (int p = 0; p < copy->GetPolygonCount(); p++) {
        SMPolygon *polygon = copy->GetPolygon(p);
        for (int c = 0; c < polygon->GetCornerCount(); c++)
            polygon->SetUV(c, 0, socketUV);
    }
    SMPolygonMesh *ett = FGeometry.FETTMesh;
    // The vertex count before the append is the index that the first socket vertex gets. With 300
    // vertices already there, socket vertex 12 becomes vertex 312, and copyRecords shifts the
    // morph records by the same amount.
    int offset = ett->GetVertexCount();
    if (!ett->Append(copy))
        return Fail("out of memory");

    SMMorphChannel *ettMorphs = FGeometry.FETTMeshMorphs;
    // Marks the socket frames already handed over, so that none is copied twice.
    std::vector<bool> used(socketMorphs->GetFrameCount(), false);
    auto copyRecords = [offset](SMMorphFrame *to, const SMMorphFrame *from) {
        for (int r = 0; r < from->GetVertexCount(); r++)
            to->AddVertex(from->GetVertex(r)->Index + offset, from->GetVertex(r)->Position);
    };
    // A socket frame goes to the first frame whose name it contains. One frame can collect several
    // socket frames, but a socket frame goes to one place only.
    for (int a = 0; a < ettMorphs->GetFrameCount(); a++) {
        SMMorphFrame *frame = ettMorphs->GetFrame(a);
        for (int b = 0; b < socketMorphs->GetFrameCount(); b++) {
            SMMorphFrame *socketFrame = socketMorphs->GetFrame(b);
            if (!used[b] && Contains(socketFrame->GetName(), frame->GetName().c_str())) {
                copyRecords(frame, socketFrame);
                used[b] = true;
            }
        }
    }
    // A socket frame without a partner becomes a frame of its own, named without its first eight
    // characters: "Sockets_Wide" would give "Wide".
    for (int b = 0; b < socketMorphs->GetFrameCount(); b++) {
        if (used[b])
            continue;
        SMMorphFrame *frame = new SMMorphFrame;
        frame->SetName(WithoutFirst(socketMorphs->GetFrame(b)->GetName(), 8));
        copyRecords(frame, socketMorphs->GetFrame(b));
        ettMorphs->AddFrame(frame);
    }
    // The head channel gets an empty frame for each name it lacks, so every expression of the
    // eyes, teeth, tongue and sockets can also be found there by name without moving the head.
    SMMorphChannel *headMorphs = FGeometry.FDefaultMeshMorphs;
    for (int a = 0; a < ettMorphs->GetFrameCount(); a++) {
        SMString name = ettMorphs->GetFrame(a)->GetName();
        if (headMorphs->FindFrame(name) == nullptr) {
            SMMorphFrame *frame = new SMMorphFrame;
            frame->SetName(name);
            headMorphs->AddFrame(frame);
        }
    }
    // Their vertices and records have been copied by now, and nothing above this point could have
    // done without them.
    delete sockets;
    delete socketMorphs;
    return true;
}

// Snaps each neck base onto the lower edge of the head at its own level of subdivision and records
// which head vertex each base vertex was joined to. It needs the head in its final form, after
// HeadLayout.
bool Rebuilder::Bases()
{
    static const char *const names[SMGEOMETRY_BASE_LEVELS] = {"Geo_Base", "Geo_Base1", "Geo_Base2"};
    static const char *const files[SMGEOMETRY_BASE_LEVELS] = {
        "neck_basepoly_tri.cob", "neck_basepoly_tri_1.cob", "neck_basepoly_tri_2.cob"};
    SMPolygonMesh *head = FGeometry.FDefaultMesh;
    for (int n = 0; n < SMGEOMETRY_BASE_LEVELS; n++) {
        std::unique_ptr<SMScene> loaded = Load(files[n]);
        if (!loaded)
            return false;
        SMPolygonMesh *source = FirstMesh(loaded.get(), files[n]);
        if (source == nullptr)
            return false;
        SMPolygonMesh *base = new SMPolygonMesh(FGeometry.FDefaultScene, *source);
        base->SetName(names[n]);
        base->SetMaterials(nullptr, nullptr);
        FGeometry.FBaseMesh[n] = base;
        FGeometry.FBaseVertexCount[n] = base->GetVertexCount();
        // Every entry starts as -1 and is overwritten by the welding loop, or the rebuild fails.
        FGeometry.FBaseVertexMap[n].assign(base->GetVertexCount(), -1);

        std::unique_ptr<SMPolygonMesh> subdivided;
        SMPolygonMesh *target = head;
        std::vector<int> candidates;
        // The undivided head has its neck ring at known indices. Subdivision adds vertices, so at
        // the other levels the ring has to be found from the polygons.
        if (n == 0) {
            for (int v = SMGEOMETRY_NECK_START; v < head->GetVertexCount(); v++)
                candidates.push_back(v);
        } else {
            // This mesh lasts for one pass of the loop. The indices stored from it are useful only
            // with a head subdivided in the same way and the same number of times.
            subdivided.reset(SMPolygonMesh::Subdivide(head, n, false, true));
            if (!subdivided)
                return Fail("out of memory");
            target = subdivided.get();
            // The rim of the subdivided head: vertices that exactly two corners use.
            std::vector<int> uses(target->GetVertexCount(), 0);
            for (int p = 0; p < target->GetPolygonCount(); p++) {
                SMPolygon *polygon = target->GetPolygon(p);
                for (int c = 0; c < polygon->GetCornerCount(); c++) {
                    int v = polygon->GetVertexIndex(c);
                    if (v >= 0 && v < target->GetVertexCount())
                        uses[v]++;
                }
            }
            for (int v = 0; v < target->GetVertexCount(); v++) {
                // In a regular grid of quadrilaterals an inner vertex is a corner of four
                // polygons, while one along an open edge is a corner of two. Other open edges of
                // the head count as well, and the nearest-vertex search then picks among them.
                if (uses[v] == 2)
                    candidates.push_back(v);
            }
        }
        for (int i = 0; i < base->GetVertexCount(); i++) {
            int nearest = Nearest(base->GetVertex(i), target, candidates);
            if (nearest < 0)
                return Fail(std::string(files[n]) + ": the head has no vertex to weld the base to");
            FGeometry.FBaseVertexMap[n][i] = nearest;
            // The base vertex takes the exact position of its partner, so no gap is left between
            // head and neck. Two base vertices may share one partner.
            base->SetVertex(i, target->GetVertex(nearest));
        }
    }
    return true;
}

// Joins the two meshes of the base glasses into one and adds a morph frame for each style, so that
// changing the style is a matter of frame weights.
bool Rebuilder::Glasses()
{
    SMScene *defaultScene = FGeometry.FDefaultScene;
    std::unique_ptr<SMScene> loaded = Load("specs_base.cob");
    if (!loaded)
        return false;
    if (loaded->GetMeshCount() != 2)
        return Fail("specs_base.cob does not hold exactly two meshes");
    SMPolygonMesh *glasses = new SMPolygonMesh(defaultScene, *loaded->GetMesh(0));
    // Must be read before the second mesh is appended. If the first mesh has 40 polygons and the
    // second 200, polygons 0 to 39 are the lenses and this stays 40.
    FGeometry.FGlassesLensPolygonCount = glasses->GetPolygonCount();
    if (!glasses->Append(loaded->GetMesh(1)))
        return Fail("out of memory");
    glasses->SetName("Geo_Glasses");
    glasses->SetMaterials(nullptr, nullptr);
    SMMorphChannel *channel = new SMMorphChannel(defaultScene);
    channel->SetName("Morpher_Glasses");
    channel->SetTarget(glasses);
    for (const char *style : SMGEOMETRY_GLASSES_STYLES) {
        std::unique_ptr<SMScene> styleScene = Load(style);
        if (!styleScene)
            return false;
        if (styleScene->GetMeshCount() != 2)
            return Fail(std::string(style) + " does not hold exactly two meshes");
        // Joined in the same order as the base glasses, so that equal vertex indices in both
        // meshes can stand for the same point when the frame is filled.
        SMPolygonMesh *shape = styleScene->GetMesh(0);
        if (!shape->Append(styleScene->GetMesh(1)))
            return Fail("out of memory");
        SMMorphFrame *frame = new SMMorphFrame;
        frame->SetName(style);
        frame->AddChangedVertices(glasses, shape);
        channel->AddFrame(frame);
    }
    return true;
}

bool Rebuilder::PerimeterSets()
{
    for (const char *name : SMGEOMETRY_PERIMETER_FILES) {
        SMBody *body = new SMBody(FGeometry.FDefaultMesh);
        FGeometry.FBodies.Add(body);
        // Add is checked by looking at the last item. If the body did not get into the list,
        // nothing else owns it and it is deleted here. Once in the list it belongs to the
        // geometry, even when its text file then fails to load.
        if (FGeometry.FBodies.FCount == 0 || FGeometry.FBodies.FItems[FGeometry.FBodies.FCount - 1] != body) {
            delete body;
            return Fail("out of memory");
        }
        SMString reason;
        if (!body->LoadFromTextFile(Path(name).c_str(), &reason))
            return Fail(reason.c_str());
    }
    return true;
}

bool Rebuilder::Run(const std::string &userFolder)
{
    // The order is fixed by what the steps read: the first gives chunks the names the next two
    // look up, Sockets extends the channels of both, and Bases needs the finished head. The first
    // failure skips the rest.
    if (!DefaultScene() || !HeadLayout() || !EyesTeethTongue() || !Sockets() || !Bases() || !Glasses())
        return false;
    // Waits until all morph frames exist, those of the glasses included.
    FGeometry.FDefaultScene->RemoveUnchangedMorphVertices(SMGEOMETRY_UNCHANGED_THRESHOLD);
    // The rebuilt scene as a model file, for looking at; nobody reads it back.
    if (!userFolder.empty()) {
        SMSOLHandler handler;
        // The result is ignored, so a rebuild succeeds even when this copy cannot be written.
        handler.SaveToFile((userFolder + "default_output.sol").c_str(), FGeometry.FDefaultScene);
    }
    return PerimeterSets();
}

} // namespace

// Old contents are dropped before the first file is read, so a failed rebuild leaves an empty
// geometry and not the former one. The error text is written only on failure.
bool SMGeometry::Rebuild(const std::string &developmentFolder, const std::string &userFolder,
                         std::string &error)
{
    Clear();
    Rebuilder rebuilder(*this, developmentFolder, error);
    if (!rebuilder.Run(userFolder)) {
        Clear();
        return false;
    }
    return true;
}
