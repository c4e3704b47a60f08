#include "dos_wildcard.h"

namespace scan {
namespace {

constexpr char upper(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Greedy match with one back-track point: the last "*" seen.
bool matchesGlob(std::string_view pattern, std::string_view name) noexcept {
    constexpr auto NONE = std::string_view::npos;
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t starAt = NONE;
    std::size_t starName = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starAt = p++;
            starName = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || upper(pattern[p]) == upper(name[n]))) {
            ++p;
            ++n;
        } else if (starAt != NONE) {
            p = starAt + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

} // namespace

bool matchesDosWildcard(std::string_view pattern, std::string_view name) noexcept {
    if (matchesGlob(pattern, name)) return true;
    constexpr std::string_view ANY_EXTENSION = ".*";
    return pattern.ends_with(ANY_EXTENSION) && name.find('.') == std::string_view::npos &&
           matchesGlob(pattern.substr(0, pattern.size() - ANY_EXTENSION.size()), name);
}

} // namespace scan
