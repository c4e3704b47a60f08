// Writes the words its C runtime split its command line into, a line each,
// every character as four hex digits.
#include <cstdio>

int wmain(int argc, wchar_t** argv) {
    for (int i = 0; i < argc; ++i) {
        for (const wchar_t* c = argv[i]; *c != 0; ++c) std::printf("%04x", static_cast<unsigned>(*c));
        std::printf("\n");
    }
    return 0;
}
