#pragma once
// The engine's random generator: a 32-bit linear congruential generator
// (seed = seed * 134775813 + 1 mod 2^32). Random(n) is the upper half of the
// 64-bit product seed * n. Every impairment decision draws from the one
// engine instance under ShaperLock, so a fixed seed replays a session's
// decisions packet by packet.

#include <cstdint>

namespace lagforge {

class IClock;

class TRandom {
public:
    explicit TRandom(std::uint32_t seed = 0) noexcept : FSeed(seed) {}

    std::uint32_t Seed() const noexcept { return FSeed; }
    void SetSeed(std::uint32_t seed) noexcept { FSeed = seed; }
    // Reseeds from the clock, as at the start of every session.
    void Randomize(const IClock& clock) noexcept;

    // Uniform in [0, n); 0 for n <= 0.
    std::int32_t Random(std::int32_t n) noexcept
    {
        FSeed = FSeed * 134775813u + 1u;
        if (n <= 0)
            return 0;
        return static_cast<std::int32_t>((std::uint64_t{FSeed} * static_cast<std::uint32_t>(n)) >> 32);
    }

    // Uniform in [a, b); a when a == b; in [b, a) when a > b.
    std::int32_t RandomRange(std::int32_t a, std::int32_t b) noexcept
    {
        if (a > b)
            return b + Random(a - b);
        return a + Random(b - a);
    }

private:
    std::uint32_t FSeed;
};

}  // namespace lagforge
