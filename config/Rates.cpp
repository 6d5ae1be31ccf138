/*
 * Backs the rates dialogs: it guards the one built-in entry against editing, builds the removal
 * question, checks the edit dialog's fields in order (name, then speed, then the speed's format
 * through MakeShapingRate), and picks the rate box's selection after the table has been refilled.
 */
#include "config/Rates.h"

#include "common/Text.h"
#include "engine/Session.h"

namespace lagforge {

bool CanEditRate(const TShapingRate& entry) noexcept
{
    return entry.Name != UnlimitedRateName;
}

std::string RemoveRateQuestion(std::string_view name)
{
    // Each apostrophe is doubled, so O'Neil gives "Remove 'O''Neil' ?".
    std::string quoted = "'";
    for (const char c : name) {
        quoted += c;
        if (c == '\'')
            quoted += '\'';
    }
    return "Remove " + quoted + "' ?";
}

TRateEditResult CheckRateEdit(const std::string& name, std::string_view speed)
{
    TRateEditResult result;
    if (Trim(name).empty()) {
        result.Field = TRateEditResult::efName;
        result.Message = RateNameMissing;
        return result;
    }
    if (Trim(speed).empty()) {
        result.Field = TRateEditResult::efSpeed;
        result.Message = RateSpeedMissing;
        return result;
    }
    try {
        // Only a format error is caught: its text goes to the speed edit, and Entry keeps its
        // default.
        result.Entry = MakeShapingRate(name, speed);
    } catch (const EShapingRateFormat& e) {
        result.Field = TRateEditResult::efSpeed;
        result.Message = e.what();
    }
    return result;
}

int RefillRatesCombo(TShapingRateTable& rates, std::string_view selectedName)
{
    // The name is looked up only after FillRatesCombo has run, so the index refers to the table in
    // its new order.
    const int fallback = FillRatesCombo(rates);
    const int again = rates.IndexOfName(selectedName);
    return again >= 0 ? again : fallback;
}

}  // namespace lagforge
