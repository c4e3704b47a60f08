#include "archive_layout.h"
#include "positioned_io.h"
#include "zip_format.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

namespace archive {
namespace {

// Readers look for the end record no further back than this from the end.
constexpr uint64_t END_SEARCH = 65536 + END_SIZE;
constexpr uint64_t MAX_CENTRAL_DIRECTORY = 64 << 20;

constexpr uint16_t STORED = 0;
constexpr uint16_t UNICODE_PATH_EXTRA = 0x7075;
// Flags that change what is decoded or under what name: encryption, the
// method's options, the data descriptor, UTF-8 names, a masked directory.
constexpr uint16_t FLAGS_THAT_MATTER = 0x0001 | 0x0002 | 0x0004 | 0x0008 | 0x0040 | 0x0800 | 0x2000;

using Bytes = std::vector<uint8_t>;
using R = Result<Layout>;

uint16_t le16(const uint8_t* p) noexcept { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) noexcept { return le16(p) | static_cast<uint32_t>(le16(p + 2)) << 16; }
uint64_t le64(const uint8_t* p) noexcept { return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32; }

class ArchiveFile {
public:
    ArchiveFile(int fd, uint64_t size) noexcept : fd_(fd), size_(size) {}
    uint64_t size() const noexcept { return size_; }
    // The `length` bytes at `offset`, or nothing when the file ends before them.
    Result<Bytes> read(uint64_t offset, uint64_t length) const {
        if (offset > size_ || length > size_ - offset)
            return Result<Bytes>::failure("the archive ends inside a record");
        Bytes bytes(static_cast<size_t>(length));
        size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = karv::readAt(fd_, bytes.data() + got, bytes.size() - got, offset + got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return Result<Bytes>::failure(systemFailure("cannot read the archive", errno).error);
            if (n == 0) return Result<Bytes>::failure("the archive ends inside a record");
            got += static_cast<size_t>(n);
        }
        return Result<Bytes>::success(std::move(bytes));
    }

private:
    int fd_;
    uint64_t size_;
};

// The fields of an extra block, as {id, data}; a tail too short for a field
// header is padding (zipalign's, for one) and is passed over.
std::optional<std::span<const uint8_t>> extraField(std::span<const uint8_t> extra, uint16_t id) {
    while (extra.size() >= 4) {
        const uint16_t fieldId = le16(extra.data());
        const size_t length = le16(extra.data() + 2);
        if (length > extra.size() - 4) return std::nullopt;
        if (fieldId == id) return extra.subspan(4, length);
        extra = extra.subspan(4 + length);
    }
    return std::nullopt;
}

// Reads the next 8-byte value of a central Zip64 extra field in place of a
// 32-bit field that holds its mark.
class Zip64Values {
public:
    explicit Zip64Values(std::optional<std::span<const uint8_t>> field) noexcept : field_(field) {}
    bool replace(uint64_t& value) {
        if (value != MAX32) return true;
        if (!field_ || field_->size() < used_ + 8) return false;
        value = le64(field_->data() + used_);
        used_ += 8;
        return true;
    }
    // Whether the field holds values that no mark took and that, read in the
    // format's order (size, compressed size, offset) as a reader that ignores
    // the marks takes them, differ from `values`.
    bool holdsOthers(std::initializer_list<uint64_t> values) const noexcept {
        if (!field_ || field_->size() - used_ < 8) return false;
        size_t at = 0;
        for (const uint64_t value : values) {
            if (field_->size() < at + 8) break;
            if (le64(field_->data() + at) != value) return true;
            at += 8;
        }
        return false;
    }

private:
    std::optional<std::span<const uint8_t>> field_;
    size_t used_ = 0;
};

struct EndRecords {
    uint64_t endOffset = 0;     // of the end record
    uint64_t directoryEnd = 0;  // where the Zip64 end record or the end record starts
    uint64_t directoryOffset = 0;
    uint64_t directorySize = 0;
    uint64_t entries = 0;
};

bool allZero(std::span<const uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// Whether the end record at `at` in `tail`, with its comment, ends the file
// but for NUL padding.
bool endsTheFile(std::span<const uint8_t> tail, size_t at) {
    const size_t commentEnd = at + END_SIZE + le16(tail.data() + at + 20);
    return commentEnd <= tail.size() && allZero(tail.subspan(commentEnd));
}

std::optional<size_t> findSignature(std::span<const uint8_t> bytes) {
    static constexpr uint8_t SECOND_HALVES[][2] = {{3, 4}, {1, 2}, {5, 6}, {6, 6}, {6, 7}, {7, 8}, {5, 5}, {6, 8}};
    for (size_t i = 0; i + 4 <= bytes.size(); ++i) {
        if (bytes[i] != 'P' || bytes[i + 1] != 'K') continue;
        for (const auto& half : SECOND_HALVES)
            if (bytes[i + 2] == half[0] && bytes[i + 3] == half[1]) return i;
    }
    return std::nullopt;
}

// The Zip64 end record that the locator before the end record at `end`
// names, which must lie just before the locator.
Result<EndRecords> readZip64End(const ArchiveFile& file, uint64_t endOffset, EndRecords records, const uint8_t* end) {
    using E = Result<EndRecords>;
    auto locator = file.read(endOffset - LOCATOR_SIZE, LOCATOR_SIZE);
    if (!locator) return E::failure(locator.error);
    const uint8_t* l = locator.value->data();
    const uint64_t recordOffset = le64(l + 8);
    if (le32(l + 4) != 0 || le32(l + 16) > 1)
        return E::failure("damaged archive: a Zip64 locator names another volume");
    const uint64_t locatorOffset = endOffset - LOCATOR_SIZE;
    if (recordOffset > locatorOffset || locatorOffset - recordOffset < ZIP64_END_SIZE)
        return E::failure("damaged archive: the Zip64 end record is not where its locator says");
    auto record = file.read(recordOffset, ZIP64_END_SIZE);
    if (!record) return E::failure(record.error);
    const uint8_t* z = record.value->data();
    if (le32(z) != ZIP64_END_SIGNATURE || le64(z + 4) != locatorOffset - recordOffset - 12)
        return E::failure("damaged archive: the Zip64 end record is not where its locator says");
    if (le32(z + 16) != 0 || le32(z + 20) != 0 || le64(z + 24) != le64(z + 32))
        return E::failure("damaged archive: a multi-volume archive");
    records.entries = le64(z + 32);
    records.directorySize = le64(z + 40);
    records.directoryOffset = le64(z + 48);
    records.directoryEnd = recordOffset;
    const auto agrees = [](uint64_t narrow, uint64_t mark, uint64_t wide) { return narrow == mark || narrow == wide; };
    if (!agrees(le16(end + 10), MAX16, records.entries) || !agrees(le16(end + 8), MAX16, records.entries) ||
        !agrees(le32(end + 12), MAX32, records.directorySize) ||
        !agrees(le32(end + 16), MAX32, records.directoryOffset))
        return E::failure("damaged archive: the end record and the Zip64 end record disagree");
    return E::success(std::move(records));
}

Result<EndRecords> readEndRecords(const ArchiveFile& file) {
    using E = Result<EndRecords>;
    const uint64_t tailSize = std::min(file.size(), END_SEARCH);
    auto tailBytes = file.read(file.size() - tailSize, tailSize);
    if (!tailBytes) return E::failure(tailBytes.error);
    const std::span<const uint8_t> tail{*tailBytes.value};
    std::optional<size_t> found;
    for (size_t at = tail.size() >= END_SIZE ? tail.size() - END_SIZE + 1 : 0; at-- > 0;) {
        if (le32(tail.data() + at) != END_SIGNATURE || !endsTheFile(tail, at)) continue;
        if (found) return E::failure("damaged archive: two end records each end the file");
        found = at;
    }
    if (!found) return E::failure("not a ZIP archive: no end record at its end");
    const uint8_t* end = tail.data() + *found;
    EndRecords records;
    records.endOffset = file.size() - tailSize + *found;
    if (auto at = findSignature({end + END_SIZE, le16(end + 20)}))
        return E::failure("damaged archive: the comment holds a ZIP record at its byte " + std::to_string(*at));
    if (records.endOffset >= LOCATOR_SIZE) {
        auto locator = file.read(records.endOffset - LOCATOR_SIZE, 4);
        if (locator && le32(locator.value->data()) == ZIP64_LOCATOR_SIGNATURE)
            return readZip64End(file, records.endOffset, records, end);
    }
    if (le16(end + 4) != 0 || le16(end + 6) != 0 || le16(end + 8) != le16(end + 10))
        return E::failure("damaged archive: a multi-volume archive");
    records.entries = le16(end + 10);
    records.directorySize = le32(end + 12);
    records.directoryOffset = le32(end + 16);
    records.directoryEnd = records.endOffset;
    return E::success(std::move(records));
}

// The central directory's entries, with sizes and offsets from Zip64 fields.
struct CentralEntry {
    LayoutEntry entry;
    std::optional<Bytes> unicodePath;
};

std::string entryName(size_t position, const LayoutEntry& entry) {
    return "member " + std::to_string(position + 1) + " (" + entry.name + ")";
}

Result<std::vector<CentralEntry>> readCentralDirectory(const ArchiveFile& file, const EndRecords& records) {
    using C = Result<std::vector<CentralEntry>>;
    if (records.directorySize > MAX_CENTRAL_DIRECTORY)
        return C::failure("damaged archive: a central directory of " + std::to_string(records.directorySize) +
                          " bytes, over 64 MiB");
    if (records.directoryOffset > records.directoryEnd ||
        records.directoryEnd - records.directoryOffset != records.directorySize)
        return C::failure("damaged archive: the central directory is not where the end record says");
    if (records.entries > records.directorySize / CENTRAL_SIZE)
        return C::failure("damaged archive: the end record counts more members than the central directory holds");
    auto directory = file.read(records.directoryOffset, records.directorySize);
    if (!directory) return C::failure(directory.error);
    const std::span<const uint8_t> bytes{*directory.value};
    std::vector<CentralEntry> entries;
    entries.reserve(static_cast<size_t>(records.entries));
    size_t at = 0;
    for (uint64_t i = 0; i < records.entries; ++i) {
        const std::string which = "central entry " + std::to_string(i + 1);
        if (bytes.size() - at < CENTRAL_SIZE || le32(bytes.data() + at) != CENTRAL_SIGNATURE)
            return C::failure("damaged archive: " + which + " is missing");
        const uint8_t* c = bytes.data() + at;
        const size_t nameLength = le16(c + 28), extraLength = le16(c + 30), commentLength = le16(c + 32);
        if (bytes.size() - at - CENTRAL_SIZE < nameLength + extraLength + commentLength)
            return C::failure("damaged archive: " + which + " runs past the central directory");
        CentralEntry central;
        LayoutEntry& e = central.entry;
        e.name.assign(reinterpret_cast<const char*>(c + CENTRAL_SIZE), nameLength);
        e.flags = le16(c + 8);
        e.method = le16(c + 10);
        e.crc = le32(c + 16);
        e.compressedSize = le32(c + 20);
        e.size = le32(c + 24);
        e.localOffset = le32(c + 42);
        const std::span<const uint8_t> extra{c + CENTRAL_SIZE + nameLength, extraLength};
        Zip64Values wide{extraField(extra, ZIP64_EXTRA)};
        if (!wide.replace(e.size) || !wide.replace(e.compressedSize) || !wide.replace(e.localOffset))
            return C::failure("damaged archive: " + which + " lacks its Zip64 sizes");
        if (wide.holdsOthers({e.size, e.compressedSize, e.localOffset}))
            return C::failure("damaged archive: the Zip64 field of " + which +
                              " holds sizes or offsets its header does not mark, and others than the header's");
        if (le16(c + 34) != 0) return C::failure("damaged archive: a multi-volume archive");
        if (auto path = extraField(extra, UNICODE_PATH_EXTRA)) central.unicodePath = Bytes(path->begin(), path->end());
        entries.push_back(std::move(central));
        at += CENTRAL_SIZE + nameLength + extraLength + commentLength;
    }
    if (at != bytes.size())
        return C::failure("damaged archive: " + std::to_string(bytes.size() - at) +
                          " bytes at the end of the central directory that no entry holds");
    return C::success(std::move(entries));
}

// Where the data descriptor after a member's data ends, when it carries the
// central entry's CRC and sizes. A streaming reader takes a leading signature
// as one, and reads 8-byte sizes after a local Zip64 field, 4-byte ones
// otherwise; the end of stored data it can only find by the signature.
Result<uint64_t> descriptorEnd(const ArchiveFile& file, const LayoutEntry& e, bool zip64Local,
                               const std::string& which) {
    using U = Result<uint64_t>;
    const uint64_t start = e.dataOffset + e.compressedSize;
    auto got = file.read(start, std::min<uint64_t>(24, file.size() - std::min(file.size(), start)));
    if (!got) return U::failure(got.error);
    const Bytes& d = *got.value;
    const size_t head = d.size() >= 4 && le32(d.data()) == DESCRIPTOR_SIGNATURE ? 4 : 0;
    if (head == 0 && e.method == STORED)
        return U::failure("damaged archive: the data descriptor of " + which +
                          ", a stored member, lacks its signature");
    const auto length = [head](bool wide) { return head + 4 + (wide ? 16 : 8); };
    const auto carries = [&](bool wide) {
        if (d.size() < length(wide)) return false;
        const uint8_t* v = d.data() + head;
        const uint64_t compressed = wide ? le64(v + 4) : le32(v + 4);
        const uint64_t size = wide ? le64(v + 12) : le32(v + 8);
        return le32(v) == e.crc && compressed == e.compressedSize && size == e.size;
    };
    if (carries(zip64Local)) return U::success(start + length(zip64Local));
    if (carries(!zip64Local))
        return U::failure(
            "damaged archive: the data descriptor of " + which + " has " +
            (zip64Local ? "4-byte sizes after a local Zip64 field" : "8-byte sizes without a local Zip64 field"));
    return U::failure("damaged archive: the data descriptor of " + which + " disagrees with the central directory");
}

// A streaming reader ends stored data at the first descriptor signature
// followed by the CRC of the bytes before it; none may lie inside the data.
Status checkNoDescriptorInStoredData(const ArchiveFile& file, const LayoutEntry& e, const std::string& which) {
    constexpr uint64_t CHUNK = 1 << 16;
    uLong crc = crc32(0, nullptr, 0);
    for (uint64_t at = 0; at < e.compressedSize; at += CHUNK) {
        const uint64_t length = std::min(CHUNK, e.compressedSize - at);
        // The signed descriptor behind the data holds the 8 bytes a match at
        // the data's end reads on.
        auto got = file.read(e.dataOffset + at, length + 8);
        if (!got) return Status::failure(got.error);
        const uint8_t* p = got.value->data();
        size_t summed = 0;
        for (size_t i = 0; i < length; ++i) {
            if (le32(p + i) != DESCRIPTOR_SIGNATURE) continue;
            crc = crc32(crc, p + summed, static_cast<uInt>(i - summed));
            summed = i;
            if (le32(p + i + 4) == crc)
                return Status::failure("damaged archive: the stored data of " + which +
                                       " holds a data descriptor at its byte " + std::to_string(at + i));
        }
        crc = crc32(crc, p + summed, static_cast<uInt>(length - summed));
    }
    return Status::success();
}

// The sizes of a local header that has a Zip64 field. Readers take a value
// from the field only for a size marked 0xFFFFFFFF, in turn; a size of the
// header's own must be what the field says, or readers part on which counts.
Status takeLocalZip64Sizes(std::span<const uint8_t> zip64, uint64_t& size, uint64_t& compressed) {
    if ((size == MAX32) != (compressed == MAX32))
        return Status::failure("marks one local size for its Zip64 field and not the other");
    if (size == MAX32) {
        if (zip64.size() < 16) return Status::failure("lacks its local Zip64 sizes");
        size = le64(zip64.data());
        compressed = le64(zip64.data() + 8);
        return Status::success();
    }
    if ((zip64.size() >= 8 && le64(zip64.data()) != size) ||
        (zip64.size() >= 16 && le64(zip64.data() + 8) != compressed))
        return Status::failure("has local size fields that disagree with its Zip64 field");
    return Status::success();
}

// Checks the local record of `central` and returns where it ends.
Result<uint64_t> checkLocalRecord(const ArchiveFile& file, CentralEntry& central, uint64_t directoryOffset,
                                  const std::string& which) {
    using U = Result<uint64_t>;
    LayoutEntry& e = central.entry;
    auto head = file.read(e.localOffset, LOCAL_SIZE);
    if (!head || le32(head.value->data()) != LOCAL_SIGNATURE)
        return U::failure("damaged archive: no local record where the directory puts " + which);
    const uint8_t* h = head.value->data();
    const size_t nameLength = le16(h + 26), extraLength = le16(h + 28);
    auto variable = file.read(e.localOffset + LOCAL_SIZE, nameLength + extraLength);
    if (!variable) return U::failure("damaged archive: the local record of " + which + " is cut short");
    const std::span<const uint8_t> name{variable.value->data(), nameLength};
    const std::span<const uint8_t> extra{variable.value->data() + nameLength, extraLength};
    const auto disagree = [&](const char* what) {
        return U::failure("damaged archive: local and central headers of " + which + " disagree on the " + what);
    };
    if (std::string_view{reinterpret_cast<const char*>(name.data()), name.size()} != e.name) return disagree("name");
    const auto localPath = extraField(extra, UNICODE_PATH_EXTRA);
    const bool pathsAgree =
        localPath ? central.unicodePath && std::ranges::equal(*localPath, *central.unicodePath) : !central.unicodePath;
    if (!pathsAgree) return disagree("Unicode name");
    if (le16(h + 8) != e.method) return disagree("method");
    if ((le16(h + 6) & FLAGS_THAT_MATTER) != (e.flags & FLAGS_THAT_MATTER)) return disagree("flags");
    uint64_t crc = le32(h + 14), compressed = le32(h + 18), size = le32(h + 22);
    const auto zip64 = extraField(extra, ZIP64_EXTRA);
    if (!zip64 && (size == MAX32 || compressed == MAX32))
        return U::failure("damaged archive: " + which + " lacks its local Zip64 sizes");
    if (zip64)
        if (Status s = takeLocalZip64Sizes(*zip64, size, compressed); !s.ok())
            return U::failure("damaged archive: " + which + " " + s.error);
    const bool descriptor = (e.flags & DESCRIPTOR_FLAG) != 0;
    // With a data descriptor, the local fields may be left zero.
    const auto agrees = [descriptor](uint64_t local, uint64_t centralValue) {
        return local == centralValue || (descriptor && local == 0);
    };
    if (!agrees(crc, e.crc)) return disagree("CRC");
    if (!agrees(compressed, e.compressedSize) || !agrees(size, e.size)) return disagree("sizes");
    e.dataOffset = e.localOffset + LOCAL_SIZE + nameLength + extraLength;
    if (e.compressedSize > directoryOffset || e.dataOffset > directoryOffset - e.compressedSize)
        return U::failure("damaged archive: the data of " + which + " overlaps the central directory");
    if (!descriptor) return U::success(e.dataOffset + e.compressedSize);
    auto end = descriptorEnd(file, e, zip64.has_value(), which);
    if (end && e.method == STORED)
        if (Status s = checkNoDescriptorInStoredData(file, e, which); !s.ok()) return U::failure(s.error);
    return end;
}

// Readers that look a member up by its name find one or the other.
Status checkNamesDiffer(const std::vector<CentralEntry>& entries) {
    std::vector<std::string_view> names;
    names.reserve(entries.size());
    for (const CentralEntry& central : entries) names.emplace_back(central.entry.name);
    std::ranges::sort(names);
    if (auto twin = std::ranges::adjacent_find(names); twin != names.end())
        return Status::failure("damaged archive: two members named " + std::string(*twin));
    return Status::success();
}

bool startsWithSpanningMarker(const ArchiveFile& file) {
    auto head = file.read(0, 4);
    if (!head) return false;
    const uint32_t marker = le32(head.value->data());
    return marker == DESCRIPTOR_SIGNATURE || marker == OLD_SPANNING_MARKER;
}

// Every byte from the start to the central directory belongs to exactly one
// local record, in the order of their offsets.
Status checkLocalRecords(const ArchiveFile& file, std::vector<CentralEntry>& entries, uint64_t directoryOffset) {
    std::vector<size_t> order(entries.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    const auto offsetOf = [&](size_t i) { return entries[i].entry.localOffset; };
    std::ranges::stable_sort(order, {}, offsetOf);
    if (auto twin = std::ranges::adjacent_find(order, {}, offsetOf); twin != order.end())
        return Status::failure("damaged archive: " + entryName(twin[0], entries[twin[0]].entry) + " and " +
                               entryName(twin[1], entries[twin[1]].entry) + " name one local record");
    uint64_t expected = startsWithSpanningMarker(file) ? 4 : 0;
    for (size_t k = 0; k < order.size(); ++k) {
        CentralEntry& central = entries[order[k]];
        const std::string which = entryName(order[k], central.entry);
        const uint64_t offset = central.entry.localOffset;
        if (offset < expected)
            return Status::failure("damaged archive: the local record of " + which + " overlaps the member before it");
        if (offset > expected)
            return Status::failure("damaged archive: " + std::to_string(offset - expected) + " bytes at offset " +
                                   std::to_string(expected) + " that no member holds");
        auto end = checkLocalRecord(file, central, directoryOffset, which);
        if (!end) return Status::failure(end.error);
        expected = *end.value;
    }
    if (expected > directoryOffset)
        return Status::failure("damaged archive: the last member overlaps the central directory");
    if (expected < directoryOffset)
        return Status::failure("damaged archive: " + std::to_string(directoryOffset - expected) + " bytes at offset " +
                               std::to_string(expected) + " that no member holds");
    return Status::success();
}

}  // namespace

Result<Layout> readLayout(int fd, uint64_t fileSize, uint64_t maxMembers) {
    const ArchiveFile file{fd, fileSize};
    auto records = readEndRecords(file);
    if (!records) return R::failure(records.error);
    if (records.value->entries > maxMembers)
        return R::failure(std::to_string(records.value->entries) + " members, over the limit of " +
                          std::to_string(maxMembers));
    auto central = readCentralDirectory(file, *records.value);
    if (!central) return R::failure(central.error);
    if (Status s = checkLocalRecords(file, *central.value, records.value->directoryOffset); !s.ok())
        return R::failure(s.error);
    if (Status s = checkNamesDiffer(*central.value); !s.ok()) return R::failure(s.error);
    Layout layout;
    layout.entries.reserve(central.value->size());
    for (CentralEntry& entry : *central.value) layout.entries.push_back(std::move(entry.entry));
    return R::success(std::move(layout));
}

}  // namespace archive
