#pragma once
// The error box of a run without a window: one line on standard error per
// message, for the headless run, the demos, the benchmarks and the tests'
// helper processes.

#include "engine/MainThread.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <utility>

namespace lagforge {

class TStderrMessages final : public IUserMessages {
public:
    // prefix goes in front of every line ("Lagforge: "); empty for none.
    explicit TStderrMessages(std::string prefix = {}) : FPrefix(std::move(prefix)) {}

    void ShowError(const std::string& text) override
    {
        FCount.fetch_add(1, std::memory_order_relaxed);
        FLast = text;
        std::fprintf(stderr, "%s%s\n", FPrefix.c_str(), text.c_str());
        std::fflush(stderr);
    }
    // Errors shown so far.
    int Count() const noexcept { return FCount.load(std::memory_order_relaxed); }
    // The last error shown (main thread only, as every call here).
    const std::string& LastText() const noexcept { return FLast; }

private:
    const std::string FPrefix;
    std::atomic<int> FCount{0};
    std::string FLast;
};

}  // namespace lagforge
