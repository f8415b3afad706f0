// Levels of detail as a user meets them: the plug-in module loaded by its
// full path reduces the head mesh by the settings "props.set" brings or the
// mesh page applies, and the world file, read back here, holds the reduced
// mesh with its morph target and its bones on the vertices that remain.

#include "chunkwalker.h"
#include "propertyfile.h"
#include "worldfilereader.h"
#include "zheadscene.h"
#include "zmodule.h"
#include "zwindowstest.h"

#include "smtestsupport.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

namespace {

// The head mesh of a world file as its bytes say: the triangles and the
// vertex heights of "MRAW", the morph targets' vertices and the bone link
// of each vertex in "SKIN" (-1 for none).
struct CWrittenMesh
{
    uint32_t Triangles = 0;
    // Per triangle its three texture-coordinate numbers and its material.
    std::vector<uint32_t> TexIndex;
    std::vector<float> U, V;
    std::vector<uint32_t> Materials;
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
            for (uint64_t i = 0; i < corners; ++i)
                fields.U32();
            for (uint64_t i = 0; uvs && i < corners && !fields.Short; ++i)
                mesh.TexIndex.push_back(fields.U32());
            const uint32_t vertices = fields.U32();
            for (uint32_t i = 0; i < vertices; ++i)
                fields.F32();
            for (uint32_t i = 0; i < vertices && !fields.Short; ++i)
                mesh.Heights.push_back(fields.F32());
            for (uint32_t i = 0; i < vertices; ++i)
                fields.F32();
            const uint32_t coordinates = fields.U32();
            for (std::vector<float> *axis : {&mesh.U, &mesh.V})
                for (uint32_t i = 0; i < coordinates && !fields.Short; ++i)
                    axis->push_back(fields.F32());
        }
        if (const CWalkedChunk *materials = FindChunk(chunks, "MMAT");
            materials && !materials->Payload.empty()) {
            const std::vector<uint8_t> packed(materials->Payload.begin() + 1, materials->Payload.end());
            const std::vector<uint8_t> content = Unpack(packed, materials->Payload[0]);
            CFieldReader fields(content);
            for (uint32_t i = 0; i < mesh.Triangles && !fields.Short; ++i)
                mesh.Materials.push_back(fields.U32());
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

void WriteProps(const std::string &path, const char *reduction, const char *mesh = "Head")
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << "PropertySection=3:" << mesh
                        << "\n PropertySet=Mesh\n  Polygon reduction=" << reduction << "\n";
}

// The unreduced mesh's triangles in texture space, one list per material.
using CCharts = std::map<uint32_t, std::vector<std::array<float, 6>>>;

CCharts ChartsOf(const CWrittenMesh &mesh)
{
    CCharts charts;
    for (uint32_t t = 0; t < mesh.Triangles && t < mesh.Materials.size(); ++t) {
        std::array<float, 6> corners{};
        for (int k = 0; k < 3; ++k) {
            const uint32_t i = mesh.TexIndex[t * 3 + k];
            corners[k * 2] = mesh.U[i];
            corners[k * 2 + 1] = mesh.V[i];
        }
        charts[mesh.Materials[t]].push_back(corners);
    }
    return charts;
}

// Whether (u, v) lies in one of the triangles, or within slack of one.
bool InChart(const std::vector<std::array<float, 6>> &chart, float u, float v, float slack)
{
    // A triangle drawn with one spot of the texture (or a line of it) has
    // no inside: there the point must lie on one of its sides.
    auto nearSide = [&](float u0, float v0, float u1, float v1) {
        const float du = u1 - u0, dv = v1 - v0, length2 = du * du + dv * dv;
        const float t =
            length2 > 0 ? std::clamp(((u - u0) * du + (v - v0) * dv) / length2, 0.0f, 1.0f) : 0.0f;
        return std::hypot(u0 + t * du - u, v0 + t * dv - v) <= slack;
    };
    for (const std::array<float, 6> &c : chart) {
        const float d = (c[3] - c[5]) * (c[0] - c[4]) + (c[4] - c[2]) * (c[1] - c[5]);
        if (std::fabs(d) < 1e-12f) {
            if (nearSide(c[0], c[1], c[2], c[3]) || nearSide(c[2], c[3], c[4], c[5]) ||
                nearSide(c[4], c[5], c[0], c[1]))
                return true;
            continue;
        }
        const float a = ((c[3] - c[5]) * (u - c[4]) + (c[4] - c[2]) * (v - c[5])) / d;
        const float b = ((c[5] - c[1]) * (u - c[4]) + (c[0] - c[4]) * (v - c[5])) / d;
        // Barycentric slack scaled to the triangle's size in texture space.
        const float size = std::max({std::fabs(c[0] - c[2]), std::fabs(c[0] - c[4]), std::fabs(c[1] - c[3]),
                                     std::fabs(c[1] - c[5]), 1e-6f});
        const float e = slack / size;
        if (a >= -e && b >= -e && 1 - a - b >= -e)
            return true;
    }
    return false;
}

// The viewer's picture of a reduced head against the unreduced one, inside
// the unreduced head's outline (less a margin, where the outline itself may
// move): the runs of three or more pixels that show the background or black
// where the head showed neither, and the peak signal-to-noise ratio.
struct CPictureDifference
{
    int Holes = 0;
    double Psnr = 0;
};

CPictureDifference ComparePictures(const QImage &reference, const QImage &reduced)
{
    CPictureDifference result;
    if (reference.size() != reduced.size() || reference.isNull())
        return {1 << 20, 0};
    const QRgb background = reference.pixel(1, 1);
    auto distance = [](QRgb a, QRgb b) {
        return std::max(
            {std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
    };
    auto dark = [](QRgb c) { return std::max({qRed(c), qGreen(c), qBlue(c)}); };
    const int w = reference.width(), h = reference.height(), margin = 3;
    std::vector<uint8_t> head(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            head[size_t(y) * w + x] = distance(reference.pixel(x, y), background) > 12;
    double squared = 0;
    int64_t count = 0;
    for (int y = margin; y < h - margin; ++y) {
        int run = 0;
        for (int x = margin; x < w - margin; ++x) {
            bool inside = true;
            for (int dy = -margin; dy <= margin && inside; ++dy)
                for (int dx = -margin; dx <= margin && inside; ++dx)
                    inside = head[size_t(y + dy) * w + x + dx] != 0;
            const QRgb was = reference.pixel(x, y), now = reduced.pixel(x, y);
            const bool hole =
                inside && ((distance(now, background) <= 12 && distance(was, background) > 40) ||
                           (dark(now) < 24 && dark(was) >= 64));
            run = hole ? run + 1 : 0;
            if (run == 3)
                ++result.Holes;
            if (!inside)
                continue;
            for (int shift : {16, 8, 0}) {
                const double d = double((was >> shift) & 0xFF) - double((now >> shift) & 0xFF);
                squared += d * d;
            }
            count += 3;
        }
    }
    result.Psnr = count == 0 || squared == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * count / squared);
    return result;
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

// The plug-in module loaded by its full path, as the program loads it, and
// its one exporter; the trials watch the viewer, so it opens.
void LoadModule(SMExportPlugInInfo &info)
{
    const ZModule &module = ZLoadModule();
    ASSERT_EQ(module.Error, "");
    info = module.Info;
    ZModuleProfile().WriteProfileInt("Exporter", "Viewer", 1);
}

// The first export asks for an author: a step that answers it.
bool AnswerAuthor()
{
    QWidget *prompt = ZFindWindow("DefaultAuthorDialog");
    if (!prompt)
        return false;
    prompt->findChild<QLineEdit *>("author")->setText("Ann Author");
    Button(prompt, "ok")->click();
    return true;
}

} // namespace

TEST(ReductionTrial, TheHeadLeavesAtItsLevelOfDetail)
{
    SMTempFolder home;
    ZTestApplication();
    SMExportPlugInInfo info{};
    ASSERT_NO_FATAL_FAILURE(LoadModule(info));
    SMScene scene;
    ZBuildHeadScene(scene, 8000);
    const std::vector<uint8_t> block = ZModelBlock(scene);
    ASSERT_FALSE(block.empty());
    const uint32_t whole = 2 * 10 * 16;
    const std::string props = (home.Path() / "config" / "smorvanta" / "props.set").string();
    // The first export asks for an author.
    ZStepper author(AnswerAuthor);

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
    int neckShown = -1;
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
            EXPECT_EQ(remaining->text().toStdString(), std::to_string(whole)) << "every polygon, while off";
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
        script.Add("the neck bone's page counts the reduced mesh's vertices", [&] {
            if (pageMissing)
                return true;
            auto *tree = dialog->findChild<QTreeWidget *>("tree");
            const auto items = tree->findItems("Neck", Qt::MatchExactly | Qt::MatchRecursive);
            EXPECT_EQ(items.size(), 1);
            if (items.isEmpty())
                return true;
            tree->scrollToItem(items.front());
            const QRect rect = tree->visualItemRect(items.front());
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier,
                              QPoint(rect.left() + 24, rect.center().y()));
            sheet->setCurrentIndex(1);
            EXPECT_EQ(sheet->tabText(1), "Bone");
            if (auto *vertices = OnPage<QLineEdit>(sheet, "boneVertices"))
                neckShown = vertices->text().toInt();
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
    {
        // The neck carries rings 8 and 9 (and the pole): its link is that
        // of a vertex of ring 9, and the page showed how many carry it.
        int32_t neck = -1;
        for (size_t v = 0; v < quarter.Heights.size() && v < quarter.BoneLinks.size() && neck == -1; ++v)
            if (std::fabs(quarter.Heights[v] - 1.1f * std::cos(3.14159265f * 0.9f)) < 1e-4f)
                neck = quarter.BoneLinks[v];
        const auto carried = std::count(quarter.BoneLinks.begin(), quarter.BoneLinks.end(), neck);
        EXPECT_NE(neck, -1);
        EXPECT_EQ(neckShown, int(carried)) << "the model's bone carries 33";
        EXPECT_LT(neckShown, 33);
    }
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

// The example head as the program hands it over: the face and the eyes,
// teeth and tongue in two materials, each with its own texture whose charts
// meet at seams. At every level each material keeps triangles, every
// written texture coordinate stays on its material's charts, and the
// viewer shows the head without holes or black strips.
TEST(ReductionTrial, TheExampleHeadKeepsItsTexturesAtEachLevel)
{
    SMTempFolder home;
    ZTestApplication();
    SMExportPlugInInfo info{};
    ASSERT_NO_FATAL_FAILURE(LoadModule(info));
    const std::vector<unsigned char> block = SMReadWholeFile(SMFixturePath("model/examplehead.sol"));
    ASSERT_FALSE(block.empty());
    const std::string props = (home.Path() / "config" / "smorvanta" / "props.set").string();
    ZStepper author(AnswerAuthor);
    struct Case
    {
        const char *Name;
        const char *Reduction;
        double Low, High;
    } cases[] = {{"whole", "0 0.5 1 1 0.1", 1.0, 1.0},
                 {"half", "1 0.5 1 1 0.1", 0.4, 0.6},
                 {"quarter", "1 0.75 1 1 0.1", 0.2, 0.35}};
    CWrittenMesh whole;
    CCharts charts;
    QImage unreduced;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        WriteProps(props, c.Reduction, "Geo_Head");
        const std::string out = home.File(std::string(c.Name) + ".zo");
        QImage picture, last;
        int same = 0;
        ZScript script;
        script.Add("idle with a settled viewer, then Save", [&] {
            QWidget *dialog = ZFindWindow("ExportDialog");
            QWidget *preview = ZFindWindow("PreviewDialog");
            if (!dialog || !IsIdle(dialog) || !preview)
                return false;
            // The render thread draws in its own time: the picture counts
            // once it stays the same for a while.
            const QImage now = preview->grab().toImage();
            same = now == last ? same + 1 : 0;
            last = now;
            if (same < 40)
                return false;
            picture = now;
            ZSaveScreenshot(preview, std::string("zentra-example-head-") + c.Name);
            Button(dialog, "save")->click();
            return true;
        });
        EXPECT_EQ(info.FExport(out.c_str(), block.data(), static_cast<uint32_t>(block.size())), 1);
        ASSERT_TRUE(script.IsDone()) << script.Waiting();
        const CWrittenMesh mesh = ReadHeadMesh(out);
        ASSERT_EQ(mesh.Materials.size(), mesh.Triangles);
        ASSERT_EQ(mesh.TexIndex.size(), size_t(mesh.Triangles) * 3);
        if (whole.Triangles == 0) {
            whole = mesh;
            charts = ChartsOf(mesh);
            unreduced = picture;
            EXPECT_GE(charts.size(), 2u);
            continue;
        }
        EXPECT_GE(mesh.Triangles, uint32_t(c.Low * whole.Triangles));
        EXPECT_LE(mesh.Triangles, uint32_t(c.High * whole.Triangles));
        std::map<uint32_t, int> kept;
        int strays = 0;
        for (uint32_t t = 0; t < mesh.Triangles; ++t) {
            const uint32_t material = mesh.Materials[t];
            ++kept[material];
            const auto chart = charts.find(material);
            ASSERT_NE(chart, charts.end()) << "material " << material;
            float cu = 0, cv = 0;
            for (int k = 0; k < 3; ++k) {
                const uint32_t i = mesh.TexIndex[t * 3 + k];
                ASSERT_LT(i, mesh.U.size());
                cu += mesh.U[i] / 3;
                cv += mesh.V[i] / 3;
                if (!InChart(chart->second, mesh.U[i], mesh.V[i], 1e-4f) && ++strays <= 5)
                    ADD_FAILURE() << "triangle " << t << " of material " << material << " has (" << mesh.U[i]
                                  << ", " << mesh.V[i] << ") off its charts";
            }
            // A triangle that joins two charts lies across the gap between
            // them; one that fills a small notch of an outline (the rim of
            // an eye or the lips) stays within a hundredth of the texture.
            if (!InChart(chart->second, cu, cv, 0.01f) && ++strays <= 5)
                ADD_FAILURE() << "triangle " << t << " of material " << material << " spans charts";
        }
        EXPECT_EQ(strays, 0);
        for (const auto &[material, triangles] : ChartsOf(whole)) {
            const int before = int(triangles.size());
            EXPECT_GE(kept[material], int(before * c.Low * 0.25))
                << "material " << material << " of " << before << " triangles";
        }
        const CPictureDifference difference = ComparePictures(unreduced, picture);
        EXPECT_EQ(difference.Holes, 0);
        EXPECT_GT(difference.Psnr, 18.0);
        std::printf("%s: %u triangles, %d holes, PSNR %.2f dB\n", c.Name, mesh.Triangles, difference.Holes,
                    difference.Psnr);
    }
}
