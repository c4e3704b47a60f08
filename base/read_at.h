#pragma once
// Reads at an offset, leaving the descriptor's own position to others: two
// threads may read one file at once.
#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#include "windows_paths.h"
#else
#include <unistd.h>

#include <cerrno>
#endif

namespace karv {

// The bytes read, 0 at the end, -1 on an error (errno says which on POSIX).
inline long long readAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) noexcept {
#ifdef _WIN32
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const auto wanted = static_cast<DWORD>(size < (1u << 30) ? size : (1u << 30));
    if (::ReadFile(handleOf(fd), buffer, wanted, &got, &at)) return got;
    return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
#else
    ssize_t got;
    do got = ::pread(fd, buffer, size, static_cast<off_t>(offset));
    while (got < 0 && errno == EINTR);
    return got;
#endif
}

}  // namespace karv
