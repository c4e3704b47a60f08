#pragma once
#include <string_view>

namespace archive {

// DOS file pattern against a member name: "*" any run (folder separators
// included), "?" one character, no case for ASCII letters. "NAME.*" also
// names a member whose last part has no extension, so "*.*" names every
// member. An empty pattern names nothing.
bool matchesDosWildcard(std::string_view pattern, std::string_view name) noexcept;

} // namespace archive
