#include "quarantine.h"
#include "write_all.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace recheck {
namespace {

constexpr const char* NOTE_SUFFIX = ".why";

using Moved = karv::Outcome<std::string>;

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

bool exists(int dirFd, const std::string& name) {
    struct stat info {};
    return ::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// NAME, NAME~2, NAME~3, ...: the first that is free, with its note's name.
std::string freeName(int dirFd, const std::string& path) {
    const std::string base = path.substr(path.rfind('/') + 1);
    for (unsigned n = 1;; ++n) {
        const std::string name = n == 1 ? base : base + "~" + std::to_string(n);
        if (!exists(dirFd, name) && !exists(dirFd, name + NOTE_SUFFIX)) return name;
    }
}

std::string noteText(const FileRecord& record) {
    const std::time_t now = std::time(nullptr);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", std::gmtime(&now));
    std::string findings;
    for (const std::string& finding : record.findings) findings += (findings.empty() ? "" : ", ") + finding;
    // The path as the report writes it: any bytes, one line.
    return "Moved here by karven-recheck on " + std::string(when) + ".\nFrom: " + jsonString(record.path) +
           "\nSize: " + std::to_string(record.size) + "\nSHA-256: " + record.sha256 +
           "\nFound: " + jsonString(findings) + "\nWhy: " + jsonString(record.reason) + "\n";
}

bool stillTheFile(const Candidate& file) {
    struct stat info {};
    return ::lstat(file.path.c_str(), &info) == 0 && info.st_dev == file.device && info.st_ino == file.inode;
}

// For another file system: a synced copy first, then the original goes.
std::string copyThenRemove(const Candidate& file, int dirFd, const std::string& name) {
    karv::UniqueFd from(::open(file.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!from) return systemError("cannot open it to copy");
    karv::UniqueFd to(::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!to) return systemError("cannot make the copy");
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        const ssize_t got = ::read(from.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 || (got > 0 && !karv::writeAll(to.get(), buffer.data(), static_cast<std::size_t>(got)))) {
            const std::string reason = systemError("cannot copy it");
            ::unlinkat(dirFd, name.c_str(), 0);
            return reason;
        }
        if (got == 0) break;
    }
    if (::fsync(to.get()) != 0 || ::fsync(dirFd) != 0) {
        const std::string reason = systemError("cannot sync the copy");
        ::unlinkat(dirFd, name.c_str(), 0);
        return reason;
    }
    if (!stillTheFile(file)) return "it was replaced while being copied; the copy stays, the file too";
    if (::unlink(file.path.c_str()) != 0) return systemError("copied, but cannot remove the original");
    return {};
}

}  // namespace

karv::Outcome<Quarantine> Quarantine::open(const std::string& path) {
    using Opened = karv::Outcome<Quarantine>;
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return Opened::failure(systemError("cannot make " + path));
    Quarantine quarantine;
    quarantine.path_ = path;
    quarantine.dir_ = karv::UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat info {};
    if (!quarantine.dir_ || ::fstat(quarantine.dir_.get(), &info) != 0)
        return Opened::failure(systemError("cannot open the quarantine folder " + path));
    quarantine.identity_ = {info.st_dev, info.st_ino};
    return Opened::success(std::move(quarantine));
}

karv::Outcome<std::string> Quarantine::take(const Candidate& file, const FileRecord& record) const {
    if (!stillTheFile(file)) return Moved::failure("it was replaced since it was checked");
    const int dirFd = dir_.get();
    const std::string name = freeName(dirFd, file.path);
    const std::string note = name + NOTE_SUFFIX;
    {
        karv::UniqueFd noteFd(::openat(dirFd, note.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        const std::string text = noteText(record);
        if (!noteFd || !karv::writeAll(noteFd.get(), text.data(), text.size()) || ::fsync(noteFd.get()) != 0) {
            const std::string reason = systemError("cannot write the note " + note);
            ::unlinkat(dirFd, note.c_str(), 0);
            return Moved::failure(reason);
        }
    }
    if (::renameat2(AT_FDCWD, file.path.c_str(), dirFd, name.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno != EXDEV) {
            const std::string reason = systemError("cannot move it");
            ::unlinkat(dirFd, note.c_str(), 0);
            return Moved::failure(reason);
        }
        if (std::string reason = copyThenRemove(file, dirFd, name); !reason.empty()) {
            if (!exists(dirFd, name)) ::unlinkat(dirFd, note.c_str(), 0);
            return Moved::failure(reason);
        }
    }
    ::fsync(dirFd);
    return Moved::success(path_ + "/" + name);
}

}  // namespace recheck
