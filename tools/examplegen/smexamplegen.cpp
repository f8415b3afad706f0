// Generator of the example project that the program opens on its very
// first run. Run by a developer, never by the build or the tests:
//
//   smexamplegen <repository data folder>
//
// It starts a new project from our own renders of the reference head
// (example_front.jpg and example_side.jpg in the data folder) exactly as
// New does, and writes Examples/example.orv; beside it Examples/example.wav,
// a few seconds of speech-like sound synthesised here: voiced syllables
// from a pulse train through vowel formants, with consonant noise and
// pauses between words. Everything is deterministic, so running it again
// gives the same files.

#include "smbitmap.h"
#include "smbody.h"
#include "smbodygenerator.h"
#include "smbox.h"
#include "smfilehandler.h"
#include "smgeometry.h"
#include "smmain.h"
#include "smprojectfile.h"
#include "smsound.h"
#include "smwavhandler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

const int SMEXAMPLE_SAMPLE_RATE = 11025;
const double SMEXAMPLE_PI = 3.14159265358979323846;

// A small linear congruential generator: the same noise on every machine.
struct ExampleRandom
{
    uint32_t State = 12345;
    double Next()
    {
        State = State * 1664525u + 1013904223u;
        return double(State >> 8) / double(1u << 24) * 2.0 - 1.0;
    }
};

// A two-pole resonator at a frequency with a bandwidth (Hz).
struct Resonator
{
    double A = 0, B = 0, C = 0, Y1 = 0, Y2 = 0;
    void Set(double frequency, double bandwidth)
    {
        double r = std::exp(-SMEXAMPLE_PI * bandwidth / SMEXAMPLE_SAMPLE_RATE);
        B = 2 * r * std::cos(2 * SMEXAMPLE_PI * frequency / SMEXAMPLE_SAMPLE_RATE);
        C = -r * r;
        A = 1 - B - C;
    }
    double Step(double x)
    {
        double y = A * x + B * Y1 + C * Y2;
        Y2 = Y1;
        Y1 = y;
        return y;
    }
};

struct Syllable
{
    double F1, F2;     // the vowel's first two formants
    double Seconds;    // voiced length
    double Consonant;  // seconds of noise before the vowel (0 none)
    double PauseAfter; // silence after it
};

std::vector<int16_t> SynthesiseSpeech()
{
    // "Hello, I am your new head. Let me talk to you." in vowel colours.
    const Syllable phrase[] = {
        {530, 1840, 0.14, 0.05, 0.00}, {570, 840, 0.22, 0.00, 0.18},  {730, 1090, 0.24, 0.00, 0.06},
        {730, 1090, 0.12, 0.00, 0.04}, {300, 870, 0.16, 0.03, 0.06},  {300, 870, 0.20, 0.04, 0.06},
        {530, 1840, 0.24, 0.05, 0.30}, {530, 1840, 0.12, 0.03, 0.04}, {270, 2290, 0.12, 0.00, 0.06},
        {570, 840, 0.22, 0.05, 0.04},  {300, 870, 0.14, 0.04, 0.04},  {300, 870, 0.26, 0.03, 0.40},
    };
    std::vector<double> samples;
    ExampleRandom random;
    Resonator f1, f2, f3, hiss;
    f3.Set(2500, 200);
    hiss.Set(3500, 1500);
    double phase = 0;
    double total = 0;
    for (const Syllable &s : phrase)
        total += s.Consonant + s.Seconds + s.PauseAfter;
    double elapsed = 0;
    for (const Syllable &s : phrase) {
        int noiseCount = int(s.Consonant * SMEXAMPLE_SAMPLE_RATE);
        for (int i = 0; i < noiseCount; i++)
            samples.push_back(0.25 * hiss.Step(random.Next()) * std::sin(SMEXAMPLE_PI * i / noiseCount));
        f1.Set(s.F1, 90);
        f2.Set(s.F2, 110);
        int voiced = int(s.Seconds * SMEXAMPLE_SAMPLE_RATE);
        for (int i = 0; i < voiced; i++) {
            double t = (elapsed + s.Consonant + double(i) / SMEXAMPLE_SAMPLE_RATE) / total;
            // A falling phrase pitch with a small rise in every syllable.
            double pitch = 135 - 35 * t + 10 * std::sin(SMEXAMPLE_PI * i / voiced);
            phase += pitch / SMEXAMPLE_SAMPLE_RATE;
            double pulse = 0;
            if (phase >= 1) {
                phase -= 1;
                pulse = 1;
            }
            double source = pulse + 0.02 * random.Next();
            double voice = f1.Step(source) + 0.5 * f2.Step(source) + 0.25 * f3.Step(source);
            double attack = std::min(1.0, i / (0.02 * SMEXAMPLE_SAMPLE_RATE));
            double release = std::min(1.0, (voiced - i) / (0.05 * SMEXAMPLE_SAMPLE_RATE));
            samples.push_back(voice * attack * release);
        }
        samples.insert(samples.end(), size_t(s.PauseAfter * SMEXAMPLE_SAMPLE_RATE), 0.0);
        elapsed += s.Consonant + s.Seconds + s.PauseAfter;
    }
    // The resonators pass the pulses' mean: take it out, as a microphone would.
    double previousIn = 0, previousOut = 0;
    for (double &v : samples) {
        double out = v - previousIn + 0.995 * previousOut;
        previousIn = v;
        previousOut = out;
        v = out;
    }
    double peak = 1e-9;
    for (double v : samples)
        peak = std::max(peak, std::fabs(v));
    std::vector<int16_t> pcm;
    pcm.reserve(samples.size());
    for (double v : samples)
        pcm.push_back(int16_t(std::lround(v / peak * 0.7 * 32767)));
    return pcm;
}

SMBitmap *LoadPhoto(const std::string &path)
{
    auto bitmap = std::make_unique<SMBitmap>();
    int result = bitmap->LoadFromFile(path.c_str());
    if (result != SM_OK) {
        std::fprintf(stderr, "smexamplegen: cannot read %s (%s)\n", path.c_str(),
                     SMFileHandler::GetErrorText(result).c_str());
        return nullptr;
    }
    bitmap->SetBitsPerPixel(32);
    return bitmap.release();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: smexamplegen <repository data folder>\n");
        return 2;
    }
    SMInitialiseLibrary(SMVERSION_LIBRARY);
    const std::string data = argv[1];
    const std::string examples = data + "/Examples/";
    std::error_code ignored;
    std::filesystem::create_directories(examples, ignored);

    SMGeometry &geometry = SMGetGeometry();
    if (!geometry.Initialise(data + "/Data/", data + "/Development Files/", "") ||
        geometry.FBodies.FCount == 0) {
        std::fprintf(stderr, "smexamplegen: the built-in head data cannot be read from %s/Data\n",
                     data.c_str());
        return 1;
    }
    SMBitmap *front = LoadPhoto(data + "/example_front.jpg");
    SMBitmap *side = LoadPhoto(data + "/example_side.jpg");
    if (!front || !side) {
        delete front;
        delete side;
        return 1;
    }
    std::unique_ptr<SMBodyGenerator> generator(
        SMBodyGenerator::Create(new SMBody(*geometry.GetBody(0)), nullptr, front, side));
    if (!generator) {
        std::fprintf(stderr, "smexamplegen: the head cannot be made from the photographs\n");
        return 1;
    }
    generator->SetUseSideImage(true);
    // The head boxes on the rendered head (pixels of the 480 x 600 renders,
    // counted up from the bottom row):
    // crown to below the chin, ear to ear in front, back of the head to the
    // nose in profile.
    generator->SetHeadBox(0, SMBox2(SMVector2(92, 185), SMVector2(388, 563)));
    generator->SetHeadBox(1, SMBox2(SMVector2(81, 185), SMVector2(446, 563)));
    generator->FProjectInfo[0] = "Example";
    generator->FProjectInfo[1] = "Examples";
    generator->FProjectInfo[4] = "The example project that opens on the first run.";
    std::string project = examples + "example.orv";
    if (SMSaveProject(project.c_str(), generator.get()) != SM_OK) {
        std::fprintf(stderr, "smexamplegen: cannot write %s\n", project.c_str());
        return 1;
    }

    std::vector<int16_t> pcm = SynthesiseSpeech();
    SMSound sound(1, 16, SMEXAMPLE_SAMPLE_RATE, int(pcm.size() * 2));
    for (size_t i = 0; i < pcm.size(); i++)
        sound.SetSample(int(i), pcm[i]);
    std::string wave = examples + "example.wav";
    SMWAVHandler handler;
    if (handler.SaveToFile(wave.c_str(), &sound) != SM_OK) {
        std::fprintf(stderr, "smexamplegen: cannot write %s\n", wave.c_str());
        return 1;
    }
    std::printf("%s: %lld bytes\n%s: %lld bytes, %.2f s\n", project.c_str(),
                (long long)std::filesystem::file_size(project), wave.c_str(),
                (long long)std::filesystem::file_size(wave), double(pcm.size()) / SMEXAMPLE_SAMPLE_RATE);
    return 0;
}
