/*
 * Edits the scene's first background and the texture display through the body generator, without
 * touching any window controls. The background functions change the scene directly, while the
 * texture switch also adds a record to the undo history.
 */
#include "smbackgroundcommands.h"

#include "smbitmap.h"
#include "smbodygenerator.h"
#include "smgeometryundo.h"
#include "smmaterial.h"
#include "smplacement.h"
#include "smrenderer.h"
#include "smscene.h"
#include "smshell.h"

void SMSetBackgroundImage(SMBodyGenerator *generator, SMBitmap *bitmap)
{
    SMScene *scene = generator->GetScene();
    if (scene->GetBackgroundCount() > 0) {
        SMBackground *background = scene->GetBackground(0);
        SMMaterial *material = background->GetMaterial();
        SMTexture *texture = material ? material->GetTexture() : nullptr;
        // The old texture is released from the renderer before its bitmap changes; a missing
        // renderer just skips that step.
        if (texture) {
            // The renderer uploads the new image on its next use.
            if (SMRenderer *renderer = generator->GetRenderer())
                renderer->ReleaseTexture(texture);
            texture->SetBitmap(bitmap);
            background->SetVisible(1);
            return;
        }
    }
    auto *texture = new SMTexture(scene);
    texture->SetBitmap(bitmap);
    // Reached with no background, or with one that lacks a material or texture. An existing
    // background is reused, so that index 0 stays the one that is shown or hidden.
    auto *background = scene->GetBackgroundCount() > 0 ? scene->GetBackground(0) : new SMBackground(scene);
    background->SetMaterial(new SMMaterial(scene, texture));
    background->SetVisible(1);
}

bool SMToggleBackground(SMBodyGenerator *generator)
{
    SMScene *scene = generator->GetScene();
    if (scene->GetBackgroundCount() == 0)
        return false;
    SMBackground *background = scene->GetBackground(0);
    background->SetVisible(background->GetVisible() ? 0 : 1);
    return true;
}

bool SMSetTextureDisplay(SMDocumentWindow *window, bool composite)
{
    SMBodyGenerator *generator = window ? window->GetBodyGenerator() : nullptr;
    if (!generator)
        return false;
    auto *record = new SMGeometryUndo(window);
    record->SetDescription(composite ? "Display Composite Texture" : "Display Blended Multi-Texturing");
    generator->SetCompositeTexture(composite);
    // FAfter has to be captured after SetCompositeTexture, or it would hold the old display state.
    SMGeometryUndo::Capture(window, record->FAfter);
    generator->GetUndoHistory()->Add(record);
    return true;
}
