// Windows: the new content in a hidden file of the folder that nobody else
// may open while it is written (no sharing), renamed by its handle. The file
// it replaces is checked by handle (volume and file index) to be the very
// file that was read, and moved out of the way by a handle on it, so an entry
// put under the name meanwhile is never replaced. Windows has no swap of two
// names: the name stands empty for the moment between the two renames.
#define _CRT_RAND_S  // rand_s, for the temporary names
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "replacement_file.h"
#include "unique_handle.h"
#include "windows_paths.h"

namespace archive {
namespace {

// FileDispositionInfoEx, which mingw-w64 declares only for a _WIN32_WINNT
// above Windows 10's own.
constexpr auto DISPOSITION_EX = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

std::string randomTempName() {
    unsigned int high = 0, low = 0;
    if (::rand_s(&high) != 0 || ::rand_s(&low) != 0) high ^= static_cast<unsigned int>(::GetCurrentProcessId());
    char name[40];
    std::snprintf(name, sizeof name, ".karv%08x%08x.tmp", high, low);
    return name;
}

HANDLE handleOf(const karv::UniqueFd& fd) noexcept { return karv::handleOf(fd.get()); }

// The folder's path as the NT name a rename takes, which makes nothing of
// device names or trailing dots: the names are the extractor's to judge.
std::wstring ntPathIn(int dirFd, const std::string& name) {
    std::wstring folder = karv::folderPathOf(dirFd);
    if (folder.starts_with(L"\\\\?\\")) folder.erase(0, 4);
    return L"\\??\\" + folder + L"\\" + karv::wideOf(name);
}

bool renameByHandle(HANDLE file, const std::wstring& to, bool replacing) noexcept {
    const std::size_t bytes = to.size() * sizeof(wchar_t);
    std::vector<unsigned char> block(sizeof(FILE_RENAME_INFO) + bytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(block.data());
    info->ReplaceIfExists = replacing;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(bytes);
    std::memcpy(info->FileName, to.data(), bytes);
    return ::SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(block.size())) != 0;
}

bool deleteByHandle(HANDLE file) noexcept {
    FILE_DISPOSITION_INFO disposition{TRUE};
    return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

bool clearAttribute(HANDLE file, DWORD attribute) noexcept {
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) return false;
    // No attributes at all would leave them as they are: NORMAL says none.
    basic.FileAttributes &= ~attribute;
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return ::SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != 0;
}

// The name goes at once where Windows can (POSIX semantics, Windows 10), not
// at the last close of the file, which this process still holds open; a
// read-only file is deleted once it is read-only no longer: by its handle,
// or, where the handle may not change attributes, by its name.
void deleteAside(HANDLE file, const std::wstring& path) noexcept {
    FILE_DISPOSITION_INFO_EX now{FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                                 FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE};
    if (::SetFileInformationByHandle(file, DISPOSITION_EX, &now, sizeof now) || deleteByHandle(file)) return;
    if (clearAttribute(file, FILE_ATTRIBUTE_READONLY) || ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL))
        deleteByHandle(file);
}

// The entry under the name as itself, to be moved aside and deleted. Windows
// grants a read-only file's attributes to be changed; wine, for a user other
// than root, does not (it opens the file for writing): then without.
HANDLE openToMoveAside(const std::wstring& path) noexcept {
    constexpr DWORD SHARING = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    constexpr DWORD AS_ITSELF = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;
    const HANDLE entry = ::CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, SHARING,
                                       nullptr, OPEN_EXISTING, AS_ITSELF, nullptr);
    if (entry != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_ACCESS_DENIED) return entry;
    return ::CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, SHARING, nullptr, OPEN_EXISTING, AS_ITSELF,
                         nullptr);
}

bool sameFile(HANDLE a, HANDLE b) noexcept {
    BY_HANDLE_FILE_INFORMATION first{}, second{};
    return ::GetFileInformationByHandle(a, &first) && ::GetFileInformationByHandle(b, &second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber && first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}

Status windowsFailure(const std::string& what) { return systemFailure(what, karv::errnoOf(::GetLastError())); }

}  // namespace

Status ReplacementFile::open(int dirFd, std::string name, mode_t mode, Durability durability, int replacedFd) {
    start(dirFd, std::move(name), mode, durability, replacedFd);
    kernelCopies_ = false;
    return openNamed();
}

Status ReplacementFile::openNamed() {
    DWORD error = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < 16 && error == ERROR_FILE_EXISTS; ++attempt) {
        std::string candidate = randomTempName();
        const HANDLE file =
            ::CreateFileW(karv::pathIn(dirFd_, candidate).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                          CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            error = ::GetLastError();
            continue;
        }
        fd_ = karv::UniqueFd{::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY)};
        if (!fd_) {
            deleteByHandle(file);
            ::CloseHandle(file);
            return Status::failure("cannot create a temporary file: too many open files");
        }
        tempName_ = std::move(candidate);
        return Status::success();
    }
    return systemFailure("cannot create a temporary file", karv::errnoOf(error));
}

// No blocks are shared and no copy is made by the system: each copy goes
// through the buffer.
uint64_t ReplacementFile::shareBlocks(int, uint64_t, uint64_t, uint64_t) const noexcept { return 0; }

void ReplacementFile::preallocate(uint64_t, uint64_t) const noexcept {}

Result<uint64_t> ReplacementFile::copySome(int fromFd, uint64_t from, uint64_t to, uint64_t length) {
    using R = Result<uint64_t>;
    if (Status s = copyThroughBuffer(fromFd, from, to, length); !s.ok()) return R::failure(s.error);
    return R::success(length);
}

// Windows starts no writeback on request, nor drops a file's cached pages.
void ReplacementFile::startWriteback(uint64_t, uint64_t) const noexcept {}

void ReplacementFile::dropOnItsOwn(uint64_t, uint64_t) {}

// Windows files have no permission bits: mode_ gives none. The content was
// hidden only while it was being written.
Status ReplacementFile::commit() {
    if (Status s = flush(); !s.ok()) return s;
    if (!clearAttribute(handleOf(fd_), FILE_ATTRIBUTE_HIDDEN)) return windowsFailure("cannot show the new file");
    if (durability_ == Durability::Synced && !::FlushFileBuffers(handleOf(fd_))) return windowsFailure("cannot sync");
    if (Status s = putInPlace(); !s.ok()) return s;
    fd_.reset();
    return Status::success();
}

Status ReplacementFile::putInPlace() {
    if (replacedFd_ >= 0) return replaceReadFile();
    // Over whatever entry has the name, a link as itself, never through it.
    if (!renameByHandle(handleOf(fd_), ntPathIn(dirFd_, name_), true)) return windowsFailure("cannot replace");
    tempName_.clear();
    return Status::success();
}

// The entry under the name is opened as itself and moved aside by that
// handle only when it is the file that was read; the new content then takes
// the name only while it is free. Whatever came in meanwhile stays.
Status ReplacementFile::replaceReadFile() {
    const std::string asideName = randomTempName();
    const karv::UniqueHandle named(openToMoveAside(karv::pathIn(dirFd_, name_)));
    if (!named || !sameFile(named.get(), karv::handleOf(replacedFd_)))
        return Status::failure("the archive was replaced while it was rewritten");
    if (!renameByHandle(named.get(), ntPathIn(dirFd_, asideName), false)) return windowsFailure("cannot replace");
    if (!renameByHandle(handleOf(fd_), ntPathIn(dirFd_, name_), false)) {
        const DWORD error = ::GetLastError();
        renameByHandle(named.get(), ntPathIn(dirFd_, name_), false);
        if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
            return Status::failure("the archive was replaced while it was rewritten");
        return systemFailure("cannot replace", karv::errnoOf(error));
    }
    tempName_.clear();
    deleteAside(named.get(), karv::pathIn(dirFd_, asideName));
    return Status::success();
}

void ReplacementFile::discard() noexcept {
    if (fd_ && !tempName_.empty()) deleteByHandle(handleOf(fd_));
    fd_.reset();
    tempName_.clear();
    forgetContent();
}

}  // namespace archive
