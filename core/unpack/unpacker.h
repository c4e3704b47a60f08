#pragma once
// Archives and compressed streams other than ZIP, ARJ, LHA and ARC, unpacked
// as their extractors read them (libarchive; liblzma for raw LZMA), one
// layer at a time, into plain files that only the caller sees: no links,
// devices or FIFOs, no names that could land anywhere, every member apart.
// Whatever could not be read whole is said, never passed over.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "archive_kind.h"
#include "outcome.h"
#include "scan_limits.h"
#include "unique_fd.h"

namespace unpack {

using scan::ArchiveKind;

// The kinds read here (scan::unpackerReads): tar in every dialect, cpio,
// 7-Zip, RAR (4 and 5), CAB, ISO 9660, ar, xar, and gzip, bzip2, xz, lzma,
// lzip, compress, zstd and lz4 streams.
using scan::unpackerReads;

// What one file has used of the limits, over all its layers: the bytes
// written (scan size) and the members (file count). A layer's member may
// be no larger than the file size limit; the depth is the caller's.
class Budget {
public:
    explicit Budget(const scan::ScanLimits& limits) noexcept : limits_(limits) {}
    const scan::ScanLimits& limits() const noexcept { return limits_; }
    // Why not, when one more member would be over the file count limit.
    std::optional<std::string> takeMember();
    // Why not, when `bytes` more would be over the scan size limit.
    std::optional<std::string> takeBytes(std::uint64_t bytes);

private:
    scan::ScanLimits limits_;
    std::uint64_t bytes_ = 0;
    std::uint32_t members_ = 0;
};

struct Member {
    // As the archive stores it (bytes, not made printable); for a stream,
    // empty; for bytes after an archive's end, empty with `afterEnd`.
    std::string storedName;
    std::uint64_t size = 0;
    bool afterEnd = false;
    // The layers read to reach it: 1, or more where streams were inside
    // one another (a gzip of a gzip is read at once).
    std::uint32_t layers = 1;
    // A name that stands for another member's bytes, as stored: the member
    // a hard link names, or the path a symbolic link holds. Empty for others.
    std::string hardLink{};
    std::string symbolicLink{};
};

// Called for every member once it is whole, with a descriptor of its plain
// file (read-only use; gone when the call returns).
using MemberVisitor = std::function<void(const Member& member, int fd)>;

struct LayerReport {
    std::uint32_t members = 0;
    // The first part that could not be read, and why; nothing when every
    // byte was read. Members before it were visited.
    std::optional<std::string> notRead;
};

// A plain file under $TMPDIR that only this user could open and that has
// no name: nothing is left behind, nothing can be swapped in.
karv::Outcome<karv::UniqueFd> anonymousFile();

// The kinds whose members the text-member test reads here: those above, and
// LHA, which the scan leaves to libclamav's own reading.
bool readsMembersOf(ArchiveKind kind) noexcept;

// Unpacks the archive or stream of `kind` (one `readsMembersOf` takes) open at
// `fd`, from its start, into a private folder under $TMPDIR, and shows each
// member to `visit`. Bytes after the end of a tar, cpio or ar archive or of
// a stream are a member of their own unless they are all zero.
LayerReport unpackLayer(int fd, ArchiveKind kind, Budget& budget, const MemberVisitor& visit);

}  // namespace unpack
