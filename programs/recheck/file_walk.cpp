#include "file_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "ascii_case.h"
#include "regular_file.h"
#include "unique_fd.h"

namespace recheck {
namespace {

using Identity = std::pair<dev_t, ino_t>;

Identity identityOf(const struct stat& info) noexcept { return {info.st_dev, info.st_ino}; }

std::int64_t nanoseconds(const timespec& time) noexcept { return time.tv_sec * 1'000'000'000LL + time.tv_nsec; }

// The folder a path names its last part in, as the path names it.
std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A folder entry: its folder's identity and its name.
using Entry = std::pair<Identity, std::string>;

// The entry a path names, when it names no folder.
std::optional<Entry> namedEntry(const std::string& path) {
    struct stat info {};
    struct stat parent {};
    if ((::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) || ::stat(parentOf(path).c_str(), &parent) != 0)
        return std::nullopt;
    return Entry{identityOf(parent), path.substr(path.rfind('/') + 1)};
}

struct Walker {
    const std::vector<FileIdentity>& skip;
    WalkKinds kinds;
    Walk& walk;
    std::set<Identity> entered;
    // The files named on the command line, by folder and name: found in
    // their folder, they are left to be listed as named, once.
    std::set<Entry> namedFiles;
    std::set<Entry> namedListed;
    // Where a file that may be reached again (one of several names, or with
    // files named) is in walk.files. A file with names of two kinds is checked as each.
    std::map<std::pair<Identity, FileKind>, std::size_t> placeOf;

    bool skipped(const struct stat& info) const {
        return std::ranges::any_of(
            skip, [&](const FileIdentity& id) { return id.device == info.st_dev && id.inode == info.st_ino; });
    }

    void problem(const std::string& path, const char* what, int error) {
        walk.problems.push_back(path + ": " + what + ": " + std::strerror(error));
    }

    // Names in the folder, sorted, so that runs are in the same order.
    std::vector<std::string> namesIn(int dirFd, const std::string& path) {
        std::vector<std::string> names;
        const int listFd = ::dup(dirFd);
        DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
        if (dir == nullptr) {
            problem(path, "cannot read the folder", errno);
            if (listFd >= 0) ::close(listFd);
            return names;
        }
        errno = 0;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") names.emplace_back(name);
        }
        if (errno != 0) problem(path, "cannot read the folder to its end", errno);
        ::closedir(dir);
        std::ranges::sort(names);
        return names;
    }

    // A candidate file is listed, or its name added to the file listed
    // already under another; true when it was one.
    bool listFile(const std::string& path, std::string_view name, const struct stat& info) {
        FileKind kind;
        if (!S_ISREG(info.st_mode) || !candidateKind(name, kinds, kind)) return false;
        if (info.st_nlink > 1 || !namedFiles.empty()) {
            const auto [place, first] = placeOf.emplace(std::pair(identityOf(info), kind), walk.files.size());
            if (!first) {
                walk.files[place->second].hardLinks.push_back(path);
                return true;
            }
        }
        walk.files.push_back({path,
                              kind,
                              static_cast<std::uint64_t>(info.st_size),
                              nanoseconds(info.st_mtim),
                              nanoseconds(info.st_ctim),
                              info.st_dev,
                              info.st_ino,
                              {}});
        return true;
    }

    void folder(int dirFd, const std::string& path, Identity identity) {
        for (const std::string& name : namesIn(dirFd, path)) {
            const std::string child = path.ends_with('/') ? path + name : path + "/" + name;
            struct stat info {};
            if (::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                problem(child, "cannot look at it", errno);
                continue;
            }
            if (S_ISREG(info.st_mode) && namedFiles.contains({identity, name})) continue;
            if (!listFile(child, name, info) && S_ISDIR(info.st_mode) && !skipped(info))
                enter(dirFd, name.c_str(), child, &info);
        }
    }

    // What the sysop named: a folder, or one file of the base.
    void named(const std::string& path) {
        // A folder is taken as given, through a link too; a file is judged as
        // the entry it is, never through one.
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            return enter(AT_FDCWD, path.c_str(), path, nullptr);
        if (::lstat(path.c_str(), &info) != 0) return problem(path, "cannot look at it", errno);
        if (!S_ISREG(info.st_mode))
            return walk.problems.push_back(path + ": not checked, it is " + karv::entryKind(info.st_mode));
        const std::optional<Entry> entry = namedEntry(path);
        if (!entry) return problem(path, "cannot look at its folder", errno);
        if (!namedListed.insert(*entry).second) return;
        if (!listFile(path, entry->second, info)) problem(path, "not a folder", ENOTDIR);
    }

    // `listed`: what fstatat saw, so a folder swapped for a link meanwhile is not entered.
    void enter(int parentFd, const char* name, const std::string& path, const struct stat* listed) {
        const int noFollow = listed != nullptr ? O_NOFOLLOW : 0;
        karv::UniqueFd fd(::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | noFollow));
        if (!fd) return problem(path, "cannot open the folder", errno);
        struct stat opened {};
        if (::fstat(fd.get(), &opened) != 0) return problem(path, "cannot look at the folder", errno);
        if (listed != nullptr && (opened.st_dev != listed->st_dev || opened.st_ino != listed->st_ino))
            return problem(path, "cannot open the folder", ESTALE);
        if (listed == nullptr && skipped(opened)) return;
        // Its files are listed already.
        if (!entered.insert(identityOf(opened)).second) return;
        folder(fd.get(), path, identityOf(opened));
    }
};

}  // namespace

bool candidateKind(std::string_view name, WalkKinds kinds, FileKind& kind) noexcept {
    const auto dot = name.rfind('.');
    const std::string_view extension = dot == std::string_view::npos || dot == 0 ? "" : name.substr(dot + 1);
    if (karv::equalsIgnoringAsciiCase(extension, "zip")) {
        kind = FileKind::zip;
    } else if (karv::equalsIgnoringAsciiCase(extension, "ans") || karv::equalsIgnoringAsciiCase(extension, "qub")) {
        kind = FileKind::ansi;
    } else {
        kind = FileKind::other;
    }
    return kind != FileKind::other || kinds == WalkKinds::everyFile;
}

Walk walkFileBase(const std::vector<std::string>& folders, const std::vector<FileIdentity>& skip, WalkKinds kinds) {
    Walk walk;
    Walker walker{skip, kinds, walk, {}, {}, {}, {}};
    for (const std::string& folder : folders)
        if (std::optional<Entry> file = namedEntry(folder)) walker.namedFiles.insert(std::move(*file));
    for (const std::string& folder : folders) walker.named(folder);
    return walk;
}

}  // namespace recheck
