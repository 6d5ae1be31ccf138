#include "common/Clock.h"
#include "engine/Random.h"

#include <gtest/gtest.h>

#include <climits>

namespace lagforge::test {
namespace {

// seed = seed * 134775813 + 1 (mod 2^32); Random(n) = (seed * n) >> 32.
TEST(RandomTest, FollowsTheLinearCongruentialSequence)
{
    TRandom r(42);
    EXPECT_EQ(r.Random(100), 31);
    EXPECT_EQ(r.Seed(), 1365616851u);
    EXPECT_EQ(r.Random(1000), 877);
    EXPECT_EQ(r.Seed(), 3768653856u);
    EXPECT_EQ(r.Random(100), 20);
    EXPECT_EQ(r.Seed(), 882243745u);

    TRandom zero(0);
    EXPECT_EQ(zero.Random(1000), 0) << "seed 1 scales to 0";
    EXPECT_EQ(zero.Seed(), 1u);
    EXPECT_EQ(zero.Random(1), 0);
    EXPECT_EQ(zero.Seed(), 134775814u);
}

TEST(RandomTest, RangeRules)
{
    struct {
        std::int32_t A, B, Low, High;  // every result lies in [Low, High]
    } cases[] = {
        {1, 100, 1, 99},           // upper bound excluded
        {5, 5, 5, 5},              // equal bounds give the bound
        {10, 3, 3, 9},             // bounds swap roles
        {0, 1, 0, 0},
        {-1, 1514, -1, 1513},
        {INT_MIN, INT_MAX, INT_MIN, INT_MAX - 1},  // no overflow
    };
    for (const auto& c : cases) {
        TRandom r(7);
        for (int i = 0; i < 2000; ++i) {
            const std::int32_t x = r.RandomRange(c.A, c.B);
            ASSERT_GE(x, c.Low) << c.A << ".." << c.B;
            ASSERT_LE(x, c.High) << c.A << ".." << c.B;
        }
    }
    // RandomRange(a, b) is a + Random(b - a) from the same state.
    TRandom a(99), b(99);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(a.RandomRange(100, 200), 100 + b.Random(100));
}

TEST(RandomTest, EveryCallAdvancesTheGenerator)
{
    TRandom r(5);
    r.Random(0);
    r.Random(-3);
    r.RandomRange(4, 4);
    TRandom reference(5);
    for (int i = 0; i < 3; ++i)
        reference.Random(10);
    EXPECT_EQ(r.Seed(), reference.Seed());
}

TEST(RandomTest, RandomizeSeedsFromTheClock)
{
    TManualClock clock(123456);
    TRandom r;
    r.Randomize(clock);
    EXPECT_EQ(r.Seed(), 123456u);
}

}  // namespace
}  // namespace lagforge::test
