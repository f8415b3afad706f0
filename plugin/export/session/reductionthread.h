#pragma once
// The export dialog's polygon reduction: a thread that hands every mesh of
// the world with its reduction settings to the reduction front end, runs
// it under the world lock and lets the meshes take over the result, and
// the progress callbacks that turn the front end's steps into the dialog's
// progress messages. Every message is posted, never sent: the dialog may be
// waiting for the world lock that the thread holds.

#include "reductionsettings.h"

#include <cstdint>
#include <string>
#include <vector>

class CChunkNode;
class CMeshObject;
class CWorldContainer;

// The dialog's messages that the reduction posts.
enum : uint32_t
{
    ZREDUCTION_MSG_DONE = 1025,           // the dialog's next job, or "Idle"
    ZREDUCTION_MSG_PROGRESS_ADD = 1032,   // grow the overall total by a
    ZREDUCTION_MSG_PROGRESS_STEP = 1033,  // advance the overall bar by a
    ZREDUCTION_MSG_STEP_TOTAL = 1034,     // the step bar's total becomes a
    ZREDUCTION_MSG_STEP_ADVANCE = 1035,   // advance the step bar by a
    ZREDUCTION_MSG_ENABLE_BUTTONS = 1044, // Save, Viewer (a) and Cancel (b)
    ZREDUCTION_MSG_REDUCED = 1050         // a: 1 when meshes were reduced
};

// Where the reduction reports, from its own thread: both posts queue for
// the dialog's thread and return at once, in the order they are made. The
// reduction asks at every progress check whether it is to stop.
class CReductionTarget
{
  public:
    virtual ~CReductionTarget() = default;
    virtual void PostReductionMessage(uint32_t message, intptr_t a, intptr_t b) = 0;
    virtual void PostReductionStatus(const std::string &text) = 0;
    virtual bool IsReductionCancelled() const { return false; }
};

// What a node asks of a reduction: its settings' job values for a mesh,
// nothing for anything else.
CReductionJobValues ReductionValuesOf(const CChunkNode *node);

// After a run: the mesh's morph targets follow its renumbered vertices
// (sources as CReductionJob keeps them), and its reduction settings,
// attached when missing, learn which converted vertex each one stands for.
void KeepVertexSources(CMeshObject &mesh, const std::vector<int32_t> &sources);
// The vertices of a reduced mesh that stand for any of the given converted
// ones; the given ones themselves while the mesh is not reduced (empty sources).
std::vector<int32_t> ReducedVertices(const std::vector<int32_t> &sources,
                                     const std::vector<int32_t> &vertices);

// The thread's whole work: the export dialog runs it on a thread it joins
// (CExportDialog::StartReduction); tests call it directly. A reduction that
// the target cancels stops at its next progress check and puts every mesh
// back as it was before the reduction started.
void RunReduction(CWorldContainer &world, CReductionTarget &target);

// The front end's callbacks; user is the progress state of the running
// reduction (one at a time), reset by RunReduction.
void ReductionStepCallback(uintptr_t user, const char *text, float weight);
void ReductionDoneCallback(uintptr_t user);
// False (stop) once the target cancels the reduction.
bool ReductionProgressCallback(uintptr_t user, float done, float total);

// The progress state the callbacks keep.
struct CReductionProgress
{
    CReductionTarget *Target = nullptr;
    float Total = 0;
    int32_t Tenths = 0;
    int32_t StepPercent = 0;
};
