#pragma once
// The file an add puts in the archive, as a libzip source. Deflating it is the
// longest part of an add, so it is deflated on a thread of its own from the
// moment the file is opened, while the archive is opened, its central
// directory read and its kept part cloned; libzip then takes the data as
// already compressed, with its CRC and sizes.
//
// The bytes are libzip's own: zlib at the same level, window and memory
// level, fed the file in the same 8 KiB pieces, and the same attributes and
// times reported. As libzip's file source does, no more than the size the
// file had when it was opened is read (all of it when that was 0), and a read
// that fails, or a deflate, fails the rewrite with libzip's reason. Where
// libzip would not deflate the file at that level itself (an empty file, a
// member it replaces with the same method), it is handed the file's bytes as
// they are, as its file source would hand them.
#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "status.h"
#include "unique_fd.h"

namespace archive {

// zlib's state in one mapping whose pages are all made present at once: a
// small file takes less time to deflate than its state's pages take to
// fault in one by one.
class DeflateMemory {
public:
    DeflateMemory() = default;
    DeflateMemory(const DeflateMemory&) = delete;
    DeflateMemory& operator=(const DeflateMemory&) = delete;
    ~DeflateMemory();
    void lendTo(z_stream& stream) noexcept;

private:
    static void* allocate(void* self, unsigned items, unsigned size) noexcept;
    static void release(void* self, void* block) noexcept;

    bool mapTried_ = false;
    char* base_ = nullptr;
    size_t used_ = 0;
};

// A libzip error code and the system's or zlib's beside it. Kept apart from
// libzip's own error type, since karvzip loads libzip only once the file is
// being deflated.
struct SourceError {
    int zip = ZIP_ER_OK;
    int system = 0;
};

// The file's data in the pieces libzip reads it in, deflated or as it is.
class MemberData {
public:
    MemberData(int fd, uint64_t size, int level, bool deflated) noexcept;
    MemberData(const MemberData&) = delete;
    MemberData& operator=(const MemberData&) = delete;
    ~MemberData();

    bool deflated() const noexcept { return deflated_; }
    int level() const noexcept { return level_; }
    bool done() const noexcept { return done_; }
    // Reads the next piece and appends what it becomes to `out`; deflated,
    // at the end of the file the rest of the stream. False on a failure,
    // whose libzip error `failure` then holds.
    bool produce(std::vector<char>& out);
    const SourceError& failure() const noexcept { return failure_; }
    uint32_t crc() const noexcept { return crc_; }
    uint64_t bytesRead() const noexcept { return read_; }

private:
    bool start();
    bool readPiece();
    bool deflateUntilHungry(std::vector<char>& out);
    bool fail(int zipError, int systemError) noexcept;

    int fd_;
    uint64_t limit_;  // 0: until the file ends
    int level_;
    bool deflated_;
    bool started_ = false;
    bool endOfInput_ = false;
    bool done_ = false;
    std::unique_ptr<unsigned char[]> piece_;
    size_t pieceSize_ = 0;
    uint64_t read_ = 0;
    uint32_t crc_ = 0;
    DeflateMemory memory_;
    z_stream stream_{};
    SourceError failure_;
};

class AddedFile {
public:
    // Opens the file and starts deflating it, unless it is empty.
    static Result<std::unique_ptr<AddedFile>> open(const std::string& path, int level);
    AddedFile(const AddedFile&) = delete;
    AddedFile& operator=(const AddedFile&) = delete;
    ~AddedFile();

    // The method to give libzip: an empty file is stored.
    zip_int32_t method() const noexcept { return info_.st_size == 0 ? ZIP_CM_STORE : ZIP_CM_DEFLATE; }
    // Hands libzip the file's bytes as they are, for it to store or compress
    // itself; before libzip reads the source.
    void handAsIs();
    // A libzip source of the data; this object must outlive it.
    zip_source_t* createSource(zip_error_t* error);

private:
    AddedFile(karv::UniqueFd fd, const struct stat& info, int level);
    void startWorker();
    void stopWorker();
    void work();
    bool takeMade();
    static zip_int64_t dispatch(void* self, void* data, zip_uint64_t length, zip_source_cmd_t command);
    zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t command);
    zip_int64_t read(void* data, zip_uint64_t length);
    zip_int64_t stat(void* data, zip_uint64_t length);
    zip_int64_t attributes(void* data, zip_uint64_t length);
    zip_int64_t fail(SourceError error) noexcept;

    karv::UniqueFd fd_;
    struct stat info_;
    std::optional<MemberData> data_;  // the worker's while there is one

    // Between the worker and libzip's side.
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<char> made_;
    bool finished_ = false;  // all of the data was made, or a failure
    bool stopping_ = false;
    std::thread worker_;

    // libzip's side.
    std::vector<char> taken_;
    size_t takenAt_ = 0;
    uint64_t handed_ = 0;
    bool handedAll_ = false;
    bool opened_ = false;
    SourceError error_;
};

}  // namespace archive
