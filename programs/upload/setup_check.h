#pragma once
// karven-upload --check: tries everything a board's runs need, without an
// upload, and prints a table of what is right and how to fix the rest.
#include <string>

namespace host {

// Prints the table on standard output; 0 when every check passed, else 1.
int checkBoard(const std::string& board, const std::string& karven);

}  // namespace host
