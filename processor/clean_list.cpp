/*
 * Cuts the text at the first Ctrl-Z, then peels off one line at a time and splits it into entries.
 */
#include "processor/clean_list.h"

namespace karven {

namespace {

constexpr char END_OF_TEXT = '\x1A';

}  // namespace

std::vector<std::string> cleanListEntries(std::string_view listText) {
    listText = listText.substr(0, listText.find(END_OF_TEXT));
    std::vector<std::string> entries;
    while (!listText.empty()) {
        const std::size_t end = listText.find('\n');
        std::string_view line = listText.substr(0, end);
        listText.remove_prefix(end == std::string_view::npos ? listText.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        // Runs once even for an empty line; a 100-character line gives entries of 79 and 21.
        do {
            entries.emplace_back(line.substr(0, CLEAN_ENTRY_LENGTH));
            line.remove_prefix(entries.back().size());
        } while (!line.empty());
    }
    return entries;
}

}  // namespace karven
