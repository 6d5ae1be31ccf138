/*
 * Tests parsing, printing and ordering of shaping rates. ParseRate reads one value for both
 * directions or an "in:out" pair, with "Unlimited" in any case meaning 0, and throws
 * EShapingRateFormat naming the first bad part. RateToText and RateToDisplayText write the forms
 * back; FormatBitRate scales by thousands to three significant digits; TShapingRateTable sorts by
 * the sum of both directions, then by name.
 */
#include "common/ShapingRate.h"

#include <gtest/gtest.h>

namespace lagforge {
namespace {

TEST(ShapingRateTest, ParsesRateTexts)
{
    struct {
        const char* Text;
        std::int32_t In, Out;
    } cases[] = {
        {"7000", 7000, 7000},
        {"30000:60000", 30000, 60000},
        {" 30000 : unlimited ", 30000, 0},
        {"Unlimited", 0, 0},
        {"UNLIMITED", 0, 0},
        {"1200", 1200, 1200},
        {"1000000000", 1000000000, 1000000000},
        {"Unlimited:64000", 0, 64000},
    };
    for (const auto& c : cases) {
        TShapingRate rate;
        // Blanks around each part are dropped, and a single value sets both directions.
        ParseRate(rate, c.Text);
        EXPECT_EQ(rate.SpeedIn, c.In) << c.Text;
        EXPECT_EQ(rate.SpeedOut, c.Out) << c.Text;
    }
}

TEST(ShapingRateTest, RefusesBadRateTextsWithTheRightMessage)
{
    struct {
        const char* Text;
        const char* Message;
    } cases[] = {
        {"1199", "Invalid rate value: 1199. Must be between 1200 and 1000000000."},
        {"0", "Invalid rate value: 0. Must be between 1200 and 1000000000."},
        {"1000000001", "Invalid rate value: 1000000001. Must be between 1200 and 1000000000."},
        {"abc:7000", "Invalid rate format: abc:7000"},
        {"7000:8000:9000", "Invalid rate format: 7000:8000:9000"},
        {"64k", "Invalid rate format: 64k"},
        {"", "Invalid rate format: "},
        // Two bad parts: the incoming one is named.
        {"5:abc", "Invalid rate value: 5. Must be between 1200 and 1000000000."},
        {" 100 : 7000", "Invalid rate value: 100. Must be between 1200 and 1000000000."},
    };
    // A part that is not a plain number gives the format message, and a number outside
    // 1200..1000000000 gives the value message. The incoming part is checked first, so "5:abc"
    // reports the value 5.
    for (const auto& c : cases) {
        TShapingRate rate;
        try {
            ParseRate(rate, c.Text);
            ADD_FAILURE() << "accepted " << c.Text;
        } catch (const EShapingRateFormat& e) {
            EXPECT_STREQ(e.what(), c.Message);
        }
    }
}

TEST(ShapingRateTest, TextFormsRoundTrip)
{
    const TShapingRate dual{"x", 30000, 60000};
    // Different directions print as "in:out", and 0 in both prints as the single word.
    EXPECT_EQ(RateToText(dual), "30000:60000");
    EXPECT_EQ(RateToText({"x", 0, 0}), "Unlimited");
    EXPECT_EQ(RateToText({"x", 0, 64000}), "Unlimited:64000");
    EXPECT_EQ(RateToDisplayText({"x", 0, 64000}), "Unlimited : 64.0 kbit/s");
    // Equal directions display once: 128000 becomes "128 kbit/s", while 0:64000 displays as
    // "Unlimited : 64.0 kbit/s".
    EXPECT_EQ(RateToDisplayText({"x", 128000, 128000}), "128 kbit/s");
    for (const TShapingRate& r : {dual, TShapingRate{"x", 0, 64000}, TShapingRate{"x", 7000, 7000}}) {
        TShapingRate back;
        // Each text form must parse back to the same pair.
        ParseRate(back, RateToText(r));
        EXPECT_EQ(back.SpeedIn, r.SpeedIn);
        EXPECT_EQ(back.SpeedOut, r.SpeedOut);
    }
}

TEST(ShapingRateTest, FormatsBitRatesInUnitsOfAThousand)
{
    struct {
        std::uint64_t Rate;
        const char* Text;
    } cases[] = {
        {999, "999 bit/s"},         {1000, "1.00 kbit/s"},      {14400, "14.4 kbit/s"},
        {128000, "128 kbit/s"},     {1500000, "1.50 Mbit/s"},   {10000000, "10.0 Mbit/s"},
        {45000000, "45.0 Mbit/s"},  {850000, "850 kbit/s"},     {1000000000, "1.00 Gbit/s"},
    };
    // 1500000 prints as "1.50 Mbit/s" and 14400 as "14.4 kbit/s", keeping three digits; below 1000
    // the plain value is printed.
    for (const auto& c : cases)
        EXPECT_EQ(FormatBitRate(c.Rate), c.Text);
}

TEST(ShapingRateTest, DefaultTableSortsUnlimitedFirstThenBySum)
{
    TShapingRateTable table;
    // LoadDefaultRates fills 13 entries in its own order, with the modem rate first and Unlimited
    // last. After Sort, Unlimited, whose sum is 0, comes first, and the 10 Mbit/s entry comes
    // last.
    LoadDefaultRates(table);
    ASSERT_EQ(table.Count(), 13u);
    EXPECT_EQ(table[12].Name, "Unlimited");
    EXPECT_EQ(table[0].Name, "14.4 Kbps (modem)");
    EXPECT_EQ(table[11].SpeedIn, 10000000);
    table.Sort();
    EXPECT_EQ(table[0].Name, "Unlimited");
    EXPECT_EQ(table[1].Name, "14.4 Kbps (modem)");
    EXPECT_EQ(table[12].Name, "10 Mbps (DSL, cable modem, LAN)");
}

TEST(ShapingRateTest, EqualSumsFollowTheLocalesCollation)
{
    std::locale english;
    try {
        // A named locale that is not installed makes the std::locale constructor throw, so the
        // test is skipped.
        english = std::locale("en_US.UTF-8");
    } catch (const std::exception&) {
        GTEST_SKIP() << "the en_US.UTF-8 locale is not installed";
    }
    TShapingRateTable table;
    table.Add({"a-c", 30000, 60000});
    table.Add({"AB", 60000, 30000});
    // Both sums are 90000, so the name decides; "a-c" against "AB" compares '-' with 'b' in the
    // classic locale, while the English collation weighs punctuation last and puts "AB" first.
    table.Sort(std::locale::classic());  // '-' before 'b'
    EXPECT_EQ(table[0].Name, "a-c");
    table.Sort(english);  // punctuation counts last
    EXPECT_EQ(table[0].Name, "AB");
}

TEST(ShapingRateTest, EqualSumsSortByNameIgnoringCaseAndLargeSumsDoNotOverflow)
{
    TShapingRateTable table;
    table.Add({"beta", 60000, 30000});
    table.Add({"Alpha", 30000, 60000});
    // Sums are 2400 for small, 90000 for Alpha and beta, and 2000000000 for max, which must still
    // sort last.
    table.Add({"max", 1000000000, 1000000000});
    table.Add({"small", 1200, 1200});
    table.Sort();
    EXPECT_EQ(table[0].Name, "small");
    EXPECT_EQ(table[1].Name, "Alpha");
    EXPECT_EQ(table[2].Name, "beta");
    EXPECT_EQ(table[3].Name, "max");
}

}  // namespace
}  // namespace lagforge
