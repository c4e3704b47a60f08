#include "added_file.h"

#include <fcntl.h>
#include <unistd.h>
#ifdef _WIN32
#include "windows_paths.h"
#else
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

#include "beside.h"
#include "positioned_io.h"
#include "regular_file.h"

namespace archive {
namespace {

// What libzip reads of a file at a time, and so hands zlib.
constexpr size_t PIECE_SIZE = 8192;
// Room for zlib's output per call; any amount gives the same bytes.
constexpr size_t OUTPUT_STEP = 8192;
// How far the worker deflates ahead of libzip's writing.
constexpr size_t MAX_AHEAD = 4 << 20;
// What deflateInit2 asks for at the largest memory level (some 400 KiB), with room.
constexpr size_t DEFLATE_MEMORY_SIZE = 512 << 10;
// The general-purpose bits libzip takes from a source's attributes.
constexpr zip_uint16_t SOURCE_FLAG_BITS = 0x0836;
constexpr zip_uint8_t DEFLATE_VERSION_NEEDED = 20;

// Bits 1 and 2 for the level, as libzip's deflate reports them.
zip_uint16_t deflateOptionBits(int level) noexcept {
    if (level < 3) return 2 << 1;
    if (level > 7) return 1 << 1;
    return 0;
}

// Committed at once, as MAP_POPULATE does, so zlib's first writes find pages.
char* mapDeflateMemory() noexcept {
#ifdef _WIN32
    return static_cast<char*>(::VirtualAlloc(nullptr, DEFLATE_MEMORY_SIZE, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
#else
    void* mapped =
        ::mmap(nullptr, DEFLATE_MEMORY_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    return mapped == MAP_FAILED ? nullptr : static_cast<char*>(mapped);
#endif
}

}  // namespace

DeflateMemory::~DeflateMemory() {
#ifdef _WIN32
    if (base_ != nullptr) ::VirtualFree(base_, 0, MEM_RELEASE);
#else
    if (base_ != nullptr) ::munmap(base_, DEFLATE_MEMORY_SIZE);
#endif
}

void DeflateMemory::lendTo(z_stream& stream) noexcept {
    stream.zalloc = &allocate;
    stream.zfree = &release;
    stream.opaque = this;
}

// Blocks are taken in turn from the mapping, made when zlib first asks;
// anything past it, or all of it where it cannot be made, from malloc.
void* DeflateMemory::allocate(void* self, unsigned items, unsigned size) noexcept {
    DeflateMemory& memory = *static_cast<DeflateMemory*>(self);
    const size_t bytes = (size_t{items} * size + 63) & ~size_t{63};
    if (!memory.mapTried_) {
        memory.mapTried_ = true;
        memory.base_ = mapDeflateMemory();
    }
    if (memory.base_ != nullptr && bytes <= DEFLATE_MEMORY_SIZE - memory.used_) {
        void* block = memory.base_ + memory.used_;
        memory.used_ += bytes;
        return block;
    }
    return std::malloc(bytes);
}

void DeflateMemory::release(void* self, void* block) noexcept {
    const DeflateMemory& memory = *static_cast<DeflateMemory*>(self);
    const char* at = static_cast<const char*>(block);
    if (memory.base_ != nullptr && at >= memory.base_ && at < memory.base_ + DEFLATE_MEMORY_SIZE) return;
    std::free(block);
}

MemberData::MemberData(int fd, uint64_t size, int level, bool deflated) noexcept
    : fd_(fd), limit_(size), level_(level), deflated_(deflated) {}

MemberData::~MemberData() {
    if (started_ && deflated_) ::deflateEnd(&stream_);
}

bool MemberData::fail(int zipError, int systemError) noexcept {
    failure_ = {zipError, systemError};
    return false;
}

bool MemberData::start() {
    piece_.reset(new unsigned char[PIECE_SIZE]);
    if (deflated_) {
        memory_.lendTo(stream_);
        const int started = ::deflateInit2(&stream_, level_, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY);
        if (started != Z_OK) return fail(ZIP_ER_ZLIB, started);
    }
    started_ = true;
    return true;
}

// Out of memory is libzip's failure to allocate, as it was in its own deflating.
bool MemberData::produce(std::vector<char>& out) {
    try {
        if (!started_ && !start()) return false;
        if (deflated_) return deflateUntilHungry(out);
        if (!readPiece()) return false;
        done_ = pieceSize_ == 0;
        out.insert(out.end(), piece_.get(), piece_.get() + pieceSize_);
        return true;
    } catch (const std::bad_alloc&) {
        return fail(ZIP_ER_MEMORY, 0);
    }
}

// A piece is full but for the last; as libzip's file source, at most the
// size the file had (any amount when that was 0).
bool MemberData::readPiece() {
    const size_t wanted = limit_ > 0 ? static_cast<size_t>(std::min<uint64_t>(PIECE_SIZE, limit_ - read_)) : PIECE_SIZE;
    size_t got = 0;
    while (got < wanted) {
        const ssize_t n = karv::readAt(fd_, piece_.get() + got, wanted - got, read_ + got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(ZIP_ER_READ, errno);
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    pieceSize_ = got;
    read_ += got;
    if (deflated_) crc_ = static_cast<uint32_t>(::crc32(crc_, piece_.get(), static_cast<uInt>(got)));
    return true;
}

// libzip's own loop: zlib is called until it asks for input, then given the
// next piece, and told to finish once a read finds the end. One call of this
// gives it one piece, or finishes.
bool MemberData::deflateUntilHungry(std::vector<char>& out) {
    bool fed = false;
    for (;;) {
        const size_t before = out.size();
        out.resize(before + OUTPUT_STEP);
        stream_.next_out = reinterpret_cast<Bytef*>(out.data() + before);
        stream_.avail_out = OUTPUT_STEP;
        const int result = ::deflate(&stream_, endOfInput_ ? Z_FINISH : Z_NO_FLUSH);
        out.resize(before + OUTPUT_STEP - stream_.avail_out);
        if (result == Z_STREAM_END) {
            done_ = true;
            return true;
        }
        if (result == Z_OK) continue;
        if (result != Z_BUF_ERROR || stream_.avail_in != 0 || endOfInput_) return fail(ZIP_ER_ZLIB, result);
        if (fed) return true;
        if (!readPiece()) return false;
        endOfInput_ = pieceSize_ == 0;
        stream_.next_in = piece_.get();
        stream_.avail_in = static_cast<uInt>(pieceSize_);
        fed = true;
    }
}

Result<std::unique_ptr<AddedFile>> AddedFile::open(const std::string& path, int level) {
    using R = Result<std::unique_ptr<AddedFile>>;
    // A link is the caller's own choice, but a FIFO or a device would hold us.
    karv::RegularFile added = karv::openRegularFile(AT_FDCWD, path, karv::Links::Followed);
    if (!added) return R::failure("cannot open " + path + ": " + added.why);
    std::unique_ptr<AddedFile> file{new AddedFile(std::move(added.fd), added.info, level)};
    file->startWorker();
    return R::success(std::move(file));
}

AddedFile::AddedFile(karv::UniqueFd fd, const struct stat& info, int level) : fd_(std::move(fd)), info_(info) {
    data_.emplace(fd_.get(), static_cast<uint64_t>(info.st_size), level, info.st_size > 0);
}

AddedFile::~AddedFile() { stopWorker(); }

// Without a thread the data is made as libzip reads it.
void AddedFile::startWorker() {
    if (!data_->deflated()) return;
    try {
        worker_ = startBeside<std::thread>([this] { work(); });
    } catch (const std::system_error&) {}
}

void AddedFile::stopWorker() {
    if (!worker_.joinable()) return;
    {
        const std::lock_guard hold{lock_};
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

void AddedFile::handAsIs() {
    if (!data_->deflated()) return;
    stopWorker();
    made_.clear();
    finished_ = false;
    const int level = data_->level();
    data_.emplace(fd_.get(), static_cast<uint64_t>(info_.st_size), level, false);
}

void AddedFile::work() {
    std::vector<char> piece;
    for (;;) {
        piece.clear();
        const bool made = data_->produce(piece);
        std::unique_lock hold{lock_};
        made_.insert(made_.end(), piece.begin(), piece.end());
        finished_ = !made || data_->done();
        changed_.notify_all();
        if (finished_) return;
        changed_.wait(hold, [&] { return stopping_ || made_.size() < MAX_AHEAD; });
        if (stopping_) return;
    }
}

// Moves what was made to libzip's side, waiting for the worker where there
// is one; false on a failure, with libzip's reason.
bool AddedFile::takeMade() {
    taken_.clear();
    takenAt_ = 0;
    bool failed = false;
    if (!worker_.joinable()) {
        while (!failed && taken_.empty() && !data_->done()) failed = !data_->produce(taken_);
        handedAll_ = data_->done();
    } else {
        std::unique_lock hold{lock_};
        changed_.wait(hold, [&] { return finished_ || !made_.empty(); });
        std::swap(taken_, made_);
        handedAll_ = finished_;
        failed = finished_ && !data_->done();
        changed_.notify_all();
    }
    if (failed) error_ = data_->failure();
    return !failed;
}

zip_source_t* AddedFile::createSource(zip_error_t* error) { return zip_source_function_create(&dispatch, this, error); }

zip_int64_t AddedFile::dispatch(void* self, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    return static_cast<AddedFile*>(self)->handle(data, length, command);
}

zip_int64_t AddedFile::fail(SourceError error) noexcept {
    error_ = error;
    return -1;
}

zip_int64_t AddedFile::handle(void* data, zip_uint64_t length, zip_source_cmd_t command) {
    switch (command) {
    case ZIP_SOURCE_OPEN:
        // The data is made once: it cannot be read again.
        if (opened_) return fail({ZIP_ER_OPNOTSUPP, 0});
        opened_ = true;
        return 0;
    case ZIP_SOURCE_READ:
        return read(data, length);
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
        return 0;
    case ZIP_SOURCE_STAT:
        return stat(data, length);
    case ZIP_SOURCE_GET_FILE_ATTRIBUTES:
        return attributes(data, length);
    case ZIP_SOURCE_ERROR: {
        zip_error_t error;
        zip_error_init(&error);
        zip_error_set(&error, error_.zip, error_.system);
        const zip_int64_t size = zip_error_to_data(&error, data, length);
        zip_error_fini(&error);
        return size;
    }
    case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_READABLE | ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_GET_FILE_ATTRIBUTES);
    default:
        return fail({ZIP_ER_OPNOTSUPP, 0});
    }
}

zip_int64_t AddedFile::read(void* data, zip_uint64_t length) {
    while (takenAt_ == taken_.size()) {
        if (handedAll_) return 0;
        if (!takeMade()) return -1;
    }
    const size_t count = static_cast<size_t>(std::min<uint64_t>(length, taken_.size() - takenAt_));
    std::memcpy(data, taken_.data() + takenAt_, count);
    takenAt_ += count;
    handed_ += count;
    return static_cast<zip_int64_t>(count);
}

// Before the data is read, the size the file had and its time, as libzip's
// file source gives them; deflated data also says so, and once all of it
// was read, its CRC and sizes. libzip makes those of the bytes as they are.
zip_int64_t AddedFile::stat(void* data, zip_uint64_t length) {
    if (length < sizeof(zip_stat_t)) return fail({ZIP_ER_INVAL, 0});
    auto* st = static_cast<zip_stat_t*>(data);
    zip_stat_init(st);
    st->size = static_cast<zip_uint64_t>(info_.st_size);
    st->mtime = info_.st_mtime;
    st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
    if (!data_->deflated()) return sizeof(zip_stat_t);
    st->comp_method = ZIP_CM_DEFLATE;
    st->valid |= ZIP_STAT_COMP_METHOD;
    if (handedAll_ && takenAt_ == taken_.size()) {
        st->size = data_->bytesRead();
        st->crc = data_->crc();
        st->comp_size = handed_;
        st->encryption_method = ZIP_EM_NONE;
        st->valid |= ZIP_STAT_CRC | ZIP_STAT_COMP_SIZE | ZIP_STAT_ENCRYPTION_METHOD;
    }
    return sizeof(zip_stat_t);
}

// Those of libzip's file source, and for deflated data its deflate's.
zip_int64_t AddedFile::attributes(void* data, zip_uint64_t length) {
    if (length < sizeof(zip_file_attributes_t)) return fail({ZIP_ER_INVAL, 0});
    auto* given = static_cast<zip_file_attributes_t*>(data);
    const auto mode = static_cast<zip_uint32_t>(info_.st_mode);
    given->valid |= ZIP_FILE_ATTRIBUTES_HOST_SYSTEM | ZIP_FILE_ATTRIBUTES_EXTERNAL_FILE_ATTRIBUTES;
    given->host_system = ZIP_OPSYS_UNIX;
    given->external_file_attributes = (mode << 16) | ((mode & S_IWUSR) != 0 ? 0 : 1);
    if (data_->deflated()) {
        given->valid |= ZIP_FILE_ATTRIBUTES_VERSION_NEEDED | ZIP_FILE_ATTRIBUTES_GENERAL_PURPOSE_BIT_FLAGS;
        given->version_needed = DEFLATE_VERSION_NEEDED;
        given->general_purpose_bit_mask = SOURCE_FLAG_BITS;
        given->general_purpose_bit_flags = deflateOptionBits(data_->level());
    }
    return sizeof(zip_file_attributes_t);
}

}  // namespace archive
