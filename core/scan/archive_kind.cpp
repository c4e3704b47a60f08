#include "archive_kind.h"

#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "seven_zip.h"

namespace scan {
namespace {

std::uint32_t le16(Bytes bytes, std::size_t at) noexcept { return bytes[at] | (bytes[at + 1] << 8); }
std::uint32_t le32(Bytes bytes, std::size_t at) noexcept { return le16(bytes, at) | (le16(bytes, at + 2) << 16); }

bool startsWith(Bytes bytes, std::size_t at, std::string_view text) noexcept {
    return at <= bytes.size() && bytes.size() - at >= text.size() &&
           std::memcmp(bytes.data() + at, text.data(), text.size()) == 0;
}

// ARJ: 0x60 0xEA, the basic header's size, the header, its CRC-32.
constexpr std::uint32_t ARJ_LARGEST_HEADER = 2600;

bool isArjHeader(Bytes bytes, std::size_t at) noexcept {
    if (!startsWith(bytes, at, "\x60\xEA") || bytes.size() - at < 4) return false;
    const std::uint32_t size = le16(bytes, at + 2);
    if (size == 0 || size > ARJ_LARGEST_HEADER || bytes.size() - at - 4 < size + 4) return false;
    const unsigned long crc = ::crc32(0, bytes.data() + at + 4, size);
    return crc == le32(bytes, at + 4 + size);
}

// LHA: the method "-lh5-" (or -lz?-) at offset 2 and the header level at 20.
bool hasLhaMethod(Bytes bytes, std::size_t at) noexcept {
    if (bytes.size() < at || bytes.size() - at < 22) return false;
    const unsigned char* method = bytes.data() + at + 2;
    return method[0] == '-' && method[1] == 'l' && (method[2] == 'h' || method[2] == 'z') && method[4] == '-' &&
           bytes[at + 20] <= 2;
}

// Inside a program the header must also add up, as the extractors check.
bool isLhaHeader(Bytes bytes, std::size_t at) noexcept {
    if (!hasLhaMethod(bytes, at)) return false;
    if (bytes[at + 20] == 2) return le16(bytes, at) >= 26;
    const std::size_t size = bytes[at];
    if (size < 22 || bytes.size() - at - 2 < size) return false;
    unsigned sum = 0;
    for (std::size_t i = 0; i < size; ++i) sum += bytes[at + 2 + i];
    return (sum & 0xFF) == bytes[at + 1];
}

// ARC and PAK: 0x1A, the method (1 to 9, 10 and 11 in PAK), a NUL-ended
// 13-byte name, then sizes; method 1 has the short, older header.
constexpr unsigned char ARC_MARK = 0x1A;
constexpr unsigned ARC_LAST_METHOD = 11;

std::size_t arcHeaderSize(unsigned method) noexcept { return method == 1 ? 25 : 29; }

bool isArcHeader(Bytes bytes, std::size_t at) noexcept {
    if (bytes.size() < at + 2 || bytes[at] != ARC_MARK || bytes[at + 1] == 0 || bytes[at + 1] > ARC_LAST_METHOD)
        return false;
    if (bytes.size() - at < arcHeaderSize(bytes[at + 1])) return false;
    const unsigned char* name = bytes.data() + at + 2;
    const auto end = std::find(name, name + 13, '\0');
    return end != name && end != name + 13 &&
           std::all_of(name, end, [](unsigned char c) { return c > ' ' && c < 0x7F; });
}

// HA: "HA", the member count, then the first header, whose type byte holds
// the version (at most 2) and the method (0 to 2, 14 a folder, 15 special).
bool isHaArchive(Bytes bytes) noexcept {
    if (!startsWith(bytes, 0, "HA") || bytes.size() < 13) return false;
    const unsigned type = bytes[4];
    const unsigned method = type & 0x0F;
    return le16(bytes, 2) > 0 && (type >> 4) <= 2 && (method <= 2 || method >= 14) && le32(bytes, 5) <= bytes.size();
}

constexpr std::size_t TAR_MAGIC_AT = 257;
constexpr std::size_t ZOO_MAGIC_AT = 20;

// A tar header without the ustar magic (v7, and what old writers made): its
// checksum adds up.
bool isOldTarHeader(Bytes bytes) noexcept {
    constexpr std::size_t BLOCK = 512, SUM_AT = 148;
    if (bytes.size() < BLOCK || bytes[0] == 0) return false;
    if (bytes[SUM_AT] == 0 || (bytes[SUM_AT] != ' ' && (bytes[SUM_AT] < '0' || bytes[SUM_AT] > '7'))) return false;
    return tarChecksumAddsUp(bytes.first(BLOCK));
}

// cpio: the ASCII headers by their magic; the binary one (either byte order)
// also by its name, which must end where its size says.
bool isCpio(Bytes bytes) noexcept {
    for (const std::string_view magic : {"070707", "070701", "070702", "070727"})
        if (startsWith(bytes, 0, magic)) return true;
    constexpr std::size_t BINARY_HEADER = 26, NAME_SIZE_AT = 20;
    if (bytes.size() < BINARY_HEADER) return false;
    const bool little = bytes[0] == 0xC7 && bytes[1] == 0x71;
    const bool big = bytes[0] == 0x71 && bytes[1] == 0xC7;
    if (!little && !big) return false;
    const std::size_t nameSize =
        little ? le16(bytes, NAME_SIZE_AT) : (std::size_t{bytes[NAME_SIZE_AT]} << 8 | bytes[NAME_SIZE_AT + 1]);
    return nameSize > 0 && bytes.size() >= BINARY_HEADER + nameSize && bytes[BINARY_HEADER + nameSize - 1] == 0;
}

// The frames zstd and lz4 may both start with, skipped as their tools do.
std::size_t pastSkippableFrames(Bytes bytes) noexcept {
    std::uint64_t at = 0;
    // In 64 bits: a frame of nearly 4 GiB said would add up to 0 in 32, for ever.
    while (at + 8 <= bytes.size() && (le32(bytes, at) & 0xFFFFFFF0u) == 0x184D2A50u)
        at += 8 + std::uint64_t{le32(bytes, at + 4)};
    return at;
}

ArchiveKind frameKind(Bytes bytes) noexcept {
    const std::size_t at = pastSkippableFrames(bytes);
    if (at > 0 && at + 4 > bytes.size()) return ArchiveKind::Zstd;  // nothing but skippable frames
    if (startsWith(bytes, at, "\x28\xB5\x2F\xFD")) return ArchiveKind::Zstd;
    if (startsWith(bytes, at, "\x04\x22\x4D\x18") || startsWith(bytes, at, "\x02\x21\x4C\x18")) return ArchiveKind::Lz4;
    return ArchiveKind::None;
}

// A raw LZMA stream (.lzma) has no magic: unlzma takes any header whose
// first byte is a valid property byte, and liblzma wants the range coder's
// first byte 0. It is one when liblzma, as unlzma uses it, decodes its start
// to some bytes without an error. The start needs no more dictionary than
// it decodes, so a huge one declared costs nothing here.
bool isLzmaStream(Bytes bytes) noexcept {
    constexpr std::size_t HEADER = 13, DICTIONARY_AT = 1, LARGEST_PROPERTIES = (4 * 5 + 4) * 9 + 8;
    constexpr std::uint32_t LOOK = 4096;
    if (bytes.size() <= HEADER || bytes[0] > LARGEST_PROPERTIES || bytes[HEADER] != 0) return false;
    std::array<unsigned char, HEADER + LOOK> start{};
    const std::size_t taken = std::min(bytes.size(), start.size());
    std::copy_n(bytes.begin(), taken, start.begin());
    if (le32(bytes, DICTIONARY_AT) > LOOK)
        for (std::size_t i = 0; i < 4; ++i) start[DICTIONARY_AT + i] = static_cast<unsigned char>(LOOK >> (8 * i));
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_alone_decoder(&stream, UINT64_MAX) != LZMA_OK) return false;
    std::array<unsigned char, LOOK> out{};
    stream.next_in = start.data();
    stream.avail_in = taken;
    stream.next_out = out.data();
    stream.avail_out = out.size();
    const lzma_ret status = lzma_code(&stream, LZMA_RUN);
    const std::size_t produced = out.size() - stream.avail_out;
    lzma_end(&stream);
    return (status == LZMA_OK || status == LZMA_STREAM_END || status == LZMA_BUF_ERROR) && produced > 0;
}

// ISO 9660: the first volume descriptor, at sector 16.
constexpr std::size_t ISO_DESCRIPTOR_AT = 16 * 2048 + 1;

ArchiveKind kindAtStart(Bytes bytes) noexcept {
    if (startsWith(bytes, 0, "PK\x03\x04") || startsWith(bytes, 0, "PK\x05\x06") || startsWith(bytes, 0, "PK\x07\x08"))
        return ArchiveKind::Zip;
    if (startsWith(bytes, 0, "\x60\xEA")) return ArchiveKind::Arj;
    if (hasLhaMethod(bytes, 0)) return ArchiveKind::Lha;
    if (startsWith(bytes, 0, "7z\xBC\xAF\x27\x1C")) return ArchiveKind::SevenZip;
    if (startsWith(bytes, 0, "Rar!\x1A\x07")) return ArchiveKind::Rar;
    if (startsWith(bytes, 0, "\x1F\x8B")) return ArchiveKind::Gzip;
    if (startsWith(bytes, 0, "BZh") && bytes.size() > 3 && bytes[3] >= '1' && bytes[3] <= '9')
        return ArchiveKind::Bzip2;
    if (startsWith(bytes, 0,
                   std::string_view("\xFD"
                                    "7zXZ\0",
                                    6)))
        return ArchiveKind::Xz;
    if (startsWith(bytes, 0, "LZIP")) return ArchiveKind::Lzip;
    if (startsWith(bytes, 0, "\x1F\x9D")) return ArchiveKind::Compress;
    if (const ArchiveKind frames = frameKind(bytes); frames != ArchiveKind::None) return frames;
    if (startsWith(bytes, 0, std::string_view("MSCF\0\0\0\0", 8))) return ArchiveKind::Cab;
    if (startsWith(bytes, TAR_MAGIC_AT, "ustar")) return ArchiveKind::Tar;
    if (isCpio(bytes)) return ArchiveKind::Cpio;
    if (startsWith(bytes, 0, "!<arch>\n")) return ArchiveKind::Ar;
    if (startsWith(bytes, 0, "xar!")) return ArchiveKind::Xar;
    if (startsWith(bytes, ISO_DESCRIPTOR_AT, "CD001")) return ArchiveKind::Iso9660;
    if (startsWith(bytes, ZOO_MAGIC_AT, "\xDC\xA7\xC4\xFD")) return ArchiveKind::Zoo;
    if (startsWith(bytes, 0, "HLSQZ")) return ArchiveKind::Sqz;
    if (isHaArchive(bytes)) return ArchiveKind::Ha;
    if (isArcHeader(bytes, 0)) return ArchiveKind::Arc;
    if (isOldTarHeader(bytes)) return ArchiveKind::Tar;
    if (isLzmaStream(bytes)) return ArchiveKind::Lzma;
    return ArchiveKind::None;
}

// The first archive after other bytes, where ARJ and LHA look for it (in
// their self-extractors, or behind whatever was put in front), and
// PKUNZIP in a DOS program. Their headers must add up, so that text or
// code that happens to hold the marks is not taken for one.
ArchiveFound embeddedArchive(Bytes bytes) noexcept {
    constexpr std::size_t MZ_HEADER = 28;
    const bool program = startsWith(bytes, 0, "MZ");
    for (std::size_t at = program ? MZ_HEADER : 1; at + 4 <= bytes.size(); ++at) {
        if (bytes[at] == 0x60 && isArjHeader(bytes, at)) return {ArchiveKind::Arj, at};
        if (program && bytes[at] == 'P' && startsWith(bytes, at, "PK\x03\x04")) return {ArchiveKind::Zip, at};
        if (at >= 2 && bytes[at] == '-' && isLhaHeader(bytes, at - 2)) return {ArchiveKind::Lha, at - 2};
    }
    return {};
}

// The ZIP methods libclamav decompresses: stored, deflated, deflate64,
// imploded, bzip2.
bool engineReadsZipMethod(std::uint32_t method) noexcept {
    constexpr std::array<std::uint32_t, 5> READ{0, 6, 8, 9, 12};
    return std::ranges::find(READ, method) != READ.end();
}

constexpr std::uint32_t ZIP_ENCRYPTED = 1;

std::optional<std::string> unreadableMember(std::uint32_t flags, std::uint32_t method) {
    if (flags & ZIP_ENCRYPTED) return "encrypted";
    if (!engineReadsZipMethod(method)) return "compression method " + std::to_string(method) + " cannot be read";
    return std::nullopt;
}

std::optional<std::size_t> findEndRecord(Bytes zip) noexcept {
    constexpr std::size_t END_SIZE = 22;
    constexpr std::size_t LONGEST_COMMENT = 0xFFFF;
    if (zip.size() < END_SIZE) return std::nullopt;
    const std::size_t lowest = zip.size() > END_SIZE + LONGEST_COMMENT ? zip.size() - END_SIZE - LONGEST_COMMENT : 0;
    for (std::size_t at = zip.size() - END_SIZE + 1; at-- > lowest;)
        if (startsWith(zip, at, "PK\x05\x06")) return at;
    return std::nullopt;
}

// A local header's own flags and method, when it is where the directory says.
std::optional<std::string> unreadableLocal(Bytes zip, std::uint64_t at) {
    constexpr std::size_t LOCAL_SIZE = 30;
    if (at > zip.size() || zip.size() - at < LOCAL_SIZE || !startsWith(zip, at, "PK\x03\x04")) return std::nullopt;
    return unreadableMember(le16(zip, at + 6), le16(zip, at + 8));
}

std::optional<std::string> unreadableInDirectory(Bytes zip, std::size_t end) {
    constexpr std::size_t ENTRY_SIZE = 46;
    if (le16(zip, end + 4) != 0 || le16(zip, end + 6) != 0) return "split over several volumes";
    std::size_t at = le32(zip, end + 16);
    const std::size_t entries = le16(zip, end + 10);
    for (std::size_t i = 0; i < entries && at < end && end - at >= ENTRY_SIZE && startsWith(zip, at, "PK\x01\x02");
         ++i) {
        if (auto reason = unreadableMember(le16(zip, at + 8), le16(zip, at + 10))) return reason;
        if (auto reason = unreadableLocal(zip, le32(zip, at + 42))) return reason;
        at += ENTRY_SIZE + le16(zip, at + 28) + le16(zip, at + 30) + le16(zip, at + 32);
    }
    return std::nullopt;
}

// Without a directory libclamav walks the local headers; so do we, as far
// as their sizes lead.
std::optional<std::string> unreadableInLocalHeaders(Bytes zip) {
    constexpr std::size_t LOCAL_SIZE = 30;
    for (std::uint64_t at = 0; at < zip.size() && zip.size() - at >= LOCAL_SIZE && startsWith(zip, at, "PK\x03\x04");) {
        if (auto reason = unreadableLocal(zip, at)) return reason;
        at += LOCAL_SIZE + le16(zip, at + 26) + le16(zip, at + 28) + std::uint64_t{le32(zip, at + 18)};
    }
    return std::nullopt;
}

// ARJ: after the main header, one header per member, each followed by
// extended headers (a size, then that many bytes and a CRC-32, until a size
// of 0), then the member's data. Within the basic header: the flags at 4,
// the method at 5, the packed size at 12.
constexpr unsigned ARJ_GARBLED = 0x01;
constexpr unsigned ARJ_CONTINUED = 0x04 | 0x08;  // goes on in the next volume, or comes from the last
constexpr unsigned ARJ_LAST_METHOD = 4;

// Where the header after the one at `at` starts, past its extended headers
// and `packed` bytes of data; nothing when the bytes end first.
std::optional<std::size_t> afterArjHeader(Bytes arj, std::size_t at, std::uint64_t packed) noexcept {
    std::uint64_t next = at + 4 + le16(arj, at + 2) + 4;
    for (;;) {
        if (next + 2 > arj.size()) return std::nullopt;
        const std::uint32_t extended = le16(arj, next);
        next += 2;
        if (extended == 0) break;
        next += extended + 4;
    }
    next += packed;
    return next <= arj.size() ? std::optional<std::size_t>(next) : std::nullopt;
}

// LHA: a header per member, then its data, to a zero byte. Levels 0 and 1
// give the header's size in their first byte (level 1's packed size holds
// its extended headers), level 2 in the first two; the method at 2, the
// packed size at 7.
bool engineReadsLhaMethod(std::string_view method) noexcept {
    constexpr std::array<std::string_view, 10> READ{"-lh0-", "-lh1-", "-lh4-", "-lh5-", "-lh6-",
                                                    "-lh7-", "-lz4-", "-lzs-", "-lz5-", "-lhd-"};
    return std::ranges::find(READ, method) != READ.end();
}

std::optional<std::string> shownMethod(std::string_view method) {
    std::string shown(method);
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
    return "compression method " + shown + " cannot be read";
}

// RAR 5: blocks of a CRC-32, the header's size and the header (its type,
// flags, then the extra and data sizes the flags announce), then the data.
// Numbers are variable-length, 7 bits a byte.
struct VarInt {
    std::uint64_t value = 0;
    bool read = false;
};

VarInt readVarInt(Bytes bytes, std::uint64_t& at) noexcept {
    VarInt number;
    for (unsigned shift = 0; at < bytes.size() && shift < 64; shift += 7) {
        const unsigned char byte = bytes[at++];
        number.value |= std::uint64_t{byte & 0x7Fu} << shift;
        if ((byte & 0x80) == 0) {
            number.read = true;
            break;
        }
    }
    return number;
}

constexpr std::string_view NTFS_STREAM = "an NTFS stream in the RAR archive cannot be read";

std::optional<std::string> rar5UnreadablePart(Bytes rar) {
    constexpr std::uint64_t SERVICE = 3, ENCRYPTION = 4, END = 5, HAS_EXTRA = 1, HAS_DATA = 2;
    constexpr std::uint64_t HAS_TIME = 2, HAS_CRC = 4;
    std::uint64_t at = 8;
    while (at + 4 < rar.size()) {
        std::uint64_t field = at + 4;
        const VarInt size = readVarInt(rar, field);
        const std::uint64_t headerEnd = field + size.value;
        const VarInt type = readVarInt(rar, field), flags = readVarInt(rar, field);
        if (!size.read || !type.read || !flags.read || headerEnd > rar.size()) break;
        if (type.value == ENCRYPTION || type.value == END) break;
        if (flags.value & HAS_EXTRA) readVarInt(rar, field);
        const VarInt data = (flags.value & HAS_DATA) ? readVarInt(rar, field) : VarInt{0, true};
        if (type.value == SERVICE) {
            const VarInt fileFlags = readVarInt(rar, field);
            readVarInt(rar, field);  // unpacked size
            readVarInt(rar, field);  // attributes
            field += (fileFlags.value & HAS_TIME ? 4 : 0) + (fileFlags.value & HAS_CRC ? 4 : 0);
            readVarInt(rar, field);  // compression
            readVarInt(rar, field);  // host
            const VarInt nameSize = readVarInt(rar, field);
            if (nameSize.read && field + nameSize.value <= headerEnd &&
                std::string_view(reinterpret_cast<const char*>(rar.data() + field), nameSize.value) == "STM")
                return std::string(NTFS_STREAM);
        }
        if (!data.read || data.value > rar.size()) break;
        at = headerEnd + data.value;
    }
    return std::nullopt;
}

// RAR 4: blocks of a CRC-16, the type, flags and the header's size, then
// (flag 0x8000) the data's size; a file or service header's name at 32.
std::optional<std::string> rar4UnreadablePart(Bytes rar) {
    constexpr unsigned OLD_SUB_BLOCK = 0x77, SERVICE = 0x7A, END = 0x7B, HAS_DATA = 0x8000, LARGE = 0x100;
    std::uint64_t at = 7;
    while (at + 7 <= rar.size()) {
        const unsigned type = rar[at + 2], flags = le16(rar, at + 3), size = le16(rar, at + 5);
        if (size < 7 || type == END) break;
        if (type == OLD_SUB_BLOCK) return "an old RAR sub-block cannot be read";
        std::uint64_t data = (flags & HAS_DATA) && at + 11 <= rar.size() ? le32(rar, at + 7) : 0;
        if (flags & LARGE && at + 36 <= rar.size()) data |= std::uint64_t{le32(rar, at + 32)} << 32;
        const std::uint64_t nameAt = at + 32 + (flags & LARGE ? 8 : 0);
        if (type == SERVICE && at + 28 <= rar.size() && le16(rar, at + 26) == 3 && startsWith(rar, nameAt, "STM"))
            return std::string(NTFS_STREAM);
        at += size + data;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> rarUnreadablePart(Bytes rar) {
    if (startsWith(rar, 0, std::string_view("Rar!\x1A\x07\x01\x00", 8))) return rar5UnreadablePart(rar);
    if (startsWith(rar, 0, std::string_view("Rar!\x1A\x07\x00", 7))) return rar4UnreadablePart(rar);
    return std::nullopt;
}

std::optional<std::string> isoUnreadablePart(Bytes iso) {
    constexpr std::size_t SECTOR = 2048, FIRST = 16, MOST = 64;
    for (std::size_t sector = FIRST; sector < FIRST + MOST && (sector + 1) * SECTOR <= iso.size(); ++sector)
        if (startsWith(iso, sector * SECTOR + 1, "NSR02") || startsWith(iso, sector * SECTOR + 1, "NSR03"))
            return "the UDF tree of the ISO image cannot be read";
    return std::nullopt;
}

std::optional<std::string> unpackerPassesOver(Bytes file, ArchiveKind kind) {
    if (kind == ArchiveKind::Rar) return rarUnreadablePart(file);
    if (kind == ArchiveKind::Iso9660) return isoUnreadablePart(file);
    return std::nullopt;
}

std::optional<std::string> arjUnreadablePart(Bytes arj) {
    if (!isArjHeader(arj, 0)) return std::nullopt;
    std::optional<std::size_t> at = afterArjHeader(arj, 0, 0);
    while (at && isArjHeader(arj, *at)) {
        const unsigned flags = arj[*at + 8];
        const unsigned method = arj[*at + 9];
        if (flags & ARJ_GARBLED) return "encrypted";
        if (flags & ARJ_CONTINUED) return "split over several volumes";
        if (method > ARJ_LAST_METHOD) return "compression method " + std::to_string(method) + " cannot be read";
        at = afterArjHeader(arj, *at, le32(arj, *at + 16));
    }
    return std::nullopt;
}

std::optional<ArcListing> readArjListing(Bytes arj) noexcept {
    ArcListing listing;
    std::optional<std::size_t> at = afterArjHeader(arj, 0, 0);
    while (at && isArjHeader(arj, *at)) {
        ++listing.members;
        listing.unpackedBytes += le32(arj, *at + 20);
        at = afterArjHeader(arj, *at, le32(arj, *at + 16));
    }
    // The last header is an empty one.
    listing.damaged = !at || !startsWith(arj, *at, "\x60\xEA") || arj.size() - *at < 4 || le16(arj, *at + 2) != 0;
    return listing.members > 0 ? std::optional(listing) : std::nullopt;
}

std::optional<std::string> lhaUnreadablePart(Bytes lha) {
    std::uint64_t at = 0;
    while (at < lha.size() && lha[at] != 0 && hasLhaMethod(lha, at)) {
        const std::string_view method(reinterpret_cast<const char*>(lha.data() + at + 2), 5);
        if (!engineReadsLhaMethod(method)) return shownMethod(method);
        const unsigned level = lha[at + 20];
        // libclamav stops at a header that does not add up, where unar reads
        // on by its sizes and writes every member after it.
        if (level < 2 && !isLhaHeader(lha, at)) return std::string("damaged LHA header");
        const std::uint64_t header = level == 2 ? le16(lha, at) : std::uint64_t{lha[at]} + 2;
        at += header + le32(lha, at + 7);
    }
    return std::nullopt;
}

std::optional<std::string> unreadablePart(Bytes file, const ArchiveFound& archive) {
    const Bytes from = file.subspan(archive.offset);
    switch (archive.kind) {
    case ArchiveKind::Zip:
        return zipUnreadablePart(file);
    case ArchiveKind::Arj:
        return arjUnreadablePart(from);
    case ArchiveKind::Lha:
        return lhaUnreadablePart(from);
    case ArchiveKind::SevenZip:
        return sevenZipUnreadablePart(from);
    default:
        return std::nullopt;
    }
}

std::string_view archiveKindName(ArchiveKind kind) noexcept {
    switch (kind) {
    case ArchiveKind::None:
        return "none";
    case ArchiveKind::Zip:
        return "ZIP";
    case ArchiveKind::Arj:
        return "ARJ";
    case ArchiveKind::Lha:
        return "LHA";
    case ArchiveKind::SevenZip:
        return "7-Zip";
    case ArchiveKind::Rar:
        return "RAR";
    case ArchiveKind::Gzip:
        return "gzip";
    case ArchiveKind::Bzip2:
        return "bzip2";
    case ArchiveKind::Xz:
        return "xz";
    case ArchiveKind::Lzma:
        return "lzma";
    case ArchiveKind::Lzip:
        return "lzip";
    case ArchiveKind::Compress:
        return "compress";
    case ArchiveKind::Zstd:
        return "zstd";
    case ArchiveKind::Lz4:
        return "lz4";
    case ArchiveKind::Cab:
        return "CAB";
    case ArchiveKind::Tar:
        return "tar";
    case ArchiveKind::Cpio:
        return "cpio";
    case ArchiveKind::Iso9660:
        return "ISO 9660";
    case ArchiveKind::Ar:
        return "ar";
    case ArchiveKind::Xar:
        return "xar";
    case ArchiveKind::Arc:
        return "ARC";
    case ArchiveKind::Zoo:
        return "ZOO";
    case ArchiveKind::Ha:
        return "HA";
    case ArchiveKind::Sqz:
        return "SQZ";
    }
    return "unknown";
}

bool isCompressedStream(ArchiveKind kind) noexcept {
    switch (kind) {
    case ArchiveKind::Gzip:
    case ArchiveKind::Bzip2:
    case ArchiveKind::Xz:
    case ArchiveKind::Lzma:
    case ArchiveKind::Lzip:
    case ArchiveKind::Compress:
    case ArchiveKind::Zstd:
    case ArchiveKind::Lz4:
        return true;
    default:
        return false;
    }
}

bool unpackerReads(ArchiveKind kind) noexcept {
    if (isCompressedStream(kind)) return true;
    switch (kind) {
    case ArchiveKind::Tar:
    case ArchiveKind::Cpio:
    case ArchiveKind::SevenZip:
    case ArchiveKind::Rar:
    case ArchiveKind::Cab:
    case ArchiveKind::Iso9660:
    case ArchiveKind::Ar:
    case ArchiveKind::Xar:
        return true;
    default:
        return false;
    }
}

ArchiveFound archiveAtStart(Bytes file) noexcept { return {kindAtStart(file), 0}; }

std::vector<ArchiveKind> otherKindsAtStart(Bytes file, ArchiveKind kind) {
    std::vector<ArchiveKind> others;
    if (kind != ArchiveKind::Tar && isOldTarHeader(file)) others.push_back(ArchiveKind::Tar);
    if (kind != ArchiveKind::Iso9660 && startsWith(file, ISO_DESCRIPTOR_AT, "CD001"))
        others.push_back(ArchiveKind::Iso9660);
    return others;
}

ArchiveFound identifyArchive(Bytes file) noexcept {
    if (const ArchiveKind kind = kindAtStart(file); kind != ArchiveKind::None) return {kind, 0};
    return embeddedArchive(file);
}

std::optional<std::string> zipUnreadablePart(Bytes zip) {
    if (const std::optional<std::size_t> end = findEndRecord(zip)) return unreadableInDirectory(zip, *end);
    return unreadableInLocalHeaders(zip);
}

std::optional<ArcListing> readArcListing(Bytes arc) noexcept {
    ArcListing listing;
    std::uint64_t at = 0;
    while (at < arc.size()) {
        if (arc.size() - at >= 2 && arc[at] == ARC_MARK && arc[at + 1] == 0) break;
        const unsigned method = isArcHeader(arc, at) ? arc[at + 1] : 0;
        const std::uint64_t header = arcHeaderSize(method);
        const std::uint64_t packed = method != 0 ? le32(arc, at + 15) : 0;
        if (method == 0 || arc.size() - at - header < packed) {
            listing.damaged = true;
            break;
        }
        ++listing.members;
        listing.unpackedBytes += method == 1 ? packed : le32(arc, at + 25);
        at += header + packed;
    }
    return listing.members > 0 ? std::optional(listing) : std::nullopt;
}

std::uint64_t tarOctal(Bytes field) noexcept {
    std::size_t i = 0;
    while (i < field.size() && field[i] == ' ') ++i;
    std::uint64_t value = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '7'; ++i) value = value * 8 + (field[i] - '0');
    return value;
}

bool tarChecksumAddsUp(Bytes header) noexcept {
    constexpr std::size_t BLOCK = 512, SUM_AT = 148, SUM_WIDTH = 8;
    if (header.size() < BLOCK) return false;
    std::uint64_t unsignedSum = 0;
    std::int64_t signedSum = 0;
    for (std::size_t i = 0; i < BLOCK; ++i) {
        const unsigned char c = i >= SUM_AT && i < SUM_AT + SUM_WIDTH ? ' ' : header[i];
        unsignedSum += c;
        signedSum += static_cast<signed char>(c);
    }
    const std::uint64_t stored = tarOctal(header.subspan(SUM_AT, SUM_WIDTH));
    return stored == unsignedSum || static_cast<std::int64_t>(stored) == signedSum;
}

}  // namespace scan
