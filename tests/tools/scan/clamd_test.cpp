// SCAN.EXE streaming to a real clamd, started here on the test database.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "scan_support.h"

namespace {

namespace fs = std::filesystem;
using namespace scan_test;

const fs::path CLAMD = CLAMD_PROGRAM;
constexpr auto CLAMD_START_LIMIT = std::chrono::seconds(30);
constexpr int STREAM_LIMIT_BYTES = 1024 * 1024;
// Below the scanner's own 17, so that only clamd can report the nesting.
constexpr int CLAMD_RECURSION_LIMIT = 5;

// A port nobody listens on at this moment.
int freeTcpPort() {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}

bool answersPing(const fs::path& socketPath) {
    const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    char answer[8] = {};
    const bool pong = ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                      ::send(socket, "zPING", 6, MSG_NOSIGNAL) == 6 && ::recv(socket, answer, sizeof answer, 0) == 5 &&
                      std::string_view(answer, 4) == "PONG";
    ::close(socket);
    return pong;
}

// A clamd of its own on the test database, with the options given besides,
// in a folder of its own; stopped with the object.
class TestClamd {
public:
    explicit TestClamd(const std::string& options)
        : socket_(home_.path() / "clamd.sock"), conf_(home_.path() / "clamd.conf") {
        writeFile(conf_, "Foreground yes\nLocalSocket " + socket_.string() + "\nDatabaseDirectory " +
                             TEST_SIGNATURES.string() + "\nTemporaryDirectory " + home_.path().string() +
                             "\nLogSyslog no\nSelfCheck 0\n" + options);
        process_ = std::make_unique<BackgroundProcess>(std::vector<std::string>{CLAMD.string(), "-c", conf_.string()},
                                                       ProcessOptions{home_.path(), {}, false});
        const auto deadline = std::chrono::steady_clock::now() + CLAMD_START_LIMIT;
        while (process_->running() && !answersPing(socket_) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    bool answering() const { return process_->running() && answersPing(socket_); }
    std::string output() const { return process_->output(); }
    const fs::path& socket() const { return socket_; }
    const fs::path& conf() const { return conf_; }
    fs::path home() const { return home_.path(); }

private:
    TemporaryDirectory home_;
    fs::path socket_;
    fs::path conf_;
    std::unique_ptr<BackgroundProcess> process_;
};

// One clamd for the whole suite: it loads the database once, as in production.
class ClamdScan : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!fs::exists(CLAMD)) return;
        port_ = freeTcpPort();
        clamd_ = std::make_unique<TestClamd>("TCPSocket " + std::to_string(port_) +
                                             "\n"
                                             "TCPAddr 127.0.0.1\n"
                                             "StreamMaxLength " +
                                             std::to_string(STREAM_LIMIT_BYTES) +
                                             "\n"
                                             "AlertEncrypted yes\n"
                                             "AlertExceedsMax yes\n"
                                             "MaxRecursion " +
                                             std::to_string(CLAMD_RECURSION_LIMIT) + "\n");
    }

    static void TearDownTestSuite() { clamd_.reset(); }

    void SetUp() override {
        if (!fs::exists(CLAMD)) GTEST_SKIP() << "clamd is not installed";
        ASSERT_TRUE(clamd_->answering()) << "clamd did not start:\n" << clamd_->output();
    }

    fs::path work() const { return scratch_.path(); }

    // KARVEN_SIGNATURES names a directory with no signatures: clamd must be
    // doing the scanning, not an engine loaded in-process.
    ProcessResult scanThrough(const std::string& address) const {
        return runScanner(work(), {{"KARVEN_CLAMD", address}, {"KARVEN_SIGNATURES", (work() / "nothing").string()}});
    }

    static std::string unixAddress() { return clamd_->socket().string(); }
    static std::string tcpAddress() { return "127.0.0.1:" + std::to_string(port_); }

private:
    TemporaryDirectory scratch_;
    static inline std::unique_ptr<TestClamd> clamd_;
    static inline int port_ = 0;
};

TEST_F(ClamdScan, CleanAndInfectedOverBothTransports) {
    for (const std::string& address : {unixAddress(), tcpAddress()}) {
        fs::remove(work() / "virus.com");
        writeFile(work() / "clean.txt", "clean");
        ProcessResult result = scanThrough(address);
        EXPECT_EQ(result.status, 0) << address << ": " << result.err;
        EXPECT_EQ(result.out, "Files scanned: 1, infected: 0, not scanned: 0.\n") << address;

        writeFile(work() / "virus.com", eicar());
        result = scanThrough(address);
        EXPECT_EQ(result.status, 1) << address << ": " << result.err;
        EXPECT_EQ(result.out,
                  "virus.com: Karven.Test.EICAR-NDB.UNOFFICIAL FOUND\n"
                  "Files scanned: 2, infected: 1, not scanned: 0.\n")
            << address;
    }
}

TEST_F(ClamdScan, FindsEicarInsideZip) {
    if (!fs::exists(ZIP)) GTEST_SKIP() << "Info-ZIP zip is not installed";
    const TemporaryDirectory source;
    writeFile(source.path() / "eicar.com", eicar() + "\n");
    ASSERT_EQ(zipFile(work() / "UPLOAD.ZIP", source.path() / "eicar.com").status, 0);
    const ProcessResult result = scanThrough(unixAddress());
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.out.find("UPLOAD.ZIP: Karven.Test.EICAR-NDB.UNOFFICIAL FOUND\n"), std::string::npos) << result.out;
}

// clamd reads no zstd: a tar.zst inside a ZIP is read here, as beside the
// engine of its own, though the look beside clamd runs on a thread of its own.
TEST_F(ClamdScan, LayersInsideAZipAreReadHereToo) {
    if (!fs::exists(ZIP) || !fs::exists(TAR_PROGRAM)) GTEST_SKIP() << "zip or tar is not installed";
    const TemporaryDirectory source;
    writeFile(source.path() / "eicar.com", eicar());
    const fs::path inner = source.path() / "inner.tar.zst";
    ASSERT_EQ(runProcess({TAR_PROGRAM, "--zstd", "-cf", inner.string(), "-C", source.path().string(), "eicar.com"}, {})
                  .status,
              0);
    ASSERT_EQ(zipFile(work() / "UPLOAD.ZIP", inner).status, 0);
    for (const std::string& address : {unixAddress(), tcpAddress()}) {
        const ProcessResult result = scanThrough(address);
        EXPECT_EQ(result.status, 1) << address << ": " << result.err;
        EXPECT_EQ(result.out, "UPLOAD.ZIP" + FOUND + summary(1, 1, 0)) << address;
    }
}

// clamd stops listening at its stream limit: the file was not scanned.
TEST_F(ClamdScan, FileOverTheStreamLimitIsNotScanned) {
    writeFile(work() / "big.bin", std::string(2 * STREAM_LIMIT_BYTES, 'x'));
    const ProcessResult result = scanThrough(unixAddress());
    EXPECT_EQ(result.status, 2) << result.out;
    EXPECT_EQ(result.out,
              "big.bin: not scanned, clamd: INSTREAM size limit exceeded.\n"
              "Files scanned: 1, infected: 0, not scanned: 1.\n");
    EXPECT_EQ(result.err, "");
}

// What clamd reports as heuristics, and what it passes over in silence,
// which the scanner's own look at the file catches.
TEST_F(ClamdScan, PartsNotFullyScannedDoNotPass) {
    if (!fs::exists(ZIP) || !fs::exists(SEVENZIP_PROGRAM)) GTEST_SKIP() << "zip or 7z is not installed";
    const TemporaryDirectory made;
    const fs::path member = made.path() / "EICAR.COM";
    // Long enough that 7-Zip compresses it rather than storing it.
    writeFile(member, eicar() + "\r\n" + std::string(2000, 'a'));
    const fs::path secret = made.path() / "secret.zip";
    ASSERT_EQ(runProcess({ZIP.string(), "-q", "-j", "-P", "password", secret.string(), member.string()}, {}).status, 0);
    const fs::path ppmd = made.path() / "ppmd.zip";
    ASSERT_EQ(runProcess({SEVENZIP_PROGRAM, "a", "-bd", "-y", "-tzip", "-mm=PPMd", ppmd.string(), member.string()}, {})
                  .status,
              0);
    fs::path deep = member;
    for (int level = 1; level <= CLAMD_RECURSION_LIMIT + 3; ++level) {
        const fs::path next = made.path() / ("level" + std::to_string(level) + ".zip");
        ASSERT_EQ(zipFile(next, deep).status, 0);
        deep = next;
    }
    const fs::path secretInside = made.path() / "outer-secret.zip";
    const fs::path ppmdInside = made.path() / "outer-ppmd.zip";
    ASSERT_EQ(zipFile(secretInside, secret).status, 0);
    ASSERT_EQ(zipFile(ppmdInside, ppmd).status, 0);
    const std::pair<fs::path, std::string> cases[] = {
        {secretInside, "encrypted"},
        {ppmdInside, "compression method 98 cannot be read"},
        {deep, "over the recursion limit"},  // clamd's own limit: the scanner's is higher
    };
    for (const auto& [upload, reason] : cases) {
        for (const auto& entry : fs::directory_iterator(work())) fs::remove(entry.path());
        fs::copy_file(upload, work() / "UPLOAD.ZIP");
        const ProcessResult result = scanThrough(unixAddress());
        EXPECT_EQ(result.status, 2) << reason << ": " << result.err;
        EXPECT_EQ(result.out,
                  "UPLOAD.ZIP: not scanned, " + reason + "\nFiles scanned: 1, infected: 0, not scanned: 1.\n");
    }
}

// ARC members are unpacked here and each streamed to clamd.
TEST_F(ClamdScan, FindsEicarInsideArc) {
    if (!fs::exists(ARC_PROGRAM)) GTEST_SKIP() << "arc is not installed";
    const TemporaryDirectory source;
    writeFile(source.path() / "EICAR.COM", eicar() + "\r\n" + std::string(2000, 'a'));
    ASSERT_EQ(runProcess({ARC_PROGRAM, "a", (work() / "UPLOAD.ARC").string(), "EICAR.COM"}, {source.path(), {}, false})
                  .status,
              0);
    const ProcessResult result = scanThrough(tcpAddress());
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.out,
              "UPLOAD.ARC: Karven.Test.EICAR-NDB.UNOFFICIAL FOUND\nFiles scanned: 1, infected: 1, not scanned: 0.\n");
}

}  // namespace

namespace {

constexpr int SYSTEM_FILE_LIMIT_BYTES = 4 * 1024 * 1024;
constexpr int SYSTEM_STREAM_LIMIT_BYTES = 1024 * 1024;

// A clamd set up as Debian's clamav-daemon is, with lower limits than the
// scanner's and no alert when its scan stops at them. SCAN.EXE finds it
// through its clamd.conf, as it finds the system's. Its stream limit is
// below its file size limit, which shows how the files reach it.
class SystemClamd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!fs::exists(CLAMD)) return;
        clamd_ = std::make_unique<TestClamd>("MaxFileSize " + std::to_string(SYSTEM_FILE_LIMIT_BYTES / 1024) +
                                             "K\nStreamMaxLength " +
                                             std::to_string(SYSTEM_STREAM_LIMIT_BYTES / 1024 / 1024) + "M\n");
    }
    static void TearDownTestSuite() { clamd_.reset(); }

    void SetUp() override {
        if (!fs::exists(CLAMD)) GTEST_SKIP() << "clamd is not installed";
        ASSERT_TRUE(clamd_->answering()) << "clamd did not start:\n" << clamd_->output();
    }

    fs::path work() const { return scratch_.path(); }
    static const TestClamd& clamd() { return *clamd_; }

    ProcessResult scan(std::vector<std::pair<std::string, std::string>> environment,
                       const std::vector<std::string>& arguments = SCAN_EVERYTHING) const {
        if (std::ranges::none_of(environment, [](const auto& setting) { return setting.first == "KARVEN_CLAMD_CONF"; }))
            environment.emplace_back("KARVEN_CLAMD_CONF", clamd_->conf().string());
        return runScanner(work(), std::move(environment), arguments);
    }

private:
    TemporaryDirectory scratch_;
    static inline std::unique_ptr<TestClamd> clamd_;
};

// EICAR with a line feed after it defeats its hash signature; only clamd's
// database, which holds the body signature too, finds it.
TEST_F(SystemClamd, IsUsedUnlessTheSysopNamedSignaturesOfHisOwn) {
    const TemporaryDirectory elsewhere;
    const fs::path sameByLink = elsewhere.path() / "link";
    fs::create_directory_symlink(TEST_SIGNATURES, sameByLink);
    const fs::path own = elsewhere.path() / "own";
    fs::create_directory(own);
    fs::copy_file(TEST_SIGNATURES / "eicar.hdb", own / "eicar.hdb");
    const std::string throughClamd =
        "engine: clamd at " + clamd().socket().string() + " (LocalSocket of " + clamd().conf().string() + "), ClamAV ";
    const std::string ownEngine = "engine: its own engine, loaded for every run: 1 signatures from " + own.string();
    struct {
        const char* label;
        std::optional<fs::path> signatures;
        std::string engine;
        bool found;
    } const cases[] = {
        {"no KARVEN_SIGNATURES", std::nullopt, throughClamd, true},
        {"clamd's own database, by another path", sameByLink, throughClamd, true},
        {"a database of the sysop's own", own, ownEngine, false},
    };
    writeFile(work() / "virus.com", eicar() + "\n");
    for (const auto& test : cases) {
        std::vector<std::pair<std::string, std::string>> environment;
        if (test.signatures) environment.emplace_back("KARVEN_SIGNATURES", test.signatures->string());
        const ProcessResult described = scan(environment, {"--engine"});
        EXPECT_EQ(described.status, 0) << test.label << ": " << described.err;
        EXPECT_TRUE(described.out.starts_with(test.engine)) << test.label << ": " << described.out;

        const ProcessResult scanned = scan(environment);
        EXPECT_EQ(scanned.status, test.found ? 1 : 0) << test.label << ": " << scanned.err;
        EXPECT_EQ(scanned.out.find("virus.com: Karven.Test.EICAR-NDB.UNOFFICIAL FOUND\n") != std::string::npos,
                  test.found)
            << test.label << ": " << scanned.out;
    }
}

// clamd passes a member over its MaxFileSize as clean when AlertExceedsMax
// is off, Debian's default; with its clamd.conf known, the look here goes
// by that limit and says so, whichever way that clamd was chosen.
TEST_F(SystemClamd, ItsLimitsBoundTheLookHere) {
    if (!fs::exists(ZIP)) GTEST_SKIP() << "Info-ZIP zip is not installed";
    const TemporaryDirectory source;
    writeFile(source.path() / "BIG.DAT", std::string(SYSTEM_FILE_LIMIT_BYTES + 1, '\0'));
    ASSERT_EQ(zipFile(work() / "UPLOAD.ZIP", source.path() / "BIG.DAT").status, 0);
    for (const auto& environment :
         {std::vector<std::pair<std::string, std::string>>{}, {{"KARVEN_CLAMD", clamd().socket().string()}}}) {
        const ProcessResult result = scan(environment);
        EXPECT_EQ(result.status, 2) << result.err;
        EXPECT_EQ(result.out,
                  "UPLOAD.ZIP: not scanned, over the file size limit\n"
                  "Files scanned: 1, infected: 0, not scanned: 1.\n");
    }
    const ProcessResult described = scan({}, {"--engine"});
    EXPECT_NE(
        described.out.find("\nlimits: 4M a file or member, 400M scanned a file, 10000 members, 17 archives deep\n"),
        std::string::npos)
        << described.out;
}

// A clamd whose limits are known is handed the file, which it reads past its
// stream limit; one it is not known of gets the bytes, and refuses them there.
TEST_F(SystemClamd, IsHandedEachFileWhereItsLimitsAreKnown) {
    writeFile(work() / "big.bin", std::string(2 * SYSTEM_STREAM_LIMIT_BYTES, 'x'));
    const ProcessResult handed = scan({{"KARVEN_CLAMD", clamd().socket().string()}});
    EXPECT_EQ(handed.status, 0) << handed.out << handed.err;
    const ProcessResult streamed =
        scan({{"KARVEN_CLAMD", clamd().socket().string()}, {"KARVEN_CLAMD_CONF", (work() / "nowhere.conf").string()}});
    EXPECT_EQ(streamed.status, 2) << streamed.err;
    EXPECT_EQ(streamed.out,
              "big.bin: not scanned, clamd: INSTREAM size limit exceeded.\n"
              "Files scanned: 1, infected: 0, not scanned: 1.\n");
}

// The sysop said which clamd: when it does not answer, another that does
// is no stand-in, nor is an engine here.
TEST_F(SystemClamd, ANamedClamdThatDoesNotAnswerStopsTheScanner) {
    writeFile(work() / "clean.txt", "clean");
    const ProcessResult result =
        scan({{"KARVEN_CLAMD", (clamd().home() / "none.sock").string()}, {"KARVEN_SIGNATURES", TEST_SIGNATURES}});
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("SCAN.EXE: cannot reach clamd at " + (clamd().home() / "none.sock").string()))
        << result.err;
    EXPECT_TRUE(result.err.ends_with("; start clamd or correct KARVEN_CLAMD\n")) << result.err;
}

}  // namespace
