#include "pax_globals.h"

#include <unistd.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "archive_kind.h"
#include "positioned_io.h"

namespace unpack {
namespace {

constexpr std::size_t BLOCK = 512;
constexpr std::size_t TYPE_AT = 156, SIZE_AT = 124, SIZE_DIGITS = 12;
// A global header's records are a few lines; past this none is worth reading.
constexpr std::uint64_t LONGEST_RECORDS = 1 << 20;

bool setsSizes(std::string_view records) {
    while (!records.empty()) {
        const std::size_t space = records.find(' ');
        const std::size_t end = records.find('\n');
        if (space == std::string_view::npos || end == std::string_view::npos || space > end) return false;
        const std::string_view record = records.substr(space + 1, end - space - 1);
        const std::string_view key = record.substr(0, record.find('='));
        if (key == "size" || key.starts_with("GNU.sparse")) return true;
        records.remove_prefix(end + 1);
    }
    return false;
}

bool globalRecordsSetSizes(int fd, std::uint64_t header, const unsigned char* block) {
    const std::uint64_t size = std::min(scan::tarOctal({block + SIZE_AT, SIZE_DIGITS}), LONGEST_RECORDS);
    std::vector<char> records(size);
    const long long got = karv::readAt(fd, records.data(), size, header + BLOCK);
    return got > 0 && setsSizes(std::string_view(records.data(), static_cast<std::size_t>(got)));
}

}  // namespace

std::optional<std::string> globalHeaderSetsSizes(int fd) {
    std::vector<unsigned char> chunk(128 * BLOCK);
    for (std::uint64_t at = 0;; at += chunk.size()) {
        const long long got = karv::readAt(fd, chunk.data(), chunk.size(), at);
        if (got <= 0) return std::nullopt;
        for (std::size_t block = 0; block + BLOCK <= static_cast<std::size_t>(got); block += BLOCK) {
            const unsigned char* header = chunk.data() + block;
            if (header[TYPE_AT] == 'g' && scan::tarChecksumAddsUp({header, BLOCK}) &&
                globalRecordsSetSizes(fd, at + block, header))
                return "a PAX global header sets the size of the members after it, which the extractors take "
                       "differently";
        }
    }
}

}  // namespace unpack
