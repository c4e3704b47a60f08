#pragma once
#include <string_view>

namespace karv {

// DOS file pattern against a file or archive member name: "*" any run
// (folder separators included), "?" one character, no case for ASCII letters.
// "NAME.*" also names one whose last part has no extension, so "*.*" names
// everything. An empty pattern names nothing.
bool matchesDosWildcard(std::string_view pattern, std::string_view name) noexcept;

}  // namespace karv
