#pragma once
// Millisecond clocks. Engine code never reads the system clock directly: it
// is handed an IClock, so shaper, latency and rate logic can be driven by a
// TManualClock in tests.

#include <atomic>
#include <cstdint>

namespace lagforge {

class IClock {
public:
    virtual ~IClock() = default;
    // Milliseconds on a monotonic clock, wrapping at 2^32 (compare with
    // unsigned differences, never with <).
    virtual std::uint32_t NowMs() const noexcept = 0;
};

// The monotonic system clock.
class TSteadyClock final : public IClock {
public:
    std::uint32_t NowMs() const noexcept override;
    // The process-wide instance.
    static TSteadyClock& Instance() noexcept;
};

// A clock that moves only when told to. Safe to read from any thread.
class TManualClock final : public IClock {
public:
    explicit TManualClock(std::uint32_t startMs = 0) noexcept : FNow(startMs) {}
    std::uint32_t NowMs() const noexcept override { return FNow.load(std::memory_order_acquire); }
    void Set(std::uint32_t ms) noexcept { FNow.store(ms, std::memory_order_release); }
    void Advance(std::uint32_t ms) noexcept { FNow.fetch_add(ms, std::memory_order_acq_rel); }

private:
    std::atomic<std::uint32_t> FNow;
};

}  // namespace lagforge
