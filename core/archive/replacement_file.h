#pragma once
// The new content of a file in a folder, built beside it and put in its
// place by one rename, so the old file stays whole until then. The content
// lives in an unnamed file (O_TMPFILE) where the file system has them, so a
// kill or a full disk leaves nothing behind; elsewhere in a hidden named
// file that every failure removes.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "status.h"
#include "unique_fd.h"

namespace archive {

enum class Durability { Cached, Synced };

class ReplacementFile {
public:
    ReplacementFile() = default;
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;
    ~ReplacementFile() { discard(); }

    // Starts the new content of `name` in the folder `dirFd`, which must
    // stay open until commit. `mode` is given to the file at commit. The
    // cached pages of the file it replaces, open at `replacedFd`, are dropped
    // while the content is copied and synced, rather than after the rename.
    Status open(int dirFd, std::string name, mode_t mode, Durability durability, int replacedFd = -1);

    Status write(const void* data, size_t size);
    Status seek(uint64_t position);
    uint64_t tell() const noexcept { return position_; }
    uint64_t size() const noexcept { return size_; }
    // Appends `length` bytes of `fromFd` from `offset`, in the kernel where it
    // can. Copies that continue each other go to the kernel as one, so where
    // the file system shares blocks, a long run at the same offset is shared;
    // so do copies with a few bytes written between them in place of as many
    // of `fromFd`, which are then written over the copy.
    Status copyFrom(int fromFd, uint64_t offset, uint64_t length);
    // The offset in `fromFd` that a copy continuing the one in progress, past
    // what was written since, would start at.
    std::optional<uint64_t> copyContinuesFrom(int fromFd) const noexcept;
    // Writes and copies what is held back now; later copies start anew.
    Status flush();

    // Puts the content in place of `name` (synced first when asked).
    Status commit();
    // Drops the content; the old file is untouched.
    void discard() noexcept;
    bool isOpen() const noexcept { return static_cast<bool>(fd_); }

private:
    // The bytes of another file still to be copied to [to, to + length).
    struct PendingCopy {
        int fromFd = -1;
        uint64_t from = 0;
        uint64_t to = 0;
        uint64_t length = 0;
    };

    // Bytes written over the pending copy once it is made, kept in patchBytes_.
    struct Patch {
        uint64_t at = 0;
        size_t size = 0;
    };

    static constexpr size_t BUFFER_SIZE = 64 << 10;
    // The block size of the file systems that share blocks (XFS, btrfs).
    static constexpr uint64_t SHARED_BLOCK_SIZE = 4096;

    void start(int dirFd, std::string name, mode_t mode, Durability durability, int replacedFd);
    void forgetContent() noexcept;
    bool absorbsWritten() const noexcept;
    bool isReadFile(const char* name) const noexcept;
    Status replaceReadFile();
    Status flushBuffer();
    Status flushCopy();
    uint64_t shareBlocks(int fromFd, uint64_t from, uint64_t to, uint64_t length) const noexcept;
    void preallocate(uint64_t at, uint64_t length) const noexcept;
    Status copyRange(int fromFd, uint64_t from, uint64_t to, uint64_t length);
    Result<uint64_t> copySome(int fromFd, uint64_t from, uint64_t to, uint64_t length);
    Status writePatchesUpTo(uint64_t end);
    Status copyThroughBuffer(int fromFd, uint64_t from, uint64_t to, uint64_t length);
    void startWriteback(uint64_t from, uint64_t length) const noexcept;
    void dropCachedPages(uint64_t from, uint64_t length);
    void dropOnItsOwn(uint64_t from, uint64_t length);
    Status openNamed();
    Status putInPlace();
    int linkUnnamed(const std::string& as) const noexcept;

    karv::UniqueFd fd_;
    int dirFd_ = -1;
    int replacedFd_ = -1;
    std::string name_;
    std::string tempName_;  // empty while the content is unnamed
    mode_t mode_ = 0;
    Durability durability_ = Durability::Cached;
    bool kernelCopies_ = true;  // until copy_file_range refuses these files
    PendingCopy copy_;
    std::vector<Patch> patches_;
    std::vector<char> patchBytes_;
    size_t patchesWritten_ = 0;  // of those, and their bytes
    size_t patchBytesWritten_ = 0;
    std::vector<char> buffer_;
    uint64_t bufferStart_ = 0;
    uint64_t position_ = 0;
    uint64_t size_ = 0;
    std::vector<std::jthread> dropping_;
};

}  // namespace archive
