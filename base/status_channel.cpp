#include "status_channel.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <charconv>
#include <cstdlib>

#include "write_all.h"

namespace karv {

StatusChannel StatusChannel::take() noexcept {
    StatusChannel channel;
    const std::string variable(STATUS_CHANNEL_VARIABLE);
    const char* value = std::getenv(variable.c_str());
    if (value == nullptr) return channel;
    const std::string_view setting(value);
    const std::size_t colon = setting.find(':');
    int fd = -1;
    const char* const digitsEnd = setting.data() + (colon == std::string_view::npos ? 0 : colon);
    const auto [end, error] = std::from_chars(setting.data(), digitsEnd, fd);
    struct stat status {};
    // Only a pipe from whoever started us: never one of our standard streams.
    if (colon != std::string_view::npos && error == std::errc() && end == digitsEnd && fd > 2 &&
        ::fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode) && ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0) {
        channel.fd_ = UniqueFd(fd);
        channel.secret_ = std::string(setting.substr(colon + 1));
    }
    ::unsetenv(variable.c_str());
    return channel;
}

int StatusChannel::answer(int status) noexcept {
    if (!fd_) return status;
    const std::string line = statusAnswer(secret_, status);
    writeAll(fd_.get(), line.data(), line.size());
    fd_.reset();
    return status;
}

}  // namespace karv
