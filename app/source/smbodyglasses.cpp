// The glasses: the built-in glasses mesh morphed into the chosen style and
// fitted to the generated head by three reference vertices.

#include "smbodygenerator.h"

#include "smgeometry.h"
#include "smmorph.h"
#include "smpolygonmesh.h"
#include "smscene.h"

#include <algorithm>
#include <cmath>

namespace {

// Reference vertices shared by the template and the head: 149 and 138
// measure the width, 149 and 166 the depth.
constexpr int SMGLASSES_CENTRE = 149;
constexpr int SMGLASSES_SIDE = 138;
constexpr int SMGLASSES_FRONT = 166;

// A ratio that stays finite when the template's reference vertices coincide.
float Ratio(float numerator, float denominator)
{
    // Written as a negated test so that a NaN denominator, for which every comparison is false,
    // also gets the neutral ratio 1.
    if (!(std::fabs(denominator) > 1e-12f))
        return 1.0f;
    float r = numerator / denominator;
    // A tiny denominator or a non-finite numerator can still give infinity or NaN, which would
    // spoil the whole matrix.
    return std::isfinite(r) ? r : 1.0f;
}

} // namespace

// The result stays the identity if either mesh is missing or has fewer than 167 vertices, 166
// being the highest index read.
void SMBodyGenerator::GetGlassesTransform(SMMatrix3 &matrix)
{
    matrix.SetIdentity();
    SMPolygonMesh *head = GetHeadMesh();
    SMPolygonMesh *templateMesh = GetTemplateMesh();
    if (head == nullptr || templateMesh == nullptr || head->GetVertexCount() <= SMGLASSES_FRONT ||
        templateMesh->GetVertexCount() <= SMGLASSES_FRONT)
        return;
    const SMVector3 t149 = templateMesh->GetVertex(SMGLASSES_CENTRE);
    const SMVector3 t138 = templateMesh->GetVertex(SMGLASSES_SIDE);
    const SMVector3 t166 = templateMesh->GetVertex(SMGLASSES_FRONT);
    const SMVector3 h149 = head->GetVertex(SMGLASSES_CENTRE);
    const SMVector3 h138 = head->GetVertex(SMGLASSES_SIDE);
    const SMVector3 h166 = head->GetVertex(SMGLASSES_FRONT);
    // These are signed differences along one axis: a template width of 2 against a head width of 3
    // gives 1.5.
    float sx = Ratio(h138.x - h149.x, t138.x - t149.x);
    float sz = Ratio(h166.z - h149.z, t166.z - t149.z);
    float pitch = -std::atan2(h166.y - h149.y, h166.z - h149.z);
    // Only x is averaged, so yaw is measured from halfway between the centre and side vertices.
    SMVector3 middle((h149.x + h138.x) / 2, h149.y, h149.z);
    float yaw = std::atan2(h166.x - middle.x, h166.z - middle.z);
    // Vertex 149 goes to the origin first, so that scaling keeps it fixed and the next translation
    // puts it on the head's vertex 149 plus the offset.
    matrix.Translate(-t149);
    // Height has no reference pair of its own and borrows the width ratio. The user's scale is
    // added, not multiplied: a ratio of 1.5 with 0.1 gives 1.6, and 0 keeps the fit.
    matrix.Scale(SMVector3(sx + FGlassesScale.x, sx + FGlassesScale.y, sz + FGlassesScale.z));
    matrix.Translate(h149 + FGlassesOffset);
    matrix.RotateAbout(h149, yaw + FGlassesYaw, pitch + FGlassesPitch, 0);
}

void SMBodyGenerator::UpdateGlasses()
{
    if (FGlassesValid)
        return;
    SMMatrix3 fit;
    GetGlassesTransform(fit);
    SMScene *defaultScene = FGeometry.FDefaultScene;
    SMPolygonMesh *source = defaultScene ? defaultScene->FindMesh("Geo_Glasses") : nullptr;
    SMChannel *found = defaultScene ? defaultScene->FindChannel("Morpher_Glasses") : nullptr;
    SMMorphChannel *channel = found != nullptr && found->IsKindOf(SMCLASSID_MORPHCHANNEL)
                                  ? static_cast<SMMorphChannel *>(found)
                                  : nullptr;
    if (source == nullptr || channel == nullptr) {
        // Marked valid even without a source, so the lookup is not repeated on each call while the
        // flag stays set.
        FGlassesValid = 1;
        return;
    }
    // Clearing the weights first leaves one style active at most; a style out of range gives the
    // unmorphed mesh.
    for (int i = 0; i < channel->GetFrameCount(); i++)
        channel->GetFrame(i)->FWeight = 0;
    if (FGlassesStyle >= 0 && FGlassesStyle < channel->GetFrameCount())
        channel->GetFrame(FGlassesStyle)->FWeight = 1;
    int count = std::min(FGlassesMesh->GetVertexCount(), source->GetVertexCount());
    for (int i = 0; i < count; i++) {
        // Current and original positions both restart from the source, otherwise the last morph
        // and fit would build up on each update.
        FGlassesMesh->SetVertex(i, source->GetVertex(i));
        FGlassesMesh->SetOriginalVertex(i, source->GetVertex(i));
    }
    // The style is applied in the template's space, before the fit moves the vertices to the head.
    channel->Apply(FGlassesMesh);
    FGlassesMesh->CommitVertices();
    FGlassesMesh->Transform(fit);
    FGlassesMesh->Invalidate();
    FGlassesValid = 1;
}
