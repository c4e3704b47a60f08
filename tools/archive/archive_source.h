#pragma once
// The archive file as a libzip source. Reads go through pread on a shared
// descriptor, so each thread may open its own source over one file. When a
// rewrite is allowed, libzip's output goes to a ReplacementFile beside the
// archive instead of libzip's own named temporary file.
#include <sys/types.h>
#include <zip.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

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
    ssize_t readAt(char* into, size_t size, uint64_t offset) const;
    zip_int64_t stat(void* data, zip_uint64_t length);
    zip_int64_t writeEmptyArchive();
    zip_int64_t fail(int zipError, int systemError);
    zip_int64_t failWith(Status status, int zipError);

    int fd_;
    uint64_t size_;
    time_t mtime_;
    uint64_t position_ = 0;
    // libzip copies unchanged members in small reads; they are served from here.
    std::unique_ptr<char[]> readAhead_;
    uint64_t readAheadStart_ = 0;
    size_t readAheadSize_ = 0;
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

} // namespace archive
