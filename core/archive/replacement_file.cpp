// What both systems share: the buffer, the pending copy and its patches.
// Their calls of the system are in replacement_file_posix.cpp and _win32.cpp.
#include "replacement_file.h"

#include <algorithm>
#include <cerrno>

#include "positioned_io.h"

namespace archive {
namespace {

// What one call copies before the writeback of its part is started.
constexpr uint64_t COPY_CHUNK = 16 << 20;
// What may wait to be written over a pending copy.
constexpr size_t MAX_PATCH_BYTES = 256 << 10;
// The least of the replaced file's cached pages dropped on a thread of its
// own, and the most threads for one run of them.
constexpr uint64_t DROP_PART_SIZE = 48 << 20;
constexpr uint64_t MAX_DROP_PARTS = 4;

Status writeAllAt(int fd, const char* data, size_t size, uint64_t offset) {
    while (size > 0) {
        const ssize_t done = karv::writeAt(fd, data, size, offset);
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

}  // namespace

void ReplacementFile::start(int dirFd, std::string name, mode_t mode, Durability durability, int replacedFd) {
    discard();
    replacedFd_ = replacedFd;
    dirFd_ = dirFd;
    name_ = std::move(name);
    mode_ = mode;
    durability_ = durability;
    position_ = size_ = bufferStart_ = 0;
    buffer_.reserve(BUFFER_SIZE);
}

void ReplacementFile::forgetContent() noexcept {
    buffer_.clear();
    copy_ = PendingCopy{};
    patches_.clear();
    patchBytes_.clear();
    patchesWritten_ = patchBytesWritten_ = 0;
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

Status ReplacementFile::copyThroughBuffer(int fromFd, uint64_t from, uint64_t to, uint64_t length) {
    std::vector<char> chunk(std::min<uint64_t>(length, BUFFER_SIZE));
    while (length > 0) {
        const ssize_t got = karv::readAt(fromFd, chunk.data(), std::min<uint64_t>(length, chunk.size()), from);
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

}  // namespace archive
