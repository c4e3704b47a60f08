#include <fcntl.h>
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
#include "regular_file.h"

namespace karven {

namespace {

constexpr std::size_t READ_CHUNK = 128 * 1024;

// Reads to the end; the error number when the end was never reached, else 0.
int feedWholeFile(int fd, AnsiScanner& scanner) {
    static std::array<std::uint8_t, READ_CHUNK> chunk;
    for (;;) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) return 0;
        scanner.feed(std::span(chunk.data(), static_cast<std::size_t>(got)));
    }
}

}  // namespace

StepOutcome ansiTest(Run& run) {
    AnsiScanner scanner(run.window.screen());
    const karv::RegularFile upload = karv::openRegularFile(AT_FDCWD, archivePath(run.job));
    if (!upload) {
        // There is nothing to list; anything else there was not checked.
        run.window.say("\n\rUnable to open input file");
        if (upload.missing()) return StepOutcome::passed();
        return StepOutcome::notScanned(run.job.fileName + ": not tested for ANSI bombs, cannot open it: " + upload.why);
    }
    run.window.say("\n\rTesting ANSi file . . .");
    if (const int error = feedWholeFile(upload.fd.get(), scanner)) {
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
