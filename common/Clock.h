#pragma once
// Monotonic clocks. Engine code never reads the system clock directly: it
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
    // Nanoseconds on the same clock, not wrapping: NowMs() is this value's
    // milliseconds, truncated to 32 bits.
    virtual std::uint64_t NowNs() const noexcept = 0;
};

// The monotonic system clock.
class TSteadyClock final : public IClock {
public:
    std::uint32_t NowMs() const noexcept override;
    std::uint64_t NowNs() const noexcept override;
    // The process-wide instance.
    static TSteadyClock& Instance() noexcept;
};

// A clock that moves only when told to. Safe to read from any thread.
class TManualClock final : public IClock {
public:
    explicit TManualClock(std::uint32_t startMs = 0) noexcept : FNowNs((Epoch + startMs) * NsPerMs) {}
    std::uint32_t NowMs() const noexcept override { return static_cast<std::uint32_t>(NowNs() / NsPerMs); }
    std::uint64_t NowNs() const noexcept override { return FNowNs.load(std::memory_order_acquire); }
    // Moves to the nearest time whose millisecond reading is ms (less than
    // 2^31 ms away, forwards or back), so a Set past 0xFFFFFFFF goes on
    // forwards across the wrap as the steady clock would.
    void Set(std::uint32_t ms) noexcept
    {
        const std::uint64_t nowMs = NowNs() / NsPerMs;
        const auto step = static_cast<std::int32_t>(ms - static_cast<std::uint32_t>(nowMs));
        FNowNs.store((nowMs + static_cast<std::uint64_t>(static_cast<std::int64_t>(step))) * NsPerMs,
                     std::memory_order_release);
    }
    void Advance(std::uint32_t ms) noexcept { AdvanceNs(ms * NsPerMs); }
    void AdvanceNs(std::uint64_t ns) noexcept { FNowNs.fetch_add(ns, std::memory_order_acq_rel); }

private:
    static constexpr std::uint64_t NsPerMs = 1'000'000;
    // Where the clock starts, in whole wraps of the millisecond reading: far
    // enough from 0 that setting it back never goes below.
    static constexpr std::uint64_t Epoch = std::uint64_t{1} << 32;
    std::atomic<std::uint64_t> FNowNs;
};

}  // namespace lagforge
