// Plain driver for the libFuzzer targets: feeds every file of the folders or
// files named on the command line through LLVMFuzzerTestOneInput once, so the
// committed corpora run as ordinary tests in the sanitizer build. A target
// that defines FuzzReplayFinished judges the whole replay after the last
// input (what the corpus took), and the replay fails when it answers
// non-zero.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int FuzzReplayFinished();

namespace {

bool RunOne(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A copy of exactly the input's size, so a read past the end is caught.
    std::vector<uint8_t> exact(bytes);
    LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path arg(argv[i]);
        std::error_code error;
        if (std::filesystem::is_directory(arg, error)) {
            std::vector<std::filesystem::path> files;
            for (const auto &entry : std::filesystem::directory_iterator(arg))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
            std::sort(files.begin(), files.end());
            for (const auto &file : files) {
                if (!RunOne(file))
                    return 1;
                ++count;
            }
        } else {
            if (!RunOne(arg))
                return 1;
            ++count;
        }
    }
    if (count == 0) {
        std::fprintf(stderr, "no corpus inputs\n");
        return 1;
    }
    std::printf("replayed %d inputs\n", count);
    if (FuzzReplayFinished && FuzzReplayFinished() != 0)
        return 1;
    return 0;
}
