#pragma once
// karven-upload --check: tries everything a board's runs need, without an
// upload, and prints a table of what is right and how to fix the rest.
#include <optional>
#include <string>

namespace host {

// Prints the table on standard output; 0 when every check passed, else 1.
// With a quarantine folder, also that the runs can put uploads and notes in
// it (it is made, as a run makes it, when it is not there yet).
int checkBoard(const std::string& board, const std::string& karven, const std::optional<std::string>& quarantine);

}  // namespace host
