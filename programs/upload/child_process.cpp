#include "child_process.h"
#include "write_all.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "unique_fd.h"

extern char** environ;

namespace host {

namespace {

// Caught only while a child runs, and passed on to it.
constexpr std::array<int, 4> PASSED_ON_SIGNALS{SIGTERM, SIGINT, SIGHUP, SIGQUIT};
constexpr int SIGNAL_STATUS_BASE = 128;
// Enough for every line a run writes; more is not kept for the note.
constexpr std::size_t MOST_KEPT_ERROR_BYTES = 1 << 16;

volatile sig_atomic_t runningChild = 0;

void passOn(int signalNumber) {
    if (runningChild > 0) ::kill(runningChild, signalNumber);
}

sigset_t passedOnSet() {
    sigset_t set;
    ::sigemptyset(&set);
    for (int signalNumber : PASSED_ON_SIGNALS) ::sigaddset(&set, signalNumber);
    return set;
}

// A signal the host has us ignore stays ignored, for the child as well.
void catchPassedOnSignals() {
    for (int signalNumber : PASSED_ON_SIGNALS) {
        struct sigaction current {};
        ::sigaction(signalNumber, nullptr, &current);
        if (current.sa_handler == SIG_IGN) continue;
        struct sigaction handler {};
        handler.sa_handler = passOn;
        ::sigemptyset(&handler.sa_mask);
        ::sigaction(signalNumber, &handler, nullptr);
    }
}

std::string readErrors(int fd, bool echo) {
    std::string kept;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return kept;
        if (echo) karv::writeAll(STDERR_FILENO, buffer, static_cast<std::size_t>(got));
        if (kept.size() < MOST_KEPT_ERROR_BYTES) {
            kept.append(buffer, std::min(static_cast<std::size_t>(got), MOST_KEPT_ERROR_BYTES - kept.size()));
        }
    }
}

ChildEnd waitFor(pid_t child, std::string errors) {
    int status = 0;
    rusage usage{};
    while (::wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {}
    ChildEnd end{true, 0, {}, std::move(errors), usage.ru_maxrss};
    if (WIFSIGNALED(status)) {
        end.status = SIGNAL_STATUS_BASE + WTERMSIG(status);
        end.death = "killed by signal " + std::to_string(WTERMSIG(status));
    } else {
        end.status = WEXITSTATUS(status);
    }
    return end;
}

ChildEnd notStarted(const std::string& program, int error) {
    return {false, 0, {}, "cannot start " + program + ": " + std::strerror(error)};
}

}  // namespace

ChildEnd runChild(const ChildCall& call) {
    const std::string& program = call.argv.front();
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return notStarted(program, errno);
    karv::UniqueFd errorsIn(pipeEnds[0]), errorsOut(pipeEnds[1]);
    const karv::UniqueFd input(::open(call.input.empty() ? "/dev/null" : call.input.c_str(), O_RDONLY | O_CLOEXEC));
    const karv::UniqueFd nullOutput(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!input || !nullOutput) return notStarted(program, errno);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, input.get(), STDIN_FILENO);
    if (call.outputWithErrors)
        ::posix_spawn_file_actions_adddup2(&actions, errorsOut.get(), STDOUT_FILENO);
    else if (!call.showOutput)
        ::posix_spawn_file_actions_adddup2(&actions, nullOutput.get(), STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, errorsOut.get(), STDERR_FILENO);
    if (!call.folder.empty()) ::posix_spawn_file_actions_addchdir_np(&actions, call.folder.c_str());
    // The signals wait until the child's number is known; the child starts
    // with them as we had them.
    const sigset_t passedOn = passedOnSet();
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &passedOn, &before);
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    ::posix_spawnattr_setsigmask(&attributes, &before);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> argv;
    for (const std::string& word : call.argv) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    const int error = ::posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    if (error == 0) {
        runningChild = child;
        catchPassedOnSignals();
    }
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    if (error != 0) return notStarted(program, error);

    errorsOut.reset();
    ChildEnd end = waitFor(child, readErrors(errorsIn.get(), call.echoErrors));
    runningChild = 0;
    return end;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

}  // namespace host
