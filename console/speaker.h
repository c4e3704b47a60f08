#pragma once
// The PC speaker: a tone on a Linux virtual console where the kernel allows
// it, otherwise the terminal bell once per beep; Beep on Windows; silent with
// no terminal.
namespace console {

class Speaker {
public:
    virtual ~Speaker() = default;
    virtual void tone(int hertz) = 0;
    virtual void wait(int milliseconds) = 0;
    virtual void silence() = 0;
};

inline void beep(Speaker& speaker, int hertz, int milliseconds) {
    speaker.tone(hertz);
    speaker.wait(milliseconds);
    speaker.silence();
}

class TerminalSpeaker final : public Speaker {
public:
    explicit TerminalSpeaker(int terminalDescriptor) noexcept : fd_(terminalDescriptor) {}
    void tone(int hertz) override;
    void wait(int milliseconds) override;
    void silence() override;

private:
    int fd_;  // -1: no terminal
    bool sounding_ = false;
#ifdef _WIN32
    int hertz_ = 0;  // Beep takes the tone and its length at once
#endif
};

}  // namespace console
