#include "archiver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "added_file.h"
#include "archive_source.h"
#include "dos_wildcard.h"
#include "end_record.h"
#include "member_spans.h"
#include "positioned_io.h"
#include "regular_file.h"
#include "unique_fd.h"
#include "zip_library.h"

namespace archive {
namespace {

constexpr mode_t NEW_ARCHIVE_MODE = 0644;
constexpr int COMPRESSION_LEVEL = 6;

// The archive file, its folder and what the new version keeps of it.
struct ArchiveFile {
    karv::UniqueFd fd;
    karv::UniqueFd dir;
    std::string name;
    struct stat info {};
    bool exists = false;
};

#ifdef _WIN32
// "C:A.ZIP" is A.ZIP in drive C's current folder; a folder keeps its
// separator, so that "C:\\" stays the root.
constexpr const char* FOLDER_SEPARATORS = "/\\:";
std::string folderOf(const std::string& path, size_t cut) {
    return cut == std::string::npos ? "." : path.substr(0, cut + 1);
}
#else
constexpr const char* FOLDER_SEPARATORS = "/";
std::string folderOf(const std::string& path, size_t cut) {
    return cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
}
#endif

// The archive's own entry, never what a link names: a link to an archive
// elsewhere would have that one rewritten.
Result<ArchiveFile> openArchiveFile(const std::string& path, bool mayBeMissing) {
    using R = Result<ArchiveFile>;
    const size_t cut = path.find_last_of(FOLDER_SEPARATORS);
    ArchiveFile file;
    file.name = cut == std::string::npos ? path : path.substr(cut + 1);
    if (file.name.empty()) return R::failure("the archive name is a folder: " + path);
    const std::string folder = folderOf(path, cut);
    karv::RegularFile archive = karv::openRegularFile(AT_FDCWD, path);
    if (!archive && !(mayBeMissing && archive.missing())) return R::failure("cannot open " + path + ": " + archive.why);
    if (archive) {
        file.fd = std::move(archive.fd);
        file.info = archive.info;
        file.exists = true;
    }
    file.dir = karv::openFolder(folder);
    if (!file.dir) return R::failure(systemFailure("cannot open the folder " + folder, errno).error);
    return R::success(std::move(file));
}

struct OpenedArchive {
    ArchiveFile file;
    std::unique_ptr<ArchiveSource> source;
    ZipHandle zip;
};

std::string rawComment(zip_t* za) {
    int length = 0;
    const char* comment = zip_get_archive_comment(za, &length, ZIP_FL_ENC_RAW);
    return comment != nullptr && length > 0 ? std::string(comment, static_cast<size_t>(length)) : std::string{};
}

// Member data is copied in the kernel when our reading of the central
// directory agrees with libzip's on every member's size.
void copyMembersInKernel(OpenedArchive& archive) {
    const ArchiveFile& file = archive.file;
    zip_t* za = archive.zip.get();
    if (!file.exists) return;
    auto records = readCentralRecords(file.fd.get(), static_cast<uint64_t>(file.info.st_size), rawComment(za).size());
    const zip_int64_t count = zip_get_num_entries(za, ZIP_FL_UNCHANGED);
    if (!records || count < 0 || records->size() != static_cast<uint64_t>(count)) return;
    for (zip_uint64_t i = 0; i < records->size(); ++i) {
        zip_stat_t st;
        if (zip_stat_index(za, i, ZIP_FL_UNCHANGED, &st) != 0 || (st.valid & ZIP_STAT_COMP_SIZE) == 0 ||
            st.comp_size != (*records)[i].compressedSize)
            return;
    }
    archive.source->copyMembersInKernel(std::move(*records));
}

Result<OpenedArchive> openArchive(const std::string& path, int zipFlags) {
    using R = Result<OpenedArchive>;
    const bool mayBeMissing = (zipFlags & ZIP_CREATE) != 0;
    auto file = openArchiveFile(path, mayBeMissing);
    if (!file) return R::failure(file.error);
    OpenedArchive opened{std::move(*file.value), nullptr, nullptr};
    const ArchiveFile& f = opened.file;
    opened.source = std::make_unique<ArchiveSource>(f.fd.get(), f.exists ? static_cast<uint64_t>(f.info.st_size) : 0,
                                                    f.info.st_mtime);
    opened.source->allowRewrite(f.dir.get(), f.name, f.exists ? f.info.st_mode & 07777 : NEW_ARCHIVE_MODE);
    auto zip = openZip(*opened.source, zipFlags);
    if (!zip) return R::failure("cannot open " + path + ": " + zip.error);
    opened.zip = std::move(*zip.value);
    if ((zipFlags & ZIP_RDONLY) == 0) copyMembersInKernel(opened);
    return R::success(std::move(opened));
}

// A member replaced by a file of its own method keeps libzip's default
// compression (its highest level, or stored where that would not shrink the
// data), which libzip then applies to the file as it is.
bool keepsReplacedMethod(zip_t* za, zip_uint64_t index, zip_int32_t method) {
    zip_stat_t st;
    const zip_int64_t kept = zip_get_num_entries(za, ZIP_FL_UNCHANGED);
    return kept > 0 && index < static_cast<zip_uint64_t>(kept) &&
           zip_stat_index(za, index, ZIP_FL_UNCHANGED, &st) == 0 && (st.valid & ZIP_STAT_COMP_METHOD) != 0 &&
           st.comp_method == method;
}

Status commitChanges(OpenedArchive& archive) {
    Status closed = closeZip(std::move(archive.zip));
    if (closed.ok()) return closed;
    const Status& ours = archive.source->writeFailure();
    return ours.ok() ? Status::failure("cannot write the archive: " + closed.error) : ours;
}

Status readExactlyAt(int fd, char* into, size_t size, uint64_t offset) {
    while (size > 0) {
        const ssize_t n = karv::readAt(fd, into, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return systemFailure("cannot read the archive", errno);
        if (n == 0) return Status::failure("the archive ended early");
        into += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return Status::success();
}

}  // namespace

Status deleteMembers(const std::string& archivePath, std::string_view pattern) {
    if (Status loaded = loadZipLibrary(); !loaded.ok()) return loaded;
    auto archive = openArchive(archivePath, 0);
    if (!archive) return Status::failure(archive.error);
    zip_t* za = archive.value->zip.get();
    const zip_int64_t count = zip_get_num_entries(za, 0);
    zip_int64_t deleted = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (name == nullptr || !karv::matchesDosWildcard(pattern, name)) continue;
        if (zip_delete(za, static_cast<zip_uint64_t>(i)) != 0) return Status::failure(zip_strerror(za));
        ++deleted;
    }
    if (deleted == 0) return Status::success();
    archive.value->source->keepCommentWhenEmptied(rawComment(za));
    return commitChanges(*archive.value);
}

// The end record is found where libzip found the comment: the comment must
// end the file but for NUL padding, which is dropped, so nothing after the
// archive is lost or kept by mistake.
Status setArchiveComment(const std::string& archivePath, std::string_view comment) {
    if (comment.size() > MAX_COMMENT_SIZE) return Status::failure("the comment is longer than 65535 bytes");
    if (Status loaded = loadZipLibrary(); !loaded.ok()) return loaded;
    auto archive = openArchive(archivePath, ZIP_RDONLY);
    if (!archive) return Status::failure(archive.error);
    const std::string current = rawComment(archive.value->zip.get());
    if (current == comment) return Status::success();
    const ArchiveFile& file = archive.value->file;
    const uint64_t fileSize = static_cast<uint64_t>(file.info.st_size);
    const uint64_t tailSize = std::min<uint64_t>(fileSize, END_SIZE + current.size() + MAX_END_PADDING);
    std::string tail(tailSize, '\0');
    if (Status s = readExactlyAt(file.fd.get(), tail.data(), tail.size(), fileSize - tailSize); !s.ok()) return s;
    const auto found = findEndRecord(tail, current.size());
    if (!found) return Status::failure("the archive has data after its end record");
    const uint64_t recordAt = fileSize - tailSize + *found;

    ReplacementFile output;
    const std::string commentPart = endRecordCommentPart(comment);
    Status s = output.open(file.dir.get(), file.name, file.info.st_mode & 07777, Durability::Synced, file.fd.get());
    if (s.ok()) s = output.copyFrom(file.fd.get(), 0, recordAt + COMMENT_LENGTH_OFFSET);
    if (s.ok()) s = output.write(commentPart.data(), commentPart.size());
    if (s.ok()) s = output.commit();
    return s;
}

Status addMember(const std::string& archivePath, const std::string& filePath) {
    const size_t cut = filePath.find_last_of(FOLDER_SEPARATORS);
    const std::string name = cut == std::string::npos ? filePath : filePath.substr(cut + 1);
    if (name.empty()) return Status::failure("not a file: " + filePath);
    // Deflated from now on, while the archive is opened; it outlives the
    // archive, whose libzip handle reads it.
    auto added = AddedFile::open(filePath, COMPRESSION_LEVEL);
    if (!added) return Status::failure(added.error);
    AddedFile& file = **added.value;
    if (Status loaded = loadZipLibrary(); !loaded.ok()) return loaded;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* member = file.createSource(&error);
    zip_error_fini(&error);
    if (member == nullptr) return Status::failure("cannot read " + filePath);
    auto archive = openArchive(archivePath, ZIP_CREATE);
    if (!archive) {
        zip_source_free(member);
        return Status::failure(archive.error);
    }
    zip_t* za = archive.value->zip.get();
    const zip_int64_t index = zip_file_add(za, name.c_str(), member, ZIP_FL_OVERWRITE);
    if (index < 0) {
        zip_source_free(member);
        return Status::failure(std::string{"cannot add "} + filePath + ": " + zip_strerror(za));
    }
    if (zip_set_file_compression(za, static_cast<zip_uint64_t>(index), file.method(),
                                 static_cast<zip_uint32_t>(COMPRESSION_LEVEL)) != 0)
        return Status::failure(zip_strerror(za));
    if (keepsReplacedMethod(za, static_cast<zip_uint64_t>(index), file.method())) file.handAsIs();
    return commitChanges(*archive.value);
}

Result<std::string> readComment(int fd) {
    std::string comment;
    char chunk[8192];
    while (comment.size() <= MAX_COMMENT_SIZE) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Result<std::string>::failure(systemFailure("cannot read the comment", errno).error);
        if (n == 0) return Result<std::string>::success(std::move(comment));
        comment.append(chunk, static_cast<size_t>(n));
    }
    return Result<std::string>::failure("the comment is longer than 65535 bytes");
}

}  // namespace archive
