#pragma once
// The scanner tests write ESC as "\e", so cases read like the files they
// come from.
#include <string>
#include <string_view>

namespace ansi_test {

inline std::string bytes(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'e') {
            out += '\x1b';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace ansi_test
