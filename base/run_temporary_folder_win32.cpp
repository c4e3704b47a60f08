#define _CRT_RAND_S  // rand_s, for the names
// A run's lock on Windows is the file LOCK inside its folder, opened with no
// sharing: a run killed outright leaves it, and it opens again only once
// that run is gone. A folder with no LOCK yet is being made and is left alone.
#include <fcntl.h>
#include <io.h>
#include <cstdlib>
#include <cstring>

#include <system_error>
#include <vector>

#include "run_temporary_folder.h"
#include "windows_paths.h"

namespace karv {
namespace {

constexpr const wchar_t* LOCK_FILE = L"LOCK";

HANDLE takeLock(const std::filesystem::path& folder, DWORD disposition) {
    return ::CreateFileW((folder / LOCK_FILE).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

void removeAbandoned(const std::filesystem::path& base, std::string_view prefix) {
    WIN32_FIND_DATAW entry{};
    const HANDLE listing = ::FindFirstFileW((base / (wideOf(prefix) + L"*")).c_str(), &entry);
    if (listing == INVALID_HANDLE_VALUE) return;
    std::vector<std::filesystem::path> folders;
    do {
        const DWORD attributes = entry.dwFileAttributes;
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            folders.push_back(base / entry.cFileName);
    } while (::FindNextFileW(listing, &entry));
    ::FindClose(listing);
    for (const std::filesystem::path& folder : folders) {
        const HANDLE lock = takeLock(folder, OPEN_EXISTING);
        if (lock == INVALID_HANDLE_VALUE) continue;
        ::CloseHandle(lock);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

std::string cannotMake(const std::filesystem::path& base, DWORD error) {
    return "cannot make a temporary folder in " + base.string() + ": " + std::strerror(errnoOf(error));
}

}  // namespace

std::string randomNameSuffix() {
    std::string suffix;
    for (int i = 0; i < 6; ++i) {
        unsigned int value = 0;
        ::rand_s(&value);
        suffix += "abcdefghijklmnopqrstuvwxyz0123456789"[value % 36];
    }
    return suffix;
}

// TMP, else TEMP, else the user's profile folder: Windows' own order.
std::filesystem::path temporaryBase() {
    wchar_t path[MAX_PATH + 1];
    const DWORD size = ::GetTempPathW(MAX_PATH + 1, path);
    if (size == 0 || size > MAX_PATH) return ".";
    return std::filesystem::path(std::wstring(path, size));
}

Outcome<RunTemporaryFolder> RunTemporaryFolder::make(std::string_view program) {
    using Made = Outcome<RunTemporaryFolder>;
    const std::filesystem::path base = temporaryBase();
    const std::string prefix = std::string(program) + ".";
    removeAbandoned(base, prefix);
    for (;;) {
        const std::filesystem::path named = base / (prefix + randomNameSuffix());
        if (!::CreateDirectoryW(named.c_str(), nullptr)) {
            if (::GetLastError() == ERROR_ALREADY_EXISTS) continue;
            return Made::failure(cannotMake(base, ::GetLastError()));
        }
        const HANDLE lock = takeLock(named, CREATE_NEW);
        UniqueFd held(lock == INVALID_HANDLE_VALUE ? -1 : ::_open_osfhandle(reinterpret_cast<intptr_t>(lock), _O_RDWR));
        if (!held) {
            const DWORD error = ::GetLastError();
            if (lock != INVALID_HANDLE_VALUE) ::CloseHandle(lock);
            ::RemoveDirectoryW(named.c_str());
            return Made::failure(cannotMake(base, error));
        }
        return Made::success(RunTemporaryFolder(named, std::move(held)));
    }
}

RunTemporaryFolder::RunTemporaryFolder(RunTemporaryFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})), lock_(std::move(other.lock_)) {}

// The lock goes first: while it is open, nothing can remove the file.
RunTemporaryFolder::~RunTemporaryFolder() {
    lock_.reset();
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace karv
