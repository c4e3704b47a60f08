#pragma once
// A keyboard that types a script and a speaker that writes down its beeps,
// so the editor runs on a plain Screen with no terminal.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "console/keys.h"
#include "console/screen.h"
#include "console/speaker.h"
#include "editor/line_field.h"

namespace karvset::testing {

class ScriptedKeys final : public console::KeySource {
public:
    // Called with the screen as it stands each time a key is read.
    std::function<void(const console::Screen&)> onRead;

    explicit ScriptedKeys(const console::Screen& screen) : screen_(screen) {}

    void type(std::initializer_list<console::KeyCode> keys) { keys_.insert(keys_.end(), keys); }
    void type(std::string_view text) {
        for (char c : text) keys_.push_back(static_cast<std::uint8_t>(c));
    }
    void repeat(console::KeyCode key, int times) { keys_.insert(keys_.end(), static_cast<std::size_t>(times), key); }
    bool allRead() const { return next_ == keys_.size(); }

    bool keyAvailable() override { return next_ < keys_.size(); }
    console::KeyCode readKey() override {
        if (onRead) onRead(screen_);
        if (next_ < keys_.size()) return keys_[next_++];
        ADD_FAILURE() << "the editor read more keys than the script holds";
        throw std::runtime_error("script exhausted");
    }

private:
    const console::Screen& screen_;
    std::vector<console::KeyCode> keys_;
    std::size_t next_ = 0;
};

// Every tone must be a whole beep: tone, wait, silence.
class RecordingSpeaker final : public console::Speaker {
public:
    struct Beep {
        int hertz;
        int milliseconds;
        friend bool operator==(const Beep&, const Beep&) = default;
    };
    std::vector<Beep> beeps;

    void tone(int hertz) override {
        EXPECT_FALSE(sounding_) << "a tone started while another sounded";
        beeps.push_back({hertz, 0});
        sounding_ = true;
    }
    void wait(int milliseconds) override {
        ASSERT_TRUE(sounding_) << "a wait with no tone";
        beeps.back().milliseconds += milliseconds;
    }
    void silence() override {
        EXPECT_TRUE(sounding_) << "silence with no tone";
        sounding_ = false;
    }
    std::vector<int> tones() const {
        EXPECT_FALSE(sounding_) << "the last tone was never silenced";
        std::vector<int> hertz;
        for (const Beep& b : beeps) {
            EXPECT_EQ(b.milliseconds, TONE_MILLISECONDS);
            hertz.push_back(b.hertz);
        }
        return hertz;
    }

private:
    bool sounding_ = false;
};

// A screen, its keyboard and speaker, together.
struct FakeConsole {
    console::Screen screen;
    ScriptedKeys keys{screen};
    RecordingSpeaker speaker;
    ConsoleDevices devices() { return {screen, keys, speaker}; }
};

// The characters of a screen row between two columns, inclusive.
inline std::string rowText(const console::Screen& screen, int row, int left = 1, int right = console::SCREEN_COLUMNS) {
    std::string text;
    for (int column = left; column <= right; ++column)
        text.push_back(static_cast<char>(screen.cellAt(column, row).character));
    return text;
}

}  // namespace karvset::testing
