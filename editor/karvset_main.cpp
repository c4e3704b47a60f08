// KARVSET: asks for the processor's executable, edits the settings block
// inside it on a full-screen menu, and writes it back in place on request.
// Every way out ends with status 1.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/console.h"
#include "editor/settings_editor.h"

namespace {

constexpr int EXIT_STATUS = 1;
constexpr const char* DEFAULT_FILE_NAME = "KARVEN.EXE";
constexpr const char* PROMPT = "Enter config file name [KARVEN.EXE] : ";
constexpr std::size_t NAME_BUFFER_SIZE = 80;  // 79 characters and the zero byte

[[noreturn]] void leave() {
    std::fflush(stdout);
    std::exit(EXIT_STATUS);
}

[[noreturn]] void refuse(const char* reason) {
    std::fprintf(stderr, "KARVSET.EXE: %s\n", reason);
    leave();
}

// One line of standard input; an empty line, or none, names the default.
// Names are never cut: a cut name would name another file.
std::string readFileName() {
    std::fflush(stdout);
    std::string line;
    // One character more than fits is kept, so that a carriage return behind
    // 79 characters is still told from an 80th character; the rest is read
    // only to reach the end of the line.
    for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
        if (line.size() < NAME_BUFFER_SIZE) line.push_back(static_cast<char>(c));
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() >= NAME_BUFFER_SIZE) refuse("the file name is longer than 79 characters; nothing was done");
    if (line.find('\0') != std::string::npos) refuse("the file name holds a zero byte; nothing was done");
    return line.empty() ? DEFAULT_FILE_NAME : line;
}

// What was left undone when a file is refused, for its message.
void reportFileFailure(karvset::BlockFileStatus status, const std::string& fileName, const char* undone) {
    switch (status) {
    case karvset::BlockFileStatus::Done:
        return;
    case karvset::BlockFileStatus::CannotOpen:
        std::printf("\nUnable to open output file\n");
        leave();
    case karvset::BlockFileStatus::NoBlock:
        std::fprintf(stderr, "KARVSET.EXE: %s does not hold KARVEN's settings (no \"%.*s\" at byte %ld); %s\n",
                     fileName.c_str(), static_cast<int>(karvset::BLOCK_TAG.size()), karvset::BLOCK_TAG.data(),
                     karven::SETTINGS_OFFSET, undone);
        leave();
    case karvset::BlockFileStatus::TooShort:
        std::fprintf(stderr, "KARVSET.EXE: %s is too short to hold the settings; %s\n", fileName.c_str(), undone);
        leave();
    case karvset::BlockFileStatus::ReadOrWriteFailed:
        std::fprintf(stderr, "KARVSET.EXE: reading or writing %s failed\n", fileName.c_str());
        leave();
    }
}

// Light grey on black over the whole screen, then the host's screen back.
void leaveMenuScreen() {
    console::Screen& screen = console::screen();
    screen.setForeground(7);
    screen.setBackground(0);
    screen.clearWindow();
    console::detachTerminal();
}

}  // namespace

int main() {
    karvset::SettingsBlock block = karven::DEFAULT_SETTINGS;

    std::printf("\n%s", PROMPT);
    const std::string fileName = readFileName();
    reportFileFailure(karvset::loadBlock(fileName.c_str(), block), fileName, "nothing was read");

    if (!console::attachTerminal(console::Terminal::Input::RawKeys)) {
        refuse("the settings menu needs a terminal, and there is none");
    }
    const karvset::ConsoleDevices devices{console::screen(), *console::terminal(), console::speaker()};
    const karvset::MenuAction choice = karvset::runMenu(block, devices);
    leaveMenuScreen();
    if (choice == karvset::MenuAction::SaveAndExit) {
        std::printf("%s", PROMPT);
        const std::string saveName = readFileName();
        reportFileFailure(karvset::saveBlock(saveName.c_str(), block), saveName, "nothing was written");
    }
    leave();
}
