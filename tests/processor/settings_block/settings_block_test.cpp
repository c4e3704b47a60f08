/*
 * Pins the byte layout of the settings block from two sides: the compiled-in defaults and the
 * block inside the built executable must both equal one golden dump. bytesOf exposes the raw
 * memory of a block and goldenBlock supplies the expected bytes, so the comparisons catch a moved
 * field or a changed byte order as well as a changed value. The remaining tests work on local
 * objects and check how flags and text fields read back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "processor/settings_block.h"

namespace {

using karven::DEFAULT_SETTINGS;
using karven::SETTINGS_OFFSET;
using karven::SETTINGS_SIZE;
using karven::SettingsBlock;

// Parses hex numbers separated by white space, so "43 4F" becomes two bytes. A file that cannot be
// opened gives an empty vector, which fails the comparisons instead of passing unnoticed.
std::vector<unsigned char> goldenBlock() {
    std::ifstream in(GOLDEN_BLOCK_FILE);
    std::vector<unsigned char> bytes;
    unsigned value = 0;
    while (in >> std::hex >> value) bytes.push_back(static_cast<unsigned char>(value));
    return bytes;
}

std::vector<unsigned char> bytesOf(const SettingsBlock& block) {
    const auto* p = reinterpret_cast<const unsigned char*>(&block);
    return {p, p + sizeof block};
}

TEST(SettingsBlock, DefaultsAreTheGoldenBytes) {
    const auto golden = goldenBlock();
    ASSERT_EQ(golden.size(), SETTINGS_SIZE);
    EXPECT_EQ(bytesOf(DEFAULT_SETTINGS), golden);
}

TEST(SettingsBlock, ShippedExecutableCarriesTheGoldenBytesAtTheOffset) {
    std::ifstream exe(KARVEN_EXECUTABLE, std::ios::binary);
    ASSERT_TRUE(exe) << KARVEN_EXECUTABLE;
    exe.seekg(SETTINGS_OFFSET);
    std::vector<unsigned char> found(SETTINGS_SIZE);
    exe.read(reinterpret_cast<char*>(found.data()), static_cast<std::streamsize>(found.size()));
    ASSERT_TRUE(exe);
    EXPECT_EQ(found, goldenBlock());
    EXPECT_EQ(std::string(found.begin(), found.begin() + 6), "CONFIG");
}

TEST(SettingsBlock, AnyNonZeroFlagIsYes) {
    struct Case {
        std::int16_t stored;
        bool yes;
    };
    // 256 is 0x0100, whose low byte is zero: looking at one byte alone would take it for no.
    for (const Case c : {Case{0, false}, {1, true}, {2, true}, {-1, true}, {256, true}, {0x7FFF, true}}) {
        karven::Int16Le flag{};
        flag.set(c.stored);
        EXPECT_EQ(flag.value(), c.stored);
        EXPECT_EQ(flag.isYes(), c.yes) << c.stored;
    }
}

TEST(SettingsBlock, FlagsAreLittleEndianInTheirBytes) {
    SettingsBlock block = DEFAULT_SETTINGS;
    block.testViruses.set(0x0102);
    const auto bytes = bytesOf(block);
    EXPECT_EQ(bytes[606], 0x02);
    EXPECT_EQ(bytes[607], 0x01);
}

TEST(SettingsBlock, BytesBehindTheTerminatorMeanNothing) {
    SettingsBlock block = DEFAULT_SETTINGS;
    std::memset(block.zipPath.bytes, 'X', sizeof block.zipPath.bytes);
    // The 13 bytes are the eight of the path, the NUL and "junk"; X bytes still follow, so text()
    // has to stop at the first NUL.
    std::memcpy(block.zipPath.bytes, "/bin/zip\0junk", 13);
    EXPECT_EQ(block.zipPath.text(), "/bin/zip");
    // A field with no terminator at all still ends at its size.
    std::memset(block.tag.bytes, 'T', sizeof block.tag.bytes);
    EXPECT_EQ(block.tag.text().size(), sizeof block.tag.bytes);
}

}  // namespace
