#include "processor/text_play.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "member_name.h"
#include "processor/run_scratch.h"
#include "processor/text_member.h"
#include "unique_fd.h"

namespace karven {

namespace {

constexpr std::size_t READ_CHUNK = 64 * 1024;

StepOutcome notPlayed(const std::string& member, int error) {
    return StepOutcome::notScanned(member + " not tested for ANSI bombs: " + std::strerror(error));
}

StepOutcome readAndPlay(int folder, const std::string& name, console::Screen& screen, const MemberWatch& watch,
                        bool& announced) {
    const std::string member = "member " + name;
    const karv::UniqueFd fd = openMember(folder, name);
    if (!fd) return notPlayed(member, errno);
    const bool description = archive::isListingDescription(name);
    AnsiScanner scanner(screen);
    TextSniffer sniffer;
    thread_local std::array<std::uint8_t, READ_CHUNK> chunk;
    for (;;) {
        const ssize_t got = ::read(fd.get(), chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return notPlayed(member, errno);
        if (got == 0) break;
        const std::span<const std::uint8_t> bytes(chunk.data(), static_cast<std::size_t>(got));
        sniffer.feed(bytes);
        if (!description && sniffer.isSurelyBinary()) return StepOutcome::passed();
        if (!announced) {
            watch.playing(name);
            announced = true;
        }
        scanner.feed(bytes);
    }
    if (description || sniffer.isText()) {
        if (std::optional<std::string> finding = ansiFinding(scanner)) {
            return StepOutcome::infected(member + ": " + *finding);
        }
    }
    return StepOutcome::passed();
}

// The watch hears the end of every member it heard begin.
StepOutcome playMember(int folder, const std::string& name, console::Screen& screen, const MemberWatch& watch) {
    bool announced = false;
    StepOutcome played = readAndPlay(folder, name, screen, watch, announced);
    if (announced) watch.ended(name, played);
    return played;
}

}  // namespace

StepOutcome playTextMembers(int folder, console::Screen& screen, const MemberWatch& watch) {
    StepOutcome unread = StepOutcome::passed();
    for (const std::string& name : regularFileNames(folder)) {
        StepOutcome played = playMember(folder, name, screen, watch);
        if (played.verdict == Verdict::Infected) return played;
        if (unread.ok()) unread = std::move(played);
    }
    return unread;
}

}  // namespace karven
