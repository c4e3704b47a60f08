#include "status_channel.h"

#include <cstdio>
#include <cstdlib>

#include "status_channel_end.h"
#include "write_all.h"

namespace karv {

namespace {

// What an early exit answers: one per process, as the channel is.
struct EarlyExit {
    const char* program = nullptr;
    int fd = -1;
    std::string line;
    int status = 0;
    bool owed = false;
};

EarlyExit& earlyExit() noexcept {
    static EarlyExit pending;
    return pending;
}

void answerEarlyExit() {
    EarlyExit& pending = earlyExit();
    if (!pending.owed) return;
    std::fflush(stdout);
    std::fprintf(stderr, "%s: ended before it was done, from inside a library it uses (out of memory?)\n",
                 pending.program);
    if (pending.fd >= 0) writeAll(pending.fd, pending.line.data(), pending.line.size());
    // Ends here, with the status meant: no second round of exit handlers.
    ::_exit(pending.status);
}

}  // namespace

StatusChannel StatusChannel::take() noexcept {
    StatusChannel channel;
    const std::string variable(STATUS_CHANNEL_VARIABLE);
    const char* value = std::getenv(variable.c_str());
    if (value == nullptr) return channel;
    const std::string_view setting(value);
    const std::size_t colon = setting.find(':');
    const int fd = colon == std::string_view::npos ? -1 : channelDescriptorOf(setting.substr(0, colon));
    if (fd >= 0) {
        channel.fd_ = UniqueFd(fd);
        channel.secret_ = std::string(setting.substr(colon + 1));
    }
    forgetChannelVariable();
    return channel;
}

void StatusChannel::answerAnyEarlyExit(const char* program, int status) noexcept {
    EarlyExit& pending = earlyExit();
    static const bool registered = std::atexit(answerEarlyExit) == 0;
    if (!registered) return;
    pending.program = program;
    pending.fd = fd_ ? fd_.get() : -1;
    pending.line = statusAnswer(secret_, status);
    pending.status = status;
    pending.owed = true;
}

int StatusChannel::answer(int status) noexcept {
    earlyExit().owed = false;
    if (!fd_) return status;
    const std::string line = statusAnswer(secret_, status);
    writeAll(fd_.get(), line.data(), line.size());
    fd_.reset();
    return status;
}

}  // namespace karv
