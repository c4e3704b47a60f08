#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "run_temporary_folder.h"
#include "unpacker.h"

namespace unpack {

// Unlinked as soon as it is made.
karv::Outcome<karv::UniqueFd> anonymousFile() {
    std::string pattern = (karv::temporaryBase() / "karven-member.XXXXXX").string();
    karv::UniqueFd file(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!file)
        return karv::Outcome<karv::UniqueFd>::failure(std::string("cannot make a file for a member: ") +
                                                      std::strerror(errno));
    ::unlink(pattern.c_str());
    return karv::Outcome<karv::UniqueFd>::success(std::move(file));
}

}  // namespace unpack
