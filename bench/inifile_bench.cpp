// The settings file read and written at growing sizes. A read parses the
// text and then looks every key up once, as the start-up does; a write sets
// every key into an empty file and formats it. Items per second should stay
// flat as the file grows. Keys sit in sections of a few dozen, and, for the
// worst case of one section, all in one.
#include "sminifile.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

constexpr int INI_BENCH_KEYS_PER_SECTION = 40;

std::string SectionName(int64_t index, int64_t perSection)
{
    return "Section" + std::to_string(index / perSection);
}

std::string KeyName(int64_t index)
{
    return "Key" + std::to_string(index);
}

std::string SettingsText(int64_t keys, int64_t perSection)
{
    std::string text = "; settings\n";
    for (int64_t i = 0; i < keys; ++i) {
        if (i % perSection == 0)
            text += '[' + SectionName(i, perSection) + "]\n";
        text += KeyName(i) + "=value " + std::to_string(i * 7) + "\n";
    }
    return text;
}

void Read(benchmark::State &state, int64_t perSection)
{
    const int64_t keys = state.range(0);
    const std::string text = SettingsText(keys, perSection);
    std::vector<std::string> sections, names;
    for (int64_t i = 0; i < keys; ++i) {
        sections.push_back(SectionName(i, perSection));
        names.push_back(KeyName(i));
    }
    for (auto _ : state) {
        SMIniFile file;
        file.LoadFromText(text);
        size_t found = 0;
        for (int64_t i = 0; i < keys; ++i)
            found += file.ReadString(sections[i], names[i], "").size();
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * keys);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void Write(benchmark::State &state, int64_t perSection)
{
    const int64_t keys = state.range(0);
    std::vector<std::string> sections, names;
    for (int64_t i = 0; i < keys; ++i) {
        sections.push_back(SectionName(i, perSection));
        names.push_back(KeyName(i));
    }
    for (auto _ : state) {
        SMIniFile file;
        for (int64_t i = 0; i < keys; ++i)
            file.WriteString(sections[i], names[i], "value");
        benchmark::DoNotOptimize(file.SaveToText());
    }
    state.SetItemsProcessed(state.iterations() * keys);
}

void BM_IniReadSections(benchmark::State &state)
{
    Read(state, INI_BENCH_KEYS_PER_SECTION);
}

void BM_IniReadOneSection(benchmark::State &state)
{
    Read(state, state.range(0));
}

void BM_IniWriteSections(benchmark::State &state)
{
    Write(state, INI_BENCH_KEYS_PER_SECTION);
}

void BM_IniWriteOneSection(benchmark::State &state)
{
    Write(state, state.range(0));
}

} // namespace

BENCHMARK(BM_IniReadSections)->Arg(10000)->Arg(50000)->Arg(250000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IniReadOneSection)->Arg(10000)->Arg(50000)->Arg(250000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IniWriteSections)->Arg(10000)->Arg(50000)->Arg(250000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IniWriteOneSection)->Arg(10000)->Arg(50000)->Arg(250000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
