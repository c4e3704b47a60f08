#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <span>
#include <string>

#include "console/console.h"
#include "processor/ansi_scanner.h"
#include "processor/console_frame.h"
#include "processor/settings.h"
#include "processor/steps.h"
#include "processor/upload_job.h"

namespace karven {

namespace {

constexpr std::size_t READ_CHUNK = 128 * 1024;

// A directory opens for reading on POSIX but holds no bytes to test.
int openUpload(const std::string& path) noexcept {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads to the end as a stream (pipes included). A read error ends the input
// like the end of the file: the bytes read so far are what is judged.
void feedWholeFile(int fd, AnsiScanner& scanner) noexcept {
    static std::array<std::uint8_t, READ_CHUNK> chunk;
    for (;;) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        scanner.feed(std::span(chunk.data(), static_cast<std::size_t>(got)));
    }
}

}  // namespace

void ansiTest() {
    const std::string path = archivePath();
    AnsiScanner scanner(console::screen());
    const int fd = openUpload(path);
    if (fd < 0) {
        say("\n\rUnable to open input file");
        return;
    }
    say("\n\rTesting ANSi file . . .");
    feedWholeFile(fd, scanner);
    ::close(fd);
    if (scanner.reassignFound()) {
        finishRunAfterFinding(settings().deleteInfected.isYes(), EXIT_INFECTED_DELETED, EXIT_INFECTED_KEPT);
    }
    say(" passed");
}

}  // namespace karven
