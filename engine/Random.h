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

    // Uniform in [0, n); 0 for n <= 0. Always advances the generator, so the
    // sequence of decisions does not depend on the arguments.
    std::int32_t Random(std::int32_t n) noexcept
    {
        return static_cast<std::int32_t>(Next(n <= 0 ? 0u : static_cast<std::uint32_t>(n)));
    }

    // Uniform in [a, b); a when a == b; in [b, a) when a > b. The width is
    // computed unsigned, so even the widest bounds cannot overflow.
    std::int32_t RandomRange(std::int32_t a, std::int32_t b) noexcept
    {
        const std::int32_t low = a > b ? b : a;
        const std::int32_t high = a > b ? a : b;
        const std::uint32_t width = static_cast<std::uint32_t>(high) - static_cast<std::uint32_t>(low);
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(low) + Next(width));
    }

private:
    // Steps the generator and scales the new seed to [0, n).
    std::uint32_t Next(std::uint32_t n) noexcept
    {
        FSeed = FSeed * 134775813u + 1u;
        return static_cast<std::uint32_t>((std::uint64_t{FSeed} * n) >> 32);
    }

    std::uint32_t FSeed;
};

}  // namespace lagforge
