#include "console/replies.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace console {

namespace {

constexpr std::string_view REPLY_START = "\x1b[?";  // keys never start so
constexpr std::size_t MAX_REPLY = 64;               // longer runs are not ours

constexpr bool isFinalByte(std::uint8_t byte) noexcept { return byte >= 0x40 && byte <= 0x7E; }

// The length of the reply that bytes start with: 0 when they start none,
// more than their size when it is unfinished.
std::size_t replyLength(std::span<const std::uint8_t> bytes) noexcept {
    const std::size_t known = std::min(bytes.size(), REPLY_START.size());
    if (std::memcmp(bytes.data(), REPLY_START.data(), known) != 0) return 0;
    for (std::size_t i = REPLY_START.size(); i < bytes.size() && i < MAX_REPLY; ++i) {
        if (isFinalByte(bytes[i])) return i + 1;
    }
    return bytes.size() < MAX_REPLY ? bytes.size() + 1 : 0;
}

// "CSI ? 25 ; Ps $ y": 1 set, 2 reset, 3 and 4 the same for good, 0 unknown mode.
CursorVisibility cursorMode(std::string_view parameters) noexcept {
    if (parameters == "25;1$" || parameters == "25;3$") return CursorVisibility::Shown;
    if (parameters == "25;2$" || parameters == "25;4$") return CursorVisibility::Hidden;
    return CursorVisibility::Unknown;
}

}  // namespace

QueryReplies scanQueryReplies(std::span<const std::uint8_t> input) {
    QueryReplies replies{false, CursorVisibility::Unknown, {}};
    std::size_t i = 0;
    while (i < input.size()) {
        const std::span<const std::uint8_t> rest = input.subspan(i);
        const std::size_t length = replyLength(rest);
        if (length == 0) {
            replies.typed.push_back(rest[0]);
            ++i;
            continue;
        }
        if (length > rest.size()) {  // unfinished
            replies.typed.insert(replies.typed.end(), rest.begin(), rest.end());
            break;
        }
        const std::uint8_t final = rest[length - 1];
        const std::string_view parameters(reinterpret_cast<const char*>(rest.data()) + REPLY_START.size(),
                                          length - REPLY_START.size() - 1);
        if (final == 'c') replies.complete = true;
        if (final == 'y' && replies.cursor == CursorVisibility::Unknown) replies.cursor = cursorMode(parameters);
        i += length;
    }
    return replies;
}

}  // namespace console
