#pragma once
// The whole file, read-only, for as long as it is looked at.
#include <sys/mman.h>
#include <sys/stat.h>

#include <cstddef>

#include "archive_kind.h"

namespace scan {

class MappedFile {
public:
    explicit MappedFile(int fd) {
        struct stat info {};
        if (::fstat(fd, &info) != 0) return;
        size_ = static_cast<std::size_t>(info.st_size);
        readable_ = true;
        if (size_ == 0) return;
        void* data = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (data == MAP_FAILED) {
            readable_ = false;
            return;
        }
        data_ = static_cast<const unsigned char*>(data);
    }
    ~MappedFile() {
        if (data_ != nullptr) ::munmap(const_cast<unsigned char*>(data_), size_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    bool readable() const noexcept { return readable_; }
    Bytes bytes() const noexcept { return {data_, data_ != nullptr ? size_ : 0}; }

private:
    const unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
    bool readable_ = false;
};

}  // namespace scan
