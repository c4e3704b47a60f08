#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "printable.h"
#include "processor/ansi_scanner.h"
#include "processor/steps.h"
#include "processor/text_member.h"
#include "unique_fd.h"

namespace karven {

namespace {

constexpr std::size_t READ_CHUNK = 64 * 1024;

// A program is left as soon as it shows itself one; text is played to its end.
StepOutcome playMember(Run& run, int directory, const std::string& name) {
    const std::string member = run.job.fileName + ": member " + name;
    const karv::UniqueFd fd(::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (!fd) return StepOutcome::notScanned(member + " not tested for ANSI bombs: " + std::strerror(errno));
    const bool description = isListingDescription(name);
    AnsiScanner scanner(run.window.screen());
    TextSniffer sniffer;
    static std::array<std::uint8_t, READ_CHUNK> chunk;
    bool announced = false;
    for (;;) {
        const ssize_t got = ::read(fd.get(), chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return StepOutcome::notScanned(member + " not tested for ANSI bombs: " + std::strerror(errno));
        if (got == 0) break;
        const std::span<const std::uint8_t> bytes(chunk.data(), static_cast<std::size_t>(got));
        sniffer.feed(bytes);
        if (!description && sniffer.isSurelyBinary()) return StepOutcome::passed();
        if (!announced) {
            run.window.say("\n\rTesting ANSi file %s . . .", karv::printable(name).c_str());
            announced = true;
        }
        scanner.feed(bytes);
    }
    if ((description || sniffer.isText()) && scanner.reassignFound()) {
        return StepOutcome::infected(member + ": " + reassignmentFound(scanner));
    }
    if (announced) run.window.say(" passed");
    return StepOutcome::passed();
}

}  // namespace

StepOutcome testMembersForAnsi(Run& run, int scratch) {
    for (const std::string& name : regularFileNames(scratch)) {
        StepOutcome played = playMember(run, scratch, name);
        if (!played.ok()) return played;
    }
    return StepOutcome::passed();
}

}  // namespace karven
