/*
 * Parses, prints and sorts shaping rates: an incoming and an outgoing limit in bit/s, where 0
 * stands for unlimited. ParseRate turns text into both limits, and MakeShapingRate and
 * LoadDefaultRates build entries through it. RateToText writes a form that ParseRate reads back,
 * while RateToDisplayText writes the human form using FormatBitRate. The table sorts by the sum of
 * both limits and then by name, using a locale's collation, which defaults to the user's locale.
 */
#include "common/ShapingRate.h"

#include "common/Errors.h"
#include "common/Text.h"

#include <algorithm>

namespace lagforge {

namespace {

// The unlimited name, in any case, gives 0. Anything else must be an integer from MinShapingRate
// to MaxShapingRate, or EShapingRateFormat is thrown. A format error quotes the whole text; a
// range error quotes only this part.
std::int32_t ParseRateValue(std::string_view part, std::string_view wholeText)
{
    if (EqualsIgnoreCase(part, UnlimitedRateName))
        return 0;
    const auto value = TryStrToInt(part);
    if (!value)
        throw EShapingRateFormat(Format("Invalid rate format: %.*s", static_cast<int>(wholeText.size()), wholeText.data()));
    if (*value < MinShapingRate || *value > MaxShapingRate)
        throw EShapingRateFormat(Format("Invalid rate value: %.*s. Must be between %u and %u.",
                                        static_cast<int>(part.size()), part.data(),
                                        static_cast<unsigned>(MinShapingRate), static_cast<unsigned>(MaxShapingRate)));
    return *value;
}

std::string ValueText(std::int32_t speed)
{
    return speed == 0 ? std::string(UnlimitedRateName) : std::to_string(speed);
}

std::string ValueDisplayText(std::int32_t speed)
{
    return speed == 0 ? std::string(UnlimitedRateName) : FormatBitRate(static_cast<std::uint64_t>(speed));
}

}  // namespace

// Without a colon, the one value sets both directions. With a colon, the text before the first
// colon is the incoming limit and the rest is the outgoing one, so "64000:Unlimited" gives 64000
// in and 0 out. entry changes only after every part has parsed, so a throw leaves it untouched.
void ParseRate(TShapingRate& entry, std::string_view text)
{
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        const std::int32_t value = ParseRateValue(Trim(text), text);
        entry.SpeedIn = value;
        entry.SpeedOut = value;
        return;
    }
    // Incoming first, so with two bad parts the message names the incoming one.
    const std::int32_t in = ParseRateValue(Trim(text.substr(0, colon)), text);
    const std::int32_t out = ParseRateValue(Trim(text.substr(colon + 1)), text);
    entry.SpeedIn = in;
    entry.SpeedOut = out;
}

TShapingRate MakeShapingRate(std::string name, std::string_view rateText)
{
    TShapingRate entry;
    entry.Name = std::move(name);
    ParseRate(entry, rateText);
    return entry;
}

// Equal limits print as a single value, so the text "5000:5000" comes back as "5000", which
// ParseRate reads as the same rate.
std::string RateToText(const TShapingRate& entry)
{
    if (entry.SpeedIn == entry.SpeedOut)
        return ValueText(entry.SpeedIn);
    return ValueText(entry.SpeedIn) + ":" + ValueText(entry.SpeedOut);
}

std::string RateToDisplayText(const TShapingRate& entry)
{
    if (entry.SpeedIn == entry.SpeedOut)
        return ValueDisplayText(entry.SpeedIn);
    return ValueDisplayText(entry.SpeedIn) + " : " + ValueDisplayText(entry.SpeedOut);
}

// Uses decimal units and shows two, one or no decimals so that about three digits appear: 1500000
// gives "1.50 Mbit/s", 33600 gives "33.6 kbit/s" and 128000 gives "128 kbit/s".
std::string FormatBitRate(std::uint64_t r)
{
    if (r < 1000)
        return Format("%u bit/s", static_cast<unsigned>(r));
    double x;
    const char* unit;
    if (r < 1'000'000) {
        x = static_cast<double>(r) / 1000.0;
        unit = "kbit/s";
    } else if (r < 1'000'000'000) {
        x = static_cast<double>(r) / 1'000'000.0;
        unit = "Mbit/s";
    } else {
        x = static_cast<double>(r) / 1'000'000'000.0;
        unit = "Gbit/s";
    }
    if (x < 10)
        return Format("%.2f %s", x, unit);
    if (x < 100)
        return Format("%.1f %s", x, unit);
    return Format("%.0f %s", x, unit);
}

// Built once, on the first call. std::locale("") throws when the environment names a locale the
// library does not know, and that case falls back to the classic locale.
const std::locale& UserLocale()
{
    static const std::locale locale = [] {
        try {
            return std::locale("");
        } catch (const std::exception&) {
            return std::locale::classic();
        }
    }();
    return locale;
}

void TShapingRateTable::Sort()
{
    Sort(UserLocale());
}

// The sort is stable, so entries with equal sums and equal folded names keep their insertion
// order.
void TShapingRateTable::Sort(const std::locale& collation)
{
    const auto& collate = std::use_facet<std::collate<char>>(collation);
    // ASCII letters only: other bytes are parts of UTF-8 sequences.
    auto folded = [](std::string_view name) {
        std::string lower(name);
        for (char& c : lower)
            c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        return lower;
    };
    // The sum is taken in 64 bits: two limits near 10^9 overflow 32 bits.
    std::stable_sort(FItems.begin(), FItems.end(), [&](const TShapingRate& a, const TShapingRate& b) {
        const std::int64_t sa = std::int64_t{a.SpeedIn} + a.SpeedOut;
        const std::int64_t sb = std::int64_t{b.SpeedIn} + b.SpeedOut;
        if (sa != sb)
            return sa < sb;
        // In the classic locale this is ASCII order with the case folded.
        const std::string fa = folded(a.Name);
        const std::string fb = folded(b.Name);
        return collate.compare(fa.data(), fa.data() + fa.size(), fb.data(), fb.data() + fb.size()) < 0;
    });
}

// Gives the index of the first exact match, or -1 when no entry matches.
int TShapingRateTable::IndexOfName(std::string_view name) const noexcept
{
    for (std::size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].Name == name)
            return static_cast<int>(i);
    return -1;
}

// Gives the first match by EqualsIgnoreCase, or -1 when no entry matches.
int TShapingRateTable::IndexOfNameIgnoreCase(std::string_view name) const noexcept
{
    for (std::size_t i = 0; i < FItems.size(); ++i)
        if (EqualsIgnoreCase(FItems[i].Name, name))
            return static_cast<int>(i);
    return -1;
}

// Empties the table, then adds the entries in the listed order. The table is not sorted here.
void LoadDefaultRates(TShapingRateTable& table)
{
    static constexpr struct {
        const char* Name;
        const char* Rate;
    } Defaults[] = {
        {"14.4 Kbps (modem)", "14400"},
        {"33.6 Kbps (modem)", "33600"},
        {"48.0 Kbps (modem)", "48000"},
        {"56.0 Kbps (modem)", "56000"},
        {"64 Kbps (single channel ISDN)", "64000"},
        {"128 Kbps (dual channel ISDN)", "128000"},
        {"256 Kbps (DSL, Frame Relay)", "256000"},
        {"384 Kbps (DSL)", "384000"},
        {"768 Kbps (DSL)", "768000"},
        {"1.5 Mbps (T1, DSL, Cable modem)", "1500000"},
        {"2 Mbps (DSL, cable modem)", "2000000"},
        {"10 Mbps (DSL, cable modem, LAN)", "10000000"},
        {"Unlimited", "Unlimited"},
    };
    table.Clear();
    for (const auto& d : Defaults)
        table.Add(MakeShapingRate(d.Name, d.Rate));
}

}  // namespace lagforge
