/*
 * Couples a particle system with one value ramp per animated setting, created with the node and
 * deleted with it. Each ramp starts from the system's own value for its setting. Writing puts out
 * the link first, then the system with its current transform, then the ramps in index order.
 */
#include "particlenode.h"

#include "movable.h"
#include "property.h"
#include "rampmotion.h"
#include "worldnodes.h"
#include "worldstream.h"

CParticleSystemNode::CParticleSystemNode()
{
    AddTag(ZWORLD_TAG_PARTICLES);
    SetPersistent(true);
    // The order fixes what each index means: CParticleMotion::Apply hands track 0 to the spin
    // speed and track 13 to the emission rate.
    const float values[ZRUNTIME_PARTICLE_TRACKS] = {
        GetSpinSpeed(), GetDrift(),    GetMinAngle(),     GetMaxAngle(),           GetSpeedSpread(),
        GetSpeed(),     GetLifetime(), GetSize(),         GetParticlesPerSecond(), GetGravity(),
        GetJitter(),    GetDamping(),  GetTextureAlpha(), GetEmissionRate()};
    for (int32_t i = 0; i < ZRUNTIME_PARTICLE_TRACKS; ++i) {
        auto *track = new CValueRamp;
        track->SetHasDuration(1);
        track->SetAmount(values[i]);
        FTracks[static_cast<size_t>(i)] = track;
    }
}

CParticleSystemNode::~CParticleSystemNode()
{
    for (CValueRamp *track : FTracks)
        delete track;
}

CValueRamp *CParticleSystemNode::GetTrack(int32_t index) const
{
    return index >= 0 && index < ZRUNTIME_PARTICLE_TRACKS ? FTracks[static_cast<size_t>(index)] : nullptr;
}

void CParticleSystemNode::MarkTracks()
{
    for (CValueRamp *track : FTracks)
        track->SetHasDuration(1);
}

uint32_t CParticleSystemNode::OnMessage(uint32_t msg, uintptr_t a, uintptr_t b, CChunkNode *sender)
{
    // A node taken out of the tree must not go on pointing to the world it left.
    if (msg == ZMODEL_MSG_LEFT_ROOT)
        SetWorld(nullptr);
    return CParticleSystem::OnMessage(msg, a, b, sender);
}

bool CParticleSystemNode::Write(CChunkStream &stream)
{
    WriteSubChunk(stream, ZWORLD_TAG_LINK, [&](CChunkStream &out) { CMovableLink::Write(out); });
    if (CMovable *runtime = GetRuntime()) {
        // The file keeps where the player last put the node.
        auto *transform = dynamic_cast<CProperty *>(runtime->CNamedItemList::FindByName("Transform"));
        // Without a Transform property, or with one that yields no matrix, the identity is used.
        CMatrix4 m;
        if (!transform || !transform->GetCurrentAsMatrix(m))
            m.SetIdentity();
        // Set before the system is written below, so that its record can carry the current
        // placement.
        SetMatrix(m.m);
    }
    if (!CParticleSystem::Write(stream))
        return false;
    for (int32_t i = 0; i < ZRUNTIME_PARTICLE_TRACKS; ++i) {
        CValueRamp *track = FTracks[static_cast<size_t>(i)];
        track->SetAxisIndex(static_cast<uint32_t>(i));
        track->Write(stream);
    }
    return StreamOk(stream);
}
