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

karv::Outcome<Lines> readLines(int fd, const std::string& what, const std::function<bool(std::string_view)>& line) {
    // A record names a file and its hard links, each a path of at most 4 KiB written six bytes a byte at worst.
    constexpr std::size_t LONGEST_LINE = 16 << 20;
    Lines lines;
    std::string& pending = lines.tail;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return karv::Outcome<Lines>::failure("cannot read " + what + ": " + std::strerror(errno));
        if (got == 0) return karv::Outcome<Lines>::success(std::move(lines));
        pending.append(buffer, static_cast<std::size_t>(got));
        std::size_t start = 0;
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
            if (!line(std::string_view(pending).substr(start, end - start))) {
                lines.refused = true;
                return karv::Outcome<Lines>::success(std::move(lines));
            }
            lines.wholeBytes += end + 1 - start;
        }
        pending.erase(0, start);
        if (pending.size() > LONGEST_LINE) {
            lines.refused = true;
            return karv::Outcome<Lines>::success(std::move(lines));
        }
    }
}

}  // namespace recheck
