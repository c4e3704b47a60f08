#pragma once
// The files of a file base, every regular one as KARVEN checks every upload,
// found without following a link: only the folders named are taken as given.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace recheck {

// What KARVEN's run would be for an upload of this name: the archive steps,
// the ANSI test, or the upload's own scan.
enum class FileKind { zip, ansi, other };

// Which files a walk takes: every regular one, or only ZIP, ANS and QUB.
enum class WalkKinds { everyFile, zipAnsQubOnly };

// By the extension in any case, as for an upload: what follows the last "."
// that is not the name's first. False for a name no walk of `kinds` takes.
bool candidateKind(std::string_view name, WalkKinds kinds, FileKind& kind) noexcept;

struct Candidate {
    std::string path;
    FileKind kind;
    std::uint64_t size;
    std::int64_t mtimeNanoseconds;
    std::int64_t ctimeNanoseconds;
    dev_t device;
    ino_t inode;
    std::vector<std::string> hardLinks;  // the file's other names in the walk
};

struct FileIdentity {
    dev_t device;
    ino_t inode;
};

struct Walk {
    std::vector<Candidate> files;       // in name order, folder by folder; each file once
    std::vector<std::string> problems;  // folders that could not be read, one line each
};

// Walks every folder in turn, each folder once however often it is reached
// (named twice, one inside another, through a link or a bind mount). A file
// is listed once, under the first name it is found by; a folder whose
// identity is in `skip` (the quarantine) is not entered.
Walk walkFileBase(const std::vector<std::string>& folders, const std::vector<FileIdentity>& skip,
                  WalkKinds kinds = WalkKinds::everyFile);

}  // namespace recheck
