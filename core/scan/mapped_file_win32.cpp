#include "mapped_file.h"

#include "windows_paths.h"

namespace scan {

// The mapping's handle may go at once: the view keeps the mapping.
MappedFile::MappedFile(int fd) {
    const HANDLE file = karv::handleOf(fd);
    LARGE_INTEGER size{};
    if (file == INVALID_HANDLE_VALUE || !::GetFileSizeEx(file, &size) || size.QuadPart < 0) return;
    size_ = static_cast<std::size_t>(size.QuadPart);
    readable_ = true;
    // An empty file cannot be mapped, and has nothing to map.
    if (size_ == 0) return;
    const HANDLE mapping = ::CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping != nullptr) {
        data_ = static_cast<const unsigned char*>(::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
        ::CloseHandle(mapping);
    }
    readable_ = data_ != nullptr;
}

MappedFile::~MappedFile() {
    if (data_ != nullptr) ::UnmapViewOfFile(data_);
}

}  // namespace scan
