#pragma once
// The one reading of an archive that every extractor shares, or the reason
// there is none. Readers differ in where they start (the last end record or
// an earlier one, the central directory or the local records) and in how they
// treat bytes in front, behind or between; an archive passes here only when
// all of those ways lead to the same members with the same bytes:
//  - the file is, in order: at most a single-volume spanning marker, the
//    local records (each named by exactly one central entry), the central
//    directory, the Zip64 end record and locator where used, the end record
//    and its comment, and at most a run of NUL bytes (a writer's padding to
//    a pipe's block size);
//  - the comment holds no ZIP record signature, and no two members share a
//    name;
//  - each local header agrees with its central entry on what changes the
//    extracted bytes: name, method, the flags that change decoding, CRC and
//    sizes (or the data descriptor that carries them, signed after stored
//    data, as wide as the local header calls for), with no 32-bit field and
//    Zip64 value in doubt over which counts. Dates, versions and other extra
//    fields may differ.
// Everything is read through bounds-checked pread calls.
#include <cstdint>
#include <string>
#include <vector>

#include "status.h"
#include "zip_format.h"

namespace archive {

struct LayoutEntry {
    std::string name;  // as stored, undecoded
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t size = 0;
    uint64_t localOffset = 0;
    uint64_t dataOffset = 0;  // the first byte of the member's compressed data
};

struct Layout {
    std::vector<LayoutEntry> entries;  // in central directory order
};

// The layout of the `fileSize` bytes open at `fd`; fails with a one-line
// reason when the archive has no single reading, or more than `maxMembers`
// members.
Result<Layout> readLayout(int fd, uint64_t fileSize, uint64_t maxMembers);

}  // namespace archive
