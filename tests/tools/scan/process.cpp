#include "process.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace scan_test {
namespace {

constexpr uid_t NOBODY = 65534;

std::vector<std::string> childEnvironment(const ProcessOptions& options) {
    std::vector<std::string> entries;
    auto replaced = [&](std::string_view entry) {
        return std::ranges::any_of(options.environment, [&](const auto& setting) {
            return entry.starts_with(setting.first) && entry.substr(setting.first.size()).starts_with('=');
        });
    };
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp(*entry, "KARVEN_", 7) != 0 && !replaced(*entry)) entries.emplace_back(*entry);
    for (const auto& [name, value] : options.environment) entries.push_back(name + "=" + value);
    return entries;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& text : strings) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

int captureFile(const char* name) {
    const int fd = ::memfd_create(name, MFD_CLOEXEC);
    if (fd < 0) throw std::runtime_error("memfd_create failed");
    return fd;
}

std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t count;
    // pread: a running child shares the file offset.
    while ((count = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0)
        text.append(buffer, static_cast<std::size_t>(count));
    return text;
}

// Everything is prepared before fork: the child only makes system calls.
pid_t start(const std::vector<std::string>& arguments, const ProcessOptions& options, int out, int err) {
    std::vector<std::string> argumentCopy = arguments;
    std::vector<std::string> environment = childEnvironment(options);
    std::vector<char*> argv = pointers(argumentCopy);
    std::vector<char*> envp = pointers(environment);
    const std::string directory = options.workingDirectory.string();
    const bool dropPrivileges = options.unprivileged && ::geteuid() == 0;

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int nothing = ::open("/dev/null", O_RDONLY);
        if (nothing < 0 || ::dup2(nothing, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(EXEC_FAILED);
        if (::chdir(directory.c_str()) != 0) ::_exit(EXEC_FAILED);
        if (dropPrivileges && (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0))
            ::_exit(EXEC_FAILED);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(EXEC_FAILED);
    }
    return pid;
}

int waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& arguments, const ProcessOptions& options) {
    const int out = captureFile("out");
    const int err = captureFile("err");
    ProcessResult result;
    result.status = waitFor(start(arguments, options, out, err));
    result.out = readAll(out);
    result.err = readAll(err);
    ::close(out);
    ::close(err);
    return result;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& arguments, const ProcessOptions& options)
    : pid_(-1), output_(captureFile("output")), exited_(false) {
    pid_ = start(arguments, options, output_, output_);
}

BackgroundProcess::~BackgroundProcess() {
    if (running()) {
        ::kill(pid_, SIGTERM);
        waitFor(pid_);
    }
    ::close(output_);
}

bool BackgroundProcess::running() const {
    int status = 0;
    if (!exited_ && ::waitpid(pid_, &status, WNOHANG) != 0) exited_ = true;
    return !exited_;
}

std::string BackgroundProcess::output() const { return readAll(output_); }

TemporaryDirectory::TemporaryDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/scan_test.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream file(path, std::ios::binary);
    file << content;
    if (!file.flush()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace scan_test
