#pragma once
// Named transfer rates: the table the user picks a speed limit from, the
// rate text forms (typed, stored, displayed) and the bit-rate formatter.

#include <cstdint>
#include <locale>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lagforge {

// Raised for a rate text that does not parse; the message is shown as is.
class EShapingRateFormat : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::int32_t MinShapingRate = 1200;           // bits per second
inline constexpr std::int32_t MaxShapingRate = 1'000'000'000;  // bits per second
inline constexpr std::string_view UnlimitedRateName = "Unlimited";

// One entry. Speeds are bits per second; 0 means unlimited, any other value
// lies in MinShapingRate..MaxShapingRate.
struct TShapingRate {
    std::string Name;
    std::int32_t SpeedIn = 0;
    std::int32_t SpeedOut = 0;

    bool operator==(const TShapingRate&) const = default;
};

// Sets SpeedIn and SpeedOut from a rate text: "7000", "30000:60000",
// "Unlimited", "30000 : unlimited". Raises EShapingRateFormat.
void ParseRate(TShapingRate& entry, std::string_view text);

// Builds an entry from a name (taken unchanged) and a rate text.
TShapingRate MakeShapingRate(std::string name, std::string_view rateText);

// The rate text that ParseRate reads back: "30000:60000", "Unlimited", "7000".
std::string RateToText(const TShapingRate& entry);

// The text of the rates list's "Speed Limit" column: "Unlimited : 64.0 kbit/s".
std::string RateToDisplayText(const TShapingRate& entry);

// "999 bit/s", "14.4 kbit/s", "1.50 Mbit/s", "128 kbit/s" (units of 1000).
std::string FormatBitRate(std::uint64_t bitsPerSecond);

// The ordered rate table. Sort() orders by SpeedIn + SpeedOut, then by name
// without regard to letter case; the combo box shows the sorted order, so a
// combo index is a table index.
class TShapingRateTable {
public:
    using TItems = std::vector<TShapingRate>;

    std::size_t Count() const noexcept { return FItems.size(); }
    bool Empty() const noexcept { return FItems.empty(); }
    const TShapingRate& operator[](std::size_t i) const { return FItems.at(i); }
    TShapingRate& operator[](std::size_t i) { return FItems.at(i); }
    TItems::const_iterator begin() const noexcept { return FItems.begin(); }
    TItems::const_iterator end() const noexcept { return FItems.end(); }

    void Add(TShapingRate entry) { FItems.push_back(std::move(entry)); }
    void Delete(std::size_t i) { FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(i)); }
    void Clear() noexcept { FItems.clear(); }
    void Sort();
    // Equal sums ordered by name in this locale's collation, letter case
    // folded first; Sort() uses the user's locale (UserLocale).
    void Sort(const std::locale& collation);

    // Index of the first entry whose name equals name exactly, or -1.
    int IndexOfName(std::string_view name) const noexcept;
    // Same, comparing without regard to ASCII letter case.
    int IndexOfNameIgnoreCase(std::string_view name) const noexcept;

    bool operator==(const TShapingRateTable&) const = default;

private:
    TItems FItems;
};

// The user's locale as the environment names it (LC_ALL, LC_COLLATE, LANG);
// the classic locale where it names none or one that is not installed.
const std::locale& UserLocale();

// Empties the table and fills it with the built-in entries, "Unlimited" last.
void LoadDefaultRates(TShapingRateTable& table);

}  // namespace lagforge
