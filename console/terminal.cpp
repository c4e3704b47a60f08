#include "console/terminal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "console/replies.h"
#include "write_all.h"

namespace console {

namespace {

constexpr char ENTER_SEQUENCE[] = "\x1b[?1049h\x1b[0m\x1b[H\x1b[2J";
constexpr char SHOW_CURSOR[] = "\x1b[?25h";
// The cursor is given back as the host had it. When the terminal would not
// say how that was, it is never touched, so it stays as it was all along.
constexpr char LEAVE_SEQUENCE[] = "\x1b[0m\x1b[?1049l";
constexpr char LEAVE_SHOWING_CURSOR[] = "\x1b[0m\x1b[?25h\x1b[?1049l";
constexpr char LEAVE_HIDING_CURSOR[] = "\x1b[0m\x1b[?25l\x1b[?1049l";
constexpr int ESCAPE_WAIT_MILLISECONDS = 50;
constexpr int CURSOR_REPORT_WAIT_MILLISECONDS = 200;
constexpr int QUERY_REPLY_WAIT_MILLISECONDS = 200;
constexpr auto LATE_ANSWER_WAIT = std::chrono::milliseconds(500);
constexpr std::size_t MAX_QUERY_INPUT = 256;  // keys typed meanwhile included
constexpr int FATAL_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGABRT, SIGSEGV, SIGBUS, SIGFPE};

// What must be undone, kept where a signal handler can reach it.
struct GiveBack {
    int fd = -1;
    termios savedMode{};
    volatile std::sig_atomic_t hostCursor = static_cast<int>(CursorVisibility::Unknown);
    volatile std::sig_atomic_t pending = 0;
};
GiveBack giveBack;

template <std::size_t N>
void writeText(int fd, const char (&text)[N]) noexcept {
    karv::writeAll(fd, text, N - 1);
}

void giveBackNow() noexcept {
    if (!giveBack.pending) return;
    giveBack.pending = 0;
    switch (static_cast<CursorVisibility>(giveBack.hostCursor)) {
    case CursorVisibility::Unknown:
        writeText(giveBack.fd, LEAVE_SEQUENCE);
        break;
    case CursorVisibility::Shown:
        writeText(giveBack.fd, LEAVE_SHOWING_CURSOR);
        break;
    case CursorVisibility::Hidden:
        writeText(giveBack.fd, LEAVE_HIDING_CURSOR);
        break;
    }
    ::tcsetattr(giveBack.fd, TCSANOW, &giveBack.savedMode);
}

void onFatalSignal(int signalNumber) {
    const int savedErrno = errno;
    giveBackNow();
    errno = savedErrno;
    // SA_RESETHAND put the default action back: the signal, still blocked
    // here, takes its normal effect as soon as the handler returns.
    ::raise(signalNumber);
}

void installGiveBackHandlers() noexcept {
    static bool installed = false;
    if (installed) return;
    installed = true;
    std::atexit(giveBackNow);
    for (int signalNumber : FATAL_SIGNALS) {
        struct sigaction previous {};
        ::sigaction(signalNumber, nullptr, &previous);
        if (previous.sa_handler == SIG_IGN) continue;  // the host asked for it to be ignored
        struct sigaction action {};
        action.sa_handler = onFatalSignal;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        ::sigaction(signalNumber, &action, nullptr);
    }
}

TerminalSize querySize(int fd) noexcept {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
        return {SCREEN_COLUMNS, SCREEN_ROWS};
    }
    return {size.ws_col, size.ws_row};
}

termios modeFor(const termios& original, Terminal::Input input) noexcept {
    termios mode = original;
    // Typed keys must not echo onto the frame; signals still work.
    mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN));
    if (input == Terminal::Input::RawKeys) {
        mode.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR | IGNCR | ISTRIP));
    }
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    return mode;
}

bool waitReadable(int fd, int timeoutMilliseconds) noexcept {
    pollfd poller{fd, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&poller, 1, timeoutMilliseconds);
        if (ready >= 0) return ready > 0;
        if (errno != EINTR) return false;
    }
}

// Not every terminal can say whether the cursor shows (tmux and the Linux
// console cannot); those that can answer at once, and all of them answer the
// device attributes asked behind, so only a mute terminal costs the wait.
QueryReplies askCursorVisibility(int fd) {
    writeText(fd, CURSOR_QUERY);
    std::vector<std::uint8_t> input;
    QueryReplies replies = scanQueryReplies(input);
    std::uint8_t buffer[64];
    while (!replies.complete && input.size() < MAX_QUERY_INPUT && waitReadable(fd, QUERY_REPLY_WAIT_MILLISECONDS)) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        input.insert(input.end(), buffer, buffer + count);
        replies = scanQueryReplies(input);
    }
    return replies;
}

CellBytes cellBytesWanted() {
    const char* charset = std::getenv("KARVEN_CHARSET");
    return charset != nullptr && ::strcasecmp(charset, "CP437") == 0 ? CellBytes::Cp437 : CellBytes::Utf8;
}

}  // namespace

std::unique_ptr<Terminal> Terminal::takeOver(const Screen& screen, Input input) {
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    termios original{};
    // A process in the background of its terminal would be stopped by
    // drawing on it: it runs as if it had none.
    if (::tcgetpgrp(fd) != ::getpgrp() || ::tcgetattr(fd, &original) != 0) {
        ::close(fd);
        return nullptr;
    }
    installGiveBackHandlers();
    giveBack.fd = fd;
    giveBack.savedMode = original;
    const termios mode = modeFor(original, input);
    giveBack.hostCursor = static_cast<int>(CursorVisibility::Unknown);
    ::tcsetattr(fd, TCSADRAIN, &mode);
    giveBack.pending = 1;
    // Asked with echo off, so the answers are not drawn.
    QueryReplies replies = askCursorVisibility(fd);
    giveBack.hostCursor = static_cast<int>(replies.cursor);
    writeText(fd, ENTER_SEQUENCE);
    if (replies.cursor != CursorVisibility::Unknown) writeText(fd, SHOW_CURSOR);
    return std::unique_ptr<Terminal>(new Terminal(fd, screen, std::move(replies.typed), !replies.complete));
}

Terminal::Terminal(int fd, const Screen& screen, std::vector<std::uint8_t> typedAhead, bool answersPending)
    : fd_(fd),
      screen_(screen),
      size_(querySize(fd)),
      cellBytes_(cellBytesWanted()),
      pendingInput_(std::move(typedAhead)),
      answersPending_(answersPending) {}

Terminal::~Terminal() {
    awaitLateAnswers();
    giveBackNow();
    ::close(fd_);
    giveBack.fd = -1;
}

void Terminal::flush() {
    output_.clear();
    renderChanges(shown_, screen_.cells(), {screen_.cursorScreenColumn(), screen_.cursorScreenRow()}, size_, output_,
                  cellBytes_);
    // The console never fails: a lost terminal just shows nothing.
    if (!output_.empty()) karv::writeAll(fd_, output_.data(), output_.size());
}

void Terminal::resumeAfterChild(Screen& screen) {
    shown_.valid = false;
    static constexpr char CURSOR_REPORT_REQUEST[] = "\x1b[6n";
    karv::writeAll(fd_, CURSOR_REPORT_REQUEST, sizeof CURSOR_REPORT_REQUEST - 1);
    ++cursorReportsOwed_;
    // Reports a slow terminal sent too late for an earlier request come first.
    std::string reply;
    char byte = 0;
    while (cursorReportsOwed_ > 0 && reply.size() < 32 && waitReadable(fd_, CURSOR_REPORT_WAIT_MILLISECONDS) &&
           ::read(fd_, &byte, 1) == 1) {
        reply.push_back(byte);
        if (byte != 'R') continue;
        if (--cursorReportsOwed_ > 0) reply.clear();
    }
    if (cursorReportsOwed_ > 0) return;
    int row = 0;
    int column = 0;
    const std::size_t start = reply.rfind("\x1b[");
    if (start == std::string::npos || std::sscanf(reply.c_str() + start, "\x1b[%d;%dR", &row, &column) != 2) return;
    const Window window = screen.window();
    screen.moveTo(column - window.left + 1, row - window.top + 1);
    // The child's cells are unknown: keep them, and send only what changes.
    shown_.cells = screen.cells();
    shown_.cursor = {column, row};
    shown_.valid = true;
}

bool Terminal::readMoreInput(int timeoutMilliseconds) {
    pollfd poller{fd_, POLLIN, 0};
    const int ready = ::poll(&poller, 1, timeoutMilliseconds);
    if (ready == 0) return false;
    if (ready < 0 && errno == EINTR) return true;
    std::uint8_t buffer[64];
    const ssize_t count = ready < 0 ? -1 : ::read(fd_, buffer, sizeof buffer);
    if (count > 0) {
        pendingInput_.insert(pendingInput_.end(), buffer, buffer + count);
        takeLateAnswers();
        return true;
    }
    if (count < 0 && errno == EINTR) return true;
    // The terminal is gone: nobody is left to type, so end as a hang-up does,
    // even where the host ignores that signal.
    ::raise(SIGHUP);
    giveBackNow();
    std::exit(EXIT_FAILURE);
}

void Terminal::takeLateAnswers() {
    if (!answersPending_) return;
    QueryReplies replies = scanQueryReplies(pendingInput_);
    if (!replies.complete) return;
    answersPending_ = false;
    pendingInput_ = std::move(replies.typed);
}

// Keys typed for the host meanwhile go with the answers: they cannot be
// told apart from a reply still on its way.
void Terminal::awaitLateAnswers() {
    const auto deadline = std::chrono::steady_clock::now() + LATE_ANSWER_WAIT;
    while ((answersPending_ || cursorReportsOwed_ > 0) && pendingInput_.size() < MAX_QUERY_INPUT) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !waitReadable(fd_, static_cast<int>(left.count()))) return;
        std::uint8_t buffer[64];
        const ssize_t count = ::read(fd_, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return;
        pendingInput_.insert(pendingInput_.end(), buffer, buffer + count);
        takeLateAnswers();
        cursorReportsOwed_ =
            std::max(0, cursorReportsOwed_ - static_cast<int>(std::count(buffer, buffer + count, 'R')));
    }
}

bool Terminal::keyAvailable() {
    if (!pendingInput_.empty()) return true;
    return waitReadable(fd_, 0);
}

KeyCode Terminal::readKey() {
    flush();
    for (;;) {
        const bool waitingForRest = !pendingInput_.empty();
        const DecodedKey decoded = decodeKey(pendingInput_, false);
        if (decoded.status != DecodeStatus::NeedMore) {
            pendingInput_.erase(pendingInput_.begin(), pendingInput_.begin() + static_cast<long>(decoded.consumed));
            if (decoded.status == DecodeStatus::Key) return decoded.key;
            continue;
        }
        if (readMoreInput(waitingForRest ? ESCAPE_WAIT_MILLISECONDS : -1)) continue;
        const DecodedKey final = decodeKey(pendingInput_, true);
        pendingInput_.erase(pendingInput_.begin(), pendingInput_.begin() + static_cast<long>(final.consumed));
        if (final.status == DecodeStatus::Key) return final.key;
    }
}

}  // namespace console
