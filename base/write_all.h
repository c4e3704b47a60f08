#pragma once
// All of a buffer to a descriptor, through short writes and interrupts.
// Async-signal-safe: a signal handler may give a terminal back with it.
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace karv {

inline constexpr std::size_t MOST_A_WRITE = std::size_t{1} << 30;

// False when the descriptor stopped taking bytes (an error, or nothing written).
inline bool writeAll(int fd, const void* data, std::size_t size) noexcept {
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        // Windows' write takes an unsigned int count: at most 1 GiB a call on both.
        const auto chunk = static_cast<unsigned>(size < MOST_A_WRITE ? size : MOST_A_WRITE);
        const ssize_t written = ::write(fd, next, chunk);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        next += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace karv
