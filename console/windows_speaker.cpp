// The speaker of a Windows console: Beep sounds for as long as the tone is
// waited on, which is how the callers time their tones.
#include <windows.h>

#include "console/speaker.h"

namespace console {

void TerminalSpeaker::tone(int hertz) {
    sounding_ = fd_ >= 0 && hertz >= 37 && hertz <= 32767;  // what Beep accepts
    hertz_ = hertz;
}

void TerminalSpeaker::wait(int milliseconds) {
    if (milliseconds <= 0) return;
    if (!sounding_ || !Beep(static_cast<DWORD>(hertz_), static_cast<DWORD>(milliseconds)))
        Sleep(static_cast<DWORD>(milliseconds));
}

void TerminalSpeaker::silence() { sounding_ = false; }

}  // namespace console
