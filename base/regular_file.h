#pragma once
// A file opened as the folder entry it is. An upload is named by strangers'
// hosts: a link would lead our rewrites elsewhere, a FIFO or a device would
// hold a run for ever. So the entry is opened without following a link,
// without waiting and without becoming a terminal, and judged by the
// descriptor: what is read afterwards is what was judged.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <string>

#include "unique_fd.h"

#ifdef _WIN32
// The current folder, as openat names it (regular_file_win32.cpp).
#define AT_FDCWD (-100)
#endif

namespace karv {

// Board files the sysop named may be links of the sysop's own.
enum class Links { NotFollowed, Followed };

struct RegularFile {
    UniqueFd fd;
    struct stat info {};
    // Why there is no file: "it is a FIFO", "it is a symbolic link", ... or
    // the system's reason; empty when fd is open.
    std::string why;
    int error = 0;     // the system's error where the entry could not be opened at all
    mode_t other = 0;  // the kind (S_IFIFO, S_IFLNK, ...) of an entry that is there but no file

    explicit operator bool() const noexcept { return why.empty(); }
    bool missing() const noexcept { return error == ENOENT; }
    bool notAFile() const noexcept { return other != 0; }
};

// "a FIFO", "a symbolic link", "a folder", ... for the kind of a mode.
const char* entryKind(mode_t mode) noexcept;

// Opens the entry `path` (from `dirFd`) for reading, or says what it is
// instead. `flags` adds to O_RDONLY (O_NOATIME, ...). On Windows the entry is
// judged by its handle: a reparse point (unless followed), a folder, a device
// or a pipe is no file; `flags` are not used there.
RegularFile openRegularFile(int dirFd, const std::string& path, Links links = Links::NotFollowed, int flags = 0);

// A folder open for the *at calls (on Windows for the paths in it), closed
// on exec; not open, with errno, when `path` is no folder.
UniqueFd openFolder(const std::string& path);

// A new file `name` in the folder `dirFd`, for writing, that only this user
// may read (Windows: that nobody else may open while it is open), never
// through a link; not open, with errno, when the name is taken.
UniqueFd createNewFile(int dirFd, const std::string& name);

}  // namespace karv
