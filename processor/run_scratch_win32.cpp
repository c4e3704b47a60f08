// The run's folder calls on Windows. A folder is a C runtime descriptor
// around the folder's handle, opened as itself (never through a reparse
// point), and the calls go by the path the handle has. A run's lock is a
// file inside its folder, opened with no sharing: a run killed outright
// leaves it, and it can be opened again only once the run is gone.
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "processor/run_scratch.h"
#include "processor/upload_job.h"
#include "run_temporary_folder.h"
#include "windows_paths.h"

namespace karven {

namespace {

constexpr std::string_view RUN_FOLDER_PREFIX = ".karven-run.";
constexpr const wchar_t* LOCK_FILE = L"\\LOCK";
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::optional<BY_HANDLE_FILE_INFORMATION> informationOf(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) return std::nullopt;
    return info;
}

karv::UniqueFd descriptorOf(HANDLE handle, int flags) {
    if (handle == INVALID_HANDLE_VALUE) return {};
    karv::UniqueFd fd(::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY));
    if (!fd) ::CloseHandle(handle);
    return fd;
}

bool isPlainFolder(HANDLE handle) {
    const auto info = informationOf(handle);
    return info && (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(info->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

karv::UniqueFd openFolderWide(const std::wstring& path, DWORD reparse) {
    const HANDLE folder = ::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | reparse, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return {};
    if (!isPlainFolder(folder)) {
        ::CloseHandle(folder);
        return {};
    }
    return descriptorOf(folder, _O_RDONLY);
}

std::vector<std::string> regularFileNamesAt(const std::wstring& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW entry{};
    const HANDLE listing = ::FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (listing == INVALID_HANDLE_VALUE) return names;
    constexpr DWORD NOT_A_FILE = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    do {
        if (entry.dwFileAttributes & NOT_A_FILE) continue;
        // A name the code page cannot carry could not be opened by it.
        if (std::string name = karv::narrowOf(entry.cFileName); !name.empty()) names.push_back(std::move(name));
    } while (::FindNextFileW(listing, &entry));
    ::FindClose(listing);
    std::sort(names.begin(), names.end());
    return names;
}

void removeRegularFilesAt(const std::wstring& folder) {
    for (const std::string& name : regularFileNamesAt(folder))
        ::DeleteFileW((folder + L"\\" + karv::wideOf(name)).c_str());
}

HANDLE takeLock(const std::wstring& folder, DWORD disposition) {
    return ::CreateFileW((folder + LOCK_FILE).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Only a folder whose lock file is there and free is a killed run's: one
// without a lock is still being made.
void removeAbandonedFolder(const std::wstring& folder) {
    const HANDLE lock = takeLock(folder, OPEN_EXISTING);
    if (lock == INVALID_HANDLE_VALUE) return;
    removeRegularFilesAt(folder + L"\\" + karv::wideOf(SCRATCH_DIRECTORY));
    ::RemoveDirectoryW((folder + L"\\" + karv::wideOf(SCRATCH_DIRECTORY)).c_str());
    ::CloseHandle(lock);
    removeRegularFilesAt(folder);
    ::RemoveDirectoryW(folder.c_str());
}

void removeAbandonedFolders() {
    WIN32_FIND_DATAW entry{};
    const std::wstring prefix = karv::wideOf(RUN_FOLDER_PREFIX);
    const HANDLE listing = ::FindFirstFileW((prefix + L"*").c_str(), &entry);
    if (listing == INVALID_HANDLE_VALUE) return;
    std::vector<std::wstring> names;
    do {
        const DWORD attributes = entry.dwFileAttributes;
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            names.emplace_back(entry.cFileName);
    } while (::FindNextFileW(listing, &entry));
    ::FindClose(listing);
    for (const std::wstring& name : names) removeAbandonedFolder(name);
}

std::string cannotMake(DWORD error) {
    wchar_t here[MAX_PATH];
    const DWORD size = ::GetCurrentDirectoryW(MAX_PATH, here);
    const std::string board =
        size > 0 && size < MAX_PATH ? karv::narrowOf(std::wstring_view(here, size)) : std::string("the board folder");
    return "cannot make a scratch folder in " + board + ": " + std::strerror(karv::errnoOf(error)) +
           "; the board's user must be able to write there";
}

struct FileIdentity {
    DWORD volume = 0, high = 0, low = 0;
    bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identityOf(HANDLE handle) {
    const auto info = informationOf(handle);
    if (!info) return std::nullopt;
    return FileIdentity{info->dwVolumeSerialNumber, info->nFileIndexHigh, info->nFileIndexLow};
}

std::optional<FileIdentity> identityAt(const std::wstring& path, DWORD flags) {
    const HANDLE entry = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
    if (entry == INVALID_HANDLE_VALUE) return std::nullopt;
    const auto identity = identityOf(entry);
    ::CloseHandle(entry);
    return identity;
}

std::size_t lastSeparator(std::string_view path) noexcept { return path.find_last_of(PATH_SEPARATORS); }

// Copied from the very file judged, read through its descriptor: a copy by
// name would take whatever is there now.
std::optional<std::string> copyJudged(const karv::RegularFile& upload, const std::string& placed) {
    const HANDLE target = ::CreateFileW(karv::wideOf(placed).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (target == INVALID_HANDLE_VALUE) return std::string(std::strerror(karv::errnoOf(::GetLastError())));
    const HANDLE source = karv::handleOf(upload.fd.get());
    LARGE_INTEGER start{};
    ::SetFilePointerEx(source, start, nullptr, FILE_BEGIN);
    static char chunk[64 * 1024];
    std::optional<std::string> failure;
    for (;;) {
        DWORD got = 0, put = 0;
        if (!::ReadFile(source, chunk, sizeof chunk, &got, nullptr)) {
            failure = std::strerror(karv::errnoOf(::GetLastError()));
            break;
        }
        if (got == 0) break;
        if (!::WriteFile(target, chunk, got, &put, nullptr) || put != got) {
            failure = std::strerror(karv::errnoOf(::GetLastError()));
            break;
        }
    }
    ::CloseHandle(target);
    if (failure) ::DeleteFileW(karv::wideOf(placed).c_str());
    return failure;
}

}  // namespace

std::string_view lastPathPart(std::string_view path) noexcept {
    const std::size_t separator = lastSeparator(path);
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

std::vector<std::string> regularFileNames(int directory) { return regularFileNamesAt(karv::folderPathOf(directory)); }

karv::UniqueFd openFolder(const std::string& path) {
    return openFolderWide(karv::literalPath(path), FILE_FLAG_OPEN_REPARSE_POINT);
}

karv::UniqueFd makeAndOpenFolder(const std::string& path) {
    ::CreateDirectoryW(karv::literalPath(path).c_str(), nullptr);
    return openFolder(path);
}

karv::UniqueFd openCurrentFolder() { return openFolderWide(L".", 0); }

bool enterFolder(int folder) {
    const std::wstring path = karv::folderPathOf(folder);
    return !path.empty() && ::SetCurrentDirectoryW(path.c_str());
}

karv::UniqueFd openMember(int folder, const std::string& name) {
    karv::RegularFile member = karv::openRegularFile(folder, name);
    errno = member.notAFile() ? EINVAL : member.error;
    return std::move(member.fd);
}

void deleteRegularFiles(int directory, const std::string& uploadPath) {
    const std::size_t separator = lastSeparator(uploadPath);
    const std::string uploadFolder = separator == std::string::npos ? "." : uploadPath.substr(0, separator + 1);
    const std::string uploadName = uploadPath.substr(separator == std::string::npos ? 0 : separator + 1);
    const auto here = identityOf(karv::handleOf(directory));
    const auto uploads = identityAt(karv::literalPath(uploadFolder), 0);
    const bool uploadInside = here && uploads && *here == *uploads;
    const std::wstring folder = karv::folderPathOf(directory);
    for (const std::string& name : regularFileNamesAt(folder)) {
        // Windows names are one in any case.
        if (uploadInside && ::lstrcmpiW(karv::wideOf(name).c_str(), karv::wideOf(uploadName).c_str()) == 0) continue;
        ::DeleteFileW((folder + L"\\" + karv::wideOf(name)).c_str());
    }
}

std::optional<std::string> placeUploadCopy(const std::string& path, const karv::RegularFile& upload,
                                           const std::string& placed) {
    const std::wstring wide = karv::literalPath(placed);
    if (::CreateHardLinkW(wide.c_str(), karv::literalPath(path).c_str(), nullptr)) {
        // Linked by name: kept only if it is the very file judged.
        if (identityAt(wide, FILE_FLAG_OPEN_REPARSE_POINT) == identityOf(karv::handleOf(upload.fd.get())))
            return std::nullopt;
        ::DeleteFileW(wide.c_str());
    }
    return copyJudged(upload, placed);
}

std::optional<std::string> makeEmptyFile(const std::string& path) {
    const HANDLE file = ::CreateFileW(karv::literalPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::string(std::strerror(karv::errnoOf(::GetLastError())));
    ::CloseHandle(file);
    return std::nullopt;
}

bool removeFile(const std::string& path) {
    return ::DeleteFileW(karv::literalPath(path).c_str()) || ::GetLastError() == ERROR_FILE_NOT_FOUND;
}

bool entryMissing(const std::string& path) {
    if (::GetFileAttributesW(karv::literalPath(path).c_str()) != INVALID_FILE_ATTRIBUTES) return false;
    return karv::errnoOf(::GetLastError()) == ENOENT;
}

bool EntryStamp::same(const EntryStamp& later) const noexcept {
    return present && later.present && file == later.file && size == later.size && written == later.written &&
           writtenFraction == later.writtenFraction;
}

EntryStamp entryStamp(const std::string& path) {
    const HANDLE entry =
        ::CreateFileW(karv::literalPath(path).c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (entry == INVALID_HANDLE_VALUE) return {};
    const auto info = informationOf(entry);
    ::CloseHandle(entry);
    if (!info) return {};
    const auto wide = [](DWORD high, DWORD low) { return (static_cast<unsigned long long>(high) << 32) | low; };
    return {true, wide(info->nFileIndexHigh, info->nFileIndexLow), wide(info->nFileSizeHigh, info->nFileSizeLow),
            wide(info->ftLastWriteTime.dwHighDateTime, info->ftLastWriteTime.dwLowDateTime), 0};
}

std::optional<std::string> RunScratch::prepare() {
    if (!folder_.empty()) return std::nullopt;
    removeAbandonedFolders();
    std::string name = std::string(RUN_FOLDER_PREFIX) + karv::randomNameSuffix();
    const std::wstring wide = karv::wideOf(name);
    if (!::CreateDirectoryW(wide.c_str(), nullptr)) return cannotMake(::GetLastError());
    const HANDLE lock = takeLock(wide, CREATE_NEW);
    if (lock == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        ::RemoveDirectoryW(wide.c_str());
        return cannotMake(error);
    }
    lock_ = descriptorOf(lock, _O_RDWR);
    folder_ = std::move(name);
    return std::nullopt;
}

std::string RunScratch::inside(std::string_view name) const {
    std::string path = folder_;
    path += '\\';
    path += name;
    return path;
}

// Only empty folders go: whatever a step could not delete stays for the sysop.
RunScratch::~RunScratch() {
    if (folder_.empty()) return;
    lock_.reset();
    const std::wstring folder = karv::wideOf(folder_);
    ::DeleteFileW((folder + LOCK_FILE).c_str());
    ::RemoveDirectoryW((folder + L"\\" + karv::wideOf(SCRATCH_DIRECTORY)).c_str());
    ::RemoveDirectoryW(folder.c_str());
}

}  // namespace karven
