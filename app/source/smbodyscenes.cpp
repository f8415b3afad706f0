// The scenes that leave the program: the head scene (the textured head with
// eyes, teeth, tongue, glasses and neck base, its morph targets and a
// skeleton with one bone "Head") and the export scene, which adds the
// background material and the speech animation of a sound. Both are new
// scenes owned by the caller, holding copies only.

#include "smbodygenerator.h"

#include "smfilename.h"
#include "smgeometry.h"
#include "smmaterial.h"
#include "smmorph.h"
#include "smplacement.h"
#include "smpolygonmesh.h"
#include "smscene.h"
#include "smskeleton.h"
#include "smsound.h"
#include "smspeechplayer.h"
#include "smspeechscript.h"

#include <cstring>

namespace {

// The head polygons that close the mouth in the editor, deleted last first.
constexpr int SMSCENE_MOUTH_POLYGONS[] = {405, 404, 403, 402, 401, 400, 399, 398};
// Vertices 0 .. 460 of the built-in head move with the head bone.
constexpr int SMSCENE_HEAD_LAST = 460;
constexpr int32_t SMSCENE_ETT_QUALITY = 25;
constexpr int32_t SMSCENE_BACKGROUND_QUALITY = 25;
constexpr int32_t SMSCENE_SCRIPT_RATE = 30;

// Gives the polygons from first to the end of the mesh one material on layer 0 and clears layer 1.
// It works on a freshly appended part because appended polygons follow the existing ones.
void SetLayerMaterials(SMPolygonMesh *mesh, int first, SMMaterial *material)
{
    for (int p = first; p < mesh->GetPolygonCount(); p++) {
        mesh->GetPolygon(p)->SetMaterial(0, material);
        mesh->GetPolygon(p)->SetMaterial(1, nullptr);
    }
}

// The bone comes back without vertex indices; the caller decides which vertices follow it.
SMBone *AddHeadSkeleton(SMScene *scene, SMPolygonMesh *mesh)
{
    SMSkeleton *skeleton = new SMSkeleton(scene);
    skeleton->SetName("Geo_Skeleton");
    skeleton->SetMesh(mesh);
    SMBone *bone = new SMBone(skeleton);
    bone->SetName("Head");
    skeleton->SetRoot(bone);
    return bone;
}

} // namespace

// Builds one mesh in a fixed order: head, then eyes, teeth and tongue, then glasses. The later
// steps tell the parts apart by index, so the order of the appends matters. Centring follows once
// all parts are in, and the skeleton comes last, when the vertex numbering is final.
SMScene *SMBodyGenerator::CreateHeadScene(int32_t textureSize, int32_t level, bool, bool, const SMList *)
{
    SMScene *scene = CreateUVHead(textureSize, level == 0, true);
    SMPolygonMesh *head = scene->FindMesh("Sol_Geo_Head");
    // Going down from 405 means that removing a polygon cannot shift the indices still to be
    // deleted.
    for (int p : SMSCENE_MOUTH_POLYGONS) {
        if (p < head->GetPolygonCount())
            head->DeletePolygon(p);
    }
    // Both counts are taken after the deletions and before the first append: n is the first vertex
    // and p the first polygon of the appended part.
    const int n = head->GetVertexCount();
    const int p = head->GetPolygonCount();

    SMTexture *ettTexture =
        FGeometry.FETTTexture ? new SMTexture(scene, *FGeometry.FETTTexture) : new SMTexture(scene);
    ettTexture->SetJPEG(1);
    ettTexture->SetQuality(SMSCENE_ETT_QUALITY);
    SMMaterial *ettMaterial = new SMMaterial(scene, ettTexture);
    ettMaterial->SetName("Sol_ETT_Material");

    head->Append(GetEttMesh());
    head->SetName("Geo_Head");
    SetLayerMaterials(head, p, ettMaterial);
    ApplyMorphTargets(true);
    // The channel is a copy, so merging frames and offsets into it leaves the generator's own
    // morph targets alone.
    SMMorphChannel *morphs =
        FHeadMorphTargets ? new SMMorphChannel(scene, *FHeadMorphTargets) : new SMMorphChannel(scene);
    // The eye, teeth and tongue frames count their vertices from 0, while in the joined mesh those
    // vertices start at n.
    MergeMorphFrames(morphs, FEttMorphTargets, n);
    morphs->SetTarget(head);
    AddHeadMorphOffsets(morphs);
    AddEttMorphOffsets(morphs, n);

    if (FGlassesVisible) {
        // Materials are changed on a local copy, which keeps the scene's materials out of the
        // generator's glasses mesh.
        SMPolygonMesh glasses(nullptr, *GetGlassesMesh());
        SMMaterial *frame = new SMMaterial(scene, *FGlassesFrameMaterial);
        SMMaterial *lens = new SMMaterial(scene, *FGlassesLensMaterial);
        for (int g = 0; g < glasses.GetPolygonCount(); g++) {
            // The lens polygons come first in the mesh: with a lens count of 10, polygons 0 to 9
            // get the lens and 10 onwards the frame.
            glasses.GetPolygon(g)->SetMaterial(0, g < FGeometry.FGlassesLensPolygonCount ? lens : frame);
            glasses.GetPolygon(g)->SetMaterial(1, nullptr);
        }
        head->Append(&glasses);
    }

    SMMatrix3 centring;
    centring.SetIdentity();
    // Measured after the glasses are appended, so they count towards the centre when shown.
    centring.Translate(-head->GetBoundingBox().GetCentre());
    for (int i = 0; i < scene->GetMeshCount(); i++)
        scene->GetMesh(i)->Transform(centring);
    // The morph frames take the same transform as the meshes, otherwise they would no longer match
    // the moved vertices.
    for (int i = 0; i < scene->GetChannelCount(); i++) {
        SMChannel *channel = scene->GetChannel(i);
        if (channel->IsKindOf(SMCLASSID_MORPHCHANNEL))
            static_cast<SMMorphChannel *>(channel)->TransformFrames(centring);
    }

    if (level == 0) {
        SMBone *bone = AddHeadSkeleton(scene, head);
        // Head vertices from 461 up to n - 1 stay off the bone. The test against n keeps a shorter
        // head from adding appended vertices here and again in the next loop.
        for (int i = 0; i <= SMSCENE_HEAD_LAST && i < n; i++)
            bone->AddIndex(i);
        for (int i = n; i < head->GetVertexCount(); i++)
            bone->AddIndex(i);
        return scene;
    }
    SMSubdivideScene(scene, level);
    SMPolygonMesh *subdivided = nullptr;
    // The mesh is looked up again by name after the subdivision instead of relying on the earlier
    // pointer; if several match, the last one is taken.
    for (int i = 0; i < scene->GetMeshCount(); i++) {
        SMPolygonMesh *mesh = scene->GetMesh(i);
        if (std::strcmp(mesh->GetName().c_str(), "Sol_Geo_Head") == 0 ||
            std::strcmp(mesh->GetName().c_str(), "Geo_Head") == 0)
            subdivided = mesh;
    }
    SMBone *bone = AddHeadSkeleton(scene, subdivided);
    if (subdivided != nullptr) {
        SMBox3 box = subdivided->GetBoundingBox();
        // The index ranges used at level 0 do not fit the subdivided mesh, so height decides: with
        // a lowest y of -10 and a height of 20, vertices above -8 follow the bone and the bottom
        // tenth does not.
        float floor = box.FMin.y + 0.1f * box.GetHeight();
        for (int i = 0; i < subdivided->GetVertexCount(); i++)
            if (subdivided->GetVertex(i).y > floor)
                bone->AddIndex(i);
    }
    return scene;
}

// Without a sound the result is the head scene, with the background if asked for; a background
// that cannot be added does not stop the export.
SMScene *SMBodyGenerator::CreateExportScene(int32_t textureSize, SMSound *sound, bool withBackground,
                                            int32_t level)
{
    SMScene *scene = CreateHeadScene(textureSize, level, true, true, nullptr);
    if (withBackground)
        AddBackground(scene);
    if (sound == nullptr)
        return scene;
    SMAudioClip *clip = new SMAudioClip(scene);
    clip->SetName(SMFileName(sound->GetName()).GetFileName());
    // The copy is created with the same format and data size as the source, so the byte copy below
    // fits its buffer.
    SMSound *copy = new SMSound(sound->GetChannels(), sound->GetBitsPerSample(), sound->GetSampleRate(),
                                sound->GetDataSize());
    if (copy->GetData() != nullptr && sound->GetData() != nullptr)
        std::memcpy(copy->GetData(), sound->GetData(), static_cast<size_t>(sound->GetDataSize()));
    copy->SetName(sound->GetName());
    clip->SetSound(copy);
    SMSpeechGenerator generator;
    generator.SetSound(sound);
    // The script is worked out from the caller's sound, while the clip it is tied to holds the
    // copy.
    SMSpeechScript *script = generator.CreateSpeechScript(SMSCENE_SCRIPT_RATE, 0);
    script->SetScene(scene);
    script->SetName("Script_Speech");
    script->SetAudioClip(clip);
    return scene;
}

// Uses the first background alone, and returns false with the scene unchanged if that one is
// hidden or lacks a material or texture.
bool SMBodyGenerator::AddBackground(SMScene *scene)
{
    if (scene == nullptr || FScene->GetBackgroundCount() == 0)
        return false;
    SMBackground *background = FScene->GetBackground(0);
    if (!background->GetVisible() || background->GetMaterial() == nullptr ||
        background->GetMaterial()->GetTexture() == nullptr)
        return false;
    SMMaterial *material = new SMMaterial(scene, *background->GetMaterial());
    material->SetName("Background_Material");
    // The texture is copied as well and set on the new material below, so the JPEG settings and
    // name do not touch the document's own background.
    SMTexture *texture = new SMTexture(scene, *background->GetMaterial()->GetTexture());
    texture->SetName("Background_Texture");
    texture->SetJPEG(1);
    texture->SetQuality(SMSCENE_BACKGROUND_QUALITY);
    material->SetTexture(texture);
    return true;
}
