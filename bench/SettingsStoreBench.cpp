// Reading the settings file: a file of the largest size the program reads
// (MaxFileBytes, 64 MiB) with one value per line, every name different or
// every name the same. Start-up reads this file, so a damaged or hostile one
// must cost a fraction of a second, not minutes. The time per iteration is
// one whole parse.

#include "config/SettingsStore.h"

#include <benchmark/benchmark.h>

#include <string>

namespace lagforge {
namespace {

std::string LargeSettingsFile(bool sameName)
{
    std::string text = "<settings>\n";
    text.reserve(MaxFileBytes);
    for (unsigned i = 0;; ++i) {
        const std::string name = sameName ? "Value" : "V" + std::to_string(i);
        std::string line = "<value name=\"" + name + "\" type=\"integer\">" + std::to_string(i) + "</value>\n";
        if (text.size() + line.size() + 12 > MaxFileBytes)
            break;
        text += line;
    }
    text += "</settings>\n";
    return text;
}

void BM_ParseLargeSettingsFile(benchmark::State& state)
{
    const std::string text = LargeSettingsFile(state.range(0) != 0);
    for (auto _ : state) {
        TSettingsKey root;
        benchmark::DoNotOptimize(TSettingsStore::Parse(text, root));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseLargeSettingsFile)->ArgName("sameName")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lagforge
