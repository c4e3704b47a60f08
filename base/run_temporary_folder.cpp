#include "run_temporary_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace karv {
namespace {

UniqueFd openFolderAt(int parent, const char* name) {
    return UniqueFd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Only this user's folders, and only those whose lock nobody holds, so that
// a run still going is never touched.
void removeIfAbandoned(const std::filesystem::path& base, int baseFd, const char* name) {
    const UniqueFd folder = openFolderAt(baseFd, name);
    struct stat status {};
    if (!folder || ::fstat(folder.get(), &status) != 0 || status.st_uid != ::geteuid()) return;
    if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) return;
    std::error_code ignored;
    std::filesystem::remove_all(base / name, ignored);
}

void removeAbandoned(const std::filesystem::path& base, std::string_view prefix) {
    DIR* listing = ::opendir(base.c_str());
    if (listing == nullptr) return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        if (std::string_view(entry->d_name).starts_with(prefix)) names.emplace_back(entry->d_name);
    }
    for (const std::string& name : names) removeIfAbandoned(base, ::dirfd(listing), name.c_str());
    ::closedir(listing);
}

}  // namespace

std::filesystem::path temporaryBase() {
    const char* base = std::getenv("TMPDIR");
    return base != nullptr && *base != '\0' ? base : "/tmp";
}

Outcome<RunTemporaryFolder> RunTemporaryFolder::make(std::string_view program) {
    using Made = Outcome<RunTemporaryFolder>;
    const std::filesystem::path base = temporaryBase();
    const std::string prefix = std::string(program) + ".";
    removeAbandoned(base, prefix);
    // Made under another name and locked before it gets its own, so that no
    // other run can take it for abandoned.
    std::string made = (base / program).string() + "-new.XXXXXX";
    if (::mkdtemp(made.data()) == nullptr)
        return Made::failure("cannot make a temporary folder in " + base.string() + ": " + std::strerror(errno));
    UniqueFd lock = openFolderAt(AT_FDCWD, made.c_str());
    const std::filesystem::path named = base / (prefix + made.substr(made.size() - 6));
    if (!lock || ::flock(lock.get(), LOCK_EX) != 0 || ::rename(made.c_str(), named.c_str()) != 0) {
        const int error = errno;
        ::rmdir(made.c_str());
        return Made::failure("cannot make a temporary folder in " + base.string() + ": " + std::strerror(error));
    }
    return Made::success(RunTemporaryFolder(named, std::move(lock)));
}

RunTemporaryFolder::RunTemporaryFolder(RunTemporaryFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})), lock_(std::move(other.lock_)) {}

RunTemporaryFolder::~RunTemporaryFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace karv
