#pragma once
// The spectacles wizard without its window: the style list read from the
// built-in geometry's glasses styles, the conversions between the model's
// values and what the dialog shows, and the changes each control makes to
// the active document's glasses. Every change is applied at once and the
// preview is asked to repaint; there is no undo record.

#include <cstdint>
#include <string>
#include <vector>

class SMBodyGenerator;
class SMDocumentWindow;
class SMMaterial;
class SMMorphChannel;

// One entry of the style list: its text and the frame it selects.
struct SMGlassesStyleItem
{
    std::string Text;
    int32_t Frame = 0;
};

// "Style 1", "Style 1B", "Style 2", ... for frames 0 .. count - 1.
std::vector<SMGlassesStyleItem> SMGlassesStyleList(int count);
// The built-in geometry's channel of glasses styles; null when it has none.
SMMorphChannel *SMFindGlassesStyles();
// The style list of the built-in geometry; empty without its styles.
std::vector<SMGlassesStyleItem> SMGlassesStyles();

// A colour component 0..1 as a screen byte (truncated) and back.
uint8_t SMColourToByte(float component);
float SMByteToColour(uint8_t byte);
double SMRadiansToDegrees(double radians);
double SMDegreesToRadians(double degrees);

// The fine adjustment as the dialog's eight edits show it.
struct SMGlassesAdjustment
{
    double Offset[3] = {0, 0, 0};
    double Scale[3] = {1, 1, 1};
    // Degrees.
    double Yaw = 0;
    double Pitch = 0;
};

// What the dialog shows when it opens.
struct SMGlassesWizardValues
{
    bool Visible = false;
    int32_t Style = 0;
    uint8_t Frame[3] = {0, 0, 0};
    uint8_t Lens[3] = {0, 0, 0};
    float Opacity = 1;
    SMGlassesAdjustment Adjustment;
};

// Reads the values; changes nothing in the model.
SMGlassesWizardValues SMReadGlassesWizard(SMBodyGenerator *generator);

// "Show glasses" ticked or cleared.
void SMGlassesShow(SMDocumentWindow *window, bool visible);
// The style list or one of the edits changed. A style below 0 (no entry
// selected, as when the geometry has no styles) keeps the current style.
void SMGlassesAdjust(SMDocumentWindow *window, const SMGlassesAdjustment &adjustment, int32_t style);
// A colour chosen for the frame or lens material.
void SMGlassesSetColour(SMDocumentWindow *window, SMMaterial *material, const uint8_t rgb[3]);
// The lens transparency track bar: 0 clear lenses, 1 opaque.
void SMGlassesSetOpacity(SMDocumentWindow *window, float opacity);
// OK: the glasses are refreshed once more.
void SMGlassesFinish(SMDocumentWindow *window);
