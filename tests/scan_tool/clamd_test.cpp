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
// Goes into clamd's configuration and also sizes the oversized file below, so the two stay in
// step.
constexpr int STREAM_LIMIT_BYTES = 1024 * 1024;

// A port nobody listens on at this moment.
int freeTcpPort() {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zero-initialising leaves the port at 0, which asks the kernel to pick a free one at bind;
    // getsockname then reads the choice back in network byte order.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}

// Tells whether clamd is ready by a full exchange, since a socket file may exist before anyone
// serves it. The z prefix marks a command ended by NUL, so six bytes go out ("zPING" and its
// terminator) and five come back ("PONG" and a NUL). A failed step short-circuits the rest and
// still reaches the close.
bool answersPing(const fs::path& socketPath) {
    const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying at most one byte less than the field keeps the final zero of the initialiser as
    // terminator.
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
        // Leaves clamd_ null when the program is absent; SetUp makes the same check first and
        // skips before it would dereference the pointer.
        if (!fs::exists(CLAMD)) return;
        home_ = std::make_unique<TemporaryDirectory>();
        socket_ = home_->path() / "clamd.sock";
        port_ = freeTcpPort();
        const fs::path config = home_->path() / "clamd.conf";
        // Foreground keeps clamd from detaching, so the child started below is the daemon itself
        // and running() speaks of it. Socket and temporary files live in home_, which goes away
        // with the suite.
        writeFile(config, "Foreground yes\n"
                          "LocalSocket " + socket_.string() + "\n"
                          "TCPSocket " + std::to_string(port_) + "\n"
                          "TCPAddr 127.0.0.1\n"
                          "DatabaseDirectory " + TEST_SIGNATURES.string() + "\n"
                          "TemporaryDirectory " + home_->path().string() + "\n"
                          "StreamMaxLength " + std::to_string(STREAM_LIMIT_BYTES) + "\n"
                          "LogSyslog no\n"
                          "SelfCheck 0\n");
        clamd_ = std::make_unique<BackgroundProcess>(std::vector<std::string>{CLAMD.string(), "-c", config.string()},
                                                     ProcessOptions{home_->path(), {}, false});
        const auto deadline = std::chrono::steady_clock::now() + CLAMD_START_LIMIT;
        // Waits until clamd answers, dies or uses up its 30 seconds, polling every 20 ms. Nothing
        // fails here: SetUp checks the outcome again for each test and prints clamd's output if it
        // is not up.
        while (clamd_->running() && !answersPing(socket_) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    static void TearDownTestSuite() {
        // The process handle is released before the directory that holds its configuration, socket
        // and temporary files.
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
    // Googletest builds a new fixture object for each test, so this directory starts fresh every
    // time, while the static members below are shared by the suite.
    TemporaryDirectory scratch_;
    static inline std::unique_ptr<TemporaryDirectory> home_;
    static inline std::unique_ptr<BackgroundProcess> clamd_;
    static inline fs::path socket_;
    static inline int port_ = 0;
};

TEST_F(ClamdScan, CleanAndInfectedOverBothTransports) {
    for (const std::string& address : {unixAddress(), tcpAddress()}) {
        // The second round would otherwise find the infected file of the first and count two files
        // where the clean scan expects one. Removing a file that does not exist, as in the first
        // round, is no error.
        fs::remove(work() / "virus.com");
        writeFile(work() / "clean.txt", "clean");
        ProcessResult result = scanThrough(address);
        EXPECT_EQ(result.status, 0) << address << ": " << result.err;
        EXPECT_EQ(result.out, "Files scanned: 1, infected: 0, not scanned: 0.\n") << address;

        // clean.txt stays in place, so this scan counts two files, one of them infected, and the
        // status changes from 0 to 1.
        writeFile(work() / "virus.com", eicar());
        result = scanThrough(address);
        EXPECT_EQ(result.status, 1) << address << ": " << result.err;
        EXPECT_EQ(result.out, "virus.com: Karven.Test.EICAR-NDB.UNOFFICIAL FOUND\n"
                              "Files scanned: 2, infected: 1, not scanned: 0.\n")
            << address;
    }
}

TEST_F(ClamdScan, FindsEicarInsideZip) {
    if (!fs::exists(ZIP)) GTEST_SKIP() << "Info-ZIP zip is not installed";
    // The bare test file is made outside work(), so the only thing to be found in the scanned
    // directory is the zip.
    const TemporaryDirectory source;
    writeFile(source.path() / "eicar.com", eicar() + "\n");
    ASSERT_EQ(zipFile(work() / "UPLOAD.ZIP", source.path() / "eicar.com").status, 0);
    const ProcessResult result = scanThrough(unixAddress());
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.out.find("UPLOAD.ZIP: Karven.Test.EICAR-NDB.UNOFFICIAL FOUND\n"), std::string::npos) << result.out;
}

// clamd stops listening at its stream limit; that must be an error, not clean.
TEST_F(ClamdScan, FileOverTheStreamLimitIsAnError) {
    // 2 MiB against a limit of 1 MiB.
    writeFile(work() / "big.bin", std::string(2 * STREAM_LIMIT_BYTES, 'x'));
    const ProcessResult result = scanThrough(unixAddress());
    EXPECT_EQ(result.status, 2) << result.out;
    // The file counts as scanned and as not scanned alike; status 2 sets this result apart from a
    // clean 0 and an infected 1.
    EXPECT_EQ(result.out, "Files scanned: 1, infected: 0, not scanned: 1.\n");
    EXPECT_TRUE(result.err.starts_with("SCAN.EXE: cannot scan big.bin: ")) << result.err;
}

} // namespace
