// The previews of the picture and project dialogs: what each kind of file
// shows, and that damaged, odd or missing files show nothing.
#include "smopenbitmapdialog.h"

#include "smbitmap.h"
#include "smbody.h"
#include "smbodygenerator.h"
#include "smenginestate.h"
#include "smfilehandler.h"
#include "smgeometry.h"
#include "smhandmadetiff.h"
#include "smjpghandler.h"
#include "smmain.h"
#include "smmemorystream.h"
#include "smprocessstate.h"
#include "smprojectfile.h"
#include "smsettings.h"
#include "smsynthetichead.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string &path, const Bytes &bytes)
{
    // Truncating matters because tests write the same name again and again: a shorter file must
    // not keep the tail of a longer one.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Red grows with x and green with y, so the picture is not one flat colour. The caller takes
// ownership.
SMBitmap *Photo(int width, int height)
{
    SMBitmap *bitmap = new SMBitmap(width, height, 32);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            bitmap->SetPixel(x, y, 0xFF000000u | ((x * 255 / width) << 16) | ((y * 255 / height) << 8));
    return bitmap;
}

Bytes Jpeg(int width, int height)
{
    std::unique_ptr<SMBitmap> bitmap(Photo(width, height));
    // The photo is made with 32 bits and brought to 24 before saving.
    bitmap->SetBitsPerPixel(24);
    SMMemoryStream memory;
    SMJPGHandler handler;
    // EXPECT is used because ASSERT returns without a value, which a function returning Bytes does
    // not allow.
    EXPECT_EQ(handler.SaveToStream(&memory, bitmap.get(), 90), SM_OK);
    return Bytes(memory.GetData(), memory.GetData() + memory.GetSize());
}

// Writes the lowest byte first, over four bytes that must already exist; it does not lengthen the
// vector.
void PutU32(Bytes &bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Offsets in a file this program writes: payload length, signature text,
// format version, program title "Orvanta", program version, preview flag.
constexpr size_t VERSION_AT = 4 + 2 + 8;
// The version at byte 14 takes two bytes, so the title's length starts at 16. Two length bytes,
// seven letters and four version bytes later, the preview flag is byte 29. These offsets hold only
// while the title has seven letters.
constexpr size_t TITLE_AT = VERSION_AT + 2;
constexpr size_t PREVIEW_FLAG_AT = TITLE_AT + 2 + 7 + 4;

// SetUp saves one real project and keeps its bytes. The tests patch copies of them, write the copy
// to a file and look at what the preview loaders make of it, so each case differs from a good file
// in a known way.
class ProjectPreview : public ::testing::Test
{
  protected:
    SMSavedEngineState EngineState;
    // Runs once before the first test of this fixture, ahead of the geometry and saving that SetUp
    // does.
    static void SetUpTestSuite() { SMInitialiseLibrary(SMVERSION_LIBRARY); }
    void SetUp() override
    {
        // The geometry must be in place before GetBody(0) is copied below. It is shared by the
        // whole program, so TearDown clears it again.
        ASSERT_TRUE(SMInstallSyntheticGeometry(Folder.Path().string() + "/"));
        // The two photographs differ in size on purpose: a preview of 96 by 128 can only be the
        // front one.
        std::unique_ptr<SMBodyGenerator> g(SMBodyGenerator::Create(new SMBody(*SMGetGeometry().GetBody(0)),
                                                                   nullptr, Photo(96, 128), Photo(80, 120)));
        ASSERT_TRUE(g);
        std::string path = Folder.File("made.orv");
        ASSERT_EQ(SMSaveProject(path.c_str(), g.get()), SM_OK);
        Saved = ReadAll(path);
        ASSERT_GT(Saved.size(), PREVIEW_FLAG_AT);
        // These two checks guard the offsets. If the saved layout changes, the tests stop here
        // instead of patching the wrong bytes.
        ASSERT_EQ(Saved[VERSION_AT], 20);
        ASSERT_EQ(Saved[PREVIEW_FLAG_AT], 0);
    }
    void TearDown() override { SMGetGeometry().Clear(); }

    // The saved file with a stored preview picture.
    Bytes WithPreview(const Bytes &jpeg) const
    {
        Bytes bytes = Saved;
        bytes[PREVIEW_FLAG_AT] = 1;
        // Ten bytes stand before the JPEG data, and the last four of them, from offset 6, take its
        // length.
        Bytes block = {1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
        PutU32(block, 6, static_cast<uint32_t>(jpeg.size()));
        block.insert(block.end(), jpeg.begin(), jpeg.end());
        bytes.insert(bytes.begin() + PREVIEW_FLAG_AT + 1, block.begin(), block.end());
        // The number at the start counts the bytes after itself, so it must be written again once
        // the block is in.
        PutU32(bytes, 0, static_cast<uint32_t>(bytes.size() - 4));
        return bytes;
    }
    // The saved file as an older version wrote it, before the program's
    // title, version and preview flag were stored.
    Bytes Older(uint8_t version) const
    {
        Bytes bytes = Saved;
        bytes[VERSION_AT] = version;
        // Removes bytes 16 to 29, the flag included, so the body follows the version directly. The
        // version lies before the gap and keeps its place.
        bytes.erase(bytes.begin() + TITLE_AT, bytes.begin() + PREVIEW_FLAG_AT + 1);
        PutU32(bytes, 0, static_cast<uint32_t>(bytes.size() - 4));
        return bytes;
    }

    // Holds copies of the results, so they can be compared after the bitmap and the lines in
    // Preview are gone.
    struct Shown
    {
        bool Result;
        int Width, Height;
        std::string Lines[3];
        std::string Name;
    };
    Shown Preview(const std::string &path, bool project = true)
    {
        // A new bitmap for each call, so a size left from an earlier preview cannot pass for a new
        // one.
        SMBitmap bitmap;
        SMPreviewLines lines;
        Shown shown;
        shown.Result = project ? SMLoadProjectPreview(path.c_str(), &bitmap, lines)
                               : SMLoadBitmapPreview(path.c_str(), &bitmap, lines);
        shown.Width = bitmap.GetWidth();
        shown.Height = bitmap.GetHeight();
        for (int i = 0; i < 3; i++)
            shown.Lines[i] = lines.Line[i].c_str();
        shown.Name = bitmap.GetName().c_str();
        return shown;
    }
    Shown PreviewBytes(const Bytes &bytes, bool project = true)
    {
        // The name is the same for each call and overwrites the last file; a test also expects it
        // as the bitmap's name.
        std::string path = Folder.File("in.orv");
        WriteAll(path, bytes);
        return Preview(path, project);
    }

    SMTempFolder Folder;
    // Written only in SetUp; tests change copies, so one case cannot spoil the next.
    Bytes Saved;
};

TEST_F(ProjectPreview, ProjectsShowTheirProgramAndPicture)
{
    struct Case
    {
        const char *Name;
        Bytes File;
        int Width, Height;
        const char *Version;
        const char *Third;
    };
    // Without a stored preview the front photograph is shown and the third line says so. The older
    // files carry no title or program version, so the title is the program's own and the last
    // number is the file version: 12 gives "1.0.12".
    const Case cases[] = {
        {"written by this program", Saved, 96, 128, "Version: 1.0.37", "(No Preview Found)"},
        {"with a stored preview", WithPreview(Jpeg(40, 30)), 40, 30, "Version: 1.0.37", ""},
        {"version 12", Older(12), 96, 128, "Version: 1.0.12", "(No Preview Found)"},
        {"version 10", Older(10), 96, 128, "Version: 1.0.10", "(No Preview Found)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        Shown shown = PreviewBytes(c.File);
        EXPECT_TRUE(shown.Result);
        EXPECT_EQ(shown.Width, c.Width);
        EXPECT_EQ(shown.Height, c.Height);
        EXPECT_EQ(shown.Lines[0], "Orvanta File");
        EXPECT_EQ(shown.Lines[1], c.Version);
        EXPECT_EQ(shown.Lines[2], c.Third);
        EXPECT_EQ(shown.Name, Folder.File("in.orv"));
    }
}

TEST_F(ProjectPreview, NewerHeaderIsShownAndOtherTitlesNamed)
{
    Bytes newer = Saved;
    // One above the version this program writes, and the preview still appears.
    newer[VERSION_AT] = 21;
    Shown shown = PreviewBytes(newer);
    EXPECT_TRUE(shown.Result);
    EXPECT_EQ(shown.Width, 96);

    // Another program's title and version, as the header stores them.
    Bytes other = Saved;
    const std::string title = "Facelab";
    other.erase(other.begin() + TITLE_AT + 2, other.begin() + TITLE_AT + 2 + 7);
    other.insert(other.begin() + TITLE_AT + 2, title.begin(), title.end());
    other[TITLE_AT] = static_cast<uint8_t>(title.size());
    // Stored as 0B 00 03 02. The top byte gives 2, the next 3 and the low half 11, shown as
    // "2.3.11".
    PutU32(other, TITLE_AT + 2 + title.size(), 0x0203000Bu);
    PutU32(other, 0, static_cast<uint32_t>(other.size() - 4));
    shown = PreviewBytes(other);
    EXPECT_TRUE(shown.Result);
    EXPECT_EQ(shown.Lines[0], "Facelab File");
    EXPECT_EQ(shown.Lines[1], "Version: 2.3.11");
}

TEST_F(ProjectPreview, NoFrontPhotographShowsTheLinesAlone)
{
    // Cut the file after the three photograph flags, front flag 0.
    Bytes bytes = Saved;
    SMMemoryStream body;
    // The body's length is not fixed, so it is saved once more to measure it; the photograph flags
    // follow right after the body.
    SMGetGeometry().GetBody(0)->SaveToStream(&body);
    const size_t flags = PREVIEW_FLAG_AT + 1 + static_cast<size_t>(body.GetSize());
    // Exactly the three flags remain. The front flag is then cleared, so the missing photograph
    // data is not expected by the reader.
    bytes.resize(flags + 3);
    bytes[flags] = 0;
    PutU32(bytes, 0, static_cast<uint32_t>(bytes.size() - 4));
    Shown shown = PreviewBytes(bytes);
    EXPECT_TRUE(shown.Result);
    EXPECT_EQ(shown.Width, 0);
    EXPECT_EQ(shown.Lines[2], "(No Preview Found)");
}

TEST_F(ProjectPreview, AnythingElseShowsNothing)
{
    Bytes damagedPreview = WithPreview(Jpeg(40, 30));
    // Flips byte 20 of the JPEG data, then keeps only its first 40 bytes, while the stored lengths
    // still claim the full picture.
    damagedPreview[PREVIEW_FLAG_AT + 1 + 10 + 20] ^= 0xFF;
    damagedPreview.resize(PREVIEW_FLAG_AT + 1 + 10 + 40);
    Bytes shortPhoto = Saved;
    shortPhoto.resize(Saved.size() / 3);
    Bytes longLength = Saved;
    // The correct number is the size less 4, so this one claims four bytes more than the file has.
    PutU32(longLength, 0, static_cast<uint32_t>(Saved.size()));
    Bytes damagedBody = Saved;
    // Overwrites the first 39 bytes of the body and leaves the header and all lengths right, so
    // the refusal must come from reading the body.
    for (size_t i = PREVIEW_FLAG_AT + 1; i < PREVIEW_FLAG_AT + 40; i++)
        damagedBody[i] = 0xFF;
    std::string image = Folder.File("photo.jpg");
    WriteAll(image, Jpeg(64, 48));
    std::string model = Folder.File("head.sol");
    WriteAll(model, Bytes{'S', 'O', 'L', 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});

    struct Case
    {
        const char *Name;
        Bytes File;
    };
    // Version 9 is one below the oldest file shown to work above. The 13 bytes end before the
    // version at byte 14.
    const Case cases[] = {
        {"version 9", Older(9)},
        {"13 bytes", Bytes(Saved.begin(), Saved.begin() + 13)},
        {"empty", Bytes()},
        {"wrong signature",
         [&] {
             // Byte 7 lies in the signature text, which starts at byte 6 after the two lengths.
             Bytes b = Saved;
             b[7] = 'x';
             return b;
         }()},
        {"length beyond the file", longLength},
        {"short photograph", shortPhoto},
        {"damaged stored preview", damagedPreview},
        {"damaged body template", damagedBody},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_FALSE(PreviewBytes(c.File).Result);
    }
    // A good JPEG is refused here too, since the project loader does not fall back to pictures.
    for (const std::string &path : {image, model, Folder.Path().string(), Folder.File("missing.orv")}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(Preview(path).Result);
    }
    // A pipe would block a reader forever.
    std::string fifo = Folder.File("pipe.orv");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(Preview(fifo).Result);
    EXPECT_FALSE(Preview(fifo, false).Result);
}

TEST_F(ProjectPreview, PicturesShowSizeAndDepth)
{
    std::string image = Folder.File("photo.jpg");
    WriteAll(image, Jpeg(64, 48));
    Shown shown = Preview(image, false);
    EXPECT_TRUE(shown.Result);
    EXPECT_EQ(shown.Width, 64);
    EXPECT_EQ(shown.Height, 48);
    EXPECT_EQ(shown.Lines[0], "Size: 64x48");
    EXPECT_EQ(shown.Lines[1], "Depth: 24 bpp");
    EXPECT_EQ(shown.Lines[2], "");
    EXPECT_EQ(shown.Name, image);

    Bytes damaged = Jpeg(64, 48);
    damaged.resize(30);
    // A whole project file is among them: the picture loader does not show its photographs.
    for (const Bytes &bytes : {damaged, Saved, Bytes()}) {
        EXPECT_FALSE(PreviewBytes(bytes, false).Result);
    }
    EXPECT_FALSE(Preview(Folder.Path().string(), false).Result);
    EXPECT_FALSE(Preview(Folder.File("missing.jpg"), false).Result);
}

TEST_F(ProjectPreview, DialogPreviewShrinksToTheWindow)
{
    std::string image = Folder.File("wide.jpg");
    WriteAll(image, Jpeg(2000, 1000));
    SMPreviewLines lines;
    // The dialog passes several chosen files as quoted names, and the first is the one shown;
    // "other.jpg" does not exist and does no harm.
    std::unique_ptr<SMBitmap> preview =
        SMMakePreview(SMLoadBitmapPreview, "\"" + image + "\" \"other.jpg\"", 160, 120, lines);
    ASSERT_TRUE(preview);
    // The width sets the limit here: 144 fits in 160, and half of it, 72, keeps the picture's
    // shape of two to one.
    EXPECT_EQ(preview->GetWidth(), 144);
    EXPECT_EQ(preview->GetHeight(), 72);
    // The text tells the size of the file's picture, not of the shrunk preview.
    EXPECT_STREQ(lines.Line[0].c_str(), "Size: 2000x1000");
    EXPECT_FALSE(SMMakePreview(SMLoadBitmapPreview, Folder.File("missing.jpg"), 160, 120, lines));
    EXPECT_FALSE(SMMakePreview(SMLoadBitmapPreview, "", 160, 120, lines));
}

TEST_F(ProjectPreview, PictureBombsShowNothing)
{
    // An 18-byte Targa of image type 0 (no pixels) claiming 16384 x 16383,
    // and fax data without byte counts claiming 16000 x 12400: the preview
    // neither shows them nor makes their gigabyte bitmaps.
    const Bytes targa = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x40, 0xFF, 0x3F, 32, 0x20};
    // In the Targa header the width is the bytes 00 40, low byte first, so 16384, and the height
    // FF 3F is 16383. At 4 bytes a pixel that is about 1 GiB from 18 bytes of file.
    const struct
    {
        const char *Name;
        Bytes File;
    } cases[] = {{"bomb.tga", targa}, {"bomb.tif", smhandmadetiff::FaxBombTiff()}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = Folder.File(c.Name);
        WriteAll(path, c.File);
        EXPECT_FALSE(Preview(path, false).Result);
        SMPreviewLines lines;
        EXPECT_FALSE(SMMakePreview(SMLoadBitmapPreview, path, 160, 120, lines));
    }
}

TEST(OpenDialogFilters, ProjectAndPictureFilters)
{
    // This test does not use the fixture above, so it has to start the library itself and can run
    // alone.
    SMInitialiseLibrary(SMVERSION_LIBRARY);
    // Searching backwards from position 0 can match only at the start, so this checks how the
    // filter begins. Descriptions and patterns alternate between the bars.
    EXPECT_EQ(SMProjectOpenFilter().rfind("Supported Formats|*.orv;*.sol|Orvanta Files (*.orv)|*.orv|", 0),
              0u);
    EXPECT_NE(SMProjectOpenFilter().find("(*.sol)|*.sol|All Files (*.*)|*.*"), std::string::npos);
    EXPECT_EQ(SMProjectSaveFilter(), "Orvanta Files (*.orv)|*.orv|All Files (*.*)|*.*");
    std::string images = SMBitmapOpenFilter();
    EXPECT_EQ(images.rfind("Supported Formats|", 0), 0u);
    EXPECT_NE(images.find("*.jpg"), std::string::npos);
}

} // namespace

// A photograph dialog opens where the last photograph came from; before one
// was chosen, or when its folder is gone, in the user's pictures folder.
TEST(PhotoStartFolder, LastPhotographsFolderElseThePictures)
{
    SMSavedEnvironment environment;
    SMTempFolder temp;
    const std::filesystem::path home = temp.Path() / "home";
    const std::string pictures = (home / "Pictures").string();
    const std::string photos = temp.File("photos");
    std::filesystem::create_directories(pictures);
    std::filesystem::create_directories(photos);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_PICTURES_DIR", pictures.c_str(), 1);
    const std::string examples = SMGetExamplesFolder();
    // Makes sure the examples rows below test a folder that exists; otherwise they would pass just
    // as the "folder gone" row does.
    ASSERT_TRUE(std::filesystem::is_directory(examples));
    // The examples folder exists, yet it does not count as the user's own. The row with the added
    // slash shows that another spelling of the same folder is recognised.
    struct Case
    {
        const char *Name;
        std::string Last;
        std::string Expected;
    } cases[] = {
        {"a photograph's folder", photos, photos},
        {"none chosen yet", "", pictures},
        {"folder gone", temp.File("gone"), pictures},
        {"a file, not a folder", temp.File("photos.txt"), pictures},
        {"the examples", examples, pictures},
        {"the examples spelt with a slash", examples + "/", pictures},
    };
    // The table only names this file; it has to exist before the loop runs, or its row would
    // repeat the "gone" case.
    std::ofstream(temp.File("photos.txt")) << "x";
    for (const Case &c : cases)
        EXPECT_EQ(SMPhotoStartFolder(c.Last), c.Expected) << c.Name;
    // Without a pictures folder the home folder serves.
    unsetenv("XDG_PICTURES_DIR");
    // The variable and the folder both go, so that neither can supply the answer. Removal works
    // because the folder is empty, and its parent remains as the expected result.
    std::filesystem::remove(pictures);
    EXPECT_EQ(SMPhotoStartFolder(""), home.string());
}
