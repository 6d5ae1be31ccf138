/*
 * Implements the text helpers behind the parsers of user-typed values: trimming, case-folded
 * equality and ordering, strict parsing of a signed 32-bit decimal, and hex digit values. StrToInt
 * wraps TryStrToInt and turns its nullopt into an EConvertError, and EqualsIgnoreCase reuses
 * CompareIgnoreCase once the lengths agree.
 */
#include "common/Text.h"

#include "common/Errors.h"

#include <cctype>

namespace lagforge {

std::string_view Trim(std::string_view s) noexcept
{
    // The unsigned char cast keeps bytes from 0x80 up non-blank; as a signed char they would
    // compare below ' ' and be trimmed.
    auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

namespace {
char Lower(char c) noexcept
{
    // std::tolower needs a value an unsigned char can hold, so a negative char is converted first.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}
}  // namespace

bool EqualsIgnoreCase(std::string_view a, std::string_view b) noexcept
{
    // Unequal lengths are settled without running the comparison loop.
    return a.size() == b.size() && CompareIgnoreCase(a, b) == 0;
}

int CompareIgnoreCase(std::string_view a, std::string_view b) noexcept
{
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(Lower(a[i]));
        const auto cb = static_cast<unsigned char>(Lower(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    // With a common prefix equal, the shorter text orders first: "ab" against "ABC" gives -1.
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

std::optional<std::int32_t> TryStrToInt(std::string_view s) noexcept
{
    std::size_t i = 0;
    // Only spaces and tabs are skipped, and only in front; trailing blanks count as stray
    // characters, so "12 " gives nullopt.
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    // A text of blanks alone, or a lone sign, has no digits and fails.
    if (i == s.size())
        return std::nullopt;
    std::int64_t value = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
        // The magnitude stops at 2147483648, the size of INT32_MIN, so the 64-bit sum cannot
        // overflow however many digits follow.
        if (value > 2147483648LL)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    // Only +2147483648 remains to reject: "2147483648" fails, while "-2147483648" gives INT32_MIN.
    if (value > 2147483647LL)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::int32_t StrToInt(std::string_view s)
{
    if (const auto value = TryStrToInt(s))
        return *value;
    throw EConvertError("'" + std::string(s) + "' is not a valid integer value");
}

int HexDigit(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace lagforge
