/*
 * Tests the transfer-rate helpers: which entries may be edited, how the removal question quotes a
 * name, the order in which the edit dialog checks its fields, and which entry the combo box
 * selects after a refill. Each test passes literal rates or text and compares the result with
 * fixed expectations, so a changed message or rule fails here.
 */
#include "config/Rates.h"

#include <gtest/gtest.h>

namespace lagforge::test {
namespace {

TEST(RatesTest, OnlyTheExactUnlimitedEntryIsProtected)
{
    // Protection needs an exact, case-sensitive match of the whole name. The speeds play no part,
    // as the zero speeds of the editable cases show.
    EXPECT_FALSE(CanEditRate({"Unlimited", 0, 0}));
    EXPECT_TRUE(CanEditRate({"unlimited", 0, 0}));
    EXPECT_TRUE(CanEditRate({"Unlimited ", 0, 0}));
    EXPECT_TRUE(CanEditRate({"Modem", 56000, 56000}));
}

TEST(RatesTest, TheRemoveQuestionQuotesTheName)
{
    EXPECT_EQ(RemoveRateQuestion("Modem"), "Remove 'Modem' ?");
    // Each single quote inside the name is doubled before the name is wrapped in one pair of
    // quotes, so the four quotes in the input become eight.
    EXPECT_EQ(RemoveRateQuestion("O'Brien's 'link'"), "Remove 'O''Brien''s ''link''' ?");
    EXPECT_EQ(RemoveRateQuestion(""), "Remove '' ?");
}

TEST(RatesTest, TheEditDialogChecksNameThenSpeed)
{
    struct {
        const char* Name;
        const char* Speed;
        TRateEditResult::TField Field;
        const char* Message;
    } cases[] = {
        {"  ", "abc", TRateEditResult::efName, "Please enter a name for transfer rate"},
        {"Modem", " \t", TRateEditResult::efSpeed, "Please enter a name transfer rate in bps"},
        {"Modem", "1199", TRateEditResult::efSpeed, "Invalid rate value: 1199. Must be between 1200 and 1000000000."},
        {"Modem", "abc:7000", TRateEditResult::efSpeed, "Invalid rate format: abc:7000"},
        {" Modem ", "30000 : unlimited", TRateEditResult::efNone, ""},
    };
    // The cases follow the order of the checks. A blank name fails before the speed is looked at,
    // a blank speed fails before its range, a number below 1200 is reported with both bounds, and
    // text before the colon that is not a number is a format error.
    for (const auto& c : cases) {
        const TRateEditResult r = CheckRateEdit(c.Name, c.Speed);
        EXPECT_EQ(r.Field, c.Field) << c.Name << "/" << c.Speed;
        EXPECT_EQ(r.Message, c.Message);
    }
    // The speed text is parsed around the colon with spaces allowed. The word unlimited after the
    // colon gives 0 as the second speed, while the name keeps its spaces.
    EXPECT_EQ(CheckRateEdit(" Modem ", "30000 : unlimited").Entry, (TShapingRate{" Modem ", 30000, 0}))
        << "the name is taken as typed";
}

TEST(RatesTest, AfterTheDialogTheSameNameIsSelectedAgainOrElseUnlimited)
{
    TShapingRateTable rates;
    LoadDefaultRates(rates);
    // The user added a slow entry (sorted ahead of the selected one) while
    // "Modem 56k" was selected...
    rates.Add(MakeShapingRate("Modem 56k", "56000"));
    rates.Add(MakeShapingRate("Slow", "1200"));
    // The returned index is valid only in the table's order after this refill, which the added
    // Slow entry has changed; it must not be kept across a later Add.
    int selected = RefillRatesCombo(rates, "Modem 56k");
    ASSERT_GE(selected, 0);
    EXPECT_EQ(rates[static_cast<std::size_t>(selected)].Name, "Modem 56k");
    EXPECT_EQ(rates[1].Name, "Slow");

    // ...then renamed it: the old name is gone, "Unlimited" is selected.
    rates[static_cast<std::size_t>(selected)].Name = "Modem";
    selected = RefillRatesCombo(rates, "Modem 56k");
    EXPECT_EQ(rates[static_cast<std::size_t>(selected)].Name, "Unlimited");

    // Without "Unlimited" the first entry; an empty table selects nothing.
    rates.Delete(static_cast<std::size_t>(selected));
    // With Unlimited deleted and the wanted name absent, the fallback is index 0. Only an empty
    // table gives -1.
    EXPECT_EQ(RefillRatesCombo(rates, "gone"), 0);
    rates.Clear();
    EXPECT_EQ(RefillRatesCombo(rates, ""), -1);
}

}  // namespace
}  // namespace lagforge::test
