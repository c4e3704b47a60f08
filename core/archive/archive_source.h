#pragma once
// The archive file as a libzip source. Reads go through pread on a shared
// descriptor, so each thread may open its own source over one file. When a
// rewrite is allowed, libzip's output goes to a ReplacementFile beside the
// archive instead of libzip's own named temporary file.
//
// libzip copies an unchanged member by reading its data into a buffer and
// writing that buffer out again. Once the members' spans are known, such a
// read hands back no bytes and the write that must follow it, of the same
// buffer, becomes an in-kernel copy; anything else in between fails the
// rewrite. Headers libzip writes that match bytes of the archive are copied
// too, so an unchanged run of the archive is one copy.
//
// libzip keeps the archive's bytes up to the first member it changes when
// its source can start the new file as a copy of them (BEGIN_WRITE_CLONING);
// ours copies them in the kernel, so the file system shares what it can.
// Where a member in that part has a data descriptor, libzip writes it all.
#include <sys/types.h>
#include <zip.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "member_spans.h"
#include "replacement_file.h"
#include "status.h"

namespace archive {

class ArchiveSource {
public:
    // `fd` < 0: the archive does not exist yet.
    ArchiveSource(int fd, uint64_t size, time_t mtime) noexcept;
    ArchiveSource(const ArchiveSource&) = delete;
    ArchiveSource& operator=(const ArchiveSource&) = delete;
    ~ArchiveSource();

    void allowRewrite(int dirFd, std::string name, mode_t mode);
    // Lets a rewrite copy member data in the kernel and keep the archive's
    // start; `records` as libzip reads them.
    void copyMembersInKernel(std::vector<MemberRecord> records);
    // What an archive whose every member was deleted keeps as its comment.
    void keepCommentWhenEmptied(std::string comment) { emptiedComment_ = std::move(comment); }

    // Why writing the new archive failed, in our words rather than libzip's.
    const Status& writeFailure() const noexcept { return writeFailure_; }

    // A new libzip source over this object, which must outlive it.
    zip_source_t* create(zip_error_t* error);

private:
    static zip_int64_t dispatch(void* self, void* data, zip_uint64_t length, zip_source_cmd_t command);
    zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t command);
    zip_int64_t read(void* data, zip_uint64_t length);
    zip_int64_t fillFromFile(char* into, size_t size);
    ssize_t readAt(char* into, size_t size, uint64_t offset) const;
    bool readThroughWindow(uint64_t offset, char* into, size_t size);
    const MemberSpan* spanAround(uint64_t offset);
    bool isMemberData(uint64_t offset, uint64_t size);
    zip_int64_t beginWrite();
    zip_int64_t beginWriteKeeping(uint64_t length);
    zip_int64_t write(const void* data, zip_uint64_t length);
    std::optional<uint64_t> sameBytesInArchive(const void* data, size_t size);
    bool archiveHolds(uint64_t offset, const void* data, size_t size);
    zip_int64_t unpairedRead();
    zip_int64_t stat(void* data, zip_uint64_t length);
    zip_int64_t writeEmptyArchive();
    zip_int64_t fail(int zipError, int systemError);
    zip_int64_t failWith(Status status, int zipError);

    int fd_;
    uint64_t size_;
    time_t mtime_;
    uint64_t position_ = 0;
    // libzip reads headers and, without member spans, member data in small
    // reads; they are served from here.
    std::unique_ptr<char[]> readAhead_;
    size_t readAheadCapacity_;
    size_t readBehind_ = 0;
    uint64_t readAheadStart_ = 0;
    size_t readAheadSize_ = 0;
    // A read of member data whose bytes the next write takes from the file.
    struct OwedRead {
        const void* buffer = nullptr;
        uint64_t from = 0;
        uint64_t length = 0;
    };
    // The members libzip may copy: those from keptLength_ on; each is
    // located when libzip first reads in it.
    struct Located {
        bool tried = false;
        std::optional<MemberSpan> span;
    };
    std::vector<MemberRecord> records_;  // in file order
    std::vector<Located> located_;
    uint64_t keptLength_ = 0;
    OwedRead owed_;
    uint64_t lastHeaderRead_ = 0;
    std::optional<uint64_t> headerTried_;
    std::optional<uint64_t> headerLookedUpFor_;  // the read whose member's header was tried
    bool continuationMissed_ = false;
    zip_error_t error_;
    bool writable_ = false;
    int dirFd_ = -1;
    std::string name_;
    mode_t mode_ = 0;
    std::string emptiedComment_;
    ReplacementFile output_;
    Status writeFailure_;
};

struct ZipDiscard {
    void operator()(zip_t* za) const noexcept { zip_discard(za); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipDiscard>;

// Opens an archive through `source` with libzip's `flags`.
Result<ZipHandle> openZip(ArchiveSource& source, int flags);

// Writes the changes made to `za` and closes it; on failure nothing changed.
Status closeZip(ZipHandle za);

}  // namespace archive
