#include "file_listing.h"

#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "dos_wildcard.h"
#include "regular_file.h"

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
        if (matchesAny(patterns, name)) names.push_back(std::move(name));
    }
    if (error) return Result::failure("cannot list the current directory: " + error.message());
    std::ranges::sort(names);
    return Result::success(std::move(names));
}

karv::Outcome<karv::UniqueFd> openRegularFile(const std::string& name, int folder) {
    using Result = karv::Outcome<karv::UniqueFd>;
    karv::RegularFile file = karv::openRegularFile(folder, name);
    if (file) return Result::success(std::move(file.fd));
    return Result::failure(file.notAFile() ? file.why : "cannot be opened: " + file.why);
}

Verdict scanListedFile(Scanner& scanner, const std::string& name, int folder) {
    karv::Outcome<karv::UniqueFd> file = openRegularFile(name, folder);
    return file ? scanner.scan(file.value->get(), 0, name) : Verdict::notScanned(file.error);
}

}  // namespace scan
