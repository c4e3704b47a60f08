#include "processor/run_scratch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "unique_fd.h"

namespace karven {

std::string_view lastPathPart(std::string_view path) noexcept {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> regularFileNames(int directory) {
    std::vector<std::string> names;
    const int listing = ::dup(directory);
    if (listing < 0) return names;
    DIR* entries = ::fdopendir(listing);
    if (!entries) {
        ::close(listing);
        return names;
    }
    // The copy shares its reading position with the original, which an
    // earlier listing left at the end.
    ::rewinddir(entries);
    while (const dirent* entry = ::readdir(entries)) {
        struct stat status {};
        if (::fstatat(directory, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode)) {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(entries);
    std::sort(names.begin(), names.end());
    return names;
}

karv::UniqueFd openFolder(const std::string& path) {
    return karv::UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

karv::UniqueFd makeAndOpenFolder(const std::string& path) {
    ::mkdir(path.c_str(), 0700);
    return openFolder(path);
}

karv::UniqueFd openCurrentFolder() { return karv::UniqueFd(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)); }

bool enterFolder(int folder) { return ::fchdir(folder) == 0; }

karv::UniqueFd openMember(int folder, const std::string& name) {
    return karv::UniqueFd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
}

namespace {

// The upload's own entry, so that no clean-up can remove it, wherever it lies.
struct Entry {
    dev_t device = 0;
    ino_t folder = 0;
    std::string name;
    bool known = false;
};

Entry entryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) return {};
    return {status.st_dev, status.st_ino, path.substr(slash == std::string::npos ? 0 : slash + 1), true};
}

bool holdsEntry(int directory, const Entry& entry) noexcept {
    struct stat status {};
    return entry.known && ::fstat(directory, &status) == 0 && status.st_dev == entry.device &&
           status.st_ino == entry.folder;
}

// A copy in the kernel; the reason when it could not be made whole.
std::optional<std::string> copyFile(const karv::RegularFile& source, const std::string& to) {
    const karv::UniqueFd target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!target) return std::string(std::strerror(errno));
    for (off_t left = source.info.st_size; left > 0;) {
        const ssize_t copied =
            ::copy_file_range(source.fd.get(), nullptr, target.get(), nullptr, static_cast<std::size_t>(left), 0);
        if (copied < 0 && errno == EINTR) continue;
        if (copied < 0) return std::string(std::strerror(errno));
        if (copied == 0) break;  // it shrank meanwhile: what is there is what is scanned
        left -= copied;
    }
    return std::nullopt;
}

// A hard link to the very file judged: the entry itself is linked, never
// what a link names, and one swapped in meanwhile is taken back out.
bool linkedInPlace(const std::string& path, const karv::RegularFile& upload, const std::string& placed) {
    if (::linkat(AT_FDCWD, path.c_str(), AT_FDCWD, placed.c_str(), 0) != 0) return false;
    struct stat linked {};
    if (::lstat(placed.c_str(), &linked) == 0 && linked.st_dev == upload.info.st_dev &&
        linked.st_ino == upload.info.st_ino)
        return true;
    ::unlink(placed.c_str());
    return false;
}

}  // namespace

// Regular files only, by name within the directory: a link is neither
// followed nor removed, and nothing outside is reached.
void deleteRegularFiles(int directory, const std::string& uploadPath) {
    const Entry upload = entryOf(uploadPath);
    const bool uploadInside = holdsEntry(directory, upload);
    for (const std::string& name : regularFileNames(directory)) {
        if (uploadInside && name == upload.name) continue;
        ::unlinkat(directory, name.c_str(), 0);
    }
}

std::optional<std::string> placeUploadCopy(const std::string& path, const karv::RegularFile& upload,
                                           const std::string& placed) {
    if (linkedInPlace(path, upload, placed)) return std::nullopt;
    return copyFile(upload, placed);
}

std::optional<std::string> makeEmptyFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return std::string(std::strerror(errno));
    ::close(fd);
    return std::nullopt;
}

bool removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

bool entryMissing(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) != 0 && errno == ENOENT;
}

bool EntryStamp::same(const EntryStamp& later) const noexcept {
    return present && later.present && file == later.file && size == later.size && written == later.written &&
           writtenFraction == later.writtenFraction;
}

EntryStamp entryStamp(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return {};
    return {true, status.st_ino, static_cast<unsigned long long>(status.st_size),
            static_cast<unsigned long long>(status.st_mtim.tv_sec),
            static_cast<unsigned long long>(status.st_mtim.tv_nsec)};
}

namespace {

constexpr std::string_view RUN_FOLDER_PREFIX = ".karven-run.";

karv::UniqueFd openFolderAt(int parent, const char* name) {
    return karv::UniqueFd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

void removeRegularFiles(int folder) {
    for (const std::string& name : regularFileNames(folder)) ::unlinkat(folder, name.c_str(), 0);
}

// A run that was killed leaves its folder, members of an upload inside. Only
// a folder whose lock nobody holds is emptied, so a run still going is never
// touched; as everywhere, only regular files go, and links are not followed.
void removeAbandonedFolder(int board, const char* name) {
    const karv::UniqueFd folder = openFolderAt(board, name);
    if (!folder || ::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) return;
    if (const karv::UniqueFd scratch = openFolderAt(folder.get(), SCRATCH_DIRECTORY)) removeRegularFiles(scratch.get());
    removeRegularFiles(folder.get());
    ::unlinkat(folder.get(), SCRATCH_DIRECTORY, AT_REMOVEDIR);
    ::unlinkat(board, name, AT_REMOVEDIR);
}

void removeAbandonedFolders() {
    DIR* board = ::opendir(".");
    if (!board) return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(board)) {
        if (std::string_view(entry->d_name).starts_with(RUN_FOLDER_PREFIX)) names.emplace_back(entry->d_name);
    }
    for (const std::string& name : names) removeAbandonedFolder(::dirfd(board), name.c_str());
    ::closedir(board);
}

std::string cannotMake(int error) {
    char here[4096];
    const char* board = ::getcwd(here, sizeof here) ? here : "the board folder";
    return std::string("cannot make a scratch folder in ") + board + ": " + std::strerror(error) +
           "; the board's user must be able to write there";
}

}  // namespace

std::optional<std::string> RunScratch::prepare() {
    if (!folder_.empty()) return std::nullopt;
    removeAbandonedFolders();
    // Made under another name and locked before it gets its own, so that no
    // other run can take it for abandoned.
    char made[] = ".karven-new.XXXXXX";
    if (::mkdtemp(made) == nullptr) return cannotMake(errno);
    lock_ = openFolderAt(AT_FDCWD, made);
    std::string name = std::string(RUN_FOLDER_PREFIX) + (made + std::string_view(".karven-new.").size());
    if (!lock_ || ::flock(lock_.get(), LOCK_EX) != 0 || ::rename(made, name.c_str()) != 0) {
        const int error = errno;
        ::rmdir(made);
        return cannotMake(error);
    }
    folder_ = std::move(name);
    return std::nullopt;
}

std::string RunScratch::inside(std::string_view name) const {
    std::string path = folder_;
    path += '/';
    path += name;
    return path;
}

// Only empty folders go: whatever a step could not delete stays for the sysop.
RunScratch::~RunScratch() {
    if (folder_.empty()) return;
    ::rmdir(inside(SCRATCH_DIRECTORY).c_str());
    ::rmdir(folder_.c_str());
}

}  // namespace karven
