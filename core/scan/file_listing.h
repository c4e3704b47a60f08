#pragma once
#include <string>
#include <vector>

#include <fcntl.h>

#include "outcome.h"
#include "scanner.h"
#include "unique_fd.h"

namespace scan {

// Regular files of the current directory matching any of the patterns, sorted
// by name. Links, directories and devices are never included.
karv::Outcome<std::vector<std::string>> listMatchingFiles(const std::vector<std::string>& patterns);

// Opens a listed file of `folder` for reading; refuses it if it has been
// swapped for a link or something other than a regular file since it was listed.
karv::Outcome<karv::UniqueFd> openRegularFile(const std::string& name, int folder = AT_FDCWD);

// The verdict on one listed file of `folder`, as SCAN.EXE gives it for each
// file it lists; one it cannot open is not scanned.
Verdict scanListedFile(Scanner& scanner, const std::string& name, int folder = AT_FDCWD);

}  // namespace scan
