#pragma once
// A PAX global header sets what every member after it gets, and the readers
// differ on what they take from one: GNU tar and Python's tarfile take a
// size (and sparse maps) from it, libarchive nothing. A member's data then
// ends in one place for one and elsewhere for the other, so a block that one
// writes out as the member's bytes the other reads as the next header.
#include <optional>
#include <string>

namespace unpack {

// Why the tar open at `fd` has no one reading: a global header, wherever a
// header can stand (any 512-byte block whose checksum adds up), sets the
// size or a sparse map of the members after it. Nothing when none does.
std::optional<std::string> globalHeaderSetsSizes(int fd);

}  // namespace unpack
