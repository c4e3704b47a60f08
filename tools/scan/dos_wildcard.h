#pragma once
#include <string_view>

namespace scan {

// DOS file pattern: "*" any run, "?" one character, no case; "NAME.*" also
// names a file with no extension, so "*.*" names every file.
bool matchesDosWildcard(std::string_view pattern, std::string_view name) noexcept;

} // namespace scan
