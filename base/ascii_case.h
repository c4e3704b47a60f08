#pragma once
// Case in DOS names and options: only the 26 ASCII letters have it, whatever
// the locale, so a byte of a CP437 or UTF-8 name never matches another.
#include <algorithm>
#include <string_view>

namespace karv {

constexpr char asciiUpper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

constexpr bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept {
    return std::ranges::equal(a, b, [](char x, char y) { return asciiUpper(x) == asciiUpper(y); });
}

}  // namespace karv
