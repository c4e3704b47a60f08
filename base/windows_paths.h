#pragma once
// Paths between the programs' narrow strings (the ANSI code page, as the C
// runtime hands over the arguments) and the wide ones the Win32 API takes,
// and the folder a C runtime descriptor stands for.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <string>
#include <string_view>

namespace karv {

inline std::wstring wideOf(std::string_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    std::wstring wide(static_cast<std::size_t>(::MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0)), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), static_cast<int>(wide.size()));
    return wide;
}

// Empty when the name has a character the code page cannot show: such a
// name could not be opened again through it.
inline std::string narrowOf(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int size = static_cast<int>(wide.size());
    BOOL lossy = FALSE;
    std::string text(
        static_cast<std::size_t>(::WideCharToMultiByte(CP_ACP, 0, wide.data(), size, nullptr, 0, nullptr, nullptr)),
        '\0');
    ::WideCharToMultiByte(CP_ACP, 0, wide.data(), size, text.data(), static_cast<int>(text.size()), nullptr, &lossy);
    return lossy ? std::string() : text;
}

inline HANDLE handleOf(int fd) noexcept { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// The folder behind a descriptor, by its handle; empty when it has none.
inline std::wstring folderPathOf(int fd) {
    const HANDLE folder = handleOf(fd);
    if (folder == INVALID_HANDLE_VALUE) return {};
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = ::GetFinalPathNameByHandleW(folder, path.data(), static_cast<DWORD>(path.size()), 0);
        if (size == 0) return {};
        if (size < path.size()) {
            path.resize(size);
            return path;
        }
        path.resize(size + 1);
    }
}

// A path given from outside in Windows' literal form (\\?\), so that the
// entry opened is the one named: in the usual form Windows drops a trailing
// dot or space from the last name and takes NUL, CON or COM1 there as
// devices, and "X.ANS." would open the X.ANS beside it. The folders on the
// way are made absolute as usual. Empty when no full path can be made.
inline std::wstring literalPath(std::string_view path) {
    const std::wstring wide = wideOf(path);
    if (wide.empty() || wide.starts_with(L"\\\\?\\") || wide.starts_with(L"\\\\.\\")) return wide;
    std::size_t nameStart = wide.find_last_of(L"\\/");
    nameStart = nameStart == std::wstring::npos ? (wide.size() >= 2 && wide[1] == L':' ? 2 : 0) : nameStart + 1;
    const std::wstring name = wide.substr(nameStart);
    const bool nameIsFolder = name.empty() || name == L"." || name == L"..";
    const std::wstring folder = nameIsFolder ? wide : nameStart == 0 ? std::wstring(L".") : wide.substr(0, nameStart);
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = ::GetFullPathNameW(folder.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (size == 0) return {};
        if (size < full.size()) {
            full.resize(size);
            break;
        }
        full.resize(size + 1);
    }
    if (!nameIsFolder) {
        if (full.back() != L'\\') full += L'\\';
        full += name;
    }
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// `name` inside the folder open at `folder`; AT_FDCWD-style (negative) is the current folder.
inline std::wstring pathIn(int folder, std::string_view name) {
    if (folder < 0) return literalPath(name);
    return folderPathOf(folder) + L"\\" + wideOf(name);
}

// The errno a Win32 error comes nearest to, for messages and missing().
inline int errnoOf(DWORD error) noexcept {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
        return ENOSPC;
    default:
        return EIO;
    }
}

}  // namespace karv
