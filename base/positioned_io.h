#pragma once
// Reads and writes at an offset, leaving the descriptor's own position for
// others: threads share one descriptor of the archive. The POSIX calls'
// results: the bytes done, 0 at the end, -1 with errno.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#include "windows_paths.h"
#else
#include <unistd.h>
#endif

namespace karv {

#ifdef _WIN32
namespace positioned {
// Windows takes a 32-bit count and the offset in an OVERLAPPED, on a handle
// opened for synchronous use as the C runtime's are.
inline OVERLAPPED at(std::uint64_t offset) noexcept {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(offset);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return where;
}
inline DWORD countOf(std::size_t size) noexcept { return static_cast<DWORD>(size < (1u << 30) ? size : (1u << 30)); }
inline ssize_t failed() noexcept {
    const DWORD error = ::GetLastError();
    if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) return 0;
    errno = errnoOf(error);
    return -1;
}
}  // namespace positioned

inline ssize_t readAt(int fd, void* into, std::size_t size, std::uint64_t offset) noexcept {
    OVERLAPPED where = positioned::at(offset);
    DWORD got = 0;
    if (!::ReadFile(handleOf(fd), into, positioned::countOf(size), &got, &where)) return positioned::failed();
    return static_cast<ssize_t>(got);
}

inline ssize_t writeAt(int fd, const void* data, std::size_t size, std::uint64_t offset) noexcept {
    OVERLAPPED where = positioned::at(offset);
    DWORD put = 0;
    if (!::WriteFile(handleOf(fd), data, positioned::countOf(size), &put, &where)) return positioned::failed();
    return static_cast<ssize_t>(put);
}
#else
inline ssize_t readAt(int fd, void* into, std::size_t size, std::uint64_t offset) noexcept {
    return ::pread(fd, into, size, static_cast<off_t>(offset));
}

inline ssize_t writeAt(int fd, const void* data, std::size_t size, std::uint64_t offset) noexcept {
    return ::pwrite(fd, data, size, static_cast<off_t>(offset));
}
#endif

}  // namespace karv
