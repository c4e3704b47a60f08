#pragma once
// A Windows program gets one command line, not words: the C runtime and
// CommandLineToArgvW split it back. Each word is written so that both give
// back exactly that word, whatever it holds (spaces, quotes, a trailing
// backslash); no shell ever reads the line.
#include <string>
#include <vector>

namespace karven {

// The program's path first (Windows paths hold no quote), then its words.
std::wstring windowsCommandLine(const std::wstring& program, const std::vector<std::wstring>& words);

}  // namespace karven
