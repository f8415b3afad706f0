// The export dialog's polygon reduction: settings that come with the
// meshes make it pending at opening, an apply that changes them makes it
// pending again (from the meshes as converted, never from a reduced one),
// and it runs on its own thread with its status texts and progress while
// the dialog waits for it, also to close.

#include "containers.h"
#include "exportcontext.h"
#include "exporter.h"
#include "exportnodes.h"
#include "exportsession.h"
#include "meshobject.h"
#include "propertyfile.h"
#include "reductionsettings.h"
#include "worldcontainer.h"
#include "worldnodes.h"
#include "zentraapp.h"
#include "zentrapages.h"

#include "smpolygonmesh.h"
#include "smscene.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int RINGS = 10, SEGMENTS = 16;
constexpr int32_t WHOLE = 2 * RINGS * SEGMENTS;

// An egg of quads, as the program's head is made of.
void BuildEgg(SMScene &scene)
{
    auto *egg = new SMPolygonMesh(&scene);
    egg->SetName("Egg");
    const float pi = 3.14159265f;
    for (int r = 0; r <= RINGS; ++r)
        for (int s = 0; s < SEGMENTS; ++s) {
            const float theta = pi * float(r) / RINGS, phi = 2 * pi * float(s) / SEGMENTS;
            egg->AddVertex(SMVector3(0.8f * std::sin(theta) * std::cos(phi), 1.1f * std::cos(theta),
                                     0.9f * std::sin(theta) * std::sin(phi)));
        }
    for (int r = 0; r < RINGS; ++r)
        for (int s = 0; s < SEGMENTS; ++s) {
            const int a = r * SEGMENTS + s, b = r * SEGMENTS + (s + 1) % SEGMENTS;
            egg->AddQuad(a, b, b + SEGMENTS, a + SEGMENTS);
        }
}

int32_t EggPolygons(CExportDialog &dialog)
{
    auto *mesh = dynamic_cast<CMeshObject *>(dialog.GetWorld().FindNode("Egg"));
    return mesh ? mesh->GetPolygonCount() : -1;
}

bool Saw(const CExportDialog &dialog, const std::string &text)
{
    const std::vector<std::string> &history = dialog.GetStatusHistory();
    return std::find(history.begin(), history.end(), text) != history.end();
}

// The mesh page applied to the egg as a user's clicks leave it.
void ApplyReduction(CExportDialog &dialog, int32_t on, float amount)
{
    auto *page = dynamic_cast<CZentraMeshProperties *>(ZentraApp().FindPage(ChunkTag("MESH")));
    ASSERT_NE(page, nullptr);
    CChunkNode *egg = dialog.GetWorld().FindNode("Egg");
    bool changed = false;
    const std::vector<CZentraProperties *> shown = dialog.BindSelection({egg}, false, changed);
    page->SetHasWindow(true);
    page->FReduction.Value = on;
    page->FReduction.Modified = true;
    page->FAmount.Value = amount;
    page->FAmount.Modified = true;
    EXPECT_TRUE(dialog.OnApply(shown, {egg}));
    page->SetHasWindow(false);
}

} // namespace

TEST(ExportReduction, OpeningAndApplyReduceFromTheConvertedMeshes)
{
    SMTempFolder temp;
    SMScene scene;
    BuildEgg(scene);
    const std::string props = temp.File("props.set");
    std::ofstream(props) << "PropertySection=3:Egg\n PropertySet=Mesh\n  Polygon reduction=1 0.5 1 1 0.1\n";
    CZentraExporter exporter;
    CExportContext job;
    exporter.Prepare(temp.File("egg.zo").c_str(), scene, job);
    CExtractContext context;
    context.FScene = &scene;
    CPropertyFile properties(props);
    properties.Load();
    {
        CExportDialog dialog(exporter, job, context, properties);
        dialog.Start(false);
        ASSERT_TRUE(dialog.PumpUntilIdle(120000));
        EXPECT_EQ(dialog.GetReductionRuns(), 1) << "the settings that came with the mesh";
        EXPECT_FALSE(dialog.IsReductionPending());
        EXPECT_FALSE(dialog.IsReducing());
        EXPECT_TRUE(Saw(dialog, "Preparing to reduce object"));
        EXPECT_TRUE(Saw(dialog, "Retrieving reduced object"));
        EXPECT_EQ(dialog.GetStatus(), "Idle");
        const int32_t half = EggPolygons(dialog);
        EXPECT_GE(half, WHOLE * 4 / 10);
        EXPECT_LE(half, WHOLE * 6 / 10);
        EXPECT_EQ(dialog.GetWorld().GetHeader()->GetTriangleTotal(), uint32_t(half))
            << "the header counts it";

        // Each apply reduces the egg as converted: a quarter now, then none,
        // then half again.
        struct Step
        {
            int32_t On;
            float Amount;
            int32_t Low, High;
            int32_t Runs;
        } steps[] = {{1, 250.0f, WHOLE * 65 / 100, WHOLE * 85 / 100, 2},
                     {0, 250.0f, WHOLE, WHOLE, 2},
                     {1, 500.0f, WHOLE * 4 / 10, WHOLE * 6 / 10, 3}};
        for (const Step &step : steps) {
            ApplyReduction(dialog, step.On, step.Amount);
            ASSERT_TRUE(dialog.PumpUntilIdle(120000));
            EXPECT_EQ(dialog.GetReductionRuns(), step.Runs) << step.On << " " << step.Amount;
            EXPECT_GE(EggPolygons(dialog), step.Low) << step.On << " " << step.Amount;
            EXPECT_LE(EggPolygons(dialog), step.High) << step.On << " " << step.Amount;
        }
        // The applies kept what the conversion stored beside the settings.
        CPropertySet *set = properties.FindSection("Egg")->FindSet("Mesh");
        ASSERT_NE(set, nullptr);
        ASSERT_NE(set->FindValue("OriginalInfo"), nullptr);
        EXPECT_EQ(set->FindValue("OriginalInfo")->Value.rfind(std::to_string(WHOLE) + " ", 0), 0u);
        EXPECT_EQ(set->FindValue("Polygon reduction")->Value.rfind("1 0.5 ", 0), 0u);
        dialog.OnCancel();
        EXPECT_EQ(dialog.RunToClose(), ZSESSION_IDCANCEL);
    }
}

TEST(ExportReduction, ACloseWaitsForTheRunningReduction)
{
    SMTempFolder temp;
    SMScene scene;
    BuildEgg(scene);
    const std::string props = temp.File("props.set");
    std::ofstream(props) << "PropertySection=3:Egg\n PropertySet=Mesh\n  Polygon reduction=1 0.5 1 1 0.1\n";
    CZentraExporter exporter;
    CExportContext job;
    exporter.Prepare(temp.File("egg.zo").c_str(), scene, job);
    CExtractContext context;
    context.FScene = &scene;
    CPropertyFile properties(props);
    properties.Load();
    {
        CExportDialog dialog(exporter, job, context, properties);
        {
            // Held by the test's (the dialog's) thread, the world keeps the
            // reduction thread waiting at its start.
            CWorldLockScope hold(*exporter.GetWorld());
            dialog.Start(false);
            const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
            while (!dialog.IsReducing() && std::chrono::steady_clock::now() < end)
                dialog.GetQueue().RunOne(10);
            ASSERT_TRUE(dialog.IsReducing());
            EXPECT_FALSE(dialog.IsApplyAllowed()) << "the pages wait for the reduction";
            dialog.OnCancel();
            EXPECT_FALSE(dialog.IsClosed()) << "not while the thread works on the world";
        }
        EXPECT_EQ(dialog.RunToClose(), ZSESSION_IDCANCEL);
        EXPECT_FALSE(dialog.IsReducing());
        EXPECT_LT(EggPolygons(dialog), WHOLE) << "the reduction ran to its end";
    }
}
