// One head-sized export through the plug-in, whole and by stages: about
// 2,000 quadrilaterals with a 512 x 512 texture, a skeleton of three bones
// and 10 s of speech. The stages are the model block's read, the scene
// conversion (meshes and bones into world nodes), the texture's image node
// (resampling and the wavelet coder), and the writer (header, skin, events,
// the PV24-coded speech and the world file). The texture coder and PV24
// should dominate; the conversion should not. Beside them, the shipped
// head's export scene at subdivision level 2 (about 28,000 triangles), the
// size where the conversion's cost per triangle shows.
#include "benchfolder.h"
#include "benchshippedhead.h"
#include "exportcontext.h"
#include "exporter.h"
#include "exportnodes.h"
#include "exportrun.h"
#include "exportsession.h"
#include "materialnode.h"
#include "meshobject.h"
#include "propertyfile.h"
#include "sceneconversion.h"
#include "scenenode.h"
#include "speechnode.h"
#include "worldcontainer.h"
#include "worldwriter.h"
#include "zentraapp.h"

#include "smbitmap.h"
#include "smbody.h"
#include "smbodygenerator.h"
#include "smfilehandler.h"
#include "smgeometry.h"
#include "smheadscene.h"
#include "smmain.h"
#include "smmaterial.h"
#include "smmemorystream.h"
#include "smpolygonmesh.h"
#include "smreport.h"
#include "smskeleton.h"
#include "smsolhandler.h"
#include "smsound.h"
#include "smspeechplayer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr double EXPORT_BENCH_SECONDS = 10.0;
constexpr int EXPORT_BENCH_ROWS = 40;
constexpr int EXPORT_BENCH_COLUMNS = 50;
constexpr int EXPORT_BENCH_TEXTURE = 512;

CBenchFolder &Folder()
{
    static CBenchFolder folder("/tmp/smexportbenchXXXXXX");
    return folder;
}

void BuildScene(SMScene &scene)
{
    smheadscene::BuildHeadScene(scene, EXPORT_BENCH_SECONDS, EXPORT_BENCH_ROWS, EXPORT_BENCH_COLUMNS,
                                EXPORT_BENCH_TEXTURE);
    SMPolygonMesh *head = scene.FindMesh("Head");
    SMSkeleton *skeleton = new SMSkeleton(&scene);
    skeleton->SetName("Bones");
    skeleton->SetMesh(head);
    SMBone *neck = new SMBone(skeleton);
    neck->SetName("NeckBone");
    SMBone *jaw = new SMBone(skeleton);
    jaw->SetName("Jaw");
    jaw->SetParent(neck);
    SMBone *brow = new SMBone(skeleton);
    brow->SetName("Brow");
    brow->SetParent(neck);
    for (int i = 0; i < head->GetVertexCount(); ++i)
        (i % 3 == 0 ? neck : i % 3 == 1 ? jaw : brow)->AddIndex(i);
    skeleton->SetRoot(neck);
}

std::vector<uint8_t> &ModelBlock()
{
    static std::vector<uint8_t> block = [] {
        SMScene scene;
        BuildScene(scene);
        SMMemoryStream stream;
        SMSOLHandler handler;
        handler.SaveToStream(&stream, &scene);
        return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.GetSize());
    }();
    return block;
}

std::unique_ptr<SMScene> ReadBlock(const std::vector<uint8_t> &block = ModelBlock())
{
    SMMemoryStream stream(static_cast<unsigned>(block.size()));
    std::copy(block.begin(), block.end(), stream.GetData());
    stream.SetPosition(0);
    auto scene = std::make_unique<SMScene>();
    SMSOLHandler handler(SMSOLVariant::PlugIn);
    handler.LoadFromStream(&stream, scene.get());
    return scene;
}

// The dialog's side for the conversion alone: materials kept here.
class CBenchHost : public CExtractHost
{
  public:
    CMaterialNode *FindMaterial(const std::string &name) override { return Find(name); }
    // Like the dialog, the add answers a material of that name when there is one.
    CMaterialNode *Find(const std::string &name)
    {
        for (auto &material : Materials)
            if (material->GetName() == name)
                return material.get();
        return nullptr;
    }
    CMaterialNode *AddMaterial(const CMaterialNode &record) override
    {
        if (CMaterialNode *found = Find(record.GetName()))
            return found;
        Materials.push_back(std::make_unique<CMaterialNode>());
        Materials.back()->SetName(record.GetName().c_str());
        return Materials.back().get();
    }
    void PostTextureInfo(CTextureInfo *record) override { Textures.emplace_back(record); }
    std::vector<std::unique_ptr<CMaterialNode>> Materials;
    std::vector<std::unique_ptr<CTextureInfo>> Textures;
};

void BM_WholeExport(benchmark::State &state)
{
    const std::string path = Folder().Path + "/head.zo";
    const std::vector<uint8_t> &block = ModelBlock();
    for (auto _ : state) {
        const int32_t result =
            ZentraExportScene(path.c_str(), block.data(), static_cast<uint32_t>(block.size()));
        if (result != 1)
            state.SkipWithError("the export failed");
    }
    state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(path));
}
BENCHMARK(BM_WholeExport)->Unit(benchmark::kMillisecond);

void BM_Stage1ReadBlock(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadBlock());
    state.counters["block_bytes"] = static_cast<double>(ModelBlock().size());
}
BENCHMARK(BM_Stage1ReadBlock)->Unit(benchmark::kMillisecond);

// Meshes and bones of the scene into world nodes, as the extractor does.
void RunConversion(benchmark::State &state, SMScene &scene)
{
    CZentraApp &app = ZentraApp();
    app.InitInstance();
    std::vector<CObjectConverter *> converters;
    for (int32_t i = 0; i < app.GetConverterCount(); ++i)
        converters.push_back(app.GetConverter(i));
    for (auto _ : state) {
        CExportContext job;
        std::unique_ptr<CSceneObjectList> list = BuildSceneObjectList(scene, job);
        CBenchHost host;
        CExtractContext context;
        context.FHost = &host;
        context.FScene = &scene;
        context.FExport = &job;
        CPropertyFile properties;
        for (int32_t i = 0; i < list->GetCount(); ++i)
            delete ConvertSceneObject(converters, context, *list, *list->Get(i), properties);
    }
}

void BM_Stage2Conversion(benchmark::State &state)
{
    Folder();
    std::unique_ptr<SMScene> scene = ReadBlock();
    RunConversion(state, *scene);
}
BENCHMARK(BM_Stage2Conversion)->Unit(benchmark::kMillisecond);

void BM_Stage3Texture(benchmark::State &state)
{
    std::unique_ptr<SMScene> scene = ReadBlock();
    CTextureInfo record("Sol_UV_Head", EXPORT_BENCH_TEXTURE, EXPORT_BENCH_TEXTURE, scene->GetTexture(0));
    ApplyTextureSettings(record, nullptr);
    for (auto _ : state)
        delete CreateImageNode(record);
    state.counters["side"] = record.GetTargetWidth();
}
BENCHMARK(BM_Stage3Texture)->Unit(benchmark::kMillisecond);

// The writer over the world the dialog built: the export in steps up to Save.
void BM_Stage4Writer(benchmark::State &state)
{
    Folder();
    std::unique_ptr<SMScene> scene = ReadBlock();
    const std::string path = Folder().Path + "/writer.zo";
    CZentraExporter exporter;
    CExportContext job;
    exporter.Prepare(path.c_str(), *scene, job);
    CExtractContext context;
    context.FScene = scene.get();
    CPropertyFile properties;
    CExportDialog dialog(exporter, job, context, properties);
    dialog.Start(false);
    if (!dialog.PumpUntilIdle(600000)) {
        state.SkipWithError("the conversion did not finish");
        return;
    }
    CExportSpeechSound sound;
    CExportSkeleton skeleton;
    CExportGlobals globals;
    CExportDialog::MakeExportGlobals(job, sound, skeleton, globals);
    // Without the speech sound the writer skips the PV24 coder: the
    // difference is the sound's share.
    if (state.range(0) == 0)
        globals.Sound = nullptr;
    for (auto _ : state) {
        if (!WriteExportWorld(path, *exporter.GetWorld(), globals))
            state.SkipWithError("the write failed");
    }
    state.counters["with_sound"] = static_cast<double>(state.range(0));
    dialog.OnCancel();
    dialog.RunToClose();
}
BENCHMARK(BM_Stage4Writer)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

std::vector<uint8_t> &ShippedHeadLevel2()
{
    static std::vector<uint8_t> block = ShippedHeadBlock(2);
    return block;
}

void BM_ShippedHeadLevel2Export(benchmark::State &state)
{
    Folder();
    const std::vector<uint8_t> &block = ShippedHeadLevel2();
    if (block.empty()) {
        state.SkipWithError("the shipped head data could not be loaded");
        return;
    }
    const std::string path = Folder().Path + "/shipped.zo";
    for (auto _ : state) {
        const int32_t result =
            ZentraExportScene(path.c_str(), block.data(), static_cast<uint32_t>(block.size()));
        if (result != 1)
            state.SkipWithError("the export failed");
    }
    state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(path));
}
BENCHMARK(BM_ShippedHeadLevel2Export)->Unit(benchmark::kMillisecond)->UseRealTime();

// The shipped head at subdivision levels 0, 1 and 2 with ten seconds of sound.
void BM_ShippedHeadExportTenSeconds(benchmark::State &state)
{
    Folder();
    static std::vector<uint8_t> blocks[3];
    std::vector<uint8_t> &block = blocks[state.range(0)];
    if (block.empty())
        block = ShippedHeadBlock(static_cast<int32_t>(state.range(0)), 512, 10);
    if (block.empty()) {
        state.SkipWithError("the shipped head data could not be loaded");
        return;
    }
    const std::string path = Folder().Path + "/shipped10.zo";
    for (auto _ : state) {
        const int32_t result =
            ZentraExportScene(path.c_str(), block.data(), static_cast<uint32_t>(block.size()));
        if (result != 1)
            state.SkipWithError("the export failed");
    }
    state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(path));
}
BENCHMARK(BM_ShippedHeadExportTenSeconds)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ShippedHeadLevel2Conversion(benchmark::State &state)
{
    Folder();
    const std::vector<uint8_t> &block = ShippedHeadLevel2();
    if (block.empty()) {
        state.SkipWithError("the shipped head data could not be loaded");
        return;
    }
    std::unique_ptr<SMScene> scene = ReadBlock(block);
    int64_t triangles = 0;
    for (int i = 0; i < scene->GetEntityCount(); ++i)
        if (scene->GetEntity(i)->IsKindOf(SMCLASSID_POLYGONMESH))
            triangles += static_cast<SMPolygonMesh *>(scene->GetEntity(i))->GetPolygonCount();
    RunConversion(state, *scene);
    state.counters["polygons"] = static_cast<double>(triangles);
}
BENCHMARK(BM_ShippedHeadLevel2Conversion)->Unit(benchmark::kMillisecond);

// A world filled with many small objects as the export dialog fills it: the
// extractor converts each mesh, the dialog swaps it into its placeholder's
// place under the world lock, reads its property section and refreshes the
// header. Time from the dialog's start to idle; it should grow linearly.
// How the many small objects are named and painted.
enum class CManyNames
{
    Distinct,
    Shared,
    None
};
enum class CManyMaterials
{
    One,
    Distinct
};

void BuildManyMeshes(SMScene &scene, int64_t count, CManyNames names = CManyNames::Distinct,
                     CManyMaterials materials = CManyMaterials::One)
{
    SMMaterial *material = new SMMaterial(&scene, nullptr);
    material->SetName("Paint");
    for (int64_t i = 0; i < count; ++i) {
        auto *mesh = new SMPolygonMesh(&scene);
        if (names == CManyNames::Distinct)
            mesh->SetName(("Part" + std::to_string(i)).c_str());
        else if (names == CManyNames::Shared)
            mesh->SetName("Part");
        SMMaterial *paint = material;
        if (materials == CManyMaterials::Distinct && i > 0) {
            paint = new SMMaterial(&scene, nullptr);
            paint->SetName(("Paint" + std::to_string(i)).c_str());
        }
        mesh->AddVertex(SMVector3(float(i), 0, 0));
        mesh->AddVertex(SMVector3(float(i) + 1, 0, 0));
        mesh->AddVertex(SMVector3(float(i), 1, 0));
        mesh->AddTriangle(0, 1, 2)->SetMaterial(0, paint);
    }
}

// The mesh nodes and materials of a filled world.
void CountWorld(CWorldContainer &world, int64_t &meshes, int64_t &materials)
{
    meshes = materials = 0;
    if (CChunkNode *objects = world.GetObjectContainer()) {
        CChunkNode *first = objects->GetFirstChild();
        for (CChunkNode *n = first; n; n = n->GetNextInTree(first))
            meshes += n->HasTag(ZWORLD_TAG_MESH) ? 1 : 0;
    }
    for (CChunkNode *m = world.GetFirstMaterial(); m; m = m->FindNextSibling(ZWORLD_TAG_MATERIAL))
        ++materials;
}

// Fills a world from the scene as the dialog does, timing from its start
// to idle; the counters tell the meshes and materials the world got.
void FillWorld(benchmark::State &state, SMScene &scene)
{
    const std::string path = Folder().Path + "/many.zo";
    int64_t meshes = 0, materials = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto exporter = std::make_unique<CZentraExporter>();
        CExportContext job;
        exporter->Prepare(path.c_str(), scene, job);
        CExtractContext context;
        context.FScene = &scene;
        CPropertyFile properties;
        state.ResumeTiming();
        {
            CExportDialog dialog(*exporter, job, context, properties);
            dialog.Start(false);
            if (!dialog.PumpUntilIdle(3600000))
                state.SkipWithError("the conversion did not finish");
            state.PauseTiming();
            CountWorld(dialog.GetWorld(), meshes, materials);
            dialog.OnCancel();
            dialog.RunToClose();
        }
        exporter.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["meshes"] = static_cast<double>(meshes);
    state.counters["materials"] = static_cast<double>(materials);
}

void BM_FillWorldWithConvertedObjects(benchmark::State &state)
{
    Folder();
    ZentraApp().InitInstance();
    SMScene scene;
    BuildManyMeshes(scene, state.range(0));
    FillWorld(state, scene);
}
BENCHMARK(BM_FillWorldWithConvertedObjects)
    ->Arg(2000)
    ->Arg(5000)
    ->Arg(20000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// Beside the fill above (distinct names, one material): objects that share
// one name (range 1 = 0) or have none (1), each swapped into its own
// placeholder's place; every one ends as a mesh of the world. Linear.
void BM_FillWorldWithSameNamedObjects(benchmark::State &state)
{
    Folder();
    ZentraApp().InitInstance();
    SMScene scene;
    BuildManyMeshes(scene, state.range(0), state.range(1) == 0 ? CManyNames::Shared : CManyNames::None);
    FillWorld(state, scene);
}
BENCHMARK(BM_FillWorldWithSameNamedObjects)
    ->Args({2000, 0})
    ->Args({10000, 0})
    ->Args({2000, 1})
    ->Args({10000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// Beside the one-material fill: every object with a material of its own, so
// that the dialog finds and adds as many world materials as objects. Linear.
void BM_FillWorldWithDistinctMaterials(benchmark::State &state)
{
    Folder();
    ZentraApp().InitInstance();
    SMScene scene;
    BuildManyMeshes(scene, state.range(0), CManyNames::Distinct, CManyMaterials::Distinct);
    FillWorld(state, scene);
}
BENCHMARK(BM_FillWorldWithDistinctMaterials)
    ->Arg(2000)
    ->Arg(5000)
    ->Arg(20000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// A host that looks each name up before it adds the node (to replace one
// already there), as a world is filled node by node: the look-ups must not
// rebuild the name table after every add. Beside the dialog's own fill.
void BM_FindNodeBeforeEachAdd(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::string> names;
        for (int64_t i = 0; i < state.range(0); ++i)
            names.push_back("Part" + std::to_string(i));
        {
            CWorldContainer world;
            auto *camera = new CSceneNode;
            camera->SetName("Standard Camera");
            world.AddNode(camera);
            auto *headRoot = new CSceneNode;
            headRoot->SetName("HeadRoot");
            world.AddNode(headRoot);
            state.ResumeTiming();
            for (const std::string &name : names) {
                if (world.FindNode(name.c_str()))
                    state.SkipWithError("a name was found before its node was added");
                auto *node = new CSceneNode;
                node->SetName(name.c_str());
                headRoot->AddChild(node);
            }
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FindNodeBeforeEachAdd)
    ->Arg(2000)
    ->Arg(5000)
    ->Arg(20000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

} // namespace
