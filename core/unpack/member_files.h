#pragma once
// An upload's members as plain files of a folder, for the text-member test:
// unpacked as the scan unpacks them (LHA by libarchive too, ARJ by 7-Zip's
// reader, ARC by nomarch; a ZIP under another name as the extractor
// extracts one), the archive's own members only (an archive inside one stays
// packed, as in a ZIP), through any compressed streams around it (a .TGZ's
// members are the tar's).
#include <cstdint>
#include <optional>
#include <string>

#include "scan_limits.h"

namespace unpack {

struct MemberFiles {
    // The first part that could not be read or written, and why.
    std::optional<std::string> notRead;
};

// For the file open at `fd`: nothing is written when by its content it is
// no kind read here. Each member lands under the last part of its
// name, a later one of a name already taken under "NAME~2", "NAME~3", ...
// (as the extractor names them), one with no usable name as "MEMBER".
// A link to another member lands as a copy of that member's bytes.
MemberFiles unpackMemberFiles(int fd, int folder, const scan::ScanLimits& limits);

}  // namespace unpack
