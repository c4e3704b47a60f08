#include "file_listing.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "dos_wildcard.h"

namespace scan {
namespace {

bool matchesAny(const std::vector<std::string>& patterns, const std::string& name) {
    return std::ranges::any_of(patterns,
                               [&](const std::string& pattern) { return karv::matchesDosWildcard(pattern, name); });
}

}  // namespace

karv::Outcome<std::vector<std::string>> listMatchingFiles(const std::vector<std::string>& patterns) {
    namespace fs = std::filesystem;
    using Result = karv::Outcome<std::vector<std::string>>;
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator entry(".", error); !error && entry != fs::directory_iterator();
         entry.increment(error)) {
        std::string name = entry->path().filename().string();
        // A failed stat leaves the entry to openRegularFile, which says why.
        std::error_code statError;
        const fs::file_status status = entry->symlink_status(statError);
        if (!statError && !fs::is_regular_file(status)) continue;
        if (matchesAny(patterns, name)) names.push_back(std::move(name));
    }
    if (error) return Result::failure("cannot list the current directory: " + error.message());
    std::ranges::sort(names);
    return Result::success(std::move(names));
}

karv::Outcome<karv::UniqueFd> openRegularFile(const std::string& name, int folder) {
    using Result = karv::Outcome<karv::UniqueFd>;
    // O_NONBLOCK: a FIFO slipped in after the listing must not hang the scan.
    karv::UniqueFd file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) return Result::failure(std::strerror(errno));
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return Result::failure(std::strerror(errno));
    if (!S_ISREG(info.st_mode)) return Result::failure("not a regular file");
    return Result::success(std::move(file));
}

Verdict scanListedFile(Scanner& scanner, const std::string& name, int folder) {
    karv::Outcome<karv::UniqueFd> file = openRegularFile(name, folder);
    return file ? scanner.scan(file.value->get(), 0, name) : Verdict::notScanned("cannot be opened: " + file.error);
}

}  // namespace scan
