#pragma once
// The rate table's life cycle around the rates dialogs: which entries the
// user may change, the question before a removal, the checks of the edit
// dialog, and the rate box's selection after the dialog closes.

#include "common/ShapingRate.h"

#include <string>
#include <string_view>

namespace lagforge {

inline constexpr char RateNameMissing[] = "Please enter a name for transfer rate";
inline constexpr char RateSpeedMissing[] = "Please enter a name transfer rate in bps";

// Only the entry named exactly "Unlimited" is protected; "unlimited" is an
// ordinary entry.
bool CanEditRate(const TShapingRate& entry) noexcept;

// "Remove 'name' ?", an apostrophe inside the name doubled.
std::string RemoveRateQuestion(std::string_view name);

// The edit dialog's OK: the name (taken as typed, but refused when it is only
// blanks), then the speed text. Field says which edit gets the focus.
struct TRateEditResult {
    enum TField { efNone, efName, efSpeed };
    TField Field = efNone;
    std::string Message;  // empty when the entry is valid
    TShapingRate Entry;
};
TRateEditResult CheckRateEdit(const std::string& name, std::string_view speed);

// After the rates dialog: sorts the table and returns the index to select,
// the entry named selectedName (the rate box's text before the dialog) if
// one still has that name, otherwise "Unlimited" or the first (as
// FillRatesCombo), -1 for an empty table.
int RefillRatesCombo(TShapingRateTable& rates, std::string_view selectedName);

}  // namespace lagforge
