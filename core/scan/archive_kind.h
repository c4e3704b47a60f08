#pragma once
// Archive kinds and compressed streams, told by their bytes, never by the
// file's name.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace scan {

using Bytes = std::span<const unsigned char>;

enum class ArchiveKind {
    None,
    Zip,
    Arj,
    Lha,
    SevenZip,
    Rar,
    Gzip,
    Bzip2,
    Xz,
    Lzma,
    Lzip,
    Compress,
    Zstd,
    Lz4,
    Cab,
    Tar,
    Cpio,
    Iso9660,
    Ar,
    Xar,
    Arc,
    Zoo,
    Ha,
    Sqz
};

std::string_view archiveKindName(ArchiveKind kind) noexcept;

struct ArchiveFound {
    ArchiveKind kind = ArchiveKind::None;
    // Where the archive starts: past 0 it sits inside a DOS program (a
    // self-extractor) or behind other bytes, found where the extractors
    // look for it.
    std::size_t offset = 0;
    friend bool operator==(const ArchiveFound&, const ArchiveFound&) = default;
};

ArchiveFound identifyArchive(Bytes file) noexcept;

// The kinds unpacked as their extractors read them (core/unpack) before the
// engine's own reading, which stays as a second look: tar, cpio, 7-Zip,
// RAR, CAB, ISO 9660, ar, xar and the compressed streams.
bool unpackerReads(ArchiveKind kind) noexcept;

// gzip, bzip2, xz, lzma, lzip, compress, zstd and lz4: one file compressed, no members of their own.
bool isCompressedStream(ArchiveKind kind) noexcept;

// The kinds the file is at its start besides `kind`, what identifyArchive
// told: a tar header (its checksum right) and an ISO 9660 volume descriptor
// leave the bytes before and around them free, so one file can be both and
// another kind, and each extractor reads the kind it looks for first
// (7-Zip the ISO, GNU tar the tar, Python's tarfile a plain tar before any
// stream).
std::vector<ArchiveKind> otherKindsAtStart(Bytes file, ArchiveKind kind);

// Only what the first bytes say, without looking further in.
ArchiveFound archiveAtStart(Bytes file) noexcept;

// What in an archive's headers libclamav would pass over without a word:
// an encrypted member, a method it cannot decompress, a member continued
// in another volume. For ZIP (directory and local headers), ARJ and LHA;
// the archive starts at `archive.offset`.
std::optional<std::string> unreadablePart(Bytes file, const ArchiveFound& archive);

std::optional<std::string> zipUnreadablePart(Bytes zip);

// What libarchive passes over in a RAR archive (4 or 5) without a word:
// NTFS alternate streams, which WinRAR restores beside their files, and
// RAR 4's old sub-blocks. Walks the block headers as far as they lead.
std::optional<std::string> rarUnreadablePart(Bytes rar);

// An ISO image that is also UDF (a DVD's bridge): Windows shows its UDF
// tree, which libarchive does not read, and which may list other files.
std::optional<std::string> isoUnreadablePart(Bytes iso);

// What the unpacker would pass over in a file of its kinds (RAR, ISO).
std::optional<std::string> unpackerPassesOver(Bytes file, ArchiveKind kind);
std::optional<std::string> arjUnreadablePart(Bytes arj);
std::optional<std::string> lhaUnreadablePart(Bytes lha);

struct ArcListing {
    std::size_t members = 0;  // whole ones, up to the end or the damage
    std::uint64_t unpackedBytes = 0;
    bool damaged = false;  // the headers do not lead to the end
    friend bool operator==(const ArcListing&, const ArcListing&) = default;
};

// Walks an ARC (or PAK) archive's headers as its unpackers do; nothing when
// not even one member is whole.
std::optional<ArcListing> readArcListing(Bytes arc) noexcept;

// The same for an ARJ archive's file headers (with their CRC-32): the
// members and the sizes they declare unpacked.
std::optional<ArcListing> readArjListing(Bytes arj) noexcept;

// A tar header's number field as the readers take it: blanks, then octal
// digits up to the first other byte.
std::uint64_t tarOctal(Bytes field) noexcept;

// A 512-byte tar header whose checksum adds up, the field itself taken as
// blanks, over unsigned or signed bytes as the readers accept.
bool tarChecksumAddsUp(Bytes header) noexcept;

}  // namespace scan
