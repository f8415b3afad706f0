// World files whose master nodes carry nodes that link to one another and
// to the records around them. The input is a plan, not the file: records
// before the master, the master's packets (record headers, payload bytes,
// end packets, cut headers) and records after it, each naming a parent
// among the ids handed out so far. A record's payload is random bytes or,
// as a length byte of 240 or more asks, a whole record of a textured quad
// (containers, materials naming textures, textures, plain meshes in a
// material) or a drawable group of them, so that plans make meshes the
// host's camera draws with their textures bound. The plan is written as a
// world file, scrambled as the writer does it, then read into a run-time
// world as its host does, drawn, clicked and saved again (fuzzworld.h).
#include "chunkfile.h"
#include "chunkroot.h"
#include "fuzzbytes.h"
#include "fuzzworld.h"
#include "noderegistration.h"
#include "worldcontainer.h"
#include "worldtesting.h"

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const bool WORLD_MASTER_CLASSES_REGISTERED = RegisterWorldClasses() && RegisterWorldNodeClasses();

// Tags of nodes that read from little (markers, containers), fail on an
// empty payload (object container, scene node, images) or carry others.
const char *const ZWORLD_MASTER_FUZZ_TAGS[] = {"MAGN", "OBJ ", "NODE", "TXTR", "MAT ", "BGND", "CI24",
                                               "WAVL", "CIMG", "MATN", "MESH", "MSTR", "END ", "DMMY"};
constexpr uint32_t ZWORLD_MASTER_FUZZ_TAG_COUNT =
    sizeof ZWORLD_MASTER_FUZZ_TAGS / sizeof ZWORLD_MASTER_FUZZ_TAGS[0];

void PutChosenTag(std::vector<uint8_t> &out, uint8_t choice)
{
    const char *tag = ZWORLD_MASTER_FUZZ_TAGS[choice % ZWORLD_MASTER_FUZZ_TAG_COUNT];
    out.insert(out.end(), tag, tag + 4);
}

// Length bytes from this one up name a whole record instead of a length,
// and from the second one up a drawable group of records (QuadGroup).
constexpr uint8_t ZWORLD_MASTER_FUZZ_FIRST_TEMPLATE = 240;
constexpr uint8_t ZWORLD_MASTER_FUZZ_FIRST_GROUP = 249;

// A record of a textured quad: its tag and its payload as our writer makes it.
struct CRecordTemplate
{
    const char *Tag;
    std::vector<uint8_t> Payload;
};

// The containers, two materials "m" and "n" (indices 0 and 1) naming the
// textures "t" and "u", the textures, and a quad in each material; in this
// order, which QuadGroup takes them by.
const std::vector<CRecordTemplate> &RecordTemplates()
{
    static const std::vector<CRecordTemplate> templates = [] {
        std::unique_ptr<CMaterialNode> first(FuzzMaterial("m", "t", 0)), second(FuzzMaterial("n", "u", 1));
        std::unique_ptr<CTextureNode> checks(FuzzTexture("t", false)), rows(FuzzTexture("u", true));
        std::unique_ptr<CMeshObject> quad(FuzzPlainQuad(first.get())), other(FuzzPlainQuad(second.get()));
        std::vector<uint8_t> sceneName;
        PutString(sceneName, "s");
        return std::vector<CRecordTemplate>{{"MAT ", {}},
                                            {"MATN", PayloadOf(*first)},
                                            {"TXTR", {}},
                                            {"CI24", PayloadOf(*checks)},
                                            {"OBJ ", sceneName},
                                            {"MESH", PayloadOf(*quad)},
                                            {"MATN", PayloadOf(*second)},
                                            {"CI24", PayloadOf(*rows)},
                                            {"MESH", PayloadOf(*other)}};
    }();
    return templates;
}

const CRecordTemplate *TemplateOf(uint8_t lengthByte)
{
    if (lengthByte < ZWORLD_MASTER_FUZZ_FIRST_TEMPLATE || lengthByte >= ZWORLD_MASTER_FUZZ_FIRST_GROUP)
        return nullptr;
    return &RecordTemplates()[lengthByte - ZWORLD_MASTER_FUZZ_FIRST_TEMPLATE];
}

void PutPacket(std::vector<uint8_t> &packets, uint32_t slot, const std::vector<uint8_t> &data)
{
    PutU32(packets, slot);
    PutU32(packets, static_cast<uint32_t>(data.size()));
    packets.insert(packets.end(), data.begin(), data.end());
}

void PutRecord(std::vector<uint8_t> &out, const CRecordTemplate &record, uint32_t parent)
{
    out.insert(out.end(), record.Tag, record.Tag + 4);
    PutU32(out, static_cast<uint32_t>(record.Payload.size()) + 5);
    PutU32(out, parent);
    out.push_back(0);
    out.insert(out.end(), record.Payload.begin(), record.Payload.end());
}

class CPlan
{
  public:
    CPlan(const uint8_t *data, size_t size) : FIn(data, size) {}

    std::vector<uint8_t> File()
    {
        std::vector<uint8_t> out;
        PutU32(out, ZWORLD_FILE_TAG);
        PutU32(out, ZWORLD_FILE_VERSION);
        const int before = FIn.U8() % 6;
        for (int i = 0; i < before; ++i)
            Record(out);
        Master(out);
        const int after = FIn.U8() % 6;
        for (int i = 0; i < after; ++i)
            Record(out);
        PutU32(out, ZMODEL_TAG_END);
        return out;
    }

  private:
    // A parent among the ids given so far, a few beyond them now and then.
    uint32_t Parent() { return FIn.U8() % (FIds + 2); }

    std::vector<uint8_t> RandomBytes(uint8_t length)
    {
        std::vector<uint8_t> bytes(length % 48);
        for (uint8_t &byte : bytes)
            byte = FIn.U8();
        return bytes;
    }

    std::vector<uint8_t> Payload() { return RandomBytes(FIn.U8()); }

    // The header: a chosen tag (the template's, when there is one), the
    // length, a parent and the flags.
    void Header(std::vector<uint8_t> &out, uint32_t payloadLength, const CRecordTemplate *record = nullptr)
    {
        const uint8_t choice = FIn.U8();
        if (record)
            out.insert(out.end(), record->Tag, record->Tag + 4);
        else
            PutChosenTag(out, choice);
        PutU32(out, payloadLength + 5);
        PutU32(out, Parent());
        const uint8_t flags = FIn.U8();
        // Mostly stored payloads; now and then an attachment or a pack method.
        out.push_back(static_cast<uint8_t>((flags & 0x80) | ((flags & 0x70) == 0x70 ? flags & 0x07 : 0)));
    }

    // A record of random bytes or of a template, or a drawable group.
    void Record(std::vector<uint8_t> &out)
    {
        for (const std::vector<uint8_t> &record : Records(false))
            out.insert(out.end(), record.begin(), record.end());
    }

    // The records a length byte asks for: one of random bytes (or, carried,
    // only its header, the payload following in later packets), one of a
    // template, or the drawable group.
    std::vector<std::vector<uint8_t>> Records(bool carried)
    {
        const uint8_t length = FIn.U8();
        if (length >= ZWORLD_MASTER_FUZZ_FIRST_GROUP)
            return QuadGroup();
        const CRecordTemplate *record = TemplateOf(length);
        std::vector<uint8_t> payload;
        if (record)
            payload = record->Payload;
        else if (!carried)
            payload = RandomBytes(length);
        const uint32_t announced = record || !carried ? static_cast<uint32_t>(payload.size()) : length % 64u;
        std::vector<uint8_t> out;
        // A record outside the master counts its own id among the parents it
        // may name; a carried header does not yet.
        if (!carried)
            ++FIds;
        Header(out, announced, record);
        if (carried)
            ++FIds;
        out.insert(out.end(), payload.begin(), payload.end());
        return {out};
    }

    // What the host's camera draws textured, whatever the plan around it:
    // an object container, the material container with the material "m",
    // the texture container with its texture "t", and the quad in "m" in
    // the object container. The group takes the bytes of one record header.
    std::vector<std::vector<uint8_t>> QuadGroup()
    {
        for (int i = 0; i < 3; ++i)
            FIn.U8();
        const std::vector<CRecordTemplate> &templates = RecordTemplates();
        const uint32_t first = FIds + 1;
        // Template, then the parent: the root, or a record of the group.
        const struct
        {
            size_t Template;
            int32_t Parent;
        } parts[] = {{4, -1}, {0, -1}, {1, 1}, {2, -1}, {3, 3}, {5, 0}};
        std::vector<std::vector<uint8_t>> records(std::size(parts));
        for (size_t i = 0; i < std::size(parts); ++i)
            PutRecord(records[i], templates[parts[i].Template],
                      parts[i].Parent < 0 ? 0 : first + static_cast<uint32_t>(parts[i].Parent));
        FIds += static_cast<uint32_t>(std::size(parts));
        return records;
    }

    void Master(std::vector<uint8_t> &out)
    {
        std::vector<uint8_t> packets;
        const uint32_t count = FIn.U8() % 12 + 1;
        PutU32(packets, count);
        const uint32_t masterParent = Parent();
        const uint32_t masterId = ++FIds;
        const int steps = FIn.U8() % 64;
        for (int step = 0; step < steps; ++step) {
            const uint8_t op = FIn.U8();
            // Now and then a slot at or past the count, which ends the master.
            const uint32_t slot = (op >> 3) == 31 ? count : (op >> 3) % count;
            std::vector<uint8_t> data;
            switch (op & 7) {
            case 0:
            case 1:
            case 2: {
                // A record, or each record of a group in a slot of its own,
                // in the order of their ids.
                const std::vector<std::vector<uint8_t>> records = Records(true);
                for (size_t i = 0; i < records.size(); ++i)
                    PutPacket(packets, i == 0 ? slot : (slot + static_cast<uint32_t>(i)) % count, records[i]);
                continue;
            }
            case 3:
            case 4:
                data = Payload();
                break;
            case 5: {
                // A header (or a whole template record) in two pieces.
                const std::vector<uint8_t> header = Records(true).front();
                const size_t cut = FIn.U8() % header.size();
                PutPacket(
                    packets, slot,
                    std::vector<uint8_t>(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(cut)));
                data.assign(header.begin() + static_cast<std::ptrdiff_t>(cut), header.end());
                break;
            }
            default:
                break; // an end packet
            }
            PutPacket(packets, slot, data);
        }
        out.insert(out.end(), {'M', 'S', 'T', 'R'});
        PutU32(out, static_cast<uint32_t>(packets.size()) + 5);
        PutU32(out, masterParent < masterId ? masterParent : 0);
        out.push_back(0);
        out.insert(out.end(), packets.begin(), packets.end());
    }

    CByteReader FIn;
    // Ids handed out so far, the root's 0 not counted.
    uint32_t FIds = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!WORLD_MASTER_CLASSES_REGISTERED)
        return 0;
    const std::vector<uint8_t> bytes = CPlan(data, size).File();
    const std::string path = "/tmp/worldmaster_fuzz_" + std::to_string(getpid()) + ".zo";
    const std::string copy = "/tmp/worldmaster_fuzz_" + std::to_string(getpid()) + "_copy.zo";
    {
        CChunkFile file(path, "wb", 8);
        if (!file.IsOpen())
            return 0;
        file.Write(bytes.data(), 1, static_cast<int32_t>(bytes.size()));
        if (!file.Close())
            return 0;
    }
    LoadShowAndSaveWorld(path, copy, HostCameraFirst(data, size));
    std::remove(path.c_str());
    std::remove(copy.c_str());
    return 0;
}
