#include "replacement_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "beside.h"

namespace archive {
namespace {

constexpr size_t BUFFER_SIZE = 64 << 10;
// The block size of the file systems that share blocks (XFS, btrfs).
constexpr uint64_t SHARED_BLOCK_SIZE = 4096;
// What one call copies before the writeback of its part is started.
constexpr uint64_t COPY_CHUNK = 16 << 20;
// The shortest copy whose blocks are allocated ahead.
constexpr uint64_t MIN_PREALLOCATED = 1 << 20;
// What may wait to be written over a pending copy.
constexpr size_t MAX_PATCH_BYTES = 256 << 10;
// The least of the replaced file's cached pages dropped on a thread of its
// own, and the most threads for one run of them.
constexpr uint64_t DROP_PART_SIZE = 48 << 20;
constexpr uint64_t MAX_DROP_PARTS = 4;

Status writeAllAt(int fd, const char* data, size_t size, uint64_t offset) {
    while (size > 0) {
        const ssize_t done = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (done < 0) {
            if (errno == EINTR) continue;
            return systemFailure("cannot write", errno);
        }
        data += done;
        size -= static_cast<size_t>(done);
        offset += static_cast<uint64_t>(done);
    }
    return Status::success();
}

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
    discard();
    replacedFd_ = replacedFd;
    dirFd_ = dirFd;
    name_ = std::move(name);
    mode_ = mode;
    durability_ = durability;
    position_ = size_ = bufferStart_ = 0;
    kernelCopies_ = true;
    buffer_.reserve(BUFFER_SIZE);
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

Status ReplacementFile::write(const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    if (buffer_.empty()) bufferStart_ = position_;
    if (buffer_.size() + size > BUFFER_SIZE) {
        if (Status s = flushBuffer(); !s.ok()) return s;
        bufferStart_ = position_;
    }
    if (size >= BUFFER_SIZE) {
        if (Status s = writeAllAt(fd_.get(), bytes, size, position_); !s.ok()) return s;
    } else {
        buffer_.insert(buffer_.end(), bytes, bytes + size);
    }
    position_ += size;
    size_ = std::max(size_, position_);
    return Status::success();
}

Status ReplacementFile::flush() {
    if (Status s = flushBuffer(); !s.ok()) return s;
    return flushCopy();
}

Status ReplacementFile::flushBuffer() {
    if (buffer_.empty()) return Status::success();
    Status s = writeAllAt(fd_.get(), buffer_.data(), buffer_.size(), bufferStart_);
    buffer_.clear();
    return s;
}

Status ReplacementFile::seek(uint64_t position) {
    if (Status s = flush(); !s.ok()) return s;
    position_ = position;
    return Status::success();
}

Status ReplacementFile::copyFrom(int fromFd, uint64_t offset, uint64_t length) {
    const bool continues = copyContinuesFrom(fromFd) == offset;
    if (continues && copy_.to + copy_.length == position_) {
        // goes on from the pending copy
    } else if (continues && absorbsWritten()) {
        patches_.push_back({bufferStart_, buffer_.size()});
        patchBytes_.insert(patchBytes_.end(), buffer_.begin(), buffer_.end());
        buffer_.clear();
    } else {
        if (Status s = flush(); !s.ok()) return s;
        copy_ = PendingCopy{fromFd, offset, position_, 0};
    }
    position_ += length;
    copy_.length = position_ - copy_.to;
    size_ = std::max(size_, position_);
    return Status::success();
}

std::optional<uint64_t> ReplacementFile::copyContinuesFrom(int fromFd) const noexcept {
    if (copy_.length == 0 || copy_.fromFd != fromFd) return std::nullopt;
    return copy_.from + (position_ - copy_.to);
}

// All that was written since the pending copy is still in the buffer.
bool ReplacementFile::absorbsWritten() const noexcept {
    return !buffer_.empty() && copy_.to + copy_.length == bufferStart_ && bufferStart_ + buffer_.size() == position_ &&
           patchBytes_.size() + buffer_.size() <= MAX_PATCH_BYTES;
}

// A file system that shares blocks shares only whole ones, so a copy whose
// source and target are aligned alike starts with its part up to a block
// boundary; the whole blocks after it are shared in one call, and the rest,
// or all of it where blocks cannot be shared, is copied.
Status ReplacementFile::flushCopy() {
    const PendingCopy copy = copy_;
    copy_ = PendingCopy{};
    const uint64_t misaligned = copy.from % SHARED_BLOCK_SIZE;
    const bool alignedAlike = misaligned == copy.to % SHARED_BLOCK_SIZE;
    const uint64_t head = alignedAlike && misaligned != 0 ? std::min(copy.length, SHARED_BLOCK_SIZE - misaligned) : 0;
    const uint64_t wholeBlocks = alignedAlike ? (copy.length - head) / SHARED_BLOCK_SIZE * SHARED_BLOCK_SIZE : 0;
    Status s = copyRange(copy.fromFd, copy.from, copy.to, head);
    const uint64_t shared = s.ok() ? shareBlocks(copy.fromFd, copy.from + head, copy.to + head, wholeBlocks) : 0;
    if (shared > 0 && copy.fromFd == replacedFd_) dropCachedPages(copy.from + head, shared);
    const uint64_t rest = head + shared;
    if (s.ok()) preallocate(copy.to + rest, copy.length - rest);
    if (s.ok()) s = copyRange(copy.fromFd, copy.from + rest, copy.to + rest, copy.length - rest);
    if (s.ok()) s = writePatchesUpTo(UINT64_MAX);
    patches_.clear();
    patchBytes_.clear();
    patchesWritten_ = patchBytesWritten_ = 0;
    return s;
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

// On a file system that copies rather than shares, the copy goes in chunks
// and each chunk's writeback starts as the next is copied, so the sync at
// commit has little left to wait for. Shared blocks have none to start. The
// patches in a chunk are written before its writeback, not after it.
Status ReplacementFile::copyRange(int fromFd, uint64_t from, uint64_t to, uint64_t length) {
    while (length > 0) {
        const auto copied = copySome(fromFd, from, to, std::min(length, COPY_CHUNK));
        if (!copied) return Status::failure(copied.error);
        if (Status s = writePatchesUpTo(to + *copied.value); !s.ok()) return s;
        startWriteback(to, *copied.value);
        from += *copied.value;
        to += *copied.value;
        length -= *copied.value;
    }
    return Status::success();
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

Status ReplacementFile::copyThroughBuffer(int fromFd, uint64_t from, uint64_t to, uint64_t length) {
    std::vector<char> chunk(std::min<uint64_t>(length, BUFFER_SIZE));
    while (length > 0) {
        const ssize_t got = ::pread(fromFd, chunk.data(), std::min<uint64_t>(length, chunk.size()), from);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0)
            return got == 0 ? Status::failure("the archive ended early") : systemFailure("cannot read", errno);
        if (Status s = writeAllAt(fd_.get(), chunk.data(), static_cast<size_t>(got), to); !s.ok()) return s;
        from += static_cast<uint64_t>(got);
        to += static_cast<uint64_t>(got);
        length -= static_cast<uint64_t>(got);
    }
    return Status::success();
}

// The patches that end by `end`, in order.
Status ReplacementFile::writePatchesUpTo(uint64_t end) {
    for (; patchesWritten_ < patches_.size(); ++patchesWritten_) {
        const Patch& patch = patches_[patchesWritten_];
        if (patch.at + patch.size > end) break;
        if (Status s = writeAllAt(fd_.get(), patchBytes_.data() + patchBytesWritten_, patch.size, patch.at); !s.ok())
            return s;
        patchBytesWritten_ += patch.size;
    }
    return Status::success();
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

// The replaced file's pages would be dropped at its last close, in this
// process; on threads of their own they go while the copy goes on and the
// syncs wait. Only pages the copy no longer reads are dropped. A long run is
// dropped in parts at once, which takes half the time or less.
void ReplacementFile::dropCachedPages(uint64_t from, uint64_t length) {
    if (durability_ != Durability::Synced || replacedFd_ < 0) return;
    const uint64_t parts = std::clamp<uint64_t>(length / DROP_PART_SIZE, 1, MAX_DROP_PARTS);
    const uint64_t part = length / parts / SHARED_BLOCK_SIZE * SHARED_BLOCK_SIZE;
    for (uint64_t i = 0; i < parts; ++i) dropOnItsOwn(from + i * part, i + 1 < parts ? part : length - i * part);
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
    buffer_.clear();
    copy_ = PendingCopy{};
    patches_.clear();
    patchBytes_.clear();
    patchesWritten_ = patchBytesWritten_ = 0;
}

}  // namespace archive
