// Trainer of the TB codecs' spectral codebook pairs. For every configuration
// record it codes the training material of the record's rate with the
// encoder itself, takes the weighted spectral vectors and the index pairs the
// encoder's own search chose, and moves each codebook row to the weighted
// centroid of what it codes, alternating between the two books of a pair
// (the second book is held while the first moves, then the other way round).
// Each iteration codes the material again with the new books (closed loop).
// Deterministic: files in name order, fixed iteration counts, the provisional
// books of tools/actablegen.py as the start, records trained independently.
//
//   actrain [--quick] <material folder> <output file>
//
// The output lists the trained arrays by name; tools/actablegen.py writes
// plugin/sound/actables.cpp from it. See make_material.sh and README.md.

#include "acencoder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// splitmix64, as the table generator draws the provisional values.
struct SplitMix
{
    uint64_t State;
    uint64_t Next()
    {
        State += 0x9E3779B97F4A7C15ull;
        uint64_t z = State;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double Uniform() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }
};

struct Record
{
    const char *Name;
    uint32_t KeyLow;
    int Rate;
    int Sizes[3]; // long, short, medium
};

const Record RECORDS[] = {
    {"8K6", 0x8060, 8000, {1536, 1728, 1408}},    {"8K8", 0x8080, 8000, {1088, 1152, 1024}},
    {"11K10", 0x1110, 11025, {1280, 1344, 1152}}, {"16K16", 0x1616, 16000, {1024, 1024, 960}},
    {"22K24", 0x2224, 22050, {960, 960, 896}},    {"44K32", 0x4432, 44100, {1408, 1472, 1344}},
    {"44K40", 0x4440, 44100, {1088, 1152, 1088}}, {"44K48", 0x4448, 44100, {896, 960, 896}},
};
const char *KIND_NAMES[3] = {"LONG", "SHORT", "MEDIUM"};
const int KIND_CLASS[3] = {AC_CLASS_LONG, AC_CLASS_SHORT, AC_CLASS_MEDIUM};
const int FIXED_ROW[17] = {24,  -3148, -3111, 106,  45, -114, -85, -211, 154,
                           172, 246,   368,   -130, 58, -135, 70,  102};

using Books = std::vector<int16_t>[3][2]; // [kind][pair]

void ProvisionalBooks(int index, Books &books)
{
    SplitMix rng{0x5EED0000ull + static_cast<uint64_t>(index)};
    for (int kind = 0; kind < 3; ++kind)
        for (int pair = 0; pair < 2; ++pair) {
            std::vector<int16_t> &v = books[kind][pair];
            v.resize(static_cast<size_t>(RECORDS[index].Sizes[kind]));
            for (int16_t &value : v) {
                double u = 2.0 * rng.Uniform() - 1.0;
                value = static_cast<int16_t>(std::nearbyint(8192.0 * u * u * u));
            }
            if (std::string(RECORDS[index].Name) == "8K8" && kind == 0 && pair == 0)
                std::copy(std::begin(FIXED_ROW), std::end(FIXED_ROW), v.begin());
        }
}

std::vector<std::vector<int16_t>> ReadFolder(const std::filesystem::path &folder, double seconds, int rate)
{
    std::vector<std::filesystem::path> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".raw")
            names.push_back(entry.path());
    std::sort(names.begin(), names.end());
    std::vector<std::vector<int16_t>> files;
    const size_t cap = static_cast<size_t>(seconds * rate);
    for (const auto &name : names) {
        std::ifstream in(name, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<int16_t> samples(std::min(bytes.size() / 2, cap));
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                              (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
        files.push_back(std::move(samples));
    }
    return files;
}

// One coded vector: its weighted target, weights and the chosen rows.
struct Sample
{
    int Length;
    size_t At; // into the value store
    int Row[2];
    float Sign[2];
};

struct Collected
{
    std::vector<float> X, W; // values and squared weights
    std::vector<Sample> Vectors[3];
    double Error[3] = {}, Energy[3] = {};
};

void Install(AcEncoder *s, const Books &books)
{
    AcCodebooks &target = s->Shared->Books;
    std::vector<float> *slots[3] = {target.Long, target.Short, target.Medium};
    for (int kind = 0; kind < 3; ++kind)
        for (int pair = 0; pair < 2; ++pair) {
            std::vector<float> &f = slots[kind][pair];
            f.assign(books[kind][pair].begin(), books[kind][pair].end());
            std::vector<float> &sq = s->Squares[KIND_CLASS[kind]][pair];
            sq.resize(f.size());
            for (size_t i = 0; i < f.size(); ++i)
                sq[i] = 0.25f * f[i] * f[i];
        }
}

int KindOfClass(int cls)
{
    return cls == AC_CLASS_LONG ? 0 : cls == AC_CLASS_SHORT ? 1 : 2;
}

// Codes every file with the books and gathers the vectors of the search.
void Collect(const Record &record, const Books &books, const std::vector<std::vector<int16_t>> &files,
             Collected *out)
{
    for (const std::vector<int16_t> &samples : files) {
        AcEncoder *s = nullptr;
        if (IniEncAc(&s, 0x10000u | record.KeyLow) != 0)
            return;
        Install(s, books);
        const AcDecoder &d = *s->Shared;
        const int n = d.Geometry.N;
        std::vector<int16_t> frame(static_cast<size_t>(n));
        std::vector<uint8_t> bits(4096);
        for (size_t at = 0; at < samples.size() + 2 * static_cast<size_t>(n); at += static_cast<size_t>(n)) {
            for (int i = 0; i < n; ++i)
                frame[static_cast<size_t>(i)] =
                    at + i < samples.size() ? samples[at + static_cast<size_t>(i)] : 0;
            uint32_t byte = 0, bit = 0;
            AcFrameParams params{};
            EncodeAcFrame(s, frame.data(), bits.data(), static_cast<uint32_t>(bits.size()), &byte, &bit,
                          &params);
            if (at < 2 * static_cast<size_t>(n))
                continue; // the coder's delay: nothing of the input yet
            const int cls = static_cast<int>(params.BlockClass);
            const int kind = KindOfClass(cls);
            const AcVectorSet &set = d.Layout.Classes[cls];
            const std::vector<float> *rows[2] = {&s->Shared->Books.Long[0], &s->Shared->Books.Long[1]};
            if (cls == AC_CLASS_SHORT)
                rows[0] = &s->Shared->Books.Short[0], rows[1] = &s->Shared->Books.Short[1];
            if (cls == AC_CLASS_MEDIUM)
                rows[0] = &s->Shared->Books.Medium[0], rows[1] = &s->Shared->Books.Medium[1];
            size_t e = 0;
            for (int v = 0; v < set.Count; ++v) {
                const int l = static_cast<int>(set.Lengths[static_cast<size_t>(v)]);
                const int bitsOf = set.Bits[static_cast<size_t>(v)];
                const bool signedBook[2] = {(bitsOf + 1) / 2 == 7, bitsOf / 2 == 7};
                const uint32_t index[2] = {params.First[v], params.Second[v]};
                Sample sample{l, out->X.size(), {}, {}};
                for (int b = 0; b < 2; ++b) {
                    sample.Row[b] = static_cast<int>(index[b] & 63u);
                    sample.Sign[b] = signedBook[b] && (index[b] & 64u) ? -1.0f : 1.0f;
                }
                for (int k = 0; k < l; ++k) {
                    const size_t p = set.Interleave[e + static_cast<size_t>(k)];
                    const float w = s->W[p] * s->W[p];
                    const float x = s->F[p];
                    const float r = 0.5f * sample.Sign[0] *
                                        (*rows[0])[static_cast<size_t>(sample.Row[0] * set.Dimension + k)] +
                                    0.5f * sample.Sign[1] *
                                        (*rows[1])[static_cast<size_t>(sample.Row[1] * set.Dimension + k)];
                    out->X.push_back(x);
                    out->W.push_back(w);
                    out->Error[kind] += static_cast<double>(w) * (x - r) * (x - r);
                    out->Energy[kind] += static_cast<double>(w) * x * x;
                }
                out->Vectors[kind].push_back(sample);
                e += static_cast<size_t>(l);
            }
        }
        FreeAcEncoder(&s);
    }
}

// Moves the rows of one book to their weighted centroids with the other held.
void UpdateBook(const Collected &c, int kind, int dim, int moving, const std::vector<int16_t> &held,
                std::vector<int16_t> &book)
{
    const size_t rows = book.size() / static_cast<size_t>(dim);
    std::vector<double> num(book.size(), 0.0), den(book.size(), 0.0);
    const int other = 1 - moving;
    for (const Sample &v : c.Vectors[kind]) {
        const size_t r = static_cast<size_t>(v.Row[moving]);
        const size_t h = static_cast<size_t>(v.Row[other]);
        if (r >= rows || h >= rows)
            continue;
        for (int k = 0; k < v.Length; ++k) {
            const double w = c.W[v.At + static_cast<size_t>(k)];
            const double rest =
                c.X[v.At + static_cast<size_t>(k)] -
                0.5 * v.Sign[other] * held[h * static_cast<size_t>(dim) + static_cast<size_t>(k)];
            num[r * static_cast<size_t>(dim) + static_cast<size_t>(k)] += 2.0 * v.Sign[moving] * w * rest;
            den[r * static_cast<size_t>(dim) + static_cast<size_t>(k)] += w;
        }
    }
    for (size_t i = 0; i < book.size(); ++i) {
        if (den[i] <= 1e-9)
            continue; // an element no vector reached keeps its value
        const double value = std::clamp(num[i] / den[i], -8192.0, 8192.0);
        book[i] = static_cast<int16_t>(std::nearbyint(value));
    }
}

double Snr(const Collected &c)
{
    double e = 0.0, x = 0.0;
    for (int k = 0; k < 3; ++k)
        e += c.Error[k], x += c.Energy[k];
    return 10.0 * std::log10((x + 1e-30) / (e + 1e-30));
}

std::mutex PrintLock;

void Train(int index, const std::filesystem::path &material, bool quick, Books &books, std::string *log)
{
    const Record &record = RECORDS[index];
    ProvisionalBooks(index, books);
    const std::string rate = std::to_string(record.Rate);
    const auto train = ReadFolder(material / "train" / rate, quick ? 20.0 : 8.0, record.Rate);
    const auto heldout = ReadFolder(material / "heldout" / rate, quick ? 10.0 : 120.0, record.Rate);
    const int iterations = quick ? 4 : 6;
    int dims[3] = {};
    {
        AcEncoder *s = nullptr;
        if (IniEncAc(&s, 0x10000u | record.KeyLow) != 0)
            return;
        for (int kind = 0; kind < 3; ++kind)
            dims[kind] = s->Shared->Layout.Classes[KIND_CLASS[kind]].Dimension;
        FreeAcEncoder(&s);
    }
    Collected before;
    Collect(record, books, heldout, &before);
    char line[256];
    for (int it = 0; it < iterations; ++it) {
        Collected c;
        Collect(record, books, train, &c);
        std::snprintf(line, sizeof line, "%s iteration %d: weighted SNR %.3f dB on %zu vectors\n",
                      record.Name, it, Snr(c),
                      c.Vectors[0].size() + c.Vectors[1].size() + c.Vectors[2].size());
        *log += std::string("# ") + line;
        {
            std::lock_guard<std::mutex> lock(PrintLock);
            std::fputs(line, stderr);
        }
        for (int kind = 0; kind < 3; ++kind) {
            UpdateBook(c, kind, dims[kind], 0, books[kind][1], books[kind][0]);
            UpdateBook(c, kind, dims[kind], 1, books[kind][0], books[kind][1]);
        }
        // The first row of the 8 kHz, 8 kbit/s long book is a fixed row of
        // the format: it stays, and the others train around it.
        if (std::string(record.Name) == "8K8")
            std::copy(std::begin(FIXED_ROW), std::end(FIXED_ROW), books[0][0].begin());
    }
    Collected c;
    Collect(record, books, train, &c);
    Collected after;
    Collect(record, books, heldout, &after);
    std::snprintf(line, sizeof line,
                  "%s final: weighted SNR %.3f dB on training, held out %.3f dB (provisional %.3f dB)\n",
                  record.Name, Snr(c), Snr(after), Snr(before));
    *log += std::string("# ") + line;
    std::lock_guard<std::mutex> lock(PrintLock);
    std::fputs(line, stderr);
}

} // namespace

int main(int argc, char **argv)
{
    bool quick = false;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--quick")
            quick = true;
        else
            args.push_back(argv[i]);
    }
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: actrain [--quick] <material folder> <output file>\n");
        return 2;
    }
    constexpr int RECORD_COUNT = static_cast<int>(std::size(RECORDS));
    static Books books[RECORD_COUNT];
    std::string logs[RECORD_COUNT];
    // At most three records at once; each is trained on its own.
    for (int first = 0; first < RECORD_COUNT; first += 3) {
        std::vector<std::thread> workers;
        for (int i = first; i < std::min(first + 3, RECORD_COUNT); ++i)
            workers.emplace_back(Train, i, std::filesystem::path(args[0]), quick, std::ref(books[i]),
                                 &logs[i]);
        for (std::thread &worker : workers)
            worker.join();
    }
    std::ofstream out(args[1], std::ios::binary);
    out << "# Trained spectral codebook pairs of the TB codecs, written by\n"
        << "# tools/actrain (actrain" << (quick ? " --quick" : "") << " <material> <this file>) from the\n"
        << "# material of tools/actrain/make_material.sh" << (quick ? " (quick)" : "") << ".\n";
    for (const std::string &log : logs)
        out << log;
    for (int i = 0; i < RECORD_COUNT; ++i)
        for (int kind = 0; kind < 3; ++kind)
            for (int pair = 0; pair < 2; ++pair) {
                out << "AC_SPEC_" << RECORDS[i].Name << '_' << KIND_NAMES[kind] << pair + 1 << ' '
                    << books[i][kind][pair].size();
                for (int16_t v : books[i][kind][pair])
                    out << ' ' << v;
                out << '\n';
            }
    return out ? 0 : 1;
}
