// Starting programs on POSIX: posix_spawn, the streams through pipes of ours.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "processor/tool_runner.h"
#include "status_channel.h"
#include "unique_fd.h"
#include "write_all.h"

extern char** environ;

namespace karven {

namespace {

constexpr std::int16_t CANNOT_START = -1;
// What an interpreter returns when it cannot set up a redirection.
constexpr std::int16_t REDIRECTION_FAILED = 1;

karv::UniqueFd openNullDevice(int flags) { return karv::UniqueFd(::open("/dev/null", flags | O_CLOEXEC)); }

karv::UniqueFd openRedirection(const Redirection& target, int flags) {
    if (target.nullDevice) return openNullDevice(flags);
    return karv::UniqueFd(::open(target.file.c_str(), flags | O_CLOEXEC | O_NOCTTY, 0666));
}

// The descriptors a child gets as 0, 1 and 2; -1 keeps this process's own.
// What it writes to the error stream, and to the output stream when
// teeOutput says so, passes through a pipe of ours on its way, so it can be
// kept for the log.
struct StandardStreams {
    int input = -1;
    int output = -1;
    int error = -1;
    bool teeOutput = false;
    bool outputShown = true;  // false: the output, once kept, goes nowhere
};

constexpr std::size_t MOST_KEPT_OUTPUT = 16 * 1024;
// An answer on the status channel is one short line; more is no answer.
constexpr std::size_t MOST_KEPT_ANSWER = 256;

// One stream of the child: the pipe's reading end, where the bytes go on,
// and where the start of them is kept.
struct TeeStream {
    karv::UniqueFd pipe;
    int destination;
    std::string* kept;
    std::size_t mostKept;
};

// Passes everything on until the child closes its ends; keeps the start.
void pumpUntilClosed(std::vector<TeeStream>& streams) {
    std::vector<pollfd> polled;
    for (const TeeStream& stream : streams) polled.push_back({stream.pipe.get(), POLLIN, 0});
    std::size_t open = polled.size();
    char chunk[4096];
    while (open > 0) {
        if (::poll(polled.data(), polled.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (std::size_t i = 0; i < polled.size(); ++i) {
            if (polled[i].fd < 0 || polled[i].revents == 0) continue;
            const ssize_t got = ::read(polled[i].fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                polled[i].fd = -1;
                --open;
                continue;
            }
            const std::size_t size = static_cast<std::size_t>(got);
            TeeStream& stream = streams[i];
            if (stream.destination >= 0) karv::writeAll(stream.destination, chunk, size);
            const std::size_t room = stream.mostKept - std::min(stream.kept->size(), stream.mostKept);
            stream.kept->append(chunk, std::min(size, room));
        }
    }
}

// The channel on which one of our tools vouches for its status; offered to
// every program, as which program answers is known only once it has.
struct OfferedChannel {
    karv::UniqueFd readEnd;
    karv::UniqueFd writeEnd;  // above the standard streams, so no redirection takes its number
    std::string secret;
    std::string variable;  // NAME=FD:SECRET
    std::string answer;

    bool offered() const noexcept { return static_cast<bool>(writeEnd); }
};

std::string freshSecret() {
    unsigned char bytes[16];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return {};
    std::string secret;
    for (const unsigned char byte : bytes) {
        secret += "0123456789abcdef"[byte >> 4];
        secret += "0123456789abcdef"[byte & 15];
    }
    return secret;
}

// Without a channel no status is vouched for: every one but 0 is a failure.
OfferedChannel offerStatusChannel() {
    OfferedChannel channel;
    channel.secret = freshSecret();
    int ends[2];
    if (channel.secret.empty() || ::pipe2(ends, O_CLOEXEC) != 0) return {};
    channel.readEnd = karv::UniqueFd(ends[0]);
    const karv::UniqueFd writeEnd(ends[1]);
    channel.writeEnd = karv::UniqueFd(::fcntl(writeEnd.get(), F_DUPFD_CLOEXEC, 3));
    if (!channel.writeEnd) return {};
    channel.variable = std::string(karv::STATUS_CHANNEL_VARIABLE) + "=" + std::to_string(channel.writeEnd.get()) + ":" +
                       channel.secret;
    return channel;
}

// This process's environment, with the channel named only as offered: one
// named by whoever started us is never passed on.
std::vector<char*> environmentOffering(OfferedChannel& channel) {
    const std::string prefix = std::string(karv::STATUS_CHANNEL_VARIABLE) + "=";
    std::vector<char*> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!std::string_view(*entry).starts_with(prefix)) environment.push_back(*entry);
    }
    if (channel.offered()) environment.push_back(channel.variable.data());
    environment.push_back(nullptr);
    return environment;
}

// A pipe whose writing end becomes the child's stream; the reading end is ours.
bool teeInto(int& childEnd, karv::UniqueFd& writeEnd, std::vector<TeeStream>& tees, int destination,
             std::string& kept) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    tees.push_back({karv::UniqueFd(ends[0]), destination, &kept, MOST_KEPT_OUTPUT});
    writeEnd = karv::UniqueFd(ends[1]);
    childEnd = ends[1];
    return true;
}

ToolResult waitForChild(pid_t child) noexcept {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return {CANNOT_START, true, std::string("lost track of it: ") + std::strerror(errno), {}};
    }
    if (WIFSIGNALED(status)) {
        return {CANNOT_START, true, std::string("killed by signal ") + std::to_string(WTERMSIG(status)), {}};
    }
    if (!WIFEXITED(status)) return {CANNOT_START, true, "it ended without an exit status", {}};
    return {static_cast<std::int16_t>(WEXITSTATUS(status)), true, {}, {}};
}

bool worthTryingNext(int error) noexcept { return error == ENOENT || error == ENOTDIR || error == EACCES; }

ToolResult cannotStart(std::string_view what, std::string_view why) {
    return {CANNOT_START, false, "cannot start " + std::string(what) + ": " + std::string(why), {}};
}

// notFound: what to say when no candidate exists.
ToolResult startAndWait(const std::vector<std::string>& candidates, const std::vector<std::string>& argv,
                        StandardStreams streams, ToolResult notFound) {
    if (candidates.empty()) return notFound;
    std::vector<char*> argumentPointers;
    argumentPointers.reserve(argv.size() + 1);
    for (const std::string& word : argv) argumentPointers.push_back(const_cast<char*>(word.c_str()));
    argumentPointers.push_back(nullptr);

    // Without a pipe the output still goes where it should; only the log misses it.
    std::vector<TeeStream> tees;
    std::string kept;
    karv::UniqueFd outputEnd, errorEnd;
    if (streams.teeOutput && streams.output >= 0) {
        teeInto(streams.output, outputEnd, tees, streams.outputShown ? streams.output : -1, kept);
    }
    teeInto(streams.error, errorEnd, tees, streams.error >= 0 ? streams.error : STDERR_FILENO, kept);
    OfferedChannel channel = offerStatusChannel();
    if (channel.offered()) tees.push_back({std::move(channel.readEnd), -1, &channel.answer, MOST_KEPT_ANSWER});
    std::vector<char*> environment = environmentOffering(channel);

    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) return cannotStart(candidates.front(), "out of memory");
    ToolResult result = std::move(notFound);
    const int targets[] = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
    const int sources[] = {streams.input, streams.output, streams.error};
    for (int i = 0; i < 3; ++i) {
        if (sources[i] >= 0) ::posix_spawn_file_actions_adddup2(&actions, sources[i], targets[i]);
    }
    // Onto itself: the one descriptor of ours the child keeps open.
    if (channel.offered()) {
        ::posix_spawn_file_actions_adddup2(&actions, channel.writeEnd.get(), channel.writeEnd.get());
    }
    for (const std::string& candidate : candidates) {
        pid_t child = 0;
        const int error =
            ::posix_spawn(&child, candidate.c_str(), &actions, nullptr, argumentPointers.data(), environment.data());
        if (error == 0) {
            outputEnd.reset();
            errorEnd.reset();
            channel.writeEnd.reset();
            pumpUntilClosed(tees);
            result = waitForChild(child);
            result.output = std::move(kept);
            result.vouched = result.status >= 0 && !channel.secret.empty() &&
                             channel.answer == karv::statusAnswer(channel.secret, result.status);
            break;
        }
        if (error != ENOENT) result = cannotStart(candidate, std::strerror(error));
        if (!worthTryingNext(error)) break;
    }
    ::posix_spawn_file_actions_destroy(&actions);
    return result;
}

ToolResult redirectionFailed(const Redirection& target) {
    return {REDIRECTION_FAILED,
            false,
            "cannot open " + (target.nullDevice ? std::string("/dev/null") : target.file) + ": " + std::strerror(errno),
            {}};
}

}  // namespace

// Plain functions under the runner: a sanitizer's check of a virtual call
// needs a descriptor, which a process out of them cannot give.
ToolResult spawnTool(std::string_view programPath, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{""};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const karv::UniqueFd nullOutput = openNullDevice(O_WRONLY);
    // The program still runs; its output then shows.
    if (!nullOutput) std::fputs("error redirecting stdout\n", stderr);
    return startAndWait(extensionCandidates(programPath), argv, {.output = nullOutput.get()},
                        cannotStart(programPath, "no such file"));
}

ToolResult spawnCommand(const Command& command, int consoleDescriptor) {
    const char* searchPath = std::getenv("PATH");
    const CommandPlan plan =
        planCommand(command, searchPath ? std::optional<std::string_view>(searchPath) : std::nullopt);
    const karv::UniqueFd input = plan.input ? openRedirection(*plan.input, O_RDONLY) : karv::UniqueFd();
    if (plan.input && !input) return redirectionFailed(*plan.input);
    const karv::UniqueFd output = plan.output             ? openRedirection(*plan.output, O_WRONLY | O_CREAT | O_TRUNC)
                                  : consoleDescriptor < 0 ? openNullDevice(O_WRONLY)
                                                          : karv::UniqueFd();
    if ((plan.output || consoleDescriptor < 0) && !output) {
        return redirectionFailed(plan.output ? *plan.output : Redirection{true, {}});
    }
    return startAndWait(
        plan.candidates, plan.argv,
        {.input = input.get(),
         .output = output ? output.get() : consoleDescriptor,
         .error = consoleDescriptor,
         .teeOutput = !plan.output,
         .outputShown = consoleDescriptor >= 0},
        cannotStart(command.program,
                    command.program.find('/') == std::string::npos ? "not found on PATH" : "no such file"));
}

}  // namespace karven
