#include "regular_file.h"

#include <cerrno>
#include <cstring>

namespace karv {
namespace {

void sayWhatItIs(RegularFile& file, mode_t mode) {
    file.other = mode & S_IFMT;
    file.why = std::string("it is ") + entryKind(mode);
}

// Looked at only to say what an entry that could not be opened is: a link
// (ELOOP), a socket (ENXIO) or whatever else.
void sayWhatStandsThere(RegularFile& file, int dirFd, const std::string& path, Links links) {
    struct stat info {};
    const int statFlags = links == Links::Followed ? 0 : AT_SYMLINK_NOFOLLOW;
    if (file.error != ENOENT && ::fstatat(dirFd, path.c_str(), &info, statFlags) == 0 && !S_ISREG(info.st_mode))
        return sayWhatItIs(file, info.st_mode);
    file.why = std::strerror(file.error);
}

}  // namespace

const char* entryKind(mode_t mode) noexcept {
    switch (mode & S_IFMT) {
    case S_IFREG:
        return "a regular file";
    case S_IFLNK:
        return "a symbolic link";
    case S_IFDIR:
        return "a folder";
    case S_IFIFO:
        return "a FIFO";
    case S_IFCHR:
        return "a character device";
    case S_IFBLK:
        return "a block device";
    case S_IFSOCK:
        return "a socket";
    default:
        return "not a regular file";
    }
}

RegularFile openRegularFile(int dirFd, const std::string& path, Links links, int flags) {
    RegularFile file;
    const int noFollow = links == Links::Followed ? 0 : O_NOFOLLOW;
    file.fd = UniqueFd(::openat(dirFd, path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | noFollow | flags));
    if (!file.fd) {
        file.error = errno;
        sayWhatStandsThere(file, dirFd, path, links);
        return file;
    }
    if (::fstat(file.fd.get(), &file.info) != 0) {
        file.error = errno;
        file.why = std::strerror(file.error);
    } else if (!S_ISREG(file.info.st_mode)) {
        sayWhatItIs(file, file.info.st_mode);
    } else {
        // Reads of the file itself wait as reads of any file do.
        ::fcntl(file.fd.get(), F_SETFL, ::fcntl(file.fd.get(), F_GETFL) & ~O_NONBLOCK);
        return file;
    }
    file.fd.reset();
    return file;
}

UniqueFd createNewFile(int dirFd, const std::string& name) {
    return UniqueFd{::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
}

UniqueFd openFolder(const std::string& path) {
    return UniqueFd{::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
}

}  // namespace karv
