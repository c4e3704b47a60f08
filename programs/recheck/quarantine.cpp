#include "quarantine.h"
#include "move_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

namespace recheck {
namespace {

constexpr const char* NOTE_SUFFIX = ".why";

using Moved = karv::Outcome<std::string>;

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

bool exists(int dirFd, const std::string& name) {
    struct stat info {};
    return ::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

constexpr unsigned MOST_NAME_TRIES = 1000;

struct FreeName {
    std::string name;
    std::string note;
};

// NAME, NAME~2, NAME~3, ..., cut where the name and its note would be longer
// than the folder takes: the first that is free, with its note's name.
std::optional<FreeName> freeName(int dirFd, const std::string& path) {
    const std::string base = path.substr(path.rfind('/') + 1);
    const std::size_t nameMax = karv::nameMaxOf(dirFd);
    for (unsigned n = 1; n <= MOST_NAME_TRIES; ++n) {
        const std::string suffix = n == 1 ? "" : "~" + std::to_string(n);
        FreeName free{karv::fittedName(base, suffix, nameMax), karv::fittedName(base, suffix + NOTE_SUFFIX, nameMax)};
        if (!exists(dirFd, free.name) && !exists(dirFd, free.note)) return free;
    }
    return std::nullopt;
}

std::string noteText(const std::string& from, const FileRecord& record) {
    const std::time_t now = std::time(nullptr);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", std::gmtime(&now));
    std::string findings;
    for (const std::string& finding : record.findings) findings += (findings.empty() ? "" : ", ") + finding;
    // The path as the report writes it: any bytes, one line.
    return "Moved here by karven-recheck on " + std::string(when) + ".\nFrom: " + jsonString(from) +
           "\nSize: " + std::to_string(record.size) + "\nSHA-256: " + record.sha256 +
           "\nFound: " + jsonString(findings) + "\nWhy: " + jsonString(record.reason) + "\n";
}

bool stillTheFile(const std::string& path, const Candidate& file) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && info.st_dev == file.device && info.st_ino == file.inode;
}

}  // namespace

karv::Outcome<Quarantine> Quarantine::open(const std::string& path) {
    using Opened = karv::Outcome<Quarantine>;
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return Opened::failure(systemError("cannot make " + path));
    Quarantine quarantine;
    quarantine.path_ = path;
    quarantine.dir_ = karv::UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat info {};
    if (!quarantine.dir_ || ::fstat(quarantine.dir_.get(), &info) != 0)
        return Opened::failure(systemError("cannot open the quarantine folder " + path));
    quarantine.identity_ = {info.st_dev, info.st_ino};
    return Opened::success(std::move(quarantine));
}

// Every name of the file leaves the base: a hard link left behind would still offer it.
void Quarantine::take(const Candidate& file, FileRecord& record) const {
    karv::Outcome<std::string> moved = moveName(file.path, file, record);
    if (moved)
        record.quarantine = std::move(*moved.value);
    else
        record.reason += "; not quarantined: " + moved.error;
    for (const std::string& name : file.hardLinks)
        if (karv::Outcome<std::string> link = moveName(name, file, record); !link)
            record.reason += "; its name " + name + " not quarantined: " + link.error;
}

karv::Outcome<std::string> Quarantine::moveName(const std::string& from, const Candidate& file,
                                                const FileRecord& record) const {
    if (!stillTheFile(from, file)) return Moved::failure("it was replaced since it was checked");
    const karv::Folder into{dir_.get(), path_};
    const std::optional<FreeName> free = freeName(into.fd, from);
    if (!free) return Moved::failure("no free name for it in " + path_);
    const std::string& name = free->name;
    const std::string& note = free->note;
    if (const karv::FileMove noted = karv::writeNewFile(into, note, noteText(from, record));
        noted.how != karv::FileMove::How::Moved) {
        return Moved::failure(noted.failure.empty() ? "the note's name " + note + " was taken meanwhile"
                                                    : noted.failure);
    }
    const karv::FileMove moved =
        karv::moveIntoFolder(from, into, name, [&from, &file] { return stillTheFile(from, file); });
    if (moved.how != karv::FileMove::How::Moved) {
        // A copy that stays (its file was replaced meanwhile) keeps its note.
        if (!exists(into.fd, name)) ::unlinkat(into.fd, note.c_str(), 0);
        return Moved::failure(moved.failure.empty() ? "the name " + name + " was taken meanwhile" : moved.failure);
    }
    return Moved::success(path_ + "/" + name);
}

}  // namespace recheck
