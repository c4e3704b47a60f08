#include "member_decoder.h"

#include <libdeflate.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>

#include "member_name.h"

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
    if (member.method != ZIP_CM_STORE && member.method != ZIP_CM_DEFLATE) return decodeByLibzip(za, member, sink);
    ZipFile raw{zip_fopen_index(za, member.index, ZIP_FL_COMPRESSED)};
    if (!raw) return Status::failure(std::string{"cannot open: "} + zip_strerror(za));
    if (member.method == ZIP_CM_STORE) return copyStored(raw.get(), member, sink);
    if (member.size <= kWholeLimit && member.compressedSize <= kWholeLimit) return inflateWhole(raw.get(), member, sink);
    return inflateStreaming(raw.get(), member, sink);
}

Status MemberDecoder::copyStored(zip_file_t* raw, const MemberInfo& member, ByteSink& sink) {
    uint64_t total = 0;
    uint32_t crc = 0;
    for (;;) {
        auto got = readSome(raw, input_.get(), kChunkSize);
        if (!got) return Status::failure(got.error);
        if (*got.value == 0) break;
        total += *got.value;
        if (total > member.size) return sizeOverrun(member);
        crc = static_cast<uint32_t>(libdeflate_crc32(crc, input_.get(), *got.value));
        if (Status s = sink.take({input_.get(), *got.value}); !s.ok()) return s;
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

// libzip decompresses and checks the CRC itself; the size is checked here.
Status MemberDecoder::decodeByLibzip(zip_t* za, const MemberInfo& member, ByteSink& sink) {
    ZipFile file{zip_fopen_index(za, member.index, 0)};
    if (!file) return Status::failure(std::string{"cannot open: "} + zip_strerror(za));
    uint64_t total = 0;
    uint32_t crc = 0;
    for (;;) {
        auto got = readSome(file.get(), output_.get(), kChunkSize);
        if (!got) return Status::failure(got.error);
        if (*got.value == 0) break;
        total += *got.value;
        if (total > member.size) return sizeOverrun(member);
        crc = static_cast<uint32_t>(libdeflate_crc32(crc, output_.get(), *got.value));
        if (Status s = sink.take({output_.get(), *got.value}); !s.ok()) return s;
    }
    return checkContent(member, total, crc);
}

} // namespace archive
