/*
 * Turns the monotonic system clock into the two readings IClock promises, and keeps one shared
 * instance of it.
 */
#include "common/Clock.h"

#include <ctime>

namespace lagforge {

std::uint32_t TSteadyClock::NowMs() const noexcept
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    const auto ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000u;
    // Keeps only the low 32 bits, so the reading wraps after 2^32 ms, about 49.7 days.
    return static_cast<std::uint32_t>(ms);
}

std::uint64_t TSteadyClock::NowNs() const noexcept
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

TSteadyClock& TSteadyClock::Instance() noexcept
{
    static TSteadyClock clock;
    return clock;
}

}  // namespace lagforge
