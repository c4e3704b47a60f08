#include <fcntl.h>
#include <io.h>

#include <cstring>

#include "run_temporary_folder.h"
#include "unpacker.h"
#include "windows_paths.h"

namespace unpack {

// Windows names every file: this one is opened with no sharing, so nobody
// else opens it, and goes when its last handle closes, a killed run's too.
karv::Outcome<karv::UniqueFd> anonymousFile() {
    using Made = karv::Outcome<karv::UniqueFd>;
    for (;;) {
        const std::filesystem::path path = karv::temporaryBase() / ("karven-member." + karv::randomNameSuffix());
        const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            if (const DWORD error = ::GetLastError(); error != ERROR_FILE_EXISTS)
                return Made::failure(std::string("cannot make a file for a member: ") +
                                     std::strerror(karv::errnoOf(error)));
            continue;
        }
        karv::UniqueFd fd(::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY));
        if (!fd) {
            ::CloseHandle(file);
            return Made::failure("cannot make a file for a member: too many open files");
        }
        return Made::success(std::move(fd));
    }
}

}  // namespace unpack
