#pragma once
#include <string>
#include <vector>

#include "outcome.h"
#include "unique_fd.h"

namespace scan {

// Regular files of the current directory matching any of the patterns, sorted
// by name. Links, directories and devices are never included.
karv::Outcome<std::vector<std::string>> listMatchingFiles(const std::vector<std::string>& patterns);

// Opens a listed file for reading; refuses it if it has been swapped for a link
// or something other than a regular file since it was listed.
karv::Outcome<karv::UniqueFd> openRegularFile(const std::string& name);

}  // namespace scan
