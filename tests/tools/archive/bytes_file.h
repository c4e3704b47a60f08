#pragma once
// A descriptor that reads back the given bytes, for the readers' tests: an
// unnamed memory file on Linux, a temporary file deleted at its close on
// Windows.
#include <string>

#include "positioned_io.h"
#include "unique_fd.h"
#ifdef _WIN32
#include <fcntl.h>
#else
#include <sys/mman.h>
#endif

namespace archive {

inline karv::UniqueFd emptyFile() {
#ifdef _WIN32
    wchar_t folder[MAX_PATH + 1], path[MAX_PATH + 1];
    if (!::GetTempPathW(MAX_PATH + 1, folder) || !::GetTempFileNameW(folder, L"kat", 0, path)) return {};
    const HANDLE file = ::CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                      FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    return karv::UniqueFd{::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY)};
#else
    return karv::UniqueFd{::memfd_create("archive", MFD_CLOEXEC)};
#endif
}

inline karv::UniqueFd fileHolding(const std::string& bytes) {
    karv::UniqueFd fd = emptyFile();
    if (fd && karv::writeAt(fd.get(), bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) return {};
    return fd;
}

}  // namespace archive
