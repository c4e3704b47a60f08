#include "mapped_file.h"

#include <sys/mman.h>
#include <sys/stat.h>

namespace scan {

MappedFile::MappedFile(int fd) {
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

MappedFile::~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<unsigned char*>(data_), size_);
}

}  // namespace scan
