// KARVSET: asks for the processor's executable, edits the settings block
// inside it on a full-screen menu, and writes it back in place on request.
// Every way out of the menu ends with status 1. Scripts use --show and --set
// instead, which end with 0 on success and 1 on any refusal.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "editor/settings_editor.h"
#include "editor/settings_script.h"
#include "program_info.h"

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
    const int error = errno;
    switch (status) {
    case karvset::BlockFileStatus::Done:
        return;
    case karvset::BlockFileStatus::CannotOpen:
        // Why, before the message, which is the last thing printed.
        std::fprintf(stderr, "KARVSET.EXE: cannot open %s for reading and writing: %s\n", fileName.c_str(),
                     std::strerror(error));
        std::printf("\nUnable to open output file");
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

// KARVSET.EXE --show [FILE], KARVSET.EXE --set NAME=VALUE... [FILE]: the
// block is read and written with the menu's own checks, and only its bytes.
int runScripted(std::span<const std::string_view> words) {
    const bool setting = words.front() == "--set";
    std::vector<std::string_view> assignments(words.begin() + 1, words.end());
    std::string fileName = DEFAULT_FILE_NAME;
    if (!assignments.empty() && assignments.back().find('=') == std::string_view::npos) {
        fileName = std::string(assignments.back());
        assignments.pop_back();
    }
    if (setting == assignments.empty()) {
        std::fputs("usage: KARVSET.EXE --show [FILE] | --set NAME=VALUE... [FILE]\n", stderr);
        return EXIT_STATUS;
    }
    karvset::SettingsBlock block = karven::DEFAULT_SETTINGS;
    reportFileFailure(karvset::loadBlock(fileName.c_str(), block), fileName, "nothing was read");
    if (!setting) {
        std::fputs(karvset::showSettings(block).c_str(), stdout);
        return 0;
    }
    if (const auto refused = karvset::applySettings(assignments, block)) {
        std::fprintf(stderr, "KARVSET.EXE: %s; nothing was written\n", refused->c_str());
        return EXIT_STATUS;
    }
    reportFileFailure(karvset::saveBlock(fileName.c_str(), block), fileName, "nothing was written");
    return 0;
}

constexpr const char* HELP =
    "KARVSET.EXE edits the settings kept inside a KARVEN.EXE: on a full-screen menu,\n"
    "after asking for the file's name (Enter takes KARVEN.EXE in this folder), or\n"
    "from a script with --show and --set.\n"
    "usage: KARVSET.EXE\n"
    "       KARVSET.EXE --show [FILE] | --set NAME=VALUE... [FILE]\n"
    "       KARVSET.EXE --help | --version\n";

}  // namespace

int main(int argc, char** argv) {
    if (karv::answeredInfoCall(argc, argv, "KARVSET.EXE", HELP)) return 0;
    const std::vector<std::string_view> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (!words.empty() && (words.front() == "--show" || words.front() == "--set")) {
        const int status = runScripted(words);
        std::fflush(stdout);
        return status;
    }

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
