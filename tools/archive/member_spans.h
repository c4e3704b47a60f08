#pragma once
// Where each member's local record lies in the archive file, read from the
// central directory and the local headers. A rewrite uses it to tell libzip's
// copies of unchanged member data from its reads of headers.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace archive {

struct MemberSpan {
    uint64_t header = 0;  // the local header
    uint64_t data = 0;    // the member's data, after the name and extra field
    uint64_t end = 0;     // after the data
    bool dataDescriptor = false;  // sizes and CRC follow the data
};

// The spans in central-directory order, for an archive of `fileSize` bytes
// that ends with its end record and a comment of `commentSize` bytes. Nothing
// when the records cannot be read so.
std::optional<std::vector<MemberSpan>> readMemberSpans(int fd, uint64_t fileSize, size_t commentSize);

// The spans in file order, or nothing when any two share a byte.
std::optional<std::vector<MemberSpan>> disjointInFileOrder(std::vector<MemberSpan> spans);

} // namespace archive
