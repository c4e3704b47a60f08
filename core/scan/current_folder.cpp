#include <filesystem>
#include <system_error>

#include "file_listing.h"

namespace scan {

karv::Outcome<std::vector<std::string>> currentFolderNames() {
    namespace fs = std::filesystem;
    using Result = karv::Outcome<std::vector<std::string>>;
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator entry(".", error); !error && entry != fs::directory_iterator(); entry.increment(error))
        names.push_back(entry->path().filename().string());
    if (error) return Result::failure("cannot list the current directory: " + error.message());
    return Result::success(std::move(names));
}

}  // namespace scan
