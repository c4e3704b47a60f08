#pragma once
// The files karven-recheck keeps beside the base (its report, its state):
// only ever a regular file of that very name, never a link followed, a FIFO
// waited on or a device read.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "outcome.h"
#include "unique_fd.h"

namespace recheck {

struct OwnFile {
    karv::UniqueFd fd;
    std::string notRegular;  // what the name is instead ("a symbolic link", "a FIFO", ...); then no fd
};

// Opens the path with `flags` (O_CREAT makes it when missing). Without an fd
// and with `notRegular` empty, errno says why.
OwnFile openOwnFile(const std::string& path, int flags);

// Whether two paths name one folder entry, there yet or not.
bool sameEntry(const std::string& a, const std::string& b);

struct Lines {
    bool refused = false;          // `line` refused one, and reading stopped there
    std::uint64_t wholeBytes = 0;  // read up to and with the last line feed taken
    std::string tail;              // after it: a last line without its line feed
};

// Hands each whole line (without its line feed) to `line` as it is read,
// and stops at the first it refuses, or at a line longer than any of ours:
// a file named by a slip, a log or an image, is not read to its end.
// `what` names the file in the error.
karv::Outcome<Lines> readLines(int fd, const std::string& what, const std::function<bool(std::string_view)>& line);

}  // namespace recheck
