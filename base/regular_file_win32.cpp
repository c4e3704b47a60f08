#include <fcntl.h>
#include <io.h>

#include <cstring>

#include "regular_file.h"
#include "windows_paths.h"

namespace karv {
namespace {

// What Windows has for the kinds that are no file; a reparse point stands
// where POSIX has a link.
constexpr mode_t LINK_KIND = 0xA000;

void sayWhatItIs(RegularFile& file, mode_t kind) {
    file.other = kind;
    file.why = std::string("it is ") + entryKind(kind);
}

mode_t kindOf(HANDLE handle, Links links) noexcept {
    switch (::GetFileType(handle)) {
    case FILE_TYPE_CHAR:
        return S_IFCHR;
    case FILE_TYPE_PIPE:
        return S_IFIFO;
    case FILE_TYPE_DISK:
        break;
    default:
        return S_IFCHR;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) return S_IFCHR;
    if (links == Links::NotFollowed && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) return LINK_KIND;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return S_IFDIR;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) return S_IFCHR;
    return S_IFREG;
}

}  // namespace

const char* entryKind(mode_t mode) noexcept {
    switch (mode & S_IFMT) {
    case S_IFREG:
        return "a regular file";
    case LINK_KIND:
        return "a link (a reparse point)";
    case S_IFDIR:
        return "a folder";
    case S_IFIFO:
        return "a pipe";
    case S_IFCHR:
        return "a device";
    default:
        return "not a regular file";
    }
}

RegularFile openRegularFile(int dirFd, const std::string& path, Links links, int) {
    RegularFile file;
    // Folders open too, so that they are told apart; a reparse point is
    // opened as itself unless links are followed.
    const DWORD how = FILE_FLAG_BACKUP_SEMANTICS | (links == Links::NotFollowed ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    const HANDLE handle =
        ::CreateFileW(pathIn(dirFd, path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, how, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        file.error = errnoOf(::GetLastError());
        file.why = std::strerror(file.error);
        return file;
    }
    if (const mode_t kind = kindOf(handle, links); kind != S_IFREG) {
        ::CloseHandle(handle);
        sayWhatItIs(file, kind);
        return file;
    }
    file.fd = UniqueFd(::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY));
    if (!file.fd) {
        ::CloseHandle(handle);
        file.error = EMFILE;
        file.why = std::strerror(file.error);
    } else if (::fstat(file.fd.get(), &file.info) != 0) {
        file.error = errno;
        file.why = std::strerror(file.error);
        file.fd.reset();
    }
    return file;
}

UniqueFd createNewFile(int dirFd, const std::string& name) {
    const HANDLE file = ::CreateFileW(pathIn(dirFd, name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        errno = errnoOf(::GetLastError());
        return {};
    }
    UniqueFd fd(::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY));
    if (!fd) ::CloseHandle(file);
    return fd;
}

// A folder named by the caller, through a link as on POSIX: only what is in
// it is judged.
UniqueFd openFolder(const std::string& path) {
    const HANDLE folder = ::CreateFileW(literalPath(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        errno = errnoOf(::GetLastError());
        return {};
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(folder, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        ::CloseHandle(folder);
        errno = ENOTDIR;
        return {};
    }
    UniqueFd fd(::_open_osfhandle(reinterpret_cast<intptr_t>(folder), _O_RDONLY | _O_BINARY));
    if (!fd) ::CloseHandle(folder);
    return fd;
}

}  // namespace karv
