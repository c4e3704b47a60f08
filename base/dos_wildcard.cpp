#include "dos_wildcard.h"

#include "ascii_case.h"

namespace karv {
namespace {

// Greedy matching with one back-up point: the last "*" seen.
bool matchesGlob(std::string_view pattern, std::string_view name) noexcept {
    size_t p = 0, n = 0;
    size_t starAt = std::string_view::npos, resumeAt = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starAt = p++;
            resumeAt = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || asciiUpper(pattern[p]) == asciiUpper(name[n]))) {
            ++p;
            ++n;
        } else if (starAt != std::string_view::npos) {
            p = starAt + 1;
            n = ++resumeAt;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool lastPartHasExtension(std::string_view name) noexcept {
    const size_t cut = name.find_last_of("/\\");
    const std::string_view last = cut == std::string_view::npos ? name : name.substr(cut + 1);
    return last.find('.') != std::string_view::npos;
}

}  // namespace

bool matchesDosWildcard(std::string_view pattern, std::string_view name) noexcept {
    if (pattern.empty()) return false;
    if (matchesGlob(pattern, name)) return true;
    if (pattern.size() > 2 && pattern.ends_with(".*") && !lastPartHasExtension(name))
        return matchesGlob(pattern.substr(0, pattern.size() - 2), name);
    return false;
}

}  // namespace karv
