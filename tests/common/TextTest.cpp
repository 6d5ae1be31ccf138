/*
 * Checks the text helpers of common/Text.h: TryStrToInt's strict decimal 32-bit parsing,
 * StrToInt's EConvertError message, Trim, and case-insensitive comparison.
 */
#include "common/Text.h"

#include "common/Errors.h"

#include <gtest/gtest.h>

namespace lagforge {
namespace {

TEST(TextTest, TryStrToIntAcceptsOnlyWholeDecimal32BitNumbers)
{
    struct {
        const char* Text;
        std::optional<std::int32_t> Expected;
    } cases[] = {
        {"0", 0},
        {"  42", 42},
        {"-7", -7},
        {"+7", 7},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"12 ", std::nullopt},
        {"64k", std::nullopt},
        {"0x10", std::nullopt},
    };
    // Leading blanks and a sign are accepted; trailing blanks, suffixes, hex and values beyond
    // int32 give nullopt. The minimum is written as -2147483647 - 1 because the literal 2147483648
    // does not fit int before negation.
    for (const auto& c : cases)
        EXPECT_EQ(TryStrToInt(c.Text), c.Expected) << '"' << c.Text << '"';
}

TEST(TextTest, StrToIntRaisesWithTheTextAsGiven)
{
    EXPECT_EQ(StrToInt(" -12"), -12);
    try {
        StrToInt("12 ");
        FAIL() << "no exception";
    } catch (const EConvertError& e) {
        // The message quotes the input unchanged, trailing blank included.
        EXPECT_STREQ(e.what(), "'12 ' is not a valid integer value");
    }
}

TEST(TextTest, TrimAndCaseFolding)
{
    EXPECT_EQ(Trim(" \t x y \r\n"), "x y");
    EXPECT_EQ(Trim("   "), "");
    EXPECT_TRUE(EqualsIgnoreCase("UnLimited", "unlimited"));
    EXPECT_FALSE(EqualsIgnoreCase("Unlimited", "Unlimite"));
    EXPECT_LT(CompareIgnoreCase("abc", "ABD"), 0);
    EXPECT_EQ(CompareIgnoreCase("ABC", "abc"), 0);
}

}  // namespace
}  // namespace lagforge
