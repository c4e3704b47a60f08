// The central records a rewrite reads: Zip64 fields where the 32-bit ones
// say so, a writer's NUL padding, and local headers that do not fit.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "bytes_file.h"
#include "member_spans.h"

namespace archive {
namespace {

void put(std::string& bytes, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes += static_cast<char>(value >> (8 * i) & 0xFF);
}

struct CentralEntry {
    uint32_t compressed = 0;
    uint32_t uncompressed = 0;
    uint32_t offset = 0;
    uint16_t flags = 0;
    std::string extra;
};

std::string centralRecord(const CentralEntry& entry) {
    std::string record{"PK\x01\x02", 4};
    put(record, 20, 2);
    put(record, 20, 2);
    put(record, entry.flags, 2);
    put(record, 8, 2);
    put(record, 0, 4);  // time and date
    put(record, 0, 4);  // CRC
    put(record, entry.compressed, 4);
    put(record, entry.uncompressed, 4);
    put(record, 1, 2);  // name
    put(record, entry.extra.size(), 2);
    put(record, 0, 2);  // comment
    put(record, 0, 8);  // disk, attributes
    put(record, entry.offset, 4);
    return record + "a" + entry.extra;
}

std::string endRecord(uint64_t entries, uint64_t size, uint64_t offset, std::string_view comment) {
    std::string record{"PK\x05\x06", 4};
    put(record, 0, 4);
    put(record, entries, 2);
    put(record, entries, 2);
    put(record, size, 4);
    put(record, offset, 4);
    put(record, comment.size(), 2);
    return record + std::string{comment};
}

// The bytes as a file: what the reader is given.
class ArchiveFile {
public:
    explicit ArchiveFile(const std::string& bytes) : fd_(fileHolding(bytes)) {
        EXPECT_TRUE(fd_);
        size_ = bytes.size();
    }
    auto records(size_t commentSize) const { return readCentralRecords(fd_.get(), size_, commentSize); }

private:
    karv::UniqueFd fd_;
    uint64_t size_ = 0;
};

TEST(CentralRecords, PlainAndZip64FieldsAndPadding) {
    const std::string members(300, 'x');  // stands for the local records
    std::string zip64Extra;
    put(zip64Extra, 1, 2);
    put(zip64Extra, 24, 2);
    put(zip64Extra, 5000000000ULL, 8);  // uncompressed
    put(zip64Extra, 4900000000ULL, 8);  // compressed
    put(zip64Extra, 200, 8);            // offset
    const std::string central =
        centralRecord({100, 120, 0, 0x0008, ""}) + centralRecord({0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0, zip64Extra});
    const std::string archive = members + central + endRecord(2, central.size(), members.size(), "hi");
    const struct { std::string padding; } cases[] = {{""}, {std::string(512, '\0')}};
    for (const auto& c : cases) {
        const auto records = ArchiveFile{archive + c.padding}.records(2);
        ASSERT_TRUE(records) << c.padding.size();
        ASSERT_EQ(records->size(), 2u);
        EXPECT_EQ((*records)[0].header, 0u);
        EXPECT_EQ((*records)[0].compressedSize, 100u);
        EXPECT_TRUE((*records)[0].dataDescriptor);
        EXPECT_EQ((*records)[1].header, 200u);
        EXPECT_EQ((*records)[1].compressedSize, 4900000000ULL);
        EXPECT_FALSE((*records)[1].dataDescriptor);
    }
}

TEST(CentralRecords, WhatCannotBeReadSoIsNothing) {
    std::string shortZip64;
    put(shortZip64, 1, 2);
    put(shortZip64, 8, 2);
    put(shortZip64, 5000000000ULL, 8);  // the uncompressed size only
    const std::string members(300, 'x');
    const auto archiveOf = [&](const std::string& central, uint64_t entries) {
        return members + central + endRecord(entries, central.size(), members.size(), "");
    };
    const std::string good = centralRecord({10, 10, 0, 0, ""});
    const struct {
        const char* what;
        std::string bytes;
        size_t commentSize;
    } cases[] = {
        {"Zip64 field too short", archiveOf(centralRecord({0xFFFFFFFF, 0xFFFFFFFF, 0, 0, shortZip64}), 1), 0},
        {"more entries than records", archiveOf(good, 2), 0},
        {"not a central record", archiveOf("PK\x01\x03" + good.substr(4), 1), 0},
        {"comment of another length", archiveOf(good, 1), 3},
        {"data after the end record", archiveOf(good, 1) + "junk", 0},
    };
    for (const auto& c : cases) EXPECT_FALSE(ArchiveFile{c.bytes}.records(c.commentSize)) << c.what;
}

TEST(LocateMember, DataStartsAfterNameAndExtraAndEndsBeforeTheLimit) {
    std::string header{"PK\x03\x04", 4};
    header.append(22, '\0');
    put(header, 5, 2);   // name
    put(header, 11, 2);  // extra
    const MemberRecord record{1000, 64, false};
    const auto span = locateMember(record, header, 1110);
    ASSERT_TRUE(span);
    EXPECT_EQ(span->data, 1000u + 30 + 5 + 11);
    EXPECT_EQ(span->end, span->data + 64);
    EXPECT_FALSE(locateMember(record, header, 1109)) << "data reaching into the next member";
    EXPECT_FALSE(locateMember(record, "PK\x01\x02" + header.substr(4), 2000)) << "not a local header";
    EXPECT_FALSE(locateMember(record, header.substr(0, 29), 2000)) << "cut short";
}

}  // namespace
}  // namespace archive
