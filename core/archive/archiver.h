#pragma once
// The archiver's changes to an archive. Each leaves the archive's bytes and
// inode alone when it changes nothing; otherwise the archive is replaced in
// one rename by a synced new file with the same permission bits.
#include <string>
#include <string_view>

#include "status.h"

namespace archive {

// Deletes the members whose names match a DOS wildcard. Deleting every
// member leaves an archive with no members.
Status deleteMembers(const std::string& archivePath, std::string_view pattern);

// Sets the archive comment to `comment`, byte for byte.
Status setArchiveComment(const std::string& archivePath, std::string_view comment);

// Adds the file, or replaces the member of the same name, stored under the
// last part of `filePath`. A missing archive is created.
Status addMember(const std::string& archivePath, const std::string& filePath);

// Reads a whole comment from `fd`; longer than a comment may be is an error.
Result<std::string> readComment(int fd);

}  // namespace archive
