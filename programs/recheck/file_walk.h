#pragma once
// The files of a file base that KARVEN would check, found without following
// a link: only the folders named are taken as given.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace recheck {

enum class FileKind { zip, ansi };

// ZIP, or ANS and QUB, in any case; anything else is no candidate. As for an
// upload, the extension follows the last "." that is not the name's first.
bool candidateKind(std::string_view name, FileKind& kind) noexcept;

struct Candidate {
    std::string path;
    FileKind kind;
    std::uint64_t size;
    std::int64_t mtimeNanoseconds;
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
Walk walkFileBase(const std::vector<std::string>& folders, const std::vector<FileIdentity>& skip);

}  // namespace recheck
