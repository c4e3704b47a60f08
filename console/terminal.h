#pragma once
// The controlling terminal as a mirror of the in-memory screen and as the
// keyboard. Drawing goes to /dev/tty, never to standard output, so a host
// that captures standard output sees only the result line. On Windows it is
// the process's console, through a screen buffer of the run's own.
#include <memory>
#include <string>
#include <vector>

#include "console/keys.h"
#include "console/render.h"
#include "console/screen.h"

namespace console {

class Terminal final : public KeySource {
public:
    enum class Input { Ignored, RawKeys };

    // Takes over the controlling terminal (alternate screen; raw key input when
    // asked) or returns nullptr when the process has none. The terminal's mode,
    // screen and cursor are given back by the destructor, at exit and on a
    // fatal signal, which then takes its normal effect. The cursor shows while
    // the terminal is taken only where the terminal says how the host had it.
    // KARVEN_CHARSET=CP437 draws the cells as CP437 bytes, for a caller's DOS
    // terminal behind the host; anything else, UTF-8.
    static std::unique_ptr<Terminal> takeOver(const Screen& screen, Input input);
    ~Terminal() override;
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Sends the cells that changed since the last flush, in one write.
    void flush();

    // Forgets what the terminal shows, after another program drew on it; the
    // cursor is read back from the terminal so output goes on where it left.
    void resumeAfterChild(Screen& screen);

    bool keyAvailable() override;
    KeyCode readKey() override;  // draws the screen first

    int descriptor() const noexcept { return fd_; }

private:
#ifdef _WIN32
    // The console's input, the screen buffer of our own that is active while
    // it is taken, and the host's, made active again at the end.
    Terminal(void* input, void* buffer, void* hostBuffer, int fd, const Screen& screen);
    void takeKeyEvents();

    void* input_;
    void* buffer_;
    void* hostBuffer_;
    int fd_;  // the buffer, for children's output
    const Screen& screen_;
    ScreenImage shown_{};
    bool shownValid_ = false;
    std::vector<KeyCode> keys_;  // read, not yet taken
#else
    Terminal(int fd, const Screen& screen, std::vector<std::uint8_t> typedAhead, bool answersPending);
    bool readMoreInput(int timeoutMilliseconds);
    void takeLateAnswers();
    void awaitLateAnswers();

    int fd_;
    const Screen& screen_;
    ShownState shown_{};
    TerminalSize size_{SCREEN_COLUMNS, SCREEN_ROWS};
    CellBytes cellBytes_;
    std::string output_;
    std::vector<std::uint8_t> pendingInput_;
    // A slow terminal answers the start-up questions, or a cursor report,
    // after their wait: the answers are taken out of the keys, or waited for
    // at the end, so that they never reach the host's shell as typed text.
    bool answersPending_;
    int cursorReportsOwed_ = 0;  // asked for after a child ran, not yet read
#endif
};

}  // namespace console
