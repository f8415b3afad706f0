/*
 * Stores sounds, keyframe tracks, vertex animations and meshes in a world's chunk stream, with one
 * descriptor class per stored form, and builds the list of those descriptors from a table. A Write
 * casts the object to the type it handles and returns true with nothing written when the cast
 * fails. The transform and speech coders run into memory first and are stored afterwards, while a
 * sound that cannot be opened falls back to a plain copy with a warning. Tags tie the parts
 * together: BuildCompressionMethods sets them, and the writers, the format check and the encoders
 * read them back, so a descriptor needs its tag and name before it writes.
 */
#include "compressionmethods.h"

#include "accodec.h"
#include "blockstream.h"
#include "deflatecontainer.h"
#include "keyframenode.h"
#include "lh36driver.h"
#include "meshnode.h"
#include "movable.h"
#include "pathwavelet.h"
#include "samplecompressor.h"
#include "smreport.h"
#include "soundresource.h"
#include "vertexanimation.h"
#include "vertexkeys.h"
#include "wavefile.h"
#include "worldstream.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// A sound whose WAVE file cannot be coded still keeps its bytes in the world
// (the plain copy), and the user learns which sound it was.
void WriteUncodedSound(CSoundResource &sound, CChunkStream &stream)
{
    SMReportMessage message;
    message.Kind = SMReportKind::Warning;
    message.Caption = "Sound";
    // A sound without a name is reported with an empty one, because building a std::string from a
    // null pointer is undefined.
    message.Text = "The sound \"" + std::string(sound.GetName() ? sound.GetName() : "") +
                   "\" could not be coded (not a readable PCM WAVE file, or refused by its codec); it is "
                   "saved uncompressed.";
    SMReport(message);
    sound.WriteFileCopy(stream);
}

// Opens the sound's file for reading and fills format from it. Null means there is no file name or
// the reader reported an error, and format must not be used then.
std::unique_ptr<CWaveFile> OpenWave(const CSoundResource &sound, SoundFormat &format)
{
    if (!sound.GetFileName())
        return nullptr;
    // Starts as an error, so a reader that never clears the flag counts as failed.
    uint8_t error = 1;
    auto reader = std::make_unique<CWaveFile>(sound.GetFileName(), false, &error, &format, WAVE_BACKING_FILE);
    if (error)
        return nullptr;
    return reader;
}

// Runs a sound driver from the reader into memory; false when the driver
// refuses the sound or fails, so that nothing half coded is stored.
template <typename Encode> bool CodeFrames(Encode encode, std::vector<uint8_t> &frames)
{
    // The encoder writes into this memory stream rather than the chunk stream, since what has gone
    // into a chunk could not be taken back after a failure.
    CSoundMemoryStream sink;
    bool coded = false;
    {
        // The inner block ends the writer's life before the sink's bytes are taken, so whatever
        // its destructor still does to the stream is included.
        uint8_t error = 1;
        CWaveFile writer(&sink, true, &error);
        coded = !error && encode(&writer);
    }
    // On failure the caller's vector keeps its former content.
    if (coded)
        frames = sink.Bytes();
    return coded;
}

// The coded sound's sub-chunk: names, the LH36 mode byte when there is one,
// the source's layout (8-bit sources are coded as 16-bit) and the frames.
void WriteCodedSound(CChunkStream &stream, uint32_t tag, CSoundResource &sound, const SoundFormat &format,
                     const uint8_t *mode, const std::vector<uint8_t> &frames)
{
    // No length is stored before the frames; they are the last item in the sub-chunk. A null mode
    // leaves its byte out entirely, so the layout fields move up by one byte, and a reader has to
    // know from the tag which form it has.
    WriteSubChunk(stream, tag, [&](CChunkStream &out) {
        out.WriteString(sound.GetName());
        out.WriteString(sound.GetFileName());
        if (mode)
            out.WriteUChar(*mode);
        // The frames hold 16-bit sound when the source had 8 bits, so 8 is stored as 16; other
        // depths are stored as they are.
        out.WriteUShort(format.BitsPerSample == 8 ? 16 : format.BitsPerSample);
        out.WriteUShort(format.Channels);
        out.WriteULong(format.SampleRate);
        out.WriteBytes(frames.data(), static_cast<int32_t>(frames.size()));
    });
}

// Stands in for the count fields of a record that has nothing to describe; each zero takes 32
// bits.
void WriteZeros(CChunkStream &out, int n)
{
    for (int i = 0; i < n; ++i)
        out.WriteULong(0);
}

// The one sound layout a codec tag accepts: channel count and sample rate in Hz.
struct CFormatRule
{
    uint32_t Tag;
    uint16_t Channels;
    uint32_t Rate;
};

// Searched by tag, so the order of the rows has no effect. A codec tag without a row here is
// refused by CheckFormat for every sound.
constexpr CFormatRule ZRUNTIME_FORMAT_RULES[] = {
    {ChunkTag("7492"), 1, 8000},  {ChunkTag("7493"), 1, 11025}, {ChunkTag("7494"), 2, 11025},
    {ChunkTag("7495"), 1, 22050}, {ChunkTag("7496"), 2, 22050}, {ChunkTag("7491"), 1, 8000},
    {ChunkTag("7490"), 1, 8000},
};

// Null for a tag without a rule, such as that of the wavelet or the uncompressed sound form.
const CFormatRule *RuleOf(uint32_t tag)
{
    for (const CFormatRule &rule : ZRUNTIME_FORMAT_RULES)
        if (rule.Tag == tag)
            return &rule;
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------
// Keyframe tracks

bool CKeyframesUncompressedMethod::Write(CChunkStream &stream, CCompressedObject *object, uint32_t)
{
    // The cast gives null for a null object as well as for one of another type. Both return true
    // with nothing written, so false can come only from the track writer itself.
    auto *node = dynamic_cast<CNodeMEBK *>(object);
    return node ? WriteKeyframesUncompressed(stream, *node) : true;
}

bool CKeyframesWaveletMethod::Write(CChunkStream &stream, CCompressedObject *object, uint32_t)
{
    // Both quality settings are passed on each call, so a change to the descriptor affects the
    // tracks written after it.
    auto *node = dynamic_cast<CNodeMEBK *>(object);
    return node ? WriteKeyframesWavelet(stream, *node, Quality1, Quality2) : true;
}

// ---------------------------------------------------------------------------
// Vertex animation

bool CVertexAnimWaveletMethod::Write(CChunkStream &stream, CCompressedObject *object, uint32_t)
{
    auto *node = dynamic_cast<CNodeVEBK *>(object);
    if (!node)
        return true;
    // Must run before the sub-chunk is written, because the lambda below stores the PackedData
    // that this call leaves on the node. The descriptor's name is an argument, so renaming its row
    // in the method table also changes what PackPaths is asked for.
    node->PackPaths(GetName().c_str(), Quality);
    WriteSubChunk(stream, GetTag(), [&](CChunkStream &out) {
        CMovable *movable = node->GetMovable();
        out.WriteString(movable ? movable->GetName() : nullptr);
        CVertexKeys *keys = node->GetKeys();
        if (!movable || !keys) {
            WriteZeros(out, 4);
            return;
        }
        out.WriteULong(static_cast<uint32_t>(keys->GetVertexCount()));
        out.WriteULong(static_cast<uint32_t>(keys->GetKeyCount()));
        // Stored one byte short of the block, as players of the format read it.
        const uint32_t size =
            node->PackedData.empty() ? 0 : static_cast<uint32_t>(node->PackedData.size()) - 1;
        out.WriteULong(size);
        out.WriteBytes(node->PackedData.data(), static_cast<int32_t>(size));
    });
    // Swapping with an empty vector gives the memory back, which clear() need not do. The packed
    // block is needed for this one write only.
    std::vector<uint8_t>().swap(node->PackedData);
    return true;
}

bool CVertexAnimOptimizationMethod::Write(CChunkStream &stream, CCompressedObject *object, uint32_t)
{
    auto *node = dynamic_cast<CNodeVEBK *>(object);
    if (!node)
        return true;
    // The same call as in the wavelet form, but under this descriptor's name; here the result is
    // read from two places on the node, SelectedKeys and PackedData.
    node->PackPaths(GetName().c_str(), Quality);
    WriteSubChunk(stream, GetTag(), [&](CChunkStream &out) {
        CMovable *movable = node->GetMovable();
        out.WriteString(movable ? movable->GetName() : nullptr);
        CVertexKeys *keys = node->GetKeys();
        if (!movable || !keys) {
            WriteZeros(out, 5);
            return;
        }
        out.WriteULong(static_cast<uint32_t>(keys->GetVertexCount()));
        out.WriteULong(static_cast<uint32_t>(keys->GetKeyCount()));
        // The key list carries its own count because it can be shorter than the key count written
        // just before it. With 10 keys of which 0, 4 and 9 are selected, the record holds 10, then
        // 3, then 0, 4, 9.
        out.WriteULong(static_cast<uint32_t>(node->SelectedKeys.size()));
        for (int32_t key : node->SelectedKeys)
            out.WriteULong(static_cast<uint32_t>(key));
        // The size is that of the whole block, unlike in the wavelet form.
        out.WriteULong(static_cast<uint32_t>(node->PackedData.size()));
        out.WriteBytes(node->PackedData.data(), static_cast<int32_t>(node->PackedData.size()));
    });
    // Both results are released, so that a later write starts from empty vectors and the node does
    // not hold the memory meanwhile.
    std::vector<uint8_t>().swap(node->PackedData);
    std::vector<int32_t>().swap(node->SelectedKeys);
    return true;
}

bool CVertexAnimCookedMethod::Write(CChunkStream &stream, CCompressedObject *object, uint32_t)
{
    auto *node = dynamic_cast<CNodeVEBK *>(object);
    if (!node)
        return true;
    // This form needs no PackPaths: it reads the positions straight from the key set, deflates
    // them and leaves nothing behind on the node.
    WriteSubChunk(stream, GetTag(), [&](CChunkStream &out) {
        CMovable *movable = node->GetMovable();
        CVertexKeys *keys = node->GetKeys();
        out.WriteString(movable ? movable->GetName() : nullptr);
        // Without node or keys the counts say there is nothing, as the
        // other vertex-animation forms write it.
        if (!movable || !keys) {
            // The three zeros are the vertex count, the key count and the packed size.
            WriteZeros(out, 3);
            return;
        }
        const int32_t vertexCount = keys->GetVertexCount();
        const int32_t keyCount = keys->GetKeyCount();
        out.WriteULong(static_cast<uint32_t>(vertexCount));
        out.WriteULong(static_cast<uint32_t>(keyCount));
        // Key after key, each vertex as x, y, z; a key the set lacks falls
        // back as GetVertex says.
        std::vector<float> floats;
        // Negative counts are raised to 0 before the product is formed, as a negative value turned
        // into size_t would ask for a huge block. For 200 vertices and 10 keys the reserve is 200
        // × 10 × 3 = 6000 floats.
        floats.reserve(static_cast<size_t>(std::max(vertexCount, 0)) * std::max(keyCount, 0) * 3);
        for (int32_t key = 0; key < keyCount; ++key)
            for (int32_t v = 0; v < vertexCount; ++v) {
                const CVector3 p = keys->GetVertex(key, v);
                floats.insert(floats.end(), {p.x, p.y, p.z});
            }
        // The byte order is fixed before packing, so the stored data does not depend on the
        // machine that writes it.
        const std::vector<uint8_t> bytes = FloatsLittleEndian(floats);
        // Without positions nothing is deflated and packed stays null; the size below is then 0
        // and the copy loop does not run.
        std::unique_ptr<CBlockStream> packed(
            bytes.empty() ? nullptr : DeflateBuffer(bytes.data(), static_cast<uint32_t>(bytes.size())));
        // Has to be asked before the loop, since reading uses up the unread bytes.
        out.WriteULong(packed ? static_cast<uint32_t>(packed->GetUnread()) : 0u);
        uint8_t piece[4096];
        // The condition only tests that there is a stream; the loop ends when a read delivers no
        // bytes. Each piece is written with the count actually read, so a short last piece adds no
        // padding.
        for (uint32_t count = 0; packed;) {
            packed->Read(piece, sizeof piece, &count);
            if (count == 0)
                break;
            out.WriteBytes(piece, static_cast<int32_t>(count));
        }
    });
    return true;
}

// ---------------------------------------------------------------------------
// Sounds

bool CSoundUncompressedMethod::Write(CChunkStream &stream, CCompressedObject *object, uint32_t)
{
    // No sub-chunk is opened here; WriteFileCopy does all the writing. The coded forms fall back
    // to the same call, so their uncoded sounds are stored just as this method stores them.
    if (auto *sound = dynamic_cast<CSoundResource *>(object))
        sound->WriteFileCopy(stream);
    return true;
}

bool CSoundWaveletMethod::Write(CChunkStream &stream, CCompressedObject *object, uint32_t)
{
    auto *sound = dynamic_cast<CSoundResource *>(object);
    if (!sound)
        return true;
    SoundFormat format{};
    // Opened only to learn whether the file is readable. The temporary reader is gone before the
    // body runs, so the compressor below can open the file by name itself.
    if (!OpenWave(*sound, format)) {
        // The quality set on a sound holds for one write. It returns to 100 on this path as well,
        // so a failed attempt does not leave its setting for the next one.
        sound->SetQuality(100);
        WriteUncodedSound(*sound, stream);
        return true;
    }
    WriteSubChunk(stream, GetTag(), [&](CChunkStream &out) {
        out.WriteString(sound->GetName());
        out.WriteString(sound->GetFileName());
        // Lets the compressor write directly into the open sub-chunk, without a buffer in between.
        CSoundChunkStreamAdapter adapter(out);
        CompressWaveFile(sound->GetFileName(), &adapter, sound->GetQuality());
    });
    // Only after the compressor has read the quality; resetting it earlier would code every sound
    // at 100.
    sound->SetQuality(100);
    return true;
}

// Tells whether the sound has exactly the layout this descriptor's tag stands for. The writers do
// not consult it, so refusing an unsuitable sound is up to the caller.
bool CSoundCodecMethod::CheckFormat(CCompressedObject *object)
{
    auto *sound = dynamic_cast<CSoundResource *>(object);
    const CFormatRule *rule = RuleOf(GetTag());
    if (!sound || !rule)
        return false;
    // A transform descriptor accepts the transform formats only, a speech
    // descriptor only its own.
    const bool transform = dynamic_cast<CSoundTransformMethod *>(this) != nullptr;
    // RuleOf has already limited the tag to the seven in the rule table, and this range parts them
    // into five transform tags and two speech tags.
    const bool transformTag = GetTag() >= ChunkTag("7492") && GetTag() <= ChunkTag("7496");
    if (transform != transformTag)
        return false;
    // The rule table alone would let a PV24 descriptor pass with the LH36 tag, because both rules
    // ask for mono at 8000 Hz.
    if (!transform && ((dynamic_cast<CSoundPV24Method *>(this) && GetTag() != ChunkTag("7491")) ||
                       (dynamic_cast<CSoundLH36Method *>(this) && GetTag() != ChunkTag("7490"))))
        return false;
    // Both values must match. Tag 7495 takes mono at 22050 Hz, so a stereo sound at 22050 Hz is
    // refused, and so is a mono one at 11025 Hz.
    return sound->GetChannels() == rule->Channels && sound->GetSampleRate() == rule->Rate;
}

// An empty string means that the format is accepted, but also that there is no sound or no rule to
// describe. A caller that must tell these apart has to ask CheckFormat.
std::string CSoundCodecMethod::GetFormatError(CCompressedObject *object)
{
    if (CheckFormat(object))
        return {};
    auto *sound = dynamic_cast<CSoundResource *>(object);
    const CFormatRule *rule = RuleOf(GetTag());
    if (!sound || !rule)
        return {};
    // snprintf cuts the text at this size if it should ever grow too long.
    char text[160];
    std::snprintf(
        text, sizeof text, "This codec accepts %uHz %s sounds only. You are trying to econde a %uHz %s sound",
        static_cast<unsigned>(rule->Rate), rule->Channels == 2 ? "Stereo" : "Mono",
        static_cast<unsigned>(sound->GetSampleRate()), sound->GetChannels() == 2 ? "Stereo" : "Mono");
    return text;
}

bool CSoundPV24Method::Write(CChunkStream &stream, CCompressedObject *object, uint32_t)
{
    auto *sound = dynamic_cast<CSoundResource *>(object);
    if (!sound)
        return true;
    SoundFormat format{};
    // The reader has to outlive the coding call below, which takes its samples from it.
    std::unique_ptr<CWaveFile> reader = OpenWave(*sound, format);
    if (!reader) {
        WriteUncodedSound(*sound, stream);
        return true;
    }
    std::vector<uint8_t> frames;
    CodePv24Frames(reader.get(), frames);
    const uint16_t bits = format.BitsPerSample == 8 ? 16 : format.BitsPerSample;
    // The layout comes from the WAVE file that was opened, not from the format rule, so a sound at
    // another rate is stored with its own rate.
    WritePv24Chunk(stream, sound->GetName(), sound->GetFileName(), bits, format.Channels, format.SampleRate,
                   frames);
    return true;
}

// A sound in another layout than the codec's is coded as it is; only a sound
// that cannot be read or that the driver refuses is kept uncoded.
bool CSoundTransformMethod::Write(CChunkStream &stream, CCompressedObject *object, uint32_t)
{
    auto *sound = dynamic_cast<CSoundResource *>(object);
    if (!sound)
        return true;
    SoundFormat format{};
    std::unique_ptr<CWaveFile> reader = OpenWave(*sound, format);
    std::vector<uint8_t> frames;
    // The null test comes first, so the encoder is not started without a reader. One class serves
    // five table rows, and the tag passed to the encoder is what tells them apart.
    if (!reader ||
        !CodeFrames([&](CWaveFile *writer) { return EncodeSoundAc(GetTag(), reader.get(), writer); },
                    frames)) {
        WriteUncodedSound(*sound, stream);
        return true;
    }
    // The null mode leaves the mode byte out; only the LH36 form stores one.
    WriteCodedSound(stream, GetTag(), *sound, format, nullptr, frames);
    return true;
}

bool CSoundLH36Method::Write(CChunkStream &stream, CCompressedObject *object, uint32_t)
{
    auto *sound = dynamic_cast<CSoundResource *>(object);
    if (!sound)
        return true;
    SoundFormat format{};
    std::unique_ptr<CWaveFile> reader = OpenWave(*sound, format);
    // Read once, so that the mode the frames are coded with and the mode byte stored beside them
    // are the same value.
    const uint8_t mode = sound->GetCodingMode();
    std::vector<uint8_t> frames;
    if (!reader ||
        !CodeFrames([&](CWaveFile *writer) { return EncodeSoundLH36(GetTag(), reader.get(), writer, mode); },
                    frames)) {
        WriteUncodedSound(*sound, stream);
        return true;
    }
    WriteCodedSound(stream, GetTag(), *sound, format, &mode, frames);
    return true;
}

// ---------------------------------------------------------------------------
// Meshes

bool CMeshUncompressedMethod::Write(CChunkStream &stream, CCompressedObject *object, uint32_t)
{
    auto *mesh = dynamic_cast<CMeshNode *>(object);
    if (!mesh)
        return true;
    // The setting stays on the mesh between calls, so it is switched off explicitly before the
    // mesh data is written.
    mesh->SetGeometryCompression(false, 0, 0);
    WriteSubChunk(stream, GetTag(), [&](CChunkStream &out) {
        // The qualified call bypasses virtual dispatch and writes just the link part; an
        // unqualified one would run the mesh's own override if it has one.
        mesh->CMovableLink::Write(out);
        mesh->WriteMesh(out);
    });
    // The skin is a sub-chunk of its own after the mesh's, not nested in it, and a mesh without a
    // skin gets none.
    if (CSkinTable *skin = mesh->GetSkin(false))
        WriteSubChunk(stream, ZWORLD_TAG_SKIN, [&](CChunkStream &out) { skin->Write(out); });
    return true;
}

bool CMeshTamselMethod::Write(CChunkStream &stream, CCompressedObject *object, uint32_t)
{
    auto *mesh = dynamic_cast<CMeshNode *>(object);
    if (!mesh)
        return true;
    // Levels 1 to 3 pass ever smaller numbers, from 8 and 6 down to 2 and 2, and level 0 turns
    // compression off. Any other level keeps whatever setting the mesh already has.
    switch (mesh->GetCompressionLevel()) {
    case 0:
        mesh->SetGeometryCompression(false, 0, 0);
        break;
    case 1:
        mesh->SetGeometryCompression(true, 8, 6);
        break;
    case 2:
        mesh->SetGeometryCompression(true, 4, 3);
        break;
    case 3:
        mesh->SetGeometryCompression(true, 2, 2);
        break;
    default:
        break;
    }
    WriteSubChunk(stream, GetTag(), [&](CChunkStream &out) {
        mesh->CMovableLink::Write(out);
        mesh->WriteMesh(out);
    });
    // Put back so that the setting does not outlast this write.
    mesh->SetGeometryCompression(false, 0, 0);
    return true;
}

bool CMeshCloneMethod::Write(CChunkStream &stream, CCompressedObject *object, uint32_t)
{
    auto *mesh = dynamic_cast<CMeshNode *>(object);
    if (!mesh)
        return true;
    // Stores a reference in place of geometry: the link, the node record and the link value of the
    // mesh it was cloned from. A clone without a source stores -1.
    WriteSubChunk(stream, GetTag(), [&](CChunkStream &out) {
        mesh->CMovableLink::Write(out);
        mesh->WriteNodeRecord(out);
        CMeshNode *source = mesh->GetCloneSource();
        out.WriteLong(source ? source->GetLinkValue() : -1);
    });
    return true;
}

// ---------------------------------------------------------------------------
// The table

namespace {

// One descriptor as plain data. The creator is a function pointer, so the table can be a
// compile-time constant and no descriptor exists until the list is built.
struct CMethodRow
{
    uint32_t Tag;
    // Groups the methods by what they store: 1 sounds, 2 keyframe tracks, 3 vertex animations, 4
    // meshes.
    uint8_t Kind;
    const char *Name;
    const char *Description;
    bool Selectable;
    // Exactly one row of each kind is marked as default, and that row is also selectable; a new
    // row should keep it so.
    bool Default;
    CCompressionMethod *(*Create)();
};

// Gives each class a creator with an address, which a constructor does not have.
template <typename T> CCompressionMethod *Make()
{
    return new T;
}

// The order of the rows is the order of the list, so rows must not be sorted or moved. A new
// speech or transform codec also needs a row in ZRUNTIME_FORMAT_RULES, and a transform tag has to
// lie in the range CheckFormat tests.
constexpr CMethodRow ZRUNTIME_METHOD_TABLE[] = {
    {ChunkTag("KSUN"), 2, "None", "No compression", false, false, Make<CKeyframesUncompressedMethod>},
    {ChunkTag("KSPS"), 2, "Spline", "Cubic fitting keyframe compression", false, false,
     Make<CKeyframesSplineMethod>},
    {ChunkTag("KWVS"), 2, "Wavelet", "Wavelet keyframe compression", true, true,
     Make<CKeyframesWaveletMethod>},
    {ChunkTag("VSUC"), 3, "None", "No compression", false, false, Make<CVertexAnimUncompressedMethod>},
    {ChunkTag("VSUN"), 3, "None", "No compression, precomputed index table", false, false,
     Make<CVertexAnimIndexedMethod>},
    {ChunkTag("VSWV"), 3, "Wavelet", "Wavelet compression", true, true, Make<CVertexAnimWaveletMethod>},
    {ChunkTag("VSWO"), 3, "Optimization", "Vertex path optimization, uncompressed", true, false,
     Make<CVertexAnimOptimizationMethod>},
    {ChunkTag("VSCK"), 3, "Cooked", "No compression, does not need rematching", false, false,
     Make<CVertexAnimCookedMethod>},
    {ChunkTag("7499"), 1, "None", "No compression", true, true, Make<CSoundUncompressedMethod>},
    {ChunkTag("7498"), 1, "Wavelet", "Wavelet compression", true, false, Make<CSoundWaveletMethod>},
    {ChunkTag("7496"), 1, "Brixolane TBS48", "Tervane Brixolane TBS48", true, false,
     Make<CSoundTransformMethod>},
    {ChunkTag("7495"), 1, "Brixolane TB24", "Tervane Brixolane TB24", true, false,
     Make<CSoundTransformMethod>},
    {ChunkTag("7494"), 1, "Brixolane TBS20", "Tervane Brixolane TBS20", true, false,
     Make<CSoundTransformMethod>},
    {ChunkTag("7493"), 1, "Brixolane TB10", "Tervane Brixolane TB10", true, false,
     Make<CSoundTransformMethod>},
    {ChunkTag("7492"), 1, "Brixolane TB8", "Tervane Brixolane TB8", true, false, Make<CSoundTransformMethod>},
    {ChunkTag("7491"), 1, "Dornwhist PV24", "Tervane Dornwhist PV24", true, false, Make<CSoundPV24Method>},
    {ChunkTag("7490"), 1, "Dornwhist LH36", "Tervane Dornwhist LH36", true, false, Make<CSoundLH36Method>},
    {ChunkTag("UMES"), 4, "None", "No compression", true, true, Make<CMeshUncompressedMethod>},
    {ChunkTag("IMES"), 4, "Tamsel", "Tamsel compression", true, false, Make<CMeshTamselMethod>},
    {ChunkTag("CMES"), 4, "Clone", "Clone compression", false, false, Make<CMeshCloneMethod>},
};

} // namespace

// Appends without emptying the list first, so a second call on the same list would add every
// descriptor again.
void BuildCompressionMethods(CCompressionMethodList &list)
{
    for (const CMethodRow &row : ZRUNTIME_METHOD_TABLE) {
        // A fresh object per row, even where rows share a class; the five transform rows become
        // five objects that differ only in the values set below.
        CCompressionMethod *method = row.Create();
        method->SetTag(row.Tag);
        method->SetKind(row.Kind);
        method->SetName(row.Name);
        method->SetDescription(row.Description);
        method->SetSelectable(row.Selectable);
        method->SetDefault(row.Default);
        list.Append(method);
    }
}
