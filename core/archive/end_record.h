#pragma once
// The end-of-central-directory record, the archive's last 22 bytes before
// its comment. The comment is written here, byte for byte, because libzip
// refuses comments that are not UTF-8 (CP437 art, ESC, Ctrl-Z).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "zip_format.h"

namespace archive {

inline constexpr size_t COMMENT_LENGTH_OFFSET = 20;
inline constexpr size_t MAX_COMMENT_SIZE = 65535;
// The NUL bytes a writer may leave after the end record (bsdtar pads what it
// writes to a pipe to its block size).
inline constexpr size_t MAX_END_PADDING = 65536;

// Where in `tail` an end record starts whose comment, `commentSize` bytes,
// is followed by nothing but at most MAX_END_PADDING NUL bytes; the record
// with the least padding after it.
std::optional<size_t> findEndRecord(std::string_view tail, size_t commentSize) noexcept;

// What follows the first 20 bytes of an end record: the comment's length and
// the comment. `comment` is at most MAX_COMMENT_SIZE bytes.
std::string endRecordCommentPart(std::string_view comment);

// A whole archive with no members.
std::string emptyArchive(std::string_view comment);

}  // namespace archive
