// Levels of detail as a user meets them: the plug-in module loaded by its
// full path reduces the head mesh by the settings "props.set" brings or the
// mesh page applies, and the world file, read back here, holds the reduced
// mesh with its morph target and its bones on the vertices that remain.

#include "chunkwalker.h"
#include "propertyfile.h"
#include "worldfilereader.h"
#include "zheadscene.h"
#include "zwindowstest.h"

#include "smlibrary.h"
#include "smplugininfo.h"
#include "smtestsupport.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>

namespace {

// The head mesh of a world file as its bytes say: the triangles and the
// vertex heights of "MRAW", the morph targets' vertices and the bone link
// of each vertex in "SKIN" (-1 for none).
struct CWrittenMesh
{
    uint32_t Triangles = 0;
    std::vector<float> Heights;
    std::vector<uint32_t> MorphVertices;
    std::vector<int32_t> BoneLinks;
};

CWrittenMesh ReadHeadMesh(const std::string &path)
{
    CWrittenMesh mesh;
    const CWorldFile file = ReadWorldFile(path);
    const CFileRecord *record = FindRecord(file, "MMES");
    if (!record)
        return mesh;
    const std::vector<CWalkedChunk> parts = WalkChunks(record->Payload);
    if (const CWalkedChunk *shape = FindChunk(parts, "UMES"); shape && shape->Payload.size() > 12) {
        // Two link values and the mesh flags come before the mesh's chunks.
        const std::vector<uint8_t> rest(shape->Payload.begin() + 12, shape->Payload.end());
        const std::vector<CWalkedChunk> chunks = WalkChunks(rest);
        if (const CWalkedChunk *raw = FindChunk(chunks, "MRAW"); raw && !raw->Payload.empty()) {
            const std::vector<uint8_t> packed(raw->Payload.begin() + 1, raw->Payload.end());
            const std::vector<uint8_t> content = Unpack(packed, raw->Payload[0]);
            CFieldReader fields(content);
            const bool uvs = fields.U8() != 0;
            mesh.Triangles = fields.U32();
            uint64_t corners = 0;
            for (uint32_t i = 0; i < mesh.Triangles; ++i)
                corners += fields.U8();
            for (uint64_t i = 0; i < corners * (uvs ? 2 : 1); ++i)
                fields.U32();
            const uint32_t vertices = fields.U32();
            for (uint32_t i = 0; i < vertices; ++i)
                fields.F32();
            for (uint32_t i = 0; i < vertices && !fields.Short; ++i)
                mesh.Heights.push_back(fields.F32());
        }
    }
    if (const CWalkedChunk *morphs = FindChunk(parts, "MMMS"))
        for (const CWalkedChunk &target : WalkChunks(morphs->Payload)) {
            CFieldReader fields(target.Payload);
            fields.U32();
            fields.String();
            const uint32_t count = fields.U32();
            for (uint32_t i = 0; i < count && !fields.Short; ++i) {
                mesh.MorphVertices.push_back(fields.U32());
                fields.F32(), fields.F32(), fields.F32();
            }
        }
    if (const CWalkedChunk *skin = FindChunk(parts, "SKIN")) {
        CFieldReader fields(skin->Payload);
        // One rigid bone per vertex (mode 1): a link each.
        if (fields.U8() == 1) {
            const uint32_t count = fields.U32();
            for (uint32_t i = 0; i < count && !fields.Short; ++i)
                mesh.BoneLinks.push_back(fields.I32());
        }
    }
    return mesh;
}

QPushButton *Button(QWidget *window, const char *name)
{
    return window ? window->findChild<QPushButton *>(QString::fromLatin1(name)) : nullptr;
}

bool IsIdle(QWidget *dialog)
{
    auto *label = dialog->findChild<QLabel *>(QStringLiteral("status"));
    return label && label->text() == "Idle" && Button(dialog, "save")->isEnabled();
}

template <class T> T *OnPage(QTabWidget *sheet, const char *name)
{
    return sheet->currentWidget() ? sheet->currentWidget()->findChild<T *>(QString::fromLatin1(name))
                                  : nullptr;
}

void WriteProps(const std::string &path, const char *reduction)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << "PropertySection=3:Head\n PropertySet=Mesh\n  Polygon reduction=" << reduction
                        << "\n";
}

// The test head's rings lie at y = 1.1 cos(pi r / 10). The morph target
// moves ring 6 (y = -0.34, between rings at 0 and -0.65); the jaw carries
// rings 6 and 7, the neck rings 8 and 9. A collapse moves a vertex at most
// half way to a neighbour, so a vertex still at a ring's height stands for
// a vertex of that ring.
void ExpectVertexDataFollows(const CWrittenMesh &mesh, const std::string &name)
{
    ASSERT_FALSE(mesh.Heights.empty()) << name;
    EXPECT_FALSE(mesh.MorphVertices.empty()) << name;
    for (uint32_t vertex : mesh.MorphVertices) {
        ASSERT_LT(vertex, mesh.Heights.size()) << name;
        EXPECT_GT(mesh.Heights[vertex], -0.52f) << name << " morph vertex " << vertex;
        EXPECT_LT(mesh.Heights[vertex], -0.15f) << name << " morph vertex " << vertex;
    }
    ASSERT_EQ(mesh.BoneLinks.size(), mesh.Heights.size()) << name;
    // The link each bone's vertices share: the first one met.
    int32_t jaw = -1, neck = -1;
    int carried = 0;
    for (size_t v = 0; v < mesh.Heights.size(); ++v)
        for (int ring = 1; ring <= 9; ++ring) {
            if (std::fabs(mesh.Heights[v] - 1.1f * std::cos(3.14159265f * float(ring) / 10)) > 1e-4f)
                continue;
            const int32_t link = mesh.BoneLinks[v];
            if (ring <= 5) {
                EXPECT_EQ(link, -1) << name << " vertex " << v << " of ring " << ring;
                continue;
            }
            int32_t &bone = ring <= 7 ? jaw : neck;
            if (bone == -1)
                bone = link;
            EXPECT_NE(link, -1) << name << " vertex " << v << " of ring " << ring;
            EXPECT_EQ(link, bone) << name << " vertex " << v << " of ring " << ring;
            ++carried;
        }
    EXPECT_NE(jaw, neck) << name;
    EXPECT_GT(carried, 8) << name;
}

} // namespace

TEST(ReductionTrial, TheHeadLeavesAtItsLevelOfDetail)
{
    SMTempFolder home;
    ZTestApplication();
    SMLibraryHandle module = SMLoadLibrary(std::string(SM_TEST_OUTPUT_DIR) + "/smzentra.so");
    ASSERT_TRUE(module) << SMGetLibraryError();
    auto get = reinterpret_cast<SMGetExportPlugInFunction>(SMGetLibrarySymbol(module, "SMGetExportPlugIn"));
    ASSERT_NE(get, nullptr);
    SMExportPlugInInfo info{};
    ASSERT_EQ(get(0, &info), 1);
    SMScene scene;
    ZBuildHeadScene(scene, 8000);
    const std::vector<uint8_t> block = ZModelBlock(scene);
    ASSERT_FALSE(block.empty());
    const uint32_t whole = 2 * 10 * 16;
    const std::string props = (home.Path() / "config" / "smorvanta" / "props.set").string();
    // The first export asks for an author.
    ZStepper author([] {
        QWidget *prompt = ZFindWindow("DefaultAuthorDialog");
        if (!prompt)
            return false;
        prompt->findChild<QLineEdit *>("author")->setText("Ann Author");
        Button(prompt, "ok")->click();
        return true;
    });

    // Settings kept from an earlier export: half the polygons go, or none.
    struct Case
    {
        const char *Reduction;
        const char *File;
        double Low, High;
    } cases[] = {{"1 0.5 1 1 0.1", "half.zo", 0.4, 0.6}, {"0 0.5 1 1 0.1", "whole.zo", 1.0, 1.0}};
    for (const Case &c : cases) {
        WriteProps(props, c.Reduction);
        const std::string out = home.File(c.File);
        ZScript script;
        script.Add("idle, then Save", [&] {
            QWidget *dialog = ZFindWindow("ExportDialog");
            if (!dialog || !IsIdle(dialog))
                return false;
            Button(dialog, "save")->click();
            return true;
        });
        EXPECT_EQ(info.FExport(out.c_str(), block.data(), static_cast<uint32_t>(block.size())), 1);
        EXPECT_TRUE(script.IsDone()) << script.Waiting();
        const CWrittenMesh mesh = ReadHeadMesh(out);
        EXPECT_GE(mesh.Triangles, uint32_t(c.Low * whole)) << c.File;
        EXPECT_LE(mesh.Triangles, uint32_t(c.High * whole)) << c.File;
        ExpectVertexDataFollows(mesh, c.File);
    }

    // The mesh page: reduction switched on and half typed; Enter in the edit
    // applies it, the dialog stays open and the reduction runs. A quarter
    // then applied reduces the head as converted, not the halved one.
    WriteProps(props, "0 0.5 1 1 0.1");
    const std::string out = home.File("quarter.zo");
    {
        ZScript script;
        QWidget *dialog = nullptr;
        QTabWidget *sheet = nullptr;
        QImage unreduced;
        bool pageMissing = false;
        std::chrono::steady_clock::time_point reduced;
        script.Add("the head's mesh page", [&] {
            // The once-a-session note on the speech's conversion may come first.
            if (auto *box = qobject_cast<QMessageBox *>(ZFindWindow("ReportBox"))) {
                box->button(QMessageBox::Ok)->click();
                return false;
            }
            dialog = ZFindWindow("ExportDialog");
            QWidget *preview = ZFindWindow("PreviewDialog");
            if (!dialog || !IsIdle(dialog) || !preview)
                return false;
            unreduced = preview->grab().toImage();
            Button(dialog, "settingsButton")->click();
            auto *tree = dialog->findChild<QTreeWidget *>("tree");
            sheet = dialog->findChild<QTabWidget *>("sheet");
            tree->expandAll();
            const auto items = tree->findItems("Head", Qt::MatchExactly | Qt::MatchRecursive);
            EXPECT_EQ(items.size(), 1);
            if (items.isEmpty())
                return true;
            tree->scrollToItem(items.front());
            const QRect rect = tree->visualItemRect(items.front());
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier,
                              QPoint(rect.left() + 24, rect.center().y()));
            sheet->setCurrentIndex(1);
            EXPECT_EQ(sheet->tabText(1), "Mesh");
            EXPECT_EQ(OnPage<QLineEdit>(sheet, "polygons")->text().toStdString(), std::to_string(whole));
            auto *reduction = OnPage<QCheckBox>(sheet, "reduction");
            auto *percent = OnPage<QLineEdit>(sheet, "percent");
            auto *remaining = OnPage<QLineEdit>(sheet, "remaining");
            if (!reduction || !percent || !remaining) {
                ADD_FAILURE() << "the mesh page has no reduction controls";
                pageMissing = true;
                QTimer::singleShot(0, Button(dialog, "cancel"), &QPushButton::click);
                return true;
            }
            for (const char *name : {"amount", "remaining", "percent", "highQuality", "join"})
                EXPECT_FALSE(OnPage<QWidget>(sheet, name)->isEnabled()) << name << " while reduction is off";
            reduction->click();
            EXPECT_TRUE(OnPage<QWidget>(sheet, "amount")->isEnabled());
            percent->setFocus();
            percent->selectAll();
            QTest::keyClicks(percent, "50");
            EXPECT_EQ(remaining->text().toStdString(), std::to_string(whole / 2));
            EXPECT_TRUE(Button(dialog, "apply")->isEnabled());
            QTest::keyClick(percent, Qt::Key_Return);
            return true;
        });
        // Polygons on the page while the reduction has not yet run: false.
        auto reducedTo = [&](int32_t low, int32_t high) {
            if (!IsIdle(dialog))
                return false;
            const int32_t polygons = OnPage<QLineEdit>(sheet, "polygons")->text().toInt();
            return polygons >= low && polygons <= high;
        };
        script.Add("the dialog stays and reduces", [&] {
            if (pageMissing)
                return true;
            EXPECT_EQ(ZFindWindow("ExportDialog"), dialog) << "Enter in an edit does not end the export";
            if (!reducedTo(1, int32_t(whole) - 1))
                return false;
            EXPECT_LE(OnPage<QLineEdit>(sheet, "polygons")->text().toInt(), int(whole * 6 / 10));
            EXPECT_FALSE(Button(dialog, "apply")->isEnabled()) << "applied";
            // A quarter next, through the Apply button.
            auto *percent = OnPage<QLineEdit>(sheet, "percent");
            percent->setFocus();
            percent->selectAll();
            QTest::keyClicks(percent, "25");
            Button(dialog, "apply")->click();
            return true;
        });
        script.Add("reduced again from the head as converted", [&] {
            if (pageMissing)
                return true;
            if (!reducedTo(int32_t(whole * 65 / 100), int32_t(whole) - 1))
                return false;
            EXPECT_EQ(OnPage<QLineEdit>(sheet, "remaining")->text().toStdString(),
                      std::to_string(whole - whole / 4))
                << "of the polygons before reduction";
            ZSaveScreenshot(dialog, "zentra-page-mesh-reduction");
            reduced = std::chrono::steady_clock::now();
            return true;
        });
        script.Add("the viewer shows the reduced head", [&] {
            if (pageMissing)
                return true;
            QWidget *preview = ZFindWindow("PreviewDialog");
            EXPECT_NE(preview, nullptr);
            if (preview) {
                // The render thread draws the next frame in its own time.
                const bool changed = preview->grab().toImage() != unreduced;
                if (!changed && std::chrono::steady_clock::now() - reduced < std::chrono::seconds(30))
                    return false;
                EXPECT_TRUE(changed);
                ZSaveScreenshot(preview, "zentra-preview-reduced");
            }
            Button(dialog, "save")->click();
            return true;
        });
        EXPECT_EQ(info.FExport(out.c_str(), block.data(), static_cast<uint32_t>(block.size())), 1);
        EXPECT_TRUE(script.IsDone()) << script.Waiting();
    }
    const CWrittenMesh quarter = ReadHeadMesh(out);
    EXPECT_GE(quarter.Triangles, uint32_t(0.65 * whole));
    EXPECT_LE(quarter.Triangles, uint32_t(0.85 * whole));
    ExpectVertexDataFollows(quarter, "quarter.zo");
    CPropertyFile saved(props);
    saved.Load();
    CPropertySection *head = saved.FindSection("Head");
    CPropertySet *set = head ? head->FindSet("Mesh") : nullptr;
    const CPropertyValue *value = set ? set->FindValue("Polygon reduction") : nullptr;
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->Value.rfind("1 0.25 ", 0), 0u) << value->Value;
}
