/*
 * Turns a model file held in memory into a written world file. ZentraExportScene loads the block
 * into a scene and hands it to Export, which makes the context, lets Prepare fill the world and
 * the scene object list, and then runs the dialog, in a window or headless. The list and the
 * context keep plain pointers into the scene, so the scene has to outlive both.
 */
#include "exportrun.h"

#include "exportcontext.h"
#include "exporter.h"
#include "exportsession.h"
#include "exportsound.h"
#include "propertyfile.h"
#include "speechnode.h"
#include "worldcontainer.h"
#include "zentraapp.h"

#include "smfilehandler.h"
#include "smmemorystream.h"
#include "smpolygonmesh.h"
#include "smreport.h"
#include "smscene.h"
#include "smskeleton.h"
#include "smsolhandler.h"
#include "smsound.h"
#include "smspeechscript.h"

#include <cstring>

namespace {

// Null until a factory is set; Export then runs the dialog headless.
CExportWindowsFactory WINDOWS_FACTORY = nullptr;

} // namespace

void SetExportWindowsFactory(CExportWindowsFactory factory)
{
    WINDOWS_FACTORY = factory;
}

// Works in two passes, extensions before entities, because the speech node must exist before the
// mesh and bone names can be given to it.
std::unique_ptr<CSceneObjectList> BuildSceneObjectList(SMScene &scene, CExportContext &job)
{
    CZentraApp &app = ZentraApp();
    auto list = std::make_unique<CSceneObjectList>();

    for (int i = 0; i < scene.GetExtensionCount(); ++i) {
        SMExtension *extension = scene.GetExtension(i);
        if (!extension || extension->GetClassID() != SMCLASSID_SPEECHSCRIPT)
            continue;
        auto *script = static_cast<SMSpeechScript *>(extension);
        SMAudioClip *clip = script->GetAudioClip();
        SMSound *sound = clip ? clip->GetSound() : nullptr;
        // Fewer channels than the coded count do not trigger the notice by themselves; a different
        // sample rate does.
        const bool converted =
            sound && (sound->GetChannels() > CExportSoundNode::GetCodedChannels() ||
                      sound->GetSampleRate() != static_cast<int>(CExportSoundNode::GetCodedRate()));
        // The order of the tests matters: a sound that needs no conversion must not use up the
        // session's one notice.
        if (converted && app.TakeSpeechNotice()) {
            SMReportMessage message;
            message.Kind = SMReportKind::Information;
            message.Caption = "Zentra Exporter";
            message.Text =
                SpeechConversionNotice(static_cast<uint32_t>(sound->GetSampleRate()), sound->GetChannels());
            SMReport(message);
        }
        auto node = std::make_unique<CSpeechNode>(script->GetTrackCount());
        node->SetScriptName("SMSpeechScript");
        for (int t = 0; t < script->GetTrackCount(); ++t) {
            const SMSpeechTrack *track = script->GetTrack(t);
            CSpeechTrack *channel =
                node->CreateTrack(static_cast<uint32_t>(track->GetChannel()), t, track->GetCount());
            // A track for which CreateTrack returned null is skipped with its values.
            for (int j = 0; channel && j < track->GetCount(); ++j)
                channel->SetValue(j, track->GetValue(j));
        }
        // A later script's speech replaces an earlier one's.
        job.SetSpeech(std::move(node), clip);
    }
    // Borrowed from the context; null when the scene has no speech script, and the names below are
    // then not set.
    CSpeechNode *speech = job.GetSpeechNode();

    for (int i = 0; i < scene.GetEntityCount(); ++i) {
        SMEntity *entity = scene.GetEntity(i);
        if (!entity)
            continue;
        if (entity->IsKindOf(SMCLASSID_POLYGONMESH)) {
            auto *mesh = static_cast<SMPolygonMesh *>(entity);
            if (speech)
                speech->SetMeshName(mesh->GetName().c_str());
            list->Append(std::make_unique<CSceneObjectRef>(mesh->GetName().c_str(), mesh, nullptr));
        } else if (entity->IsKindOf(SMCLASSID_SKELETON)) {
            auto *skeleton = static_cast<SMSkeleton *>(entity);
            for (int b = 0; b < skeleton->GetBoneCount(); ++b) {
                SMBone *bone = skeleton->GetBone(b);
                if (speech)
                    speech->SetBoneName(bone->GetName().c_str());
                list->Append(std::make_unique<CSceneObjectRef>(bone->GetName().c_str(), nullptr, bone));
            }
        }
    }
    job.SetCameraFieldOfView(ZSESSION_CAMERA_FOV);
    return list;
}

void CZentraExporter::Prepare(const char *path, SMScene &scene, CExportContext &job)
{
    // Comes first because building the list already asks the application object about the speech
    // notice.
    ZentraApp().InitInstance();
    SetOutputPath(path);
    FWorld = std::make_unique<CWorldContainer>();
    FSceneObjects = BuildSceneObjectList(scene, job);
    // The title keeps the whole path: the dialog looks up the export's own property section by it,
    // while the header takes GetObjectName.
    SetTitle(path);
}

bool CZentraExporter::Export(const char *path, SMScene &scene)
{
    std::unique_ptr<CExportWindows> windows = WINDOWS_FACTORY ? WINDOWS_FACTORY() : nullptr;
    // Made here and dropped with the call, after the dialog has ended its
    // threads: the speech node goes with it.
    CExportContext job;
    Prepare(path, scene, job);
    CExtractContext context;
    context.FScene = &scene;
    CPropertyFile properties(PropertyFilePath());
    properties.Load();
    // Stays true unless the dialog closes with ZSESSION_IDOK, so a cancel counts as success.
    bool result = true;
    {
        // The inner scope ends the dialog first: its destructor joins the threads and clears the
        // pointers it set in the context.
        CExportDialog dialog(*this, job, context, properties);
        const int32_t closed = windows ? windows->RunDialog(dialog) : dialog.RunModal(true);
        if (closed == ZSESSION_IDOK)
            result = dialog.GetWriteResult();
    }
    return result;
}

int32_t ZentraExportScene(const char *path, const void *data, uint32_t size)
{
    // The stream counts in int32_t: 0x7FFFFFFF still fits, 0x80000000 would turn negative in the
    // cast below.
    if (!data || size == 0 || size > 0x7FFFFFFFu)
        return SM_ERROR_INTERNAL;
    SMMemoryStream stream(size);
    if (!stream.GetData() || stream.GetSize() != static_cast<int32_t>(size))
        return SM_ERROR_INTERNAL;
    std::memcpy(stream.GetData(), data, size);
    stream.SetPosition(0);
    auto scene = std::make_unique<SMScene>();
    SMSOLHandler handler(SMSOLVariant::PlugIn);
    if (handler.LoadFromStream(&stream, scene.get()) != SM_OK)
        return SM_ERROR_INTERNAL;
    // Declared after the scene and so destroyed before it, along with the list that refers to its
    // meshes and bones.
    CZentraExporter exporter;
    const bool written = exporter.Export(path ? path : "", *scene);
    return written ? SM_OK : SM_ERROR_CREATE;
}
