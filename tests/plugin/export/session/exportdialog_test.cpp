/*
 * Checks how a scene becomes a world, first by calling the conversion functions with a stub host,
 * then by running the whole export dialog. Apart from the position table, a dialog test prepares
 * an exporter with a file path, a scene and an export context, starts the dialog, works its
 * message queue on the test's thread and looks at the world that results. It ends with OnSave,
 * OnCancel or OnOK, followed by RunToClose. Property pages and converters belong to the
 * application object and are shared between dialogs, so tests that change a page's window state
 * set it back.
 */
#include "containers.h"
#include "exportcontext.h"
#include "exporter.h"
#include "exportrun.h"
#include "exportsession.h"
#include "exportsound.h"
#include "materialnode.h"
#include "meshnode.h"
#include "propertyfile.h"
#include "reductionsettings.h"
#include "sceneconversion.h"
#include "scenenode.h"
#include "texturenodes.h"
#include "worldcontainer.h"
#include "worldfilereader.h"
#include "worldnodes.h"
#include "zentraapp.h"
#include "zentrapages.h"
#include "zentraproperties.h"

#include "smbitmap.h"
#include "smmaterial.h"
#include "smpolygonmesh.h"
#include "smscene.h"
#include "smskeleton.h"
#include "smsound.h"
#include "smspeechscript.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// The dialog's side of the conversation, answered on the test's thread.
class CHostStub : public CExtractHost
{
  public:
    // Counts the request and leaves the search to Find. AddMaterial searches through Find as well,
    // so Finds holds just the look-ups made by the conversion and not those of the stub itself.
    CMaterialNode *FindMaterial(const std::string &name) override
    {
        ++Finds;
        return Find(name);
    }
    // Like the dialog, the add answers a material of that name when there is one.
    CMaterialNode *Find(const std::string &name)
    {
        for (auto &material : Materials)
            if (material->GetName() == name)
                return material.get();
        return nullptr;
    }
    // The request is counted even when an existing material is the answer. A new material is a
    // copy of the record's name and texture name, so the record stays the caller's. The pointer
    // handed back remains good while Materials grows, because the vector holds unique_ptrs and
    // moves those, not the nodes.
    CMaterialNode *AddMaterial(const CMaterialNode &record) override
    {
        ++Adds;
        if (CMaterialNode *found = Find(record.GetName()))
            return found;
        auto material = std::make_unique<CMaterialNode>();
        material->SetName(record.GetName().c_str());
        material->SetTextureName(record.GetTextureName().c_str());
        Materials.push_back(std::move(material));
        return Materials.back().get();
    }
    // The raw pointer passes to the host here: the stub keeps each record until the end of the
    // test and deletes it with the vector.
    void PostTextureInfo(CTextureInfo *record) override { Textures.emplace_back(record); }
    void ShowStatus(const std::string &text) override { Statuses.push_back(text); }

    std::vector<std::string> Statuses;
    int Finds = 0;
    int Adds = 0;
    std::vector<std::unique_ptr<CMaterialNode>> Materials;
    std::vector<std::unique_ptr<CTextureInfo>> Textures;
};

// Sets the application up before asking for its converters, so a test need not care whether that
// has happened already. The pointers are borrowed from the application and are not the caller's to
// delete.
std::vector<CObjectConverter *> AppConverters()
{
    CZentraApp &app = ZentraApp();
    app.InitInstance();
    std::vector<CObjectConverter *> converters;
    for (int32_t i = 0; i < app.GetConverterCount(); ++i)
        converters.push_back(app.GetConverter(i));
    return converters;
}

// A quad and a triangle over five vertices, one textured material.
void BuildBox(SMScene &scene)
{
    SMTexture *texture = new SMTexture(&scene);
    texture->SetName("Small");
    SMBitmap *bitmap = new SMBitmap(8, 4, 32);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            bitmap->SetPixel(
                x, y, 0xFF000000u | static_cast<uint32_t>(x * 30) << 16 | static_cast<uint32_t>(y * 60));
    texture->SetBitmap(bitmap);
    SMMaterial *material = new SMMaterial(&scene, texture);
    material->SetName("Paint");
    SMPolygonMesh *mesh = new SMPolygonMesh(&scene);
    mesh->SetName("Box");
    // The integer divisions give the vertices (0,0,0), (1,1,0), (2,0,1), (3,1,1) and (4,0,2).
    // Later tests rely on this: the box measures 4 by 1 by 2, and vertex 2 has z = 1, which the
    // conversion turns into -1.
    for (int i = 0; i < 5; ++i)
        mesh->AddVertex(SMVector3(float(i), float(i % 2), float(i / 2)));
    SMPolygon *quad = mesh->AddQuad(0, 1, 2, 3);
    quad->SetMaterial(0, material);
    SMPolygon *triangle = mesh->AddTriangle(3, 2, 4);
    triangle->SetMaterial(0, material);
    SMSkeleton *skeleton = new SMSkeleton(&scene);
    skeleton->SetMesh(mesh);
    SMBone *bone = new SMBone(skeleton);
    bone->SetName("Root");
    // The single index is what the bone page later shows as one vertex. The bone is also the
    // second entry of the object list, after the mesh.
    bone->AddIndex(4);
    skeleton->SetRoot(bone);
}

// A material is asked for once: a plain one only by its add, which answers
// the host's material of that name when there is one; a textured one is
// looked up first, so that only a new one posts its texture's record.
TEST(SceneConversion, MaterialsAskTheHostOnceAndReuseItsMaterial)
{
    struct CCase
    {
        const char *Name;
        bool Textured;
        bool Known;
        int Finds;
        int Adds;
        size_t Textures;
    };
    const CCase cases[] = {
        {"plain, new", false, false, 0, 1, 0},
        {"plain, known", false, true, 0, 1, 0},
        {"textured, new", true, false, 1, 1, 1},
        {"textured, known", true, true, 1, 0, 0},
    };
    for (const CCase &c : cases) {
        SMScene scene;
        SMTexture *texture = nullptr;
        if (c.Textured) {
            texture = new SMTexture(&scene);
            texture->SetName("Small");
            texture->SetBitmap(new SMBitmap(8, 4, 32));
        }
        SMMaterial *paint = new SMMaterial(&scene, texture);
        paint->SetName("Paint");
        CHostStub host;
        CMaterialNode *known = nullptr;
        if (c.Known) {
            // The known material goes straight into the vector and not through AddMaterial, so
            // both counters still stand at zero when the conversion starts.
            host.Materials.push_back(std::make_unique<CMaterialNode>());
            known = host.Materials.back().get();
            known->SetName("Paint");
        }
        CExtractContext context;
        context.FHost = &host;
        context.FScene = &scene;
        CMaterialNode *material = ConvertMaterial(context, paint);
        ASSERT_NE(material, nullptr) << c.Name;
        EXPECT_EQ(material->GetName(), "Paint") << c.Name;
        if (known) {
            EXPECT_EQ(material, known) << c.Name;
        }
        // One material in every case: a new one was added exactly once, and a known one was not
        // doubled.
        EXPECT_EQ(host.Materials.size(), 1u) << c.Name;
        EXPECT_EQ(host.Finds, c.Finds) << c.Name;
        EXPECT_EQ(host.Adds, c.Adds) << c.Name;
        EXPECT_EQ(host.Textures.size(), c.Textures) << c.Name;
    }
}

TEST(SceneConversion, QuadsBecomeFansAndMaterialsConvertOnce)
{
    SMScene scene;
    BuildBox(scene);
    SMRecordingReportSink sink;
    CExportContext job;
    std::unique_ptr<CSceneObjectList> list = BuildSceneObjectList(scene, job);
    ASSERT_EQ(list->GetCount(), 2);
    CHostStub host;
    CExtractContext context;
    context.FHost = &host;
    context.FScene = &scene;
    context.FExport = &job;
    CPropertyFile properties;
    // A mesh whose settings ask for optimizing tells the host so.
    auto kept = std::make_unique<CPropertySection>("Box", 3);
    // The section is filed under the mesh's name before the conversion, because that name is how
    // the converter's settings are found. The value makes the "Optimizing: Box" status appear.
    kept->AddSet(std::make_unique<CPropertySet>("Mesh"))->AddValue("Optimize", "1");
    properties.AddSection(std::move(kept));
    std::unique_ptr<CChunkNode> node(
        ConvertSceneObject(AppConverters(), context, *list, *list->Get(0), properties));
    EXPECT_EQ(host.Statuses, (std::vector<std::string>{"Optimizing: Box"}));
    auto *mesh = dynamic_cast<CMeshNode *>(node.get());
    ASSERT_NE(mesh, nullptr) << "the mesh converter outbids the node converter";
    EXPECT_EQ(mesh->GetName(), "Box");
    ASSERT_EQ(mesh->GetPolygonCount(), 3);
    const CMeshTriangle *triangles = mesh->GetPolygons();
    // The first three numbers of a row are vertices, the last three texture indices. The quad
    // 0-1-2-3 fans out from its first corner into 0-1-2 and 0-2-3. Texture indices count polygon
    // corners: the quad has 0 to 3, the triangle 4 to 6, so vertices 3 and 2 get separate texture
    // entries in the triangle although the quad uses them too.
    const uint32_t expected[3][6] = {{0, 1, 2, 0, 1, 2}, {0, 2, 3, 0, 2, 3}, {3, 2, 4, 4, 5, 6}};
    for (int t = 0; t < 3; ++t) {
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(triangles[t].Index[k], expected[t][k]) << "triangle " << t;
            EXPECT_EQ(triangles[t].Index[6 + k], expected[t][3 + k]) << "texture index of triangle " << t;
        }
        EXPECT_EQ(triangles[t].Material, host.Materials.at(0).get());
    }
    // Vertices lie as three floats each, so index 2 * 3 + 2 = 8 is the z of vertex 2.
    EXPECT_EQ(mesh->GetVertices()[2 * 3 + 2], -1.0f) << "z is mirrored";
    // Both polygons carry the same material, yet the host was asked once: the second use is served
    // from what the first conversion found.
    EXPECT_EQ(host.Finds, 1);
    EXPECT_EQ(host.Adds, 1);
    ASSERT_EQ(host.Textures.size(), 1u);
    EXPECT_STREQ(host.Textures[0]->GetName(), "Small");
    EXPECT_EQ(host.Textures[0]->GetSourceWidth(), 8);
    EXPECT_EQ(host.Materials[0]->GetTextureName(), "Small");

    CPropertySection *section = properties.FindSection("Box");
    ASSERT_NE(section, nullptr) << "the mesh's section has a set and stays";
    CPropertySet *set = section->FindSet("Mesh");
    ASSERT_NE(set, nullptr);
    // The numbers agree with what was built above: 3 triangles, 5 vertices and 7 texture corners,
    // four from the quad and three from the triangle.
    EXPECT_EQ(set->FindValue("OriginalInfo")->Value, "3 5 7");

    // The bone: a dummy, and the skeleton remembered for the skin.
    std::unique_ptr<CChunkNode> bone(
        ConvertSceneObject(AppConverters(), context, *list, *list->Get(1), properties));
    ASSERT_NE(dynamic_cast<CDummyNode *>(bone.get()), nullptr);
    EXPECT_EQ(static_cast<CDummyNode *>(bone.get())->GetName(), "Root");
    EXPECT_EQ(job.GetSkeleton(), list->Get(1)->FBone->GetSkeleton());
    ASSERT_NE(properties.FindSection("Root"), nullptr);
    EXPECT_NE(properties.FindSection("Root")->FindSet("Dummy"), nullptr);
}

// Accepts every object and fails its conversion.
class CFailingConverter : public CObjectConverter
{
  public:
    uint32_t GetTag() const override { return ZWORLD_TAG_NODE; }
    CChunkNode *CreateNode() override { return new CSceneNode(); }
    int32_t Accept(CExtractContext &, CSceneObjectList &, CSceneObjectRef &) override { return 5; }
    bool Convert(CExtractContext &, CSceneObjectList &, CSceneObjectRef &, CChunkNode *,
                 CPropertySection *section) override
    {
        // The set is added before the failure, so a section missing afterwards was dropped because
        // the conversion failed and not because it had no sets.
        section->AddSet(std::make_unique<CPropertySet>("Half done"));
        return false;
    }
};

// Converts and adds no set.
class CPlainConverter : public CFailingConverter
{
  public:
    bool Convert(CExtractContext &, CSceneObjectList &, CSceneObjectRef &, CChunkNode *,
                 CPropertySection *) override
    {
        return true;
    }
};

TEST(SceneConversion, SectionsOnFailureAndWithoutSets)
{
    CSceneObjectList list;
    // The object has neither a mesh nor a bone. That is enough here, as the two stub converters do
    // not look at the object.
    list.Append(std::make_unique<CSceneObjectRef>("Thing", nullptr, nullptr));
    CExtractContext context;
    CPropertyFile properties;
    CFailingConverter failing;
    CPlainConverter plain;

    // A section that was there before survives a failed conversion.
    auto kept = std::make_unique<CPropertySection>("Thing", ZEXPORT_SECTION_NODE);
    kept->AddSet(std::make_unique<CPropertySet>("Node"));
    CPropertySection *before = properties.AddSection(std::move(kept));
    EXPECT_EQ(ConvertSceneObject({&failing}, context, list, *list.Get(0), properties), nullptr);
    // Compared by address: the very section from before must still be in the file, with the user's
    // earlier settings, and not a new one of the same name.
    EXPECT_EQ(properties.FindSection("Thing"), before);

    // A section made for a failed conversion is not added.
    CSceneObjectList other;
    other.Append(std::make_unique<CSceneObjectRef>("New", nullptr, nullptr));
    EXPECT_EQ(ConvertSceneObject({&failing}, context, other, *other.Get(0), properties), nullptr);
    EXPECT_EQ(properties.FindSection("New"), nullptr);

    // A conversion that leaves the section without sets drops it.
    properties.AddSection(std::make_unique<CPropertySection>("Thing", ZEXPORT_SECTION_NODE));
    // The plain converter adds no set. For the look-up below to answer null, both the empty
    // section just added and the earlier one with its "Node" set must be gone from the file.
    std::unique_ptr<CChunkNode> node(ConvertSceneObject({&plain}, context, list, *list.Get(0), properties));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(properties.FindSection("Thing"), nullptr);

    // Nobody accepts: no node.
    EXPECT_EQ(ConvertSceneObject(std::vector<CObjectConverter *>{}, context, list, *list.Get(0), properties),
              nullptr);
}

TEST(SceneConversion, ImageNodesByKindAndSize)
{
    SMScene scene;
    BuildBox(scene);
    SMTexture *texture = scene.GetTexture(0);
    struct Case
    {
        int32_t Kind;
        int32_t Width;
        int32_t Height;
        const char *Tag;
    };
    // The target size decides, not the 8 by 4 of the source. At 8 by 4 the height is below 8, so
    // the wavelet request falls back to 24-bit; at 16 by 8 both sides are large enough. A paletted
    // image has no such limit at 8 by 4.
    const Case cases[] = {
        {ZEXPORT_IMAGE_WAVELET, 8, 4, "CI24"}, // a side below 8: 24-bit
        {ZEXPORT_IMAGE_WAVELET, 16, 8, "WAVL"},
        {ZEXPORT_IMAGE_PALETTE, 8, 4, "CIMG"},
        {ZEXPORT_IMAGE_RGB, 2, 2, "CI24"},
    };
    for (const Case &c : cases) {
        CTextureInfo record("Small", 8, 4, texture);
        record.SetTargetWidth(c.Width);
        record.SetTargetHeight(c.Height);
        record.SetImageKind(c.Kind);
        record.SetQuality(60);
        std::unique_ptr<CChunkNode> node(CreateImageNode(record));
        ASSERT_NE(node, nullptr);
        // ChunkTag takes an array of five characters, and the table holds plain pointers, hence
        // the cast back. It needs tags of exactly four letters plus the closing zero, which a new
        // row must keep to.
        EXPECT_EQ(node->GetTag(), ChunkTag(*reinterpret_cast<const char(*)[5]>(c.Tag))) << c.Tag;
        auto *image = static_cast<CTextureNode *>(node.get());
        EXPECT_EQ(image->GetName(), "Small");
        EXPECT_EQ(image->GetWidth(), static_cast<uint32_t>(c.Width));
        EXPECT_EQ(image->GetHeight(), static_cast<uint32_t>(c.Height));
    }
    // The target size is valid, so the missing source texture alone is the reason that no node is
    // made.
    CTextureInfo none("None", 8, 4, nullptr);
    none.SetTargetWidth(8);
    none.SetTargetHeight(4);
    EXPECT_EQ(CreateImageNode(none), nullptr);
}

TEST(ExportDialog, IdleThenSaveCancelOrEnter)
{
    SMTempFolder temp;
    SMRecordingReportSink sink;
    SMScene scene;
    BuildBox(scene);
    enum class Ending
    {
        Save,
        Cancel,
        Enter
    };
    for (Ending ending : {Ending::Save, Ending::Cancel, Ending::Enter}) {
        const std::string out = temp.File("box.zo");
        const std::string props = temp.File("props.set");
        // The three endings share one folder, and the checks at the end ask whether the files
        // exist. A box.zo or props.set left by the Save round would spoil the rounds after it.
        std::filesystem::remove(out);
        std::filesystem::remove(props);
        CZentraExporter exporter;
        CExportContext job;
        exporter.Prepare(out.c_str(), scene, job);
        CExtractContext context;
        context.FScene = &scene;
        CPropertyFile properties(props);
        // Declared outside the block because the files are checked after the dialog has been
        // destroyed.
        int32_t result = 0;
        {
            CExportDialog dialog(exporter, job, context, properties);
            // The dialog works on the settings it was handed, not a copy.
            EXPECT_EQ(&dialog.GetProperties(), &properties);
            dialog.Start(false);
            ASSERT_TRUE(dialog.PumpUntilIdle(60000));
            EXPECT_EQ(dialog.GetStatus(), "Idle");
            EXPECT_TRUE(dialog.IsSaveEnabled());
            EXPECT_EQ(dialog.GetQueuedJobCount(), 0u);
            // The history is searched because each new status replaces the one before it, and by
            // now the dialog shows "Idle". The order of the four texts is not checked here.
            const std::vector<std::string> &history = dialog.GetStatusHistory();
            for (const char *text : {"Extracting background", "Extracting: Box", "Extracting: Root",
                                     "Extracting texture: Small Size: 8x4"})
                EXPECT_NE(std::find(history.begin(), history.end(), text), history.end()) << text;

            // The world as the dialog built it, with the header's counts.
            CWorldContainer &world = *exporter.GetWorld();
            EXPECT_NE(dynamic_cast<CCameraNode *>(world.FindNode("Standard Camera")), nullptr);
            auto *headRoot = dynamic_cast<CDummyNode *>(world.FindNode("HeadRoot"));
            ASSERT_NE(headRoot, nullptr);
            EXPECT_EQ(world.FindNode("Box")->GetParent(), headRoot);
            CHeaderNode *header = world.GetHeader();
            ASSERT_NE(header, nullptr);
            EXPECT_EQ(header->GetName(), "box.zo") << "the file's name without its folders";
            EXPECT_EQ(header->GetMaterialCount(), 1u);
            EXPECT_EQ(header->GetTriangleTotal(), 3u);
            EXPECT_EQ(header->GetVertexTotal(), 5u);
            // GetOptions answers the number of scene nodes here, whatever its name suggests, and
            // the two nodes the dialog adds itself are included.
            EXPECT_EQ(header->GetOptions(), 4u) << "camera, HeadRoot, Box, Root";
            ASSERT_NE(world.GetFirstTexture(), nullptr);
            EXPECT_EQ(world.GetFirstTexture()->GetName(), "Small");
            EXPECT_EQ(exporter.GetTextures().GetCount(), 1);

            if (ending == Ending::Save)
                dialog.OnSave();
            else if (ending == Ending::Cancel)
                dialog.OnCancel();
            else
                dialog.OnOK();
            result = dialog.RunToClose();
            EXPECT_FALSE(dialog.IsSaveEnabled());
        }
        // Enter lies between the other two endings: like Cancel it answers ZSESSION_IDCANCEL and
        // writes no box.zo, but like Save it leaves props.set behind.
        EXPECT_EQ(result, ending == Ending::Save ? ZSESSION_IDOK : ZSESSION_IDCANCEL);
        EXPECT_EQ(std::filesystem::exists(out), ending == Ending::Save);
        EXPECT_EQ(std::filesystem::exists(props), ending != Ending::Cancel)
            << "Cancel keeps props.set as it was";
    }
}

TEST(ExportDialog, PositionRules)
{
    struct Case
    {
        int32_t Left, Top;
        int32_t ExpectedLeft, ExpectedTop;
    };
    // A 300 × 200 window on a 1024 × 768 desktop; the system offers (5, 6).
    const Case cases[] = {
        {-1, -1, 362, 284}, {10, -1, 362, 284},   {100, 50, 100, 50},
        {724, 50, 5, 6},    {723, 567, 723, 567}, {723, 568, 5, 6},
    };
    for (const Case &c : cases) {
        // A -1 in either coordinate centres the window: (1024 - 300) / 2 = 362 and (768 - 200) / 2
        // = 284. A stored position holds only while the window ends short of the desktop's edge:
        // 723 + 300 = 1023 is kept, 724 + 300 = 1024 gives way to the system's offer. Downwards it
        // is the same with 567 and 568.
        const CDialogPosition p = ChooseDialogPosition(c.Left, c.Top, 300, 200, 1024, 768, 5, 6);
        EXPECT_EQ(p.Left, c.ExpectedLeft) << c.Left << "," << c.Top;
        EXPECT_EQ(p.Top, c.ExpectedTop) << c.Left << "," << c.Top;
    }
}

TEST(ExportDialog, DefaultAuthorAskedUntilOneIsGiven)
{
    SMTempFolder temp;
    // The author is remembered in the profile, so the test works on a profile of its own and
    // leaves the user's alone. It starts without an author, which is what makes the first run ask.
    ZentraApp().SetProfilePath(temp.File("profile.ini"));
    int asked = 0;
    std::string answer;
    SetDefaultAuthorAsker([&](CDefaultAuthor &values) {
        ++asked;
        values.Author = answer;
        values.Organization = "Org";
    });
    SMScene scene;
    // Each pair is the answer the asker would give and the author expected. The empty answer of
    // the first run leads to a second question, "Ann" is then stored, and "Bee" is not asked for
    // any more.
    const std::pair<const char *, const char *> runs[] = {{"", ""}, {"Ann", "Ann"}, {"Bee", "Ann"}};
    for (const auto &[given, expected] : runs) {
        answer = given;
        CZentraExporter exporter;
        CExportContext job;
        exporter.Prepare(temp.File("a.zo").c_str(), scene, job);
        CExtractContext context;
        CPropertyFile properties;
        CExportDialog dialog(exporter, job, context, properties);
        // Checked before Start, so the question must have been put and answered by the time the
        // dialog is constructed.
        EXPECT_EQ(exporter.GetAuthor(), expected);
        dialog.Start(false);
        dialog.OnCancel();
        dialog.RunToClose();
    }
    EXPECT_EQ(asked, 2) << "asked while the author was empty, then no more";
    EXPECT_EQ(ZentraApp().GetProfile().GetProfileString("Exporter", "Author", ""), "Ann");
    EXPECT_EQ(ZentraApp().GetProfile().GetProfileString("Exporter", "Organization", ""), "Org");
    // The asker is kept outside the test and captures locals by reference, so it has to be removed
    // before they go out of scope.
    SetDefaultAuthorAsker(nullptr);
    ZentraApp().SetProfilePath(std::string());
}

TEST(ExportDialog, SoundRecordsGoThroughTheSoundExtractor)
{
    SMTempFolder temp;
    SMScene scene;
    CZentraExporter exporter;
    CExportContext job;
    exporter.Prepare(temp.File("s.zo").c_str(), scene, job);
    CExtractContext context;
    CPropertyFile properties;
    {
        CExportDialog dialog(exporter, job, context, properties);
        dialog.Start(false);
        ASSERT_TRUE(dialog.PumpUntilIdle(60000));
        for (int copy = 0; copy < 2; ++copy) {
            // A new record for each round, since the pointer travels inside the message and the
            // test keeps no hold on it. Posting one record twice would put the same object into
            // the queue two times.
            auto *record = new CResourceInfo();
            record->SetType(ZEXPORT_RECORD_SOUND);
            record->SetName("Voice");
            dialog.PostPageMessage(ZSESSION_MSG_SOUND_RECORD, reinterpret_cast<uintptr_t>(record), 0);
        }
        ASSERT_TRUE(dialog.PumpUntilIdle(60000));
        const std::vector<std::string> &history = dialog.GetStatusHistory();
        EXPECT_EQ(std::count(history.begin(), history.end(), "Extracting sound: Voice Size: 0"), 1)
            << "a second record of the name is dropped";
        // The count backs up the history: the duplicate is missing from the exporter's list too,
        // not merely from the status texts.
        EXPECT_EQ(exporter.GetSounds().GetCount(), 1);
        EXPECT_EQ(dialog.GetStatus(), "Idle");
        dialog.OnCancel();
        dialog.RunToClose();
    }
}

TEST(ExportDialog, EmptySceneGetsCameraAndHeadRootOnly)
{
    SMTempFolder temp;
    SMScene scene;
    CZentraExporter exporter;
    CExportContext job;
    exporter.Prepare(temp.File("empty.zo").c_str(), scene, job);
    CExtractContext context;
    CPropertyFile properties;
    {
        CExportDialog dialog(exporter, job, context, properties);
        dialog.Start(false);
        ASSERT_TRUE(dialog.PumpUntilIdle(60000));
        CChunkNode *objects = exporter.GetWorld()->GetObjectContainer();
        ASSERT_NE(objects, nullptr);
        std::vector<std::string> names;
        CChunkNode *first = objects->GetFirstChild();
        // The walk visits a node before what hangs below it, which gives the names a fixed order
        // to compare. The first child is passed along at each step as the point where the walk
        // began.
        for (CChunkNode *n = first; n; n = n->GetNextInTree(first))
            names.push_back(static_cast<CSceneNode *>(n)->GetName());
        EXPECT_EQ(names, (std::vector<std::string>{"Standard Camera", "HeadRoot"}));
        dialog.OnCancel();
        EXPECT_EQ(dialog.RunToClose(), ZSESSION_IDCANCEL);
    }
}

// Each converted object takes its placeholder's place, found by name, and
// an object converted again takes the place of its first conversion; the
// header counts what the tree holds once the dialog is idle.
// Parts over two materials, the second textured; more parts than the
// dialog hands the extractor in one run.
void BuildParts(SMScene &scene, int parts)
{
    // A null texture makes this the plain material, so only the odd parts bring a texture job with
    // them.
    SMMaterial *paint = new SMMaterial(&scene, nullptr);
    paint->SetName("Paint");
    SMTexture *texture = new SMTexture(&scene);
    texture->SetName("Grain");
    SMBitmap *bitmap = new SMBitmap(4, 4, 32);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            bitmap->SetPixel(x, y, 0xFF000000u | static_cast<uint32_t>(x * 60 + y));
    texture->SetBitmap(bitmap);
    SMMaterial *skin = new SMMaterial(&scene, texture);
    skin->SetName("Skin");
    for (int i = 0; i < parts; ++i) {
        auto *mesh = new SMPolygonMesh(&scene);
        mesh->SetName(("Part" + std::to_string(i)).c_str());
        for (int v = 0; v < 3; ++v)
            mesh->AddVertex(SMVector3(float(i + v % 2), float(v / 2), 0));
        // Even parts get Paint, odd ones Skin. Each part has a single triangle over three vertices
        // of its own, so n parts must add up to n triangles and 3 * n vertices in the header.
        mesh->AddTriangle(0, 1, 2)->SetMaterial(0, i % 2 ? skin : paint);
    }
}

// An export of such parts, ready for its dialog.
struct CPartsExport
{
    // The members are complete when this body runs, so Prepare can be given the scene and the job.
    // A dialog built on the struct has to be destroyed before it, which declaring the dialog
    // afterwards takes care of.
    explicit CPartsExport(int parts)
    {
        BuildParts(Scene, parts);
        Exporter.Prepare(Temp.File("parts.zo").c_str(), Scene, Job);
        Context.FScene = &Scene;
    }
    // The folder and the scene stand first because members are destroyed in reverse: the exporter,
    // the job and the context that work on them go before they do.
    SMTempFolder Temp;
    SMScene Scene;
    CZentraExporter Exporter;
    CExportContext Job;
    CExtractContext Context;
    CPropertyFile Properties;
};

TEST(ExportDialog, ConvertedObjectsKeepTheSceneOrderAndTheHeaderCountsThem)
{
    constexpr int PARTS = 150;
    CPartsExport parts(PARTS);
    CZentraExporter &exporter = parts.Exporter;
    CExportDialog dialog(exporter, parts.Job, parts.Context, parts.Properties);
    dialog.Start(false);
    ASSERT_TRUE(dialog.PumpUntilIdle(60000));
    CWorldContainer &world = *exporter.GetWorld();
    // Run once after the filling and once after a repeated conversion. Both times the same numbers
    // are expected, so a node left behind, a doubled material or a header not counted afresh shows
    // up in the second round.
    auto check = [&](const char *when) {
        std::vector<std::string> names;
        CChunkNode *first = world.GetObjectContainer()->GetFirstChild();
        int32_t nodes = 0;
        // nodes counts along with the names and so includes the camera and HeadRoot: with 150
        // parts the header has to say 152.
        for (CChunkNode *n = first; n; n = n->GetNextInTree(first), ++nodes)
            names.push_back(static_cast<CSceneNode *>(n)->GetName());
        std::vector<std::string> expected = {"Standard Camera", "HeadRoot"};
        for (int i = 0; i < PARTS; ++i)
            expected.push_back("Part" + std::to_string(i));
        EXPECT_EQ(names, expected) << when;
        // One world material of each name, shared by every part that uses it.
        std::vector<std::string> materials;
        // The materials stand in the order of their first use: Part0 brings Paint, Part1 brings
        // Skin.
        for (CChunkNode *m = world.GetFirstMaterial(); m; m = m->FindNextSibling(ZWORLD_TAG_MATERIAL))
            materials.push_back(static_cast<CMaterialNode *>(m)->GetName());
        EXPECT_EQ(materials, (std::vector<std::string>{"Paint", "Skin"})) << when;
        for (int i = 0; i < PARTS; ++i) {
            auto *mesh = dynamic_cast<CMeshNode *>(world.FindNode(("Part" + std::to_string(i)).c_str()));
            ASSERT_NE(mesh, nullptr) << when << ": no converted mesh for part " << i;
            EXPECT_EQ(mesh->GetParent(), world.FindNode("HeadRoot")) << when;
            ASSERT_NE(mesh->GetPolygons(), nullptr) << when;
            CMaterialNode *material = mesh->GetPolygons()[0].Material;
            ASSERT_NE(material, nullptr) << when << ": part " << i;
            EXPECT_EQ(material->GetName(), i % 2 ? "Skin" : "Paint") << when << ": part " << i;
            // The material has to hang where the world's materials hang. A mesh that pointed to a
            // copy of the same name elsewhere would pass the name check but not this one.
            EXPECT_EQ(material->GetParent(), world.GetFirstMaterial()->GetParent()) << when;
        }
        CHeaderNode *header = world.GetHeader();
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(header->GetOptions(), static_cast<uint32_t>(nodes)) << when;
        EXPECT_EQ(header->GetTriangleTotal(), static_cast<uint32_t>(PARTS)) << when;
        EXPECT_EQ(header->GetVertexTotal(), static_cast<uint32_t>(3 * PARTS)) << when;
        EXPECT_EQ(header->GetMaterialCount(), 2u) << when;
        // The texture was extracted once, after the parts, and the bar is
        // back at rest.
        EXPECT_EQ(exporter.GetTextures().GetCount(), 1) << when;
        EXPECT_NE(world.GetFirstTexture(), nullptr) << when;
        EXPECT_EQ(dialog.GetProgressPosition(), 0) << when;
        EXPECT_EQ(dialog.GetProgressTotal(), 0) << when;
        EXPECT_EQ(dialog.GetStatus(), "Idle") << when;
    };
    check("after filling");
    const std::vector<std::string> &history = dialog.GetStatusHistory();
    std::vector<std::string> extracted;
    // Finding the text at position 0 makes this a test of the beginning, and "Extracting: " is 12
    // characters long, so the rest is the object's name. The texture's status starts with
    // "Extracting texture: " and is left out.
    for (const std::string &text : history)
        if (text.rfind("Extracting: ", 0) == 0)
            extracted.push_back(text.substr(12));
    ASSERT_EQ(extracted.size(), static_cast<size_t>(PARTS));
    for (int i = 0; i < PARTS; ++i)
        EXPECT_EQ(extracted[i], "Part" + std::to_string(i));
    EXPECT_GT(std::find(history.begin(), history.end(), "Extracting texture: Grain Size: 4x4") -
                  std::find(history.begin(), history.end(), "Extracting: Part149"),
              0)
        << "the texture's job queues behind the parts";

    // Kept for its address alone. Converting the part again replaces this node in the tree, so the
    // pointer is compared afterwards and not followed.
    CSceneNode *before = world.FindNode("Part7");
    CSceneNode *unchanged = world.FindNode("Part8");
    // The message carries the address of an entry in the exporter's own object list. The entry
    // stays there, unlike the sound records of the other test, which are made for their message.
    dialog.PostPageMessage(ZSESSION_MSG_SCENE_OBJECT,
                           reinterpret_cast<uintptr_t>(exporter.GetSceneObjects()->FindByName("Part7")), 0);
    ASSERT_TRUE(dialog.PumpUntilIdle(60000));
    EXPECT_NE(world.FindNode("Part7"), before) << "converted again";
    EXPECT_EQ(world.FindNode("Part8"), unchanged) << "only what was queued is converted";
    check("after converting one part again");
    dialog.OnCancel();
    dialog.RunToClose();
}

// Objects that share a name, or have none, each take their own
// placeholder's place, and one converted again takes the place of its own
// last conversion while the others of its name stay. A look-up by name still
// finds the first of them in the tree.
TEST(ExportDialog, ObjectsOfOneNameEachKeepTheirOwnPlace)
{
    SMTempFolder temp;
    SMScene scene;
    const char *names[] = {"Part", nullptr, "Part", nullptr, "Part"};
    for (int i = 0; i < 5; ++i) {
        auto *mesh = new SMPolygonMesh(&scene);
        if (names[i])
            mesh->SetName(names[i]);
        // i + 1 triangles, so that each node shows which object it came from.
        for (int v = 0; v < 3 * (i + 1); ++v)
            mesh->AddVertex(SMVector3(float(v % 3), float(v / 3), float(i)));
        for (int t = 0; t <= i; ++t)
            mesh->AddTriangle(3 * t, 3 * t + 1, 3 * t + 2);
    }
    CZentraExporter exporter;
    CExportContext job;
    exporter.Prepare(temp.File("same.zo").c_str(), scene, job);
    CExtractContext context;
    context.FScene = &scene;
    CPropertyFile properties;
    CExportDialog dialog(exporter, job, context, properties);
    dialog.Start(false);
    ASSERT_TRUE(dialog.PumpUntilIdle(60000));
    CWorldContainer &world = *exporter.GetWorld();
    // Collects the children of HeadRoot anew at each call, since a conversion swaps nodes in the
    // tree. The position in the result is the index of the object in the scene, which the checks
    // below build on.
    auto parts = [&] {
        std::vector<CChunkNode *> nodes;
        CSceneNode *headRoot = world.FindNode("HeadRoot");
        for (CChunkNode *n = headRoot ? headRoot->GetFirstChild() : nullptr; n; n = n->GetNextSibling())
            nodes.push_back(n);
        return nodes;
    };
    const std::vector<CChunkNode *> before = parts();
    ASSERT_EQ(before.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        auto *mesh = dynamic_cast<CMeshNode *>(before[size_t(i)]);
        ASSERT_NE(mesh, nullptr) << "object " << i << " was not converted into its place";
        EXPECT_EQ(mesh->GetPolygonCount(), i + 1) << "object " << i;
    }
    // The look-up by name answers the first of the three "Part" nodes. An object without a name is
    // stored with an empty one, so the look-up for that finds the second object.
    EXPECT_EQ(world.FindNode("Part"), before[0]);
    EXPECT_EQ(world.FindNode(""), before[1]);

    // The object is taken by its index, as a search for "Part" could not tell the three apart.
    // Index 2 is the middle one of that name and has three triangles.
    dialog.PostPageMessage(ZSESSION_MSG_SCENE_OBJECT,
                           reinterpret_cast<uintptr_t>(exporter.GetSceneObjects()->Get(2)), 0);
    ASSERT_TRUE(dialog.PumpUntilIdle(60000));
    const std::vector<CChunkNode *> after = parts();
    ASSERT_EQ(after.size(), 5u);
    for (size_t i : {0u, 1u, 3u, 4u})
        EXPECT_EQ(after[i], before[i]) << "object " << i << " was not queued";
    EXPECT_NE(after[2], before[2]) << "converted again";
    auto *again = dynamic_cast<CMeshNode *>(after[2]);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetPolygonCount(), 3);
    EXPECT_EQ(world.FindNode("Part"), after[0]);

    // The mesh page switches the last "Part"'s reduction off: that very
    // object is converted again, not the first of its name.
    GetReductionSettings(*after[4]).SetUseRatio(1);
    bool changed = false;
    // Binding fills the pages from the selected node and answers those that apply to it. The mesh
    // page is one of several, so it is picked out by its type.
    std::vector<CZentraProperties *> pages = dialog.BindSelection({after[4]}, false, changed);
    CZentraMeshProperties *meshPage = nullptr;
    for (CZentraProperties *page : pages)
        if (auto *found = dynamic_cast<CZentraMeshProperties *>(page))
            meshPage = found;
    ASSERT_NE(meshPage, nullptr);
    meshPage->SetHasWindow(true);
    // The new value is set without marking the field as modified, unlike in the tests below, and
    // the apply must still notice that the reduction was switched.
    meshPage->FReduction.Value = 0;
    ASSERT_TRUE(dialog.OnApply(pages, {after[4]}));
    meshPage->SetHasWindow(false);
    ASSERT_TRUE(dialog.PumpUntilIdle(60000));
    const std::vector<CChunkNode *> switched = parts();
    ASSERT_EQ(switched.size(), 5u);
    for (size_t i : {0u, 1u, 2u, 3u})
        EXPECT_EQ(switched[i], after[i]) << "object " << i << " was not switched";
    EXPECT_NE(switched[4], after[4]) << "converted again";
    auto *unreduced = dynamic_cast<CMeshNode *>(switched[4]);
    ASSERT_NE(unreduced, nullptr);
    // Five triangles are the mark of the last object, so the apply reached the selected node's own
    // object and put the result into the same place.
    EXPECT_EQ(unreduced->GetPolygonCount(), 5);
    dialog.OnCancel();
    dialog.RunToClose();
}

TEST(ExportDialog, CancelStopsTheConversionWithinItsRun)
{
    constexpr int PARTS = 40;
    CPartsExport parts(PARTS);
    CZentraExporter &exporter = parts.Exporter;
    CExportDialog dialog(exporter, parts.Job, parts.Context, parts.Properties);
    // The extractor holds on at the fourth part until the cancel has begun:
    // a notice it posts is answered only once the cancel is under way.
    std::atomic<bool> reached{false};
    std::atomic<bool> cancelling{false};
    // While Cancel is still enabled, each notice posts the next one, so one stays in circulation
    // until OnCancel has taken effect. The first notice handled after that finds Cancel disabled
    // and releases the extractor.
    dialog.SetPreviewListener([&](int32_t notice) {
        if (notice != ZSESSION_PREVIEW_BACKGROUND)
            return;
        if (dialog.IsCancelEnabled())
            dialog.PostPageMessage(ZSESSION_MSG_BACKGROUND_CHANGED, 0, 0);
        else
            cancelling = true;
    });
    dialog.SetStatusListener([&](const std::string &text) {
        if (text != "Extracting: Part3")
            return;
        // The notice is posted before reached is set, so it is already in the queue when the
        // test's thread goes on to cancel. In the other order the cancel could come first, and the
        // extractor might wait for a notice that is not answered.
        dialog.PostPageMessage(ZSESSION_MSG_BACKGROUND_CHANGED, 0, 0);
        reached = true;
        // The time limit lets the extractor go on if the cancel does not come, so the test fails
        // instead of hanging.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!cancelling && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    dialog.Start(false);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Messages are worked one at a time here. Waiting for idle is no way out, since the extractor
    // stands still in the status listener until the cancel, which this same thread has yet to
    // give.
    while (!reached && std::chrono::steady_clock::now() < end)
        dialog.GetQueue().RunOne(10);
    ASSERT_TRUE(reached);
    dialog.OnCancel();
    EXPECT_EQ(dialog.RunToClose(), ZSESSION_IDCANCEL);
    EXPECT_TRUE(cancelling);
    std::vector<std::string> extracted;
    for (const std::string &text : dialog.GetStatusHistory())
        if (text.rfind("Extracting: ", 0) == 0)
            extracted.push_back(text.substr(12));
    // The part in hand is finished and the next is not begun. Part4 to Part39 would show up here
    // if the cancel were looked at only between the runs.
    EXPECT_EQ(extracted, (std::vector<std::string>{"Part0", "Part1", "Part2", "Part3"}))
        << "the rest of the run is left, as the jobs still queued are";
    // What was converted before the cancel reached the world.
    CWorldContainer &world = *exporter.GetWorld();
    for (int i = 0; i < 4; ++i)
        EXPECT_NE(dynamic_cast<CMeshNode *>(world.FindNode(("Part" + std::to_string(i)).c_str())), nullptr)
            << i;
}

TEST(ExportDialog, HeaderNameIsTheFileNameUnlessOneWasGiven)
{
    SMTempFolder temp;
    SMScene scene;
    BuildBox(scene);
    // What an earlier export may have stored as the header's name.
    struct Case
    {
        const char *Stored;
        const char *Expected;
    } cases[] = {{nullptr, "reduced.zo"},
                 {"/home/someone/Exports/twophoto.zo", "reduced.zo"},
                 {"Talking Head", "Talking Head"}};
    for (const Case &c : cases) {
        const std::string props = temp.File("props.set");
        {
            // The block closes the stream, so the whole text is on disk before the properties are
            // loaded from it.
            std::ofstream out(props);
            out << "PropertySection=1:Header\n PropertySet=Header\n";
            if (c.Stored)
                out << "  Name=" << c.Stored << "\n";
            out << "  Author=Ann Author\n";
        }
        CZentraExporter exporter;
        CExportContext job;
        exporter.Prepare(temp.File("reduced.zo").c_str(), scene, job);
        CExtractContext context;
        context.FScene = &scene;
        CPropertyFile properties(props);
        // Loaded before the dialog starts, because the header is filled from this section while
        // the dialog works its jobs.
        properties.Load();
        {
            CExportDialog dialog(exporter, job, context, properties);
            dialog.Start(false);
            ASSERT_TRUE(dialog.PumpUntilIdle(60000));
            CHeaderNode *header = exporter.GetWorld()->GetHeader();
            ASSERT_NE(header, nullptr);
            EXPECT_EQ(header->GetName(), c.Expected) << (c.Stored ? c.Stored : "(none)");
            EXPECT_EQ(header->GetAuthor(), "Ann Author");

            // Applied unchanged, the file's name is not stored as a given one.
            auto *page = dynamic_cast<CZentraHeaderProperties *>(ZentraApp().FindPage(ChunkTag("HEAD")));
            ASSERT_NE(page, nullptr);
            bool changed = false;
            const std::vector<CZentraProperties *> shown = dialog.BindSelection({header}, false, changed);
            page->SetHasWindow(true);
            // Only the author is changed and marked as modified. The apply stores the header's set
            // again, so the name goes through it as well although nobody touched it.
            page->FAuthor.Value = "Bea Author";
            page->FAuthor.Modified = true;
            EXPECT_TRUE(dialog.OnApply(shown, {header}));
            page->SetHasWindow(false);
            CPropertySet *set = properties.FindSection("Header")->FindSet("Header");
            ASSERT_NE(set, nullptr);
            ASSERT_NE(set->FindValue("Name"), nullptr);
            // "Talking Head" stays as it is. With no name or a path the stored name is empty after
            // the apply, so a later export to another file can again take its name from that file.
            // The test for null comes first, which keeps the first case from reading through a
            // null pointer.
            EXPECT_EQ(set->FindValue("Name")->Value, c.Stored && c.Stored[0] != '/' ? c.Stored : "")
                << (c.Stored ? c.Stored : "(none)");
            dialog.OnCancel();
            dialog.RunToClose();
        }
    }
}

// The pages of a selection, by caption-free names.
std::vector<uint32_t> Tags(const std::vector<CZentraProperties *> &pages)
{
    std::vector<uint32_t> tags;
    for (const CZentraProperties *page : pages)
        tags.push_back(page->GetTag());
    return tags;
}

TEST(ExportDialog, SelectionBindsBasePagesFirstAndApplyStoresTheSetsExtractionReads)
{
    SMTempFolder temp;
    SMScene scene;
    BuildBox(scene);
    CZentraExporter exporter;
    const std::string out = temp.File("box.zo");
    CExportContext job;
    exporter.Prepare(out.c_str(), scene, job);
    CExtractContext context;
    context.FScene = &scene;
    CPropertyFile properties(temp.File("props.set"));
    CZentraApp &app = ZentraApp();
    CZentraProperties *nodePage = app.FindPage(ChunkTag("NODE"));
    CZentraProperties *meshPage = app.FindPage(ChunkTag("MESH"));
    CZentraProperties *materialPage = app.FindPage(ChunkTag("MATN"));
    auto *texturePage = dynamic_cast<CZentraTextureProperties *>(app.FindPage(ChunkTag("TXTB")));
    auto *generalPage = dynamic_cast<CZentraNodeProperties *>(nodePage);
    ASSERT_TRUE(nodePage && meshPage && materialPage && texturePage && generalPage);
    {
        CExportDialog dialog(exporter, job, context, properties);
        dialog.Start(false);
        ASSERT_TRUE(dialog.PumpUntilIdle(60000));
        CWorldContainer &world = *exporter.GetWorld();
        CChunkNode *box = world.FindNode("Box");
        CChunkNode *material = world.GetFirstMaterial();
        CTextureNode *texture = world.GetFirstTexture();
        ASSERT_TRUE(box && material && texture);
        // A precondition: if the texture were paletted from the start, the check after the apply
        // would prove nothing.
        ASSERT_NE(ActualImageKind(*texture), 1) << "not paletted before the apply";

        // A mesh shows "General" before "Mesh"; a material adds its page.
        bool changed = false;
        // The pages follow the node's type from the general to the special, as the order of the
        // tags shows. With several objects, each page appears once and the material's is put
        // behind those of the mesh.
        EXPECT_EQ(Tags(dialog.BindSelection({box}, false, changed)),
                  (std::vector<uint32_t>{ChunkTag("NODE"), ChunkTag("MESH")}));
        EXPECT_TRUE(changed);
        dialog.BindSelection({box}, false, changed);
        EXPECT_FALSE(changed) << "the same objects again";
        EXPECT_EQ(Tags(dialog.BindSelection({box, material}, false, changed)),
                  (std::vector<uint32_t>{ChunkTag("NODE"), ChunkTag("MESH"), ChunkTag("MATN")}));
        auto *headerPage = dynamic_cast<CZentraHeaderProperties *>(app.FindPage(ChunkTag("HEAD")));
        ASSERT_NE(headerPage, nullptr);
        dialog.BindSelection({world.GetHeader()}, false, changed);
        EXPECT_EQ(headerPage->FTextures, 1) << "the world's textures";
        EXPECT_EQ(headerPage->FMaterials, 1);
        // The selection holds an item but no object. One page with the tag 0 is the answer, not an
        // empty list.
        EXPECT_EQ(Tags(dialog.BindSelection({nullptr}, true, changed)), std::vector<uint32_t>{0u})
            << "items without objects show the empty page";

        // The face texture as 8-bit paletted: applied, its set is stored and
        // the texture is extracted again with it.
        const std::vector<CZentraProperties *> shown = dialog.BindSelection({texture}, false, changed);
        ASSERT_EQ(shown, std::vector<CZentraProperties *>{texturePage});
        texturePage->SetHasWindow(true);
        // Setting the value and its Modified mark together does what a user's edit in the page
        // would do.
        texturePage->FImageKind.Value = 1;
        texturePage->FImageKind.Modified = true;
        ASSERT_TRUE(dialog.OnApply(shown, {texture}));
        // OnApply merely queues the work. The new image is there once the queue has been pumped,
        // which is why the status is read both before and after.
        EXPECT_EQ(dialog.GetStatus(), "Applying changes");
        ASSERT_TRUE(dialog.PumpUntilIdle(60000));
        EXPECT_EQ(dialog.GetStatus(), "Idle");
        // The world is asked for its texture again, as the extraction puts a new node into it and
        // the pointer from above is no longer the one to look at.
        ASSERT_NE(world.GetFirstTexture(), nullptr);
        EXPECT_EQ(ActualImageKind(*world.GetFirstTexture()), 1) << "extracted again as a paletted image";
        CPropertySection *section = properties.FindSection("Small");
        ASSERT_NE(section, nullptr);
        EXPECT_EQ(section->GetKind(), ZEXPORT_SECTION_TEXTURE);
        CPropertySet *set = section->FindSet("Texture");
        ASSERT_NE(set, nullptr);
        ASSERT_NE(set->FindValue("Image compression"), nullptr);
        // The first number is the kind just chosen, the second the quality, which still has its
        // default of 50 because the page left it alone.
        EXPECT_EQ(set->FindValue("Image compression")->Value, "1 50");
        texturePage->SetHasWindow(false);

        // A node hidden on "General" is hidden and its set says so.
        const std::vector<CZentraProperties *> general = dialog.BindSelection({box}, false, changed);
        generalPage->SetHasWindow(true);
        // Both pages of the mesh take part in this apply, so the section must hold a "Node" set
        // and a "Mesh" set afterwards, although only a field of "General" was changed.
        meshPage->SetHasWindow(true);
        generalPage->FHidden.Value = 1;
        generalPage->FHidden.Modified = true;
        ASSERT_TRUE(dialog.OnApply(general, {box}));
        ASSERT_TRUE(dialog.PumpUntilIdle(60000));
        // The node from before the apply is still the one to ask: hiding changes it in place,
        // while the new image kind above led to another texture node.
        EXPECT_TRUE(static_cast<CSceneNode *>(box)->IsHidden());
        ASSERT_NE(properties.FindSection("Box"), nullptr);
        ASSERT_NE(properties.FindSection("Box")->FindSet("Node"), nullptr);
        EXPECT_EQ(properties.FindSection("Box")->FindSet("Node")->FindValue("Hidden")->Value, "1");
        EXPECT_NE(properties.FindSection("Box")->FindSet("Mesh"), nullptr);
        generalPage->SetHasWindow(false);
        meshPage->SetHasWindow(false);

        dialog.OnSave();
        // After OnSave the world is being written or has been, so a change could no longer reach
        // the file; the call refuses it and answers false.
        EXPECT_FALSE(dialog.OnApply(general, {box})) << "no apply once the export is written";
        EXPECT_EQ(dialog.RunToClose(), ZSESSION_IDOK);
    }
    // Save kept the sets for the next export.
    CPropertyFile again(temp.File("props.set"));
    again.Load();
    ASSERT_NE(again.FindSection("Small"), nullptr);
    EXPECT_NE(again.FindSection("Small")->FindSet("Texture"), nullptr);
}

TEST(ExportDialog, TreeHoldsTheSpeechAndPagesShowSizesCountsAndBones)
{
    // The box with a speech script over an 11025 Hz stereo sound.
    SMTempFolder temp;
    SMRecordingReportSink sink;
    SMScene scene;
    BuildBox(scene);
    // The sound lasts one second: two channels of two bytes make 4 bytes a frame, and 11025 * 4
    // bytes are 11025 frames at 11025 Hz. The page's length of "1.00 s" below comes from this.
    SMSound *samples = new SMSound(2, 16, 11025, 11025 * 4);
    SMAudioClip *clip = new SMAudioClip(&scene);
    clip->SetSound(samples);
    SMSpeechScript *script = new SMSpeechScript(&scene);
    script->AddTrack(new SMSpeechTrack(0, 30));
    script->SetAudioClip(clip);
    CZentraExporter exporter;
    const std::string out = temp.File("box.zo");
    CExportContext job;
    exporter.Prepare(out.c_str(), scene, job);
    CExtractContext context;
    context.FScene = &scene;
    CPropertyFile properties(temp.File("props.set"));
    CZentraApp &app = ZentraApp();
    auto *generalPage = dynamic_cast<CZentraNodeProperties *>(app.FindPage(ChunkTag("NODE")));
    auto *headerPage = dynamic_cast<CZentraHeaderProperties *>(app.FindPage(ChunkTag("HEAD")));
    auto *bonePage = dynamic_cast<CZentraBoneProperties *>(app.FindPage(ChunkTag("DMMY")));
    auto *soundPage = dynamic_cast<CZentraSoundProperties *>(app.FindPage(ChunkTag("7403")));
    ASSERT_TRUE(generalPage && headerPage && bonePage && soundPage);
    {
        CExportDialog dialog(exporter, job, context, properties);
        std::vector<std::pair<int32_t, CChunkNode *>> told;
        // Records each kind together with its object. The listener is set before Start so that
        // nothing reported during the filling is missed.
        dialog.SetTreeListener([&](int32_t kind, CChunkNode *object) { told.emplace_back(kind, object); });
        dialog.Start(false);
        ASSERT_TRUE(dialog.PumpUntilIdle(60000));
        CWorldContainer &world = *exporter.GetWorld();

        // The speech reaches the tree and binds the "Sound" page, which
        // tells what the model gave and what the file will carry; it stays
        // out of the world until the writer adds its own.
        CExportSoundNode *speech = dialog.GetSpeechItem();
        ASSERT_NE(speech, nullptr);
        EXPECT_NE(
            std::find(told.begin(), told.end(), std::make_pair(ZEXPORT_SECTION_SOUND, (CChunkNode *)speech)),
            told.end());
        EXPECT_EQ(speech->GetParent(), nullptr);
        bool changed = false;
        EXPECT_EQ(Tags(dialog.BindSelection({speech}, false, changed)),
                  std::vector<uint32_t>{ChunkTag("7403")});
        EXPECT_EQ(soundPage->FName, "Solmarinth Sound");
        EXPECT_EQ(soundPage->FSource, "11025 Hz stereo, 16-bit");
        EXPECT_EQ(soundPage->FLength, "1.00 s");
        // The saved format names the coder's rate and mono, whatever the source was. The rate is
        // asked from the sound node so that the expected text follows the coder.
        EXPECT_EQ(soundPage->FSaved,
                  std::to_string(CExportSoundNode::GetCodedRate()) + " Hz mono, PV24 speech coding");

        // "General" gives the box's size (z mirrored by the conversion), the
        // same for HeadRoot, under which it hangs, and none for two nodes.
        CChunkNode *box = world.FindNode("Box");
        CChunkNode *headRoot = world.FindNode("HeadRoot");
        CChunkNode *root = world.FindNode("Root");
        ASSERT_TRUE(box && headRoot && root);
        // The expected sizes are the spans of the box's vertices: x from 0 to 4, y from 0 to 1 and
        // z over 2. Mirroring z turns the direction round but must not give a negative size.
        for (CChunkNode *node : {box, headRoot}) {
            dialog.BindSelection({node}, false, changed);
            EXPECT_FLOAT_EQ(generalPage->FDimension[0], 4.0f);
            EXPECT_FLOAT_EQ(generalPage->FDimension[1], 1.0f);
            EXPECT_FLOAT_EQ(generalPage->FDimension[2], 2.0f);
        }
        // A size is shown for a single node. The zero also proves that the page was cleared, since
        // the round before had left 4 in it.
        dialog.BindSelection({box, root}, false, changed);
        EXPECT_EQ(generalPage->FDimension[0], 0.0f);

        // "Bone" shows the model's bone behind the dummy.
        EXPECT_EQ(Tags(dialog.BindSelection({root}, false, changed)),
                  (std::vector<uint32_t>{ChunkTag("NODE"), ChunkTag("DMMY")}));
        // The dummy node has little to tell by itself; these values come from the model's bone. It
        // is the skeleton's only one, so it has neither parent nor children, and its one vertex is
        // the index 4 given when the box was built.
        EXPECT_EQ(bonePage->FName, "Root");
        EXPECT_EQ(bonePage->FParent, "None");
        EXPECT_EQ(bonePage->FMesh, "Box");
        EXPECT_EQ(bonePage->FVertices, 1);
        EXPECT_EQ(bonePage->FChildren, 0);

        // The header counts the hidden nodes.
        dialog.BindSelection({world.GetHeader()}, false, changed);
        EXPECT_EQ(headerPage->FHidden, 0);
        const std::vector<CZentraProperties *> general = dialog.BindSelection({box}, false, changed);
        generalPage->SetHasWindow(true);
        generalPage->FHidden.Value = 1;
        generalPage->FHidden.Modified = true;
        ASSERT_TRUE(dialog.OnApply(general, {box}));
        ASSERT_TRUE(dialog.PumpUntilIdle(60000));
        generalPage->SetHasWindow(false);
        // The header page is filled while it is being bound, so the new count of hidden nodes can
        // be seen only after selecting the header again.
        dialog.BindSelection({world.GetHeader()}, false, changed);
        EXPECT_EQ(headerPage->FHidden, 1);

        dialog.OnSave();
        EXPECT_EQ(dialog.RunToClose(), ZSESSION_IDOK);
    }
    // Read once the dialog is gone. The item shown in the tree was not part of the world, and a
    // second record with this tag would mean that it was written beside the writer's own.
    const CWorldFile file = ReadWorldFile(out);
    EXPECT_EQ(std::count_if(file.Records.begin(), file.Records.end(),
                            [](const CFileRecord &record) { return record.Tag == "7403"; }),
              1)
        << "the shown speech is the one sound the writer adds";
}

} // namespace
