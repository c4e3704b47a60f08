#include "console/speaker.h"

#include <cerrno>
#include <ctime>

#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace console {

namespace {
constexpr long PIT_FREQUENCY = 1193180;
}

void TerminalSpeaker::tone(int hertz) {
    if (fd_ < 0 || hertz <= 0) return;
    sounding_ = ::ioctl(fd_, KIOCSOUND, PIT_FREQUENCY / hertz) == 0;
    if (!sounding_) {
        while (::write(fd_, "\a", 1) < 0 && errno == EINTR) {}
    }
}

void TerminalSpeaker::wait(int milliseconds) {
    timespec remaining{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {}
}

void TerminalSpeaker::silence() {
    if (!sounding_) return;
    ::ioctl(fd_, KIOCSOUND, 0);
    sounding_ = false;
}

}  // namespace console
