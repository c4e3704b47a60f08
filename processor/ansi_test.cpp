#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "processor/ansi_scanner.h"
#include "processor/steps.h"
#include "processor/text_play.h"
#include "unique_fd.h"

namespace karven {

namespace {

constexpr std::size_t READ_CHUNK = 128 * 1024;

// A directory opens for reading on POSIX but holds no bytes to test.
karv::UniqueFd openUpload(const std::string& path) noexcept {
    karv::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd) return fd;
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return karv::UniqueFd();
    if (S_ISDIR(status.st_mode)) {
        errno = EISDIR;
        return karv::UniqueFd();
    }
    return fd;
}

// Reads to the end as a stream (pipes included); the error number when the
// end was never reached, else 0. Before waiting on a slow stream, the window
// shows what has been played so far.
int feedWholeFile(int fd, AnsiScanner& scanner, ProgressWindow& window) {
    static std::array<std::uint8_t, READ_CHUNK> chunk;
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 0) == 0) window.flush();
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) return 0;
        scanner.feed(std::span(chunk.data(), static_cast<std::size_t>(got)));
    }
}

}  // namespace

StepOutcome ansiTest(Run& run) {
    const std::string path = archivePath(run.job);
    AnsiScanner scanner(run.window.screen());
    const karv::UniqueFd fd = openUpload(path);
    if (!fd) {
        // There is nothing to list; anything else there was not checked.
        const int error = errno;
        run.window.say("\n\rUnable to open input file");
        if (error == ENOENT) return StepOutcome::passed();
        return StepOutcome::notScanned(run.job.fileName +
                                       ": not tested for ANSI bombs, cannot open it: " + std::strerror(error));
    }
    run.window.say("\n\rTesting ANSi file . . .");
    if (const int error = feedWholeFile(fd.get(), scanner, run.window)) {
        return StepOutcome::notScanned(run.job.fileName +
                                       ": not tested for ANSI bombs to its end: " + std::strerror(error));
    }
    if (std::optional<std::string> finding = ansiFinding(scanner)) {
        return StepOutcome::infected(run.job.fileName + ": " + *finding);
    }
    run.window.say(" passed");
    return StepOutcome::passed();
}

}  // namespace karven
