#include "archive_source.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "end_record.h"
#include "positioned_io.h"

namespace archive {
namespace {

constexpr size_t READ_AHEAD_SIZE = 64 << 10;
// With member data copied in the kernel only headers are read: a page each,
// from a little before where libzip starts, at the length fields.
constexpr size_t HEADER_READ_AHEAD_SIZE = 4 << 10;
constexpr size_t HEADER_READ_BEHIND = 256;

}  // namespace

ArchiveSource::ArchiveSource(int fd, uint64_t size, time_t mtime) noexcept
    : fd_(fd), size_(size), mtime_(mtime), readAheadCapacity_(READ_AHEAD_SIZE) {
    zip_error_init(&error_);
}

ArchiveSource::~ArchiveSource() { zip_error_fini(&error_); }

void ArchiveSource::allowRewrite(int dirFd, std::string name, mode_t mode) {
    writable_ = true;
    dirFd_ = dirFd;
    name_ = std::move(name);
    mode_ = mode;
}

void ArchiveSource::copyMembersInKernel(std::vector<MemberRecord> records) {
    std::sort(records.begin(), records.end(),
              [](const MemberRecord& a, const MemberRecord& b) { return a.header < b.header; });
    records_ = std::move(records);
    readAheadCapacity_ = HEADER_READ_AHEAD_SIZE;
    readBehind_ = HEADER_READ_BEHIND;
    readAhead_.reset();
    readAheadSize_ = 0;
}

zip_source_t* ArchiveSource::create(zip_error_t* error) { return zip_source_function_create(&dispatch, this, error); }

zip_int64_t ArchiveSource::dispatch(void* self, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    return static_cast<ArchiveSource*>(self)->handle(data, length, command);
}

zip_int64_t ArchiveSource::fail(int zipError, int systemError) {
    zip_error_set(&error_, zipError, systemError);
    return -1;
}

zip_int64_t ArchiveSource::failWith(Status status, int zipError) {
    if (status.ok()) return 0;
    writeFailure_ = std::move(status);
    return fail(zipError, 0);
}

zip_int64_t ArchiveSource::handle(void* data, zip_uint64_t length, zip_source_cmd_t command) {
    if (owed_.length > 0 && command != ZIP_SOURCE_WRITE && command != ZIP_SOURCE_ROLLBACK_WRITE) return unpairedRead();
    switch (command) {
    case ZIP_SOURCE_OPEN:
        position_ = 0;
        return 0;
    case ZIP_SOURCE_READ:
        return read(data, length);
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT:
        return stat(data, length);
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error_, data, length);
    case ZIP_SOURCE_FREE:
        return 0;
    case ZIP_SOURCE_SEEK: {
        const zip_int64_t to = zip_source_seek_compute_offset(position_, size_, data, length, &error_);
        if (to < 0) return -1;
        position_ = static_cast<uint64_t>(to);
        return 0;
    }
    case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(position_);
    case ZIP_SOURCE_ACCEPT_EMPTY:
        return 0;  // a file of no bytes is not an archive
    case ZIP_SOURCE_SUPPORTS: {
        zip_int64_t commands = ZIP_SOURCE_SUPPORTS_SEEKABLE | ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_ACCEPT_EMPTY);
        if (writable_)
            commands |= ZIP_SOURCE_SUPPORTS_WRITABLE | ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_BEGIN_WRITE_CLONING);
        return commands;
    }
    default:
        break;
    }
    if (!writable_) return fail(ZIP_ER_OPNOTSUPP, 0);
    switch (command) {
    case ZIP_SOURCE_BEGIN_WRITE:
        return beginWrite();
    case ZIP_SOURCE_BEGIN_WRITE_CLONING:
        return beginWriteKeeping(length);
    case ZIP_SOURCE_WRITE:
        return write(data, length);
    case ZIP_SOURCE_SEEK_WRITE: {
        const zip_int64_t to = zip_source_seek_compute_offset(output_.tell(), output_.size(), data, length, &error_);
        if (to < 0) return -1;
        return failWith(output_.seek(static_cast<uint64_t>(to)), ZIP_ER_SEEK);
    }
    case ZIP_SOURCE_TELL_WRITE:
        return static_cast<zip_int64_t>(output_.tell());
    case ZIP_SOURCE_COMMIT_WRITE:
        return failWith(output_.commit(), ZIP_ER_RENAME);
    case ZIP_SOURCE_ROLLBACK_WRITE:
        output_.discard();
        return 0;
    case ZIP_SOURCE_REMOVE:
        return writeEmptyArchive();
    default:
        return fail(ZIP_ER_OPNOTSUPP, 0);
    }
}

// The bytes read, short only at the end of the file; -1 with errno set.
ssize_t ArchiveSource::readAt(char* into, size_t size, uint64_t offset) const {
    size_t got = 0;
    while (got < size) {
        const ssize_t n = karv::readAt(fd_, into + got, size - got, offset + got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

zip_int64_t ArchiveSource::beginWrite() {
    keptLength_ = 0;
    located_.assign(records_.size(), Located{});
    return failWith(output_.open(dirFd_, name_, mode_, Durability::Synced, fd_), ZIP_ER_TMPOPEN);
}

// Refused (libzip then writes every member) without the records, or where a
// data descriptor would be kept.
zip_int64_t ArchiveSource::beginWriteKeeping(uint64_t length) {
    const bool descriptorKept = std::any_of(records_.begin(), records_.end(), [&](const MemberRecord& record) {
        return record.header < length && record.dataDescriptor;
    });
    if (records_.empty() || descriptorKept || length > size_) return fail(ZIP_ER_OPNOTSUPP, 0);
    keptLength_ = length;
    located_.assign(records_.size(), Located{});
    Status status = output_.open(dirFd_, name_, mode_, Durability::Synced, fd_);
    if (status.ok()) status = output_.copyFrom(fd_, 0, length);
    // Copied now rather than with what follows: where it is shared, the old
    // archive's pages of it go while libzip compresses.
    if (status.ok()) status = output_.flush();
    return failWith(std::move(status), ZIP_ER_TMPOPEN);
}

// The data of an unchanged member is not read while rewriting: the write
// that follows copies it.
zip_int64_t ArchiveSource::read(void* data, zip_uint64_t length) {
    const uint64_t wanted = std::min<uint64_t>(length, size_ > position_ ? size_ - position_ : 0);
    if (output_.isOpen() && isMemberData(position_, wanted)) {
        owed_ = OwedRead{data, position_, wanted};
        position_ += wanted;
        return static_cast<zip_int64_t>(wanted);
    }
    lastHeaderRead_ = position_;
    return fillFromFile(static_cast<char*>(data), static_cast<size_t>(wanted));
}

zip_int64_t ArchiveSource::fillFromFile(char* into, size_t wanted) {
    const bool buffered = position_ >= readAheadStart_ && position_ + wanted <= readAheadStart_ + readAheadSize_;
    if (!buffered && wanted + readBehind_ < readAheadCapacity_) {
        if (!readAhead_) readAhead_.reset(new char[readAheadCapacity_]);
        const uint64_t start = position_ - std::min<uint64_t>(position_, readBehind_);
        const ssize_t filled = readAt(readAhead_.get(), readAheadCapacity_, start);
        if (filled < 0) return fail(ZIP_ER_READ, errno);
        readAheadStart_ = start;
        readAheadSize_ = static_cast<size_t>(filled);
    }
    size_t got = 0;
    if (position_ >= readAheadStart_ && position_ < readAheadStart_ + readAheadSize_) {
        got = std::min<size_t>(wanted, readAheadStart_ + readAheadSize_ - position_);
        std::memcpy(into, readAhead_.get() + (position_ - readAheadStart_), got);
    } else {
        const ssize_t direct = readAt(into, wanted, position_);
        if (direct < 0) return fail(ZIP_ER_READ, errno);
        got = static_cast<size_t>(direct);
    }
    position_ += got;
    return static_cast<zip_int64_t>(got);
}

// The member whose record `offset` falls in, once libzip may copy it.
const MemberSpan* ArchiveSource::spanAround(uint64_t offset) {
    const auto after = std::upper_bound(records_.begin(), records_.end(), offset,
                                        [](uint64_t at, const MemberRecord& record) { return at < record.header; });
    if (after == records_.begin() || located_.empty() || std::prev(after)->header < keptLength_) return nullptr;
    const size_t index = static_cast<size_t>(after - records_.begin()) - 1;
    Located& located = located_[index];
    if (!located.tried) {
        located.tried = true;
        char header[LOCAL_HEADER_SIZE];
        const uint64_t limit = after != records_.end() ? after->header : size_;
        if (readThroughWindow(records_[index].header, header, sizeof header))
            located.span = locateMember(records_[index], std::string_view{header, sizeof header}, limit);
    }
    return located.span ? &*located.span : nullptr;
}

bool ArchiveSource::isMemberData(uint64_t offset, uint64_t size) {
    const MemberSpan* span = size > 0 ? spanAround(offset) : nullptr;
    return span != nullptr && offset >= span->data && offset < span->end && size <= span->end - offset;
}

zip_int64_t ArchiveSource::write(const void* data, zip_uint64_t length) {
    Status status;
    if (owed_.length > 0) {
        if (data != owed_.buffer || length != owed_.length) return unpairedRead();
        status = output_.copyFrom(fd_, owed_.from, owed_.length);
        owed_ = OwedRead{};
        continuationMissed_ = false;
    } else if (const auto from = sameBytesInArchive(data, static_cast<size_t>(length))) {
        status = output_.copyFrom(fd_, *from, length);
        continuationMissed_ = false;
    } else {
        status = output_.write(data, length);
    }
    if (failWith(std::move(status), ZIP_ER_WRITE) < 0) return -1;
    return static_cast<zip_int64_t>(length);
}

// Where the archive already holds what libzip writes: where the copy in
// progress would go on (until that fails once), or at the header of the
// member libzip read last (once).
std::optional<uint64_t> ArchiveSource::sameBytesInArchive(const void* data, size_t size) {
    if (located_.empty() || size == 0 || size > HEADER_READ_AHEAD_SIZE) return std::nullopt;
    if (const auto next = output_.copyContinuesFrom(fd_); next && !continuationMissed_) {
        if (archiveHolds(*next, data, size)) return next;
        continuationMissed_ = true;
    }
    // libzip writes a central directory in many small pieces after its last read.
    if (headerLookedUpFor_ == lastHeaderRead_) return std::nullopt;
    headerLookedUpFor_ = lastHeaderRead_;
    const MemberSpan* span = spanAround(lastHeaderRead_);
    if (span == nullptr) return std::nullopt;
    const uint64_t header = span->header;
    if (headerTried_ == header) return std::nullopt;
    headerTried_ = header;
    if (archiveHolds(header, data, size)) return header;
    return std::nullopt;
}

bool ArchiveSource::archiveHolds(uint64_t offset, const void* data, size_t size) {
    std::unique_ptr<char[]> bytes{new char[size]};
    return readThroughWindow(offset, bytes.get(), size) && std::memcmp(bytes.get(), data, size) == 0;
}

// Reads what libzip is about to read too, so it is read once.
bool ArchiveSource::readThroughWindow(uint64_t offset, char* into, size_t size) {
    if (offset > size_ || size > size_ - offset) return false;
    const uint64_t readAt = position_;
    position_ = offset;
    const zip_int64_t got = fillFromFile(into, size);
    position_ = readAt;
    return got == static_cast<zip_int64_t>(size);
}

// libzip used the bytes of a read that carried none: nothing it writes now can be trusted.
zip_int64_t ArchiveSource::unpairedRead() {
    owed_ = OwedRead{};
    return failWith(Status::failure("cannot rewrite the archive: member data was read but not copied"),
                    ZIP_ER_INTERNAL);
}

zip_int64_t ArchiveSource::stat(void* data, zip_uint64_t length) {
    zip_stat_t* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &error_);
    if (st == nullptr) return -1;
    if (fd_ < 0) return fail(ZIP_ER_READ, ENOENT);
    zip_stat_init(st);
    st->size = size_;
    st->mtime = mtime_;
    st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
    return sizeof(zip_stat_t);
}

// libzip removes an archive left with no members; ours keeps an empty one.
zip_int64_t ArchiveSource::writeEmptyArchive() {
    const std::string empty = emptyArchive(emptiedComment_);
    Status status = output_.open(dirFd_, name_, mode_, Durability::Synced, fd_);
    if (status.ok()) status = output_.write(empty.data(), empty.size());
    if (status.ok()) status = output_.commit();
    if (!status.ok()) output_.discard();
    return failWith(std::move(status), ZIP_ER_WRITE);
}

Result<ZipHandle> openZip(ArchiveSource& source, int flags) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* zs = source.create(&error);
    zip_t* za = zs != nullptr ? zip_open_from_source(zs, flags, &error) : nullptr;
    if (za == nullptr) {
        if (zs != nullptr) zip_source_free(zs);
        std::string reason = zip_error_strerror(&error);
        zip_error_fini(&error);
        return Result<ZipHandle>::failure(reason);
    }
    zip_error_fini(&error);
    return Result<ZipHandle>::success(ZipHandle{za});
}

Status closeZip(ZipHandle za) {
    if (zip_close(za.get()) == 0) {
        (void)za.release();
        return Status::success();
    }
    return Status::failure(zip_strerror(za.get()));
}

}  // namespace archive
