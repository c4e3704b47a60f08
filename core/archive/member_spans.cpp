#include "member_spans.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>

#include "end_record.h"
#include "positioned_io.h"
#include "zip_format.h"

namespace archive {
namespace {

uint64_t le(std::string_view bytes, size_t at, size_t width) noexcept {
    uint64_t value = 0;
    for (size_t i = width; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

std::optional<std::string> readAt(int fd, uint64_t offset, uint64_t size, uint64_t fileSize) {
    if (offset > fileSize || size > fileSize - offset) return std::nullopt;
    std::string bytes(size, '\0');
    size_t got = 0;
    while (got < size) {
        const ssize_t n = karv::readAt(fd, bytes.data() + got, size - got, offset + got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        got += static_cast<size_t>(n);
    }
    return bytes;
}

struct Directory {
    uint64_t offset = 0;
    uint64_t size = 0;
    uint64_t entries = 0;
};

// The end record is the one findEndRecord finds; the Zip64 end record is
// used whenever its locator stands before it, as libzip does.
std::optional<Directory> findDirectory(int fd, uint64_t fileSize, size_t commentSize) {
    const uint64_t tailSize = std::min<uint64_t>(fileSize, END_SIZE + commentSize + MAX_END_PADDING);
    const auto tail = readAt(fd, fileSize - tailSize, tailSize, fileSize);
    const auto found = tail ? findEndRecord(*tail, commentSize) : std::nullopt;
    if (!found) return std::nullopt;
    const uint64_t endAt = fileSize - tailSize + *found;
    const std::string_view end = std::string_view{*tail}.substr(*found, END_SIZE);
    Directory directory{le(end, 16, 4), le(end, 12, 4), le(end, 10, 2)};
    if (endAt < LOCATOR_SIZE) return directory;
    auto locator = readAt(fd, endAt - LOCATOR_SIZE, LOCATOR_SIZE, fileSize);
    if (!locator || !locator->starts_with(std::string_view{"PK\x06\x07", 4})) return directory;
    auto end64 = readAt(fd, le(*locator, 8, 8), ZIP64_END_SIZE, fileSize);
    if (!end64 || !end64->starts_with(std::string_view{"PK\x06\x06", 4})) return std::nullopt;
    return Directory{le(*end64, 48, 8), le(*end64, 40, 8), le(*end64, 32, 8)};
}

// The compressed size and local header offset, from the Zip64 extra field
// where the 32-bit fields say so.
bool readZip64Fields(std::string_view extra, bool uncompressedSet, uint64_t& compressed, uint64_t& offset) {
    const bool compressedSet = compressed == MAX32, offsetSet = offset == MAX32;
    for (size_t at = 0; at + 4 <= extra.size();) {
        const uint64_t id = le(extra, at, 2), size = le(extra, at + 2, 2);
        if (at + 4 + size > extra.size()) return false;
        if (id == ZIP64_EXTRA) {
            size_t field = at + 4;
            const size_t fieldEnd = field + size;
            if (uncompressedSet) field += 8;
            if (compressedSet) {
                if (field + 8 > fieldEnd) return false;
                compressed = le(extra, field, 8);
                field += 8;
            }
            if (offsetSet) {
                if (field + 8 > fieldEnd) return false;
                offset = le(extra, field, 8);
            }
            return true;
        }
        at += 4 + size;
    }
    return !compressedSet && !offsetSet;
}

}  // namespace

std::optional<std::vector<MemberRecord>> readCentralRecords(int fd, uint64_t fileSize, size_t commentSize) {
    const auto directory = findDirectory(fd, fileSize, commentSize);
    if (!directory) return std::nullopt;
    const auto records = readAt(fd, directory->offset, directory->size, fileSize);
    if (!records || directory->entries > records->size() / CENTRAL_SIZE) return std::nullopt;
    const std::string_view bytes = *records;
    std::vector<MemberRecord> members;
    members.reserve(directory->entries);
    size_t at = 0;
    for (uint64_t i = 0; i < directory->entries; ++i) {
        if (at + CENTRAL_SIZE > bytes.size() || bytes.substr(at, 4) != std::string_view{"PK\x01\x02", 4})
            return std::nullopt;
        const size_t nameSize = le(bytes, at + 28, 2), extraSize = le(bytes, at + 30, 2),
                     commentLength = le(bytes, at + 32, 2);
        if (at + CENTRAL_SIZE + nameSize + extraSize + commentLength > bytes.size()) return std::nullopt;
        uint64_t compressed = le(bytes, at + 20, 4), offset = le(bytes, at + 42, 4);
        const bool uncompressedSet = le(bytes, at + 24, 4) == MAX32;
        if (!readZip64Fields(bytes.substr(at + CENTRAL_SIZE + nameSize, extraSize), uncompressedSet, compressed,
                             offset))
            return std::nullopt;
        members.push_back({offset, compressed, (le(bytes, at + 8, 2) & DESCRIPTOR_FLAG) != 0});
        at += CENTRAL_SIZE + nameSize + extraSize + commentLength;
    }
    return members;
}

std::optional<MemberSpan> locateMember(const MemberRecord& record, std::string_view localHeader, uint64_t limit) {
    if (localHeader.size() < LOCAL_HEADER_SIZE || !localHeader.starts_with(std::string_view{"PK\x03\x04", 4}))
        return std::nullopt;
    const uint64_t data = record.header + LOCAL_HEADER_SIZE + le(localHeader, 26, 2) + le(localHeader, 28, 2);
    if (data > limit || record.compressedSize > limit - data) return std::nullopt;
    return MemberSpan{record.header, data, data + record.compressedSize};
}

}  // namespace archive
