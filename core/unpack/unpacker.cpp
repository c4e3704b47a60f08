#include "unpacker.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#ifndef _WIN32
#include <locale.h>
#endif
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "archive_library.h"
#include "outcome.h"
#include "pax_globals.h"
#include "positioned_io.h"
#include "unique_fd.h"
#include "write_all.h"

namespace unpack {
namespace {

constexpr std::size_t BLOCK = 64 * 1024;

using Failure = std::optional<std::string>;

std::string kindName(ArchiveKind kind) { return std::string(scan::archiveKindName(kind)); }

bool isStream(ArchiveKind kind) noexcept { return scan::isCompressedStream(kind); }

// Formats read front to back, whose end is where the reader stopped.
bool endsWhereRead(ArchiveKind kind) noexcept {
    return isStream(kind) || kind == ArchiveKind::Tar || kind == ArchiveKind::Cpio || kind == ArchiveKind::Ar;
}

// Names in headers (pax, Joliet, 7-Zip, RAR 5) are converted to the
// reading thread's character set; in UTF-8 none fails for want of a
// character, so a warning always means the archive itself.
#ifdef _WIN32
// Windows' C runtime has no UTF-8 locale, and needs none: libarchive for
// Windows keeps such names in UTF-16 and warns of none in the C locale.
class Utf8Names {
public:
    Utf8Names() noexcept {}
};
#else
class Utf8Names {
public:
    Utf8Names() noexcept : utf8_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0))) {
        if (utf8_ != static_cast<locale_t>(0)) previous_ = ::uselocale(utf8_);
    }
    ~Utf8Names() {
        if (utf8_ == static_cast<locale_t>(0)) return;
        ::uselocale(previous_);
        ::freelocale(utf8_);
    }
    Utf8Names(const Utf8Names&) = delete;
    Utf8Names& operator=(const Utf8Names&) = delete;

private:
    locale_t utf8_;
    locale_t previous_ = static_cast<locale_t>(0);
};
#endif

// What the member loop needs of a reading: the budget, the visitor, the count.
struct Layer {
    Budget& budget;
    const MemberVisitor& visit;
    LayerReport report;
};

// Writes `read`'s bytes (a pull: buffer, capacity -> bytes, 0 at the end,
// negative on a failure whose reason `failed` gives) into a member's file,
// within the limits, then shows it: whole, or as far as it could be read,
// for what a downloader's tool would have written of it.
template <typename Read, typename Failed>
Failure writeMember(Layer& layer, Member member, Read read, Failed failed) {
    if (Failure over = layer.budget.takeMember()) return over;
    karv::Outcome<karv::UniqueFd> file = anonymousFile();
    if (!file) return file.error;
    std::vector<unsigned char> buffer(BLOCK);
    Failure failure;
    while (!failure) {
        const long long got = read(buffer.data(), buffer.size());
        if (got == 0) break;
        if (got < 0) {
            failure = failed();
            break;
        }
        const auto bytes = static_cast<std::uint64_t>(got);
        if (member.size + bytes >= layer.budget.limits().maxFileSize)
            failure = "over the file size limit";
        else if (Failure over = layer.budget.takeBytes(bytes))
            failure = over;
        else if (!karv::writeAll(file.value->get(), buffer.data(), bytes))
            return std::string("cannot write a member: ") + std::strerror(errno);
        else
            member.size += bytes;
    }
    if (failure && member.size == 0) return failure;
    ++layer.report.members;
    layer.visit(member, file.value->get());
    return failure;
}

// The bytes of the file after `from` as a member of their own, from the
// first 512-byte block that is not all zero (the padding writers add, and
// where GNU tar -i goes on reading); nothing when there is none.
Failure keepBytesAfterEnd(Layer& layer, int fd, std::uint64_t from) {
    constexpr std::uint64_t TAR_BLOCK = 512;
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::string("cannot be read: ") + std::strerror(errno);
    const auto size = static_cast<std::uint64_t>(info.st_size);
    std::vector<unsigned char> buffer(BLOCK);
    std::uint64_t at = from;
    while (at < size) {
        const long long got = karv::readAt(fd, buffer.data(), buffer.size(), at);
        if (got <= 0) return std::string("cannot be read");
        const auto data = std::find_if(buffer.begin(), buffer.begin() + got, [](unsigned char c) { return c != 0; });
        if (data != buffer.begin() + got) {
            at += static_cast<std::uint64_t>(data - buffer.begin());
            break;
        }
        at += static_cast<std::uint64_t>(got);
    }
    if (at >= size) return std::nullopt;
    std::uint64_t next = from + (at - from) / TAR_BLOCK * TAR_BLOCK;
    Member rest;
    rest.afterEnd = true;
    return writeMember(
        layer, rest,
        [&](unsigned char* into, std::size_t room) -> long long {
            const long long got = karv::readAt(fd, into, room, next);
            if (got > 0) next += static_cast<std::uint64_t>(got);
            return got;
        },
        [] { return std::string("cannot be read"); });
}

// libarchive reads the file at offsets of its own, from its start, wherever the
// descriptor's offset is, and seeks in it for the kinds that need to.
struct Source {
    int fd;
    std::int64_t size;
    std::int64_t position = 0;
    std::vector<unsigned char> buffer = std::vector<unsigned char>(BLOCK);
};

la_ssize_t readSource(archive*, void* data, const void** block) {
    auto& source = *static_cast<Source*>(data);
    const long long got = karv::readAt(source.fd, source.buffer.data(), source.buffer.size(), source.position);
    if (got < 0) return ARCHIVE_FATAL;
    source.position += got;
    *block = source.buffer.data();
    return got;
}

la_int64_t seekSource(archive*, void* data, la_int64_t offset, int whence) {
    auto& source = *static_cast<Source*>(data);
    const std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? source.position : source.size;
    if (base + offset < 0) return ARCHIVE_FATAL;
    source.position = base + offset;
    return source.position;
}

la_int64_t skipSource(archive*, void* data, la_int64_t request) {
    auto& source = *static_cast<Source*>(data);
    const std::int64_t skipped = std::clamp<std::int64_t>(source.size - source.position, 0, request);
    source.position += skipped;
    return skipped;
}

struct ReaderDeleter {
    void operator()(archive* reader) const noexcept { archive_read_free(reader); }
};
using Reader = std::unique_ptr<archive, ReaderDeleter>;

// The one filter each stream kind is read with; a kind of archive is read
// without any.
int filterOf(ArchiveKind kind) noexcept {
    switch (kind) {
    case ArchiveKind::Gzip:
        return ARCHIVE_FILTER_GZIP;
    case ArchiveKind::Bzip2:
        return ARCHIVE_FILTER_BZIP2;
    case ArchiveKind::Xz:
        return ARCHIVE_FILTER_XZ;
    case ArchiveKind::Lzip:
        return ARCHIVE_FILTER_LZIP;
    case ArchiveKind::Compress:
        return ARCHIVE_FILTER_COMPRESS;
    case ArchiveKind::Zstd:
        return ARCHIVE_FILTER_ZSTD;
    case ArchiveKind::Lz4:
        return ARCHIVE_FILTER_LZ4;
    default:
        return ARCHIVE_FILTER_NONE;
    }
}

// Only the reader of the kind told by the content, so that libarchive
// cannot take the file for another: never mtree, whose entries name files
// of this machine, and never a filter that would start a program.
int supportKind(archive* reader, ArchiveKind kind) {
    switch (kind) {
    case ArchiveKind::Gzip:
        return archive_read_support_filter_gzip(reader);
    case ArchiveKind::Bzip2:
        return archive_read_support_filter_bzip2(reader);
    case ArchiveKind::Xz:
        return archive_read_support_filter_xz(reader);
    case ArchiveKind::Lzip:
        return archive_read_support_filter_lzip(reader);
    case ArchiveKind::Compress:
        return archive_read_support_filter_compress(reader);
    case ArchiveKind::Zstd:
        return archive_read_support_filter_zstd(reader);
    case ArchiveKind::Lz4:
        return archive_read_support_filter_lz4(reader);
    case ArchiveKind::Tar:
        return archive_read_support_format_tar(reader);
    case ArchiveKind::Cpio:
        return archive_read_support_format_cpio(reader);
    case ArchiveKind::SevenZip:
        return archive_read_support_format_7zip(reader);
    case ArchiveKind::Rar:
        if (const int status = archive_read_support_format_rar(reader); status != ARCHIVE_OK) return status;
        return archive_read_support_format_rar5(reader);
    case ArchiveKind::Cab:
        return archive_read_support_format_cab(reader);
    case ArchiveKind::Iso9660:
        return archive_read_support_format_iso9660(reader);
    case ArchiveKind::Ar:
        return archive_read_support_format_ar(reader);
    case ArchiveKind::Xar:
        return archive_read_support_format_xar(reader);
    case ArchiveKind::Lha:
        return archive_read_support_format_lha(reader);
    default:
        return ARCHIVE_FATAL;
    }
}

std::string errorOf(archive* reader) {
    const char* text = archive_error_string(reader);
    return text != nullptr && *text != '\0' ? text : "unknown error";
}

karv::Outcome<Reader> openReader(Source& source, ArchiveKind kind, const char* options) {
    using Opened = karv::Outcome<Reader>;
    Reader reader(archive_read_new());
    if (!reader) return Opened::failure("cannot start libarchive: out of memory");
    if (supportKind(reader.get(), kind) != ARCHIVE_OK)
        return Opened::failure("libarchive cannot read " + kindName(kind) + " here: " + errorOf(reader.get()));
    if (isStream(kind) && (archive_read_support_format_raw(reader.get()) != ARCHIVE_OK ||
                           archive_read_support_format_empty(reader.get()) != ARCHIVE_OK))
        return Opened::failure("cannot start libarchive: " + errorOf(reader.get()));
    if (options != nullptr && archive_read_set_options(reader.get(), options) != ARCHIVE_OK)
        return Opened::failure("cannot start libarchive: " + errorOf(reader.get()));
    archive_read_set_callback_data(reader.get(), &source);
    archive_read_set_read_callback(reader.get(), readSource);
    archive_read_set_seek_callback(reader.get(), seekSource);
    archive_read_set_skip_callback(reader.get(), skipSource);
    if (archive_read_open1(reader.get()) != ARCHIVE_OK)
        return Opened::failure("the " + kindName(kind) + " " + (isStream(kind) ? "stream" : "archive") +
                               " cannot be read: " + errorOf(reader.get()));
    // A stream whose filter did not take it would come back as it is.
    if (archive_filter_code(reader.get(), 0) != filterOf(kind))
        return Opened::failure("the " + kindName(kind) + " stream cannot be read");
    return Opened::success(std::move(reader));
}

std::string textOf(const char* text) { return text != nullptr ? text : ""; }

std::string shownName(archive_entry* entry) { return textOf(archive_entry_pathname(entry)); }

Failure readMembers(Layer& layer, archive* reader, ArchiveKind kind) {
    // Besides the file's own reading, every filter libarchive stacked.
    const auto layers = static_cast<std::uint32_t>(std::max(1, archive_filter_count(reader) - 1));
    const std::string what =
        isStream(kind) ? "the " + kindName(kind) + " stream" : "the " + kindName(kind) + " archive";
    for (;;) {
        archive_entry* entry = nullptr;
        // libarchive ends the whole program when a name it cannot convert
        // finds errno at ENOMEM, even one left by an earlier file's failed
        // allocation: only its own may count.
        errno = 0;
        const int status = archive_read_next_header(reader, &entry);
        if (status == ARCHIVE_EOF) return std::nullopt;
        if (status != ARCHIVE_OK) return what + " cannot be read: " + errorOf(reader);
        if (archive_entry_is_encrypted(entry)) return "encrypted";
        if (archive_entry_filetype(entry) == AE_IFDIR && archive_entry_size(entry) == 0) continue;
        Member member;
        member.layers = layers;
        if (!isStream(kind)) {
            member.storedName = shownName(entry);
            member.hardLink = textOf(archive_entry_hardlink(entry));
            if (archive_entry_filetype(entry) == AE_IFLNK) member.symbolicLink = textOf(archive_entry_symlink(entry));
        }
        if (archive_entry_size_is_set(entry) &&
            static_cast<std::uint64_t>(archive_entry_size(entry)) >= layer.budget.limits().maxFileSize)
            return "over the file size limit";
        const std::string shown = member.storedName.empty() ? what : kindName(kind) + " member " + member.storedName;
        Failure failure = writeMember(
            layer, std::move(member),
            [reader](unsigned char* into, std::size_t room) -> long long {
                return archive_read_data(reader, into, room);
            },
            [&] { return shown + " cannot be read: " + errorOf(reader); });
        if (failure) return failure;
    }
}

// Raw LZMA is read by liblzma as unlzma reads it: any header liblzma's
// decoder takes (libarchive takes only the dictionary sizes the usual
// writers use). A member stops at the file size limit, so a dictionary
// declared larger is never used past it and is not allocated.
Failure readLzma(Layer& layer, int fd) {
    constexpr std::size_t HEADER = 13, DICTIONARY_AT = 1;
    std::vector<unsigned char> input(BLOCK);
    if (karv::readAt(fd, input.data(), HEADER, 0) != static_cast<long long>(HEADER))
        return std::string("the lzma stream cannot be read: it ends too soon");
    const std::uint64_t dictionary = input[1] | input[2] << 8 | input[3] << 16 | std::uint64_t{input[4]} << 24;
    const std::uint64_t largest = std::min<std::uint64_t>(layer.budget.limits().maxFileSize, 1ull << 31);
    for (std::size_t i = 0; dictionary > largest && i < 4; ++i)
        input[DICTIONARY_AT + i] = static_cast<unsigned char>(largest >> (8 * i));
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_alone_decoder(&stream, UINT64_MAX) != LZMA_OK) return std::string("cannot start liblzma");
    const std::unique_ptr<lzma_stream, void (*)(lzma_stream*)> owned(&stream, lzma_end);
    stream.next_in = input.data();
    stream.avail_in = HEADER;
    std::uint64_t at = HEADER;
    bool ended = false;
    lzma_ret status = LZMA_OK;
    const auto decode = [&](unsigned char* into, std::size_t room) -> long long {
        stream.next_out = into;
        stream.avail_out = room;
        while (!ended && stream.avail_out == room) {
            if (stream.avail_in == 0) {
                const long long got = karv::readAt(fd, input.data(), input.size(), at);
                if (got < 0) return -1;
                at += static_cast<std::uint64_t>(got);
                stream.next_in = input.data();
                stream.avail_in = static_cast<std::size_t>(got);
            }
            status = lzma_code(&stream, stream.avail_in == 0 ? LZMA_FINISH : LZMA_RUN);
            if (status == LZMA_STREAM_END)
                ended = true;
            else if (status != LZMA_OK)
                return -1;
        }
        return static_cast<long>(room - stream.avail_out);
    };
    const auto why = [&] {
        return std::string("the lzma stream cannot be read: ") + (status == LZMA_BUF_ERROR   ? "it ends too soon"
                                                                  : status == LZMA_MEM_ERROR ? "out of memory"
                                                                                             : "damaged");
    };
    if (Failure failure = writeMember(layer, Member{}, decode, why)) return failure;
    return keepBytesAfterEnd(layer, fd, stream.total_in);
}

// Whether an ISO image has a Joliet tree (a supplementary volume descriptor
// with one of Joliet's escape sequences) beside its primary one.
bool hasJolietTree(int fd) {
    constexpr off_t SECTOR = 2048, FIRST = 16, MOST = 64;
    constexpr unsigned char SUPPLEMENTARY = 2, TERMINATOR = 255;
    std::array<unsigned char, 91> descriptor{};
    for (off_t sector = FIRST; sector < FIRST + MOST; ++sector) {
        if (karv::readAt(fd, descriptor.data(), descriptor.size(), sector * SECTOR) !=
            static_cast<long long>(descriptor.size()))
            return false;
        if (descriptor[0] == TERMINATOR) return false;
        const bool escape = descriptor[88] == '%' && descriptor[89] == '/' &&
                            (descriptor[90] == '@' || descriptor[90] == 'C' || descriptor[90] == 'E');
        if (descriptor[0] == SUPPLEMENTARY && escape) return true;
    }
    return false;
}

// An ISO image is two trees when it has a Joliet one: DOS (and Linux, with
// Rock Ridge names) sees the primary tree, Windows the Joliet tree, and a
// file may be listed in one only. Each is read.
std::vector<const char*> readingsOf(int fd, ArchiveKind kind) {
    if (kind != ArchiveKind::Iso9660) return {nullptr};
    if (!hasJolietTree(fd)) return {nullptr};
    return {"iso9660:!joliet", "iso9660:!rockridge"};
}

Failure readWithLibarchive(Layer& layer, int fd, ArchiveKind kind) {
    if (const karv::Status loaded = loadArchiveLibrary(); !loaded.ok()) return loaded.error;
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::string("cannot be read: ") + std::strerror(errno);
    for (const char* options : readingsOf(fd, kind)) {
        Source source{fd, info.st_size};
        karv::Outcome<Reader> reader = openReader(source, kind, options);
        if (!reader) return reader.error;
        if (Failure failure = readMembers(layer, reader.value->get(), kind)) return failure;
        if (kind == ArchiveKind::Tar)
            if (Failure failure = globalHeaderSetsSizes(fd)) return failure;
        if (!endsWhereRead(kind)) continue;
        // Past the last filter (a stream) or the format's own reading (an archive).
        const la_int64_t end = archive_filter_bytes(reader.value->get(), -1);
        const la_int64_t consumed = isStream(kind) ? end : archive_filter_bytes(reader.value->get(), 0);
        return keepBytesAfterEnd(layer, fd, static_cast<std::uint64_t>(consumed));
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> Budget::takeMember() {
    if (++members_ > limits_.maxFiles) return "over the file count limit";
    return std::nullopt;
}

std::optional<std::string> Budget::takeBytes(std::uint64_t bytes) {
    bytes_ += bytes;
    if (bytes_ > limits_.maxScanSize) return "over the scan size limit";
    return std::nullopt;
}

bool readsMembersOf(ArchiveKind kind) noexcept { return unpackerReads(kind) || kind == ArchiveKind::Lha; }

LayerReport unpackLayer(int fd, ArchiveKind kind, Budget& budget, const MemberVisitor& visit) {
    const Utf8Names names;
    Layer layer{budget, visit, {}};
    if (!readsMembersOf(kind)) {
        layer.report.notRead = "archive kind " + kindName(kind) + " cannot be opened";
        return layer.report;
    }
    layer.report.notRead = kind == ArchiveKind::Lzma ? readLzma(layer, fd) : readWithLibarchive(layer, fd, kind);
    return layer.report;
}

}  // namespace unpack
