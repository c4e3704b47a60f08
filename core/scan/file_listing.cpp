#include "file_listing.h"

#include <algorithm>

#include "dos_wildcard.h"

namespace scan {
namespace {

bool matchesAny(const std::vector<std::string>& patterns, const std::string& name) {
    return std::ranges::any_of(patterns,
                               [&](const std::string& pattern) { return karv::matchesDosWildcard(pattern, name); });
}

}  // namespace

karv::Outcome<std::vector<std::string>> listMatchingFiles(const std::vector<std::string>& patterns) {
    using Result = karv::Outcome<std::vector<std::string>>;
    karv::Outcome<std::vector<std::string>> entries = currentFolderNames();
    if (!entries) return entries;
    std::vector<std::string> names;
    for (std::string& name : *entries.value)
        if (matchesAny(patterns, name)) names.push_back(std::move(name));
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
