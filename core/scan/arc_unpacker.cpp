#include "arc_unpacker.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include "run_temporary_folder.h"
#include "unique_fd.h"

extern char** environ;

namespace scan {
namespace {

constexpr const char* UNPACKER = "nomarch";
// Where the child finds the archive.
constexpr int ARCHIVE_FD = 3;
// A hostile archive must not hold the upload for ever.
constexpr auto UNPACK_TIME_LIMIT = std::chrono::seconds(120);

class SpawnActions {
public:
    SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() noexcept { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
};

// The exit status, or -1 when it was killed or had to be.
int waitWithin(pid_t child, std::chrono::steady_clock::duration limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(child, SIGKILL);
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    return -1;
}

}  // namespace

karv::Outcome<PrivateFolder> PrivateFolder::create() {
    std::string pattern = (karv::temporaryBase() / "SCAN.EXE.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return karv::Outcome<PrivateFolder>::failure(
            "cannot make a temporary folder in " + pattern.substr(0, pattern.rfind('/')) + ": " + std::strerror(errno));
    return karv::Outcome<PrivateFolder>::success(PrivateFolder(pattern));
}

void PrivateFolder::removeAll(const std::filesystem::path& folder) noexcept {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

std::optional<std::string> runUnpacker(std::string_view what, std::vector<std::string> words, int archive,
                                       const PrivateFolder& folder) {
    const std::string unpacker = std::string(what) + " " + words.front();
    // Above the three standard descriptors, so that the move to 3 always
    // makes a copy without close-on-exec.
    const karv::UniqueFd copy(::fcntl(archive, F_DUPFD_CLOEXEC, 10));
    if (!copy) return "cannot pass the archive to " + words.front() + ": " + std::strerror(errno);
    SpawnActions actions;
    ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(actions.get(), 1, 2);
    ::posix_spawn_file_actions_adddup2(actions.get(), copy.get(), ARCHIVE_FD);
    ::posix_spawn_file_actions_addchdir_np(actions.get(), folder.path().c_str());

    words.push_back("/dev/fd/" + std::to_string(ARCHIVE_FD));
    std::vector<char*> arguments;
    for (std::string& word : words) arguments.push_back(word.data());
    arguments.push_back(nullptr);
    pid_t child = 0;
    if (const int error = ::posix_spawnp(&child, arguments[0], actions.get(), nullptr, arguments.data(), environ);
        error != 0)
        return unpacker + " cannot be started: " + std::strerror(error);
    if (waitWithin(child, UNPACK_TIME_LIMIT) != 0) return unpacker + " failed on it";
    return std::nullopt;
}

std::optional<std::string> unpackArc(int archive, const PrivateFolder& folder) {
    // -U: names as stored; nomarch turns a "/" in them into "_".
    return runUnpacker("the ARC unpacker", {UNPACKER, "-U"}, archive, folder);
}

}  // namespace scan
