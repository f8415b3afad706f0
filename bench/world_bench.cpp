// Writing and reading a world of 10 MB of node payload, beside plain
// buffered stdio writing and reading the same bytes in the same run. Rates
// are taken over wall time: packing uses a second thread, and file writes
// finish in the kernel. Loading worlds of 10k to 300k sibling records shows
// that loading time grows linearly with the number of siblings.
#include "blockbuffer.h"
#include "chunkfile.h"
#include "chunknode.h"
#include "chunkregistry.h"
#include "chunkroot.h"
#include "chunkstream.h"
#include "heappages.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Times the chunk file layer at several levels: raw file access beside stdio, saving and loading a
// whole world, loading many small sibling records, and packing payloads beside zlib. The node
// types register a factory for their tag during static initialisation, so that a load can create
// them again from a file. Payload() supplies the same generated bytes to the file benchmarks, the
// world nodes and one of the packing kinds. Files go into one temporary folder per process, which
// gCleanup removes at exit. Read benchmarks write their own input before the timed loop, so each
// can run alone.
constexpr uint32_t WORLD_BENCH_TAG = ChunkTag("BNCH");
constexpr int WORLD_BENCH_NODES = 160;
constexpr size_t WORLD_BENCH_NODE_PAYLOAD = 64 * 1024;
// 160 times 65,536 is 10,485,760 bytes. The loops below advance by whole pieces without a check
// for a short last one, so the total must stay a multiple of WORLD_BENCH_PIECE.
constexpr size_t WORLD_BENCH_TOTAL = WORLD_BENCH_NODES * WORLD_BENCH_NODE_PAYLOAD; // 10 MB
constexpr size_t WORLD_BENCH_PIECE = WORLD_BENCH_NODE_PAYLOAD;

// A node with one block of payload. For writing, Data is borrowed and must stay valid until the
// save is done; reading fills the node's own Received instead and leaves Data alone.
class CBenchNode : public CChunkNode
{
  public:
    CBenchNode()
    {
        AddTag(WORLD_BENCH_TAG);
        SetPersistent(true);
    }
    bool Write(CChunkStream &stream) override
    {
        // Success is judged by the stream's error state after the write, not by the result of
        // WriteBytes.
        stream.WriteBytes(Data, static_cast<int32_t>(Size));
        return stream.GetError() == 0;
    }
    bool Read(CChunkStream &stream) override
    {
        Received.resize(WORLD_BENCH_NODE_PAYLOAD);
        // Size takes the count that ReadBytes returns, while Received keeps its full 64 KiB
        // length.
        Size = static_cast<size_t>(
            stream.ReadBytes(Received.data(), static_cast<int32_t>(WORLD_BENCH_NODE_PAYLOAD)));
        return true;
    }
    const uint8_t *Data = nullptr;
    size_t Size = 0;
    std::vector<uint8_t> Received;
};

// Hands out a raw pointer that the caller takes over.
CChunkNode *CreateBenchNode()
{
    return new CBenchNode;
}
// Being a namespace-scope constant, this registers the factory before main starts, and so before
// WorldLoad needs it to turn the tag back into a node.
const bool WORLD_BENCH_REGISTERED = CChunkRegistry::Register(WORLD_BENCH_TAG, CreateBenchNode);

// Payload like a mesh: runs of smooth floats mixed with noisy indices.
const std::vector<uint8_t> &Payload()
{
    // Built once, on first use. The fixed seed gives the same bytes in each run, which keeps
    // packing results comparable.
    static std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> data(WORLD_BENCH_TOTAL);
        std::mt19937 random(1);
        for (size_t i = 0; i + 4 <= data.size(); i += 4) {
            uint32_t word;
            // Blocks of 4096 bytes alternate. Bytes 0 to 4095 hold floats rising from 0 to about
            // 4.092 in steps of 0.004, bytes 4096 to 8191 hold random 16-bit values in 32-bit
            // words, and at 8192 the same float block starts again.
            if ((i / 4096) % 2 == 0) {
                float value = static_cast<float>(i % 8192) * 0.001f;
                std::memcpy(&word, &value, 4);
            } else {
                word = static_cast<uint32_t>(random()) & 0x0000FFFF;
            }
            std::memcpy(&data[i], &word, 4);
        }
        return data;
    }();
    return bytes;
}

// The process id in the folder name keeps runs at the same time apart. Cleanup builds the same
// name again, so the two must be changed together.
std::string TempPath(const std::string &name)
{
    auto folder = std::filesystem::temp_directory_path() / ("world_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    return (folder / name).string();
}

// Opening and closing belong to the timed part, because fclose is what hands the last buffered
// bytes to the system.
void StdioWrite(benchmark::State &state)
{
    const auto &data = Payload();
    const std::string path = TempPath("stdio.bin");
    for (auto _ : state) {
        std::FILE *file = std::fopen(path.c_str(), "wb");
        for (size_t offset = 0; offset < data.size(); offset += WORLD_BENCH_PIECE)
            std::fwrite(data.data() + offset, 1, WORLD_BENCH_PIECE, file);
        std::fclose(file);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * WORLD_BENCH_TOTAL));
}
BENCHMARK(StdioWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

void ChunkFileWrite(benchmark::State &state)
{
    const auto &data = Payload();
    const std::string path = TempPath("chunk.bin");
    for (auto _ : state) {
        CChunkFile file(path, "wb", 8);
        for (size_t offset = 0; offset < data.size(); offset += WORLD_BENCH_PIECE)
            file.Write(data.data() + offset, 1, static_cast<int32_t>(WORLD_BENCH_PIECE));
        // Closed explicitly, since the result of Close is how a failed write is noticed here; a
        // destructor could not return it.
        if (!file.Close())
            state.SkipWithError("chunk file write failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * WORLD_BENCH_TOTAL));
}
BENCHMARK(ChunkFileWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

void StdioRead(benchmark::State &state)
{
    // Writes its own input, so it does not depend on StdioWrite having run before, for example
    // when a filter selects this benchmark alone.
    const std::string path = TempPath("stdio.bin");
    {
        std::FILE *file = std::fopen(path.c_str(), "wb");
        std::fwrite(Payload().data(), 1, WORLD_BENCH_TOTAL, file);
        std::fclose(file);
    }
    std::vector<uint8_t> buffer(WORLD_BENCH_PIECE);
    for (auto _ : state) {
        std::FILE *file = std::fopen(path.c_str(), "rb");
        size_t total = 0;
        while (size_t got = std::fread(buffer.data(), 1, WORLD_BENCH_PIECE, file))
            total += got;
        std::fclose(file);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * WORLD_BENCH_TOTAL));
}
BENCHMARK(StdioRead)->Unit(benchmark::kMillisecond)->UseRealTime();

void ChunkFileRead(benchmark::State &state)
{
    // The inner block ends the writer's life, so its destructor has run before the loop opens the
    // same path for reading.
    const std::string path = TempPath("chunk.bin");
    {
        CChunkFile file(path, "wb", 8);
        file.Write(Payload().data(), 1, static_cast<int32_t>(WORLD_BENCH_TOTAL));
    }
    std::vector<uint8_t> buffer(WORLD_BENCH_PIECE);
    for (auto _ : state) {
        CChunkFile file(path, "rb", 8);
        size_t total = 0;
        // A result of 0 ends the loop. The total goes to DoNotOptimize so that the reads count as
        // used.
        while (int32_t got = file.Read(buffer.data(), 1, static_cast<int32_t>(WORLD_BENCH_PIECE)))
            total += static_cast<size_t>(got);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * WORLD_BENCH_TOTAL));
}
BENCHMARK(ChunkFileRead)->Unit(benchmark::kMillisecond)->UseRealTime();

// Gives node i the 64 KiB slice at i times 65,536, so node 3 starts at 196,608 and node 159 ends
// exactly at the end of the payload. The slices are not copied, which works because Payload()
// lives in a static. The nodes belong to the root once added and are freed with it.
void BuildWorld(CChunkRoot &root)
{
    const auto &data = Payload();
    for (int i = 0; i < WORLD_BENCH_NODES; ++i) {
        auto *node = new CBenchNode;
        node->Data = data.data() + static_cast<size_t>(i) * WORLD_BENCH_NODE_PAYLOAD;
        node->Size = WORLD_BENCH_NODE_PAYLOAD;
        root.AddChild(node);
    }
}

// The whole world file: records, packing of every payload, scrambling.
void WorldSave(benchmark::State &state)
{
    // The tree is built once, outside the timing; each iteration saves the same nodes over the
    // same path.
    CChunkRoot root;
    BuildWorld(root);
    const std::string path = TempPath("world.zo");
    for (auto _ : state)
        if (!root.SaveToFile(path, ZMODEL_VERSION_0940, ChunkTag("ZNTF")))
            state.SkipWithError("world save failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * WORLD_BENCH_TOTAL));
    // Measured on the file from the last save. Compared with the 10.49 MB of payload, it shows how
    // much packing gained, while the byte rate above counts unpacked payload.
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
}
BENCHMARK(WorldSave)->Unit(benchmark::kMillisecond)->UseRealTime();

void WorldLoad(benchmark::State &state)
{
    const std::string path = TempPath("world.zo");
    {
        CChunkRoot root;
        BuildWorld(root);
        root.SaveToFile(path, ZMODEL_VERSION_0940, ChunkTag("ZNTF"));
    }
    for (auto _ : state) {
        // The root lives inside the loop, so an iteration covers creating the nodes, reading them
        // and deleting them again.
        CChunkRoot root;
        if (!root.LoadFromFile(path, ChunkTag("ZNTF")))
            state.SkipWithError("world load failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * WORLD_BENCH_TOTAL));
}
BENCHMARK(WorldLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr uint32_t BENCH_SIBLING_TAG = ChunkTag("BSIB");

// A record of 17 bytes: 300,000 of them make a 5 MB world.
class CSiblingNode : public CChunkNode
{
  public:
    // Adds the same tag as the one registered below, so a saved sibling is created again as this
    // type.
    CSiblingNode()
    {
        AddTag(BENCH_SIBLING_TAG);
        SetPersistent(true);
    }
    // The two checks differ on purpose: WriteULong is compared with 4, the bytes of the value, but
    // ReadULong with 1.
    bool Write(CChunkStream &stream) override { return stream.WriteULong(Value) == 4; }
    bool Read(CChunkStream &stream) override { return stream.ReadULong(Value) == 1; }
    uint32_t Value = 0;
};

// The cast gives the lambda the return type CChunkNode *, the same as CreateBenchNode has.
// SiblingWorldLoad checks the flag before it saves.
const bool WORLD_BENCH_SIBLING_REGISTERED =
    CChunkRegistry::Register(BENCH_SIBLING_TAG, [] { return static_cast<CChunkNode *>(new CSiblingNode); });

// The timed part of SiblingWorldLoad: a world read and then deleted.
[[gnu::noinline]] bool LoadAndDeleteWorld(const std::string &path)
{
    // The root is destroyed on return, after the result has been taken, so the time for freeing
    // the nodes falls into the caller's measurement.
    CChunkRoot root;
    return root.LoadFromFile(path, ChunkTag("ZNTF"));
}

// The loads run on the default heap and on one that keeps its pages
// (heappages.h; faults: page faults per load). On the default heap what
// hands the heap back is the world's own nodes: freed as the root is
// deleted (~CChunkRoot: DeleteLists, then the id index), they merge with the
// heap's top and glibc trims it, some 10,000 pages at 300,000 nodes that the
// next load faults in again.
void SiblingWorldLoad(benchmark::State &state, CHeapMode heap)
{
    // When the wanted heap cannot be used, the case ends here without a measurement.
    if (!UseHeap(state, heap))
        return;
    const auto count = static_cast<int32_t>(state.range(0));
    const std::string path = TempPath("siblings" + std::to_string(count) + ".zo");
    {
        CChunkRoot root;
        // The records hang under one parent, so they form a single list of count siblings. That is
        // the case where a search through the list for each added node would make loading time
        // grow with the square of the count.
        auto *parent = new CSiblingNode;
        root.AddChild(parent);
        for (int32_t i = 0; i < count; ++i) {
            auto *node = new CSiblingNode;
            node->Value = static_cast<uint32_t>(i);
            parent->AddChild(node);
        }
        if (!WORLD_BENCH_SIBLING_REGISTERED || !root.SaveToFile(path, ZMODEL_VERSION_0940, ChunkTag("ZNTF")))
            state.SkipWithError("world save failed");
    }
    // Taken after the world has been built and saved, so the faults of that setup are not counted.
    // The difference is divided by the iterations below.
    const long faults = MinorFaults();
    for (auto _ : state)
        if (!LoadAndDeleteWorld(path))
            state.SkipWithError("world load failed");
    state.counters["faults"] =
        benchmark::Counter(static_cast<double>(MinorFaults() - faults), benchmark::Counter::kAvgIterations);
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    // Shows records per second, so linear loading appears as a steady figure: 10,000 in 2 ms and
    // 300,000 in 60 ms are both 5 million a second.
    state.counters["siblings"] =
        benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate);
}
void SiblingWorldLoadCases(benchmark::internal::Benchmark *cases)
{
    cases->Arg(10000)->Arg(30000)->Arg(100000)->Arg(300000)->Unit(benchmark::kMillisecond)->UseRealTime();
}
// The default heap's cases come first (UseHeap).
BENCHMARK_CAPTURE(SiblingWorldLoad, default_heap, CHeapMode::Default)->Apply(SiblingWorldLoadCases);
// Benchmarks run in the order of registration by default, so this line has to stay below the one
// for the default heap.
BENCHMARK_CAPTURE(SiblingWorldLoad, kept_heap, CHeapMode::Kept)->Apply(SiblingWorldLoadCases);

// Payload packing beside zlib level 6 on the same pieces: 1 MiB of each kind
// in 64 KiB payloads, as nodes carry them. Kinds: 0 text, 1 binary records,
// 2 mesh arrays (the world above), 3 coded streams (no redundancy).
constexpr size_t PACK_BENCH_SIZE = 1 << 20;

// Builds each kind on first use and returns the stored bytes afterwards; kind must be 0 to 3, as
// it indexes the array. The seed depends on the kind alone, so the data does not change with the
// order of the benchmarks.
const std::vector<uint8_t> &PackPayload(int kind)
{
    static std::vector<uint8_t> kinds[4];
    std::vector<uint8_t> &data = kinds[kind];
    if (!data.empty())
        return data;
    std::mt19937 random(static_cast<uint32_t>(kind) + 5);
    if (kind == 0) {
        const char *words[] = {"the ",    "head ",  "of ",      "a ",     "mouth ",    "moves ",  "with ",
                               "speech ", "and ",   "texture ", "eyes ",  "material ", "vertex ", "to ",
                               "smooth ", "light ", "shape, ",  "front ", "side.\n",   "photo "};
        // The inner loop finishes its word, so the text can run past 1 MiB by a few bytes; the
        // resize cuts it to the exact size. The 20 must match the number of words in the list.
        while (data.size() < PACK_BENCH_SIZE)
            for (const char *c = words[random() % 20]; *c; ++c)
                data.push_back(static_cast<uint8_t>(*c));
        data.resize(PACK_BENCH_SIZE);
    } else if (kind == 1) {
        // Records of an id, a counter, a small float and flags.
        for (uint32_t id = 0; data.size() < PACK_BENCH_SIZE; ++id) {
            // A record has 16 bytes, so 65,536 of them fill 1 MiB exactly. The third field holds
            // the bits of floats from 1.0 to about 1.0005. Values in braces are evaluated from
            // left to right, which fixes the order of the random draws.
            const uint32_t fields[4] = {id, static_cast<uint32_t>(random() % 1000),
                                        0x3F800000u + static_cast<uint32_t>(random() & 0xFFF),
                                        static_cast<uint32_t>(random() % 4)};
            for (uint32_t field : fields)
                for (int b = 0; b < 4; ++b)
                    data.push_back(static_cast<uint8_t>(field >> (8 * b)));
        }
        data.resize(PACK_BENCH_SIZE);
    } else if (kind == 2) {
        // The first 1 MiB equals the payload of the first 16 world nodes.
        data.assign(Payload().begin(), Payload().begin() + PACK_BENCH_SIZE);
    } else {
        data.resize(PACK_BENCH_SIZE);
        for (auto &b : data)
            b = static_cast<uint8_t>(random());
    }
    return data;
}

void PayloadPack(benchmark::State &state)
{
    const auto &data = PackPayload(static_cast<int>(state.range(0)));
    size_t packed = 0;
    for (auto _ : state) {
        // Reset in each iteration, so that after the loop it holds the size of one pass. 262,144
        // packed bytes out of 1,048,576 give a ratio of 0.25; lower is better.
        packed = 0;
        for (size_t offset = 0; offset < data.size(); offset += WORLD_BENCH_PIECE) {
            // Each piece gets a new buffer and is packed alone, as with separate nodes, so repeats
            // across pieces gain nothing.
            CBlockBuffer buffer;
            buffer.Write(data.data() + offset, static_cast<int32_t>(WORLD_BENCH_PIECE));
            buffer.Pack(15);
            packed += static_cast<size_t>(buffer.GetSize());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
    state.counters["ratio"] = static_cast<double>(packed) / static_cast<double>(data.size());
}
BENCHMARK(PayloadPack)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

void PayloadZlib6(benchmark::State &state)
{
    const auto &data = PackPayload(static_cast<int>(state.range(0)));
    // compressBound gives the largest size the result can have, so one output buffer fits each
    // piece, even random bytes that grow a little.
    std::vector<uint8_t> out(compressBound(WORLD_BENCH_PIECE));
    size_t packed = 0;
    for (auto _ : state) {
        packed = 0;
        for (size_t offset = 0; offset < data.size(); offset += WORLD_BENCH_PIECE) {
            // compress2 reads this as the room available and overwrites it with the packed size,
            // so it must be set again for each piece.
            uLongf size = static_cast<uLongf>(out.size());
            compress2(out.data(), &size, data.data() + offset, WORLD_BENCH_PIECE, 6);
            packed += size;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
    state.counters["ratio"] = static_cast<double>(packed) / static_cast<double>(data.size());
}
BENCHMARK(PayloadZlib6)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The global object's destructor deletes the temporary folder when the program ends normally. The
// overload with an error code is used because an exception leaving a destructor would terminate
// the program.
struct Cleanup
{
    ~Cleanup()
    {
        std::error_code error;
        std::filesystem::remove_all(
            std::filesystem::temp_directory_path() / ("world_bench_" + std::to_string(getpid())), error);
    }
} gCleanup;

} // namespace
