#pragma once
// Small text helpers shared by the parsers of user-typed values.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lagforge {

// Removes control characters and blanks (<= ' ') from both ends.
std::string_view Trim(std::string_view s) noexcept;

bool EqualsIgnoreCase(std::string_view a, std::string_view b) noexcept;
// <0, 0, >0 like strcmp, ASCII letters folded to lower case.
int CompareIgnoreCase(std::string_view a, std::string_view b) noexcept;

// A signed 32-bit decimal integer: optional leading blanks, optional sign,
// digits, nothing else. Empty, stray characters and overflow give nullopt.
std::optional<std::int32_t> TryStrToInt(std::string_view s) noexcept;
// As TryStrToInt, but a text that is no such number raises EConvertError
// "'<s>' is not a valid integer value".
std::int32_t StrToInt(std::string_view s);

// The value of a hexadecimal digit of either letter case, or -1.
int HexDigit(char c) noexcept;

}  // namespace lagforge
