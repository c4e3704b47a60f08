#include "cp437.h"

#include <algorithm>

namespace console {

namespace {

struct ReverseEntry {
    char16_t unicode;
    std::uint8_t cp437;
};

constexpr auto buildReverseTable() {
    std::array<ReverseEntry, 256> table{};
    for (int i = 0; i < 256; ++i) {
        table[i] = {CP437_TO_UNICODE[i], static_cast<std::uint8_t>(i)};
    }
    std::sort(table.begin(), table.end(),
              [](const ReverseEntry& a, const ReverseEntry& b) { return a.unicode < b.unicode; });
    return table;
}

constexpr auto REVERSE_TABLE = buildReverseTable();

}  // namespace

std::optional<std::uint8_t> unicodeToCp437(char32_t codePoint) noexcept {
    if (codePoint < 0x80) return static_cast<std::uint8_t>(codePoint);
    if (codePoint > 0xFFFF) return std::nullopt;
    auto it = std::lower_bound(REVERSE_TABLE.begin(), REVERSE_TABLE.end(), codePoint,
                               [](const ReverseEntry& e, char32_t c) { return e.unicode < c; });
    if (it == REVERSE_TABLE.end() || it->unicode != codePoint) return std::nullopt;
    return it->cp437;
}

void appendCp437AsUtf8(std::string& out, std::uint8_t character) {
    const char16_t u = CP437_TO_UNICODE[character];
    if (u < 0x80) {
        out.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (u >> 6)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (u >> 12)));
        out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
}

}  // namespace console
