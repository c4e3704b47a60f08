#include "member_decoder.h"

#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>

#include "member_name.h"
#include "old_methods/old_methods.h"
#include "positioned_io.h"

namespace archive {

// A member's bytes as they are read: short only at their end.
class DataInput {
public:
    virtual ~DataInput() = default;
    virtual Result<size_t> read(uint8_t* into, size_t size) = 0;
};

namespace {

// Members up to this size are decoded in one call, from and into memory.
constexpr uint64_t WHOLE_LIMIT = 16 << 20;
constexpr size_t CHUNK_SIZE = 1 << 20;
constexpr uint16_t IMPLODE_BIG_WINDOW = 0x0002;
constexpr uint16_t IMPLODE_LITERAL_TREE = 0x0004;

struct ZipFileClose {
    void operator()(zip_file_t* file) const noexcept { zip_fclose(file); }
};
using ZipFile = std::unique_ptr<zip_file_t, ZipFileClose>;

// The compressed data where the layout places it.
class RawData final : public DataInput {
public:
    RawData(int fd, const LayoutEntry& entry) noexcept
        : fd_(fd), offset_(entry.dataOffset), left_(entry.compressedSize) {}
    Result<size_t> read(uint8_t* into, size_t size) override {
        size_t got = 0;
        while (got < size && left_ > 0) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(size - got, left_));
            const ssize_t n = karv::readAt(fd_, into + got, want, offset_);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return Result<size_t>::failure(systemFailure("cannot read", errno).error);
            if (n == 0) return Result<size_t>::failure("compressed data cut short");
            got += static_cast<size_t>(n);
            offset_ += static_cast<uint64_t>(n);
            left_ -= static_cast<uint64_t>(n);
        }
        return Result<size_t>::success(got);
    }
    uint64_t left() const noexcept { return left_; }

private:
    int fd_;
    uint64_t offset_;
    uint64_t left_;
};

// What libzip decoded.
class LibzipData final : public DataInput {
public:
    explicit LibzipData(zip_file_t* file) noexcept : file_(file) {}
    Result<size_t> read(uint8_t* into, size_t size) override {
        size_t got = 0;
        while (got < size) {
            const zip_int64_t n = zip_fread(file_, into + got, size - got);
            if (n < 0) return Result<size_t>::failure(std::string{"cannot read: "} + zip_file_strerror(file_));
            if (n == 0) break;
            got += static_cast<size_t>(n);
        }
        return Result<size_t>::success(got);
    }

private:
    zip_file_t* file_;
};

Status sizeOverrun(const LayoutEntry& entry) {
    return Status::failure("holds more than the " + std::to_string(entry.size) + " bytes the directory says");
}

// Counts and checksums whatever a decoder produces, so that no decoding path
// can pass a member whose size or CRC differs from the directory's.
class CheckedSink final : public ByteSink {
public:
    CheckedSink(const LayoutEntry& entry, ByteSink& sink) noexcept : entry_(entry), sink_(sink) {}
    Status take(std::span<const uint8_t> bytes) override {
        total_ += bytes.size();
        if (total_ > entry_.size) return sizeOverrun(entry_);
        crc_ = static_cast<uint32_t>(libdeflate_crc32(crc_, bytes.data(), bytes.size()));
        return sink_.take(bytes);
    }
    Status finish() const {
        if (total_ != entry_.size)
            return Status::failure("holds " + std::to_string(total_) + " bytes, the directory says " +
                                   std::to_string(entry_.size));
        if (crc_ != entry_.crc) return Status::failure("CRC error");
        return Status::success();
    }

private:
    const LayoutEntry& entry_;
    ByteSink& sink_;
    uint64_t total_ = 0;
    uint32_t crc_ = 0;
};

bool isOldMethod(int method) { return method >= ZIP_CM_SHRINK && method <= ZIP_CM_IMPLODE; }

// Deflated data that ends before its compressed size leaves bytes that a
// reader going by the deflate stream alone would take for the next record.
Status trailingData(uint64_t bytes) {
    return Status::failure(std::to_string(bytes) + " bytes after the end of the compressed data");
}

// The member's compressed bytes, for the old methods' decoders.
class OldMethodInput final : public old_methods::ByteInput {
public:
    explicit OldMethodInput(DataInput& raw) noexcept : raw_(raw) {}
    size_t read(std::span<uint8_t> into) override {
        if (!failure_.ok()) return 0;
        auto got = raw_.read(into.data(), into.size());
        if (got) return *got.value;
        failure_ = Status::failure(got.error);
        return 0;
    }
    const Status& failure() const noexcept { return failure_; }

private:
    DataInput& raw_;
    Status failure_;
};

// Gathers the decoded bytes into chunks for the sink.
class ChunkedOutput final : public old_methods::ByteOutput {
public:
    ChunkedOutput(ByteSink& sink, uint8_t* chunk) noexcept : sink_(sink), chunk_(chunk) {}
    bool write(std::span<const uint8_t> bytes) override {
        while (!bytes.empty()) {
            const size_t part = std::min(bytes.size(), CHUNK_SIZE - held_);
            std::copy_n(bytes.begin(), part, chunk_ + held_);
            held_ += part;
            bytes = bytes.subspan(part);
            if (held_ == CHUNK_SIZE && !pass()) return false;
        }
        return true;
    }
    bool pass() {
        failure_ = sink_.take({chunk_, held_});
        held_ = 0;
        return failure_.ok();
    }
    const Status& failure() const noexcept { return failure_; }

private:
    ByteSink& sink_;
    uint8_t* chunk_;
    size_t held_ = 0;
    Status failure_;
};

old_methods::Outcome runOldDecoder(const LayoutEntry& entry, old_methods::ByteInput& in, old_methods::ByteOutput& out) {
    if (entry.method == ZIP_CM_SHRINK) return old_methods::unshrink(in, out, entry.size);
    if (entry.method != ZIP_CM_IMPLODE) return old_methods::unreduce(in, out, entry.size, entry.method - 1);
    const old_methods::ImplodeSettings settings{(entry.flags & IMPLODE_BIG_WINDOW) != 0,
                                                (entry.flags & IMPLODE_LITERAL_TREE) != 0};
    return old_methods::explode(in, out, entry.size, settings);
}

}  // namespace

bool MemberInfo::folder() const noexcept { return namesFolder(entry.name) && entry.size == 0; }

MemberDecoder::MemberDecoder()
    : inflater_(libdeflate_alloc_decompressor()), input_(new uint8_t[WHOLE_LIMIT]), output_(new uint8_t[WHOLE_LIMIT]) {}

MemberDecoder::~MemberDecoder() { libdeflate_free_decompressor(inflater_); }

Status MemberDecoder::decode(int archiveFd, zip_t* za, const MemberInfo& member, ByteSink& sink) {
    if (member.encrypted()) return Status::failure("encrypted, cannot be checked");
    CheckedSink checked{member.entry, sink};
    if (Status s = decodeMethod(archiveFd, za, member, checked); !s.ok()) return s;
    return checked.finish();
}

Status MemberDecoder::decodeMethod(int archiveFd, zip_t* za, const MemberInfo& member, ByteSink& sink) {
    const LayoutEntry& entry = member.entry;
    if (entry.method != ZIP_CM_STORE && entry.method != ZIP_CM_DEFLATE && !isOldMethod(entry.method))
        return decodeByLibzip(za, member, sink);
    RawData raw{archiveFd, entry};
    if (entry.method == ZIP_CM_STORE) return passOn(raw, sink);
    if (isOldMethod(entry.method)) return decodeOldMethod(raw, entry, sink);
    if (entry.size <= WHOLE_LIMIT && entry.compressedSize <= WHOLE_LIMIT) return inflateWhole(raw, entry, sink);
    if (Status s = inflateStreaming(raw, sink); !s.ok()) return s;
    return raw.left() == 0 ? Status::success() : trailingData(raw.left());
}

// Bytes that need no decoding here: a stored member's, or what libzip decoded.
Status MemberDecoder::passOn(DataInput& in, ByteSink& sink) {
    for (;;) {
        auto got = in.read(output_.get(), CHUNK_SIZE);
        if (!got) return Status::failure(got.error);
        if (*got.value == 0) return Status::success();
        if (Status s = sink.take({output_.get(), *got.value}); !s.ok()) return s;
    }
}

Status MemberDecoder::inflateWhole(DataInput& raw, const LayoutEntry& entry, ByteSink& sink) {
    auto got = raw.read(input_.get(), entry.compressedSize);
    if (!got) return Status::failure(got.error);
    size_t consumed = 0;
    size_t produced = 0;
    switch (libdeflate_deflate_decompress_ex(inflater_, input_.get(), *got.value, output_.get(), entry.size, &consumed,
                                             &produced)) {
    case LIBDEFLATE_SUCCESS:
        break;
    case LIBDEFLATE_INSUFFICIENT_SPACE:
        return sizeOverrun(entry);
    default:
        return Status::failure("bad compressed data");
    }
    if (consumed != *got.value) return trailingData(*got.value - consumed);
    return sink.take({output_.get(), produced});
}

Status MemberDecoder::inflateStreaming(DataInput& raw, ByteSink& sink) {
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return Status::failure("out of memory");
    struct End {
        z_stream& s;
        ~End() { inflateEnd(&s); }
    } end{stream};
    bool inputEnded = false;
    for (;;) {
        if (stream.avail_in == 0 && !inputEnded) {
            auto got = raw.read(input_.get(), CHUNK_SIZE);
            if (!got) return Status::failure(got.error);
            inputEnded = *got.value == 0;
            stream.next_in = input_.get();
            stream.avail_in = static_cast<uInt>(*got.value);
        }
        stream.next_out = output_.get();
        stream.avail_out = CHUNK_SIZE;
        const int result = inflate(&stream, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END && !(result == Z_BUF_ERROR && !inputEnded))
            return Status::failure(result == Z_BUF_ERROR ? "compressed data cut short" : "bad compressed data");
        if (Status s = sink.take({output_.get(), CHUNK_SIZE - stream.avail_out}); !s.ok()) return s;
        if (result == Z_STREAM_END) return stream.avail_in == 0 ? Status::success() : trailingData(stream.avail_in);
    }
}

Status MemberDecoder::decodeOldMethod(DataInput& raw, const LayoutEntry& entry, ByteSink& sink) {
    using old_methods::Outcome;
    OldMethodInput in{raw};
    ChunkedOutput out{sink, output_.get()};
    Outcome outcome = runOldDecoder(entry, in, out);
    if (outcome == Outcome::Complete && !out.pass()) outcome = Outcome::OutputStopped;
    if (!in.failure().ok()) return in.failure();
    switch (outcome) {
    case Outcome::Complete:
        return Status::success();
    case Outcome::CutShort:
        return Status::failure("compressed data cut short");
    case Outcome::BadData:
        return Status::failure("bad compressed data");
    case Outcome::OutputStopped:
        return out.failure();
    }
    return Status::failure("bad compressed data");
}

Status MemberDecoder::decodeByLibzip(zip_t* za, const MemberInfo& member, ByteSink& sink) {
    ZipFile file{zip_fopen_index(za, member.index, 0)};
    if (!file) return Status::failure(std::string{"cannot open: "} + zip_strerror(za));
    LibzipData data{file.get()};
    return passOn(data, sink);
}

}  // namespace archive
