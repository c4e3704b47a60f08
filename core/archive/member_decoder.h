#pragma once
// Reads one member in full and hands the bytes to a sink, through one check
// of their count and CRC against the central directory whatever decodes
// them. Stored and deflated members are decoded here from where the layout
// found their data (libdeflate for members that fit a bounded buffer, zlib's
// streaming inflate beyond), and so are the first PKZIP versions' methods
// (shrink, reduce, implode: old_methods/); other methods go through libzip.
// Memory stays bounded whatever the member's size.
#include <zip.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "archive_layout.h"
#include "status.h"

struct libdeflate_decompressor;

namespace archive {

struct MemberInfo {
    zip_uint64_t index = 0;  // in the central directory, as libzip counts
    LayoutEntry entry;
    // Stored as a Unix symbolic link: its bytes are the path it leads to.
    bool symbolicLink = false;

    bool encrypted() const noexcept { return (entry.flags & (ENCRYPTED_FLAG | STRONG_ENCRYPTION_FLAG)) != 0; }
    // Only a name that ends in a separator, with no data, is a folder; a
    // folder that holds data, or a member typed as anything else, is a file.
    bool folder() const noexcept;
};

class DataInput;

class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual Status take(std::span<const uint8_t> bytes) = 0;
};

// One per thread: it keeps its buffers between members.
class MemberDecoder {
public:
    MemberDecoder();
    ~MemberDecoder();
    MemberDecoder(const MemberDecoder&) = delete;
    MemberDecoder& operator=(const MemberDecoder&) = delete;

    // `archiveFd` is the archive's file, `za` libzip's reading of it.
    Status decode(int archiveFd, zip_t* za, const MemberInfo& member, ByteSink& sink);

private:
    Status decodeMethod(int archiveFd, zip_t* za, const MemberInfo& member, ByteSink& sink);
    Status passOn(DataInput& in, ByteSink& sink);
    Status inflateWhole(DataInput& raw, const LayoutEntry& entry, ByteSink& sink);
    Status inflateStreaming(DataInput& raw, ByteSink& sink);
    Status decodeOldMethod(DataInput& raw, const LayoutEntry& entry, ByteSink& sink);
    Status decodeByLibzip(zip_t* za, const MemberInfo& member, ByteSink& sink);

    libdeflate_decompressor* inflater_;
    std::unique_ptr<uint8_t[]> input_;
    std::unique_ptr<uint8_t[]> output_;
};

}  // namespace archive
