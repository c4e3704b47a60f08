// SCAN.EXE over archives and compressed streams of other kinds, made by the
// real writers: each is unpacked as its extractors read it, so what GNU tar,
// bsdtar, Python or a stream tool would hand a downloader is what is
// scanned, and whatever cannot be read so does not pass.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "scan_support.h"

namespace {

namespace fs = std::filesystem;
using namespace scan_test;

bool installed(const char* program) {
    return runProcess({"/bin/sh", "-c", std::string("command -v ") + program}, {}).status == 0;
}

// A tar header's checksum after a change, as the writers compute it.
void resum(std::string& tar, std::size_t header) {
    std::fill_n(tar.begin() + static_cast<long>(header) + 148, 8, ' ');
    unsigned sum = 0;
    for (std::size_t i = 0; i < 512; ++i) sum += static_cast<unsigned char>(tar[header + i]);
    char field[8];
    std::snprintf(field, sizeof field, "%06o", sum);
    std::copy_n(field, 7, tar.begin() + static_cast<long>(header) + 148);
}

// The headers of the regular members, in order.
std::vector<std::size_t> memberHeaders(const std::string& tar) {
    std::vector<std::size_t> headers;
    for (std::size_t at = 0; at + 512 <= tar.size() && tar.find_first_not_of('\0', at) < at + 512;) {
        const std::size_t size = std::stoull(tar.substr(at + 124, 11), nullptr, 8);
        if (tar[at + 156] == '0' || tar[at + 156] == '\0') headers.push_back(at);
        at += 512 + (size + 511) / 512 * 512;
    }
    return headers;
}

// A member named only by a GNU long-name or PAX path record: the ustar name
// left empty, which GNU tar and libarchive fill from the record.
std::string withBlankNames(std::string tar) {
    for (const std::size_t header : memberHeaders(tar)) {
        std::fill_n(tar.begin() + static_cast<long>(header), 100, '\0');
        resum(tar, header);
    }
    return tar;
}

// The size field in GNU base-256, as GNU tar reads it for any size.
std::string withBase256Sizes(std::string tar) {
    for (const std::size_t header : memberHeaders(tar)) {
        const std::uint64_t size = std::stoull(tar.substr(header + 124, 11), nullptr, 8);
        tar[header + 124] = '\x80';
        for (int i = 0; i < 11; ++i) {
            const int shift = 8 * (10 - i);
            tar[header + 125 + i] = static_cast<char>(shift < 64 ? size >> shift : 0);
        }
        resum(tar, header);
    }
    return tar;
}

// The first member made a character device, its data kept: cpio readers
// still carry it (in every header format: newc, crc, odc, binary).
std::string asDevice(std::string cpio) {
    constexpr unsigned DEVICE = 020000;
    const auto retype = [](unsigned mode) { return (mode & 07777) | DEVICE; };
    char field[16];
    if (cpio.starts_with("070701") || cpio.starts_with("070702")) {
        std::snprintf(field, sizeof field, "%08X", retype(std::stoul(cpio.substr(14, 8), nullptr, 16)));
        cpio.replace(14, 8, field);
    } else if (cpio.starts_with("070707")) {
        std::snprintf(field, sizeof field, "%06o", retype(std::stoul(cpio.substr(18, 6), nullptr, 8)));
        cpio.replace(18, 6, field);
    } else {
        const unsigned mode = retype(static_cast<unsigned char>(cpio[6]) | static_cast<unsigned char>(cpio[7]) << 8);
        cpio[6] = static_cast<char>(mode & 0xFF);
        cpio[7] = static_cast<char>(mode >> 8);
    }
    return cpio;
}

// RAR 5 written block by block as WinRAR writes them (no writer in Debian):
// a stored file, and a service block, which WinRAR names STM for an NTFS
// alternate stream it restores beside the file.
std::string varInt(std::uint64_t value) {
    std::string bytes;
    do {
        const auto low = static_cast<unsigned char>(value & 0x7F);
        value >>= 7;
        bytes += static_cast<char>(value != 0 ? low | 0x80 : low);
    } while (value != 0);
    return bytes;
}

std::string le32(std::uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
    return bytes;
}

std::uint32_t crc32Of(const std::string& bytes) {
    return static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::string rar5Block(unsigned type, const std::string& body, const std::string& data = {}) {
    constexpr unsigned HAS_DATA = 2;
    const std::string fields =
        varInt(type) + varInt(data.empty() ? 0 : HAS_DATA) + (data.empty() ? "" : varInt(data.size())) + body;
    const std::string header = varInt(fields.size()) + fields;
    return le32(crc32Of(header)) + header + data;
}

std::string rar5File(const std::string& name, const std::string& data, bool service = false) {
    constexpr unsigned FILE = 2, SERVICE = 3, HAS_CRC = 4, UNIX = 1;
    const std::string body = varInt(HAS_CRC) + varInt(data.size()) + varInt(0644) + le32(crc32Of(data)) + varInt(0) +
                             varInt(UNIX) + varInt(name.size()) + name;
    return rar5Block(service ? SERVICE : FILE, body, data);
}

std::string rar5(const std::string& blocks) {
    constexpr unsigned MAIN = 1, END = 5;
    return std::string("Rar!\x1A\x07\x01\x00", 8) + rar5Block(MAIN, varInt(0)) + blocks + rar5Block(END, varInt(0));
}

class UnpackedKinds : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* folder : {"work", "temporary", "virus", "clean"}) fs::create_directory(root_.path() / folder);
        writeSources(root_.path() / "virus", eicar() + "\r\n" + prose());
        writeSources(root_.path() / "clean", prose());
    }

    fs::path work() const { return root_.path() / "work"; }
    fs::path temporary() const { return root_.path() / "temporary"; }
    fs::path sources(bool infected) const { return root_.path() / (infected ? "virus" : "clean"); }

    // EICAR.COM, SPARSE.COM (the member at its start, a hole, more text)
    // and a member under a path of over 1,000 bytes.
    static void writeSources(const fs::path& folder, const std::string& member) {
        writeFile(folder / "EICAR.COM", member);
        {
            std::ofstream sparse(folder / "SPARSE.COM", std::ios::binary);
            sparse << member;
            sparse.seekp(1 << 20);
            sparse << prose();
        }
        fs::path deep = folder;
        for (int i = 0; i < 5; ++i) deep /= std::string(200, 'D');
        fs::create_directories(deep);
        writeFile(deep / "EICAR.COM", member);
        writeFile(folder / "R", std::string(300000, '\0') + prose());
    }

    // Runs a writer's script in the sources, which leaves OUT in the work folder.
    std::string made(const std::string& script, bool infected) const {
        const fs::path out = work() / "made";
        const ProcessResult result =
            runProcess({"/bin/sh", "-c", script}, {sources(infected), {{"OUT", out.string()}}, false});
        EXPECT_EQ(result.status, 0) << script << result.err;
        std::string bytes = readFile(out);
        fs::remove(out);
        return bytes;
    }

    ProcessResult scan() const {
        return runScanner(work(), {{"KARVEN_SIGNATURES", TEST_SIGNATURES.string()}, {"TMPDIR", temporary().string()}});
    }

    void clearWork() const {
        fs::remove_all(work());
        fs::create_directory(work());
    }

private:
    TemporaryDirectory root_;
};

const std::string DEEP = "$(find D* -name EICAR.COM)";
// A tar cut in two where EICAR.COM's data starts, each part a stream (gzip
// member, zstd frame, xz stream) of its own, as parallel compressors write:
// head -c "$S" T is the first part, tail -c +"$((S+1))" T the second.
const std::string SPLIT = "rm -f T; tar -cf T R EICAR.COM && S=$(( 1024 + ($(stat -c %s R) + 511) / 512 * 512 )) && ";

struct Writer {
    const char* label;
    std::vector<const char*> tools;
    std::string script;
    std::string (*change)(std::string) = nullptr;
};

// Each passed with 0 before: libclamav read less of it than the extractors.
const Writer WRITERS[] = {
    {"GNU tar, PAX 1.0 sparse", {"tar"}, "tar --format=pax --sparse --sparse-version=1.0 -cf \"$OUT\" SPARSE.COM"},
    {"GNU tar, GNU long name only", {"tar"}, "tar --format=gnu -cf \"$OUT\" " + DEEP, withBlankNames},
    {"GNU tar, PAX path only", {"tar"}, "tar --format=pax -cf \"$OUT\" " + DEEP, withBlankNames},
    {"Python, PAX path only",
     {"python3"},
     "python3 -c 'import sys,tarfile,glob; t=tarfile.open(sys.argv[1],\"w\",format=tarfile.PAX_FORMAT); "
     "t.add(glob.glob(\"D*/*/*/*/*/EICAR.COM\")[0]); t.close()' \"$OUT\"",
     withBlankNames},
    {"GNU tar, base-256 size", {"tar"}, "tar --format=gnu -cf \"$OUT\" EICAR.COM", withBase256Sizes},
    {"bsdtar, base-256 size", {"bsdtar"}, "bsdtar --format=ustar -cf \"$OUT\" EICAR.COM", withBase256Sizes},
    {"pbzip2, many streams", {"tar", "pbzip2"}, "tar -cf - R EICAR.COM | pbzip2 -c -b1 > \"$OUT\""},
    {"tar in gzip, two members",
     {"tar", "gzip"},
     SPLIT + "(head -c $S T | gzip -c; tail -c +$((S+1)) T | gzip -c) > \"$OUT\""},
    {"compress (.Z)", {"compress"}, "compress -c EICAR.COM > \"$OUT\""},
    {"tar in compress", {"tar", "compress"}, "tar -cf - EICAR.COM | compress -c > \"$OUT\""},
    {"tar in lzma", {"tar", "lzma"}, "tar -cf - EICAR.COM | lzma -c > \"$OUT\""},
    {"tar in zstd, two frames",
     {"tar", "zstd"},
     SPLIT + "(head -c $S T | zstd -q -c; tail -c +$((S+1)) T | zstd -q -c) > \"$OUT\""},
    {"tar in lz4", {"tar", "lz4"}, "tar -cf - EICAR.COM | lz4 -q -c > \"$OUT\""},
    {"tar in lzip", {"tar", "lzip"}, "tar -cf - EICAR.COM | lzip -c > \"$OUT\""},
    {"cpio newc, a device with data", {"cpio"}, "echo EICAR.COM | cpio -o -H newc > \"$OUT\"", asDevice},
    {"cpio crc, a device with data", {"cpio"}, "echo EICAR.COM | cpio -o -H crc > \"$OUT\"", asDevice},
    {"cpio odc, a device with data", {"cpio"}, "echo EICAR.COM | cpio -o -H odc > \"$OUT\"", asDevice},
    {"cpio binary, a device with data", {"cpio"}, "echo EICAR.COM | cpio -o -H bin > \"$OUT\"", asDevice},
    {"ISO 9660, zisofs",
     {"xorriso"},
     "xorriso -outdev \"$OUT\" -zisofs level=9 -map EICAR.COM /EICAR.COM -set_filter_r --zisofs / -- -commit"},
    {"ar", {"ar"}, "ar rc \"$OUT\" EICAR.COM"},
    {"CAB, MSZIP", {"gcab"}, "gcab -c -z \"$OUT\" EICAR.COM"},
    // One file, two kinds: 7-Zip reads the ISO, GNU tar the tar in its system area.
    {"an ISO holding EICAR, a clean tar in its system area",
     {"tar", "xorriso"},
     "echo clean > R.TXT && tar -cf S.TAR R.TXT && mkdir D && cp EICAR.COM D/ && "
     "xorriso -as mkisofs -quiet -R -G S.TAR -o \"$OUT\" D 2>/dev/null; rm -rf R.TXT S.TAR D"},
    {"a tar holding EICAR in the system area of a clean ISO",
     {"tar", "xorriso"},
     "tar -cf S.TAR EICAR.COM && mkdir D && echo clean > D/R.TXT && "
     "xorriso -as mkisofs -quiet -R -G S.TAR -o \"$OUT\" D 2>/dev/null; rm -rf S.TAR D"},
    {"xz, two streams", {"tar", "xz"}, SPLIT + "(head -c $S T | xz -c; tail -c +$((S+1)) T | xz -c) > \"$OUT\""},
};

TEST_F(UnpackedKinds, WhatTheExtractorsWriteIsScanned) {
    for (const Writer& writer : WRITERS) {
        bool missing = false;
        for (const char* tool : writer.tools) missing = missing || !installed(tool);
        if (missing) {
            ADD_FAILURE() << writer.label << ": a writer is not installed (scripts/setup-debian)";
            continue;
        }
        for (const bool infected : {true, false}) {
            clearWork();
            std::string upload = made(writer.script, infected);
            if (writer.change != nullptr) upload = writer.change(std::move(upload));
            writeFile(work() / "UPLOAD.DAT", upload);
            const ProcessResult result = scan();
            EXPECT_EQ(result.out, infected ? "UPLOAD.DAT" + FOUND + summary(1, 1, 0) : summary(1, 0, 0))
                << writer.label << result.err;
            EXPECT_EQ(result.status, infected ? 1 : 0) << writer.label;
        }
    }
    EXPECT_TRUE(fs::is_empty(temporary())) << "a temporary file was left behind";
}

// Inside a ZIP, ARJ or LHA, which libclamav reads itself, a layer of the
// other kinds is read again whole, at any depth.
TEST_F(UnpackedKinds, LayersInsideWhatTheEngineReadsAreReadWhole) {
    const std::string multiStream = SPLIT + "(head -c $S T | bzip2 -c; tail -c +$((S+1)) T | bzip2 -c) > I.TBZ && ";
    const Writer cases[] = {
        {"a bzip2 of two streams in a ZIP",
         {"zip", "bzip2"},
         multiStream + "zip -q I.ZIP I.TBZ && mv I.ZIP \"$OUT\"; rm -f I.* T"},
        {"compress in an ARJ",
         {"arj", "compress"},
         "compress -c EICAR.COM > I.Z && arj a -y -e I.ARJ I.Z >/dev/null && mv I.ARJ \"$OUT\"; rm -f I.*"},
        {"lzma in an LHA",
         {"jlha", "lzma"},
         "lzma -c EICAR.COM > I.LZM && jlha a I.LZH I.LZM >/dev/null && mv I.LZH \"$OUT\"; rm -f I.*"},
        {"a PAX 1.0 sparse tar in a ZIP in a ZIP",
         {"zip", "tar"},
         "tar --format=pax --sparse --sparse-version=1.0 -cf I.TAR SPARSE.COM && zip -q I.ZIP I.TAR && "
         "zip -q O.ZIP I.ZIP && mv O.ZIP \"$OUT\"; rm -f I.*"},
    };
    for (const Writer& writer : cases) {
        bool missing = false;
        for (const char* tool : writer.tools) missing = missing || !installed(tool);
        if (missing) {
            ADD_FAILURE() << writer.label << ": a writer is not installed (scripts/setup-debian)";
            continue;
        }
        for (const bool infected : {true, false}) {
            clearWork();
            writeFile(work() / "UPLOAD.DAT", made(writer.script, infected));
            const ProcessResult result = scan();
            EXPECT_EQ(result.out, infected ? "UPLOAD.DAT" + FOUND + summary(1, 1, 0) : summary(1, 0, 0))
                << writer.label << result.err;
            EXPECT_EQ(result.status, infected ? 1 : 0) << writer.label;
        }
    }
}

// libarchive reads RAR but passes over NTFS streams in silence: an archive
// holding one does not pass.
TEST_F(UnpackedKinds, RarStreamsLibarchivePassesOverAreNotScanned) {
    const std::string member = eicar() + "\r\n" + prose();
    struct {
        const char* name;
        std::string bytes;
        int status;
        std::string out;
    } const cases[] = {
        {"PLAIN.RAR", rar5(rar5File("README.TXT", prose())), 0, summary(1, 0, 0)},
        {"VIRUS.RAR", rar5(rar5File("EICAR.COM", member)), 1, "VIRUS.RAR" + FOUND + summary(1, 1, 0)},
        {"STREAM.RAR", rar5(rar5File("README.TXT", prose()) + rar5File("STM", member, true)), 2,
         "STREAM.RAR: not scanned, an NTFS stream in the RAR archive cannot be read\n" + summary(1, 0, 1)},
        {"CLEAN.RAR", rar5(rar5File("README.TXT", prose()) + rar5File("CMT", "a comment", true)), 0, summary(1, 0, 0)},
    };
    for (const auto& test : cases) {
        clearWork();
        writeFile(work() / test.name, test.bytes);
        const ProcessResult result = scan();
        EXPECT_EQ(result.out, test.out) << test.name << result.err;
        EXPECT_EQ(result.status, test.status) << test.name;
    }
}

// What a hostile uploader would try next: layers of every kind inside one
// another, deeper than the limit, bombs, cut streams, bytes after the end.
TEST_F(UnpackedKinds, NestedCutAndOversizedLayersNeverPassUnread) {
    struct Case {
        const char* label;
        std::string script;
        std::vector<std::pair<std::string, std::string>> settings;
        int status;
        std::string line;      // the start of the first line
        bool infected = true;  // else made of the clean sources, so that only what was not read shows
    };
    const std::string found = "UPLOAD.DAT" + FOUND;
    const Case cases[] = {
        {"tar.gz in cpio in an ISO in compress",
         "tar -czf I.TGZ EICAR.COM && echo I.TGZ | cpio -o -H newc > I.CPI && "
         "xorriso -outdev I.ISO -map I.CPI /I.CPI -- -commit && compress -c I.ISO > \"$OUT\"; rm -f I.*",
         {},
         1,
         found},
        {"tar.xz in a 7-Zip in a tar.bz2",
         "tar -cJf I.TXZ EICAR.COM && 7z a -bd -y I.7Z I.TXZ >/dev/null && tar -cjf \"$OUT\" I.7Z; rm -f I.*",
         {},
         1,
         found},
        {"a file only in an ISO's Joliet tree (what Windows shows), in compress",
         "genisoimage -quiet -J -R -hide EICAR.COM -o I.ISO EICAR.COM && compress -c I.ISO > \"$OUT\"; rm -f I.*",
         {},
         1,
         found},
        {"a file only in an ISO's primary tree (what DOS shows), in compress",
         "genisoimage -quiet -J -R -hide-joliet EICAR.COM -o I.ISO EICAR.COM && compress -c I.ISO > \"$OUT\"; rm -f "
         "I.*",
         {},
         1,
         found},
        {"an ISO with a UDF tree beside (a DVD's bridge, what Windows shows)",
         "genisoimage -quiet -udf -J -R -o \"$OUT\" EICAR.COM",
         {},
         2,
         "UPLOAD.DAT: not scanned, the UDF tree of the ISO image cannot be read",
         false},
        {"the same inside a ZIP",
         "genisoimage -quiet -udf -J -R -o I.ISO EICAR.COM && zip -q I.ZIP I.ISO && mv I.ZIP \"$OUT\"; rm -f I.*",
         {},
         2,
         "UPLOAD.DAT: not scanned, the UDF tree of the ISO image cannot be read",
         false},
        {"gzip in gzip, deeper than the limit",
         "gzip -c EICAR.COM | gzip -c | gzip -c | gzip -c > \"$OUT\"",
         {{"KARVEN_SCAN_MAX_RECURSION", "3"}},
         2,
         "UPLOAD.DAT: not scanned, over the recursion limit",
         false},
        {"infected, within the limit",
         "gzip -c EICAR.COM | gzip -c | gzip -c | gzip -c > \"$OUT\"",
         {{"KARVEN_SCAN_MAX_RECURSION", "5"}},
         1,
         found},
        {"a gzip bomb over the file size limit",
         "head -c 50000000 /dev/zero | gzip -c > \"$OUT\"",
         {{"KARVEN_SCAN_MAX_FILESIZE", "10M"}},
         2,
         "UPLOAD.DAT: not scanned, over the file size limit",
         false},
        {"a tar of bombs over the scan size limit",
         "head -c 3000000 /dev/zero > Z1 && cp Z1 Z2 && cp Z1 Z3 && tar -cjf \"$OUT\" Z1 Z2 Z3; rm -f Z?",
         {{"KARVEN_SCAN_MAX_SCANSIZE", "8M"}},
         2,
         "UPLOAD.DAT: not scanned, over the scan size limit",
         false},
        {"a tar over the file count limit",
         "for i in 1 2 3 4 5 6 7 8 9 10 11 12; do cp EICAR.COM M$i; done && tar -cf \"$OUT\" M*; rm -f M*",
         {{"KARVEN_SCAN_MAX_FILES", "10"}},
         1,
         found},
        {"the same, clean",
         "for i in 1 2 3 4 5 6 7 8 9 10 11 12; do cp EICAR.COM M$i; done && tar -cf \"$OUT\" M*; rm -f M*",
         {{"KARVEN_SCAN_MAX_FILES", "10"}},
         2,
         "UPLOAD.DAT: not scanned, over the file count limit",
         false},
        {"a cut gzip",
         "tar -cf - R EICAR.COM | gzip -c | head -c 300 > \"$OUT\"",
         {},
         2,
         "UPLOAD.DAT: not scanned, the gzip stream cannot be read",
         false},
        {"a cut bzip2",
         "tar -cf - R EICAR.COM | bzip2 -c | head -c 200 > \"$OUT\"",
         {},
         2,
         "UPLOAD.DAT: not scanned, the bzip2 stream cannot be read",
         false},
        {"a cut xz",
         "tar -cf - R EICAR.COM | xz -c | head -c 200 > \"$OUT\"",
         {},
         2,
         "UPLOAD.DAT: not scanned, the xz stream cannot be read",
         false},
        {"a cut zstd",
         "tar -cf - R EICAR.COM | zstd -q -c | head -c 200 > \"$OUT\"",
         {},
         2,
         "UPLOAD.DAT: not scanned, the zstd stream cannot be read",
         false},
        {"a cut lzma",
         "tar -cf - R EICAR.COM | lzma -c | head -c 200 > \"$OUT\"",
         {},
         2,
         "UPLOAD.DAT: not scanned, the lzma stream cannot be read",
         false},
        {"a cut tar",
         "tar -cf - R EICAR.COM | head -c 200000 > \"$OUT\"",
         {},
         2,
         "UPLOAD.DAT: not scanned, tar member R cannot be read",
         false},
        {"a tar after a tar's end (GNU tar -i reads it)",
         "tar -cf A R && tar -cf B EICAR.COM && cat A B > \"$OUT\"; rm -f A B",
         {},
         1,
         found},
        {"a file after a gzip stream's end", "gzip -c R > A && cat A EICAR.COM > \"$OUT\"; rm -f A", {}, 1, found},
        {"zeros after a tar's end",
         "tar -cf A R && head -c 100000 /dev/zero | cat A - > \"$OUT\"; rm -f A",
         {},
         0,
         summary(1, 0, 0)},
    };
    for (const Case& test : cases) {
        clearWork();
        writeFile(work() / "UPLOAD.DAT", made(test.script, test.infected));
        std::vector<std::pair<std::string, std::string>> settings = test.settings;
        settings.emplace_back("KARVEN_SIGNATURES", TEST_SIGNATURES.string());
        settings.emplace_back("TMPDIR", temporary().string());
        const ProcessResult result = runScanner(work(), std::move(settings));
        EXPECT_EQ(result.out.substr(0, test.line.size()), test.line) << test.label << "\n" << result.out << result.err;
        EXPECT_EQ(result.status, test.status) << test.label;
    }
    EXPECT_TRUE(fs::is_empty(temporary())) << "a temporary file was left behind";
}

}  // namespace
