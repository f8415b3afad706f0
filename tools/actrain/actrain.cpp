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
#include "acprimitives.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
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
    // The sequence depends on this seed alone, so two generators started with the same number draw
    // the same values.
    uint64_t State;
    // The increment comes before the mixing, so the seed itself is never mixed directly. All
    // arithmetic wraps modulo 2^64, which unsigned types guarantee.
    uint64_t Next()
    {
        State += 0x9E3779B97F4A7C15ull;
        uint64_t z = State;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Keeps the top 53 bits, as many as a double's mantissa holds, and divides by 2^53. The result
    // lies in [0, 1): 0 can occur, 1 cannot.
    double Uniform() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }
};

// One trained configuration. The position of a record in RECORDS is part of its meaning: it seeds
// the provisional books, and LspRate::Record refers to it.
struct Record
{
    const char *Name;
    // Combined with 0x10000 to form the key that IniEncAc takes.
    uint32_t KeyLow;
    int Rate;
    // Number of values, not rows, in each book of a pair. Rows are addressed with six bits, so
    // 1088 values are 64 rows of 17. The order is that of the local kind index; ENV_SIZES further
    // down puts medium before short.
    int Sizes[3]; // long, short, medium
};

// Append rather than reorder: moving an entry changes its seed in ProvisionalBooks and makes the
// positions in LSP_RATES point to other records.
const Record RECORDS[] = {
    {"8K6", 0x8060, 8000, {1536, 1728, 1408}},    {"8K8", 0x8080, 8000, {1088, 1152, 1024}},
    {"11K10", 0x1110, 11025, {1280, 1344, 1152}}, {"16K16", 0x1616, 16000, {1024, 1024, 960}},
    {"22K24", 0x2224, 22050, {960, 960, 896}},    {"44K32", 0x4432, 44100, {1408, 1472, 1344}},
    {"44K40", 0x4440, 44100, {1088, 1152, 1088}}, {"44K48", 0x4448, 44100, {896, 960, 896}},
};
const char *KIND_NAMES[3] = {"LONG", "SHORT", "MEDIUM"};
// Translates the local kind (0 long, 1 short, 2 medium) to the encoder's class constant.
// KindOfClass is the way back, and KIND_NAMES follows the same order.
const int KIND_CLASS[3] = {AC_CLASS_LONG, AC_CLASS_SHORT, AC_CLASS_MEDIUM};
// Row 0 of the first long book of 8K8. Train writes it back after each update, because the
// centroid step moves this row like the others.
const int FIXED_ROW[17] = {24,  -3148, -3111, 106,  45, -114, -85, -211, 154,
                           172, 246,   368,   -130, 58, -135, 70,  102};

using Books = std::vector<int16_t>[3][2]; // [kind][pair]

// Fills all six books of a record from one generator, in the order kind, pair, element. Changing
// that order or a size shifts every later draw and so the starting point of the training.
void ProvisionalBooks(int index, Books &books)
{
    SplitMix rng{0x5EED0000ull + static_cast<uint64_t>(index)};
    for (int kind = 0; kind < 3; ++kind)
        for (int pair = 0; pair < 2; ++pair) {
            std::vector<int16_t> &v = books[kind][pair];
            v.resize(static_cast<size_t>(RECORDS[index].Sizes[kind]));
            for (int16_t &value : v) {
                // u lies in [-1, 1), and its cube crowds the values around zero while still
                // reaching the full range: u = 0.5 gives 8192 * 0.125 = 1024, u = -1 gives -8192.
                // All results fit 16 bits.
                double u = 2.0 * rng.Uniform() - 1.0;
                value = static_cast<int16_t>(std::nearbyint(8192.0 * u * u * u));
            }
            // Copied over values already drawn, so the fixed row uses up its draws as well and the
            // rest of the book is the same as without it.
            if (std::string(RECORDS[index].Name) == "8K8" && kind == 0 && pair == 0)
                std::copy(std::begin(FIXED_ROW), std::end(FIXED_ROW), v.begin());
        }
}

// Loads the .raw files of one folder as 16-bit little-endian samples, one vector per file. A file
// that cannot be opened gives an empty vector, from which the collectors keep nothing.
std::vector<std::vector<int16_t>> ReadFolder(const std::filesystem::path &folder, double seconds, int rate)
{
    std::vector<std::filesystem::path> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".raw")
            names.push_back(entry.path());
    // Directory iteration has no defined order. Sorting fixes the order in which the
    // floating-point sums are built up, and with it the exact result of a run.
    std::sort(names.begin(), names.end());
    std::vector<std::vector<int16_t>> files;
    // The limit holds for each file, not for the folder: 8 seconds at 8000 Hz keep at most 64000
    // samples of every file.
    const size_t cap = static_cast<size_t>(seconds * rate);
    for (const auto &name : names) {
        std::ifstream in(name, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Halving the byte count drops an odd last byte, so the loop below never reads past the
        // end.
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
    // Elements this vector really has. It may be shorter than a codebook row, whose full dimension
    // stays the stride between rows.
    int Length;
    // Start of the vector in both Collected::X and Collected::W, which grow in step. An offset
    // stays valid when those vectors reallocate, where a pointer would not.
    size_t At; // into the value store
    int Row[2];
    // +1 or -1 for each book; -1 occurs only for a book whose index carries a sign bit.
    float Sign[2];
};

// Everything one coding pass yields. Samples refer to X and W by offset, so a Collected is filled
// and used as a whole, and each pass starts with a fresh one.
struct Collected
{
    std::vector<float> X, W; // values and squared weights
    std::vector<Sample> Vectors[3];
    // Weighted sums over all elements of a kind, taken with the books that were installed during
    // the pass. Snr turns them into a ratio.
    double Error[3] = {}, Energy[3] = {};
};

// Puts the integer books into the encoder as floats, together with the table derived from them.
// Both have to be replaced together, or the squares would belong to other rows than the books.
void Install(AcEncoder *s, const Books &books)
{
    AcCodebooks &target = s->Shared->Books;
    std::vector<float> *slots[3] = {target.Long, target.Short, target.Medium};
    for (int kind = 0; kind < 3; ++kind)
        for (int pair = 0; pair < 2; ++pair) {
            std::vector<float> &f = slots[kind][pair];
            f.assign(books[kind][pair].begin(), books[kind][pair].end());
            // Books go by kind but Squares by encoder class, hence the translation through
            // KIND_CLASS.
            std::vector<float> &sq = s->Squares[KIND_CLASS[kind]][pair];
            sq.resize(f.size());
            // A reconstruction adds half of each row, so the stored square is that of the halved
            // entry: 100 gives (100 / 2)^2 = 2500.
            for (size_t i = 0; i < f.size(); ++i)
                sq[i] = 0.25f * f[i] * f[i];
        }
}

// Inverse of KIND_CLASS. A class that is neither long nor short counts as medium.
int KindOfClass(int cls)
{
    return cls == AC_CLASS_LONG ? 0 : cls == AC_CLASS_SHORT ? 1 : 2;
}

// Codes every file with the books and gathers the vectors of the search.
void Collect(const Record &record, const Books &books, const std::vector<std::vector<int16_t>> &files,
             Collected *out)
{
    // Each file gets a new encoder, so no coder state passes from one file to the next.
    for (const std::vector<int16_t> &samples : files) {
        AcEncoder *s = nullptr;
        if (IniEncAc(&s, 0x10000u | record.KeyLow) != 0)
            return;
        Install(s, books);
        const AcDecoder &d = *s->Shared;
        const int n = d.Geometry.N;
        std::vector<int16_t> frame(static_cast<size_t>(n));
        std::vector<uint8_t> bits(4096);
        // Runs two frames past the end of the input, filled up with zeros, to make up for the two
        // frames dropped at the start. With n = 1000 and 2500 samples, at takes 0, 1000, 2000,
        // 3000 and 4000; the first two frames are skipped and three are kept, enough to cover the
        // input.
        for (size_t at = 0; at < samples.size() + 2 * static_cast<size_t>(n); at += static_cast<size_t>(n)) {
            for (int i = 0; i < n; ++i)
                frame[static_cast<size_t>(i)] =
                    at + i < samples.size() ? samples[at + static_cast<size_t>(i)] : 0;
            uint32_t byte = 0, bit = 0;
            AcFrameParams params{};
            EncodeAcFrame(s, frame.data(), bits.data(), static_cast<uint32_t>(bits.size()), &byte, &bit,
                          &params);
            // The skip comes after the call to EncodeAcFrame, because the encoder has to take in
            // these frames to reach the state the later ones build on.
            if (at < 2 * static_cast<size_t>(n))
                continue; // the coder's delay: nothing of the input yet
            const int cls = static_cast<int>(params.BlockClass);
            const int kind = KindOfClass(cls);
            const AcVectorSet &set = d.Layout.Classes[cls];
            // Points at the encoder's own float books, the ones Install wrote, so the error below
            // is measured with the rows the search chose from. The long pair is the default, and
            // the next two tests replace it for the other classes.
            const std::vector<float> *rows[2] = {&s->Shared->Books.Long[0], &s->Shared->Books.Long[1]};
            if (cls == AC_CLASS_SHORT)
                rows[0] = &s->Shared->Books.Short[0], rows[1] = &s->Shared->Books.Short[1];
            if (cls == AC_CLASS_MEDIUM)
                rows[0] = &s->Shared->Books.Medium[0], rows[1] = &s->Shared->Books.Medium[1];
            // Running position in the interleave table. The vectors follow each other there, each
            // taking its own length.
            size_t e = 0;
            for (int v = 0; v < set.Count; ++v) {
                const int l = static_cast<int>(set.Lengths[static_cast<size_t>(v)]);
                const int bitsOf = set.Bits[static_cast<size_t>(v)];
                // The bits of a vector are split between the two books, the first taking the odd
                // one. A share of 7 bits is six for the row and one for the sign: 14 bits make
                // both books signed, 13 bits (7 + 6) only the first, 12 bits neither.
                const bool signedBook[2] = {(bitsOf + 1) / 2 == 7, bitsOf / 2 == 7};
                const uint32_t index[2] = {params.First[v], params.Second[v]};
                // Takes the current size of X as the offset, so it has to be built before the loop
                // below appends the values.
                Sample sample{l, out->X.size(), {}, {}};
                for (int b = 0; b < 2; ++b) {
                    // The low six bits select the row and bit 64 the sign. An index of 69 in a
                    // signed book is row 5 negated.
                    sample.Row[b] = static_cast<int>(index[b] & 63u);
                    sample.Sign[b] = signedBook[b] && (index[b] & 64u) ? -1.0f : 1.0f;
                }
                for (int k = 0; k < l; ++k) {
                    // The elements of one vector are spread over the spectrum; Interleave gives
                    // the spectral position of each, used for both the weight and the value.
                    const size_t p = set.Interleave[e + static_cast<size_t>(k)];
                    // Squared once here, so that every later sum can use it directly as the weight
                    // of a squared error.
                    const float w = s->W[p] * s->W[p];
                    const float x = s->F[p];
                    // Half of each signed row, added up. Rows start at multiples of set.Dimension,
                    // while k runs only to the length of this vector.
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
                // Advances by the vector's own length and not by the dimension, or the next vector
                // would read the wrong positions.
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
    // Derived from the moving book and used for both row checks below, which relies on the two
    // books of a pair having the same size.
    const size_t rows = book.size() / static_cast<size_t>(dim);
    std::vector<double> num(book.size(), 0.0), den(book.size(), 0.0);
    const int other = 1 - moving;
    for (const Sample &v : c.Vectors[kind]) {
        const size_t r = static_cast<size_t>(v.Row[moving]);
        const size_t h = static_cast<size_t>(v.Row[other]);
        // Skips a vector that names a row beyond the book, since both the sums and the held row
        // are indexed with it.
        if (r >= rows || h >= rows)
            continue;
        for (int k = 0; k < v.Length; ++k) {
            const double w = c.W[v.At + static_cast<size_t>(k)];
            // What the moving book has to deliver once the held half-row is taken away. With x =
            // 300 and a held entry of 200 with positive sign, 300 - 100 = 200 is left.
            const double rest =
                c.X[v.At + static_cast<size_t>(k)] -
                0.5 * v.Sign[other] * held[h * static_cast<size_t>(dim) + static_cast<size_t>(k)];
            // The moving row enters with factor 0.5 and its sign, so its ideal entry is 2 * sign *
            // rest. For a rest of 200 and a negative sign that is -400, and 0.5 * -1 * -400 gives
            // 200 again. The sum is weighted, and den holds the weights.
            num[r * static_cast<size_t>(dim) + static_cast<size_t>(k)] += 2.0 * v.Sign[moving] * w * rest;
            den[r * static_cast<size_t>(dim) + static_cast<size_t>(k)] += w;
        }
    }
    for (size_t i = 0; i < book.size(); ++i) {
        if (den[i] <= 1e-9)
            continue; // an element no vector reached keeps its value
        // The clamp keeps the centroid in the range of the provisional values and so well inside
        // 16 bits before the cast.
        const double value = std::clamp(num[i] / den[i], -8192.0, 8192.0);
        book[i] = static_cast<int16_t>(std::nearbyint(value));
    }
}

// Centroids of components whose sign the search cannot predict (noise-like
// regions that weigh little) shrink towards zero, and the decoder, which has
// no noise filling, would leave holes in the spectrum there. Each column
// (element position, that is a frequency region of the interleave) of a pair
// is therefore raised until the reconstructions carry at least ENERGY_FLOOR
// of the targets' energy in it; columns are never lowered.
constexpr double ENERGY_FLOOR = 0.5;

// Works on both books of a pair after UpdateBook has moved them, but with the row choices of the
// pass before. The energies here are plain sums without the search weights, so regions that weigh
// little count fully.
void RaiseColumns(const Collected &c, int kind, int dim, std::vector<int16_t> books[2])
{
    std::vector<double> target(static_cast<size_t>(dim), 0.0), rebuilt(target.size(), 0.0);
    const size_t rows = books[0].size() / static_cast<size_t>(dim);
    for (const Sample &v : c.Vectors[kind]) {
        // The same check as in UpdateBook, needed because the rows index both books directly.
        if (static_cast<size_t>(v.Row[0]) >= rows || static_cast<size_t>(v.Row[1]) >= rows)
            continue;
        for (int k = 0; k < v.Length; ++k) {
            const double x = c.X[v.At + static_cast<size_t>(k)];
            const double r = 0.5 * v.Sign[0] * books[0][static_cast<size_t>(v.Row[0] * dim + k)] +
                             0.5 * v.Sign[1] * books[1][static_cast<size_t>(v.Row[1] * dim + k)];
            // Summed per element position over all vectors of the kind. Short vectors add nothing
            // to the columns beyond their length.
            target[static_cast<size_t>(k)] += x * x;
            rebuilt[static_cast<size_t>(k)] += r * r;
        }
    }
    for (int k = 0; k < dim; ++k) {
        // A column nothing was rebuilt in has no usable ratio; it stays as it is, which also
        // avoids a division by zero.
        if (rebuilt[static_cast<size_t>(k)] <= 1e-9)
            continue;
        // Energy grows with the square of the scale, hence the root. Target 800 against rebuilt
        // 100 gives sqrt(0.5 * 800 / 100) = 2, which brings the rebuilt energy to 400, half of the
        // target. The cap of 8 can leave a very weak column below the floor.
        const double scale = std::min(
            8.0, std::sqrt(ENERGY_FLOOR * target[static_cast<size_t>(k)] / rebuilt[static_cast<size_t>(k)]));
        if (scale <= 1.0)
            continue;
        // Both books take the same factor, so every sum of two half-rows scales by it too. Rows
        // that no vector chose are scaled along with the others.
        for (int pair = 0; pair < 2; ++pair)
            for (size_t r = 0; r < rows; ++r) {
                int16_t &value = books[pair][r * static_cast<size_t>(dim) + static_cast<size_t>(k)];
                value = static_cast<int16_t>(std::nearbyint(std::clamp(value * scale, -8192.0, 8192.0)));
            }
    }
}

// Pools the three kinds into one weighted signal-to-noise ratio in decibels. The tiny constants
// keep the logarithm finite: with no vectors at all the ratio is 1 and the result 0 dB.
double Snr(const Collected &c)
{
    double e = 0.0, x = 0.0;
    for (int k = 0; k < 3; ++k)
        e += c.Error[k], x += c.Energy[k];
    return 10.0 * std::log10((x + 1e-30) / (e + 1e-30));
}

// Keeps the progress lines of the parallel workers whole on stderr. The logs need no lock, since
// each worker appends to its own string.
std::mutex PrintLock;

// Trains all six books of one record; runs on a worker thread and writes only to its own books and
// log. If the encoder cannot be started, the books stay at their provisional values and the log
// stays empty.
void Train(int index, const std::filesystem::path &material, bool quick, Books &books, std::string *log)
{
    const Record &record = RECORDS[index];
    ProvisionalBooks(index, books);
    const std::string rate = std::to_string(record.Rate);
    // Only this material moves the books. The held-out set below is coded before and after the
    // training, just to report how well the result carries over to other input.
    const auto train = ReadFolder(material / "train" / rate, quick ? 20.0 : 8.0, record.Rate);
    const auto heldout = ReadFolder(material / "heldout" / rate, quick ? 10.0 : 120.0, record.Rate);
    const int iterations = quick ? 4 : 6;
    int dims[3] = {};
    {
        // A short-lived encoder, opened only to read the row dimensions of the three classes.
        AcEncoder *s = nullptr;
        if (IniEncAc(&s, 0x10000u | record.KeyLow) != 0)
            return;
        for (int kind = 0; kind < 3; ++kind)
            dims[kind] = s->Shared->Layout.Classes[KIND_CLASS[kind]].Dimension;
        FreeAcEncoder(&s);
    }
    // Measured before the loop changes the books; it is the provisional figure of the last log
    // line.
    Collected before;
    Collect(record, books, heldout, &before);
    char line[256];
    for (int it = 0; it < iterations; ++it) {
        // New for each iteration: new books change the rows the search picks, so the vectors of an
        // earlier pass no longer fit.
        Collected c;
        Collect(record, books, train, &c);
        // The ratio belongs to the books as they were before this iteration's update, so iteration
        // 0 shows the provisional ones.
        std::snprintf(line, sizeof line, "%s iteration %d: weighted SNR %.3f dB on %zu vectors\n",
                      record.Name, it, Snr(c),
                      c.Vectors[0].size() + c.Vectors[1].size() + c.Vectors[2].size());
        *log += std::string("# ") + line;
        {
            std::lock_guard<std::mutex> lock(PrintLock);
            std::fputs(line, stderr);
        }
        for (int kind = 0; kind < 3; ++kind) {
            // The first book moves against the old second one. The call after it then moves the
            // second against the first book just written, so the two steps must stay in this
            // order.
            UpdateBook(c, kind, dims[kind], 0, books[kind][1], books[kind][0]);
            UpdateBook(c, kind, dims[kind], 1, books[kind][0], books[kind][1]);
            // Comes last, because the floor has to be judged on the rows both updates produced.
            RaiseColumns(c, kind, dims[kind], books[kind]);
        }
        // The first row of the 8 kHz, 8 kbit/s long book is a fixed row of
        // the format: it stays, and the others train around it.
        if (std::string(record.Name) == "8K8")
            std::copy(std::begin(FIXED_ROW), std::end(FIXED_ROW), books[0][0].begin());
    }
    // The last update has not been measured yet, so the material is coded once more with the
    // finished books.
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

// ------------------------------------------------------------------ LSP tables

// (name, record trained with, the sizes of tools/actablegen.py's draw before
// the LSP table: the three envelope books and the periodic book)
struct LspRate
{
    // Part of the array names AC_LSP_, AC_ENV_ and AC_PPC_ in the output, and of the log lines.
    const char *Name;
    // Position in RECORDS. The 44K entry has 7, which is 44K48.
    int Record;
    // The envelope and LSP draws share one seed per rate. This has to equal the sum of the rate's
    // row in ENV_SIZES, for example 640 + 320 + 320 + 1280 = 2560 for 8K; otherwise the LSP table
    // starts at another point of the sequence.
    int DrawsBefore;
    int Tail; // unread zeros after the predictor rows
};
// The position in this list seeds the provisional draws and selects the row of ENV_SIZES. Entry 0
// is also the one whose first LSP row is fixed.
const LspRate LSP_RATES[] = {
    {"8K", 1, 640 + 320 + 320 + 1280, 0},   {"11K", 2, 640 + 320 + 320 + 1280, 0},
    {"16K", 3, 640 + 320 + 320 + 1920, 96}, {"22K", 4, 512 + 640 + 640 + 1152, 0},
    {"44K", 7, 640 + 640 + 640 + 1152, 0},
};
// First-stage row 0 of the 8K table, ascending and inside (0, pi). ProvisionalLsp sets it and
// UpdateLsp leaves it alone.
const float FIXED_LSP_ROW[12] = {0.2702f, 0.5096f, 0.6437f, 0.7672f, 0.9639f, 1.0696f,
                                 1.2625f, 1.5789f, 1.9285f, 2.2383f, 2.5129f, 2.8470f};
// With predictors of at most 0.5 the factor 1 - pred stays at 0.5 or more, and UpdateLsp divides
// by it. The second-stage limit bounds each correction that is added to a first-stage row.
constexpr float PREDICTOR_LOW = 0.08f, PREDICTOR_HIGH = 0.5f, SECOND_STAGE_LIMIT = 0.16f;

// Table layout of one rate, read from the encoder's configuration. Second-stage rows follow the
// first-stage rows in the same Stage array, so row r of the second stage is Stage[Rows1 + r].
struct LspShape
{
    int Order, Rows1, Rows2, Modes, Splits;
    // Holds Splits + 1 limits, so there is room for at most five splits. Split s covers the
    // elements from Bounds[s] up to, but not including, Bounds[s + 1].
    int Bounds[6];
};

// The provisional table of tools/actablegen.py (same draw), so a run does not
// depend on the committed tables.
void ProvisionalLsp(int index, const LspShape &shape, AcLspTables *t)
{
    SplitMix rng{0xACE00000ull + static_cast<uint64_t>(index)};
    // Passes over the values that ProvisionalEnv takes from the same sequence.
    for (int i = 0; i < LSP_RATES[index].DrawsBefore; ++i)
        rng.Uniform();
    const int p = shape.Order;
    for (int r = 0; r < shape.Rows1; ++r) {
        // The fixed row consumes no draws, so row 1 begins with the first value after the skipped
        // ones.
        if (index == 0 && r == 0) {
            std::copy(std::begin(FIXED_LSP_ROW), std::end(FIXED_LSP_ROW), t->Stage[0]);
            continue;
        }
        // Draws p + 1 gaps between 0.4 and 1.4 and scales their sum to the available range. The
        // running position therefore ascends strictly, and the last gap, never added, keeps the
        // final element below pi - 0.03.
        double steps[AC_LSP_MAX_ORDER + 1], total = 0.0;
        for (int j = 0; j <= p; ++j)
            total += steps[j] = 0.4 + rng.Uniform();
        double position = 0.0;
        for (int j = 0; j < p; ++j) {
            position += steps[j];
            t->Stage[r][j] = static_cast<float>(0.03 + (M_PI - 0.06) * position / total);
        }
    }
    // Second-stage entries run from -0.16 up to 0.15, inside SECOND_STAGE_LIMIT.
    for (int r = 0; r < shape.Rows2; ++r)
        for (int j = 0; j < p; ++j)
            t->Stage[shape.Rows1 + r][j] = static_cast<float>(-0.16 + 0.31 * rng.Uniform());
    for (int m = 0; m < shape.Modes; ++m) {
        // Mode 0 starts with strong prediction (0.45 to 0.5), the other modes with a weaker one
        // (0.15 to 0.28). Both ranges lie within the limits UpdateLsp applies.
        const double low = m == 0 ? 0.45 : 0.15, high = m == 0 ? 0.5 : 0.28;
        for (int j = 0; j < p; ++j)
            t->Predictor[m][j] = static_cast<float>(low + (high - low) * rng.Uniform());
    }
}

// One quantised LSP vector as the encoder saw it.
struct LspSample
{
    // Lsp is the encoder's unquantised input, History the state the frame was predicted from, and
    // Weight comes from LspWeights. Only the first Order elements are used.
    float Lsp[AC_LSP_MAX_ORDER], History[AC_LSP_MAX_ORDER], Weight[AC_LSP_MAX_ORDER];
    // Switches the prediction: at 0 the history has no part in the frame, at 1 the predictor row
    // applies as stored.
    float F;
    // Element 0 is the predictor mode, element 1 the first-stage row, and from element 2 on there
    // is one second-stage row for each split.
    uint32_t Index[2 + 5];
};

// The encoder's weights of the LSP search (closer neighbours weigh more,
// split edges a little more).
void LspWeights(const float *lsp, const LspShape &shape, float *wt)
{
    const int p = shape.Order;
    for (int i = 0; i < p; ++i) {
        // The first and last elements have only one real neighbour; a fixed point near 0 or pi
        // stands in for the other.
        double below = i == 0 ? 0.4 * M_PI / p : lsp[i - 1];
        double above = i == p - 1 ? (1.0 - 0.4 / p) * M_PI : lsp[i + 1];
        // Neighbours at 0.5 and 1.0 give x = -0.5 and a weight of 10 * 0.25 + 1 = 3.5. Once they
        // are 1 radian or more apart the weight is 1.
        double x = above - below - 1.0;
        wt[i] = x <= 0.0 ? static_cast<float>(10.0 * x * x + 1.0) : 1.0f;
    }
    // Raises the two elements on either side of each inner split limit. The outer limits are left
    // out, having an element on one side only.
    for (int b = 1; b < shape.Splits; ++b) {
        wt[shape.Bounds[b] - 1] *= 1.2f;
        wt[shape.Bounds[b]] *= 1.2f;
    }
}

// Codes every file with the table and keeps each frame's LSPs, the
// prediction state and the indices the encoder's search chose.
void CollectLsp(const Record &record, const AcLspTables &table, const LspShape &shape,
                const std::vector<std::vector<int16_t>> &files, std::vector<LspSample> *out)
{
    for (const std::vector<int16_t> &samples : files) {
        AcEncoder *s = nullptr;
        if (IniEncAc(&s, 0x10000u | record.KeyLow) != 0)
            return;
        // Overwrites the whole arrays, unused cells included. TrainLsp clears the table first, so
        // those cells have a defined value.
        std::memcpy(s->Shared->Lsp.Stage, table.Stage, sizeof table.Stage);
        std::memcpy(s->Shared->Lsp.Predictor, table.Predictor, sizeof table.Predictor);
        const int n = s->Shared->Geometry.N;
        std::vector<int16_t> frame(static_cast<size_t>(n));
        std::vector<uint8_t> bits(4096);
        for (size_t at = 0; at < samples.size() + 2 * static_cast<size_t>(n); at += static_cast<size_t>(n)) {
            for (int i = 0; i < n; ++i)
                frame[static_cast<size_t>(i)] =
                    at + i < samples.size() ? samples[at + static_cast<size_t>(i)] : 0;
            LspSample sample{};
            // Has to be copied before the frame is coded, since the sample needs the state its
            // prediction started from.
            std::memcpy(sample.History, s->LspHistory[0], sizeof sample.History);
            // Gives 0 while the counter is -1 and 1 from 0 upwards. It is read before the call for
            // the same reason as the history.
            sample.F = static_cast<float>(std::min(s->LspFrameCounter + 1, 1));
            uint32_t byte = 0, bit = 0;
            AcFrameParams params{};
            EncodeAcFrame(s, frame.data(), bits.data(), static_cast<uint32_t>(bits.size()), &byte, &bit,
                          &params);
            if (at < 2 * static_cast<size_t>(n))
                continue; // the coder's delay: nothing of the input yet
            // The input LSPs and the chosen indices belong to the frame just coded, so they are
            // read after the call.
            std::memcpy(sample.Lsp, s->LspInput[0], sizeof sample.Lsp);
            std::memcpy(sample.Index, params.Lsp[0], sizeof sample.Index);
            LspWeights(sample.Lsp, shape, sample.Weight);
            out->push_back(sample);
        }
        FreeAcEncoder(&s);
    }
}

// What the decoder rebuilds for a sample: the LSPs and the stage residual.
void RebuildSample(const LspSample &v, const AcLspTables &t, const LspShape &shape, float *lsp,
                   float *residual)
{
    // w scales the stage sum and a is the share taken from the history, so the rebuilt value is w
    // * residual + a. With F = 0 these are 1 and 0, and the stages stand alone.
    float w[AC_LSP_MAX_ORDER], a[AC_LSP_MAX_ORDER];
    const float *pred = t.Predictor[v.Index[0]];
    for (int i = 0; i < shape.Order; ++i) {
        w[i] = static_cast<float>(1.0 - v.F * pred[i]);
        a[i] = static_cast<float>(v.F * pred[i] * v.History[i]);
    }
    AcLspStages stages{t.Stage, shape.Rows1, shape.Order, shape.Splits, shape.Bounds};
    RebuildLsps(v.Index, stages, w, a, lsp, residual);
}

// Weighted mean squared LSP error of the samples (rad²).
double LspError(const std::vector<LspSample> &samples, const AcLspTables &t, const LspShape &shape)
{
    // Rebuilds each sample from its stored indices and the table passed in. The figure describes
    // the search only if that table is the one the samples were collected with.
    double e = 0.0;
    for (const LspSample &v : samples) {
        float q[AC_LSP_MAX_ORDER], r[AC_LSP_MAX_ORDER];
        RebuildSample(v, t, shape, q, r);
        for (int i = 0; i < shape.Order; ++i)
            e += static_cast<double>(v.Weight[i]) * (v.Lsp[i] - q[i]) * (v.Lsp[i] - q[i]);
    }
    // A mean per vector, not per element. The lower bound of 1 makes an empty set give 0 instead
    // of dividing by zero.
    return e / std::max<double>(1.0, static_cast<double>(samples.size()));
}

// Finds the split that element i belongs to. With limits 0, 5, 12 and two splits, element 4 is in
// split 0 and element 5 in split 1.
int SplitOf(const LspShape &shape, int i)
{
    int sp = 0;
    while (sp + 1 < shape.Splits && i >= shape.Bounds[sp + 1])
        ++sp;
    return sp;
}

// Moves the first-stage rows, then the second-stage rows, to the weighted
// centroids of what they code (the other stage held), then fits each
// predictor row by least squares on the rebuilt residuals.
void UpdateLsp(const std::vector<LspSample> &samples, bool fixedFirstRow, const LspShape &shape,
               AcLspTables *t)
{
    const int p = shape.Order;
    // Undoes the prediction to get the value the two stages should add up to. With pred = 0.5,
    // history 1.0 and an LSP of 1.2 that is (1.2 - 0.5) / 0.5 = 1.4. An error in the stages
    // reaches the LSP multiplied by 1 - pred, so the weight takes that factor squared, here a
    // quarter.
    auto targetOf = [&](const LspSample &v, int i, double *weight) {
        const double pred = v.F * t->Predictor[v.Index[0]][i];
        const double scale = 1.0 - pred;
        *weight = v.Weight[i] * scale * scale;
        return (v.Lsp[i] - pred * v.History[i]) / scale;
    };
    // The first stage is written back before the second pass begins, so the second stage fits what
    // the new first-stage rows leave over. The indices stay those of the search throughout.
    for (int stage = 0; stage < 2; ++stage) {
        const int rows = stage == 0 ? shape.Rows1 : shape.Rows2;
        std::vector<double> num(static_cast<size_t>(rows * p), 0.0), den(num.size(), 0.0);
        for (const LspSample &v : samples)
            for (int i = 0; i < p; ++i) {
                const int first = static_cast<int>(v.Index[1]);
                // Each split picks its own second-stage row, so the elements of one vector may
                // count towards different rows.
                const int second = static_cast<int>(v.Index[2 + SplitOf(shape, i)]);
                double w = 0.0;
                const double target = targetOf(v, i, &w);
                const int row = stage == 0 ? first : second;
                const double held = stage == 0 ? t->Stage[shape.Rows1 + second][i] : t->Stage[first][i];
                num[static_cast<size_t>(row * p + i)] += w * (target - held);
                den[static_cast<size_t>(row * p + i)] += w;
            }
        for (int r = 0; r < rows; ++r) {
            if (stage == 0 && r == 0 && fixedFirstRow)
                continue;
            float *row = t->Stage[(stage == 0 ? 0 : shape.Rows1) + r];
            for (int i = 0; i < p; ++i) {
                const size_t k = static_cast<size_t>(r * p + i);
                if (den[k] > 1e-9)
                    row[i] = static_cast<float>(num[k] / den[k]); // unreached elements keep their value
            }
            if (stage == 0) {
                // First-stage rows stay ascending inside (0, pi).
                std::sort(row, row + p);
                // Clamping can make neighbours equal, and the order has to stay strict. If two
                // elements both end at 0.01, the second is moved to the next larger float.
                for (int i = 0; i < p; ++i) {
                    row[i] = std::clamp(row[i], 0.01f, static_cast<float>(M_PI) - 0.01f);
                    if (i > 0 && row[i] <= row[i - 1])
                        row[i] = std::nextafter(row[i - 1], 4.0f);
                }
            } else {
                for (int i = 0; i < p; ++i)
                    row[i] = std::clamp(row[i], -SECOND_STAGE_LIMIT, SECOND_STAGE_LIMIT);
            }
        }
    }
    // lsp = r + f pred (h - r): pred by least squares per element and mode.
    std::vector<double> num(static_cast<size_t>(shape.Modes * p), 0.0), den(num.size(), 0.0);
    for (const LspSample &v : samples) {
        // A frame coded without prediction says nothing about the predictor; its d would be zero
        // anyway.
        if (v.F == 0.0f)
            continue;
        float q[AC_LSP_MAX_ORDER], r[AC_LSP_MAX_ORDER];
        // Only the residual r is used. It comes from the stages just updated, so this fit has to
        // follow the loop above.
        RebuildSample(v, *t, shape, q, r);
        for (int i = 0; i < p; ++i) {
            // Minimises the weighted error of lsp - r = pred * d. With r = 1.0, history 1.4 and an
            // LSP of 1.12, d is 0.4 and the difference 0.12, so pred = 0.048 / 0.16 = 0.3.
            const double d = v.F * (v.History[i] - r[i]);
            const size_t k = static_cast<size_t>(static_cast<int>(v.Index[0]) * p + i);
            num[k] += v.Weight[i] * (v.Lsp[i] - r[i]) * d;
            den[k] += v.Weight[i] * d * d;
        }
    }
    for (int m = 0; m < shape.Modes; ++m)
        for (int i = 0; i < p; ++i) {
            const size_t k = static_cast<size_t>(m * p + i);
            // A mode or element without data keeps its predictor. The others are held between
            // PREDICTOR_LOW and PREDICTOR_HIGH, so no fit can switch the prediction off or let it
            // dominate.
            if (den[k] > 1e-9)
                t->Predictor[m][i] =
                    std::clamp(static_cast<float>(num[k] / den[k]), PREDICTOR_LOW, PREDICTOR_HIGH);
        }
}

// The counterpart of Train for one LSP table: measure the provisional table, alternate between
// coding and UpdateLsp, then measure again. It writes only to its own table, shape and log, so
// several can run at once.
void TrainLsp(int index, const std::filesystem::path &material, bool quick, AcLspTables *table,
              LspShape *shape, std::string *log)
{
    const Record &record = RECORDS[LSP_RATES[index].Record];
    {
        AcEncoder *s = nullptr;
        if (IniEncAc(&s, 0x10000u | record.KeyLow) != 0)
            return;
        // The configuration is reached through the encoder, so everything needed from it is copied
        // into shape before the encoder is freed. Row counts are powers of two of the index
        // widths: 7 bits would mean 128 rows.
        const AcConfig &config = *s->Shared->Config;
        *shape = {config.LspOrder,         1 << config.LspStage1Bits, 1 << config.LspStage2Bits,
                  1 << config.LspModeBits, config.LspStage2Splits,    {}};
        // One more limit than there are splits, because the end of the last split is stored too.
        std::copy(s->Shared->SplitBounds, s->Shared->SplitBounds + shape->Splits + 1, shape->Bounds);
        FreeAcEncoder(&s);
    }
    std::memset(table, 0, sizeof *table);
    ProvisionalLsp(index, *shape, table);
    const std::string rate = std::to_string(record.Rate);
    const auto train = ReadFolder(material / "train" / rate, quick ? 20.0 : 8.0, record.Rate);
    const auto heldout = ReadFolder(material / "heldout" / rate, quick ? 10.0 : 120.0, record.Rate);
    const int iterations = quick ? 4 : 6;
    std::vector<LspSample> before;
    CollectLsp(record, *table, *shape, heldout, &before);
    const double heldBefore = LspError(before, *table, *shape);
    char line[256];
    for (int it = 0; it < iterations; ++it) {
        std::vector<LspSample> samples;
        CollectLsp(record, *table, *shape, train, &samples);
        // As in Train, the error is that of the table before this iteration's update.
        std::snprintf(line, sizeof line, "LSP %s iteration %d: weighted error %.6f on %zu vectors\n",
                      LSP_RATES[index].Name, it, LspError(samples, *table, *shape), samples.size());
        *log += std::string("# ") + line;
        {
            std::lock_guard<std::mutex> lock(PrintLock);
            std::fputs(line, stderr);
        }
        // The flag protects the fixed first row, which only the table at index 0 has; it must
        // agree with the test in ProvisionalLsp.
        UpdateLsp(samples, index == 0, *shape, table);
    }
    std::vector<LspSample> samples, after;
    CollectLsp(record, *table, *shape, train, &samples);
    CollectLsp(record, *table, *shape, heldout, &after);
    std::snprintf(line, sizeof line,
                  "LSP %s final: weighted error %.6f on training, held out %.6f (provisional %.6f)\n",
                  LSP_RATES[index].Name, LspError(samples, *table, *shape), LspError(after, *table, *shape),
                  heldBefore);
    *log += std::string("# ") + line;
    std::lock_guard<std::mutex> lock(PrintLock);
    std::fputs(line, stderr);
}

// ------------------------------------------------------- envelope and periodic books

// Per rate: the three bark-envelope codebooks and the periodic-component
// codebook, in 1/2048 units as stored, trained with the record the LSP
// tables use.
struct EnvBooks
{
    // Indexed by the encoder's class constants, not by the local kind that the spectral books use.
    std::vector<int16_t> Env[AC_CLASS_COUNT]; // by class: long, short, medium
    // Both books of the periodic pair one after the other, 64 rows each: 1280 values are 2 * 64
    // rows of 10, and the second book starts at 640.
    std::vector<int16_t> Ppc;
};
// The column order is also the order in which ProvisionalEnv draws, and each row's sum has to
// match DrawsBefore of the same rate.
const int ENV_SIZES[5][4] = { // long, medium, short, periodic (as tools/actablegen.py)
    {640, 320, 320, 1280},
    {640, 320, 320, 1280},
    {640, 320, 320, 1920},
    {512, 640, 640, 1152},
    {640, 640, 640, 1152}};
// Ranges of the stored values: envelope rows about -0.9..14.4, periodic rows
// about -7.9..7.9 (times 2048).
constexpr double ENV_LOW = -0.9 * 2048.0, ENV_HIGH = 14.4 * 2048.0, PPC_LIMIT = 7.9 * 2048.0;

// The provisional books of tools/actablegen.py (same draw).
void ProvisionalEnv(int index, EnvBooks *books)
{
    SplitMix rng{0xACE00000ull + static_cast<uint64_t>(index)};
    // Long, medium, short: the draw order, which fits the columns of ENV_SIZES.
    const int classOf[3] = {AC_CLASS_LONG, AC_CLASS_MEDIUM, AC_CLASS_SHORT};
    for (int i = 0; i < 3; ++i) {
        std::vector<int16_t> &v = books->Env[classOf[i]];
        v.resize(static_cast<size_t>(ENV_SIZES[index][i]));
        for (int16_t &value : v) {
            // Squaring u favours low values: u = 0.5 gives -0.9 + 15.3 * 0.25 = 2.925, stored as
            // 5990.
            const double u = rng.Uniform();
            value = static_cast<int16_t>(std::nearbyint(2048.0 * (-0.9 + 15.3 * u * u)));
        }
    }
    books->Ppc.resize(static_cast<size_t>(ENV_SIZES[index][3]));
    for (int16_t &value : books->Ppc)
        value = static_cast<int16_t>(std::nearbyint(2048.0 * 7.9 * (2.0 * rng.Uniform() - 1.0)));
}

// Converts the stored integers to the encoder's floats. The factor is exactly 1/2048, so 2048
// becomes 1.0 and the conversion itself adds no rounding error.
void InstallEnv(AcEncoder *s, const EnvBooks &books)
{
    AcCodebooks &target = s->Shared->Books;
    std::vector<float> *slots[AC_CLASS_COUNT] = {};
    slots[AC_CLASS_LONG] = &target.EnvLong;
    slots[AC_CLASS_MEDIUM] = &target.EnvMedium;
    slots[AC_CLASS_SHORT] = &target.EnvShort;
    for (int cls = 0; cls < AC_CLASS_COUNT; ++cls) {
        slots[cls]->resize(books.Env[cls].size());
        for (size_t i = 0; i < books.Env[cls].size(); ++i)
            (*slots[cls])[i] = static_cast<float>(books.Env[cls][i]) * 0.00048828125f;
    }
    target.Ppc.resize(books.Ppc.size());
    for (size_t i = 0; i < books.Ppc.size(); ++i)
        target.Ppc[i] = static_cast<float>(books.Ppc[i]) * 0.00048828125f;
}

struct EnvShape
{
    // An envelope of a class is cut into Parts vectors of Dim elements, each coded with one of
    // Rows codebook rows.
    int Parts[AC_CLASS_COUNT], Dim[AC_CLASS_COUNT], Rows[AC_CLASS_COUNT];
    int PpcDim, PpcBits[64], PpcCount;
};

// Codes every file with the books and keeps what the envelope and periodic
// searches saw.
void CollectEnv(const Record &record, const EnvBooks &books, const std::vector<std::vector<int16_t>> &files,
                AcTrainingTap *tap)
{
    for (const std::vector<int16_t> &samples : files) {
        AcEncoder *s = nullptr;
        if (IniEncAc(&s, 0x10000u | record.KeyLow) != 0)
            return;
        InstallEnv(s, books);
        const int n = s->Shared->Geometry.N;
        std::vector<int16_t> frame(static_cast<size_t>(n));
        std::vector<uint8_t> bits(4096);
        for (size_t at = 0; at < samples.size() + 2 * static_cast<size_t>(n); at += static_cast<size_t>(n)) {
            for (int i = 0; i < n; ++i)
                frame[static_cast<size_t>(i)] =
                    at + i < samples.size() ? samples[at + static_cast<size_t>(i)] : 0;
            // The coder's delay: the first two frames hold nothing of the input.
            s->Tap = at < 2 * static_cast<size_t>(n) ? nullptr : tap;
            uint32_t byte = 0, bit = 0;
            AcFrameParams params{};
            EncodeAcFrame(s, frame.data(), bits.data(), static_cast<uint32_t>(bits.size()), &byte, &bit,
                          &params);
        }
        // The tap belongs to the caller and outlives the encoder, so it is detached before the
        // encoder is freed.
        s->Tap = nullptr;
        FreeAcEncoder(&s);
    }
}

// Weighted error of the envelope searches per class and of the periodic
// vectors, as the searches measure them (energies alongside, for a ratio).
struct EnvError
{
    // Energy is summed with the same weights and scale as the error, so that their quotient is a
    // meaningful ratio.
    double Env[AC_CLASS_COUNT] = {}, EnvEnergy[AC_CLASS_COUNT] = {};
    // Envelopes counted per class, not vectors or bands.
    size_t EnvCount[AC_CLASS_COUNT] = {};
    double Ppc = 0.0, PpcEnergy = 0.0;
};

EnvError MeasureEnv(const AcTrainingTap &tap, const EnvBooks &books, const EnvShape &shape)
{
    EnvError e;
    for (const AcEnvelopeTap &v : tap.Envelopes) {
        const int cls = v.Class, parts = shape.Parts[cls];
        // The target below is divided by 1 - Alpha, which enlarges errors. This factor brings them
        // back to the scale of the envelope itself.
        const double scale = (1.0 - v.Alpha) * (1.0 - v.Alpha);
        for (int t = 0; t < parts; ++t)
            for (int k = 0; k < shape.Dim[cls]; ++k) {
                // The parts are interleaved: with four parts, part 1 holds bands 1, 5, 9 and so
                // on.
                const int band = t + k * parts;
                // Takes the predicted share out of the band, leaving what the row alone should
                // supply. Alpha has to stay below 1 for the division.
                const double target = (v.Target[band] - v.Alpha * v.Memory[band]) / (1.0 - v.Alpha);
                const double row =
                    books.Env[cls][static_cast<size_t>(v.Rows[t]) * static_cast<size_t>(shape.Dim[cls]) +
                                   static_cast<size_t>(k)] /
                    2048.0;
                e.Env[cls] += scale * v.Weight[band] * (target - row) * (target - row);
                e.EnvEnergy[cls] += scale * v.Weight[band] * target * target;
            }
        ++e.EnvCount[cls];
    }
    for (const AcPpcTap &v : tap.Ppc) {
        // The halving and the sign together, with the same index format as the spectral books: the
        // low six bits are the row, bit 64 the sign.
        const double s0 = (v.First & 64u) ? -0.5 : 0.5, s1 = (v.Second & 64u) ? -0.5 : 0.5;
        for (int k = 0; k < v.Length; ++k) {
            // The second book begins 64 rows into Ppc, hence the 64 added to its row number.
            const double r =
                s0 * books.Ppc[(v.First & 63u) * static_cast<size_t>(shape.PpcDim) + static_cast<size_t>(k)] /
                    2048.0 +
                s1 *
                    books.Ppc[(64 + (v.Second & 63u)) * static_cast<size_t>(shape.PpcDim) +
                              static_cast<size_t>(k)] /
                    2048.0;
            e.Ppc += v.Weight[k] * (v.Target[k] - r) * (v.Target[k] - r);
            e.PpcEnergy += v.Weight[k] * v.Target[k] * v.Target[k];
        }
    }
    return e;
}

// Envelope rows to the weighted centroids of their (prediction-corrected)
// targets; the periodic pair to its signed-pair centroids, one book held while
// the other moves. Unreached elements keep their value.
void UpdateEnv(const AcTrainingTap &tap, const EnvShape &shape, EnvBooks *books)
{
    for (int cls = 0; cls < AC_CLASS_COUNT; ++cls) {
        const size_t used = static_cast<size_t>(shape.Rows[cls] * shape.Dim[cls]);
        std::vector<double> num(used, 0.0), den(used, 0.0);
        for (const AcEnvelopeTap &v : tap.Envelopes) {
            if (v.Class != cls)
                continue;
            const int parts = shape.Parts[cls];
            const double scale = (1.0 - v.Alpha) * (1.0 - v.Alpha);
            for (int t = 0; t < parts; ++t)
                for (int k = 0; k < shape.Dim[cls]; ++k) {
                    const int band = t + k * parts;
                    const double target = (v.Target[band] - v.Alpha * v.Memory[band]) / (1.0 - v.Alpha);
                    const size_t i = v.Rows[t] * static_cast<size_t>(shape.Dim[cls]) + static_cast<size_t>(k);
                    // The row enters an envelope directly, without halving or sign, so the plain
                    // weighted mean of the targets is its best value.
                    num[i] += scale * v.Weight[band] * target;
                    den[i] += scale * v.Weight[band];
                }
        }
        // Bounded by both sizes, so neither the sums nor the book is read past its end should they
        // differ.
        for (size_t i = 0; i < used && i < books->Env[cls].size(); ++i)
            if (den[i] > 1e-12)
                books->Env[cls][i] = static_cast<int16_t>(
                    std::nearbyint(std::clamp(2048.0 * num[i] / den[i], ENV_LOW, ENV_HIGH)));
    }
    const size_t dim = static_cast<size_t>(shape.PpcDim);
    // The second pass reads the first book as the first pass left it, the same alternation as in
    // UpdateBook.
    for (int moving = 0; moving < 2; ++moving) {
        std::vector<double> num(64 * dim, 0.0), den(64 * dim, 0.0);
        for (const AcPpcTap &v : tap.Ppc) {
            const uint32_t index[2] = {v.First, v.Second};
            const double sign[2] = {(v.First & 64u) ? -1.0 : 1.0, (v.Second & 64u) ? -1.0 : 1.0};
            const size_t r = index[moving] & 63u, h = index[1 - moving] & 63u;
            // Start of the held row in the joint array. With dim = 10, the first book moving and h
            // = 3, it is 640 + 30 = 670.
            const size_t heldBase = (1 - moving) * 64 * dim + h * dim;
            for (int k = 0; k < v.Length; ++k) {
                const double held = books->Ppc[heldBase + static_cast<size_t>(k)] / 2048.0;
                const double rest = v.Target[k] - 0.5 * sign[1 - moving] * held;
                // The same rule as in UpdateBook, in real units; the factor 2048 is applied only
                // when the centroid is stored.
                num[r * dim + static_cast<size_t>(k)] += 2.0 * sign[moving] * v.Weight[k] * rest;
                den[r * dim + static_cast<size_t>(k)] += v.Weight[k];
            }
        }
        for (size_t i = 0; i < 64 * dim; ++i)
            if (den[i] > 1e-12)
                books->Ppc[static_cast<size_t>(moving) * 64 * dim + i] = static_cast<int16_t>(
                    std::nearbyint(std::clamp(2048.0 * num[i] / den[i], -PPC_LIMIT, PPC_LIMIT)));
    }
}

std::string FormatEnvError(const EnvError &e)
{
    char text[256];
    // A class without any envelope shows 0 dB; the count printed beside it tells that apart from a
    // real 0 dB.
    auto ratio = [](double energy, double error) {
        return 10.0 * std::log10((energy + 1e-30) / (error + 1e-30));
    };
    std::snprintf(text, sizeof text,
                  "envelope long %.3f dB (%zu), medium %.3f dB (%zu), short %.3f dB (%zu); periodic %.3f dB",
                  ratio(e.EnvEnergy[AC_CLASS_LONG], e.Env[AC_CLASS_LONG]), e.EnvCount[AC_CLASS_LONG],
                  ratio(e.EnvEnergy[AC_CLASS_MEDIUM], e.Env[AC_CLASS_MEDIUM]), e.EnvCount[AC_CLASS_MEDIUM],
                  ratio(e.EnvEnergy[AC_CLASS_SHORT], e.Env[AC_CLASS_SHORT]), e.EnvCount[AC_CLASS_SHORT],
                  ratio(e.PpcEnergy, e.Ppc));
    return text;
}

// Trains the envelope and periodic books of one rate together, since a single coding pass records
// the data for both. Control runs as in Train, with MeasureEnv for the figures and UpdateEnv for
// the step.
void TrainEnv(int index, const std::filesystem::path &material, bool quick, EnvBooks *books, std::string *log)
{
    const Record &record = RECORDS[LSP_RATES[index].Record];
    EnvShape shape{};
    {
        AcEncoder *s = nullptr;
        if (IniEncAc(&s, 0x10000u | record.KeyLow) != 0)
            return;
        const AcConfig &config = *s->Shared->Config;
        // Filled by class constant, so the order of these lines does not matter, but each
        // configuration value has to go to its own class.
        shape.Parts[AC_CLASS_LONG] = config.EnvLongParts;
        shape.Parts[AC_CLASS_MEDIUM] = config.EnvMediumParts;
        shape.Parts[AC_CLASS_SHORT] = config.EnvShortParts;
        shape.Rows[AC_CLASS_LONG] = 1 << config.EnvLongBits;
        shape.Rows[AC_CLASS_MEDIUM] = 1 << config.EnvMediumBits;
        shape.Rows[AC_CLASS_SHORT] = 1 << config.EnvShortBits;
        for (int cls = 0; cls < AC_CLASS_COUNT; ++cls)
            shape.Dim[cls] = s->Shared->EnvDimension[cls];
        shape.PpcDim = s->Shared->Layout.Ppc.Dimension;
        FreeAcEncoder(&s);
    }
    ProvisionalEnv(index, books);
    const std::string rate = std::to_string(record.Rate);
    const auto train = ReadFolder(material / "train" / rate, quick ? 20.0 : 8.0, record.Rate);
    const auto heldout = ReadFolder(material / "heldout" / rate, quick ? 10.0 : 120.0, record.Rate);
    const int iterations = quick ? 4 : 6;
    AcTrainingTap before;
    CollectEnv(record, *books, heldout, &before);
    // Formatted at once, because the loop below overwrites the provisional books.
    const std::string heldBefore = FormatEnvError(MeasureEnv(before, *books, shape));
    for (int it = 0; it < iterations; ++it) {
        AcTrainingTap tap;
        CollectEnv(record, *books, train, &tap);
        const std::string line = std::string("ENV ") + LSP_RATES[index].Name + " iteration " +
                                 std::to_string(it) + ": " + FormatEnvError(MeasureEnv(tap, *books, shape)) +
                                 "\n";
        *log += "# " + line;
        {
            std::lock_guard<std::mutex> lock(PrintLock);
            std::fputs(line.c_str(), stderr);
        }
        UpdateEnv(tap, shape, books);
    }
    // A final pass over both sets, since the books changed after the last measurement in the loop.
    AcTrainingTap tap, after;
    CollectEnv(record, *books, train, &tap);
    CollectEnv(record, *books, heldout, &after);
    const std::string line = std::string("ENV ") + LSP_RATES[index].Name +
                             " final: " + FormatEnvError(MeasureEnv(tap, *books, shape)) + "; held out " +
                             FormatEnvError(MeasureEnv(after, *books, shape)) + " (provisional " +
                             heldBefore + ")\n";
    *log += "# " + line;
    std::lock_guard<std::mutex> lock(PrintLock);
    std::fputs(line.c_str(), stderr);
}

// Trains all rates, then writes one file: comment lines first, then one line per array with its
// name, the number of values and the values.
int MainEnv(const std::filesystem::path &material, bool quick, const char *output)
{
    constexpr int COUNT = static_cast<int>(std::size(LSP_RATES));
    static EnvBooks books[COUNT];
    std::string logs[COUNT];
    // Groups of three: the five rates run as three and then two, and a group is joined before the
    // next one starts.
    for (int first = 0; first < COUNT; first += 3) {
        std::vector<std::thread> workers;
        // Each worker gets pointers to its own elements of books and logs, which is why the arrays
        // need no lock. They are read only after the joins.
        for (int i = first; i < std::min(first + 3, COUNT); ++i)
            workers.emplace_back(TrainEnv, i, material, quick, &books[i], &logs[i]);
        for (std::thread &worker : workers)
            worker.join();
    }
    std::ofstream out(output, std::ios::binary);
    out << "# Trained bark-envelope and periodic-component codebooks of the TB codecs\n"
        << "# (1/2048 units), written by tools/actrain (actrain --envelope" << (quick ? " --quick" : "")
        << " <material> <this file>)\n"
        << "# from the material of tools/actrain/make_material.sh" << (quick ? " (quick)" : "") << ".\n";
    // Every log line already starts with "# ", so the training record stays a comment in the
    // output. Writing the logs by index keeps the file independent of which worker finished first.
    for (const std::string &log : logs)
        out << log;
    const char *classNames[AC_CLASS_COUNT] = {};
    classNames[AC_CLASS_LONG] = "LONG";
    classNames[AC_CLASS_MEDIUM] = "MEDIUM";
    classNames[AC_CLASS_SHORT] = "SHORT";
    // The same array order as the columns of ENV_SIZES.
    const int order[3] = {AC_CLASS_LONG, AC_CLASS_MEDIUM, AC_CLASS_SHORT};
    for (int i = 0; i < COUNT; ++i) {
        for (int cls : order) {
            out << "AC_ENV_" << LSP_RATES[i].Name << '_' << classNames[cls] << ' '
                << books[i].Env[cls].size();
            for (int16_t v : books[i].Env[cls])
                out << ' ' << v;
            out << '\n';
        }
        out << "AC_PPC_" << LSP_RATES[i].Name << ' ' << books[i].Ppc.size();
        for (int16_t v : books[i].Ppc)
            out << ' ' << v;
        out << '\n';
    }
    // The exit status follows the stream: a failure to open the file, or a write error noticed up
    // to here, gives 1.
    return out ? 0 : 1;
}

// Same course as MainEnv, with the tables flattened before they are written.
int MainLsp(const std::filesystem::path &material, bool quick, const char *output)
{
    constexpr int COUNT = static_cast<int>(std::size(LSP_RATES));
    static AcLspTables tables[COUNT];
    LspShape shapes[COUNT];
    std::string logs[COUNT];
    for (int first = 0; first < COUNT; first += 3) {
        std::vector<std::thread> workers;
        for (int i = first; i < std::min(first + 3, COUNT); ++i)
            workers.emplace_back(TrainLsp, i, material, quick, &tables[i], &shapes[i], &logs[i]);
        for (std::thread &worker : workers)
            worker.join();
    }
    std::ofstream out(output, std::ios::binary);
    out << "# Trained LSP tables of the TB codecs (first-stage rows, second-stage rows,\n"
        << "# predictor rows, unread tail), written by tools/actrain (actrain --lsp"
        << (quick ? " --quick" : "") << " <material> <this file>)\n"
        << "# from the material of tools/actrain/make_material.sh" << (quick ? " (quick)" : "") << ".\n";
    for (const std::string &log : logs)
        out << log;
    for (int i = 0; i < COUNT; ++i) {
        const LspShape &shape = shapes[i];
        std::vector<float> values;
        // The stage array has AC_LSP_MAX_ORDER columns, of which only the first Order are copied,
        // so the written rows are packed without gaps. Both stages follow one another in a single
        // run.
        for (int r = 0; r < shape.Rows1 + shape.Rows2; ++r)
            values.insert(values.end(), tables[i].Stage[r], tables[i].Stage[r] + shape.Order);
        for (int m = 0; m < shape.Modes; ++m)
            values.insert(values.end(), tables[i].Predictor[m], tables[i].Predictor[m] + shape.Order);
        // Appends the zeros of the rate's tail, 96 for 16K and none for the others. The count on
        // the output line includes them.
        values.resize(values.size() + static_cast<size_t>(LSP_RATES[i].Tail), 0.0f);
        out << "AC_LSP_" << LSP_RATES[i].Name << ' ' << values.size();
        char text[32];
        for (float v : values) {
            // Nine significant digits are enough to read back exactly the same float.
            std::snprintf(text, sizeof text, " %.9g", static_cast<double>(v));
            out << text;
        }
        out << '\n';
    }
    return out ? 0 : 1;
}

} // namespace

// Options may stand anywhere on the command line. Without --lsp or --envelope the spectral books
// are trained.
int main(int argc, char **argv)
{
    bool quick = false, lsp = false, envelope = false;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--quick")
            quick = true;
        else if (std::string(argv[i]) == "--lsp")
            lsp = true;
        else if (std::string(argv[i]) == "--envelope")
            envelope = true;
        else
            args.push_back(argv[i]);
    }
    // Anything that is not a known option counts as a path, so a mistyped option ends up here as a
    // third argument and stops the run before any training.
    if (args.size() != 2) {
        std::fprintf(stderr,
                     "usage: actrain [--quick] [--lsp | --envelope] <material folder> <output file>\n");
        return 2;
    }
    // Tested first, so --lsp wins when both table options are given.
    if (lsp)
        return MainLsp(args[0], quick, args[1].c_str());
    if (envelope)
        return MainEnv(args[0], quick, args[1].c_str());
    constexpr int RECORD_COUNT = static_cast<int>(std::size(RECORDS));
    static Books books[RECORD_COUNT];
    std::string logs[RECORD_COUNT];
    // At most three records at once; each is trained on its own.
    for (int first = 0; first < RECORD_COUNT; first += 3) {
        // A thread copies its arguments, so the books go in through std::ref and the log as a
        // pointer; otherwise the results would land in a copy.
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
                // Pairs are numbered from 1 in the names: the first long book of 8K8 is written as
                // AC_SPEC_8K8_LONG1 followed by 1088 and its values.
                out << "AC_SPEC_" << RECORDS[i].Name << '_' << KIND_NAMES[kind] << pair + 1 << ' '
                    << books[i][kind][pair].size();
                for (int16_t v : books[i][kind][pair])
                    out << ' ' << v;
                out << '\n';
            }
    return out ? 0 : 1;
}
