// Linux: an unnamed file (O_TMPFILE), blocks shared or copied in the kernel,
// the read file swapped out by RENAME_EXCHANGE.
#include "replacement_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "beside.h"

namespace archive {
namespace {

// The shortest copy whose blocks are allocated ahead.
constexpr uint64_t MIN_PREALLOCATED = 1 << 20;

std::string randomTempName() {
    unsigned long long bits = 0;
    if (::getrandom(&bits, sizeof bits, 0) != sizeof bits) bits ^= static_cast<unsigned long long>(::getpid()) << 20;
    char name[40];
    std::snprintf(name, sizeof name, ".karv%016llx.tmp", bits);
    return name;
}

bool unnamedFilesUnsupported(int err) noexcept {
    return err == EOPNOTSUPP || err == EISDIR || err == EINVAL || err == ENOENT;
}

}  // namespace

Status ReplacementFile::open(int dirFd, std::string name, mode_t mode, Durability durability, int replacedFd) {
    start(dirFd, std::move(name), mode, durability, replacedFd);
    kernelCopies_ = true;
    fd_ = karv::UniqueFd{::openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600)};
    if (fd_) return Status::success();
    if (!unnamedFilesUnsupported(errno)) return systemFailure("cannot create a temporary file", errno);
    return openNamed();
}

Status ReplacementFile::openNamed() {
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string candidate = randomTempName();
        fd_ = karv::UniqueFd{
            ::openat(dirFd_, candidate.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600)};
        if (fd_) {
            tempName_ = std::move(candidate);
            return Status::success();
        }
        if (errno != EEXIST) break;
    }
    return systemFailure("cannot create a temporary file", errno);
}

// The bytes shared: `length`, or none where the file system cannot.
uint64_t ReplacementFile::shareBlocks(int fromFd, uint64_t from, uint64_t to, uint64_t length) const noexcept {
    if (length == 0) return 0;
    const file_clone_range range{fromFd, from, length, to};
    return ::ioctl(fd_.get(), FICLONERANGE, &range) == 0 ? length : 0;
}

// Blocks allocated ahead spare a long copy the allocation of each page it
// writes (ext4 takes a fifth less time). Only a hint: the size stays what is
// written, and a refusal leaves the copy to allocate.
void ReplacementFile::preallocate(uint64_t at, uint64_t length) const noexcept {
    if (length >= MIN_PREALLOCATED)
        ::fallocate(fd_.get(), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(at), static_cast<off_t>(length));
}

// Copies at least one and at most `length` bytes, in the kernel until it
// refuses; returns how many.
Result<uint64_t> ReplacementFile::copySome(int fromFd, uint64_t from, uint64_t to, uint64_t length) {
    using R = Result<uint64_t>;
    loff_t in = static_cast<loff_t>(from), out = static_cast<loff_t>(to);
    while (kernelCopies_) {
        const ssize_t done = ::copy_file_range(fromFd, &in, fd_.get(), &out, length, 0);
        if (done > 0) return R::success(static_cast<uint64_t>(done));
        if (done == 0) return R::failure("the archive ended early");
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
            return R::failure(systemFailure("cannot copy", errno).error);
        kernelCopies_ = false;
    }
    if (Status s = copyThroughBuffer(fromFd, from, to, length); !s.ok()) return R::failure(s.error);
    return R::success(length);
}

// Only a hint: a failed writeback shows again at the sync.
void ReplacementFile::startWriteback(uint64_t from, uint64_t length) const noexcept {
    if (durability_ == Durability::Synced)
        ::sync_file_range(fd_.get(), static_cast<off64_t>(from), static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE);
}

Status ReplacementFile::commit() {
    if (Status s = flush(); !s.ok()) return s;
    if (::fchmod(fd_.get(), mode_) != 0) return systemFailure("cannot set permissions", errno);
    dropCachedPages(0, 0);
    if (durability_ == Durability::Synced) {
        ::sync_file_range(fd_.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
        if (::fsync(fd_.get()) != 0) return systemFailure("cannot sync", errno);
    }
    if (Status s = putInPlace(); !s.ok()) return s;
    fd_.reset();
    if (durability_ == Durability::Synced) ::fsync(dirFd_);
    dropping_.clear();
    return Status::success();
}

void ReplacementFile::dropOnItsOwn(uint64_t from, uint64_t length) {
    const auto drop = [fd = replacedFd_, from, length] {
        ::posix_fadvise(fd, static_cast<off_t>(from), static_cast<off_t>(length), POSIX_FADV_DONTNEED);
    };
    try {
        dropping_.push_back(startBeside<std::jthread>(drop));
    } catch (const std::system_error&) {
        drop();
    }
}

// An unnamed file gets the final name straight away when that is free (not
// tried when it replaces a file); otherwise it is linked under a temporary
// name and renamed over the old.
Status ReplacementFile::putInPlace() {
    if (tempName_.empty()) {
        const int direct = replacedFd_ >= 0 ? EEXIST : linkUnnamed(name_);
        if (direct == 0) return Status::success();
        if (direct != EEXIST) return systemFailure("cannot name the temporary file", direct);
        for (int attempt = 0; attempt < 16 && tempName_.empty(); ++attempt) {
            std::string candidate = randomTempName();
            const int err = linkUnnamed(candidate);
            if (err == 0)
                tempName_ = std::move(candidate);
            else if (err != EEXIST)
                return systemFailure("cannot name the temporary file", err);
        }
        if (tempName_.empty()) return Status::failure("cannot name the temporary file");
    }
    if (replacedFd_ >= 0) return replaceReadFile();
    if (::renameat(dirFd_, tempName_.c_str(), dirFd_, name_.c_str()) != 0)
        return systemFailure("cannot replace", errno);
    tempName_.clear();
    return Status::success();
}

bool ReplacementFile::isReadFile(const char* name) const noexcept {
    struct stat named {
    }, read{};
    return ::fstatat(dirFd_, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(replacedFd_, &read) == 0 &&
           named.st_dev == read.st_dev && named.st_ino == read.st_ino;
}

// Only the very file that was read is replaced: an entry put under its
// name meanwhile (a link to a file elsewhere, another file) stays as it is.
// The names are swapped, so the check is of what was taken out; where the
// file system cannot swap, it is of what is there just before the rename.
Status ReplacementFile::replaceReadFile() {
    if (::renameat2(dirFd_, tempName_.c_str(), dirFd_, name_.c_str(), RENAME_EXCHANGE) != 0) {
        if (errno != EINVAL) return systemFailure("cannot replace", errno);
        if (!isReadFile(name_.c_str())) return Status::failure("the archive was replaced while it was rewritten");
        if (::renameat(dirFd_, tempName_.c_str(), dirFd_, name_.c_str()) != 0)
            return systemFailure("cannot replace", errno);
        tempName_.clear();
        return Status::success();
    }
    if (!isReadFile(tempName_.c_str())) {
        ::renameat2(dirFd_, tempName_.c_str(), dirFd_, name_.c_str(), RENAME_EXCHANGE);
        return Status::failure("the archive was replaced while it was rewritten");
    }
    ::unlinkat(dirFd_, tempName_.c_str(), 0);
    tempName_.clear();
    return Status::success();
}

// The /proc path works without privileges; AT_EMPTY_PATH where /proc is missing.
int ReplacementFile::linkUnnamed(const std::string& as) const noexcept {
    char procPath[64];
    std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd_.get());
    if (::linkat(AT_FDCWD, procPath, dirFd_, as.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno == ENOENT && ::linkat(fd_.get(), "", dirFd_, as.c_str(), AT_EMPTY_PATH) == 0) return 0;
    return errno;
}

void ReplacementFile::discard() noexcept {
    dropping_.clear();
    fd_.reset();
    if (!tempName_.empty()) ::unlinkat(dirFd_, tempName_.c_str(), 0);
    tempName_.clear();
    forgetContent();
}

}  // namespace archive
