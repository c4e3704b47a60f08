#include "own_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "regular_file.h"

namespace recheck {

OwnFile openOwnFile(const std::string& path, int flags) {
    OwnFile own;
    struct stat info {};
    // Looked at first, so that a device is not even opened.
    if (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        own.notRegular = karv::entryKind(info.st_mode);
        return own;
    }
    own.fd = karv::UniqueFd(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
    if (!own.fd && errno == ELOOP) own.notRegular = karv::entryKind(S_IFLNK);
    if (!own.fd) return own;
    if (::fstat(own.fd.get(), &info) != 0) {
        const int error = errno;
        own.fd.reset();
        errno = error;
    } else if (!S_ISREG(info.st_mode)) {
        own.notRegular = karv::entryKind(info.st_mode);
        own.fd.reset();
    }
    return own;
}

bool sameEntry(const std::string& a, const std::string& b) {
    const std::filesystem::path first(a), second(b);
    if (first.filename() != second.filename()) return false;
    const auto folderOf = [](const std::filesystem::path& path) {
        return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    };
    struct stat one {};
    struct stat other {};
    return ::stat(folderOf(first).c_str(), &one) == 0 && ::stat(folderOf(second).c_str(), &other) == 0 &&
           one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

karv::Outcome<std::string> readToEnd(int fd, const std::string& what) {
    std::string text;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return karv::Outcome<std::string>::failure("cannot read " + what + ": " + std::strerror(errno));
        if (got == 0) return karv::Outcome<std::string>::success(std::move(text));
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace recheck
