#pragma once
// Where each member's local record lies in the archive file, read from the
// central directory and the local headers. A rewrite uses it to tell libzip's
// copies of unchanged member data from its reads of headers.
#include <cstddef>
#include <cstdint>
#include <optional>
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
// bytes that ends with its end record and a comment of `commentSize` bytes.
// Nothing when the directory cannot be read so.
std::optional<std::vector<MemberRecord>> readCentralRecords(int fd, uint64_t fileSize, size_t commentSize);

// The spans of the members whose local header is at `from` or later, in
// file order, from their local headers; nothing when one cannot be read or
// two share a byte. `records` in file order.
std::optional<std::vector<MemberSpan>> locateMemberData(int fd, uint64_t fileSize, const std::vector<MemberRecord>& records,
                                                        uint64_t from);

} // namespace archive
