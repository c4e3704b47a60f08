#include "member_decoder.h"

#include <libdeflate.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>

#include "member_name.h"
#include "old_methods/old_methods.h"

namespace archive {
namespace {

// Members up to this size are decoded in one call, from and into memory.
constexpr uint64_t kWholeLimit = 16 << 20;
constexpr size_t kChunkSize = 1 << 20;
constexpr uint32_t kDosFolderAttribute = 0x10;

struct ZipFileClose {
    void operator()(zip_file_t* file) const noexcept { zip_fclose(file); }
};
using ZipFile = std::unique_ptr<zip_file_t, ZipFileClose>;

MemberKind kindOf(zip_t* za, zip_uint64_t index, std::string_view name) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za, index, 0, &system, &attributes) == 0) {
        const mode_t type = static_cast<mode_t>(attributes >> 16) & S_IFMT;
        if (system == ZIP_OPSYS_UNIX && type == S_IFDIR) return MemberKind::folder;
        // Info-ZIP marks a member read from a pipe as a FIFO: its data is a plain file's.
        const bool special = type == S_IFLNK || type == S_IFCHR || type == S_IFBLK || type == S_IFSOCK;
        if (system == ZIP_OPSYS_UNIX && special) return MemberKind::special;
        if ((attributes & kDosFolderAttribute) != 0) return MemberKind::folder;
    }
    return namesFolder(name) ? MemberKind::folder : MemberKind::file;
}

// Whether what was read agrees with the central directory.
Status checkContent(const MemberInfo& member, uint64_t size, uint32_t crc) {
    if (size != member.size)
        return Status::failure("holds " + std::to_string(size) + " bytes, the directory says " + std::to_string(member.size));
    if (crc != member.crc) return Status::failure("CRC error");
    return Status::success();
}

Status sizeOverrun(const MemberInfo& member) {
    return Status::failure("holds more than the " + std::to_string(member.size) + " bytes the directory says");
}

bool isOldMethod(int method) { return method >= ZIP_CM_SHRINK && method <= ZIP_CM_IMPLODE; }

Status readFailure(zip_file_t* file) { return Status::failure(std::string{"cannot read: "} + zip_file_strerror(file)); }

// Reads up to `size` bytes; short only at the end of the member's data.
Result<size_t> readSome(zip_file_t* file, uint8_t* into, size_t size) {
    size_t got = 0;
    while (got < size) {
        const zip_int64_t n = zip_fread(file, into + got, size - got);
        if (n < 0) return Result<size_t>::failure(readFailure(file).error);
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return Result<size_t>::success(got);
}

// The member's compressed bytes, for the old methods' decoders.
class RawInput final : public old_methods::ByteInput {
public:
    explicit RawInput(zip_file_t* raw) noexcept : raw_(raw) {}
    size_t read(std::span<uint8_t> into) override {
        if (!failure_.ok()) return 0;
        const zip_int64_t n = zip_fread(raw_, into.data(), into.size());
        if (n >= 0) return static_cast<size_t>(n);
        failure_ = readFailure(raw_);
        return 0;
    }
    const Status& failure() const noexcept { return failure_; }

private:
    zip_file_t* raw_;
    Status failure_;
};

// Gathers the decoded bytes into chunks for the sink, counting them.
class ChunkedOutput final : public old_methods::ByteOutput {
public:
    ChunkedOutput(ByteSink& sink, uint8_t* chunk) noexcept : sink_(sink), chunk_(chunk) {}
    bool write(std::span<const uint8_t> bytes) override {
        while (!bytes.empty()) {
            const size_t part = std::min(bytes.size(), kChunkSize - held_);
            std::copy_n(bytes.begin(), part, chunk_ + held_);
            held_ += part;
            bytes = bytes.subspan(part);
            if (held_ == kChunkSize && !pass()) return false;
        }
        return true;
    }
    bool pass() {
        total_ += held_;
        crc_ = static_cast<uint32_t>(libdeflate_crc32(crc_, chunk_, held_));
        failure_ = sink_.take({chunk_, held_});
        held_ = 0;
        return failure_.ok();
    }
    uint64_t total() const noexcept { return total_; }
    uint32_t crc() const noexcept { return crc_; }
    const Status& failure() const noexcept { return failure_; }

private:
    ByteSink& sink_;
    uint8_t* chunk_;
    size_t held_ = 0;
    uint64_t total_ = 0;
    uint32_t crc_ = 0;
    Status failure_;
};

// libzip 1.7 hands a member's general-purpose bits only to a source of it.
Result<uint16_t> generalPurposeBits(zip_t* za, zip_uint64_t index) {
    constexpr uint16_t kImplodeBits = 0x0006;
    zip_source_t* source = zip_source_zip(za, za, index, ZIP_FL_COMPRESSED, 0, -1);
    if (source == nullptr) return Result<uint16_t>::failure(std::string{"cannot open: "} + zip_strerror(za));
    zip_file_attributes_t attributes;
    zip_file_attributes_init(&attributes);
    const bool got = zip_source_get_file_attributes(source, &attributes) == 0 &&
                     (attributes.valid & ZIP_FILE_ATTRIBUTES_GENERAL_PURPOSE_BIT_FLAGS) != 0 &&
                     (attributes.general_purpose_bit_mask & kImplodeBits) == kImplodeBits;
    zip_source_free(source);
    if (!got) return Result<uint16_t>::failure("cannot read the member's flags");
    return Result<uint16_t>::success(attributes.general_purpose_bit_flags);
}

old_methods::Outcome runOldDecoder(zip_t* za, const MemberInfo& member, old_methods::ByteInput& in,
                                   old_methods::ByteOutput& out, Status& setup) {
    using old_methods::Outcome;
    if (member.method == ZIP_CM_SHRINK) return old_methods::unshrink(in, out, member.size);
    if (member.method != ZIP_CM_IMPLODE) return old_methods::unreduce(in, out, member.size, member.method - 1);
    auto bits = generalPurposeBits(za, member.index);
    if (!bits) {
        setup = Status::failure(bits.error);
        return Outcome::badData;
    }
    const old_methods::ImplodeSettings settings{(*bits.value & 0x0002) != 0, (*bits.value & 0x0004) != 0};
    return old_methods::explode(in, out, member.size, settings);
}

} // namespace

Result<MemberInfo> describeMember(zip_t* za, zip_uint64_t index) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, index, ZIP_FL_ENC_RAW, &st) != 0) return Result<MemberInfo>::failure(zip_strerror(za));
    constexpr zip_uint64_t needed = ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD;
    if ((st.valid & needed) != needed) return Result<MemberInfo>::failure("incomplete directory entry");
    MemberInfo member;
    member.index = index;
    member.name = st.name;
    member.size = st.size;
    member.compressedSize = st.comp_size;
    member.crc = st.crc;
    member.method = st.comp_method;
    member.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE;
    member.kind = kindOf(za, index, member.name);
    return Result<MemberInfo>::success(std::move(member));
}

MemberDecoder::MemberDecoder()
    : inflater_(libdeflate_alloc_decompressor()), input_(new uint8_t[kWholeLimit]), output_(new uint8_t[kWholeLimit]) {}

MemberDecoder::~MemberDecoder() { libdeflate_free_decompressor(inflater_); }

Status MemberDecoder::decode(zip_t* za, const MemberInfo& member, ByteSink& sink) {
    if (member.encrypted) return Status::failure("encrypted, cannot be checked");
    if (member.method != ZIP_CM_STORE && member.method != ZIP_CM_DEFLATE && !isOldMethod(member.method))
        return decodeByLibzip(za, member, sink);
    ZipFile raw{zip_fopen_index(za, member.index, ZIP_FL_COMPRESSED)};
    if (!raw) return Status::failure(std::string{"cannot open: "} + zip_strerror(za));
    if (member.method == ZIP_CM_STORE) return passOn(raw.get(), member, sink);
    if (isOldMethod(member.method)) return decodeOldMethod(za, raw.get(), member, sink);
    if (member.size <= kWholeLimit && member.compressedSize <= kWholeLimit) return inflateWhole(raw.get(), member, sink);
    return inflateStreaming(raw.get(), member, sink);
}

// Bytes that need no decoding here: a stored member's, or what libzip decoded.
Status MemberDecoder::passOn(zip_file_t* file, const MemberInfo& member, ByteSink& sink) {
    uint64_t total = 0;
    uint32_t crc = 0;
    for (;;) {
        auto got = readSome(file, output_.get(), kChunkSize);
        if (!got) return Status::failure(got.error);
        if (*got.value == 0) break;
        total += *got.value;
        if (total > member.size) return sizeOverrun(member);
        crc = static_cast<uint32_t>(libdeflate_crc32(crc, output_.get(), *got.value));
        if (Status s = sink.take({output_.get(), *got.value}); !s.ok()) return s;
    }
    return checkContent(member, total, crc);
}

Status MemberDecoder::inflateWhole(zip_file_t* raw, const MemberInfo& member, ByteSink& sink) {
    auto got = readSome(raw, input_.get(), member.compressedSize);
    if (!got) return Status::failure(got.error);
    if (*got.value != member.compressedSize) return Status::failure("compressed data cut short");
    size_t produced = 0;
    switch (libdeflate_deflate_decompress(inflater_, input_.get(), *got.value, output_.get(), member.size, &produced)) {
    case LIBDEFLATE_SUCCESS: break;
    case LIBDEFLATE_INSUFFICIENT_SPACE: return sizeOverrun(member);
    default: return Status::failure("bad compressed data");
    }
    const uint32_t crc = static_cast<uint32_t>(libdeflate_crc32(0, output_.get(), produced));
    if (Status s = checkContent(member, produced, crc); !s.ok()) return s;
    return sink.take({output_.get(), produced});
}

Status MemberDecoder::inflateStreaming(zip_file_t* raw, const MemberInfo& member, ByteSink& sink) {
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return Status::failure("out of memory");
    struct End {
        z_stream& s;
        ~End() { inflateEnd(&s); }
    } end{stream};
    uint64_t total = 0;
    uint32_t crc = 0;
    bool inputEnded = false;
    for (;;) {
        if (stream.avail_in == 0 && !inputEnded) {
            auto got = readSome(raw, input_.get(), kChunkSize);
            if (!got) return Status::failure(got.error);
            inputEnded = *got.value == 0;
            stream.next_in = input_.get();
            stream.avail_in = static_cast<uInt>(*got.value);
        }
        stream.next_out = output_.get();
        stream.avail_out = kChunkSize;
        const int result = inflate(&stream, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END && !(result == Z_BUF_ERROR && !inputEnded))
            return Status::failure(result == Z_BUF_ERROR ? "compressed data cut short" : "bad compressed data");
        const size_t produced = kChunkSize - stream.avail_out;
        total += produced;
        if (total > member.size) return sizeOverrun(member);
        crc = static_cast<uint32_t>(libdeflate_crc32(crc, output_.get(), produced));
        if (Status s = sink.take({output_.get(), produced}); !s.ok()) return s;
        if (result == Z_STREAM_END) break;
    }
    return checkContent(member, total, crc);
}

Status MemberDecoder::decodeOldMethod(zip_t* za, zip_file_t* raw, const MemberInfo& member, ByteSink& sink) {
    using old_methods::Outcome;
    RawInput in{raw};
    ChunkedOutput out{sink, output_.get()};
    Status setup;
    Outcome outcome = runOldDecoder(za, member, in, out, setup);
    if (outcome == Outcome::complete && !out.pass()) outcome = Outcome::outputStopped;
    if (!setup.ok()) return setup;
    if (!in.failure().ok()) return in.failure();
    switch (outcome) {
    case Outcome::complete: return checkContent(member, out.total(), out.crc());
    case Outcome::cutShort: return Status::failure("compressed data cut short");
    case Outcome::badData: return Status::failure("bad compressed data");
    case Outcome::outputStopped: return out.failure();
    }
    return Status::failure("bad compressed data");
}

Status MemberDecoder::decodeByLibzip(zip_t* za, const MemberInfo& member, ByteSink& sink) {
    ZipFile file{zip_fopen_index(za, member.index, 0)};
    if (!file) return Status::failure(std::string{"cannot open: "} + zip_strerror(za));
    return passOn(file.get(), member, sink);
}

} // namespace archive
