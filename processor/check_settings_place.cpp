// Build step: fails, and removes the executable, unless its settings block
// sits at SETTINGS_OFFSET with the default values, where KARVSET will look.
#include <cstdio>
#include <cstring>

#include "processor/settings_block.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: check_settings_place EXECUTABLE\n");
        return 2;
    }
    const char* path = argv[1];
    karven::SettingsBlock found{};
    std::FILE* file = std::fopen(path, "rb");
    const bool read = file && std::fseek(file, karven::SETTINGS_OFFSET, SEEK_SET) == 0 &&
                      std::fread(&found, 1, sizeof found, file) == sizeof found;
    if (file) std::fclose(file);
    if (read && std::memcmp(&found, &karven::DEFAULT_SETTINGS, sizeof found) == 0) return 0;
    std::fprintf(stderr, "%s: the settings block is not at byte %ld; removing the file\n", path,
                 karven::SETTINGS_OFFSET);
    std::remove(path);
    return 1;
}
