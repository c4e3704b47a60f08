#include "quarantine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "move_file.h"
#include "unique_fd.h"

namespace host {

namespace {

using Result = karv::Outcome<std::string>;

constexpr int MOST_NAME_TRIES = 1000;
constexpr const char* NOTE_SUFFIX = ".why";

std::string baseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

Result quarantineUpload(const std::string& upload, const std::string& folder, const std::string& note) {
    const karv::UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int openError = errno;
    const karv::Folder into{folderFd.get(), folder};
    // The first thing made there is the note: where no folder is, that fails.
    if (!folderFd) {
        return Result::failure("cannot write " + into.inside(baseName(upload) + NOTE_SUFFIX) + ": " +
                               std::strerror(openError));
    }
    using How = karv::FileMove::How;
    for (int attempt = 0; attempt < MOST_NAME_TRIES; ++attempt) {
        const std::string name = baseName(upload) + (attempt == 0 ? "" : "." + std::to_string(attempt));
        // The note, made where no file is, holds the name for the upload.
        const karv::FileMove noted = karv::writeNewFile(into, name + NOTE_SUFFIX, note);
        if (noted.how == How::NameTaken) continue;
        if (noted.how == How::Failed) return Result::failure(noted.failure);
        const karv::FileMove moved = karv::moveIntoFolder(upload, into, name, [] { return true; });
        if (moved.how == How::Moved) return Result::success(into.inside(name));
        ::unlinkat(folderFd.get(), (name + NOTE_SUFFIX).c_str(), 0);
        if (moved.how == How::Failed) return Result::failure(moved.failure);
    }
    return Result::failure("no free name for " + into.inside(baseName(upload)) + " in " + folder);
}

}  // namespace host
