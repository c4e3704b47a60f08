// The archive layout walk at the edges of its bounds: records cut short,
// lengths and offsets that point past the file, marks with no Zip64 field.
// The hostile shapes themselves are tested end to end (tests/tools/archive/one_reading/).
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>

#include "archive_layout.h"
#include "bytes_file.h"

namespace archive {
namespace {

std::string le(uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
    return out;
}

// A stored member's local record.
std::string local(const std::string& name, const std::string& data, uint32_t crc) {
    return "PK\x03\x04" + le(20, 2) + le(0, 2) + le(0, 2) + le(0, 4) + le(crc, 4) + le(data.size(), 4) +
           le(data.size(), 4) + le(name.size(), 2) + le(0, 2) + name + data;
}

std::string central(const std::string& name, uint64_t size, uint32_t crc, uint64_t offset,
                    const std::string& extra = "") {
    return "PK\x01\x02" + le(0x31E, 2) + le(20, 2) + le(0, 2) + le(0, 2) + le(0, 4) + le(crc, 4) + le(size, 4) +
           le(size, 4) + le(name.size(), 2) + le(extra.size(), 2) + le(0, 2) + le(0, 2) + le(0, 2) + le(0, 4) +
           le(offset, 4) + name + extra;
}

std::string end(uint64_t count, uint64_t size, uint64_t offset) {
    return "PK\x05\x06" + le(0, 4) + le(count, 2) + le(count, 2) + le(size, 4) + le(offset, 4) + le(0, 2);
}

constexpr uint32_t CRC_OF_HELLO = 0x3610a686;

Result<Layout> layoutOf(const std::string& bytes, uint64_t maxMembers = 65535) {
    const karv::UniqueFd fd = fileHolding(bytes);
    EXPECT_TRUE(fd);
    return readLayout(fd.get(), bytes.size(), maxMembers);
}

TEST(ArchiveLayout, OneStoredMember) {
    const std::string record = local("a.txt", "hello", CRC_OF_HELLO);
    const std::string directory = central("a.txt", 5, CRC_OF_HELLO, 0);
    auto layout = layoutOf(record + directory + end(1, directory.size(), record.size()));
    ASSERT_TRUE(layout) << layout.error;
    ASSERT_EQ(layout.value->entries.size(), 1u);
    const LayoutEntry& e = layout.value->entries[0];
    EXPECT_EQ(e.name, "a.txt");
    EXPECT_EQ(e.dataOffset, 35u);
    EXPECT_EQ(e.size, 5u);
    EXPECT_TRUE(layoutOf(end(0, 0, 0)));
}

struct EdgeCase {
    const char* label;
    std::string bytes;
    const char* reason;
};

TEST(ArchiveLayout, EdgesAreRefusedWithAReason) {
    const std::string record = local("a.txt", "hello", CRC_OF_HELLO);
    const std::string directory = central("a.txt", 5, CRC_OF_HELLO, 0);
    const std::string locatorFarAway = "PK\x06\x07" + le(0, 4) + le(uint64_t{1} << 62, 8) + le(1, 4);
    const EdgeCase cases[] = {
        {"nothing", "", "no end record"},
        {"a cut end record", end(0, 0, 0).substr(0, 21), "no end record"},
        {"a count the directory cannot hold", end(0xFFFF, 0, 0), "counts more members"},
        {"a count over a tiny directory", record + "PK\x01\x02" + end(2, 4, record.size()), "counts more members"},
        {"a directory past the file", end(1, 46, 1 << 20), "not where"},
        {"a directory of 4 GiB", end(1, 0xFFFFFFFF, 0), "central directory of"},
        {"a locator pointing past the file",
         record + directory + locatorFarAway + end(1, directory.size(), record.size()), "Zip64 end record"},
        {"a locator at the file's start", locatorFarAway + end(0, 0, 0), "Zip64 end record"},
        {"a name running past the directory",
         record + directory.substr(0, 28) + le(0xFFFF, 2) + directory.substr(30) +
             end(1, directory.size(), record.size()),
         "runs past"},
        {"an offset mark with no Zip64 field",
         record + central("a.txt", 5, CRC_OF_HELLO, 0xFFFFFFFF) + end(1, directory.size(), record.size()),
         "Zip64 sizes"},
        {"a Zip64 field too short for the mark",
         record + central("a.txt", 5, CRC_OF_HELLO, 0xFFFFFFFF, le(1, 2) + le(4, 2) + le(0, 4)) +
             end(1, directory.size() + 8, record.size()),
         "Zip64 sizes"},
        {"a local record past the file", central("a.txt", 5, CRC_OF_HELLO, 1 << 30) + end(1, directory.size(), 0),
         "no member holds"},
        {"a central entry where its local record should be", directory + end(1, directory.size(), 0),
         "no local record"},
        {"a local name running into the directory",
         record.substr(0, 26) + le(0xFFFF, 2) + record.substr(28) + directory + end(1, directory.size(), record.size()),
         "cut short"},
        {"data past the directory",
         record + central("a.txt", 500, CRC_OF_HELLO, 0) + end(1, directory.size(), record.size()), "sizes"},
    };
    for (const EdgeCase& c : cases) {
        auto layout = layoutOf(c.bytes);
        ASSERT_FALSE(layout) << c.label;
        EXPECT_NE(layout.error.find(c.reason), std::string::npos) << c.label << ": " << layout.error;
        EXPECT_EQ(layout.error.find('\n'), std::string::npos) << c.label;
    }
}

uint32_t crcOf(const std::string& bytes) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// A stored member with a signed data descriptor, alone in its archive.
std::string storedWithDescriptor(const std::string& data) {
    const uint32_t crc = crcOf(data);
    const std::string record = "PK\x03\x04" + le(20, 2) + le(8, 2) + le(0, 2) + le(0, 4) + le(0, 4) + le(0, 8) +
                               le(1, 2) + le(0, 2) + "a" + data + "PK\x07\x08" + le(crc, 4) + le(data.size(), 4) +
                               le(data.size(), 4);
    std::string directory = central("a", data.size(), crc, 0);
    directory.replace(8, 2, le(8, 2));
    return record + directory + end(1, directory.size(), record.size());
}

// A streaming reader ends stored data at a descriptor signature followed by
// the CRC of the bytes before it, wherever in the data it lies; the walk
// reads the data in pieces of 64 KiB, so matches across their seams count.
TEST(ArchiveLayout, DescriptorsInsideStoredDataAreFoundAcrossReads) {
    const std::string filler(70000, 'x');
    const auto holding = [&](size_t at) {
        const std::string before = filler.substr(0, at);
        return before + "PK\x07\x08" + le(crcOf(before), 4) + filler.substr(at);
    };
    for (const size_t at : {size_t{0}, size_t{100}, size_t{65533}, size_t{65535}, size_t{65536}, size_t{69999}}) {
        auto layout = layoutOf(storedWithDescriptor(holding(at)));
        ASSERT_FALSE(layout) << at;
        EXPECT_NE(layout.error.find("holds a data descriptor at its byte " + std::to_string(at)), std::string::npos)
            << layout.error;
    }
    std::string wrongCrc = holding(65534);
    wrongCrc[65534 + 4] ^= 1;
    EXPECT_TRUE(layoutOf(storedWithDescriptor(wrongCrc)));
    EXPECT_TRUE(layoutOf(storedWithDescriptor(std::string(65536 * 2, 'P') + "PK\x07\x08")));
}

TEST(ArchiveLayout, MemberLimitComesBeforeTheDirectoryIsRead) {
    auto layout = layoutOf(end(3, 0xFFFFFF, 0), 2);
    ASSERT_FALSE(layout);
    EXPECT_EQ(layout.error, "3 members, over the limit of 2");
}

}  // namespace
}  // namespace archive
