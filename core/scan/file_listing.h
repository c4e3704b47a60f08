#pragma once
#include <string>
#include <vector>

#include "outcome.h"
#include "regular_file.h"
#include "scanner.h"
#include "unique_fd.h"

namespace scan {

// The entries of the current directory matching any of the patterns, sorted
// by name, whatever they are: one that is no file is not scanned, and says so.
karv::Outcome<std::vector<std::string>> listMatchingFiles(const std::vector<std::string>& patterns);

// Every entry of the current directory but "." and "..", in no order
// (current_folder.cpp; current_folder_win32.cpp, where a name the code page
// cannot carry comes with "?" for what it cannot, and then cannot be opened).
karv::Outcome<std::vector<std::string>> currentFolderNames();

// Opens a listed file of `folder` for reading, never through a link nor
// waiting on a FIFO or a device; else why not ("it is a symbolic link",
// "cannot be opened: ...").
karv::Outcome<karv::UniqueFd> openRegularFile(const std::string& name, int folder = AT_FDCWD);

// The verdict on one listed file of `folder`, as SCAN.EXE gives it for each
// file it lists; one it cannot open is not scanned.
Verdict scanListedFile(Scanner& scanner, const std::string& name, int folder = AT_FDCWD);

}  // namespace scan
