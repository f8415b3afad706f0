// Trains the tables of the LH36 reflection-angle quantiser from speech and
// writes them as plugin/sound/lh36tables.cpp.
//
//   lh36train <material folder> <output .cpp> [--quick]
//
// The material folder is what make_material.sh writes: train/*.raw (8000 Hz
// 16-bit mono) to learn from and heldout/*.raw to judge by. The encoder's own
// analysis gives the unquantised angles and the voicing class of every frame;
// the six pairs are then trained in order, each on the targets left by the
// pairs already quantised with their new tables (closed loop): predictors of
// pairs 2 to 5 by least squares, first stages and codebooks by splitting and
// nearest-entry/centroid steps, cell frames from each cell's residual spread,
// codebook B on the residuals of the listed special cells. Everything is
// deterministic: files in name order, fixed splits and iteration counts.
#include "lh36.h"
#include "lh36quant.h"
#include "lpcconv.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Point = std::array<double, 2>;

struct Frame
{
    float Angles[12];
    bool ClassA;
};

struct TrainedSet
{
    std::vector<float> First, Frames, SecondA, SecondB;
    std::vector<uint32_t> Special;
    PairCodebookSet View() const
    {
        return {32,
                First.data(),
                Frames.data(),
                static_cast<uint32_t>(SecondA.size() / 2),
                SecondA.data(),
                SecondB.data(),
                static_cast<uint32_t>(Special.size()),
                Special.data()};
    }
};

const uint32_t SECOND_SIZES[4] = {32, 16, 8, 4};
const std::vector<uint32_t> SPECIAL_LISTS[5] = {{5, 7, 10, 12, 14, 15, 21, 23, 26, 30, 31},
                                                {3, 5, 6, 7, 8, 13, 15, 23, 24, 25, 29},
                                                {0, 1, 2, 3, 8, 10, 14, 17, 21, 26, 28, 29, 30, 31},
                                                {0, 2, 3, 4, 10, 11, 20, 21, 25, 27, 28, 29, 31},
                                                {1, 6, 8, 12, 13, 14, 17, 18, 19, 22, 25, 30}};

std::vector<std::filesystem::path> RawFiles(const std::filesystem::path &folder)
{
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(folder))
        for (const auto &entry : std::filesystem::directory_iterator(folder))
            if (entry.path().extension() == ".raw")
                files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<int16_t> ReadRaw(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                          (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    return samples;
}

// The encoder's unquantised angles and class of every frame with some sound.
std::vector<Frame> AnalyseFiles(const std::vector<std::filesystem::path> &files, size_t step)
{
    std::vector<Frame> frames;
    for (const auto &path : files) {
        std::vector<int16_t> samples = ReadRaw(path);
        LH36EncoderState *state = nullptr;
        if (LH36EncoderCreate(&state, nullptr) != 0)
            continue;
        size_t index = 0;
        for (size_t start = 0; start + LH36_FRAME <= samples.size(); start += LH36_FRAME, ++index) {
            float params[LH36_PARAM_COUNT] = {};
            LH36AnalyseFrame(samples.data() + start, state, params);
            uint32_t fields[LH36_BASE_FIELDS];
            LH36QuantiseBase(fields, state, params);
            if (index % step != 0 || state->Energy < 100.0f)
                continue;
            Frame frame;
            std::copy(params + 33, params + 45, frame.Angles);
            frame.ClassA = params[11] > LH36_CLASS_A_VOICING;
            frames.push_back(frame);
        }
        LH36EncoderFree(&state);
    }
    return frames;
}

double Distance(const Point &a, const float *b)
{
    double d0 = a[0] - b[0], d1 = a[1] - b[1];
    return d0 * d0 + d1 * d1;
}

// Splitting and nearest-entry/centroid steps; prints the distortion of every
// step so that its fall can be watched.
std::vector<float> TrainCodebook(const std::vector<Point> &points, uint32_t size, int iterations,
                                 const char *what)
{
    std::vector<float> book(2, 0.0f);
    if (points.empty()) {
        book.assign(2 * size, 0.0f);
        return book;
    }
    Point mean{0.0, 0.0};
    for (const Point &p : points) {
        mean[0] += p[0] / points.size();
        mean[1] += p[1] / points.size();
    }
    double spread = 0.0;
    for (const Point &p : points)
        spread += ((p[0] - mean[0]) * (p[0] - mean[0]) + (p[1] - mean[1]) * (p[1] - mean[1])) / points.size();
    spread = std::sqrt(spread) + 1e-6;
    book = {static_cast<float>(mean[0]), static_cast<float>(mean[1])};
    std::vector<uint32_t> cell(points.size());
    while (book.size() / 2 < size) {
        std::vector<float> split;
        uint32_t count = static_cast<uint32_t>(book.size() / 2);
        for (uint32_t i = 0; i < count && split.size() / 2 < size; ++i) {
            double e = 0.01 * spread;
            split.push_back(static_cast<float>(book[2 * i] + e));
            split.push_back(static_cast<float>(book[2 * i + 1] + 0.5 * e));
            if (split.size() / 2 < size) {
                split.push_back(static_cast<float>(book[2 * i] - e));
                split.push_back(static_cast<float>(book[2 * i + 1] - 0.5 * e));
            }
        }
        book = split;
        uint32_t n = static_cast<uint32_t>(book.size() / 2);
        double previous = 1e300;
        for (int it = 0; it < iterations; ++it) {
            double total = 0.0;
            std::vector<Point> sum(n, Point{0.0, 0.0});
            std::vector<uint32_t> members(n, 0);
            for (size_t k = 0; k < points.size(); ++k) {
                float target[2] = {static_cast<float>(points[k][0]), static_cast<float>(points[k][1])};
                uint32_t c = NearestPair(target, book.data(), n);
                cell[k] = c;
                total += Distance(points[k], book.data() + 2 * c);
                sum[c][0] += points[k][0];
                sum[c][1] += points[k][1];
                ++members[c];
            }
            for (uint32_t c = 0; c < n; ++c) {
                if (members[c] != 0) {
                    book[2 * c] = static_cast<float>(sum[c][0] / members[c]);
                    book[2 * c + 1] = static_cast<float>(sum[c][1] / members[c]);
                } else {
                    // An empty entry moves next to the fullest one.
                    uint32_t fullest = static_cast<uint32_t>(
                        std::max_element(members.begin(), members.end()) - members.begin());
                    book[2 * c] = book[2 * fullest] + static_cast<float>(0.005 * spread);
                    book[2 * c + 1] = book[2 * fullest + 1] - static_cast<float>(0.003 * spread);
                }
            }
            double mean = total / points.size();
            if (n == size)
                std::printf("  %s size %u step %d: distortion %.8f%s\n", what, n, it, mean,
                            mean <= previous ? "" : " (rose)");
            previous = mean;
        }
    }
    return book;
}

// P = (sum x r^T)(sum r r^T + small I)^-1, 2 x length.
std::vector<float> FitPredictor(const std::vector<std::vector<double>> &r, const std::vector<Point> &x,
                                int length)
{
    std::vector<double> a(static_cast<size_t>(length * length), 0.0), b(static_cast<size_t>(2 * length), 0.0);
    for (size_t k = 0; k < r.size(); ++k)
        for (int i = 0; i < length; ++i) {
            for (int j = 0; j < length; ++j)
                a[i * length + j] += r[k][i] * r[k][j];
            b[i] += x[k][0] * r[k][i];
            b[length + i] += x[k][1] * r[k][i];
        }
    for (int i = 0; i < length; ++i)
        a[i * length + i] += 1e-3 + 1e-6 * a[i * length + i];
    std::vector<float> p(static_cast<size_t>(2 * length), 0.0f);
    for (int row = 0; row < 2; ++row) {
        std::vector<double> m(a), y(b.begin() + row * length, b.begin() + (row + 1) * length);
        for (int c = 0; c < length; ++c) {
            int pivot = c;
            for (int rr = c + 1; rr < length; ++rr)
                if (std::fabs(m[rr * length + c]) > std::fabs(m[pivot * length + c]))
                    pivot = rr;
            for (int j = 0; j < length; ++j)
                std::swap(m[c * length + j], m[pivot * length + j]);
            std::swap(y[c], y[pivot]);
            for (int rr = 0; rr < length; ++rr) {
                if (rr == c)
                    continue;
                double f = m[rr * length + c] / m[c * length + c];
                for (int j = c; j < length; ++j)
                    m[rr * length + j] -= f * m[c * length + j];
                y[rr] -= f * y[c];
            }
        }
        for (int i = 0; i < length; ++i)
            p[row * length + i] = static_cast<float>(y[i] / m[i * length + i]);
    }
    return p;
}

TrainedSet TrainTwoStage(const std::vector<Point> &targets, uint32_t secondSize,
                         const std::vector<uint32_t> &special, int iterations, const std::string &what)
{
    TrainedSet set;
    set.Special = special;
    set.First = TrainCodebook(targets, 32, iterations, (what + " first stage").c_str());
    std::vector<uint32_t> cell(targets.size());
    std::vector<std::array<double, 4>> moments(32, {0.0, 0.0, 0.0, 0.0}); // count, xx, yy, xy
    for (size_t k = 0; k < targets.size(); ++k) {
        float t[2] = {static_cast<float>(targets[k][0]), static_cast<float>(targets[k][1])};
        uint32_t c = NearestPair(t, set.First.data(), 32);
        cell[k] = c;
        double rx = targets[k][0] - set.First[2 * c], ry = targets[k][1] - set.First[2 * c + 1];
        moments[c][0] += 1.0;
        moments[c][1] += rx * rx;
        moments[c][2] += ry * ry;
        moments[c][3] += rx * ry;
    }
    set.Frames.resize(64);
    for (uint32_t c = 0; c < 32; ++c) {
        double n = std::max(moments[c][0], 1.0);
        double sxx = moments[c][1] / n, syy = moments[c][2] / n, sxy = moments[c][3] / n;
        double angle = 0.5 * std::atan2(2.0 * sxy, sxx - syy);
        double sigma = std::max(std::sqrt(sxx + syy), 0.01);
        set.Frames[2 * c] = static_cast<float>(std::cos(angle) / sigma);
        set.Frames[2 * c + 1] = static_cast<float>(std::sin(angle) / sigma);
    }
    std::vector<Point> restA, restB;
    for (size_t k = 0; k < targets.size(); ++k) {
        uint32_t c = cell[k];
        float r[2] = {static_cast<float>(targets[k][0] - set.First[2 * c]),
                      static_cast<float>(targets[k][1] - set.First[2 * c + 1])};
        float y[2];
        RotateIntoCell(r, set.Frames.data(), c, y);
        (InIndexList(special.data(), static_cast<uint32_t>(special.size()), c) ? restB : restA)
            .push_back(Point{y[0], y[1]});
    }
    set.SecondA = TrainCodebook(restA, secondSize, iterations, (what + " codebook A").c_str());
    set.SecondB = TrainCodebook(restB, secondSize, iterations, (what + " codebook B").c_str());
    return set;
}

// Log-spectral distance in dB between the envelopes of two angle sets.
double SpectralDistance(const float *a, const float *b)
{
    float ka[12], kb[12], pa[13], pb[13];
    SineAll(12, a, ka);
    SineAll(12, b, kb);
    ReflectionToPredictor(ka, pa, 12);
    ReflectionToPredictor(kb, pb, 12);
    double sum = 0.0;
    const int bins = 128;
    for (int i = 0; i < bins; ++i) {
        double w = M_PI * (i + 0.5) / bins;
        double ra = 0.0, ia = 0.0, rb = 0.0, ib = 0.0;
        for (int n = 0; n <= 12; ++n) {
            ra += pa[n] * std::cos(w * n);
            ia -= pa[n] * std::sin(w * n);
            rb += pb[n] * std::cos(w * n);
            ib -= pb[n] * std::sin(w * n);
        }
        double d = 10.0 * std::log10((rb * rb + ib * ib) / (ra * ra + ia * ia));
        sum += d * d;
    }
    return std::sqrt(sum / bins);
}

struct Tables
{
    const TrainedSet *Sets;           // pair 0 class B, pair 0 class A, pairs 1, 2, 3
    const std::vector<float> *Single; // pairs 4 and 5
    std::vector<float> (*Predictors)[6];
};

// The codec's quantisation of one frame with the trainer's tables.
void QuantiseFrame(const Tables &tables, const float *angles, bool classA, float *out)
{
    int c = classA ? 1 : 0;
    const float *mean = ReflectionAngleClass(classA ? 1.0f : 0.0f).Mean;
    float x[12];
    for (int pair = 0; pair < 6; ++pair) {
        float p[2] = {0.0f, 0.0f};
        if (pair > 0)
            PredictPair(x, 2 * pair, tables.Predictors[c][pair].data(), p, 2);
        float t[2] = {angles[2 * pair] - mean[2 * pair] - p[0],
                      angles[2 * pair + 1] - mean[2 * pair + 1] - p[1]};
        uint32_t indices[2];
        if (pair <= 3) {
            PairCodebookSet view = tables.Sets[pair == 0 ? c : pair + 1].View();
            TwoStagePairSearch(t, indices, view);
        } else {
            const std::vector<float> &book = tables.Single[pair - 4];
            PairEntry(NearestPair(t, book.data(), 32), book.data(), 32, t);
        }
        x[2 * pair] = t[0] + p[0];
        x[2 * pair + 1] = t[1] + p[1];
    }
    for (int i = 0; i < 12; ++i)
        out[i] = x[i] + mean[i];
}

std::string Literal(float v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
    std::string s = text;
    if (s.find_first_of(".en") == std::string::npos)
        s += ".0";
    return s + "f";
}

void WriteArray(std::FILE *out, const char *name, const std::vector<float> &values)
{
    std::fprintf(out, "const float %s[%zu] = {\n", name, values.size());
    for (size_t i = 0; i < values.size(); i += 6) {
        std::fprintf(out, "   ");
        for (size_t j = i; j < std::min(values.size(), i + 6); ++j)
            std::fprintf(out, " %s,", Literal(values[j]).c_str());
        std::fprintf(out, "\n");
    }
    std::fprintf(out, "};\n");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: lh36train <material folder> <output .cpp> [--quick]\n");
        return 2;
    }
    std::filesystem::path material = argv[1];
    bool quick = argc > 3 && std::strcmp(argv[3], "--quick") == 0;
    const int iterations = quick ? 6 : 20;
    std::vector<std::filesystem::path> trainFiles = RawFiles(material / "train");
    std::vector<Frame> frames = AnalyseFiles(trainFiles, quick ? 3 : 1);
    std::printf("%zu training frames from %zu files\n", frames.size(), trainFiles.size());
    if (frames.size() < 500) {
        std::fprintf(stderr, "too little material\n");
        return 1;
    }

    // Means and pair-1 predictors are the codec's fixed values.
    const float *means[2] = {ReflectionAngleClass(0.0f).Mean, ReflectionAngleClass(1.0f).Mean};
    const float *pair1[2] = {ReflectionAngleClass(0.0f).Predictors[1],
                             ReflectionAngleClass(1.0f).Predictors[1]};
    std::vector<std::array<float, 12>> rebuilt(frames.size()); // reconstructed mean-removed angles
    std::vector<float> predictors[2][6];
    TrainedSet sets[5]; // pair 0 class B, pair 0 class A, pairs 1, 2, 3
    std::vector<float> single[2];
    for (int pair = 0; pair < 6; ++pair) {
        int length = 2 * pair;
        std::vector<Point> targets[2];
        std::vector<size_t> owners[2];
        for (int c = 0; c < 2; ++c) {
            std::vector<std::vector<double>> r;
            std::vector<Point> x;
            for (size_t k = 0; k < frames.size(); ++k) {
                if (frames[k].ClassA != (c == 1))
                    continue;
                const float *mean = means[c];
                r.emplace_back(rebuilt[k].begin(), rebuilt[k].begin() + length);
                x.push_back(Point{frames[k].Angles[length] - mean[length],
                                  frames[k].Angles[length + 1] - mean[length + 1]});
                owners[c].push_back(k);
            }
            if (pair == 1)
                predictors[c][1].assign(pair1[c], pair1[c] + 4);
            else if (pair >= 2)
                predictors[c][pair] = FitPredictor(r, x, length);
            for (size_t i = 0; i < x.size(); ++i) {
                float p[2] = {0.0f, 0.0f};
                if (pair > 0) {
                    float values[12];
                    for (int l = 0; l < length; ++l)
                        values[l] = static_cast<float>(r[i][l]);
                    PredictPair(values, length, predictors[c][pair].data(), p, 2);
                }
                targets[c].push_back(Point{x[i][0] - p[0], x[i][1] - p[1]});
            }
        }
        std::printf("pair %d\n", pair);
        auto quantise = [&](int c, size_t i, float *q) {
            float t[2] = {static_cast<float>(targets[c][i][0]), static_cast<float>(targets[c][i][1])};
            uint32_t indices[2];
            if (pair == 0) {
                PairCodebookSet view = sets[c].View();
                TwoStagePairSearch(t, indices, view);
            } else if (pair <= 3) {
                PairCodebookSet view = sets[pair + 1].View();
                TwoStagePairSearch(t, indices, view);
            } else {
                PairEntry(NearestPair(t, single[pair - 4].data(), 32), single[pair - 4].data(), 32, t);
            }
            q[0] = t[0];
            q[1] = t[1];
        };
        if (pair == 0) {
            for (int c = 0; c < 2; ++c)
                sets[c] = TrainTwoStage(targets[c], 32, SPECIAL_LISTS[c == 1 ? 0 : 1], iterations,
                                        c == 1 ? "pair 0 class A" : "pair 0 class B");
        } else {
            std::vector<Point> both(targets[0]);
            both.insert(both.end(), targets[1].begin(), targets[1].end());
            std::string what = "pair " + std::to_string(pair);
            if (pair <= 3)
                sets[pair + 1] =
                    TrainTwoStage(both, SECOND_SIZES[pair], SPECIAL_LISTS[pair + 1], iterations, what);
            else
                single[pair - 4] = TrainCodebook(both, 32, iterations, what.c_str());
        }
        double error = 0.0;
        size_t count = 0;
        for (int c = 0; c < 2; ++c)
            for (size_t i = 0; i < targets[c].size(); ++i) {
                float q[2];
                quantise(c, i, q);
                size_t k = owners[c][i];
                const float *mean = means[c];
                double x0 = frames[k].Angles[length] - mean[length];
                double x1 = frames[k].Angles[length + 1] - mean[length + 1];
                double p0 = x0 - targets[c][i][0], p1 = x1 - targets[c][i][1];
                rebuilt[k][length] = static_cast<float>(q[0] + p0);
                rebuilt[k][length + 1] = static_cast<float>(q[1] + p1);
                error += (rebuilt[k][length] - x0) * (rebuilt[k][length] - x0) +
                         (rebuilt[k][length + 1] - x1) * (rebuilt[k][length + 1] - x1);
                ++count;
            }
        std::printf("pair %d closed-loop squared error %.8f\n", pair, error / std::max<size_t>(count, 1));
    }

    // Written in the codec's layout.
    std::FILE *out = std::fopen(argv[2], "w");
    if (out == nullptr)
        return 1;
    std::fprintf(out,
                 "// Generated by tools/lh36train (lh36train <material> <this file>%s): trained tables of\n",
                 quick ? " --quick" : "");
    std::fprintf(out, "// the LH36 angle quantiser. Material: tools/lh36train/make_material.sh, %zu files,\n",
                 trainFiles.size());
    std::fprintf(out,
                 "// %zu frames (espeak-ng reading Debian licence texts, pocketsphinx-testdata phrases).\n",
                 frames.size());
    std::fprintf(out, "// Do not edit by hand.\n#include \"lh36tables.h\"\n\nnamespace {\n\n");
    const char *tags[5] = {"P0B", "P0A", "P1", "P2", "P3"};
    for (int s = 0; s < 5; ++s) {
        std::string tag = tags[s];
        WriteArray(out, ("LH36_FIRST_" + tag).c_str(), sets[s].First);
        WriteArray(out, ("LH36_FRAMES_" + tag).c_str(), sets[s].Frames);
        WriteArray(out, ("LH36_SECOND_A_" + tag).c_str(), sets[s].SecondA);
        WriteArray(out, ("LH36_SECOND_B_" + tag).c_str(), sets[s].SecondB);
        std::fprintf(out, "const uint32_t LH36_SPECIAL_%s[%zu] = {", tag.c_str(), sets[s].Special.size());
        for (uint32_t v : sets[s].Special)
            std::fprintf(out, "%u, ", v);
        std::fprintf(out, "};\n");
    }
    WriteArray(out, "LH36_SINGLE_P4", single[0]);
    WriteArray(out, "LH36_SINGLE_P5", single[1]);
    for (int c = 0; c < 2; ++c)
        for (int p = 2; p < 6; ++p)
            WriteArray(out,
                       (std::string("LH36_PREDICTOR_") + (c == 1 ? "A" : "B") + std::to_string(p)).c_str(),
                       predictors[c][p]);
    std::fprintf(out, "\n} // namespace\n\n");
    for (int s = 0; s < 5; ++s)
        std::fprintf(out,
                     "const PairCodebookSet LH36_SET_%s = {32, LH36_FIRST_%s, LH36_FRAMES_%s, %zu, "
                     "LH36_SECOND_A_%s, LH36_SECOND_B_%s, %zu, LH36_SPECIAL_%s};\n",
                     tags[s], tags[s], tags[s], sets[s].SecondA.size() / 2, tags[s], tags[s],
                     sets[s].Special.size(), tags[s]);
    std::fprintf(out, "const float *const LH36_SINGLE_STAGE[2] = {LH36_SINGLE_P4, LH36_SINGLE_P5};\n");
    for (const char *c : {"A", "B"})
        std::fprintf(
            out,
            "const float *const LH36_TRAINED_PREDICTORS_%s[4] = {LH36_PREDICTOR_%s2, LH36_PREDICTOR_%s3, "
            "LH36_PREDICTOR_%s4, LH36_PREDICTOR_%s5};\n",
            c, c, c, c, c);
    std::fprintf(out, "const char *const LH36_TABLE_ORIGIN = \"trained: %zu frames of %zu files\";\n",
                 frames.size(), trainFiles.size());
    std::fclose(out);

    // Judged on the held-out clips with the tables just trained.
    std::vector<Frame> heldout = AnalyseFiles(RawFiles(material / "heldout"), 1);
    Tables tables{sets, single, predictors};
    double sum = 0.0;
    size_t above = 0;
    for (const Frame &frame : heldout) {
        float q[12];
        QuantiseFrame(tables, frame.Angles, frame.ClassA, q);
        double d = SpectralDistance(frame.Angles, q);
        sum += d;
        above += d > 4.0 ? 1 : 0;
    }
    if (!heldout.empty())
        std::printf("held-out: %zu frames, mean log-spectral distortion %.3f dB, %.2f %% above 4 dB\n",
                    heldout.size(), sum / heldout.size(), 100.0 * above / heldout.size());
    return 0;
}
