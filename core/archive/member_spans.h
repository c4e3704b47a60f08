#pragma once
// Where each member's local record lies in the archive file, read from the
// central directory and the local headers. A rewrite uses it to tell libzip's
// copies of unchanged member data from its reads of headers.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace archive {

// A member as the central directory gives it.
struct MemberRecord {
    uint64_t header = 0;  // the local header's offset
    uint64_t compressedSize = 0;
    bool dataDescriptor = false;  // sizes and CRC follow the data
};

struct MemberSpan {
    uint64_t header = 0;  // the local header
    uint64_t data = 0;    // the member's data, after the name and extra field
    uint64_t end = 0;     // after the data
};

// The records in central-directory order, for an archive of `fileSize`
// bytes whose end record has a comment of `commentSize` bytes (as
// findEndRecord finds it). Nothing when the directory cannot be read so.
std::optional<std::vector<MemberRecord>> readCentralRecords(int fd, uint64_t fileSize, size_t commentSize);

inline constexpr size_t LOCAL_HEADER_SIZE = 30;

// Where the member of `record` lies, from the first LOCAL_HEADER_SIZE bytes
// of its local header; nothing when they are not one or its data would reach
// past `limit` (the next member's header, or the end of the archive).
std::optional<MemberSpan> locateMember(const MemberRecord& record, std::string_view localHeader, uint64_t limit);

}  // namespace archive
