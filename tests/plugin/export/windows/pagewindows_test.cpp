// The page windows over their models: what a multiple selection shows,
// what the user's clicks record, and that a reload without force keeps
// what the user changed while a forced one does not.

#include "pagecontrols.h"
#include "propertypages.h"
#include "zentrapages.h"
#include "zwindowstest.h"

#include "exportnodes.h"
#include "materialnode.h"
#include "scenenode.h"
#include "texturenodes.h"
#include "worldnodes.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Finds a descendant by both type and object name. It uses EXPECT because ASSERT only works in
// functions that return void; a missing control is reported by name and null comes back.
template <class T> T *Control(QWidget *page, const char *name)
{
    T *found = page->findChild<T *>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// The result follows the order of names, so one comparison covers the whole radio group, including
// the case where none is checked.
std::vector<bool> Checked(QWidget *page, std::initializer_list<const char *> names)
{
    std::vector<bool> checked;
    for (const char *name : names)
        checked.push_back(Control<QRadioButton>(page, name)->isChecked());
    return checked;
}

} // namespace

TEST(PageWindows, NodesThatDisagreeShowUndecidedValuesAndClicksCycle)
{
    ZTestApplication();
    CSceneNode a, b;
    a.SetName("Left");
    b.SetName("Right");
    // Both the names and the hidden flags now differ, while the positions are left alone and
    // agree.
    b.SetHidden(true, true);
    CZentraNodeProperties model;
    // Each Bind adds a node to the same model, which then stands for the whole selection.
    model.Bind(&a, nullptr);
    model.Bind(&b, nullptr);
    auto window = MakePageWindow(model);
    EXPECT_TRUE(model.HasWindow());
    EXPECT_EQ(window->GetCaption(), "General");
    int changes = 0;
    // Set before the first Load, so the count of 4 further down also proves that loading does not
    // call the handler.
    window->SetChangeHandler([&] { ++changes; });
    window->Load(true);
    // Differing names give a fixed text, while the position both nodes share is shown as a number.
    EXPECT_EQ(Control<QLineEdit>(window.get(), "name")->text(), "Not available");
    EXPECT_EQ(Control<QLineEdit>(window.get(), "positionX")->text(), "0");
    auto *hidden = Control<CTriStateBox>(window.get(), "hidden");
    EXPECT_EQ(hidden->checkState(), Qt::PartiallyChecked);
    const Qt::CheckState cycle[] = {Qt::Unchecked, Qt::Checked, Qt::PartiallyChecked, Qt::Unchecked};
    // The box starts undecided, so the third click brings it back to where it began and the model
    // no longer counts as modified; the fourth changes it again.
    for (Qt::CheckState expected : cycle) {
        hidden->click();
        EXPECT_EQ(hidden->checkState(), expected);
        EXPECT_EQ(model.IsModified(), expected != Qt::PartiallyChecked);
    }
    EXPECT_EQ(changes, 4) << "every click tells the panel";

    // A reload without force keeps the click; a forced one shows the objects.
    window->Load(false);
    EXPECT_EQ(hidden->checkState(), Qt::Unchecked);
    // Save carries the box's state into the model: unchecked becomes 0.
    window->Save();
    EXPECT_EQ(model.FHidden.Value, 0);
    // The model goes back to undecided behind the window's back; the box still shows unchecked
    // until the forced load reads the model again.
    model.FHidden.Value = 2;
    window->Load(true);
    EXPECT_EQ(hidden->checkState(), Qt::PartiallyChecked);
    // The model must notice that its window is gone, or it would go on reporting one that no
    // longer exists.
    window.reset();
    EXPECT_FALSE(model.HasWindow());
}

TEST(PageWindows, TexturesThatDisagreeShowBandsAndNoKind)
{
    ZTestApplication();
    // Four bytes for each of the 16 by 16 pixels; all the images are built from this one buffer.
    std::vector<uint8_t> pixels(16 * 16 * 4, 0x55);
    CRgbImageNode a("A", 16, 16, pixels.data()), b("B", 16, 16, pixels.data());
    CWaveletImageNode wavelet("W", 16, 16, pixels.data(), 70);
    // Entry 1 holds the width as a power of two: 8 stands for 256 pixels and 10 for 1024.
    GetExportParams(a, CExportParamsLayout::Texture)[1] = 8;
    GetExportParams(b, CExportParamsLayout::Texture)[1] = 10;
    CZentraTextureProperties model;
    model.Bind(&a, nullptr);
    model.Bind(&b, nullptr);
    auto window = MakePageWindow(model);
    window->Load(true);
    // The slider works in exponents and the edit beside it in pixels. The slider stands at the
    // first image's 8 with a band from 8 to 10, and the edit shows 256.
    auto *width = Control<CBandSlider>(window.get(), "width");
    EXPECT_EQ(width->value(), 8);
    EXPECT_EQ(width->GetBandLow(), 8);
    EXPECT_EQ(width->GetBandHigh(), 10);
    EXPECT_EQ(Control<QLineEdit>(window.get(), "widthEdit")->text(), "256");
    // The height is not set by this test; 2048 is 2 to the power of 11.
    EXPECT_EQ(Control<QLineEdit>(window.get(), "heightEdit")->text(), "2048");
    // The images disagree on width but not on kind, so one button is checked.
    EXPECT_EQ(Checked(window.get(), {"lossless", "paletted", "wavelet"}),
              (std::vector<bool>{true, false, false}));
    EXPECT_FALSE(Control<QWidget>(window.get(), "quality")->isEnabled());

    // The first move drops the band and counts even back at 8.
    width->setValue(9);
    width->setValue(8);
    EXPECT_EQ(width->GetBandHigh(), -1);
    // 8 is the first image's value but not the second's, so choosing it is a real change for the
    // selection.
    EXPECT_TRUE(model.FWidthExponent.Modified);
    EXPECT_EQ(Control<QLineEdit>(window.get(), "widthEdit")->text(), "256");

    // A wavelet image joins: no kind is checked; "Wavelet" enables the quality.
    model.ResetSelection();
    // Image a takes part again, now beside an image of another kind, so the kinds disagree and the
    // forced load has to replace the earlier choice.
    model.Bind(&a, nullptr);
    model.Bind(&wavelet, nullptr);
    window->Load(true);
    EXPECT_EQ(Checked(window.get(), {"lossless", "paletted", "wavelet"}),
              (std::vector<bool>{false, false, false}));
    Control<QRadioButton>(window.get(), "wavelet")->click();
    EXPECT_TRUE(Control<QWidget>(window.get(), "quality")->isEnabled());
    EXPECT_TRUE(model.FImageKind.Modified);
    // Typing a quality moves the slider.
    auto *edit = Control<QLineEdit>(window.get(), "qualityEdit");
    // Cleared first, so that the typed digits do not join the loaded ones.
    edit->clear();
    QTest::keyClicks(edit, "35");
    EXPECT_EQ(Control<CBandSlider>(window.get(), "quality")->value(), 35);
    window->Save();
    // Kinds are numbered in the order of the buttons, lossless 0, paletted 1, wavelet 2.
    EXPECT_EQ(model.FImageKind.Value, 2);
    EXPECT_EQ(model.FQuality.Value, 35);
}

TEST(PageWindows, BackgroundAndMaterialShowTheirObjects)
{
    ZTestApplication();
    // Red is in the high byte here, 0xFF, then green 0x80 and blue 0x00, which gives the labels
    // 255, 128 and 0. The colour button's own values have red in the low byte, so the page has to
    // swap the order.
    CBackgroundNode background(0xFF8000u);
    CZentraBackgroundProperties model;
    model.Bind(&background, nullptr);
    auto window = MakePageWindow(model);
    window->Load(true);
    EXPECT_EQ(Control<QLabel>(window.get(), "red")->text(), "255");
    EXPECT_EQ(Control<QLabel>(window.get(), "green")->text(), "128");
    EXPECT_EQ(Control<QLabel>(window.get(), "blue")->text(), "0");
    for (const char *name : {"tile", "stretch", "quality", "qualityEdit"})
        EXPECT_FALSE(Control<QWidget>(window.get(), name)->isEnabled()) << name << " without an image";
    window->show();
    // The middle pixel keeps clear of the bevel along the button's edge.
    const QImage face = Control<QWidget>(window.get(), "colour")->grab().toImage();
    EXPECT_EQ(QColor(face.pixel(face.width() / 2, face.height() / 2)), QColor(255, 128, 0));
    window->hide();

    CMaterialNode constant, gouraud;
    constant.SetName("Flat");
    constant.SetShadingType(ZWORLD_SHADING_CONSTANT);
    gouraud.SetName("Smooth");
    gouraud.SetShadingType(ZWORLD_SHADING_GOURAUD);
    CZentraMaterialProperties materials;
    materials.Bind(&constant, nullptr);
    auto page = MakePageWindow(materials);
    page->Load(true);
    EXPECT_EQ(Checked(page.get(), {"constant", "gouraud", "phong"}), (std::vector<bool>{true, false, false}));
    EXPECT_EQ(Control<QLineEdit>(page.get(), "texture")->text(), "Not used");
    // The second material joins the selection while the page is open; the page shows the
    // disagreement after the forced load.
    materials.Bind(&gouraud, nullptr);
    page->Load(true);
    EXPECT_EQ(Checked(page.get(), {"constant", "gouraud", "phong"}),
              (std::vector<bool>{false, false, false}));
    EXPECT_EQ(Control<QLineEdit>(page.get(), "name")->text(), "Not available/Multiple selection");
    // The choice goes from the page to the model by Save and from the model to each node by
    // ApplyTo, in that order. Neither material was phong before, so both must have been written.
    Control<QRadioButton>(page.get(), "phong")->click();
    page->Save();
    materials.ApplyTo(&constant);
    materials.ApplyTo(&gouraud);
    EXPECT_EQ(constant.GetShadingType(), ZWORLD_SHADING_PHONG);
    EXPECT_EQ(gouraud.GetShadingType(), ZWORLD_SHADING_PHONG);
}

TEST(PageWindows, PlainPagesShowTheirGroupAndTheirIcon)
{
    ZTestApplication();
    CZentraSoundProperties sound;
    CZentraBoneProperties bone;
    CZentraEmptyProperties empty;
    struct Case
    {
        CZentraProperties *Model;
        const char *Caption;
        const char *Text;
    } cases[] = {{&sound, "Sound", "Sound options"}, {&bone, "Bone", "Bone options"}, {&empty, "", nullptr}};
    // A null Text marks the page without a group box, where only the caption and the icon are
    // checked. The window is made inside the loop and goes away before its model does.
    for (const Case &c : cases) {
        auto window = MakePageWindow(*c.Model);
        EXPECT_EQ(window->GetCaption(), c.Caption);
        if (c.Text) {
            auto *group = window->findChild<QGroupBox *>();
            ASSERT_NE(group, nullptr);
            EXPECT_EQ(group->title(), c.Text);
        }
        EXPECT_FALSE(PageIcon(c.Model->GetTag()).pixmap(16, 16).isNull());
        if (c.Model == &sound) {
            window->show();
            ZSaveScreenshot(window.get(), "zentra-page-sound");
        }
    }
    // Each page kind has its own picture; sound and texture share one.
    const QImage texture = PageIcon(ChunkTag("TXTB")).pixmap(16, 16).toImage();
    // The icons are compared as images because QImage compares pixel by pixel, while two QIcon
    // objects have no such comparison.
    EXPECT_EQ(PageIcon(ChunkTag("7403")).pixmap(16, 16).toImage(), texture);
    EXPECT_NE(PageIcon(ChunkTag("MESH")).pixmap(16, 16).toImage(), texture);
}
