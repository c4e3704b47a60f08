#include "processor/run_scratch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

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

std::optional<std::string> RunScratch::prepare() {
    if (!folder_.empty()) return std::nullopt;
    char name[] = ".karven-run.XXXXXX";
    if (::mkdtemp(name) == nullptr) {
        const int error = errno;
        char here[4096];
        const char* board = ::getcwd(here, sizeof here) ? here : "the board folder";
        return std::string("cannot make a scratch folder in ") + board + ": " + std::strerror(error) +
               "; the board's user must be able to write there";
    }
    folder_ = name;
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
