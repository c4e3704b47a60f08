#pragma once
// The clean list: one archive member name or pattern per line, read as DOS
// reads a text file into an 80-byte line buffer.
#include <string>
#include <string_view>
#include <vector>

namespace karven {

// At most this many characters make one entry; a longer line is several.
inline constexpr std::size_t CLEAN_ENTRY_LENGTH = 79;

// The entries of a list, in order. A line ends at a line feed, which goes,
// with a carriage return before it; an empty line is one empty entry. A
// Ctrl-Z ends the text, as DOS text mode does.
std::vector<std::string> cleanListEntries(std::string_view text);

}  // namespace karven
