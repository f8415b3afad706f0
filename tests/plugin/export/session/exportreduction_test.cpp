// The export dialog's polygon reduction: settings that come with the
// meshes make it pending at opening, an apply that changes them makes it
// pending again (from the meshes as converted, never from a reduced one),
// and it runs on its own thread with its status texts and progress while
// the dialog waits for it. A close cancels it: the dialog waits for the
// thread to stop, and the meshes are as they were before it started.

#include "containers.h"
#include "exportcontext.h"
#include "exporter.h"
#include "exportnodes.h"
#include "exportsession.h"
#include "meshobject.h"
#include "propertyfile.h"
#include "reductionsettings.h"
#include "scenenode.h"
#include "worldcontainer.h"
#include "worldnodes.h"
#include "zentraapp.h"
#include "zentrapages.h"

#include "smpolygonmesh.h"
#include "smscene.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int RINGS = 10, SEGMENTS = 16;
constexpr int32_t WHOLE = 2 * RINGS * SEGMENTS;

// An egg of quads, as the program's head is made of.
void BuildEgg(SMScene &scene, int rings = RINGS, int segments = SEGMENTS)
{
    auto *egg = new SMPolygonMesh(&scene);
    egg->SetName("Egg");
    const float pi = 3.14159265f;
    for (int r = 0; r <= rings; ++r)
        for (int s = 0; s < segments; ++s) {
            const float theta = pi * float(r) / float(rings), phi = 2 * pi * float(s) / float(segments);
            egg->AddVertex(SMVector3(0.8f * std::sin(theta) * std::cos(phi), 1.1f * std::cos(theta),
                                     0.9f * std::sin(theta) * std::sin(phi)));
        }
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            const int a = r * segments + s, b = r * segments + (s + 1) % segments;
            egg->AddQuad(a, b, b + segments, a + segments);
        }
}

// What a mesh shows: its positions, texture coordinates and triangles
// (corners, texture corners, material and smooth edges).
struct CMeshShape
{
    std::vector<float> Vertices, UVs;
    std::vector<uint32_t> Corners;
    std::vector<const void *> Materials;
    bool operator==(const CMeshShape &) const = default;
};

CMeshShape ShapeOf(const CMeshObject *mesh)
{
    CMeshShape shape;
    if (!mesh)
        return shape;
    if (mesh->GetVertices())
        shape.Vertices.assign(mesh->GetVertices(), mesh->GetVertices() + mesh->GetVertexCount() * 3);
    if (mesh->GetUVs())
        shape.UVs.assign(mesh->GetUVs(), mesh->GetUVs() + mesh->GetUVCount() * 2);
    for (int32_t i = 0; i < mesh->GetPolygonCount(); ++i) {
        const CMeshTriangle &t = mesh->GetPolygons()[i];
        shape.Corners.insert(shape.Corners.end(), {t.Index[0], t.Index[1], t.Index[2], t.Smooth});
        if (mesh->HasTextureWords())
            shape.Corners.insert(shape.Corners.end(), {t.Index[6], t.Index[7], t.Index[8]});
        shape.Materials.push_back(t.Material);
    }
    return shape;
}

CMeshShape EggShape(CExportDialog &dialog)
{
    return ShapeOf(dynamic_cast<CMeshObject *>(dialog.GetWorld().FindNode("Egg")));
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

// Two eggs of one name: after an apply, each mesh is converted again from
// its own object and reduced from that form, not the first egg twice while
// the second is reduced from what the last reduction left.
TEST(ExportReduction, MeshesOfOneNameAreEachConvertedAgainAfterAnApply)
{
    SMTempFolder temp;
    SMScene scene;
    BuildEgg(scene);
    BuildEgg(scene);
    const std::string props = temp.File("props.set");
    std::ofstream(props) << "PropertySection=3:Egg\n PropertySet=Mesh\n  Polygon reduction=1 0.5 1 1 0.1\n";
    CZentraExporter exporter;
    CExportContext job;
    exporter.Prepare(temp.File("eggs.zo").c_str(), scene, job);
    CExtractContext context;
    context.FScene = &scene;
    CPropertyFile properties(props);
    properties.Load();
    CExportDialog dialog(exporter, job, context, properties);
    dialog.Start(false);
    ASSERT_TRUE(dialog.PumpUntilIdle(120000));
    auto eggs = [&] {
        std::vector<CMeshObject *> meshes;
        CSceneNode *headRoot = dialog.GetWorld().FindNode("HeadRoot");
        for (CChunkNode *n = headRoot ? headRoot->GetFirstChild() : nullptr; n; n = n->GetNextSibling())
            meshes.push_back(dynamic_cast<CMeshObject *>(n));
        return meshes;
    };
    const std::vector<CMeshObject *> halves = eggs();
    ASSERT_EQ(halves.size(), 2u);
    ASSERT_TRUE(halves[0] && halves[1]);
    EXPECT_LT(halves[0]->GetPolygonCount(), WHOLE);
    EXPECT_EQ(halves[1]->GetPolygonCount(), halves[0]->GetPolygonCount());

    // A quarter, applied through the second egg: the section is the name's,
    // so both take it, and every mesh is converted again.
    auto *page = dynamic_cast<CZentraMeshProperties *>(ZentraApp().FindPage(ChunkTag("MESH")));
    ASSERT_NE(page, nullptr);
    bool changed = false;
    const std::vector<CZentraProperties *> shown = dialog.BindSelection({halves[1]}, false, changed);
    page->SetHasWindow(true);
    page->FAmount.Value = 250.0f;
    page->FAmount.Modified = true;
    EXPECT_TRUE(dialog.OnApply(shown, {halves[1]}));
    page->SetHasWindow(false);
    ASSERT_TRUE(dialog.PumpUntilIdle(120000));
    const std::vector<CMeshObject *> quarters = eggs();
    ASSERT_EQ(quarters.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_NE(quarters[i], nullptr);
        EXPECT_NE(quarters[i], halves[i]) << "egg " << i << " was not converted again";
    }
    EXPECT_EQ(quarters[1]->GetPolygonCount(), quarters[0]->GetPolygonCount())
        << "both reduced alike from their converted form";
    dialog.OnCancel();
    EXPECT_EQ(dialog.RunToClose(), ZSESSION_IDCANCEL);
}

TEST(ExportReduction, ACloseCancelsTheRunningReductionAndWaitsForItsEnd)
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
        CMeshShape before;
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
            EXPECT_TRUE(dialog.IsCancelEnabled()) << "a running reduction can be cancelled";
            before = EggShape(dialog);
            dialog.OnCancel();
            EXPECT_FALSE(dialog.IsClosed()) << "not while the thread works on the world";
        }
        EXPECT_EQ(dialog.RunToClose(), ZSESSION_IDCANCEL);
        EXPECT_FALSE(dialog.IsReducing());
        EXPECT_EQ(EggPolygons(dialog), WHOLE) << "the cancelled reduction put the egg back";
        EXPECT_TRUE(EggShape(dialog) == before);
    }
}

// A large mesh cancelled while its edges collapse: the dialog closes as
// soon as the thread has stopped (the time is printed, not judged) and the
// mesh is as it was before the reduction started.
TEST(ExportReduction, CancelStopsALargeReductionAndPutsTheMeshBack)
{
    constexpr int BIG_RINGS = 120, BIG_SEGMENTS = 160;
    SMTempFolder temp;
    SMScene scene;
    BuildEgg(scene, BIG_RINGS, BIG_SEGMENTS);
    CZentraExporter exporter;
    CExportContext job;
    exporter.Prepare(temp.File("egg.zo").c_str(), scene, job);
    CExtractContext context;
    context.FScene = &scene;
    CPropertyFile properties(temp.File("props.set"));
    properties.Load();
    // The reduction thread stops at the start of its collapses until the
    // test has pressed Cancel, so that the cancel meets it there.
    std::atomic<bool> collapsing{false}, pressed{false};
    CExportDialog dialog(exporter, job, context, properties);
    // However the test ends, the thread goes on before the dialog waits for it.
    struct CRelease
    {
        std::atomic<bool> &Pressed;
        ~CRelease() { Pressed = true; }
    } release{pressed};
    dialog.SetStatusListener([&](const std::string &text) {
        if (text != "Reducing model complexity...")
            return;
        collapsing = true;
        while (!pressed)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    dialog.Start(false);
    ASSERT_TRUE(dialog.PumpUntilIdle(300000));
    const CMeshShape before = EggShape(dialog);
    ASSERT_EQ(EggPolygons(dialog), 2 * BIG_RINGS * BIG_SEGMENTS);
    ApplyReduction(dialog, 1, 500.0f);
    const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!collapsing && std::chrono::steady_clock::now() < guard)
        dialog.GetQueue().RunOne(10);
    ASSERT_TRUE(collapsing);
    dialog.OnCancel();
    const auto cancelled = std::chrono::steady_clock::now();
    pressed = true;
    while (!dialog.IsClosed() && std::chrono::steady_clock::now() < guard)
        dialog.GetQueue().RunOne(10);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - cancelled;
    ASSERT_TRUE(dialog.IsClosed());
    std::cout << "The cancelled reduction of " << 2 * BIG_RINGS * BIG_SEGMENTS << " triangles ended "
              << took.count() << " s after Cancel\n";
    EXPECT_EQ(dialog.RunToClose(), ZSESSION_IDCANCEL);
    EXPECT_FALSE(dialog.IsReducing());
    EXPECT_EQ(EggPolygons(dialog), 2 * BIG_RINGS * BIG_SEGMENTS);
    EXPECT_TRUE(EggShape(dialog) == before) << "the egg is as it was before the reduction";
}
