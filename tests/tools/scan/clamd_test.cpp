// SCAN.EXE streaming to a real clamd, started here on the test database.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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

// One clamd for the whole suite: it loads the database once, as in production.
class ClamdScan : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!fs::exists(CLAMD)) return;
        home_ = std::make_unique<TemporaryDirectory>();
        socket_ = home_->path() / "clamd.sock";
        port_ = freeTcpPort();
        const fs::path config = home_->path() / "clamd.conf";
        writeFile(config,
                  "Foreground yes\n"
                  "LocalSocket " +
                      socket_.string() +
                      "\n"
                      "TCPSocket " +
                      std::to_string(port_) +
                      "\n"
                      "TCPAddr 127.0.0.1\n"
                      "DatabaseDirectory " +
                      TEST_SIGNATURES.string() +
                      "\n"
                      "TemporaryDirectory " +
                      home_->path().string() +
                      "\n"
                      "StreamMaxLength " +
                      std::to_string(STREAM_LIMIT_BYTES) +
                      "\n"
                      "AlertEncrypted yes\n"
                      "AlertExceedsMax yes\n"
                      "MaxRecursion " +
                      std::to_string(CLAMD_RECURSION_LIMIT) +
                      "\n"
                      "LogSyslog no\n"
                      "SelfCheck 0\n");
        clamd_ = std::make_unique<BackgroundProcess>(std::vector<std::string>{CLAMD.string(), "-c", config.string()},
                                                     ProcessOptions{home_->path(), {}, false});
        const auto deadline = std::chrono::steady_clock::now() + CLAMD_START_LIMIT;
        while (clamd_->running() && !answersPing(socket_) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    static void TearDownTestSuite() {
        clamd_.reset();
        home_.reset();
    }

    void SetUp() override {
        if (!fs::exists(CLAMD)) GTEST_SKIP() << "clamd is not installed";
        ASSERT_TRUE(clamd_->running() && answersPing(socket_)) << "clamd did not start:\n" << clamd_->output();
    }

    fs::path work() const { return scratch_.path(); }

    // KARVEN_SIGNATURES names a directory with no signatures: clamd must be
    // doing the scanning, not an engine loaded in-process.
    ProcessResult scanThrough(const std::string& address) const {
        return runScanner(work(), {{"KARVEN_CLAMD", address}, {"KARVEN_SIGNATURES", (work() / "nothing").string()}});
    }

    static std::string unixAddress() { return socket_.string(); }
    static std::string tcpAddress() { return "127.0.0.1:" + std::to_string(port_); }

private:
    TemporaryDirectory scratch_;
    static inline std::unique_ptr<TemporaryDirectory> home_;
    static inline std::unique_ptr<BackgroundProcess> clamd_;
    static inline fs::path socket_;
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
