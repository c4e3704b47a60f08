// The console of a Windows process as the PC's text screen: a screen buffer
// of our own, 80 x 25, made active while the console is taken, so that the
// host's buffer, cells, cursor and all, is given back untouched.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <array>
#include <cstdlib>
#include <utility>

#include "console/terminal.h"
#include "cp437.h"

namespace console {

namespace {

constexpr COORD SCREEN_SIZE{SCREEN_COLUMNS, SCREEN_ROWS};
constexpr DWORD SHARED = FILE_SHARE_READ | FILE_SHARE_WRITE;

// What must be undone, where the Ctrl-C handler and atexit can reach it.
struct GiveBack {
    HANDLE input = INVALID_HANDLE_VALUE;
    HANDLE hostBuffer = INVALID_HANDLE_VALUE;
    DWORD inputMode = 0;
    volatile LONG pending = 0;
};
GiveBack giveBack;

void giveBackNow() noexcept {
    if (InterlockedExchange(&giveBack.pending, 0) == 0) return;
    SetConsoleActiveScreenBuffer(giveBack.hostBuffer);
    SetConsoleMode(giveBack.input, giveBack.inputMode);
}

// Ctrl-C and closing the window end the process as they would anyway, with
// the host's screen back first.
BOOL WINAPI onConsoleEvent(DWORD) {
    giveBackNow();
    return FALSE;
}

void installGiveBackHandlers() noexcept {
    static bool installed = false;
    if (installed) return;
    installed = true;
    std::atexit(giveBackNow);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

HANDLE openConsole(const wchar_t* name) noexcept {
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, SHARED, nullptr, OPEN_EXISTING, 0, nullptr);
}

// A buffer is at least as large as the window that shows it: the window
// shrinks to 80 x 25 first.
void sizeTo80By25(HANDLE buffer) noexcept {
    const SMALL_RECT window{0, 0, SCREEN_COLUMNS - 1, SCREEN_ROWS - 1};
    SetConsoleWindowInfo(buffer, TRUE, &window);
    SetConsoleScreenBufferSize(buffer, SCREEN_SIZE);
    SetConsoleWindowInfo(buffer, TRUE, &window);
}

// A descriptor of its own for the buffer, for the programs started meanwhile.
int descriptorOf(HANDLE buffer) noexcept {
    HANDLE copy = INVALID_HANDLE_VALUE;
    const HANDLE self = GetCurrentProcess();
    if (!DuplicateHandle(self, buffer, self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) return -1;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(copy), _O_WRONLY | _O_BINARY);
    if (fd < 0) CloseHandle(copy);
    return fd;
}

std::uint8_t cp437Of(WCHAR character) noexcept {
    if (character < 0x20 || character == 0x7F) return static_cast<std::uint8_t>(character);
    return unicodeToCp437(character).value_or('?');
}

ConsoleKeyEvent eventOf(const KEY_EVENT_RECORD& key) noexcept {
    const DWORD held = key.dwControlKeyState;
    return {static_cast<std::uint8_t>(key.wVirtualScanCode), cp437Of(key.uChar.UnicodeChar),
            (held & SHIFT_PRESSED) != 0, (held & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0,
            (held & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0};
}

}  // namespace

std::unique_ptr<Terminal> Terminal::takeOver(const Screen& screen, Input input) {
    // The console itself, as /dev/tty: standard handles may be redirected.
    const HANDLE in = openConsole(L"CONIN$");
    const HANDLE host = openConsole(L"CONOUT$");
    const HANDLE buffer = in == INVALID_HANDLE_VALUE || host == INVALID_HANDLE_VALUE
                              ? INVALID_HANDLE_VALUE
                              : CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, SHARED, nullptr,
                                                          CONSOLE_TEXTMODE_BUFFER, nullptr);
    DWORD mode = 0;
    if (buffer == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &mode)) {
        for (const HANDLE handle : {in, host, buffer})
            if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
        return nullptr;
    }
    sizeTo80By25(buffer);
    giveBack.input = in;
    giveBack.hostBuffer = host;
    giveBack.inputMode = mode;
    installGiveBackHandlers();
    // Keys one at a time, unechoed; Ctrl-C still ends the process.
    if (input == Input::RawKeys) SetConsoleMode(in, ENABLE_PROCESSED_INPUT);
    SetConsoleActiveScreenBuffer(buffer);
    giveBack.pending = 1;
    std::unique_ptr<Terminal> terminal(new Terminal(in, buffer, host, descriptorOf(buffer), screen));
    terminal->flush();
    return terminal;
}

Terminal::Terminal(void* input, void* buffer, void* hostBuffer, int fd, const Screen& screen)
    : input_(input), buffer_(buffer), hostBuffer_(hostBuffer), fd_(fd), screen_(screen) {}

Terminal::~Terminal() {
    giveBackNow();
    if (fd_ >= 0) _close(fd_);
    CloseHandle(buffer_);
    CloseHandle(hostBuffer_);
    CloseHandle(input_);
}

void Terminal::flush() {
    const ScreenImage& cells = screen_.cells();
    if (!shownValid_ || cells != shown_) {
        std::array<CHAR_INFO, SCREEN_COLUMNS * SCREEN_ROWS> out;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            out[i].Char.UnicodeChar = static_cast<WCHAR>(CP437_TO_UNICODE[cells[i].character]);
            // The console's attribute bits are the PC's, blink as bright background.
            out[i].Attributes = cells[i].attribute;
        }
        SMALL_RECT area{0, 0, SCREEN_COLUMNS - 1, SCREEN_ROWS - 1};
        WriteConsoleOutputW(buffer_, out.data(), SCREEN_SIZE, COORD{0, 0}, &area);
        shown_ = cells;
        shownValid_ = true;
    }
    SetConsoleCursorPosition(buffer_, COORD{static_cast<SHORT>(screen_.cursorScreenColumn() - 1),
                                            static_cast<SHORT>(screen_.cursorScreenRow() - 1)});
}

// A child wrote on our buffer: what it left is read back, so the screen
// holds exactly what shows.
void Terminal::resumeAfterChild(Screen& screen) {
    std::array<CHAR_INFO, SCREEN_COLUMNS * SCREEN_ROWS> shown;
    SMALL_RECT area{0, 0, SCREEN_COLUMNS - 1, SCREEN_ROWS - 1};
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!ReadConsoleOutputW(buffer_, shown.data(), SCREEN_SIZE, COORD{0, 0}, &area) ||
        !GetConsoleScreenBufferInfo(buffer_, &info)) {
        shownValid_ = false;
        return;
    }
    std::array<Cell, SCREEN_COLUMNS * SCREEN_ROWS> cells;
    for (std::size_t i = 0; i < cells.size(); ++i)
        cells[i] = {cp437Of(shown[i].Char.UnicodeChar), static_cast<std::uint8_t>(shown[i].Attributes)};
    screen.putScreen(1, 1, SCREEN_COLUMNS, SCREEN_ROWS, cells);
    const Window window = screen.window();
    screen.moveTo(info.dwCursorPosition.X + 1 - window.left + 1, info.dwCursorPosition.Y + 1 - window.top + 1);
    shown_ = screen.cells();
    shownValid_ = true;
}

// Key-downs only, each as often as it repeats; other events are dropped.
void Terminal::takeKeyEvents() {
    std::array<INPUT_RECORD, 64> records;
    DWORD got = 0;
    // The console is gone: nobody is left to type, so end as a hang-up does.
    if (!ReadConsoleInputW(input_, records.data(), static_cast<DWORD>(records.size()), &got)) {
        giveBackNow();
        std::exit(EXIT_FAILURE);
    }
    for (DWORD i = 0; i < got; ++i) {
        if (records[i].EventType != KEY_EVENT || !records[i].Event.KeyEvent.bKeyDown) continue;
        const KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
        if (const std::optional<KeyCode> code = biosKeyOf(eventOf(key)))
            keys_.insert(keys_.end(), key.wRepeatCount == 0 ? 1 : key.wRepeatCount, *code);
    }
}

bool Terminal::keyAvailable() {
    DWORD waiting = 0;
    while (keys_.empty() && GetNumberOfConsoleInputEvents(input_, &waiting) && waiting > 0) takeKeyEvents();
    return !keys_.empty();
}

KeyCode Terminal::readKey() {
    flush();
    while (keys_.empty()) takeKeyEvents();
    const KeyCode key = keys_.front();
    keys_.erase(keys_.begin());
    return key;
}

}  // namespace console
