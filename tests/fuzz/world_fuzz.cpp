// Reading damaged world files and payloads. The first byte chooses the
// reader: 0 the world file (through a temporary file), 1 the nested form of
// a "0200" stream, 2 to 4 the unpacking streams of methods 1 to 3; the rest
// of the input is the data.
#include "blockbuffer.h"
#include "chunknode.h"
#include "chunkregistry.h"
#include "chunkroot.h"
#include "chunkstream.h"

#include <cstdint>
#include <iterator>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t WORLD_FUZZ_TAG = ChunkTag("FUZA");
constexpr uint32_t WORLD_FUZZ_CHILD_TAG = ChunkTag("FUZB");

// Reads a u32 count and that many bytes, as typical payloads do.
class CFuzzNode : public CChunkNode
{
  public:
    explicit CFuzzNode(uint32_t tag)
    {
        AddTag(tag);
        SetPersistent(true);
    }
    bool Read(CChunkStream &stream) override
    {
        uint32_t count = 0;
        if (!stream.ReadULong(count))
            return false;
        std::string text;
        stream.ReadString(text);
        uint8_t piece[256];
        while (count > 0 && stream.GetError() == 0) {
            int32_t want =
                count > sizeof piece ? static_cast<int32_t>(sizeof piece) : static_cast<int32_t>(count);
            stream.ReadBytes(piece, want);
            count -= static_cast<uint32_t>(want);
        }
        return stream.GetError() >= 0;
    }
    bool Write(CChunkStream &stream) override
    {
        stream.WriteULong(3);
        stream.WriteString("fuzz");
        stream.WriteBytes("abc", 3);
        return true;
    }
};

CChunkNode *CreateA()
{
    return new CFuzzNode(WORLD_FUZZ_TAG);
}
CChunkNode *CreateB()
{
    return new CFuzzNode(WORLD_FUZZ_CHILD_TAG);
}
const bool WORLD_FUZZ_REGISTERED = CChunkRegistry::Register(WORLD_FUZZ_TAG, CreateA) &&
                                   CChunkRegistry::Register(WORLD_FUZZ_CHILD_TAG, CreateB);

std::string TempPath()
{
    return "/tmp/world_fuzz_" + std::to_string(getpid()) + ".zo";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || !WORLD_FUZZ_REGISTERED)
        return 0;
    const uint8_t mode = data[0] % 5;
    const uint8_t *body = data + 1;
    const auto length = static_cast<int32_t>(size - 1);
    if (mode == 0) {
        const std::string path = TempPath();
        std::FILE *file = std::fopen(path.c_str(), "wb");
        if (!file)
            return 0;
        std::fwrite(body, 1, static_cast<size_t>(length), file);
        std::fclose(file);
        CChunkRoot root;
        root.LoadFromFile(path, ChunkTag("ZNTF"));
        std::remove(path.c_str());
        return 0;
    }
    CBlockBuffer buffer;
    if (length > 0)
        buffer.Write(body, length);
    CChunkStream input(&buffer, false);
    if (mode == 1) {
        input.SetVersion(ZMODEL_VERSION_0200);
        CChunkRoot root;
        root.ReadChildList(input);
        return 0;
    }
    CChunkStream unpack(&input, mode - 1);
    // Pieces of many sizes, as readers ask for values and arrays: the
    // decoders' paths for pieces too short for a whole group or match.
    constexpr int32_t WORLD_FUZZ_PIECES[] = {4096, 1, 7, 16, 333, 4};
    std::vector<uint8_t> out(4096);
    int64_t total = 0;
    // Expansion is bounded by the input; the cap only keeps runs short.
    for (size_t read = 0; total < (int64_t{1} << 24); ++read) {
        const int32_t piece = WORLD_FUZZ_PIECES[read % std::size(WORLD_FUZZ_PIECES)];
        int32_t got = unpack.ReadRaw(out.data(), piece);
        if (got <= 0)
            break;
        total += got;
    }
    return 0;
}
