// A program for the runner's tests to start. It writes what it was given to
// the file named by PROBE_REPORT, fields ended by a zero byte: the file that
// ran, whether its standard output is the null device, its standard input
// (only when PROBE_READ_STDIN is set), then every argument from argv[0] on.
// It also writes a line to standard output and one to standard error, and
// ends with PROBE_EXIT, or dies of the signal PROBE_SIGNAL.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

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
    return exitStatus ? std::atoi(exitStatus) : 0;
}
