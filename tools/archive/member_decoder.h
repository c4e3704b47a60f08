#pragma once
// Reads one member in full, checking its CRC and size against the central
// directory, and hands the bytes to a sink. Stored and deflated members are
// decoded here (libdeflate for members that fit a bounded buffer, zlib's
// streaming inflate beyond), and so are the first PKZIP versions' methods
// (shrink, reduce, implode: old_methods/); other methods go through libzip.
// Memory stays bounded whatever the member's size.
#include <zip.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "status.h"

struct libdeflate_decompressor;

namespace archive {

enum class MemberKind { file, folder, special };

struct MemberInfo {
    zip_uint64_t index = 0;
    std::string name;  // as stored, undecoded
    uint64_t size = 0;
    uint64_t compressedSize = 0;
    uint32_t crc = 0;
    int method = 0;
    bool encrypted = false;
    MemberKind kind = MemberKind::file;
};

// Reads what the central directory says of member `index`.
Result<MemberInfo> describeMember(zip_t* za, zip_uint64_t index);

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

    Status decode(zip_t* za, const MemberInfo& member, ByteSink& sink);

private:
    Status passOn(zip_file_t* file, const MemberInfo& member, ByteSink& sink);
    Status inflateWhole(zip_file_t* raw, const MemberInfo& member, ByteSink& sink);
    Status inflateStreaming(zip_file_t* raw, const MemberInfo& member, ByteSink& sink);
    Status decodeOldMethod(zip_t* za, zip_file_t* raw, const MemberInfo& member, ByteSink& sink);
    Status decodeByLibzip(zip_t* za, const MemberInfo& member, ByteSink& sink);

    libdeflate_decompressor* inflater_;
    std::unique_ptr<uint8_t[]> input_;
    std::unique_ptr<uint8_t[]> output_;
};

} // namespace archive
