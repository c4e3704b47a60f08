#pragma once
// The whole file, read-only, for as long as it is looked at: mmap on Linux
// (mapped_file.cpp), a file mapping on Windows (mapped_file_win32.cpp).
#include <cstddef>

#include "archive_kind.h"

namespace scan {

class MappedFile {
public:
    explicit MappedFile(int fd);
    ~MappedFile();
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
