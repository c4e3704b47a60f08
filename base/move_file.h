#pragma once
// Moving a file into a folder for keeps, as a quarantine does: renamed where
// it can be; across file systems copied, synced and only then removed; never
// over a file that is there.
#include <cstddef>
#include <functional>
#include <string>

namespace karv {

// A folder open for the moves, and its path for the messages.
struct Folder {
    int fd;
    std::string path;
    std::string inside(const std::string& name) const { return path + (path.ends_with('/') ? "" : "/") + name; }
};

struct FileMove {
    enum class How { Moved, NameTaken, Failed };
    How how = How::Moved;
    std::string failure;  // when Failed
};

// Moves the folder entry at `from` (never what a link points to) to `name`
// in the folder. Across file systems a file is copied and a link made anew;
// other kinds fail there. Before the original is removed after a copy,
// stillTheFile() must hold: a file replaced meanwhile is left where it is,
// beside its copy.
FileMove moveIntoFolder(const std::string& from, const Folder& folder, const std::string& name,
                        const std::function<bool()>& stillTheFile);

// name with suffix, name cut (never inside a UTF-8 sequence) so that the
// whole fits in nameMax bytes: a note or a number after the longest name.
std::string fittedName(const std::string& name, const std::string& suffix, std::size_t nameMax);

// The longest name the folder takes.
std::size_t nameMaxOf(int folderFd);

// Writes a new file (never over one that is there) and syncs it.
FileMove writeNewFile(const Folder& folder, const std::string& name, const std::string& text);

}  // namespace karv
