/*
 * Reads and writes a whole project as one length-prefixed payload and keeps a backup of the file
 * before it. Loading checks signature and length, reads header, body and photographs, creates the
 * generator from them and then applies the remaining fields. Saving builds the same sequence in
 * memory and sends it out only when complete. ProjectReader and ProjectWriter remember a failure,
 * so long runs of fields need few checks. Fields carry no names, so the read and write order must
 * stay identical, and a new field needs a higher format version and a version test in the reader.
 */
#include "smprojectfile.h"

#include "smatomicfile.h"
#include "smbitmap.h"
#include "smbody.h"
#include "smbodygenerator.h"
#include "smcache.h"
#include "smcamera.h"
#include "smfile.h"
#include "smfilehandler.h"
#include "smgeometry.h"
#include "smjpghandler.h"
#include "smmaterial.h"
#include "smmemorystream.h"
#include "smmorph.h"
#include "smopenfile.h"
#include "smplacement.h"
#include "smpolygonmesh.h"
#include "smscene.h"
#include "smshell.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// A stored memory block that is not compressed.
constexpr uint32_t SMPROJECT_PLAIN_BLOCK = 0xFFFFFFFFu;
// JPEG quality of photographs and the background.
constexpr int SMPROJECT_JPEG_QUALITY = 100;

uint64_t RotateLeft(uint64_t value, int bits)
{
    // bits must lie between 1 and 63: with 0 the right shift would be by 64, which C++ leaves
    // undefined.
    return value << bits | value >> (64 - bits);
}

// Both factors are odd, so multiplying by them modulo 2^64 maps different values to different
// values.
constexpr uint64_t SMPROJECT_HASH_PRIME1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t SMPROJECT_HASH_PRIME2 = 0xC2B2AE3D27D4EB4Full;

uint64_t HashRound(uint64_t lane, uint64_t word)
{
    return RotateLeft(lane + word * SMPROJECT_HASH_PRIME2, 31) * SMPROJECT_HASH_PRIME1;
}

// Identifies a photograph's colour (not its alpha, which the generator
// rewrites) so that unchanged pixels can be recognised at save time. Open
// and save both run it over whole photographs: four independent lanes over
// 8-byte words keep it at memory speed.
uint64_t ColourChecksum(const SMBitmap *bitmap)
{
    // The lanes start from different values, so equal words in different lanes leave different
    // traces. The last start value wraps around in unsigned arithmetic. A missing bitmap gives the
    // first start value as its result.
    uint64_t lanes[4] = {SMPROJECT_HASH_PRIME1 + SMPROJECT_HASH_PRIME2, SMPROJECT_HASH_PRIME2, 0,
                         0 - SMPROJECT_HASH_PRIME1};
    if (!bitmap || !bitmap->GetPixels())
        return lanes[0];
    const int size = bitmap->GetPixelSize();
    const size_t rowBytes = static_cast<size_t>(bitmap->GetWidth()) * static_cast<size_t>(size);
    // Words start on pixel boundaries, so the alpha bytes sit at fixed places.
    const uint64_t mask = size == 4 ? 0x00FFFFFF00FFFFFFull : ~0ull;
    for (int y = 0; y < bitmap->GetHeight(); y++) {
        const uint8_t *row = bitmap->GetScanLine(y);
        size_t at = 0;
        // Each pass takes 32 bytes, 8 to a lane. A row of ten 4-byte pixels is 40 bytes: one pass,
        // then 8 bytes left for the tail.
        for (; at + 32 <= rowBytes; at += 32) {
            for (int i = 0; i < 4; i++) {
                uint64_t word;
                // memcpy lets a word be loaded from a row address of any alignment.
                std::memcpy(&word, row + at + 8 * i, 8);
                lanes[i] = HashRound(lanes[i], word & mask);
            }
        }
        // The tail starts from the row number and is mixed in even when no bytes are left over, so
        // every row adds its position to the sum.
        uint64_t tail = static_cast<uint64_t>(y);
        for (; at < rowBytes; at++) {
            // The loop before it stops at a multiple of 32, so at % 4 still points to the alpha
            // byte of a 4-byte pixel.
            if (size != 4 || at % 4 != 3)
                tail = tail * 257 + row[at];
        }
        lanes[0] = HashRound(lanes[0], tail);
    }
    // Each lane is turned by a different amount before the addition; otherwise exchanging two
    // lanes would give the same sum.
    uint64_t sum = RotateLeft(lanes[0], 1) + RotateLeft(lanes[1], 7) + RotateLeft(lanes[2], 12) +
                   RotateLeft(lanes[3], 18);
    sum ^= sum >> 33;
    return sum * SMPROJECT_HASH_PRIME2;
}

// The bytes of one stored block as a stream for the picture decoder, which
// then stops at the block's end as it would at a file's.
class ByteSource : public SMStream
{
  public:
    // Keeps a reference and no copy: the vector must outlive the source and must not be changed or
    // moved from while it is read.
    explicit ByteSource(const std::vector<uint8_t> &bytes) : Bytes(bytes) {}
    int32_t Read(void *buffer, int32_t count) override
    {
        // Position never passes the size, so this subtraction cannot wrap. A read beyond the end
        // returns fewer bytes or 0, and a negative count moves nothing.
        const size_t left = Bytes.size() - Position;
        const size_t moved = count > 0 ? std::min(left, static_cast<size_t>(count)) : 0;
        if (moved)
            std::memcpy(buffer, Bytes.data() + Position, moved);
        Position += moved;
        return static_cast<int32_t>(moved);
    }
    int32_t GetPosition() override { return static_cast<int32_t>(Position); }
    int32_t GetSize() override { return static_cast<int32_t>(Bytes.size()); }
    bool IsMemory() override { return true; }

  private:
    const std::vector<uint8_t> &Bytes;
    size_t Position = 0;
};

// Field reads that remember the first failure; later reads then do nothing.
class ProjectReader
{
  public:
    explicit ProjectReader(SMStream *stream) : S(stream) {}

    bool Ok() const { return Status == SM_OK; }
    void Fail(int code)
    {
        // The first code is kept, because later failures only follow from it.
        if (Status == SM_OK)
            Status = code;
    }
    template <typename T, typename F> T Get(F read)
    {
        // After a failure the stream is no longer touched and the result is zero. Callers can
        // therefore read several fields in a row and test Ok once, but must do so before they act
        // on the values.
        T value{};
        if (Ok() && !read(S, value))
            Fail(SM_ERROR_UNEXPECTED_EOF);
        return value;
    }
    uint8_t U8() { return Get<uint8_t>(ReadU8); }
    int16_t I16() { return Get<int16_t>(ReadI16); }
    int32_t I32() { return Get<int32_t>(ReadI32); }
    uint32_t U32() { return Get<uint32_t>(ReadU32); }
    float F32() { return Get<float>(ReadF32); }

    // A count of items of at least itemBytes each that must fit the rest.
    bool CountFits(int64_t count, int64_t itemBytes)
    {
        if (!Ok())
            return false;
        // A negative count can come from a signed 16-bit length and is damage, while a count
        // larger than the rest means that the file ends early. The product is formed in 64 bits,
        // so a 32-bit count times a small item size cannot overflow. A negative remainder skips
        // the size test.
        if (count < 0) {
            Fail(SM_ERROR_CORRUPT);
            return false;
        }
        int64_t remaining = SMRemainingBytes(S);
        if (remaining >= 0 && count * itemBytes > remaining) {
            Fail(SM_ERROR_UNEXPECTED_EOF);
            return false;
        }
        return true;
    }

    SMString String()
    {
        // The text has a 16-bit length and no closing zero. A length of 0 is a valid empty string
        // and no failure, so Ok has to be asked to tell the two apart.
        int16_t count = I16();
        if (!CountFits(count, 1) || count == 0)
            return SMString();
        std::vector<char> text(static_cast<size_t>(count));
        if (!ReadBytes(S, text.data(), count)) {
            Fail(SM_ERROR_UNEXPECTED_EOF);
            return SMString();
        }
        return SMString(text.data(), count);
    }

    void Box(SMBox2 &box)
    {
        // The caller's box changes only when all four numbers were read.
        float v[4];
        for (float &f : v)
            f = F32();
        if (Ok())
            box = SMBox2(SMVector2(v[0], v[1]), SMVector2(v[2], v[3]));
    }

    bool Vector(SMVector3 &vector)
    {
        // A version below 1 has no numbers behind it: the vector keeps its value and the read
        // still succeeds.
        int16_t version = I16();
        if (version >= 1) {
            float x = F32(), y = F32(), z = F32();
            if (Ok())
                vector = SMVector3(x, y, z);
        }
        return Ok();
    }

    // A memory block's bytes.
    bool Block(std::vector<uint8_t> &bytes)
    {
        // The block's version and packing are read only to move past them. The count is checked
        // before resize, so a damaged one cannot ask for more memory than the rest of the stream
        // has bytes.
        I16();
        U32();
        uint32_t count = U32();
        if (!CountFits(count, 1))
            return false;
        bytes.resize(count);
        if (count && !ReadBytes(S, bytes.data(), static_cast<int32_t>(count))) {
            Fail(SM_ERROR_UNEXPECTED_EOF);
            return false;
        }
        return true;
    }

    // A JPEG image as a new 32-bit bitmap, or null after a failure; the
    // stored bytes go to jpeg when given.
    SMBitmap *Jpeg(std::vector<uint8_t> *jpeg)
    {
        std::vector<uint8_t> bytes;
        if (!Block(bytes))
            return nullptr;
        ByteSource source(bytes);
        auto bitmap = std::make_unique<SMBitmap>();
        SMJPGHandler handler;
        // An empty block is never given to the decoder; it counts as damage.
        int result = bytes.empty() ? SM_ERROR_CORRUPT : handler.LoadAs32Bits(&source, bitmap.get());
        if (result != SM_OK || bitmap->GetWidth() <= 0 || bitmap->GetHeight() <= 0) {
            Fail(result != SM_OK ? result : SM_ERROR_CORRUPT);
            return nullptr;
        }
        // The bytes may be moved away only now, since source refers to them during decoding.
        if (jpeg)
            *jpeg = std::move(bytes);
        // The caller owns the bitmap from here on.
        return bitmap.release();
    }

    // A photograph in the form the JPEG flag says, as a 32-bit bitmap.
    SMBitmap *Photo(bool jpegFlag, std::vector<uint8_t> *jpeg)
    {
        if (jpegFlag)
            return Jpeg(jpeg);
        if (!Ok())
            return nullptr;
        // This form has no JPEG bytes, so the caller's jpeg vector stays empty. SMReadProject then
        // records nothing to reuse, and the next save compresses the photograph.
        auto bitmap = std::make_unique<SMBitmap>();
        int result = bitmap->LoadFromStream(S);
        if (result != SM_OK || bitmap->GetWidth() <= 0 || bitmap->GetHeight() <= 0) {
            Fail(result != SM_OK ? result : SM_ERROR_CORRUPT);
            return nullptr;
        }
        if (!bitmap->SetBitsPerPixel(32)) {
            Fail(SM_ERROR_OUT_OF_MEMORY);
            return nullptr;
        }
        return bitmap.release();
    }

    void Adjustment(SMPhotoAdjustment &a)
    {
        uint32_t version = U32();
        // Version 0 ends here and leaves the caller's values alone.
        if (!Ok() || version < 1)
            return;
        // Fields go into a local copy first, so an adjustment cut off in the middle does not leave
        // the caller with half of it.
        SMPhotoAdjustment r;
        r.Flag0 = U8();
        r.Value1 = I32();
        r.Value2 = I32();
        r.Flag3 = U8();
        r.Flag4 = U8();
        r.Value5 = U32();
        r.Flag6 = U8();
        r.Flag7 = U8();
        r.Value8 = F32();
        r.Value9 = U32();
        for (float &f : r.Scale)
            f = F32();
        for (float &f : r.Offset)
            f = F32();
        // By index: GCC 12 at -O2 takes a range-for over these bytes for a write past them.
        for (size_t i = 0; i < std::size(r.Flags); ++i)
            r.Flags[i] = U8();
        if (Ok())
            a = r;
    }

    SMStream *S;
    int Status = SM_OK;
};

// Field writes that remember whether every byte went out.
class ProjectWriter
{
  public:
    explicit ProjectWriter(SMStream *stream) : S(stream) {}
    // The type of the pointer passed chooses the constructor. Only a writer made from an
    // SMMemoryStream pointer can store pictures, because Jpeg has to go back and fill in a count.
    explicit ProjectWriter(SMMemoryStream *payload) : S(payload), Payload(payload) {}

    void Check(bool written)
    {
        // Ok goes from true to false and never back, so a single test at the end covers every
        // write. Writing goes on after a failure.
        if (!written)
            Ok = false;
    }
    void U8(uint8_t v) { Check(WriteU8(S, v)); }
    void Bool(bool v) { U8(v ? 1 : 0); }
    void I16(int16_t v) { Check(WriteI16(S, v)); }
    void I32(int32_t v) { Check(WriteI32(S, v)); }
    void U32(uint32_t v) { Check(WriteU32(S, v)); }
    void F32(float v) { Check(WriteF32(S, v)); }
    void Bytes(const void *data, size_t count)
    {
        if (count)
            Check(WriteBytes(S, data, static_cast<int32_t>(count)));
    }
    // Longer texts are cut to what the 16-bit count can carry.
    void String(const SMString &text)
    {
        int count = text.Length();
        if (count > SMString::SMSTRING_MAX_STREAM_LENGTH)
            count = SMString::SMSTRING_MAX_STREAM_LENGTH;
        I16(static_cast<int16_t>(count));
        Bytes(text.c_str(), static_cast<size_t>(count));
    }
    void Box(const SMBox2 &box)
    {
        F32(box.FMin.x);
        F32(box.FMin.y);
        F32(box.FMax.x);
        F32(box.FMax.y);
    }
    void Vector(const SMVector3 &v)
    {
        // The leading 1 is the version that ProjectReader::Vector tests before it reads the three
        // numbers.
        I16(1);
        F32(v.x);
        F32(v.y);
        F32(v.z);
    }
    void Block(const uint8_t *data, size_t count)
    {
        I16(1);
        U32(SMPROJECT_PLAIN_BLOCK);
        U32(static_cast<uint32_t>(count));
        Bytes(data, count);
    }
    // The bitmap compressed as one JPEG stream (the coder drops the alpha
    // of 32-bit rows itself). It is coded straight into the payload behind
    // the block's header, whose count is filled in afterwards.
    void Jpeg(const SMBitmap *bitmap)
    {
        if (!Payload) {
            Ok = false;
            return;
        }
        I16(1);
        U32(SMPROJECT_PLAIN_BLOCK);
        // Remembers where the count will stand and writes 0 to hold its place, as the compressed
        // size is not known yet.
        const int32_t countAt = Payload->GetSize();
        U32(0);
        SMJPGHandler handler;
        if (!Ok ||
            handler.SaveToStream(Payload, const_cast<SMBitmap *>(bitmap), SMPROJECT_JPEG_QUALITY) != SM_OK) {
            Ok = false;
            return;
        }
        // The 4 bytes of the count itself are taken off: with countAt at 100 and a size of 1104
        // afterwards, the picture has 1000 bytes.
        const uint32_t count = static_cast<uint32_t>(Payload->GetSize() - countAt - 4);
        // The address is taken after the coder has run, because a growing buffer may have moved by
        // then.
        uint8_t *field = Payload->GetData() + countAt;
        for (int i = 0; i < 4; i++)
            field[i] = static_cast<uint8_t>(count >> (8 * i));
    }
    // The photograph's stored bytes while its colours are those they
    // decoded to, else a new compression.
    void Photo(const SMBitmap *bitmap, const SMStoredPhoto &stored)
    {
        // Storing the old bytes again saves time and avoids the loss that each new JPEG
        // compression brings. The record holds only if bitmap, size and colours all match; the
        // checksum comes last because it reads every pixel. stored.Bitmap is only compared, never
        // followed, so it may point to a bitmap that is gone.
        if (!stored.Jpeg.empty() && stored.Bitmap == bitmap && bitmap->GetWidth() == stored.Width &&
            bitmap->GetHeight() == stored.Height && ColourChecksum(bitmap) == stored.Checksum) {
            Block(stored.Jpeg.data(), stored.Jpeg.size());
            return;
        }
        Jpeg(bitmap);
    }
    void Adjustment(const SMPhotoAdjustment &a)
    {
        // The fields follow the order in ProjectReader::Adjustment, behind version 1; a change to
        // one needs the same change in the other.
        U32(1);
        U8(a.Flag0);
        I32(a.Value1);
        I32(a.Value2);
        U8(a.Flag3);
        U8(a.Flag4);
        U32(a.Value5);
        U8(a.Flag6);
        U8(a.Flag7);
        F32(a.Value8);
        U32(a.Value9);
        for (float f : a.Scale)
            F32(f);
        for (float f : a.Offset)
            F32(f);
        for (uint8_t f : a.Flags)
            U8(f);
    }

    SMStream *S;
    // The stream behind S when it is the payload in memory, for pictures.
    SMMemoryStream *Payload = nullptr;
    bool Ok = true;
};

// The bitmap of the scene's first background, or null.
SMBitmap *BackgroundBitmap(SMScene *scene, SMBackground *&background)
{
    // A missing scene, background, material or texture gives null. The background is handed back
    // even when it has no bitmap, so callers must test the bitmap.
    background = scene && scene->GetBackgroundCount() > 0 ? scene->GetBackground(0) : nullptr;
    SMMaterial *material = background ? background->GetMaterial() : nullptr;
    SMTexture *texture = material ? material->GetTexture() : nullptr;
    return texture ? texture->GetBitmap() : nullptr;
}

// Everything behind the photographs, applied to the new generator.
void ReadDocumentFields(ProjectReader &r, int16_t version, SMBodyGenerator *g)
{
    for (SMString &text : g->FProjectInfo)
        text = r.String();
    // Fields are read in groups and applied after an Ok test. An earlier group stays applied when
    // a later one fails, which does no harm as SMReadProject then discards the whole generator.
    SMBox2 front = *g->GetHeadBox(0), side = *g->GetHeadBox(1);
    r.Box(front);
    r.Box(side);
    float position = r.F32(), width = r.F32();
    uint8_t blendImages = r.U8();
    int32_t visibility0 = r.I32(), visibility1 = r.I32();
    uint8_t useSide = r.U8();
    int32_t meshLevel = r.I32();
    if (!r.Ok())
        return;
    g->SetHeadBox(0, front);
    g->SetHeadBox(1, side);
    g->SetBlend(position, width);
    g->SetBlendImages(blendImages != 0);
    g->SetPointVisibility(0, visibility0);
    g->SetPointVisibility(1, visibility1);
    g->SetUseSideImage(useSide != 0);
    g->SetMeshLevel(meshLevel);
    g->SetStepFlag(r.U8() != 0);
    SMCamera *camera = g->GetCamera();
    float x = r.F32(), y = r.F32(), z = r.F32();
    // Starts from the camera's present rotation, which stays in force when the stored vector has
    // version 0 and no numbers.
    SMVector3 rotation = camera->GetRotation();
    r.Vector(rotation);
    if (!r.Ok())
        return;
    camera->SetPosition(SMVector3(x, y, z));
    camera->SetRotation(rotation.x, rotation.y, rotation.z);
    camera->SetZoom(r.F32());

    if (version >= 11) {
        uint8_t freehand = r.U8();
        if (!r.Ok())
            return;
        g->SetFreehandModelling(freehand != 0);
        if (freehand) {
            uint32_t count = r.U32();
            SMPolygonMesh *head = g->GetHeadMesh();
            // The list belongs to the head this program rebuilds; another
            // count cannot be matched to its corners.
            if (r.Ok() && (!head || count != static_cast<uint32_t>(head->GetPolygonCount()))) {
                r.Fail(SM_ERROR_CORRUPT);
                return;
            }
            for (int i = 0; r.Ok() && i < static_cast<int>(count); i++) {
                SMPolygon *polygon = head->GetPolygon(i);
                for (int c = 0; r.Ok() && c < polygon->GetCornerCount(); c++) {
                    // Each corner has two layers of two floats, 16 bytes in all, so a triangle
                    // takes 48. The Ok tests in the loops stop the walk as soon as the file ends.
                    for (int layer = 0; layer < 2; layer++) {
                        SMUV uv;
                        uv.u = r.F32();
                        uv.v = r.F32();
                        if (r.Ok())
                            polygon->SetUV(c, layer, uv);
                    }
                }
            }
        }
    }
    if (version >= 12)
        g->SetGeometrySource(r.I32());
    if (version >= 13 && r.U8() != 0) {
        // The picture and its visibility are both read before anything is added to the scene.
        SMBitmap *bitmap = r.Jpeg(nullptr);
        uint8_t visible = r.U8();
        if (!r.Ok()) {
            // Nothing owns the bitmap yet, so it has to be freed by hand; it is null when the
            // picture itself failed.
            delete bitmap;
            return;
        }
        SMScene *scene = g->GetScene();
        SMBackground *background = new SMBackground(scene);
        SMTexture *texture = new SMTexture(scene);
        texture->SetBitmap(bitmap);
        background->SetMaterial(new SMMaterial(scene, texture));
        background->SetVisible(visible);
    }
    if (version >= 16) {
        SMString frontName = r.String(), sideName = r.String();
        if (!r.Ok())
            return;
        g->SetFrontImageName(frontName);
        g->SetSideImageName(sideName);
    }
    if (version >= 17) {
        uint32_t count = r.U32();
        // An entry takes at least 6 bytes, 2 for the length of an empty name and 4 for the weight.
        // A count of 1000 thus needs 6000 bytes.
        if (!r.CountFits(count, 6))
            return;
        SMMorphChannel *head = g->GetTemplateHeadMorphs();
        SMMorphChannel *ett = g->GetTemplateEttMorphs();
        // The head's weights go to 0 first, so a frame that the file does not name ends at 0 and
        // not at its earlier weight.
        for (int i = 0; head && i < head->GetFrameCount(); i++)
            head->GetFrame(i)->FWeight = 0;
        for (uint32_t i = 0; r.Ok() && i < count; i++) {
            SMString name = r.String();
            float weight = r.F32();
            if (!r.Ok())
                return;
            // The file holds one weight for each name, and it goes to the frame of that name in
            // both channels. A name found in neither is read and dropped, which keeps the position
            // right for the next entry.
            if (SMMorphFrame *frame = head ? head->FindFrame(name) : nullptr)
                frame->FWeight = weight;
            if (SMMorphFrame *frame = ett ? ett->FindFrame(name) : nullptr)
                frame->FWeight = weight;
        }
        g->Invalidate();
    }
    if (version >= 18) {
        // All the glasses fields are read before the first is applied; either material may be
        // absent, and its colours are then ignored.
        uint8_t visible = r.U8();
        float frame[3], lens[3];
        for (float &f : frame)
            f = r.F32();
        for (float &f : lens)
            f = r.F32();
        float transparency = r.F32();
        int32_t style = r.I32();
        if (!r.Ok())
            return;
        g->SetGlassesVisible(visible != 0);
        if (SMMaterial *material = g->GetGlassesFrameMaterial())
            material->SetDiffuse(frame[0], frame[1], frame[2]);
        if (SMMaterial *material = g->GetGlassesLensMaterial()) {
            material->SetDiffuse(lens[0], lens[1], lens[2]);
            material->SetTransparency(transparency);
        }
        g->SetGlassesStyle(style);
        g->GetGlassesMesh();
        g->Invalidate();
        g->InvalidateGlasses();
    }
    if (version >= 19) {
        // A file older than this version keeps the opacity the new generator started with.
        float opacity = r.F32();
        if (r.Ok())
            g->SetImageOpacity(opacity);
    }
    if (version >= 20) {
        r.Adjustment(g->FPhotoAdjustments[0]);
        r.Adjustment(g->FPhotoAdjustments[1]);
    }
}

} // namespace

int SMReadProjectHeader(SMStream *payload, SMProjectHeader &header, bool keepPreview)
{
    const SMAppOptions &options = SMGetAppOptions();
    ProjectReader r(payload);
    SMString signature = r.String();
    // A stream that ends inside the signature reports its read error, while a complete but
    // different text means another kind of file.
    if (!r.Ok() || signature != options.ProjectSignature)
        return r.Ok() ? SM_ERROR_NOT_RECOGNISED : r.Status;
    header.FormatVersion = r.I16();
    if (!r.Ok())
        return r.Status;
    if (header.FormatVersion < SMPROJECT_OLDEST_VERSION)
        return SM_ERROR_CORRUPT;
    if (header.FormatVersion >= 14) {
        header.ProgramTitle = r.String();
        header.ProgramVersion = r.U32();
    } else {
        header.ProgramTitle = "Orvanta";
        header.ProgramVersion = 1;
    }
    if (header.FormatVersion >= 15 && r.U8() != 0) {
        // The preview is decoded even when nobody wants it, because the fields behind it can only
        // be reached by reading it. If kept, it belongs to the caller.
        SMBitmap *preview = r.Jpeg(nullptr);
        if (keepPreview)
            header.Preview = preview;
        else
            delete preview;
    }
    return r.Status;
}

SMString SMProjectNewerVersionMessage(const SMProjectHeader &header)
{
    char text[512];
    // A version of 0x02010005 prints as 2.1.5. A very long title is cut to fit the buffer.
    std::snprintf(text, sizeof(text),
                  "This project requires a newer version of %s.\n(It was created with version %d.%d.%d)",
                  header.ProgramTitle.c_str(), static_cast<int>(header.ProgramVersion >> 24),
                  static_cast<int>((header.ProgramVersion >> 16) & 0xFF),
                  static_cast<int>(header.ProgramVersion & 0xFFFF));
    return SMString(text);
}

int SMReadProject(SMStream *stream, const SMString &fileName, SMBodyGenerator *&generator,
                  SMString *newerMessage)
{
    // Cleared first, so every early return leaves the caller with null.
    generator = nullptr;
    const SMString &signature = SMGetAppOptions().ProjectSignature;
    const int length = signature.Length();
    // A quick look at the signature before the whole file is taken in.
    int32_t start = stream->GetPosition();
    // The 4-byte payload length and the 2-byte string length come before the signature's text.
    std::vector<char> head(static_cast<size_t>(6 + length));
    if (stream->Read(head.data(), 6 + length) != 6 + length)
        return SM_ERROR_READ;
    if (std::string(head.data() + 6, static_cast<size_t>(length)) != signature.c_str())
        return SM_ERROR_NOT_RECOGNISED;
    // char may be signed: without the casts a byte of 0x80 or more would become negative and fill
    // the higher bits of the length with ones.
    uint32_t payloadLength = static_cast<uint8_t>(head[0]) | static_cast<uint8_t>(head[1]) << 8 |
                             static_cast<uint8_t>(head[2]) << 16 |
                             static_cast<uint32_t>(static_cast<uint8_t>(head[3])) << 24;
    // The cache reads the length field itself, so the stream returns to where it was.
    if (!stream->SetPosition(start))
        return SM_ERROR_READ;
    int64_t available = SMRemainingBytes(stream);
    // Compared in 64 bits, without the 4 bytes of the length field: a payload of 500 bytes needs
    // 504 here.
    if (available >= 0 && static_cast<int64_t>(payloadLength) > available - 4)
        return SM_ERROR_UNEXPECTED_EOF;

    SMReadCache cache(stream);
    SMProjectHeader header;
    int result = SMReadProjectHeader(&cache, header, false);
    if (result != SM_OK)
        return result;
    // Tested only after the header is read, because the message takes the program's title and
    // version from it.
    if (header.FormatVersion > SMPROJECT_FORMAT_VERSION) {
        if (newerMessage)
            *newerMessage = SMProjectNewerVersionMessage(header);
        return SM_ERROR_UNSUPPORTED;
    }
    const int16_t version = header.FormatVersion;
    ProjectReader r(&cache);

    SMGeometry &geometry = SMGetGeometry();
    // The body is built on the default mesh, so without loaded geometry nothing further can be
    // read.
    if (!geometry.IsLoaded())
        return SM_ERROR_INTERNAL;
    uint32_t bodyLength = r.U32();
    if (!r.CountFits(bodyLength, 1))
        return r.Status;
    // The length was read only for the check; LoadFromStream reads it again, hence the 4 bytes
    // back.
    cache.SetPosition(cache.GetPosition() - 4);
    auto body = std::make_unique<SMBody>(geometry.FDefaultMesh);
    body->Clear();
    if (!body->LoadFromStream(&cache))
        return SM_ERROR_CORRUPT;

    uint8_t frontFlag = r.U8(), sideFlag = r.U8();
    uint8_t jpegFlag = version >= 6 ? r.U8() : 0;
    if (!r.Ok())
        return r.Status;
    // A project always has a front photograph.
    if (!frontFlag)
        return SM_ERROR_CORRUPT;
    SMStoredPhoto stored[2];
    std::unique_ptr<SMBitmap> front(r.Photo(jpegFlag != 0, &stored[0].Jpeg));
    // The side photograph is present only when its flag is set, and it is not attempted after the
    // front one failed.
    std::unique_ptr<SMBitmap> side(sideFlag && r.Ok() ? r.Photo(jpegFlag != 0, &stored[1].Jpeg) : nullptr);
    if (!r.Ok())
        return r.Status;
    for (int i = 0; i < 2; i++) {
        const SMBitmap *bitmap = i == 0 ? front.get() : side.get();
        if (bitmap && !stored[i].Jpeg.empty()) {
            stored[i].Bitmap = bitmap;
            stored[i].Width = bitmap->GetWidth();
            stored[i].Height = bitmap->GetHeight();
            // Taken from the freshly decoded pixels, before the generator receives the bitmap.
            // ProjectWriter::Photo compares against this value at save time.
            stored[i].Checksum = ColourChecksum(bitmap);
        }
    }

    // The body and both photographs pass to the generator here and the local pointers become null.
    // From now on stored[i].Bitmap serves only for comparison.
    std::unique_ptr<SMBodyGenerator> document(
        SMBodyGenerator::Create(body.release(), nullptr, front.release(), side.release()));
    if (!document)
        return SM_ERROR_INTERNAL;
    document->SetTitle(fileName);
    ReadDocumentFields(r, version, document.get());
    if (!r.Ok())
        return r.Status;
    for (int i = 0; i < 2; i++) {
        // The bytes are kept only if the generator still holds the very bitmap they were decoded
        // to. Without a side photograph both pointers are null and an empty record is moved, which
        // Photo treats as nothing stored.
        if (stored[i].Bitmap == document->GetImage(i))
            document->FStoredPhotos[i] = std::move(stored[i]);
    }
    // Applying the stored settings must not leave steps that the user could undo.
    document->GetUndoHistory()->Clear();
    generator = document.release();
    return SM_OK;
}

int SMLoadProject(const char *fileName, SMBodyGenerator *&generator, SMString *newerMessage)
{
    generator = nullptr;
    SMFile file;
    if (!file.Open(fileName, "rb"))
        return SM_ERROR_OPEN;
    return SMReadProject(&file, SMString(fileName), generator, newerMessage);
}

int SMWriteProject(SMStream *stream, SMBodyGenerator *g)
{
    const SMAppOptions &options = SMGetAppOptions();
    // The payload is built in memory because its length goes in front of it, and so that an error
    // on the way leaves the target stream untouched.
    SMMemoryStream payload;
    ProjectWriter w(&payload);
    w.String(options.ProjectSignature);
    w.I16(SMPROJECT_FORMAT_VERSION);
    w.String(options.Title);
    w.U32(options.Version);
    // Says that no preview picture follows; the reader tests this byte from format 15 on.
    w.U8(0);

    int32_t before = payload.GetSize();
    g->GetBody()->SaveToStream(&payload);
    // The call's own result is not used here, so an unchanged size is taken as a failed write.
    w.Check(payload.GetSize() > before);

    SMBitmap *front = g->GetImage(0);
    // A side photograph that is switched off is not written, so it is absent when the project is
    // opened again. An empty bitmap is treated the same way, since the reader would reject the
    // file for it.
    SMBitmap *side = g->GetUseSideImage() ? g->GetImage(1) : nullptr;
    if (side && (side->GetWidth() <= 0 || side->GetHeight() <= 0))
        side = nullptr;
    // SMReadProject refuses a project without a front photograph, so none is written.
    if (!front)
        return SM_ERROR_INTERNAL;
    w.U8(1);
    w.Bool(side != nullptr);
    // The JPEG flag applies to both photographs.
    w.U8(1);
    w.Photo(front, g->FStoredPhotos[0]);
    if (side)
        w.Photo(side, g->FStoredPhotos[1]);

    for (const SMString &text : g->FProjectInfo)
        w.String(text);
    w.Box(*g->GetHeadBox(0));
    w.Box(*g->GetHeadBox(1));
    w.F32(g->GetBlendPosition());
    w.F32(g->GetBlendWidth());
    w.Bool(g->GetBlendImages());
    w.I32(g->GetPointVisibility(0));
    w.I32(g->GetPointVisibility(1));
    w.Bool(g->GetUseSideImage());
    w.I32(g->GetMeshLevel());
    w.Bool(g->GetStepFlag());
    SMCamera *camera = g->GetCamera();
    const float *position = camera->GetPosition();
    w.F32(position[0]);
    w.F32(position[1]);
    w.F32(position[2]);
    w.Vector(camera->GetRotation());
    w.F32(camera->GetZoom());

    w.Bool(g->GetFreehandModelling());
    if (g->GetFreehandModelling()) {
        SMPolygonMesh *head = g->GetHeadMesh();
        // The reader compares this count with its own head, then expects two layers of coordinates
        // for each corner in polygon order.
        int count = head ? head->GetPolygonCount() : 0;
        w.U32(static_cast<uint32_t>(count));
        for (int i = 0; i < count; i++) {
            SMPolygon *polygon = head->GetPolygon(i);
            for (int c = 0; c < polygon->GetCornerCount(); c++) {
                for (int layer = 0; layer < 2; layer++) {
                    const SMUV *uv = polygon->GetUV(c, layer);
                    w.F32(uv->u);
                    w.F32(uv->v);
                }
            }
        }
    }
    w.I32(g->GetGeometrySource());
    SMBackground *background = nullptr;
    // The flag depends on the bitmap and not on the background, so a background without a picture
    // is not stored.
    SMBitmap *backgroundBitmap = BackgroundBitmap(g->GetScene(), background);
    w.Bool(backgroundBitmap != nullptr);
    if (backgroundBitmap) {
        w.Jpeg(backgroundBitmap);
        w.U8(background->GetVisible());
    }
    w.String(g->GetFrontImageName());
    w.String(g->GetSideImageName());
    // Only the head channel is written; on loading, each weight also reaches the frame of the same
    // name in the other channel.
    SMMorphChannel *morphs = g->GetTemplateHeadMorphs();
    int frames = morphs ? morphs->GetFrameCount() : 0;
    w.U32(static_cast<uint32_t>(frames));
    for (int i = 0; i < frames; i++) {
        w.String(morphs->GetFrame(i)->GetName());
        w.F32(morphs->GetFrame(i)->FWeight);
    }
    w.Bool(g->GetGlassesVisible());
    static const float WHITE[3] = {1, 1, 1};
    SMMaterial *frame = g->GetGlassesFrameMaterial();
    SMMaterial *lens = g->GetGlassesLensMaterial();
    // The fields have fixed places, so a missing material still writes its numbers: white, and a
    // transparency of 0 for the lens.
    const float *frameColour = frame ? frame->GetDiffuse() : WHITE;
    const float *lensColour = lens ? lens->GetDiffuse() : WHITE;
    for (int i = 0; i < 3; i++)
        w.F32(frameColour[i]);
    for (int i = 0; i < 3; i++)
        w.F32(lensColour[i]);
    w.F32(lens ? lens->GetTransparency() : 0.0f);
    w.I32(g->GetGlassesStyle());
    w.F32(g->GetImageOpacity());
    w.Adjustment(g->FPhotoAdjustments[0]);
    w.Adjustment(g->FPhotoAdjustments[1]);
    // The single test for all the writes above, made before the first byte goes to the real
    // stream.
    if (!w.Ok)
        return SM_ERROR_WRITE;

    // This writer has no payload to go back into; it sends just the length and the finished bytes.
    ProjectWriter out(stream);
    out.U32(static_cast<uint32_t>(payload.GetSize()));
    out.Bytes(payload.GetData(), static_cast<size_t>(payload.GetSize()));
    return out.Ok ? SM_OK : SM_ERROR_WRITE;
}

int SMSaveProject(const char *fileName, SMBodyGenerator *generator)
{
    return SMSaveThroughTemporaryFile(fileName, [generator](const char *temporary) {
        SMFile file;
        if (!file.Open(temporary, "wb"))
            return SM_ERROR_CREATE;
        int result = SMWriteProject(&file, generator);
        // Buffered bytes may reach the disk only at closing, so a failed Close is a failed write.
        // An earlier error keeps its own code.
        if (!file.Close() && result == SM_OK)
            result = SM_ERROR_WRITE;
        return result;
    });
}

int SMBackupProject(const char *fileName, const char *backupName)
{
    // The project is read through links as the save that follows will
    // follow them: a link that another user planted in a shared sticky
    // folder would have the backup copy their choice of our files beside it.
    // The save refuses such a name and says so.
    std::string project;
    if (fileName == nullptr || !SMFollowLinks(fileName, project))
        return SM_OK;
    // Only a plain file has content to keep; a pipe is refused unread.
    const int descriptor = SMOpenFileDescriptor(project, O_RDONLY | O_NOFOLLOW);
    // A missing file, a folder or a refused link leaves nothing to back up, and the save may go
    // on. Other errors, such as missing permission, are reported.
    if (descriptor < 0)
        return errno == ENOENT || errno == ENXIO || errno == EISDIR || errno == ELOOP ? SM_OK : SM_ERROR_OPEN;
    struct stat source, target;
    std::vector<unsigned char> bytes;
    // fstat looks at the opened file itself, so the check and the reading concern the same one.
    // Device and inode together identify a file, even under two names. A backup name that does not
    // exist yet fails stat and passes.
    const bool keep =
        fstat(descriptor, &source) == 0 && S_ISREG(source.st_mode) &&
        // A backup of the file itself would destroy it.
        !(stat(backupName, &target) == 0 && source.st_dev == target.st_dev && source.st_ino == target.st_ino);
    // The whole content is in memory before the backup is begun, so a failed read leaves an
    // existing backup as it was.
    const bool copied = keep && SMReadToEnd(descriptor, bytes);
    close(descriptor);
    if (!keep)
        return SM_OK;
    if (!copied)
        return SM_ERROR_READ;
    SMAtomicFile out;
    // A new backup is as private as the project it copies.
    out.SetNewFileMode(source.st_mode & 0777);
    if (!out.Begin(backupName))
        return SM_ERROR_CREATE;
    std::FILE *stream = out.GetStream();
    // An empty project file makes an empty backup; fwrite is skipped for it.
    if (!stream || (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size()))
        return SM_ERROR_WRITE;
    return out.Commit() ? SM_OK : SM_ERROR_WRITE;
}
