#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "console/speaker.h"

namespace {

std::string drain(int fd) {
    std::string got;
    char buffer[64];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
    return got;
}

// Off a Linux virtual console the kernel refuses tones: each beep is the
// terminal bell, once.
TEST(Speaker, BeepOffAVirtualConsoleRingsTheBellOnce) {
    int pipeEnds[2];
    ASSERT_EQ(::pipe2(pipeEnds, O_NONBLOCK), 0);
    console::TerminalSpeaker speaker(pipeEnds[1]);
    console::beep(speaker, 1000, 1);
    console::beep(speaker, 800, 1);
    EXPECT_EQ(drain(pipeEnds[0]), "\a\a");
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

}  // namespace
