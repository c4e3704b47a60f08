// The scanner's pure judgements on content: archive kinds by their bytes,
// ZIP parts libclamav would pass over, ARC listings, limits and what the
// engine's heuristic names mean.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "archive_kind.h"
#include "inspection.h"
#include "scan_limits.h"
#include "scanner.h"

namespace {

using scan::ArchiveFound;
using scan::ArchiveKind;
using scan::Verdict;

scan::Bytes bytesOf(const std::string& text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

std::string le16(unsigned value) { return {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)}; }
std::string le32(unsigned long value) { return le16(value & 0xFFFF) + le16((value >> 16) & 0xFFFF); }

std::string padded(std::string text, std::size_t size) {
    text.resize(std::max(size, text.size()), '\0');
    return text;
}

// A DOS program's header and a little code, as in front of a self-extractor.
std::string dosProgram() { return padded("MZ\x90", 512) + std::string(64, '\xCD'); }

// An ARJ header around its basic header: the CRC-32 right or wrong, no
// extended header.
std::string arjBlock(const std::string& basic, bool rightCrc = true) {
    unsigned long crc = ::crc32(0, reinterpret_cast<const Bytef*>(basic.data()), static_cast<uInt>(basic.size()));
    if (!rightCrc) crc ^= 1;
    return "\x60\xEA" + le16(static_cast<unsigned>(basic.size())) + basic + le32(crc) + std::string(2, '\0');
}

std::string arjHeader(bool rightCrc) {
    return arjBlock(padded("\x1E\x0B\x01\x02", 30) + "UPLOAD.ARJ" + std::string(2, '\0'), rightCrc);
}

// A member's header (flags, method, packed size) and its data.
std::string arjMember(unsigned flags, unsigned method, const std::string& data) {
    const std::string basic = std::string("\x1E\x0B\x01\x02", 4) + static_cast<char>(flags) +
                              static_cast<char>(method) + std::string(2, '\0') + le32(0) + le32(data.size()) +
                              le32(data.size()) + le32(0);
    return arjBlock(padded(basic, 30) + "EICAR.COM" + std::string(2, '\0')) + data;
}
const std::string ARJ_END("\x60\xEA\0\0", 4);

// An LHA level-0 header, its checksum right or wrong, and the data.
std::string lhaMember(const std::string& method, const std::string& data, bool rightSum = true) {
    std::string body =
        method + le32(data.size()) + le32(data.size()) + le32(0) + '\x20' + '\0' + '\x01' + 'A' + le16(0);
    unsigned sum = 0;
    for (unsigned char c : body) sum += c;
    if (!rightSum) ++sum;
    return std::string(1, static_cast<char>(body.size())) + static_cast<char>(sum & 0xFF) + body + data;
}
std::string lhaHeader(bool rightSum) { return lhaMember("-lh5-", "", rightSum); }

// One ARC member header: method, name, packed and unpacked sizes, then data.
std::string arcMember(unsigned method, const std::string& name, const std::string& data, unsigned long unpacked) {
    std::string header = "\x1A" + std::string(1, static_cast<char>(method)) + padded(name, 13) + le32(data.size()) +
                         le16(0) + le16(0) + le16(0);
    if (method != 1) header += le32(unpacked);
    return header + data;
}
const std::string ARC_END("\x1A\0", 2);

struct KindCase {
    const char* label;
    std::string bytes;
    ArchiveFound expected;
};

TEST(ArchiveKind, ToldByTheirBytes) {
    const std::string ha = "HA" + le16(1) + '\x22' + le32(4) + le32(4) + std::string(8, '\0');
    const KindCase cases[] = {
        {"zip", "PK\x03\x04" + std::string(26, '\0'), {ArchiveKind::Zip, 0}},
        {"empty zip", "PK\x05\x06" + std::string(18, '\0'), {ArchiveKind::Zip, 0}},
        {"arj", arjHeader(true), {ArchiveKind::Arj, 0}},
        {"lha", lhaHeader(true), {ArchiveKind::Lha, 0}},
        {"lzs", padded(std::string("\x16\x00-lzs-", 7), 22), {ArchiveKind::Lha, 0}},
        {"7-zip", "7z\xBC\xAF\x27\x1C\x00\x04", {ArchiveKind::SevenZip, 0}},
        {"rar", "Rar!\x1A\x07\x00", {ArchiveKind::Rar, 0}},
        {"gzip", "\x1F\x8B\x08\x00", {ArchiveKind::Gzip, 0}},
        {"bzip2", "BZh91AY&SY", {ArchiveKind::Bzip2, 0}},
        {"cab", std::string("MSCF\0\0\0\0", 8) + "xxxx", {ArchiveKind::Cab, 0}},
        {"tar", padded("EICAR.COM", 257) + "ustar  " + std::string(300, '\0'), {ArchiveKind::Tar, 0}},
        {"zoo",
         padded("ZOO 2.10 Archive.\x1A", 20) + "\xDC\xA7\xC4\xFD" + std::string(10, '\0'),
         {ArchiveKind::Zoo, 0}},
        {"sqz", "HLSQZ1" + std::string(10, '\0'), {ArchiveKind::Sqz, 0}},
        {"ha", ha, {ArchiveKind::Ha, 0}},
        {"arc", arcMember(2, "EICAR.COM", "data", 4) + ARC_END, {ArchiveKind::Arc, 0}},
        {"pak", arcMember(11, "EICAR.COM", "data", 9) + ARC_END, {ArchiveKind::Arc, 0}},
        {"arj sfx", dosProgram() + arjHeader(true), {ArchiveKind::Arj, 576}},
        {"lha sfx", dosProgram() + lhaHeader(true), {ArchiveKind::Lha, 576}},
        {"pksfx", dosProgram() + "PK\x03\x04" + std::string(26, '\0'), {ArchiveKind::Zip, 576}},
        {"arj behind junk", "junk in front" + arjHeader(true), {ArchiveKind::Arj, 13}},
        {"lha behind junk", "junk in front" + lhaHeader(true), {ArchiveKind::Lha, 13}},
        {"text naming -lh5- (no level byte fits)", "use -lh5- for the best packing, -lh0- to store", {}},
        {"zip behind junk: the engine's own", "junk in front" + std::string("PK\x03\x04") + std::string(26, '\0'), {}},
        // Near misses: each is ordinary data.
        {"text", "Hello, world.\r\n", {}},
        {"empty", "", {}},
        {"text starting HA", "HAHA hello world, a joke", {}},
        {"BZh without a level", "BZhx", {}},
        {"ARC mark, unknown method", arcMember(40, "EICAR.COM", "data", 4), {}},
        {"ARC mark, name of controls", arcMember(2, "\x01\x02", "data", 4), {}},
        {"ARC mark, name not ended", arcMember(2, "ABCDEFGHIJKLM", "data", 4), {}},
        {"program with a wrong ARJ CRC", dosProgram() + arjHeader(false), {}},
        {"program with a wrong LHA sum", dosProgram() + lhaHeader(false), {}},
        {"program alone", dosProgram(), {}},
    };
    for (const auto& test : cases) {
        const ArchiveFound found = scan::identifyArchive(bytesOf(test.bytes));
        EXPECT_EQ(found.kind, test.expected.kind) << test.label << ": " << scan::archiveKindName(found.kind);
        EXPECT_EQ(found.offset, test.expected.offset) << test.label;
    }
}

// A v7 tar header: a name, octal fields, the checksum over all of it.
std::string v7TarHeader(bool rightSum) {
    std::string header = padded("EICAR.COM", 100) + padded("0000644", 8) + padded("0000000", 8) + padded("0000000", 8) +
                         padded("00000000104", 12) + padded("00000000000", 12) + std::string(8, ' ') + '0';
    header.resize(512, '\0');
    unsigned sum = 0;
    for (unsigned char c : header) sum += c;
    char field[8];
    std::snprintf(field, sizeof field, "%06o", sum + (rightSum ? 0 : 1));
    header.replace(148, 7, std::string(field, 6) + '\0');
    return header;
}

// The other kinds libarchive reads, and their near misses.
TEST(ArchiveKind, UnpackedKindsToldByTheirBytes) {
    const std::string skippable = "\x50\x2A\x4D\x18" + le32(3) + "abc";
    // printf 'hello hello hello\n' | lzma -c
    const std::string lzmaOfText(
        "\x5D\x00\x00\x80\x00\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x00\x34\x19\x49\xEE\x8D\xE9"
        "\x4F\x7E\x21\xB6\x20\xB7\xFF\xFF\xBA\x34\x00\x00",
        32);
    std::string binaryCpio = "\xC7\x71" + std::string(18, '\0') + le16(10) + le32(0) + "EICAR.COM" + '\0';
    const KindCase cases[] = {
        {"xz",
         std::string("\xFD"
                     "7zXZ\0\0\x04",
                     8),
         {ArchiveKind::Xz, 0}},
        {"lzip", "LZIP\x01\x0C", {ArchiveKind::Lzip, 0}},
        {"compress", "\x1F\x9D\x90", {ArchiveKind::Compress, 0}},
        {"zstd", "\x28\xB5\x2F\xFD\x04\x00", {ArchiveKind::Zstd, 0}},
        {"zstd after a skippable frame", skippable + "\x28\xB5\x2F\xFD\x04\x00", {ArchiveKind::Zstd, 0}},
        {"a skippable frame alone", skippable, {ArchiveKind::Zstd, 0}},
        // 8 + the size said is 0 or 4 in 32 bits: the look must still move on.
        {"a skippable frame said to be 4 GiB less 8",
         "\x50\x2A\x4D\x18" + le32(0xFFFFFFF8u) + std::string(16, '\0'),
         {ArchiveKind::Zstd, 0}},
        {"skippable frames said to be 4 GiB less 4",
         "\x52\x2A\x4D\x18" + le32(0xFFFFFFFCu) + "\x52\x2A\x4D\x18" + le32(0xFFFFFFFCu),
         {ArchiveKind::Zstd, 0}},
        {"lz4", "\x04\x22\x4D\x18\x64\x40", {ArchiveKind::Lz4, 0}},
        {"lz4 after a skippable frame", skippable + "\x04\x22\x4D\x18\x64\x40", {ArchiveKind::Lz4, 0}},
        {"lz4 legacy", "\x02\x21\x4C\x18\x10\x00", {ArchiveKind::Lz4, 0}},
        {"cpio newc", "070701" + std::string(100, '0'), {ArchiveKind::Cpio, 0}},
        {"cpio crc", "070702" + std::string(100, '0'), {ArchiveKind::Cpio, 0}},
        {"cpio odc", "070707" + std::string(70, '0'), {ArchiveKind::Cpio, 0}},
        {"cpio binary", binaryCpio, {ArchiveKind::Cpio, 0}},
        {"ar", "!<arch>\ndebian-binary   ", {ArchiveKind::Ar, 0}},
        {"xar", "xar!\x00\x1C", {ArchiveKind::Xar, 0}},
        {"iso 9660", std::string(32769, '\0') + "CD001\x01", {ArchiveKind::Iso9660, 0}},
        {"v7 tar", v7TarHeader(true) + std::string(1024, '\0'), {ArchiveKind::Tar, 0}},
        {"lzma", lzmaOfText, {ArchiveKind::Lzma, 0}},
        // Near misses.
        {"v7 tar, wrong checksum", v7TarHeader(false) + std::string(1024, '\0'), {}},
        {"binary cpio magic, name not ended",
         "\xC7\x71" + std::string(18, '\0') + le16(10) + le32(0) + "EICAR.COMX",
         {}},
        {"lzma header, range coder not at 0", lzmaOfText.substr(0, 13) + '\x01' + lzmaOfText.substr(14), {}},
        {"lzma header, nothing decoded", std::string(13, '\0') + std::string(40, '\0'), {}},
        {"text", "the quick brown fox jumps over the lazy dog, twice over and once more", {}},
        {"zeros", std::string(70000, '\0'), {}},
    };
    for (const auto& test : cases) {
        const ArchiveFound found = scan::identifyArchive(bytesOf(test.bytes));
        EXPECT_EQ(found.kind, test.expected.kind) << test.label << ": " << scan::archiveKindName(found.kind);
        EXPECT_EQ(found.offset, test.expected.offset) << test.label;
    }
}

// A one-member ZIP: the local header's method and flags, then the
// directory's (the same unless told), then the end record.
std::string zipWith(unsigned method, unsigned flags, int directoryMethod = -1, bool withDirectory = true) {
    const std::string local = "PK\x03\x04" + le16(20) + le16(flags) + le16(method) + le32(0) + le32(0) + le32(1) +
                              le32(1) + le16(1) + le16(0) + "A" + "x";
    const unsigned listed = directoryMethod < 0 ? method : static_cast<unsigned>(directoryMethod);
    const std::string central = "PK\x01\x02" + le16(20) + le16(20) + le16(flags) + le16(listed) + le32(0) + le32(0) +
                                le32(1) + le32(1) + le16(1) + le16(0) + le16(0) + le16(0) + le16(0) + le32(0) +
                                le32(0) + "A";
    const std::string end =
        "PK\x05\x06" + le16(0) + le16(0) + le16(1) + le16(1) + le32(central.size()) + le32(local.size()) + le16(0);
    return withDirectory ? local + central + end : local;
}

TEST(ZipParts, WhatTheEngineWouldPassOverIsNamed) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {zipWith(0, 0), std::nullopt},
        {zipWith(8, 0), std::nullopt},
        {zipWith(9, 0), std::nullopt},
        {zipWith(12, 0), std::nullopt},
        {zipWith(8, 1), "encrypted"},
        {zipWith(98, 0), "compression method 98 cannot be read"},             // PPMd
        {zipWith(14, 0), "compression method 14 cannot be read"},             // LZMA
        {zipWith(2, 0), "compression method 2 cannot be read"},               // reduced
        {zipWith(1, 0), "compression method 1 cannot be read"},               // shrunk
        {zipWith(98, 0, 8), "compression method 98 cannot be read"},          // the directory hides it
        {zipWith(8, 0, 95), "compression method 95 cannot be read"},          // the local header hides it
        {zipWith(93, 0, -1, false), "compression method 93 cannot be read"},  // no directory
        {zipWith(8, 0, -1, false), std::nullopt},
        {zipWith(8, 0).replace(zipWith(8, 0).size() - 18, 2, le16(1)), "split over several volumes"},
        {"PK\x03\x04", std::nullopt},  // too short to say anything
    };
    for (const auto& [zip, reason] : cases)
        EXPECT_EQ(scan::zipUnreadablePart(bytesOf(zip)), reason) << reason.value_or("readable");
}

TEST(ArjAndLhaParts, WhatTheEngineWouldPassOverIsNamed) {
    const std::string main = arjHeader(true);
    const std::pair<std::string, std::optional<std::string>> arj[] = {
        {main + arjMember(0, 1, "data") + ARJ_END, std::nullopt},
        {main + arjMember(0, 4, "data") + arjMember(0, 0, "more") + ARJ_END, std::nullopt},
        {main + arjMember(0x01, 1, "data") + ARJ_END, "encrypted"},                         // garbled
        {main + arjMember(0, 1, "data") + arjMember(0x11, 1, "x") + ARJ_END, "encrypted"},  // the second member
        {main + arjMember(0, 7, "data") + ARJ_END, "compression method 7 cannot be read"},
        {main + arjMember(0x04, 1, "data") + ARJ_END, "split over several volumes"},
        {main + arjMember(0x08, 1, "data") + ARJ_END, "split over several volumes"},
        {arjHeader(false) + arjMember(0x01, 1, "data"), std::nullopt},  // not ARJ at all
    };
    for (const auto& [archive, reason] : arj) EXPECT_EQ(scan::arjUnreadablePart(bytesOf(archive)), reason) << "ARJ";
    const std::pair<std::string, std::optional<std::string>> lha[] = {
        {lhaMember("-lh5-", "data") + std::string(1, '\0'), std::nullopt},
        {lhaMember("-lh0-", "data") + lhaMember("-lh7-", "data") + std::string(1, '\0'), std::nullopt},
        {lhaMember("-lh2-", "data"), "compression method -lh2- cannot be read"},
        {lhaMember("-lh5-", "data") + lhaMember("-pm2-", "data"),
         std::nullopt},  // -pm- is not LHA's mark: the walk stops
        {lhaMember("-lh5-", "data") + lhaMember("-lh8-", "data"), "compression method -lh8- cannot be read"},
        {lhaMember("-lz\x1B-", "data"), "compression method -lz?- cannot be read"},
        {lhaMember("-lh5-", "data") + lhaMember("-lh0-", "data", false) + std::string(1, '\0'), "damaged LHA header"},
        {lhaMember("-lh0-", "data", false), "damaged LHA header"},
    };
    for (const auto& [archive, reason] : lha) EXPECT_EQ(scan::lhaUnreadablePart(bytesOf(archive)), reason) << "LHA";
    // In a self-extractor, from where the archive starts.
    const std::string sfx = dosProgram() + main + arjMember(0x01, 1, "data") + ARJ_END;
    EXPECT_EQ(scan::unreadablePart(bytesOf(sfx), scan::identifyArchive(bytesOf(sfx))), "encrypted");
}

TEST(ArcListing, WalksTheHeadersToTheEnd) {
    using scan::ArcListing;
    const std::string two = arcMember(2, "A.TXT", "abc", 3) + arcMember(8, "B.COM", "12345", 100);
    const std::pair<std::string, std::optional<ArcListing>> cases[] = {
        {two + ARC_END, ArcListing{2, 103, false}},
        {two, ArcListing{2, 103, false}},                                           // ends with the file, no end mark
        {arcMember(1, "OLD.TXT", "stored", 0) + ARC_END, ArcListing{1, 6, false}},  // the old short header
        {two + ARC_END + "trailing junk", ArcListing{2, 103, false}},
        {two.substr(0, two.size() - 1), ArcListing{1, 3, true}},  // cut in the data
        {two + "garbage", ArcListing{2, 103, true}},              // leads nowhere
        {two + "\x1A", ArcListing{2, 103, true}},                 // a header cut short
        {ARC_END, std::nullopt},                                  // no member
        {arcMember(2, "A.TXT", "abc", 3).substr(0, 20), std::nullopt},
    };
    for (const auto& [arc, listing] : cases) EXPECT_EQ(scan::readArcListing(bytesOf(arc)), listing) << arc.size();
}

TEST(ScanLimits, SettingsRaiseOrLowerTheDefaults) {
    using Settings = std::map<std::string, std::string>;
    auto limitsFrom = [](const Settings& settings) {
        return scan::limitsFromSettings([&](const char* name) -> const char* {
            const auto found = settings.find(name);
            return found == settings.end() ? nullptr : found->second.c_str();
        });
    };
    const scan::ScanLimits defaults;
    EXPECT_EQ(*limitsFrom({}).value, defaults);
    EXPECT_EQ(*limitsFrom({{scan::MAX_FILESIZE_SETTING, ""}}).value, defaults);
    const auto raised = limitsFrom({{scan::MAX_FILESIZE_SETTING, "1G"},
                                    {scan::MAX_SCANSIZE_SETTING, "2g"},
                                    {scan::MAX_FILES_SETTING, "20000"},
                                    {scan::MAX_RECURSION_SETTING, "30"}});
    ASSERT_TRUE(raised) << raised.error;
    EXPECT_EQ(*raised.value, (scan::ScanLimits{1ull << 30, 2ull << 30, 20000, 30}));
    EXPECT_EQ(limitsFrom({{scan::MAX_FILESIZE_SETTING, "64k"}}).value->maxFileSize, 65536u);
    EXPECT_EQ(limitsFrom({{scan::MAX_FILESIZE_SETTING, "1000"}}).value->maxFileSize, 1000u);

    const std::pair<const char*, const char*> refused[] = {
        {scan::MAX_FILESIZE_SETTING, "0"},   {scan::MAX_FILESIZE_SETTING, "3G"},
        {scan::MAX_FILESIZE_SETTING, "10X"}, {scan::MAX_FILESIZE_SETTING, "-1"},
        {scan::MAX_FILESIZE_SETTING, "M"},   {scan::MAX_SCANSIZE_SETTING, "99999999999999999999"},
        {scan::MAX_FILES_SETTING, "10k"},    {scan::MAX_RECURSION_SETTING, "101"},
        {scan::MAX_RECURSION_SETTING, " 5"}, {scan::MAX_FILESIZE_SETTING, "16777216T"},
    };
    for (const auto& [name, value] : refused) {
        const auto limits = limitsFrom({{name, value}});
        EXPECT_FALSE(limits) << name << "=" << value;
        EXPECT_NE(limits.error.find(name), std::string::npos) << limits.error;
    }
}

TEST(NotScannedReason, HeuristicNamesOfWhatTheEngineCouldNotLookInto) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"Heuristics.Encrypted.Zip", "encrypted"},
        {"Heuristics.Encrypted.RAR", "encrypted"},
        {"Heuristics.Encrypted.PDF", "encrypted"},
        {"Heuristics.Limits.Exceeded.MaxFileSize", "over the file size limit"},
        {"Heuristics.Limits.Exceeded.MaxScanSize", "over the scan size limit"},
        {"Heuristics.Limits.Exceeded.MaxFiles", "over the file count limit"},
        {"Heuristics.Limits.Exceeded.MaxRecursion", "over the recursion limit"},
        {"Heuristics.Limits.Exceeded.MaxScanTime", "over the scan time limit"},
        {"Heuristics.Limits.Exceeded.EmailHeaders", "over the engine's limit EmailHeaders"},
        {"Heuristics.Zip.OverlappingFiles", std::nullopt},  // a finding
        {"Win.Test.EICAR_HDB-1", std::nullopt},
        {"Heuristics.Encrypte", std::nullopt},
    };
    for (const auto& [signature, reason] : cases) EXPECT_EQ(scan::notScannedReason(signature), reason) << signature;
}

TEST(Verdicts, AFindingWinsThenWhatWasNotScanned) {
    const Verdict clean = Verdict::clean(), found = Verdict::found("X"), first = Verdict::notScanned("first"),
                  second = Verdict::notScanned("second");
    const std::tuple<Verdict, Verdict, Verdict> cases[] = {
        {clean, clean, clean}, {clean, found, found},  {found, clean, found},
        {first, found, found}, {found, first, found},  {clean, first, first},
        {first, clean, first}, {first, second, first}, {found, Verdict::found("Y"), found},
    };
    for (const auto& [a, b, combined] : cases) EXPECT_EQ(scan::combine(a, b), combined) << a.detail << "+" << b.detail;
}

TEST(LayerInspection, KindsTheEngineCannotOpenAreNotScannedInsideOthers) {
    const scan::ScanLimits limits{1000, 4000, 10, 3};
    const std::string zoo = padded("ZOO 2.10 Archive.\x1A", 20) + "\xDC\xA7\xC4\xFD" + std::string(10, '\0');
    const std::string rar = "Rar!\x1A\x07\x00";
    const std::string lhaSfx = dosProgram() + lhaHeader(true);
    const std::string arjSfx = dosProgram() + arjHeader(true);
    struct {
        const char* label;
        std::string layer;
        std::uint32_t depth;
        bool rar;
        std::optional<std::string> reason;
    } const cases[] = {
        {"zoo inside", zoo, 1, false, "archive kind ZOO cannot be opened"},
        {"zoo itself: the caller's", zoo, 0, false, std::nullopt},
        {"arc inside", arcMember(2, "A", "x", 1) + ARC_END, 2, false, "archive kind ARC cannot be opened"},
        {"rar without unrar", rar, 1, false, "archive kind RAR cannot be opened"},
        {"rar with unrar", rar, 1, true, std::nullopt},
        {"lha sfx inside", lhaSfx, 1, false, "archive kind LHA (embedded) cannot be opened"},
        {"lha behind junk inside", "junk" + lhaHeader(true), 1, false, "archive kind LHA (embedded) cannot be opened"},
        {"arj sfx inside", arjSfx, 1, false, std::nullopt},
        {"member at the size limit", std::string(1000, 'x'), 1, false, "over the file size limit"},
        {"member under it", std::string(999, 'x'), 1, false, std::nullopt},
        {"file itself at the limit: the engine's", std::string(1000, 'x'), 0, false, std::nullopt},
        {"zip with ppmd itself", zipWith(98, 0), 0, false, "compression method 98 cannot be read"},
        {"zip with ppmd inside", zipWith(98, 0), 4, false, "compression method 98 cannot be read"},
        {"plain zip inside", zipWith(8, 0), 1, false, std::nullopt},
    };
    for (const auto& test : cases)
        EXPECT_EQ(scan::layerNotScanned(bytesOf(test.layer), test.depth, limits, test.rar), test.reason) << test.label;
}

}  // namespace

// RAR 4 blocks: CRC-16, type, flags, size, then (flag 0x8000) the data's size.
std::string rar4Block(unsigned type, const std::string& name, const std::string& data) {
    std::string header = le16(0) + static_cast<char>(type) + le16(0x8000) + le16(32 + name.size()) + le32(data.size()) +
                         le32(data.size()) + std::string(11, '\0') + le16(name.size()) + le32(0) + name;
    return header + data;
}

TEST(ArchiveKind, RarPartsLibarchivePassesOver) {
    const std::string mark("Rar!\x1A\x07\x00", 7);
    const std::string main = le16(0) + '\x73' + le16(0) + le16(13) + std::string(6, '\0');
    const std::string end = le16(0) + '\x7B' + le16(0) + le16(7);
    const std::string file = rar4Block(0x74, "README.TXT", "clean text");
    const std::string stream = "an NTFS stream in the RAR archive cannot be read";
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {mark + main + file + end, std::nullopt},
        {mark + main + file + rar4Block(0x7A, "CMT", "a comment") + end, std::nullopt},
        {mark + main + file + rar4Block(0x7A, "STM", "hidden") + end, stream},
        {mark + main + rar4Block(0x77, "", "old") + file + end, "an old RAR sub-block cannot be read"},
        {mark + main.substr(0, 5), std::nullopt},  // cut short: libarchive's to judge
    };
    for (const auto& [bytes, expected] : cases) EXPECT_EQ(scan::rarUnreadablePart(bytesOf(bytes)), expected);
}
