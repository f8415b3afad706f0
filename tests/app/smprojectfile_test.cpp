/*
 * Checks saving, loading, header reading and backup of project files, using real round trips and
 * files laid out byte by byte. The ProjectFile fixture fills the shared geometry with synthetic
 * data and builds one document with two generated photographs. HandMade() uses Builder to lay out
 * a file of a chosen format version, and Load() writes bytes to disk and reads them back as a
 * document. The tests then compare restored fields, patch bytes at known offsets, or check which
 * file contents survive. Work that needs a resource limit or could block runs in a forked child,
 * which reports through its exit code.
 */
#include "smprojectfile.h"

#include "smbitmap.h"
#include "smbody.h"
#include "smbodygenerator.h"
#include "smcamera.h"
#include "smenginestate.h"
#include "smfile.h"
#include "smfilehandler.h"
#include "smgeometry.h"
#include "smjpghandler.h"
#include "smmaterial.h"
#include "smmemorystream.h"
#include "smmorph.h"
#include "smplacement.h"
#include "smpolygonmesh.h"
#include "smscene.h"
#include "smshell.h"
#include "smsynthetichead.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Reads in binary mode, so the bytes compare exactly with what was saved. A file that cannot be
// opened gives an empty vector, not an error, so comparisons against non-empty content also catch
// a missing file.
Bytes ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the whole content of the file. The stream closes on return, so a following load or
// backup sees the bytes on disk.
void WriteAll(const std::string &path, const Bytes &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A photograph with a gradient, so that JPEG round trips are visible.
SMBitmap *Photo(int width, int height, uint32_t tint)
{
    // Red grows with x and green with y, while the tint goes into the low bits, the blue channel.
    // Because x stays below width, x * 255 / width stays below 255 and cannot spill into the next
    // channel: at width 96 the last column gives 95 * 255 / 96 = 252. The caller receives a raw
    // pointer to a new bitmap.
    SMBitmap *bitmap = new SMBitmap(width, height, 32);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            bitmap->SetPixel(x, y,
                             0xFF000000u | ((x * 255 / width) << 16) | ((y * 255 / height) << 8) | tint);
    return bitmap;
}

// Little-endian bytes of hand-made project files.
struct Builder
{
    // The payload collected so far, without the length field that File() puts in front.
    Bytes B;
    void U8(uint8_t v) { B.push_back(v); }
    void I16(int16_t v)
    {
        // Low byte first, so 20 becomes 14 00 in hex. The cast to unsigned before the shift avoids
        // shifting a negative value.
        U8(static_cast<uint8_t>(v));
        U8(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
    }
    void U32(uint32_t v)
    {
        // Shifts by 0, 8, 16 and 24 bits, so 0x01020003 is written as 03 00 02 01.
        for (int i = 0; i < 4; i++)
            U8(static_cast<uint8_t>(v >> (8 * i)));
    }
    void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
    void F32(float f)
    {
        // Copies the bit pattern and does not convert the value: 1.0f is stored as 0x3F800000, in
        // bytes 00 00 80 3F.
        uint32_t v;
        std::memcpy(&v, &f, 4);
        U32(v);
    }
    void Text(const std::string &s)
    {
        // A 16-bit byte count followed by the characters without a terminator, so "Title" takes 2
        // + 5 = 7 bytes. The count is in bytes, not characters.
        I16(static_cast<int16_t>(s.size()));
        B.insert(B.end(), s.begin(), s.end());
    }
    void Block(const Bytes &data)
    {
        // Ten bytes precede the data: two, then four, then the four-byte size at offset 6.
        // DamagedFilesGiveNoDocument relies on these offsets to reach the size and the first data
        // byte.
        I16(1);
        U32(0xFFFFFFFFu);
        U32(static_cast<uint32_t>(data.size()));
        B.insert(B.end(), data.begin(), data.end());
    }
    Bytes File() const
    {
        // The leading length counts what follows it and not its own four bytes, so it equals the
        // file size minus 4. A second Builder is used so that the collected payload stays
        // unchanged.
        Builder f;
        f.U32(static_cast<uint32_t>(B.size()));
        f.B.insert(f.B.end(), B.begin(), B.end());
        return f.B;
    }
};

// Gives the bytes of a small encoded photograph for use inside Block(). The bitmap is brought to
// 24 bits before encoding, and the bytes are copied out while the memory stream still exists.
Bytes Jpeg(int width, int height)
{
    std::unique_ptr<SMBitmap> bitmap(Photo(width, height, 0x40));
    bitmap->SetBitsPerPixel(24);
    SMMemoryStream memory;
    SMJPGHandler handler;
    EXPECT_EQ(handler.SaveToStream(&memory, bitmap.get(), 100), SM_OK);
    return Bytes(memory.GetData(), memory.GetData() + memory.GetSize());
}

// Gives each test its own temporary folder and a fresh document with a front photograph of 96x128
// and a side photograph of 80x120. The geometry is process-wide state, so SetUp() installs it
// before a body is copied from it, and TearDown() clears it again for the next test.
class ProjectFile : public ::testing::Test
{
  protected:
    SMSavedEngineState EngineState;
    void SetUp() override
    {
        ASSERT_TRUE(SMInstallSyntheticGeometry(Folder.Path().string() + "/"));
        Generator.reset(SMBodyGenerator::Create(new SMBody(*SMGetGeometry().GetBody(1)), nullptr,
                                                Photo(96, 128, 0x20), Photo(80, 120, 0x80)));
        ASSERT_TRUE(Generator);
        Generator->SetUseSideImage(true);
    }
    void TearDown() override
    {
        // The document goes first, so that it does not outlive the shared geometry its body was
        // copied from.
        Generator.reset();
        SMGetGeometry().Clear();
    }

    // A hand-made file of the version, fields as that version holds them.
    Bytes HandMade(int16_t version, bool side = true)
    {
        // Fields are appended strictly in file order, because the format has no tags and a reader
        // finds a field by position alone. Each version test below adds the fields that appear
        // from that version on; leaving one out shifts whatever follows it.
        Builder b;
        b.Text("Orvanta\n");
        b.I16(version);
        if (version >= 14) {
            b.Text("Orvanta");
            b.U32(0x01020003);
        }
        if (version >= 15)
            b.U8(0);
        SMMemoryStream body;
        // The body comes from the real serializer, so its size is not fixed here. Tests that patch
        // bytes behind it must measure it the same way.
        Generator->GetBody()->SaveToStream(&body);
        b.B.insert(b.B.end(), body.GetData(), body.GetData() + body.GetSize());
        // Three flag bytes follow the body directly. The second says whether a side photograph
        // block follows the front one, so it has to agree with the conditional block below.
        b.U8(1);
        b.U8(side ? 1 : 0);
        b.U8(1);
        b.Block(Jpeg(64, 48));
        if (side)
            b.Block(Jpeg(40, 48));
        for (const char *text : {"Title", "Category", "Author", "Company", "Comments"})
            b.Text(text);
        // Two head boxes, each as minimum x and y, then maximum x and y. The last number, 44, is
        // therefore what the version test expects in GetHeadBox(1)->FMax.y.
        for (float f : {10.f, 12.f, 50.f, 40.f, 5.f, 6.f, 30.f, 44.f})
            b.F32(f);
        b.F32(0.4f);
        b.F32(0.2f);
        b.U8(1);
        b.I32(1);
        b.I32(2);
        b.U8(side ? 1 : 0);
        b.I32(1);
        b.U8(0);
        b.F32(1);
        b.F32(2);
        b.F32(3);
        b.I16(1);
        b.F32(0.1f);
        b.F32(0.2f);
        b.F32(0.3f);
        b.F32(1.5f);
        if (version >= 11)
            b.U8(0);
        if (version >= 12)
            b.I32(SMBODY_SOURCE_SIDE);
        if (version >= 13)
            b.U8(0);
        if (version >= 16) {
            b.Text("front.jpg");
            b.Text("side.jpg");
        }
        if (version >= 17) {
            // Two morph entries, stored by name and weight. The first takes its name from the
            // installed geometry and must end up with weight 0.75; the second names a morph that
            // does not exist, which must not make the load fail.
            b.U32(2);
            b.Text(SMGetGeometry().FDefaultMeshMorphs->GetFrame(0)->GetName().c_str());
            b.F32(0.75f);
            b.Text("NoSuchTarget");
            b.F32(0.5f);
        }
        if (version >= 18) {
            b.U8(1);
            for (float f : {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.25f})
                b.F32(f);
            b.I32(1);
        }
        if (version >= 19)
            b.F32(0.6f);
        if (version >= 20) {
            b.U32(0);
            b.U32(1);
            // Record 0 carries no fields; record 1 its twenty.
            b.U8(1);
            b.I32(300);
            b.I32(256);
            b.U8(0);
            b.U8(0);
            b.I32(0);
            b.U8(0);
            b.U8(0);
            b.F32(1);
            b.U32(0);
            for (float f : {1.f, 1.f, 1.f, 0.f, 0.f, 0.f})
                b.F32(f);
            for (int f : {1, 1, 1, 0})
                b.U8(static_cast<uint8_t>(f));
        }
        return b.File();
    }

    // Goes through a real file, since SMLoadProject takes a path. The local pointer starts as null
    // and its final value replaces whatever the caller held, so after a failed load an empty
    // result shows that no document was handed out. The previous document is deleted in the same
    // step.
    int Load(const Bytes &bytes, std::unique_ptr<SMBodyGenerator> &out, SMString *message = nullptr)
    {
        std::string path = Folder.File("in.orv");
        WriteAll(path, bytes);
        SMBodyGenerator *generator = nullptr;
        int result = SMLoadProject(path.c_str(), generator, message);
        out.reset(generator);
        return result;
    }

    SMTempFolder Folder;
    std::unique_ptr<SMBodyGenerator> Generator;
};

TEST_F(ProjectFile, RoundTripRestoresEveryField)
{
    SMBodyGenerator &g = *Generator;
    // The last text has letters outside ASCII, so its byte count is larger than its character
    // count; a length counted in characters would cut it short.
    const char *texts[5] = {"Portrait", "People", "Ada", "Ada & Co", "Ünïcode comment"};
    for (int i = 0; i < 5; i++)
        g.FProjectInfo[i] = texts[i];
    g.SetHeadBox(0, SMBox2({10, 20}, {80, 110}));
    g.SetHeadBox(1, SMBox2({5, 15}, {70, 100}));
    g.SetBlend(0.45f, 0.25f);
    g.SetBlendImages(true);
    g.SetPointVisibility(0, 2);
    g.SetPointVisibility(1, 1);
    g.SetMeshLevel(1);
    g.SetStepFlag(false);
    g.GetCamera()->SetPosition(SMVector3(1, 2, 3));
    g.GetCamera()->SetRotation(0.1f, 0.2f, 0.3f);
    g.GetCamera()->SetZoom(1.25f);
    // Freehand mode goes together with the edited texture coordinate below, which is checked again
    // after loading. The values 0.125 and 0.875 are exact in binary, so they can be compared
    // without a tolerance.
    g.SetFreehandModelling(true);
    SMPolygonMesh *head = g.GetHeadMesh();
    SMUV uv;
    uv.u = 0.125f;
    uv.v = 0.875f;
    head->GetPolygon(3)->SetUV(1, 1, uv);
    g.SetGeometrySource(SMBODY_SOURCE_BLEND);
    SMScene *scene = g.GetScene();
    SMBackground *background = new SMBackground(scene);
    SMTexture *texture = new SMTexture(scene);
    texture->SetBitmap(Photo(32, 16, 0xC0));
    background->SetMaterial(new SMMaterial(scene, texture));
    background->SetVisible(1);
    g.SetFrontImageName("front.jpg");
    g.SetSideImageName("side.jpg");
    // Only frame 1 gets a weight. Frame 0 is later expected to be 0, which shows that weights
    // return to the right frame.
    g.GetTemplateHeadMorphs()->GetFrame(1)->FWeight = 0.5f;
    g.SetGlassesVisible(true);
    g.GetGlassesFrameMaterial()->SetDiffuse(0.1f, 0.2f, 0.3f);
    g.GetGlassesLensMaterial()->SetDiffuse(0.4f, 0.5f, 0.6f);
    g.GetGlassesLensMaterial()->SetTransparency(0.3f);
    g.SetGlassesStyle(1);
    g.SetImageOpacity(0.7f);
    g.FPhotoAdjustments[1].Value1 = 77;
    g.FPhotoAdjustments[1].Offset[2] = 2.5f;

    std::string path = Folder.File("project.orv");
    ASSERT_EQ(SMSaveProject(path.c_str(), &g), SM_OK);
    Bytes saved = ReadAll(path);
    ASSERT_GT(saved.size(), 30u);
    // Fixed header.
    EXPECT_EQ(saved[0] | saved[1] << 8 | saved[2] << 16 | saved[3] << 24, static_cast<int>(saved.size() - 4));
    // The text starts at offset 6, behind the four-byte length and a two-byte count, and its eight
    // characters end at 13. That puts the format version at 14, the second count at 16, the
    // program name at 18, the program version at 25 and one more byte at 29, so the body begins at
    // 30.
    EXPECT_EQ(std::string(saved.begin() + 6, saved.begin() + 14), "Orvanta\n");
    EXPECT_EQ(saved[14], 20);
    EXPECT_EQ(std::string(saved.begin() + 18, saved.begin() + 25), "Orvanta");
    EXPECT_EQ(saved[25] | saved[26] << 8 | saved[27] << 16 | saved[28] << 24, 0x01000025);
    EXPECT_EQ(saved[29], 0);

    SMBodyGenerator *loaded = nullptr;
    ASSERT_EQ(SMLoadProject(path.c_str(), loaded, nullptr), SM_OK);
    std::unique_ptr<SMBodyGenerator> r(loaded);
    // Loading sets the title to the path and must leave the document unmodified, although many of
    // its fields were just assigned.
    EXPECT_EQ(r->GetTitle(), path.c_str());
    EXPECT_FALSE(r->IsModified());
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(r->FProjectInfo[i], texts[i]);
    EXPECT_EQ(r->GetHeadBox(0)->FMin.x, 10);
    EXPECT_EQ(r->GetHeadBox(1)->FMax.y, 100);
    EXPECT_FLOAT_EQ(r->GetBlendPosition(), 0.45f);
    EXPECT_FLOAT_EQ(r->GetBlendWidth(), 0.25f);
    EXPECT_TRUE(r->GetBlendImages());
    EXPECT_EQ(r->GetPointVisibility(0), 2);
    EXPECT_EQ(r->GetPointVisibility(1), 1);
    EXPECT_TRUE(r->GetUseSideImage());
    EXPECT_EQ(r->GetMeshLevel(), 1);
    EXPECT_FALSE(r->GetStepFlag());
    EXPECT_EQ(r->GetCamera()->GetPosition()[2], 3);
    EXPECT_FLOAT_EQ(r->GetCamera()->GetRotation().y, 0.2f);
    EXPECT_FLOAT_EQ(r->GetCamera()->GetZoom(), g.GetCamera()->GetZoom());
    EXPECT_TRUE(r->GetFreehandModelling());
    EXPECT_EQ(r->GetHeadMesh()->GetPolygon(3)->GetUV(1, 1)->v, 0.875f);
    EXPECT_EQ(r->GetGeometrySource(), SMBODY_SOURCE_BLEND);
    ASSERT_EQ(r->GetScene()->GetBackgroundCount(), 1);
    EXPECT_EQ(r->GetScene()->GetBackground(0)->GetVisible(), 1);
    EXPECT_EQ(r->GetScene()->GetBackground(0)->GetMaterial()->GetTexture()->GetBitmap()->GetWidth(), 32);
    EXPECT_EQ(r->GetFrontImageName(), "front.jpg");
    EXPECT_EQ(r->GetSideImageName(), "side.jpg");
    EXPECT_EQ(r->GetTemplateHeadMorphs()->GetFrame(1)->FWeight, 0.5f);
    EXPECT_EQ(r->GetTemplateHeadMorphs()->GetFrame(0)->FWeight, 0.0f);
    EXPECT_TRUE(r->GetGlassesVisible());
    EXPECT_FLOAT_EQ(r->GetGlassesFrameMaterial()->GetDiffuse()[2], 0.3f);
    EXPECT_FLOAT_EQ(r->GetGlassesLensMaterial()->GetDiffuse()[0], 0.4f);
    EXPECT_NEAR(r->GetGlassesLensMaterial()->GetTransparency(), 0.3f, 1e-6);
    EXPECT_EQ(r->GetGlassesStyle(), 1);
    EXPECT_FLOAT_EQ(r->GetImageOpacity(), 0.7f);
    EXPECT_EQ(r->FPhotoAdjustments[1].Value1, 77);
    EXPECT_EQ(r->FPhotoAdjustments[1].Offset[2], 2.5f);
    // Photograph 0 was not adjusted in this test, so it must come back with its starting value and
    // not with the 77 given to photograph 1.
    EXPECT_EQ(r->FPhotoAdjustments[0].Value1, 256);
    ASSERT_TRUE(r->GetImage(0) && r->GetImage(1));
    EXPECT_EQ(r->GetImage(0)->GetWidth(), 96);
    EXPECT_EQ(r->GetImage(1)->GetHeight(), 120);
    EXPECT_EQ(r->GetBody()->GetPartCount(), g.GetBody()->GetPartCount());

    // Saving the unchanged document again keeps the photographs' bytes; a
    // changed photograph is compressed afresh.
    auto holds = [](const Bytes &file, const Bytes &part) {
        // An empty sequence is found in every file, so the emptiness check keeps a lost photograph
        // from passing as a kept one.
        return !part.empty() && std::search(file.begin(), file.end(), part.begin(), part.end()) != file.end();
    };
    // Copied by value, so the comparison bytes stay as loaded while the document is edited and
    // saved again below.
    const Bytes front = r->FStoredPhotos[0].Jpeg, side = r->FStoredPhotos[1].Jpeg;
    ASSERT_TRUE(holds(saved, front) && holds(saved, side));
    std::string again = Folder.File("again.orv");
    ASSERT_EQ(SMSaveProject(again.c_str(), r.get()), SM_OK);
    EXPECT_TRUE(holds(ReadAll(again), front));
    EXPECT_TRUE(holds(ReadAll(again), side));
    // One pixel of the front photograph changes. The next save must drop the old front bytes yet
    // still carry the side bytes, so the decision is made per photograph.
    r->GetImage(0)->SetPixel(5, 5, 0xFF123456u);
    ASSERT_EQ(SMSaveProject(again.c_str(), r.get()), SM_OK);
    EXPECT_FALSE(holds(ReadAll(again), front));
    EXPECT_TRUE(holds(ReadAll(again), side));
}

TEST_F(ProjectFile, UnchangedPhotographsAreRecognisedPixelByPixel)
{
    // Widths with and without a remainder past whole groups of eight pixels.
    struct Edit
    {
        const char *Name;
        std::function<void(SMBitmap &)> Apply;
        bool Kept;
    };
    // Kept tells whether the stored JPEG bytes must reappear after the edit. Alpha alone does not
    // count, as a JPEG holds no alpha. The first and last pixel edits flip one lowest colour bit,
    // the smallest change there is. The swap leaves the same set of pixel values in other places,
    // so a check that ignores position, such as a plain sum, would miss it.
    const Edit edits[] = {
        {"none", [](SMBitmap &) {}, true},
        {"alpha only", [](SMBitmap &b) { b.SetPixelAlpha(b.GetWidth() - 1, 3, 0x11); }, true},
        {"first pixel", [](SMBitmap &b) { b.SetPixel(0, 0, b.GetPixel(0, 0) ^ 0x000100u); }, false},
        {"last pixel",
         [](SMBitmap &b) {
             const int x = b.GetWidth() - 1, y = b.GetHeight() - 1;
             b.SetPixel(x, y, b.GetPixel(x, y) ^ 0x010000u);
         },
         false},
        {"two swapped",
         [](SMBitmap &b) {
             const uint32_t a = b.GetPixel(1, 2), c = b.GetPixel(2, 1);
             b.SetPixel(1, 2, c);
             b.SetPixel(2, 1, a);
         },
         false},
    };
    // 64 is eight whole groups of eight, 61 is seven groups and 5 pixels, and 13 is one group and
    // 5. At width 61 the last column is 60, past the 56 grouped pixels, so the alpha and last
    // pixel edits land in the remainder.
    for (int width : {64, 61, 13}) {
        std::unique_ptr<SMBodyGenerator> made(SMBodyGenerator::Create(
            new SMBody(*SMGetGeometry().GetBody(1)), nullptr, Photo(width, 40, 0x30), nullptr));
        ASSERT_TRUE(made);
        const std::string first = Folder.File("first.orv");
        ASSERT_EQ(SMSaveProject(first.c_str(), made.get()), SM_OK);
        for (const Edit &edit : edits) {
            std::unique_ptr<SMBodyGenerator> r;
            // Every edit starts from a fresh load of the first file, so edits do not add up.
            ASSERT_EQ(Load(ReadAll(first), r), SM_OK);
            const Bytes stored = r->FStoredPhotos[0].Jpeg;
            ASSERT_FALSE(stored.empty());
            edit.Apply(*r->GetImage(0));
            const std::string again = Folder.File("again.orv");
            ASSERT_EQ(SMSaveProject(again.c_str(), r.get()), SM_OK);
            const Bytes file = ReadAll(again);
            EXPECT_EQ(std::search(file.begin(), file.end(), stored.begin(), stored.end()) != file.end(),
                      edit.Kept)
                << width << " " << edit.Name;
        }
    }
}

TEST_F(ProjectFile, DocumentWithoutSidePhotographOrBackground)
{
    // The generator still holds the side photograph; only the flag is off. The flag must survive
    // the round trip, and no background may appear out of nowhere.
    Generator->SetUseSideImage(false);
    std::string path = Folder.File("front.orv");
    ASSERT_EQ(SMSaveProject(path.c_str(), Generator.get()), SM_OK);
    std::unique_ptr<SMBodyGenerator> r;
    ASSERT_EQ(Load(ReadAll(path), r), SM_OK);
    EXPECT_FALSE(r->GetUseSideImage());
    EXPECT_EQ(r->GetScene()->GetBackgroundCount(), 0);
}

TEST_F(ProjectFile, OlderVersionsKeepNewDocumentValues)
{
    struct Case
    {
        int16_t Version;
        int Result;
    };
    for (Case c : {Case{9, SM_ERROR_CORRUPT}, Case{10, SM_OK}, Case{12, SM_OK}, Case{14, SM_OK},
                   Case{15, SM_OK}, Case{17, SM_OK}, Case{19, SM_OK}}) {
        SCOPED_TRACE(c.Version);
        std::unique_ptr<SMBodyGenerator> r;
        ASSERT_EQ(Load(HandMade(c.Version), r), c.Result);
        if (c.Result != SM_OK) {
            EXPECT_FALSE(r);
            continue;
        }
        // The five texts are stored as title, category, author, company and comments, so index 3
        // is the company.
        EXPECT_EQ(r->FProjectInfo[3], "Company");
        EXPECT_EQ(r->GetHeadBox(1)->FMax.y, 44);
        EXPECT_EQ(r->GetPointVisibility(1), 2);
        EXPECT_FLOAT_EQ(r->GetCamera()->GetRotation().z, 0.3f);
        EXPECT_EQ(r->GetGeometrySource(), c.Version >= 12 ? SMBODY_SOURCE_SIDE : SMBODY_SOURCE_AVERAGE);
        EXPECT_STREQ(r->GetFrontImageName().c_str(), c.Version >= 16 ? "front.jpg" : "");
        EXPECT_EQ(r->GetTemplateHeadMorphs()->GetFrame(0)->FWeight, c.Version >= 17 ? 0.75f : 0.0f);
        EXPECT_EQ(r->GetGlassesVisible(), c.Version >= 18);
        EXPECT_FLOAT_EQ(r->GetImageOpacity(), c.Version >= 19 ? 0.6f : 1.0f);
    }
}

TEST_F(ProjectFile, HeaderFailures)
{
    std::unique_ptr<SMBodyGenerator> r;
    // 13 bytes are one short of the length field and the first text, which take 4 + 2 + 8 = 14, so
    // reading runs out. The next array has all 14 with a correct length of 10, but one wrong
    // letter, and so gives a different error.
    EXPECT_EQ(Load(Bytes(13, 'O'), r), SM_ERROR_READ);
    Bytes wrong = {10, 0, 0, 0, 8, 0, 'O', 'r', 'v', 'a', 'n', 't', 'x', '\n'};
    EXPECT_EQ(Load(wrong, r), SM_ERROR_NOT_RECOGNISED);
    EXPECT_FALSE(r);

    // A newer file names the program version that wrote it.
    Bytes newer = HandMade(20);
    // Offset 14 is the low byte of the format version, so 20 becomes 21. The rest of the header
    // still parses, and the program version 0x01020003 appears in the message as 1.2.3: top byte,
    // next byte, low 16 bits.
    newer[14] = 21;
    SMString message;
    EXPECT_EQ(Load(newer, r, &message), SM_ERROR_UNSUPPORTED);
    EXPECT_FALSE(r);
    EXPECT_STREQ(message.c_str(),
                 "This project requires a newer version of Orvanta.\n(It was created with version 1.2.3)");

    // The header alone, with its program fields.
    Bytes v20 = HandMade(20);
    SMMemoryStream payload;
    // SMReadProjectHeader starts behind the length field, so the first four bytes are left out.
    // Writing leaves the stream at its end, hence the return to position 0 before reading.
    payload.Write(v20.data() + 4, static_cast<int32_t>(v20.size() - 4));
    payload.SetPosition(0);
    SMProjectHeader header;
    EXPECT_EQ(SMReadProjectHeader(&payload, header, true), SM_OK);
    EXPECT_EQ(header.FormatVersion, 20);
    EXPECT_EQ(header.ProgramVersion, 0x01020003u);
    EXPECT_EQ(header.Preview, nullptr);
}

TEST_F(ProjectFile, DamagedFilesGiveNoDocument)
{
    Bytes good = HandMade(20);
    std::unique_ptr<SMBodyGenerator> r;
    // The undamaged file has to load first; otherwise the failures below would prove nothing.
    ASSERT_EQ(Load(good, r), SM_OK);

    // Every truncation fails cleanly, with the length field kept honest or not.
    for (size_t size = 14; size < good.size(); size += 1 + size / 16) {
        Bytes cut(good.begin(), good.begin() + static_cast<long>(size));
        EXPECT_NE(Load(cut, r), SM_OK) << size;
        EXPECT_FALSE(r);
        uint32_t length = static_cast<uint32_t>(size - 4);
        for (int i = 0; i < 4; i++)
            cut[i] = static_cast<uint8_t>(length >> (8 * i));
        EXPECT_NE(Load(cut, r), SM_OK) << size;
        EXPECT_FALSE(r);
    }

    struct Case
    {
        const char *Name;
        std::function<void(Bytes &)> Damage;
        int Result;
    };
    // Offsets behind the header (30 bytes) and the body block.
    SMMemoryStream body;
    Generator->GetBody()->SaveToStream(&body);
    // Position of the three flag bytes. The first photo block starts at flags + 3, its size field
    // 6 bytes further and its data 10 bytes further. Adding 3 to the size field reaches the
    // highest byte, so 0x7F there claims roughly 2 GB.
    const size_t flags = 30 + static_cast<size_t>(body.GetSize());
    std::vector<Case> cases = {
        {"front flag 0", [&](Bytes &b) { b[flags] = 0; }, SM_ERROR_CORRUPT},
        {"length beyond the file", [](Bytes &b) { b[3] = 0x40; }, SM_ERROR_UNEXPECTED_EOF},
        {"huge photo block", [&](Bytes &b) { b[flags + 3 + 6 + 3] = 0x7F; }, SM_ERROR_UNEXPECTED_EOF},
        {"not a JPEG", [&](Bytes &b) { b[flags + 3 + 10] ^= 0xFF; }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes damaged = good;
        c.Damage(damaged);
        int result = Load(damaged, r);
        if (c.Result)
            EXPECT_EQ(result, c.Result);
        else
            EXPECT_NE(result, SM_OK);
        EXPECT_FALSE(r);
    }
}

TEST_F(ProjectFile, FreehandCoordinatesMustMatchTheHead)
{
    Generator->SetFreehandModelling(true);
    SMMemoryStream memory;
    ASSERT_EQ(SMWriteProject(&memory, Generator.get()), SM_OK);
    Bytes bytes(memory.GetData(), memory.GetData() + memory.GetSize());
    // Find the polygon count behind the freehand flag: the head's count.
    uint32_t count = static_cast<uint32_t>(Generator->GetHeadMesh()->GetPolygonCount());
    size_t at = 0;
    // Scans from behind the 30-byte header for a byte 1 followed by the count in little-endian
    // order. The bound keeps i + 4 inside the data, and since a hit gives at least 31, 0 can stand
    // for not found.
    for (size_t i = 30; i + 5 < bytes.size(); i++) {
        if (bytes[i] == 1 && (bytes[i + 1] | bytes[i + 2] << 8 | bytes[i + 3] << 16 | bytes[i + 4] << 24) ==
                                 static_cast<int>(count)) {
            at = i + 1;
            break;
        }
    }
    ASSERT_NE(at, 0u);
    std::unique_ptr<SMBodyGenerator> r;
    ASSERT_EQ(Load(bytes, r), SM_OK);
    // Changes the lowest byte of the count and nothing else. If that byte was 0 it wraps to 255,
    // and the count differs from the head's in that case too.
    bytes[at] = static_cast<uint8_t>(count - 1);
    EXPECT_EQ(Load(bytes, r), SM_ERROR_CORRUPT);
    EXPECT_FALSE(r);
}

TEST_F(ProjectFile, FailedSaveKeepsTheOldFile)
{
    std::string path = Folder.File("keep.orv");
    Bytes old = {1, 2, 3, 4};
    WriteAll(path, old);
    // Refused when read-only.
    chmod(path.c_str(), 0444);
    // Root may write in spite of mode 0444, so the refusal can be checked only where access()
    // confirms that the file is not writable.
    if (access(path.c_str(), W_OK) != 0) {
        EXPECT_NE(SMSaveProject(path.c_str(), Generator.get()), SM_OK);
        EXPECT_EQ(ReadAll(path), old);
    }
    chmod(path.c_str(), 0644);

    // A file-size limit in a child process: the save fails and the old
    // file stays byte for byte.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Without this, the first write past the limit would kill the child by signal; ignored,
        // the write fails with an error that the save has to report. The limit of 2000 bytes holds
        // for the child alone. _exit() leaves without running destructors, which would otherwise
        // delete the temporary folder the parent still needs.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {2000, 2000};
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(SMSaveProject(path.c_str(), Generator.get()) == SM_OK ? 0 : 3);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(ReadAll(path), old);
    // A name that continues after "keep.orv." would be a partial file left beside the project by
    // the failed save.
    for (const auto &entry : std::filesystem::directory_iterator(Folder.Path()))
        EXPECT_EQ(entry.path().filename().string().find("keep.orv."), std::string::npos) << entry.path();
}

TEST_F(ProjectFile, BackupCopiesAndNeverDestroysItsSource)
{
    std::string path = Folder.File("p.orv"), backup = Folder.File("p.bak");
    Bytes content = {9, 8, 7, 6, 5};
    WriteAll(path, content);
    EXPECT_EQ(SMBackupProject(path.c_str(), backup.c_str()), SM_OK);
    EXPECT_EQ(ReadAll(backup), content);
    // Backing up a ".bak" project onto itself leaves it whole.
    EXPECT_EQ(SMBackupProject(backup.c_str(), backup.c_str()), SM_OK);
    EXPECT_EQ(ReadAll(backup), content);
    // A project that does not exist yet has nothing to back up, and this counts as success.
    EXPECT_EQ(SMBackupProject(Folder.File("none.orv").c_str(), backup.c_str()), SM_OK);
}

TEST_F(ProjectFile, TheBackupFollowsLinksAsTheSaveDoes)
{
    // In a shared sticky folder a link that another user planted is not
    // followed by the save, whatever the kernel's own setting; the backup,
    // which would leave a copy of the link's target beside it, reads
    // through it no more than the save writes through it.
    if (geteuid() != 0)
        GTEST_SKIP() << "handing a link to another user needs root";
    // Plain numeric owners are enough, since root can give a file to an id that has no account.
    constexpr uid_t OTHER = 4242;
    constexpr uid_t FOLDER_OWNER = 4343;
    struct Case
    {
        const char *Name;
        mode_t FolderMode;
        uid_t LinkOwner;
        bool Followed;
    };
    const Case cases[] = {
        {"another user's link in a shared sticky folder", 01777, OTHER, false},
        {"our own link there", 01777, geteuid(), true},
        {"the folder owner's link", 01777, FOLDER_OWNER, true},
        {"another user's link without the sticky bit", 0777, OTHER, true},
    };
    const Bytes secret = {'s', 'e', 'c', 'r', 'e', 't'};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        SMTempFolder folder;
        const std::string victim = folder.File("private.orv");
        WriteAll(victim, secret);
        // Modes are set with chmod() because the umask may reduce those given at creation.
        ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
        const std::string shared = folder.File("shared");
        std::filesystem::create_directory(shared);
        ASSERT_EQ(chmod(shared.c_str(), c.FolderMode), 0);
        ASSERT_EQ(chown(shared.c_str(), FOLDER_OWNER, 0), 0);
        const std::string link = shared + "/planted.orv";
        const std::string backup = shared + "/planted.bak";
        std::filesystem::create_symlink(victim, link);
        // lchown() changes the owner of the link itself; chown() would follow it and change the
        // target.
        ASSERT_EQ(lchown(link.c_str(), c.LinkOwner, 0), 0);
        // The backup reports success even when it declines to follow the link, so the existence of
        // the copy is what tells the cases apart. It has to run before the save, because a
        // followed save overwrites the target whose old content the backup is compared with.
        EXPECT_EQ(SMBackupProject(link.c_str(), backup.c_str()), SM_OK);
        EXPECT_EQ(std::filesystem::exists(backup), c.Followed);
        if (c.Followed) {
            EXPECT_EQ(ReadAll(backup), secret);
        }
        EXPECT_EQ(SMSaveProject(link.c_str(), Generator.get()) == SM_OK, c.Followed);
        EXPECT_EQ(ReadAll(victim) == secret, !c.Followed);
    }
}

TEST_F(ProjectFile, ANewBackupHasTheProjectsModeAndAPipeHasNone)
{
    Bytes content = {1, 2, 3};
    for (mode_t mode : {0600, 0640, 0664}) {
        std::string path = Folder.File("m.orv"), backup = Folder.File("m.bak");
        // Without an old backup the mode must come from the project. Under a common umask of 022 a
        // plainly created file could not get 0664, so that case shows the mode is set regardless
        // of the umask.
        std::filesystem::remove(backup);
        WriteAll(path, content);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        EXPECT_EQ(SMBackupProject(path.c_str(), backup.c_str()), SM_OK);
        struct stat info;
        ASSERT_EQ(stat(backup.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, mode) << std::oct << mode;
        EXPECT_EQ(ReadAll(backup), content);
    }
    // An existing backup keeps its own mode.
    std::string path = Folder.File("m.orv"), backup = Folder.File("m.bak");
    ASSERT_EQ(chmod(backup.c_str(), 0660), 0);
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    EXPECT_EQ(SMBackupProject(path.c_str(), backup.c_str()), SM_OK);
    struct stat info;
    ASSERT_EQ(stat(backup.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0660u);

    // A named pipe has nothing to back up, and reading it would wait for a
    // writer.
    std::string pipe = Folder.File("pipe.orv");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // Runs in a child so that a blocked call cannot hang the test: the alarm would end the child
    // by signal and WIFEXITED would be false. Exit code 3 means the backup reported an error, 4
    // that the save did not give SM_ERROR_CREATE.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(60); // a guard only: the call must return at once
        if (SMBackupProject(pipe.c_str(), Folder.File("pipe.bak").c_str()) != SM_OK)
            _exit(3);
        // Nor is the project saved onto it.
        _exit(SMSaveProject(pipe.c_str(), Generator.get()) == SM_ERROR_CREATE ? 0 : 4);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(std::filesystem::exists(Folder.File("pipe.bak")));
}

// Runs a command and gives its standard output.
std::string RunCommand(const std::string &command)
{
    // A command that exits with an error has "FAILED:" put before its output, so callers can
    // detect it and still print what it said. If the pipe cannot be opened, the result is empty.
    std::string output;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        output.append(buffer, n);
    return pclose(pipe) == 0 ? output : "FAILED:" + output;
}

TEST_F(ProjectFile, IndependentParserAcceptsTheFile)
{
    if (std::system("command -v python3 >/dev/null && command -v convert >/dev/null && command -v identify "
                    ">/dev/null") != 0)
        GTEST_SKIP() << "needs python3 and ImageMagick";
    const std::string dir = Folder.Path().string();
    ASSERT_EQ(std::system(("convert -size 320x240 gradient:red-blue " + dir +
                           "/front.jpg && convert -size 200x240 "
                           "gradient:green-yellow " +
                           dir + "/side.jpg")
                              .c_str()),
              0);
    // The raw pointer leaves the unique_ptr because Create() takes plain pointers. The bitmaps are
    // brought to 32 bits first, the same depth that Photo() produces.
    auto load = [&](const char *name) {
        auto bitmap = std::make_unique<SMBitmap>();
        SMFile file;
        SMJPGHandler handler;
        EXPECT_TRUE(file.Open((dir + "/" + name).c_str(), "rb"));
        EXPECT_EQ(handler.LoadFromStream(&file, bitmap.get()), SM_OK);
        bitmap->SetBitsPerPixel(32);
        return bitmap.release();
    };
    SMBitmap *front = load("front.jpg");
    SMBitmap *side = load("side.jpg");
    Generator.reset(SMBodyGenerator::Create(new SMBody(*SMGetGeometry().GetBody(0)), nullptr, front, side));
    ASSERT_TRUE(Generator);
    Generator->SetUseSideImage(true);
    Generator->FProjectInfo[2] = "Ada";
    Generator->SetFreehandModelling(true);
    SMPolygonMesh *head = Generator->GetHeadMesh();
    // The script receives the polygon count and the total number of corners from the live mesh, so
    // it can compare its own reading of the freehand section with them.
    int corners = 0;
    for (int i = 0; i < head->GetPolygonCount(); i++)
        corners += head->GetPolygon(i)->GetCornerCount();
    std::string path = dir + "/check.orv";
    ASSERT_EQ(SMSaveProject(path.c_str(), Generator.get()), SM_OK);

    std::string script = std::string(SM_TEST_SOURCE_DIR) + "/tests/app/orvcheck.py";
    std::string out =
        RunCommand("python3 " + script + " " + path + " " + dir + " " +
                   std::to_string(head->GetPolygonCount()) + " " + std::to_string(corners) + " 2>&1");
    // rfind() with position 0 tests only the start of the text. Standard error is merged into the
    // output, so a Python traceback shows up in the failure message.
    EXPECT_EQ(out.rfind("FAILED:", 0), std::string::npos) << out;
    EXPECT_NE(out.find("author: Ada"), std::string::npos) << out;
    // Hides the function Photo() for the rest of this test.
    struct Photo
    {
        const char *File;
        const char *Size;
    };
    for (Photo p : {Photo{"photo0.jpg", "320 240"}, Photo{"photo1.jpg", "200 240"}}) {
        std::string info = RunCommand("identify -format '%w %h %Q %[interlace]' " + dir + "/" + p.File);
        SCOPED_TRACE(info);
        EXPECT_EQ(info.rfind(p.Size, 0), 0u);
        // Skips the size and one space: in a line such as "320 240 95 None", 7 + 1 characters go
        // and atoi() reads 95, stopping at the next space.
        int quality = std::atoi(info.substr(std::string(p.Size).size() + 1).c_str());
        EXPECT_GE(quality, 95);
        EXPECT_NE(info.find("None"), std::string::npos); // baseline, not progressive
    }
}

} // namespace
