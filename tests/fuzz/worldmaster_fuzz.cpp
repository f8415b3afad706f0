// World files whose master nodes carry nodes that link to one another and
// to the records around them. The input is a plan, not the file: records
// before the master, the master's packets (record headers, payload bytes,
// end packets, cut headers) and records after it, each naming a parent
// among the ids handed out so far. The plan is written as a world file,
// scrambled as the writer does it, then read into a run-time world as its
// host does, drawn, clicked and saved again (fuzzworld.h).
#include "chunkfile.h"
#include "chunkroot.h"
#include "fuzzbytes.h"
#include "fuzzworld.h"
#include "noderegistration.h"
#include "worldcontainer.h"

#include <cstdint>
#include <cstdio>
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

void PutU32(std::vector<uint8_t> &out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutTag(std::vector<uint8_t> &out, uint8_t choice)
{
    const char *tag = ZWORLD_MASTER_FUZZ_TAGS[choice % ZWORLD_MASTER_FUZZ_TAG_COUNT];
    out.insert(out.end(), tag, tag + 4);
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

    std::vector<uint8_t> Payload()
    {
        std::vector<uint8_t> bytes(FIn.U8() % 48);
        for (uint8_t &byte : bytes)
            byte = FIn.U8();
        return bytes;
    }

    void Header(std::vector<uint8_t> &out, uint32_t payloadLength)
    {
        PutTag(out, FIn.U8());
        PutU32(out, payloadLength + 5);
        PutU32(out, Parent());
        const uint8_t flags = FIn.U8();
        // Mostly stored payloads; now and then an attachment or a pack method.
        out.push_back(static_cast<uint8_t>((flags & 0x80) | ((flags & 0x70) == 0x70 ? flags & 0x07 : 0)));
    }

    void Record(std::vector<uint8_t> &out)
    {
        const std::vector<uint8_t> payload = Payload();
        ++FIds;
        Header(out, static_cast<uint32_t>(payload.size()));
        out.insert(out.end(), payload.begin(), payload.end());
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
                // A record header, its payload following in later packets.
                Header(data, FIn.U8() % 64);
                ++FIds;
                break;
            }
            case 3:
            case 4:
                data = Payload();
                break;
            case 5: {
                // A header in two pieces.
                std::vector<uint8_t> header;
                Header(header, FIn.U8() % 64);
                ++FIds;
                const size_t cut = FIn.U8() % header.size();
                data.assign(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(cut));
                PutU32(packets, slot);
                PutU32(packets, static_cast<uint32_t>(data.size()));
                packets.insert(packets.end(), data.begin(), data.end());
                data.assign(header.begin() + static_cast<std::ptrdiff_t>(cut), header.end());
                break;
            }
            default:
                break; // an end packet
            }
            PutU32(packets, slot);
            PutU32(packets, static_cast<uint32_t>(data.size()));
            packets.insert(packets.end(), data.begin(), data.end());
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
