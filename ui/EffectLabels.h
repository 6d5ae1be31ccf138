#pragma once
// Texts of the window that depend only on values: the effect labels of the
// tabs, the counters' byte format, the BER check, the file dialogs' filters
// and the user's decimal separator.

#include <QString>
#include <cstdint>
#include <string>
#include <string_view>

namespace lagforge {

// "st", "nd", "rd" or "th" by the last decimal digit; 11, 12 and 13
// themselves (only they) take "th", so 111 gives "st".
const char* OrdinalSuffix(int n) noexcept;

// Decimals of a percentage label for a slider of `resolution` positions per
// 100 percent: log10 of the resolution, taken in single precision, minus 2,
// rounded to nearest (halves to even).
int PercentDecimals(int resolution) noexcept;

// "<prefix><decimals>f%% packets" filled with position / (resolution div
// 100); prefix is "Loss %1.", "Duplicate %1." or "Reorder %1.". A resolution
// below 100 is taken as 100.
QString PercentLabel(const char* prefix, int position, int resolution);

// "Lose every %d%s packet" style: n and its ordinal suffix.
QString FixedNumberLabel(const char* format, int n);

// Byte counts of the counters list: below 1000 as they are, otherwise in
// KB, MB or GB (thresholds in powers of 1000, divisors in powers of 1024)
// with 2, 1 or 0 decimals below 10, below 100 and above.
std::string FormatBytes(std::uint64_t n);

// The text with its "." decimal separators replaced by the user's.
QString LocaliseDecimal(const std::string& text);

// The BER edit's check for the corruption kind (CorruptPercent,
// CorruptBitRate, CorruptBitRatio): a whole number 1..10000 for the rate, a
// number strictly between 0 and 1 for the ratio (in the user's notation or
// with a "."), anything for the percentage.
bool BerValueValid(int kind, const QString& text);

// A file dialog filter written "Name|pattern|Name|pattern" in Qt's form
// "Name (pattern);;Name (pattern)"; a name that already ends with its
// pattern in parentheses is kept as it is.
QString QtFileFilter(std::string_view filter);

}  // namespace lagforge
