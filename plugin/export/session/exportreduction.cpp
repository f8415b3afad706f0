// The export dialog's polygon reduction: what makes one pending, the
// thread that runs it once the job queue is empty, and its messages, which
// the dialog handles on its own thread like every other.

#include "exportsession.h"

#include "exporter.h"
#include "reductionsettings.h"
#include "scenenode.h"
#include "worldcontainer.h"

void CExportDialog::NoteReductionSettings(CChunkNode *node)
{
    // The swap into the old node's place hands the new node the old one's
    // attachments: a mesh converted anew is numbered as converted again.
    if (auto *settings =
            node ? dynamic_cast<CReductionSettings *>(node->FindAttachment(ZREDUCTION_TAG_SETTINGS))
                 : nullptr)
        settings->SetVertexSources({});
    if (ReductionValuesOf(node).Ratio > 0.0f)
        FReductionPending = true;
}

void CExportDialog::OnReductionSettingsApplied()
{
    // A reduced mesh is reduced again from its converted form, never from
    // what an earlier reduction left: every mesh is converted anew, and the
    // conversions make the reduction pending when their settings ask for it.
    if (FReduced) {
        OnFinishMessage();
        return;
    }
    FReductionPending = true;
}

void CExportDialog::StartReduction()
{
    FReductionPending = false;
    FReducing = true;
    FReductionCancelled = false;
    FSaveEnabled = false;
    JoinReducer();
    FReducer = std::thread([this] { RunReduction(*FWorld, *this); });
}

void CExportDialog::CancelReduction()
{
    FReductionCancelled = true;
}

void CExportDialog::JoinReducer()
{
    if (FReducer.joinable())
        FReducer.join();
}

void CExportDialog::PostReductionMessage(uint32_t message, intptr_t a, intptr_t b)
{
    Post([this, message, a, b] { OnReductionMessage(message, a, b); });
}

void CExportDialog::PostReductionStatus(const std::string &text)
{
    ShowStatus(text);
}

void CExportDialog::OnReductionMessage(uint32_t message, intptr_t a, intptr_t b)
{
    switch (message) {
    case ZREDUCTION_MSG_DONE:
        // The thread's last word: it ends without touching the world again.
        FReducing = false;
        JoinReducer();
        ++FReductionRuns;
        RefreshHeader();
        if (FPreviewListener)
            FPreviewListener(ZSESSION_PREVIEW_FIT);
        if (FCloseAfterReduction) {
            Close(FCloseAfterReduction);
            return;
        }
        OnIdleJob();
        break;
    case ZREDUCTION_MSG_PROGRESS_ADD:
        AddProgressTotal(static_cast<int32_t>(a));
        break;
    case ZREDUCTION_MSG_PROGRESS_STEP:
        AddProgress(static_cast<int32_t>(a));
        break;
    case ZREDUCTION_MSG_ENABLE_BUTTONS:
        // Save waits for the idle handler that follows the thread's end; a
        // dialog that is closing keeps its buttons off.
        if (FCloseAfterReduction)
            break;
        FSaveEnabled = a != 0 && !FReducing;
        FViewerEnabled = a != 0;
        // A running reduction can be cancelled: Cancel stops it.
        FCancelEnabled = b != 0 || FReducing;
        break;
    case ZREDUCTION_MSG_REDUCED:
        FReduced = a != 0;
        break;
    default:
        // The per-step bar: this dialog shows the overall one only.
        break;
    }
}

void CExportDialog::FollowReducedSkeleton()
{
    if (FSkeleton.MeshName.empty())
        return;
    CSceneNode *mesh = FWorld->FindNode(FSkeleton.MeshName.c_str());
    auto *settings =
        mesh ? dynamic_cast<CReductionSettings *>(mesh->FindAttachment(ZREDUCTION_TAG_SETTINGS)) : nullptr;
    if (!settings || settings->GetVertexSources().empty())
        return;
    for (CExportBone &bone : FSkeleton.Bones)
        bone.Vertices = ReducedVertices(settings->GetVertexSources(), bone.Vertices);
}
