#include "end_record.h"

namespace archive {
namespace {

constexpr std::string_view SIGNATURE{"PK\x05\x06", 4};

unsigned readLe16(std::string_view bytes, size_t at) noexcept {
    return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
}

}  // namespace

std::optional<size_t> findEndRecord(std::string_view tail, size_t commentSize) noexcept {
    const size_t recordSize = END_SIZE + commentSize;
    for (size_t padding = 0; padding <= MAX_END_PADDING && recordSize + padding <= tail.size(); ++padding) {
        if (padding > 0 && tail[tail.size() - padding] != '\0') break;
        const size_t at = tail.size() - padding - recordSize;
        if (tail.substr(at).starts_with(SIGNATURE) && readLe16(tail, at + COMMENT_LENGTH_OFFSET) == commentSize)
            return at;
    }
    return std::nullopt;
}

std::string endRecordCommentPart(std::string_view comment) {
    std::string part;
    part.reserve(2 + comment.size());
    part += static_cast<char>(comment.size() & 0xFF);
    part += static_cast<char>(comment.size() >> 8 & 0xFF);
    part += comment;
    return part;
}

std::string emptyArchive(std::string_view comment) {
    std::string archive{SIGNATURE};
    archive.append(COMMENT_LENGTH_OFFSET - SIGNATURE.size(), '\0');
    return archive + endRecordCommentPart(comment);
}

}  // namespace archive
