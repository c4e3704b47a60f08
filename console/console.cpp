#include "console/console.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>

namespace console {

namespace {

std::unique_ptr<Terminal>& attachedTerminal() noexcept {
    static std::unique_ptr<Terminal> attached;
    return attached;
}

bool& terminalRefused() noexcept {
    static bool refused = false;
    return refused;
}

TerminalSpeaker& currentSpeaker() noexcept {
    static TerminalSpeaker theSpeaker(-1);
    return theSpeaker;
}

}  // namespace

Screen& screen() noexcept {
    static Screen theScreen;
    return theScreen;
}

bool attachTerminal(Terminal::Input input) {
    auto& attached = attachedTerminal();
    if (!attached && !terminalRefused()) attached = Terminal::takeOver(screen(), input);
    if (attached) currentSpeaker() = TerminalSpeaker(attached->descriptor());
    return attached != nullptr;
}

void refuseTerminal() noexcept { terminalRefused() = true; }

void detachTerminal() {
    currentSpeaker() = TerminalSpeaker(-1);
    attachedTerminal().reset();
}

Terminal* terminal() noexcept { return attachedTerminal().get(); }

void flush() {
    if (Terminal* t = terminal()) t->flush();
}

void printArguments(Screen& screen, const char* format, std::va_list arguments) {
    char shortText[256];
    std::va_list copy;
    va_copy(copy, arguments);
    const int length = std::vsnprintf(shortText, sizeof shortText, format, copy);
    va_end(copy);
    if (length < 0) return;
    if (static_cast<std::size_t>(length) < sizeof shortText) {
        screen.print({shortText, static_cast<std::size_t>(length)});
        return;
    }
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, arguments);
    text.pop_back();
    screen.print(text);
}

Speaker& speaker() { return currentSpeaker(); }

MouseDriver& mouse() noexcept {
    static MouseDriver theMouse;
    return theMouse;
}

}  // namespace console
