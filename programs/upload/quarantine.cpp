#include "quarantine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "move_file.h"
#include "printable.h"

namespace host {

namespace {

constexpr int MOST_NAME_TRIES = 1000;
constexpr const char* NOTE_SUFFIX = ".why";

std::string baseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string numbered(int attempt) { return attempt == 0 ? "" : "." + std::to_string(attempt); }

bool makeFolders(const std::string& path) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return true;
    }
}

// Writes the note beside the upload's new name, under a numbered name when
// that one is taken or cannot be written.
std::string writeNoteAfter(const karv::Folder& into, const std::string& name, const std::string& note,
                           std::string failure) {
    const std::size_t nameMax = karv::nameMaxOf(into.fd);
    for (int attempt = 1; attempt < MOST_NAME_TRIES; ++attempt) {
        const karv::FileMove noted =
            karv::writeNewFile(into, karv::fittedName(name, numbered(attempt) + NOTE_SUFFIX, nameMax), note);
        if (noted.how == karv::FileMove::How::Moved) return {};
        if (noted.how == karv::FileMove::How::Failed) return noted.failure;
    }
    return failure;
}

}  // namespace

karv::Outcome<karv::UniqueFd> openQuarantine(const std::string& folder) {
    using Result = karv::Outcome<karv::UniqueFd>;
    karv::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd && errno == ENOENT) {
        if (!makeFolders(folder)) return Result::failure("cannot make " + folder + ": " + std::strerror(errno));
        fd = karv::UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    if (!fd) return Result::failure("cannot open " + folder + ": " + std::strerror(errno));
    return Result::success(std::move(fd));
}

karv::Outcome<Quarantined> quarantineUpload(const std::string& upload, const std::string& folder,
                                            const std::string& note) {
    using Result = karv::Outcome<Quarantined>;
    struct stat entry {};
    if (::lstat(upload.c_str(), &entry) != 0) return Result::failure(std::string(std::strerror(errno)));
    // A folder named as the upload is more likely a host's wrong call than
    // an upload: moving it could take a file area out of the host's sight.
    if (S_ISDIR(entry.st_mode)) return Result::failure("it is a folder, which is never moved");
    karv::Outcome<karv::UniqueFd> opened = openQuarantine(folder);
    if (!opened) return Result::failure(opened.error);
    const karv::Folder into{opened.value->get(), folder};
    const std::size_t nameMax = karv::nameMaxOf(into.fd);
    using How = karv::FileMove::How;
    for (int attempt = 0; attempt < MOST_NAME_TRIES; ++attempt) {
        const std::string name = karv::fittedName(baseName(upload), numbered(attempt), nameMax);
        const std::string kept = note + "kept as: " + karv::printable(into.inside(name)) + "\n";
        // The note first, where no file is: it holds the name for the upload.
        // Cut, it keeps the number, which tells it from the others' notes.
        const std::string noteName = karv::fittedName(baseName(upload), numbered(attempt) + NOTE_SUFFIX, nameMax);
        const karv::FileMove noted = karv::writeNewFile(into, noteName, kept);
        if (noted.how == How::NameTaken) continue;
        const karv::FileMove moved = karv::moveIntoFolder(upload, into, name, [] { return true; });
        if (moved.how != How::Moved) {
            if (noted.how == How::Moved) ::unlinkat(into.fd, noteName.c_str(), 0);
            if (moved.how == How::NameTaken) continue;
            return Result::failure(moved.failure);
        }
        Quarantined done{into.inside(name), {}};
        if (noted.how == How::Failed) done.noteFailure = writeNoteAfter(into, name, kept, noted.failure);
        return Result::success(done);
    }
    return Result::failure("no free name for " + into.inside(baseName(upload)));
}

}  // namespace host
