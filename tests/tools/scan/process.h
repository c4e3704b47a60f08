#pragma once
// Runs programs for the tests: no shell, chosen directory and environment,
// output captured.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace scan_test {

struct ProcessOptions {
    std::filesystem::path workingDirectory = ".";
    // Added to the test's own environment (replacing a variable of the same
    // name), from which every KARVEN_ variable is removed.
    std::vector<std::pair<std::string, std::string>> environment;
    // As root, run as "nobody" so that file permissions apply.
    bool unprivileged = false;
};

inline constexpr int EXEC_FAILED = 127;

struct ProcessResult {
    int status = -1;  // exit status; -1 when killed by a signal
    std::string out;
    std::string err;
};

ProcessResult runProcess(const std::vector<std::string>& arguments, const ProcessOptions& options);

// A program left running, stopped with SIGTERM when the object goes.
class BackgroundProcess {
public:
    BackgroundProcess(const std::vector<std::string>& arguments, const ProcessOptions& options);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    bool running() const;
    std::string output() const;  // standard output and error so far

private:
    pid_t pid_;
    int output_;
    mutable bool exited_;
};

class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

void writeFile(const std::filesystem::path& path, const std::string& content);

}  // namespace scan_test
