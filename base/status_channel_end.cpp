#include "status_channel_end.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <charconv>
#include <cstdlib>
#include <string>

#include "status_channel.h"

namespace karv {

int channelDescriptorOf(std::string_view number) noexcept {
    int fd = -1;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), fd);
    struct stat status {};
    // Only a pipe from whoever started us: never one of our standard streams.
    if (error != std::errc() || end != number.data() + number.size() || fd <= 2) return -1;
    if (::fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode) || ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return -1;
    return fd;
}

void forgetChannelVariable() noexcept { ::unsetenv(std::string(STATUS_CHANNEL_VARIABLE).c_str()); }

}  // namespace karv
