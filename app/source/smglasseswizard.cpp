/*
 * Carries values between the glasses settings of a body generator and a dialog that works in bytes
 * and degrees. Reading copies the generator's state into a plain record. The changing functions
 * start from a document window, look up its generator and return without effect when either is
 * missing; otherwise they store the new value and end by asking the window to repaint. Material
 * changes also make the renderer drop its current material first. The style list is derived from
 * the frame count of a morph channel in the default scene.
 */
#include "smglasseswizard.h"

#include "smbodygenerator.h"
#include "smgeometry.h"
#include "smmaterial.h"
#include "smmorph.h"
#include "smrenderer.h"
#include "smscene.h"
#include "smshell.h"

#include <cmath>
#include <numbers>

namespace {

SMBodyGenerator *Generator(SMDocumentWindow *window)
{
    return window ? window->GetBodyGenerator() : nullptr;
}

// A changed material reaches the picture only when the renderer applies
// it afresh.
void DropRendererMaterial(SMBodyGenerator *generator)
{
    if (SMRenderer *renderer = generator->GetRenderer())
        renderer->SetMaterial(nullptr);
}

} // namespace

std::vector<SMGlassesStyleItem> SMGlassesStyleList(int count)
{
    std::vector<SMGlassesStyleItem> items;
    for (int i = 0; i < count; i++) {
        // Frames go in pairs under one number, the odd one marked B: frame 5 gives 5 / 2 + 1 = 3
        // and is odd, so "Style 3B".
        std::string text = "Style " + std::to_string(i / 2 + 1);
        if (i % 2 == 1)
            text += "B";
        items.push_back({text, i});
    }
    return items;
}

SMMorphChannel *SMFindGlassesStyles()
{
    SMScene *scene = SMGetGeometry().FDefaultScene;
    SMChannel *found = scene ? scene->FindChannel("Morpher_Glasses") : nullptr;
    // The cast below is unchecked, so the kind must be tested first; a channel of that name but of
    // another kind counts as absent.
    if (found == nullptr || !found->IsKindOf(SMCLASSID_MORPHCHANNEL))
        return nullptr;
    return static_cast<SMMorphChannel *>(found);
}

std::vector<SMGlassesStyleItem> SMGlassesStyles()
{
    SMMorphChannel *channel = SMFindGlassesStyles();
    return SMGlassesStyleList(channel ? channel->GetFrameCount() : 0);
}

uint8_t SMColourToByte(float component)
{
    // Out-of-range colours from old files must not wrap around.
    float scaled = component * 255.0f;
    // Written as a negation so that NaN, which fails every comparison, also ends up as 0 and never
    // reaches the cast.
    if (!(scaled > 0))
        return 0;
    if (scaled >= 255)
        return 255;
    // The fraction is cut off, not rounded: 0.5 gives 127.5 and so 127.
    return static_cast<uint8_t>(scaled);
}

float SMByteToColour(uint8_t byte)
{
    return static_cast<float>(byte) / 255.0f;
}

double SMRadiansToDegrees(double radians)
{
    return radians * 180.0 / std::numbers::pi;
}

double SMDegreesToRadians(double degrees)
{
    return degrees * std::numbers::pi / 180.0;
}

SMGlassesWizardValues SMReadGlassesWizard(SMBodyGenerator *generator)
{
    // Without a generator the record's defaults are returned: hidden, style 0, black, opacity 1
    // and scale 1.
    SMGlassesWizardValues values;
    if (generator == nullptr)
        return values;
    values.Visible = generator->GetGlassesVisible();
    values.Style = generator->GetGlassesStyle();
    // Either material may be missing; its colour then stays black, and without a lens material the
    // opacity stays 1.
    if (SMMaterial *frame = generator->GetGlassesFrameMaterial())
        for (int i = 0; i < 3; i++)
            values.Frame[i] = SMColourToByte(frame->GetDiffuse()[i]);
    if (SMMaterial *lens = generator->GetGlassesLensMaterial()) {
        for (int i = 0; i < 3; i++)
            values.Lens[i] = SMColourToByte(lens->GetDiffuse()[i]);
        values.Opacity = lens->GetOpacity();
    }
    const SMVector3 offset = generator->GetGlassesOffset();
    const SMVector3 scale = generator->GetGlassesScale();
    values.Adjustment.Offset[0] = offset.x;
    values.Adjustment.Offset[1] = offset.y;
    values.Adjustment.Offset[2] = offset.z;
    values.Adjustment.Scale[0] = scale.x;
    values.Adjustment.Scale[1] = scale.y;
    values.Adjustment.Scale[2] = scale.z;
    values.Adjustment.Yaw = SMRadiansToDegrees(generator->GetGlassesYaw());
    values.Adjustment.Pitch = SMRadiansToDegrees(generator->GetGlassesPitch());
    return values;
}

void SMGlassesShow(SMDocumentWindow *window, bool visible)
{
    SMBodyGenerator *generator = Generator(window);
    if (generator == nullptr)
        return;
    generator->GetGlassesMesh();
    generator->Invalidate();
    generator->SetGlassesVisible(visible);
    window->InvalidatePreview();
}

// Writes offset, scale and both angles on each call, so the caller must pass the complete
// adjustment even when a single edit changed.
void SMGlassesAdjust(SMDocumentWindow *window, const SMGlassesAdjustment &adjustment, int32_t style)
{
    SMBodyGenerator *generator = Generator(window);
    if (generator == nullptr)
        return;
    // The record holds doubles but the generator takes floats, so digits beyond float precision
    // are lost here.
    const double *o = adjustment.Offset;
    const double *s = adjustment.Scale;
    generator->SetGlassesOffset(
        SMVector3(static_cast<float>(o[0]), static_cast<float>(o[1]), static_cast<float>(o[2])));
    generator->SetGlassesScale(
        SMVector3(static_cast<float>(s[0]), static_cast<float>(s[1]), static_cast<float>(s[2])));
    generator->SetGlassesYaw(static_cast<float>(SMDegreesToRadians(adjustment.Yaw)));
    generator->SetGlassesPitch(static_cast<float>(SMDegreesToRadians(adjustment.Pitch)));
    if (style >= 0)
        generator->SetGlassesStyle(style);
    generator->GetGlassesMesh();
    generator->Invalidate();
    generator->InvalidateGlasses();
    window->InvalidatePreview();
}

// Serves frame and lens alike, since the caller chooses the material; a null one changes nothing.
void SMGlassesSetColour(SMDocumentWindow *window, SMMaterial *material, const uint8_t rgb[3])
{
    SMBodyGenerator *generator = Generator(window);
    if (generator == nullptr || material == nullptr)
        return;
    material->SetDiffuse(SMByteToColour(rgb[0]), SMByteToColour(rgb[1]), SMByteToColour(rgb[2]));
    // Has to come before the repaint is requested, so that the renderer does not go on with the
    // material as it was applied before.
    DropRendererMaterial(generator);
    window->InvalidatePreview();
}

void SMGlassesSetOpacity(SMDocumentWindow *window, float opacity)
{
    SMBodyGenerator *generator = Generator(window);
    if (generator == nullptr || generator->GetGlassesLensMaterial() == nullptr)
        return;
    // The opacity is handed on as given, without a range check here.
    generator->GetGlassesLensMaterial()->SetOpacity(opacity);
    DropRendererMaterial(generator);
    window->InvalidatePreview();
}

// Stores no value of its own, because each control's function has already written its change.
void SMGlassesFinish(SMDocumentWindow *window)
{
    SMBodyGenerator *generator = Generator(window);
    if (generator == nullptr)
        return;
    generator->InvalidateGlasses();
    window->InvalidatePreview();
}
