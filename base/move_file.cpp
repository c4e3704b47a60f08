#include "move_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "unique_fd.h"
#include "write_all.h"

namespace karv {

namespace {

FileMove failed(const std::string& what) { return {FileMove::How::Failed, what + ": " + std::strerror(errno)}; }

FileMove copyThenRemove(const std::string& from, const Folder& folder, const std::string& name,
                        const std::function<bool()>& stillTheFile) {
    const std::string target = folder.inside(name);
    const UniqueFd source(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!source) return failed("cannot open " + from + " to copy it");
    // What took the name since is not copied as if it were the file.
    struct stat opened {};
    if (::fstat(source.get(), &opened) != 0) return failed("cannot read " + from);
    if (!S_ISREG(opened.st_mode)) return {FileMove::How::Failed, from + " is no longer a regular file"};
    const UniqueFd copy(::openat(folder.fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!copy) return errno == EEXIST ? FileMove{FileMove::How::NameTaken, {}} : failed("cannot make " + target);
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        const ssize_t got = ::read(source.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got == 0) break;
        if (got < 0 || !writeAll(copy.get(), buffer.data(), static_cast<std::size_t>(got))) {
            const FileMove failure = failed("cannot copy " + from + " to " + target);
            ::unlinkat(folder.fd, name.c_str(), 0);
            return failure;
        }
    }
    if (::fsync(copy.get()) != 0 || ::fsync(folder.fd) != 0) {
        const FileMove failure = failed("cannot sync the copy " + target);
        ::unlinkat(folder.fd, name.c_str(), 0);
        return failure;
    }
    if (!stillTheFile())
        return {FileMove::How::Failed, from + " was replaced while being copied; the copy stays, the file too"};
    if (::unlink(from.c_str()) != 0) return failed("copied to " + target + ", but cannot remove " + from);
    return {};
}

// A link is moved as a link: made anew with what it says, never followed.
FileMove relink(const std::string& from, const Folder& folder, const std::string& name) {
    std::vector<char> target(PATH_MAX + 1);
    const ssize_t length = ::readlink(from.c_str(), target.data(), target.size() - 1);
    if (length < 0) return failed("cannot read the link " + from);
    target[static_cast<std::size_t>(length)] = '\0';
    if (::symlinkat(target.data(), folder.fd, name.c_str()) != 0) {
        return errno == EEXIST ? FileMove{FileMove::How::NameTaken, {}} : failed("cannot make " + folder.inside(name));
    }
    if (::fsync(folder.fd) != 0 || ::unlink(from.c_str()) != 0) {
        const FileMove failure = failed("cannot move the link " + from + " to " + folder.inside(name));
        ::unlinkat(folder.fd, name.c_str(), 0);
        return failure;
    }
    return {};
}

const char* kindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "a folder";
}

}  // namespace

FileMove moveIntoFolder(const std::string& from, const Folder& folder, const std::string& name,
                        const std::function<bool()>& stillTheFile) {
    if (::renameat2(AT_FDCWD, from.c_str(), folder.fd, name.c_str(), RENAME_NOREPLACE) == 0) {
        ::fsync(folder.fd);
        return {};
    }
    if (errno == EEXIST) return {FileMove::How::NameTaken, {}};
    if (errno != EXDEV) return failed("cannot move " + from + " to " + folder.inside(name));
    struct stat entry {};
    if (::lstat(from.c_str(), &entry) != 0) return failed("cannot move " + from);
    if (S_ISLNK(entry.st_mode)) return relink(from, folder, name);
    if (!S_ISREG(entry.st_mode)) {
        return {FileMove::How::Failed, from + " is " + kindOf(entry.st_mode) + ", which cannot be moved to " +
                                           folder.path + " on another file system"};
    }
    return copyThenRemove(from, folder, name, stillTheFile);
}

std::string fittedName(const std::string& name, const std::string& suffix, std::size_t nameMax) {
    if (name.size() + suffix.size() <= nameMax) return name + suffix;
    std::size_t cut = nameMax > suffix.size() ? nameMax - suffix.size() : 0;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut) + suffix;
}

std::size_t nameMaxOf(int folderFd) {
    constexpr long USUAL_NAME_MAX = 255;
    const long most = ::fpathconf(folderFd, _PC_NAME_MAX);
    return static_cast<std::size_t>(most > 0 ? most : USUAL_NAME_MAX);
}

FileMove writeNewFile(const Folder& folder, const std::string& name, const std::string& text) {
    const UniqueFd fd(::openat(folder.fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd)
        return errno == EEXIST ? FileMove{FileMove::How::NameTaken, {}} : failed("cannot write " + folder.inside(name));
    if (!writeAll(fd.get(), text.data(), text.size()) || ::fsync(fd.get()) != 0) {
        const FileMove failure = failed("cannot write " + folder.inside(name));
        ::unlinkat(folder.fd, name.c_str(), 0);
        return failure;
    }
    return {};
}

}  // namespace karv
