// SCAN.EXE as a process over real directories, with the EICAR test database.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "scan_support.h"
#include "unique_fd.h"

namespace {

namespace fs = std::filesystem;
using namespace scan_test;

constexpr fs::perms EVERYONE_READS = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
constexpr fs::perms EVERYONE_RUNS =
    EVERYONE_READS | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;

int lineCount(const std::string& text) { return static_cast<int>(std::ranges::count(text, '\n')); }

class ScanTool : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directory(work()); }

    fs::path work() const { return root_.path() / "work"; }
    fs::path outside() const { return root_.path(); }
    void write(const std::string& name, const std::string& content) const { writeFile(work() / name, content); }

    // A signature directory holding only the named files of the test database.
    fs::path signatures(const std::vector<std::string>& files) const {
        const fs::path directory = root_.path() / "db";
        fs::create_directory(directory);
        for (const std::string& file : files) fs::copy_file(TEST_SIGNATURES / file, directory / file);
        return directory;
    }

    ProcessResult scan(const std::vector<std::string>& arguments = SCAN_EVERYTHING) const {
        return runScanner(work(), {{"KARVEN_SIGNATURES", TEST_SIGNATURES.string()}}, arguments);
    }

    // As root, as "nobody" so that file modes apply: on copies of the scanner
    // and its signatures that nobody can reach, as the build may lie in a home
    // folder of mode 700. The temporary directories must be open to everyone.
    ProcessResult scanAsNobody() const {
        const fs::path copies = root_.path() / "for-nobody";
        const fs::path scanner = copies / SCANNER.filename();
        const fs::path signatures = copies / "signatures";
        if (!fs::exists(copies)) {
            fs::create_directory(copies);
            fs::copy_file(SCANNER, scanner);
            fs::copy(TEST_SIGNATURES, signatures, fs::copy_options::recursive);
            for (const fs::path& item : {copies, scanner, signatures})
                fs::permissions(item, EVERYONE_RUNS, fs::perm_options::add);
            for (const auto& entry : fs::directory_iterator(signatures))
                fs::permissions(entry, EVERYONE_READS, fs::perm_options::add);
        }
        std::vector<std::string> command{scanner.string()};
        command.insert(command.end(), SCAN_EVERYTHING.begin(), SCAN_EVERYTHING.end());
        return runProcess(command, {work(), {{"KARVEN_SIGNATURES", signatures.string()}}, true});
    }

    ProcessResult scanWith(const fs::path& signatureDirectory) const {
        return runScanner(work(), {{"KARVEN_SIGNATURES", signatureDirectory.string()}});
    }

    // Lets "nobody" into the temporary directories.
    void openToEveryone() const {
        fs::permissions(root_.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                                          fs::perms::group_read | fs::perms::others_read);
        fs::permissions(work(), fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
    }

private:
    TemporaryDirectory root_;
};

TEST_F(ScanTool, CleanFilesPass) {
    write("README", "plain text\n");
    write("notes.txt", "X5O!P but not the test file\n");
    write(".hidden", "");
    write("a b;rm -rf ~.zip", "not really an archive");
    const ProcessResult result = scan();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, summary(4, 0, 0));
    EXPECT_EQ(result.err, "");
}

TEST_F(ScanTool, EmptyDirectoryIsClean) {
    const ProcessResult result = scan();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, summary(0, 0, 0));
}

struct SignatureCase {
    const char* label;
    std::string content;
    std::vector<std::string> databases;
    int status;
    std::string signature;  // expected in the finding line
};

void PrintTo(const SignatureCase& test, std::ostream* out) { *out << test.label; }

class Signatures : public ScanTool, public ::testing::WithParamInterface<SignatureCase> {};

// Each signature of the test database must work on its own: a database file
// libclamav cannot use would otherwise go unnoticed behind the other one.
TEST_P(Signatures, DetectEicar) {
    const SignatureCase& test = GetParam();
    write("EICAR.COM", test.content);
    const ProcessResult result = scanWith(signatures(test.databases));
    EXPECT_EQ(result.status, test.status) << result.out << result.err;
    if (test.status == 1) {
        EXPECT_EQ(result.out, "EICAR.COM: " + test.signature + " FOUND\n" + summary(1, 1, 0));
    } else {
        EXPECT_EQ(result.out, summary(1, 0, 0));
    }
    EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    TestDatabase, Signatures,
    ::testing::Values(
        SignatureCase{"HashOnExactFile", eicar(), {"eicar.hdb"}, 1, "Karven.Test.EICAR-HDB.UNOFFICIAL"},
        SignatureCase{"BodyOnExactFile", eicar(), {"eicar.ndb"}, 1, "Karven.Test.EICAR-NDB.UNOFFICIAL"},
        SignatureCase{
            "BodyDespiteTrailingNewline", eicar() + "\n", {"eicar.ndb"}, 1, "Karven.Test.EICAR-NDB.UNOFFICIAL"},
        SignatureCase{"HashDefeatedByTrailingNewline", eicar() + "\n", {"eicar.hdb"}, 0, ""},
        SignatureCase{
            "WholeDatabase", eicar() + "\r\n", {"eicar.hdb", "eicar.ndb"}, 1, "Karven.Test.EICAR-NDB.UNOFFICIAL"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ScanTool, FindsEicarInsideZip) {
    if (!fs::exists(ZIP)) GTEST_SKIP() << "Info-ZIP zip is not installed";
    writeFile(outside() / "eicar.com", eicar());
    ASSERT_EQ(zipFile(work() / "UPLOAD.ZIP", outside() / "eicar.com").status, 0);
    write("clean.txt", "clean");
    const ProcessResult result = scan();
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.out, "UPLOAD.ZIP: Karven.Test.EICAR-NDB.UNOFFICIAL FOUND\n" + summary(2, 1, 0));
}

// libclamav writes the members it unpacks to files under TMPDIR, which a
// killed scan leaves behind: each run keeps them in a locked folder of its
// own and clears the folders of killed runs, never one a run still holds, nor
// anything behind a link.
TEST_F(ScanTool, KilledRunsTemporaryFoldersAreClearedAndLiveOnesKept) {
    const fs::path temporary = outside() / "tmp";
    const fs::path killed = temporary / "karven-scan.KILLED" / "20261224_000000-scantemp.0123456789";
    fs::create_directories(killed);
    writeFile(killed / "clamav-0123.tmp", eicar());
    fs::create_directory(temporary / "karven-scan.LIVE");
    const karv::UniqueFd live(::open((temporary / "karven-scan.LIVE").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(live.get(), LOCK_EX), 0);
    fs::create_directory(outside() / "elsewhere");
    writeFile(outside() / "elsewhere" / "keep.txt", "keep");
    fs::create_directory_symlink(outside() / "elsewhere", temporary / "karven-scan.LINK");
    write("virus.com", eicar());

    const ProcessResult result =
        runScanner(work(), {{"KARVEN_SIGNATURES", TEST_SIGNATURES.string()}, {"TMPDIR", temporary.string()}});
    EXPECT_EQ(result.status, 1) << result.err;
    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(temporary)) left.push_back(entry.path().filename());
    std::ranges::sort(left);
    EXPECT_EQ(left, (std::vector<std::string>{"karven-scan.LINK", "karven-scan.LIVE"}));
    EXPECT_TRUE(fs::exists(outside() / "elsewhere" / "keep.txt"));
}

TEST_F(ScanTool, NoTemporaryFolderStopsTheScanner) {
    write("clean.txt", "clean");
    const fs::path missing = outside() / "missing";
    const ProcessResult result =
        runScanner(work(), {{"KARVEN_SIGNATURES", TEST_SIGNATURES.string()}, {"TMPDIR", missing.string()}});
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "SCAN.EXE: cannot make a temporary folder in " + missing.string() +
                              ": No such file or directory; TMPDIR must name a folder this user can write to\n");
}

// The pattern arrives as text and the scanner expands it itself: files with
// no extension, dot files and a file named "*.*" are all taken.
TEST_F(ScanTool, StarDotStarTakesEveryFile) {
    for (const char* name : {"EICAR", ".eicar", "*.*", "x.y.z"}) write(name, eicar());
    const ProcessResult result = scan();
    EXPECT_EQ(result.status, 1) << result.err;
    for (const char* name : {"EICAR", ".eicar", "*.*", "x.y.z"})
        EXPECT_NE(result.out.find(std::string(name) + ": Karven.Test.EICAR"), std::string::npos) << name;
    EXPECT_NE(result.out.find(summary(4, 4, 0)), std::string::npos);
}

TEST_F(ScanTool, PatternsSelectFilesWithoutCase) {
    write("virus", eicar());
    write("clean.COM", "clean");
    write("notes.txt", "clean");
    struct {
        std::vector<std::string> arguments;
        int status;
        int scanned;
    } const cases[] = {
        {{"*.com"}, 0, 1},
        {{"V*.*"}, 1, 1},
        {{"*.TXT", "*.txt", "NOTES.*"}, 0, 1},  // a file named twice is scanned once
        {{"nothing.*"}, 0, 0},
        {{"*.*"}, 1, 3},
    };
    for (const auto& test : cases) {
        const ProcessResult result = scan(test.arguments);
        EXPECT_EQ(result.status, test.status) << test.arguments.front() << result.err;
        EXPECT_NE(result.out.find(summary(test.scanned, test.status, 0)), std::string::npos)
            << test.arguments.front() << ": " << result.out;
    }
}

TEST_F(ScanTool, LinksDirectoriesAndFifosAreNotScannedAndSaySo) {
    writeFile(outside() / "eicar.com", eicar());
    fs::create_symlink(outside() / "eicar.com", work() / "link.com");
    fs::create_directory(work() / "sub");
    writeFile(work() / "sub" / "eicar.com", eicar());
    ASSERT_EQ(::mkfifo((work() / "pipe").c_str(), 0600), 0);
    write("clean.txt", "clean");
    const ProcessResult result = scan();
    EXPECT_EQ(result.status, 2) << result.out << result.err;
    EXPECT_EQ(result.out,
              "link.com: not scanned, it is a symbolic link\n"
              "pipe: not scanned, it is a FIFO\n"
              "sub: not scanned, it is a folder\n" +
                  summary(4, 0, 3));
}

TEST_F(ScanTool, UnreadableFileIsNotScannedButAFindingWins) {
    write("locked.txt", "secret");
    fs::permissions(work() / "locked.txt", fs::perms::none);
    write("clean.txt", "clean");
    openToEveryone();
    ProcessResult result = scanAsNobody();
    if (result.status == EXEC_FAILED) GTEST_SKIP() << "the scanner cannot be run as nobody here";
    EXPECT_EQ(result.status, 2) << result.out;
    EXPECT_EQ(result.out, "locked.txt: not scanned, cannot be opened: Permission denied\n" + summary(2, 0, 1));
    EXPECT_EQ(result.err, "");

    write("virus.com", eicar());
    result = scanAsNobody();
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.out,
              "locked.txt: not scanned, cannot be opened: Permission denied\n"
              "virus.com: Karven.Test.EICAR-NDB.UNOFFICIAL FOUND\n" +
                  summary(3, 1, 1));
}

TEST_F(ScanTool, UnusableSignatureDirectoryStopsTheScanner) {
    const fs::path directory = signatures({});
    write("clean.txt", "clean");
    struct {
        const char* label;
        fs::path directory;
        const char* file;  // added to it first, or nullptr
    } const cases[] = {
        {"empty", directory, nullptr},
        {"missing", outside() / "missing", nullptr},
        {"no database files", directory, "readme.txt"},
        {"malformed database", directory, "bad.ndb"},
    };
    for (const auto& test : cases) {
        if (test.file != nullptr) writeFile(test.directory / test.file, "this is no signature\n");
        const ProcessResult result = scanWith(test.directory);
        EXPECT_EQ(result.status, 3) << test.label;
        EXPECT_EQ(result.out, "") << test.label;
        EXPECT_TRUE(result.err.starts_with("SCAN.EXE: cannot load signatures from " + test.directory.string()) ||
                    result.err.starts_with("SCAN.EXE: no signatures in " + test.directory.string()))
            << test.label << ": " << result.err;
        EXPECT_TRUE(result.err.ends_with("; run freshclam or set KARVEN_SIGNATURES\n")) << result.err;
        EXPECT_EQ(lineCount(result.err), 1) << test.label << ": " << result.err;
    }
}

TEST_F(ScanTool, BadArgumentsStopTheScanner) {
    write("virus.com", eicar());
    const std::vector<std::string> cases[] = {{"/NOMEM", "/NOPAUSE"}, {"/BOGUS", "*.*"}, {"sub/*.*"}, {"/tmp/*.*"}};
    for (const auto& arguments : cases) {
        const ProcessResult result = scan(arguments);
        EXPECT_EQ(result.status, 3) << arguments.front();
        EXPECT_EQ(result.out, "") << arguments.front();
        EXPECT_EQ(lineCount(result.err), 1) << result.err;
    }
}

TEST_F(ScanTool, ControlCharactersInNamesAreNotPrinted) {
    write("\x1b[2Jevil.com", eicar());
    const ProcessResult result = scan();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out.find('\x1b'), std::string::npos);
    EXPECT_NE(result.out.find("\\x1b[2Jevil.com: "), std::string::npos) << result.out;
}

// An unreachable clamd must never pass for a clean scan, even with nothing to scan.
TEST_F(ScanTool, UnreachableClamdStopsTheScanner) {
    for (const std::string& address :
         {(outside() / "none.sock").string(), std::string("127.0.0.1:1"), std::string("not an address")}) {
        const ProcessResult result = runScanner(work(), {{"KARVEN_CLAMD", address}});
        EXPECT_EQ(result.status, 3) << address;
        EXPECT_EQ(result.out, "") << address;
        EXPECT_EQ(lineCount(result.err), 1) << address << ": " << result.err;
        EXPECT_NE(result.err.find(address), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("KARVEN_CLAMD"), std::string::npos) << result.err;
    }
}

// With no clamd answering at the socket the system's clamd.conf names, the
// engine is loaded here: nothing is left unscanned for the lack of a daemon.
TEST_F(ScanTool, WithoutAnAnsweringClamdTheEngineIsLoadedHere) {
    const fs::path stale = outside() / "stale.sock";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, stale.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(listener);  // the socket file of a clamd that is gone
    const fs::path plainFile = outside() / "plain";
    writeFile(plainFile, "");
    write("virus.com", eicar());
    for (const fs::path& socket : {outside() / "missing.sock", stale, plainFile}) {
        const fs::path conf = outside() / "clamd.conf";
        writeFile(conf, "LocalSocket " + socket.string() + "\nDatabaseDirectory " + TEST_SIGNATURES.string() + "\n");
        // clamd's own database: it would be used, were clamd there.
        const std::vector<std::pair<std::string, std::string>> environment{
            {"KARVEN_CLAMD_CONF", conf.string()}, {"KARVEN_SIGNATURES", TEST_SIGNATURES.string()}};
        const ProcessResult described = runScanner(work(), environment, {"--engine"});
        EXPECT_EQ(described.status, 0) << socket << ": " << described.err;
        EXPECT_TRUE(described.out.starts_with("engine: its own engine, loaded for every run: 2 signatures from " +
                                              TEST_SIGNATURES.string() + "\n"))
            << socket << ": " << described.out;
        const ProcessResult scanned = runScanner(work(), environment);
        EXPECT_EQ(scanned.status, 1) << socket << ": " << scanned.err;
        EXPECT_EQ(scanned.out, "virus.com: Karven.Test.EICAR-NDB.UNOFFICIAL FOUND\n" + summary(1, 1, 0)) << socket;
    }
}

}  // namespace
