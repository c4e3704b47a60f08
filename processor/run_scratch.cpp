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
#include <utility>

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
