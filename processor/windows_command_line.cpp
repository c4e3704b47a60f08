#include "processor/windows_command_line.h"

namespace karven {

namespace {

bool needsQuotes(const std::wstring& word) noexcept {
    return word.empty() || word.find_first_of(L" \t\n\v\"") != std::wstring::npos;
}

// Backslashes are plain but before a quote, where each pair is one: those
// before a quote of the word, and before the closing quote, are doubled.
void appendQuoted(std::wstring& line, const std::wstring& word) {
    if (!needsQuotes(word)) {
        line += word;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t character : word) {
        if (character == L'\\') {
            ++backslashes;
            continue;
        }
        const std::size_t written = character == L'"' ? 2 * backslashes + 1 : backslashes;
        line.append(written, L'\\');
        line += character;
        backslashes = 0;
    }
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

}  // namespace

std::wstring windowsCommandLine(const std::wstring& program, const std::vector<std::wstring>& words) {
    // The first word ends at the next quote or blank, with no escapes at all.
    std::wstring line = program.find_first_of(L" \t") == std::wstring::npos ? program : L'"' + program + L'"';
    for (const std::wstring& word : words) {
        line += L' ';
        appendQuoted(line, word);
    }
    return line;
}

}  // namespace karven
