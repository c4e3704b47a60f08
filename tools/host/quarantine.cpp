#include "quarantine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "unique_fd.h"
#include "write_all.h"

namespace host {

namespace {

using Result = karv::Outcome<std::string>;

constexpr int MOST_NAME_TRIES = 1000;
constexpr const char* NOTE_SUFFIX = ".why";

std::string failed(const std::string& what) { return what + ": " + std::strerror(errno); }

bool syncFolder(const std::string& folder) {
    const karv::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd && ::fsync(fd.get()) == 0;
}

// The note, made where no file is: it holds the name for the upload.
enum class Claim { Made, Taken, Failed };
Claim writeNote(const std::string& path, const std::string& note) {
    const karv::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return errno == EEXIST ? Claim::Taken : Claim::Failed;
    if (!karv::writeAll(fd.get(), note.data(), note.size()) || ::fsync(fd.get()) != 0) {
        const int error = errno;
        ::unlink(path.c_str());
        errno = error;
        return Claim::Failed;
    }
    return Claim::Made;
}

// How a move to a name went: done, the name taken, or failed for a reason.
struct Move {
    bool taken = false;
    std::string failure;
    bool done() const { return !taken && failure.empty(); }
};

// A copy at target, never over a file that is there; synced before it counts.
Move copyFile(const std::string& upload, const std::string& target) {
    const karv::UniqueFd source(::open(upload.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!source) return {false, failed("cannot open " + upload)};
    const karv::UniqueFd copy(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!copy) return errno == EEXIST ? Move{true, {}} : Move{false, failed("cannot make " + target)};
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(source.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got == 0 && ::fsync(copy.get()) == 0) return {};
        if (got <= 0 || !karv::writeAll(copy.get(), buffer, static_cast<std::size_t>(got))) break;
    }
    Move failure{false, failed("cannot copy " + upload + " to " + target)};
    ::unlink(target.c_str());
    return failure;
}

// Moves upload to target, never over a file that is there.
Move moveFile(const std::string& upload, const std::string& target) {
    if (::renameat2(AT_FDCWD, upload.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno == EEXIST) return {true, {}};
    if (errno != EXDEV) return {false, failed("cannot move " + upload + " to " + target)};
    if (Move copied = copyFile(upload, target); !copied.done()) return copied;
    if (::unlink(upload.c_str()) != 0) return {false, failed("copied to " + target + ", but cannot remove " + upload)};
    return {};
}

std::string baseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

Result quarantineUpload(const std::string& upload, const std::string& folder, const std::string& note) {
    const std::string stem = folder + (folder.ends_with('/') ? "" : "/") + baseName(upload);
    for (int attempt = 0; attempt < MOST_NAME_TRIES; ++attempt) {
        const std::string target = attempt == 0 ? stem : stem + "." + std::to_string(attempt);
        const std::string notePath = target + NOTE_SUFFIX;
        const Claim claim = writeNote(notePath, note);
        if (claim == Claim::Taken) continue;
        if (claim == Claim::Failed) return Result::failure(failed("cannot write " + notePath));
        const Move moved = moveFile(upload, target);
        if (moved.done()) {
            syncFolder(folder);
            return Result::success(target);
        }
        ::unlink(notePath.c_str());
        if (!moved.taken) return Result::failure(moved.failure);
    }
    return Result::failure("no free name for " + stem + " in " + folder);
}

}  // namespace host
