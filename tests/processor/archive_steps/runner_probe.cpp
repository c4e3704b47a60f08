// A program for the runner's tests to start. It writes what it was given to
// the file named by PROBE_REPORT, fields ended by a zero byte: the file that
// ran, whether its standard output is the null device, its standard input
// (only when PROBE_READ_STDIN is set), then every argument from argv[0] on.
// It also writes a line to standard output and one to standard error, and
// ends with PROBE_EXIT, or dies of the signal PROBE_SIGNAL. PROBE_ANSWER says
// what it does with the status channel: "own" answers as our tools do,
// "other" answers another status than it ends with, "blind" writes a made-up
// answer to every descriptor above the standard ones, as a program that was
// never told the channel could.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "status_channel.h"

namespace {

bool outputIsNullDevice() {
    struct stat output {
    }, null{};
    return ::fstat(STDOUT_FILENO, &output) == 0 && ::stat("/dev/null", &null) == 0 && S_ISCHR(output.st_mode) &&
           output.st_rdev == null.st_rdev;
}

std::string runningFile() {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

std::string standardInput() {
    std::string text;
    char chunk[4096];
    ssize_t got = 0;
    while ((got = ::read(STDIN_FILENO, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(got));
    return text;
}

// Whatever this process was left holding: a pipe nobody reads must not end it.
void writeEverywhere(const std::string& line) {
    std::signal(SIGPIPE, SIG_IGN);
    for (int fd = 3; fd < 1024; ++fd) (void)!::write(fd, line.data(), line.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* reportPath = std::getenv("PROBE_REPORT")) {
        std::string report = runningFile() + '\0' + (outputIsNullDevice() ? "null" : "other") + '\0';
        report += (std::getenv("PROBE_READ_STDIN") ? standardInput() : std::string()) + '\0';
        for (int i = 0; i < argc; ++i) report += std::string(argv[i]) + '\0';
        if (FILE* file = std::fopen(reportPath, "wb")) {
            std::fwrite(report.data(), 1, report.size(), file);
            std::fclose(file);
        }
    }
    std::fputs("probe output\n", stdout);
    std::fflush(stdout);
    std::fputs("probe error\n", stderr);
    if (const char* signalNumber = std::getenv("PROBE_SIGNAL")) std::raise(std::atoi(signalNumber));
    const char* exitStatus = std::getenv("PROBE_EXIT");
    const int status = exitStatus ? std::atoi(exitStatus) : 0;
    const std::string answer = std::getenv("PROBE_ANSWER") ? std::getenv("PROBE_ANSWER") : "";
    if (answer == "blind") writeEverywhere(karv::statusAnswer("0123456789abcdef0123456789abcdef", status));
    karv::StatusChannel channel = karv::StatusChannel::take();
    if (answer == "own") return channel.answer(status);
    if (answer == "early") {
        channel.answerAnyEarlyExit("runner_probe", status);
        std::exit(1);  // as a library that ends the program itself
    }
    if (answer == "other") channel.answer(status + 1);
    return status;
}
