#pragma once
// The files karven-recheck keeps beside the base (its report, its state):
// only ever a regular file of that very name, never a link followed, a FIFO
// waited on or a device read.
#include <string>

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

// Everything from the descriptor's place to its end; `what` names it in the error.
karv::Outcome<std::string> readToEnd(int fd, const std::string& what);

}  // namespace recheck
