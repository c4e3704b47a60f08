// SCAN.EXE over real archives of the DOS era, made here by Debian's tools:
// kinds told by their bytes, ARC unpacked, and every part the engine could
// not look into reported as not scanned.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "scan_support.h"
#include "seven_zip.h"

namespace {

namespace fs = std::filesystem;
using namespace scan_test;

std::string infectedMember() { return eicar() + "\r\n" + prose(); }

// A DOS program that only exits, as in front of a self-extractor's archive.
std::string dosStub() {
    std::string stub = std::string("MZ\x90\x00\x03\x00\x00\x00\x04\x00\x00\x00\xFF\xFF", 14);
    stub.resize(512, '\0');
    return stub + "\xB8\x00\x4C\xCD\x21";
}

enum class Kind { Zip, Arj, Lha, SevenZip, TarGz, Arc };

struct Archiver {
    const char* label;
    Kind kind;
    const char* extension;
    fs::path program;
};

const Archiver ARCHIVERS[] = {
    {"ZIP", Kind::Zip, ".ZIP", ZIP},
    {"ARJ", Kind::Arj, ".ARJ", ARJ_PROGRAM},
    {"LHA", Kind::Lha, ".LZH", JLHA_PROGRAM},
    {"7-Zip", Kind::SevenZip, ".7Z", SEVENZIP_PROGRAM},
    {"tar.gz", Kind::TarGz, ".TGZ", TAR_PROGRAM},
    {"ARC", Kind::Arc, ".ARC", ARC_PROGRAM},
};

class ArchiveScan : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* folder : {"work", "made", "temporary"}) fs::create_directory(root_.path() / folder);
    }

    fs::path work() const { return root_.path() / "work"; }
    fs::path made() const { return root_.path() / "made"; }
    fs::path temporary() const { return root_.path() / "temporary"; }
    fs::path root() const { return root_.path(); }

    // Makes an archive of one member in `made` and returns its path; the
    // member's name is kept, no folder stored.
    fs::path archive(const Archiver& archiver, const std::string& member, const std::string& content,
                     const std::string& name) const {
        if (!fs::exists(archiver.program)) return {};
        const fs::path source = root_.path() / "source";
        fs::remove_all(source);
        fs::create_directory(source);
        writeFile(source / member, content);
        const fs::path out = made() / name;
        const std::string program = archiver.program.string();
        std::vector<std::string> command;
        switch (archiver.kind) {
        case Kind::Zip:
            command = {program, "-q", "-j", out.string(), member};
            break;
        case Kind::Arj:
            command = {program, "a", "-y", "-e", out.string(), member};
            break;
        case Kind::Lha:
            command = {program, "a", out.string(), member};
            break;
        case Kind::SevenZip:
            command = {program, "a", "-bd", "-y", out.string(), member};
            break;
        case Kind::TarGz:
            command = {program, "-czf", out.string(), member};
            break;
        case Kind::Arc:
            command = {program, "a", out.string(), member};
            break;
        }
        const ProcessResult result = runProcess(command, {source, {}, false});
        if (result.status != 0 || !fs::exists(out)) ADD_FAILURE() << archiver.label << ": " << result.out << result.err;
        return out;
    }

    fs::path zipOf(const fs::path& inner, const std::string& name) const {
        const fs::path out = made() / name;
        EXPECT_EQ(zipFile(out, inner).status, 0);
        return out;
    }

    void upload(const fs::path& from, const std::string& name) const { fs::copy_file(from, work() / name); }
    void upload(const std::string& content, const std::string& name) const { writeFile(work() / name, content); }
    void clearWork() const {
        fs::remove_all(work());
        fs::create_directory(work());
    }

    ProcessResult scan(std::vector<std::pair<std::string, std::string>> settings = {}) const {
        settings.emplace_back("KARVEN_SIGNATURES", TEST_SIGNATURES.string());
        settings.emplace_back("TMPDIR", temporary().string());
        return runScanner(work(), std::move(settings));
    }

    void requireTools(std::initializer_list<fs::path> programs) const {
        for (const fs::path& program : programs)
            if (!fs::exists(program)) GTEST_SKIP() << program << " is not installed";
    }

private:
    TemporaryDirectory root_;
};

// Each kind infected and clean, and the infected one under a name that
// hides its kind: the scanner goes by the bytes.
TEST_F(ArchiveScan, EicarInsideEveryKindIsFoundWhateverTheName) {
    for (const Archiver& archiver : ARCHIVERS) {
        if (!fs::exists(archiver.program)) {
            ADD_FAILURE() << archiver.program << " is not installed (scripts/setup-debian)";
            continue;
        }
        clearWork();
        const std::string infected = std::string("VIRUS") + archiver.extension;
        upload(archive(archiver, "EICAR.COM", infectedMember(), std::string("virus") + archiver.extension), infected);
        upload(made() / (std::string("virus") + archiver.extension), "RENAMED.EXE");
        upload(archive(archiver, "README.TXT", prose(), std::string("clean") + archiver.extension),
               std::string("CLEAN") + archiver.extension);
        const ProcessResult result = scan();
        EXPECT_EQ(result.status, 1) << archiver.label << result.err;
        EXPECT_EQ(result.out, "RENAMED.EXE" + FOUND + infected + FOUND + summary(3, 2, 0)) << archiver.label;
        EXPECT_EQ(result.err, "") << archiver.label;

        clearWork();
        upload(made() / (std::string("clean") + archiver.extension), "CLEAN.EXE");
        const ProcessResult clean = scan();
        EXPECT_EQ(clean.status, 0) << archiver.label << clean.out << clean.err;
        EXPECT_EQ(clean.out, summary(1, 0, 0)) << archiver.label;
    }
    EXPECT_TRUE(fs::is_empty(temporary())) << "a temporary folder was left behind";
}

// A self-extractor is a DOS program with the archive after it; the
// extractors search the program for it, and so does the scanner.
TEST_F(ArchiveScan, SelfExtractingArchivesAreScannedInside) {
    for (const Archiver& archiver : ARCHIVERS) {
        if (archiver.kind != Kind::Zip && archiver.kind != Kind::Arj && archiver.kind != Kind::Lha) continue;
        if (!fs::exists(archiver.program)) continue;
        clearWork();
        const fs::path infected =
            archive(archiver, "EICAR.COM", infectedMember(), std::string("v") + archiver.extension);
        const fs::path clean = archive(archiver, "README.TXT", prose(), std::string("c") + archiver.extension);
        upload(dosStub() + readFile(infected), "VIRUS.EXE");
        upload(dosStub() + readFile(clean), "CLEAN.EXE");
        ProcessResult result = scan();
        EXPECT_EQ(result.status, 1) << archiver.label << result.err;
        EXPECT_EQ(result.out, "VIRUS.EXE" + FOUND + summary(2, 1, 0)) << archiver.label;
        if (archiver.kind == Kind::Zip) continue;  // PKUNZIP goes by the end record: the engine's own

        // ARJ and LHA find their archive behind anything put in front.
        clearWork();
        upload(std::string(3000, '\xF0') + readFile(infected), "VIRUS.DAT");
        upload(std::string(3000, '\xF0') + readFile(clean), "CLEAN.DAT");
        result = scan();
        EXPECT_EQ(result.status, 1) << archiver.label << result.err;
        EXPECT_EQ(result.out, "VIRUS.DAT" + FOUND + summary(2, 1, 0)) << archiver.label;
        if (archiver.kind != Kind::Lha || !fs::exists(ZIP)) continue;

        // Inside another archive libclamav passes over it: not scanned.
        for (const std::string& front : {dosStub(), std::string(3000, '\xF0')}) {
            clearWork();
            writeFile(made() / "INNER.EXE", front + readFile(clean));
            upload(zipOf(made() / "INNER.EXE", "outer.zip"), "OUTER.ZIP");
            fs::remove(made() / "outer.zip");
            result = scan();
            EXPECT_EQ(result.status, 2) << result.err;
            EXPECT_EQ(result.out,
                      "OUTER.ZIP: not scanned, archive kind LHA (embedded) cannot be opened\n" + summary(1, 0, 1));
        }
    }
}

// Kinds nothing here opens: the file, or the archive holding it, does not pass.
TEST_F(ArchiveScan, KindsNothingHereOpensAreNotScanned) {
    std::string zoo = "ZOO 2.10 Archive.\x1A";
    zoo.resize(20, '\0');
    zoo += "\xDC\xA7\xC4\xFD" + std::string(40, '\0');
    std::string ha = std::string("HA\x01\x00\x22\x10\x00\x00\x00\x10\x00\x00\x00", 13) + std::string(40, '\0');
    struct {
        const char* name;
        std::string content;
        const char* kind;
        const char* shown = nullptr;  // the name as printed, when it differs
    } const cases[] = {
        {"UPLOAD.ZOO", zoo, "ZOO"},
        {"UPLOAD.HA", ha, "HA"},
        {"UPLOAD.SQZ", "HLSQZ1" + std::string(40, '\0'), "SQZ"},
        {"NAMELESS", zoo, "ZOO"},
        {"\x1b]0;owned\x07.zoo", zoo, "ZOO", "\\x1b]0;owned\\x07.zoo"},
    };
    for (const auto& test : cases) {
        clearWork();
        upload(test.content, test.name);
        ProcessResult result = scan();
        const std::string shown = test.shown != nullptr ? test.shown : test.name;
        EXPECT_EQ(result.status, 2) << test.kind;
        EXPECT_EQ(result.out,
                  shown + ": not scanned, archive kind " + test.kind + " cannot be opened\n" + summary(1, 0, 1));

        // Inside a ZIP the engine would take it for data and say nothing.
        if (!fs::exists(ZIP)) continue;
        clearWork();
        writeFile(made() / "INNER", test.content);
        upload(zipOf(made() / "INNER", "outer.zip"), "OUTER.ZIP");
        fs::remove(made() / "outer.zip");
        result = scan();
        EXPECT_EQ(result.status, 2) << test.kind;
        EXPECT_EQ(result.out, std::string("OUTER.ZIP: not scanned, archive kind ") + test.kind + " cannot be opened\n" +
                                  summary(1, 0, 1));
    }
}

// RAR is read by libarchive, uploaded as it is or inside a ZIP (where the
// engine alone cannot open it): a damaged one does not pass.
TEST_F(ArchiveScan, DamagedRarIsNotScannedWhereverItIs) {
    const std::string rar = std::string("Rar!\x1A\x07\x00", 7) + std::string(40, '\0');
    upload(rar, "UPLOAD.RAR");
    ProcessResult result = scan();
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "UPLOAD.RAR: not scanned, the RAR archive cannot be read: Bad RAR file\n" + summary(1, 0, 1));
    if (!fs::exists(ZIP)) return;
    clearWork();
    writeFile(made() / "INNER", rar);
    upload(zipOf(made() / "INNER", "outer.zip"), "OUTER.ZIP");
    result = scan();
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "OUTER.ZIP: not scanned, the RAR archive cannot be read: Bad RAR file\n" + summary(1, 0, 1));
}

TEST_F(ArchiveScan, ArcMembersAreUnpackedPrivatelyAndAllOfThemSeen) {
    requireTools({ARC_PROGRAM});
    const Archiver& arc = ARCHIVERS[5];
    const std::string virus = readFile(archive(arc, "EICAR.COM", infectedMember(), "v.arc"));
    const std::string clean = readFile(archive(arc, "EICAR.COM", prose(), "c.arc"));
    // Each archive ends with the two-byte end mark.
    const std::string virusThenClean = virus.substr(0, virus.size() - 2) + clean;
    const std::string clean2 = readFile(archive(arc, "README.TXT", prose(), "r.arc"));
    const std::string twoClean = clean.substr(0, clean.size() - 2) + clean2;
    std::string escaping = clean;
    escaping.replace(2, 13, std::string("../../ESCAPED", 13));
    struct {
        const char* label;
        std::string content;
        int status;
        std::string out;
    } const cases[] = {
        {"two members", twoClean, 0, summary(1, 0, 0)},
        {"EICAR, then a clean member of the same name", virusThenClean, 2,
         "UP.ARC: not scanned, ARC members could not all be unpacked\n" + summary(1, 0, 1)},
        {"a member named ../../ESCAPED", escaping, 0, summary(1, 0, 0)},
        {"damaged after the first member", virus.substr(0, virus.size() - 2) + "\x1A\x08garbage", 1,
         "UP.ARC" + FOUND + summary(1, 1, 0)},
    };
    for (const auto& test : cases) {
        clearWork();
        upload(test.content, "UP.ARC");
        const ProcessResult result = scan();
        EXPECT_EQ(result.status, test.status) << test.label << result.err;
        EXPECT_EQ(result.out, test.out) << test.label;
        EXPECT_TRUE(fs::is_empty(temporary())) << test.label << ": a temporary folder was left behind";
    }
    for (const fs::path& where : {work().parent_path(), work().parent_path().parent_path(), fs::path("/tmp")})
        EXPECT_FALSE(fs::exists(where / "ESCAPED")) << where;

    // Many at once, on the scanner's threads: each in a folder of its own.
    clearWork();
    for (int i = 0; i < 8; ++i) {
        upload(virus, "V" + std::to_string(i) + ".ARC");
        upload(clean, "C" + std::to_string(i) + ".ARC");
    }
    ProcessResult many = scan();
    EXPECT_EQ(many.status, 1) << many.err;
    std::string expected;
    for (int i = 0; i < 8; ++i) expected += "V" + std::to_string(i) + ".ARC" + FOUND;
    EXPECT_EQ(many.out, expected + summary(16, 8, 0));
    EXPECT_TRUE(fs::is_empty(temporary()));

    // No temporary folder to be had: the scanner cannot work, and says why.
    clearWork();
    upload(clean, "UP.ARC");
    many = runScanner(work(),
                      {{"KARVEN_SIGNATURES", TEST_SIGNATURES.string()}, {"TMPDIR", (root() / "missing").string()}});
    EXPECT_EQ(many.status, 3);
    EXPECT_EQ(many.out, "");
    EXPECT_TRUE(many.err.starts_with("SCAN.EXE: cannot make a temporary folder in " + (root() / "missing").string()))
        << many.err;

    // Without the unpacker the members are not scanned; the archive's own bytes still are.
    clearWork();
    upload(clean, "UP.ARC");
    const ProcessResult result = runScanner(
        work(),
        {{"KARVEN_SIGNATURES", TEST_SIGNATURES.string()}, {"TMPDIR", temporary().string()}, {"PATH", "/nonexistent"}});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out,
              "UP.ARC: not scanned, the ARC unpacker nomarch cannot be started: No such file or directory\n" +
                  summary(1, 0, 1));
}

// What the engine could not look into: any such part, at any depth, keeps
// the file from passing, and the settings move the limits.
TEST_F(ArchiveScan, PartsNotFullyScannedDoNotPass) {
    requireTools({ZIP, SEVENZIP_PROGRAM, TAR_PROGRAM});
    writeFile(made() / "EICAR.COM", infectedMember());

    const fs::path encrypted = made() / "secret.zip";
    ASSERT_EQ(runProcess(
                  {ZIP.string(), "-q", "-j", "-P", "password", encrypted.string(), (made() / "EICAR.COM").string()}, {})
                  .status,
              0);
    const fs::path encrypted7z = made() / "secret.7z";
    ASSERT_EQ(runProcess({SEVENZIP_PROGRAM, "a", "-bd", "-y", "-ppassword", encrypted7z.string(),
                          (made() / "EICAR.COM").string()},
                         {})
                  .status,
              0);
    // PPMd (method 98), which libclamav's unzip passes over in silence.
    const fs::path ppmd = made() / "ppmd.zip";
    ASSERT_EQ(runProcess({SEVENZIP_PROGRAM, "a", "-bd", "-y", "-tzip", "-mm=PPMd", ppmd.string(),
                          (made() / "EICAR.COM").string()},
                         {})
                  .status,
              0);
    const fs::path ppmdInTar = made() / "ppmd.tgz";
    ASSERT_EQ(runProcess({TAR_PROGRAM, "-czf", ppmdInTar.string(), "-C", made().string(), "ppmd.zip"}, {}).status, 0);
    fs::path deep = made() / "EICAR.COM";
    for (int level = 1; level <= 20; ++level) deep = zipOf(deep, "level" + std::to_string(level) + ".zip");
    for (int i = 0; i < 30; ++i) writeFile(made() / ("M" + std::to_string(i) + ".TXT"), prose());

    struct Case {
        const char* label;
        std::function<void()> prepare;
        std::vector<std::pair<std::string, std::string>> settings;
        int status;
        std::string out;
    };
    const fs::path big = made() / "BIG.COM";
    const Case cases[] = {
        {"encrypted ZIP", [&] { upload(encrypted, "UP.ZIP"); }, {}, 2, "UP.ZIP: not scanned, encrypted\n"},
        {"encrypted ZIP inside a ZIP",
         [&] { upload(zipOf(encrypted, "o1.zip"), "UP.ZIP"); },
         {},
         2,
         "UP.ZIP: not scanned, encrypted\n"},
        {"encrypted 7-Zip inside a ZIP",
         [&] { upload(zipOf(encrypted7z, "o2.zip"), "UP.ZIP"); },
         {},
         2,
         "UP.ZIP: not scanned, encrypted\n"},
        {"PPMd ZIP inside a ZIP",
         [&] { upload(zipOf(ppmd, "o3.zip"), "UP.ZIP"); },
         {},
         2,
         "UP.ZIP: not scanned, compression method 98 cannot be read\n"},
        {"PPMd ZIP inside a tar.gz",
         [&] { upload(ppmdInTar, "UP.TGZ"); },
         {},
         2,
         "UP.TGZ: not scanned, compression method 98 cannot be read\n"},
        {"20 ZIPs deep (limit 17)",
         [&] { upload(deep, "UP.ZIP"); },
         {},
         2,
         "UP.ZIP: not scanned, over the recursion limit\n"},
        {"20 ZIPs deep, limit raised to 25",
         [&] { upload(deep, "UP.ZIP"); },
         {{"KARVEN_SCAN_MAX_RECURSION", "25"}},
         1,
         "UP.ZIP" + FOUND},
        {"file over the size limit, EICAR at its start",
         [&] { upload(infectedMember() + std::string(2 << 20, '\0'), "BIG.COM"); },
         {{"KARVEN_SCAN_MAX_FILESIZE", "1M"}},
         2,
         "BIG.COM: not scanned, over the file size limit\n"},
        {"the same, limit raised to 3M",
         [&] { upload(infectedMember() + std::string(2 << 20, '\0'), "BIG.COM"); },
         {{"KARVEN_SCAN_MAX_FILESIZE", "3M"}},
         1,
         "BIG.COM" + FOUND},
        {"file over the default 100M limit (sparse)",
         [&] {
             upload(infectedMember(), "HUGE.COM");
             fs::resize_file(work() / "HUGE.COM", (100u << 20) + 1);
         },
         {},
         2,
         "HUGE.COM: not scanned, over the file size limit\n"},
        {"member over the size limit: scanned only that far",
         [&] {
             writeFile(big, prose() + std::string(2 << 20, '\0'));
             upload(zipOf(big, "big.zip"), "UP.ZIP");
         },
         {{"KARVEN_SCAN_MAX_FILESIZE", "1M"}},
         2,
         "UP.ZIP: not scanned, over the file size limit\n"},
        {"the same with EICAR at its start: the part scanned holds it",
         [&] {
             writeFile(big, infectedMember() + std::string(2 << 20, '\0'));
             upload(zipOf(big, "big2.zip"), "UP.ZIP");
         },
         {{"KARVEN_SCAN_MAX_FILESIZE", "1M"}},
         1,
         "UP.ZIP" + FOUND},
        {"more members than the file count limit",
         [&] {
             std::vector<std::string> command{ZIP.string(), "-q", "-j", (made() / "many.zip").string()};
             for (int i = 0; i < 30; ++i) command.push_back((made() / ("M" + std::to_string(i) + ".TXT")).string());
             ASSERT_EQ(runProcess(command, {}).status, 0);
             upload(made() / "many.zip", "UP.ZIP");
         },
         {{"KARVEN_SCAN_MAX_FILES", "10"}},
         2,
         "UP.ZIP: not scanned, over the file count limit\n"},
        {"more bytes than the scan size limit",
         [&] { upload(made() / "many.zip", "UP.ZIP"); },
         {{"KARVEN_SCAN_MAX_SCANSIZE", "64K"}},
         2,
         "UP.ZIP: not scanned, over the scan size limit\n"},
        {"within every limit", [&] { upload(made() / "many.zip", "UP.ZIP"); }, {}, 0, ""},
    };
    for (const Case& test : cases) {
        clearWork();
        test.prepare();
        const ProcessResult result = scan(test.settings);
        const bool found = test.status == 1;
        EXPECT_EQ(result.status, test.status) << test.label << ": " << result.out << result.err;
        EXPECT_EQ(result.out, test.out + summary(1, found ? 1 : 0, test.status == 2 ? 1 : 0)) << test.label;
        EXPECT_EQ(result.err, "") << test.label;
    }
}

// libclamav skips a garbled ARJ member and an LHA method it cannot read
// without a word: the scanner reads their headers itself.
TEST_F(ArchiveScan, GarbledArjAndUnreadableLhaMethodsDoNotPass) {
    requireTools({ARJ_PROGRAM, JLHA_PROGRAM, ZIP});
    const fs::path source = root() / "source";
    fs::create_directory(source);
    writeFile(source / "EICAR.COM", infectedMember());
    const fs::path garbled = made() / "garbled.arj";
    ASSERT_EQ(
        runProcess({ARJ_PROGRAM, "a", "-y", "-e", "-gpassword", garbled.string(), "EICAR.COM"}, {source, {}, false})
            .status,
        0);
    std::string lha = readFile(archive(ARCHIVERS[2], "EICAR.COM", infectedMember(), "lh5.lzh"));
    ASSERT_EQ(lha.substr(2, 5), "-lh5-");
    lha.replace(2, 5, "-lh3-");
    writeFile(made() / "lh3.lzh", lha);
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[&] { upload(garbled, "UP.ARJ"); }, "UP.ARJ: not scanned, encrypted\n"},
        {[&] { upload(zipOf(garbled, "garbled.zip"), "UP.ZIP"); }, "UP.ZIP: not scanned, encrypted\n"},
        {[&] { upload(made() / "lh3.lzh", "UP.LZH"); },
         "UP.LZH: not scanned, compression method -lh3- cannot be read\n"},
        {[&] { upload(zipOf(made() / "lh3.lzh", "lh3.zip"), "UP.ZIP"); },
         "UP.ZIP: not scanned, compression method -lh3- cannot be read\n"},
    };
    for (const auto& [prepare, out] : cases) {
        clearWork();
        prepare();
        const ProcessResult result = scan();
        EXPECT_EQ(result.status, 2) << out << result.err;
        EXPECT_EQ(result.out, out + summary(1, 0, 1));
    }
}

// A 7-Zip archive is unpacked by libarchive, which reads every method 7-Zip
// writes but Deflate64 and the ARM64 filter, uploaded as it is or inside a
// ZIP (where libclamav's own decoder would have skipped BZip2, Deflate,
// Delta, PPC, ... in silence).
TEST_F(ArchiveScan, SevenZipMethodsNotReadDoNotPass) {
    requireTools({SEVENZIP_PROGRAM, ZIP});
    const fs::path source = root() / "source";
    fs::create_directory(source);
    writeFile(source / "EICAR.COM", infectedMember());
    constexpr bool READ = true, NOT_READ = false;
    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{"-m0=LZMA"}, READ},    {{"-m0=LZMA2"}, READ},   {{"-m0=PPMd"}, READ},
        {{"-m0=Copy"}, READ},    {{"-mf=BCJ"}, READ},     {{"-mf=BCJ2"}, READ},
        {{"-mf=ARM"}, READ},     {{"-mhc=off"}, READ},  // the header itself not packed
        {{"-m0=BZip2"}, READ},   {{"-m0=Deflate"}, READ}, {{"-m0=Deflate64"}, NOT_READ},
        {{"-mf=Delta:4"}, READ}, {{"-mf=PPC"}, READ},     {{"-mf=ARM64"}, NOT_READ},
    };
    for (const auto& [options, read] : cases) {
        const fs::path out = made() / "up.7z";
        fs::remove(out);
        std::vector<std::string> command{SEVENZIP_PROGRAM, "a", "-bd", "-y"};
        command.insert(command.end(), options.begin(), options.end());
        command.insert(command.end(), {out.string(), "EICAR.COM"});
        ASSERT_EQ(runProcess(command, {source, {}, false}).status, 0) << options.front();
        for (const bool inside : {false, true}) {
            clearWork();
            const std::string name = inside ? "UP.ZIP" : "UP.7Z";
            upload(inside ? zipOf(out, "up.zip") : out, name);
            fs::remove(made() / "up.zip");
            const ProcessResult result = scan();
            const std::string expected = read ? name + FOUND + summary(1, 1, 0)
                                              : name + ": not scanned, 7-Zip member EICAR.COM cannot be read: ";
            EXPECT_EQ(result.out.substr(0, read ? std::string::npos : expected.size()), expected)
                << options.front() << (inside ? " inside a ZIP" : "");
            EXPECT_EQ(result.status, read ? 1 : 2) << options.front();
        }
    }
}

// The header reader on every cut and many damaged bytes of real archives:
// no crash, no read past the bytes (the sanitizers watch), and no reason
// made up for the undamaged archive.
TEST_F(ArchiveScan, SevenZipHeaderReaderTakesDamageCalmly) {
    requireTools({SEVENZIP_PROGRAM});
    const fs::path source = root() / "source";
    fs::create_directory(source);
    writeFile(source / "EICAR.COM", infectedMember());
    writeFile(source / "README.TXT", prose());
    for (const char* header : {"-mhc=on", "-mhc=off"}) {
        const fs::path out = made() / (std::string("d") + header + ".7z");
        ASSERT_EQ(runProcess({SEVENZIP_PROGRAM, "a", "-bd", "-y", header, out.string(), "EICAR.COM", "README.TXT"},
                             {source, {}, false})
                      .status,
                  0);
        const std::string archive = readFile(out);
        auto bytes = [](const std::string& text) {
            return scan::Bytes(reinterpret_cast<const unsigned char*>(text.data()), text.size());
        };
        EXPECT_EQ(scan::sevenZipUnreadablePart(bytes(archive)), std::nullopt) << header;
        for (std::size_t cut = 0; cut < archive.size(); ++cut)
            (void)scan::sevenZipUnreadablePart(bytes(archive.substr(0, cut)));
        for (std::size_t at = 0; at < archive.size(); ++at)
            for (const unsigned char flip : {0x01, 0x80, 0xFF}) {
                std::string damaged = archive;
                damaged[at] = static_cast<char>(damaged[at] ^ flip);
                (void)scan::sevenZipUnreadablePart(bytes(damaged));
            }
    }
}

TEST_F(ArchiveScan, BadLimitSettingsStopTheScanner) {
    upload(eicar(), "EICAR.COM");
    for (const char* setting : {"KARVEN_SCAN_MAX_FILESIZE", "KARVEN_SCAN_MAX_SCANSIZE", "KARVEN_SCAN_MAX_FILES",
                                "KARVEN_SCAN_MAX_RECURSION"}) {
        const ProcessResult result = scan({{setting, "0"}});
        EXPECT_EQ(result.status, 3) << setting;
        EXPECT_EQ(result.out, "") << setting;
        EXPECT_TRUE(result.err.starts_with(std::string("SCAN.EXE: ") + setting + " must be a number")) << result.err;
    }
}

}  // namespace
