// Test tool: rewrites fields of the settings block in a copy of KARVEN.EXE,
// the way KARVSET would, without a terminal.
//   patch_settings FILE field=value ...   (text fields take text, flags a number)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "processor/settings_block.h"

namespace {

using karven::SettingsBlock;

template <std::size_t N>
bool setText(karven::TextField<N>& field, std::string_view value) {
    if (value.size() >= N) return false;
    std::memset(field.bytes, 0, N);
    std::memcpy(field.bytes, value.data(), value.size());
    return true;
}

bool setField(SettingsBlock& block, std::string_view name, std::string_view value) {
    const auto number = [&] { return static_cast<std::int16_t>(std::strtol(std::string(value).c_str(), nullptr, 0)); };
    // A list of fields, one macro each: laid out by hand.
    // clang-format off
#define TEXT(f) \
    if (name == #f) return setText(block.f, value);
#define FLAG(f)                \
    if (name == #f) {          \
        block.f.set(number()); \
        return true;           \
    }
    TEXT(tag) TEXT(zipPath) TEXT(unzipPath) TEXT(cleanListName) TEXT(commentFileName) TEXT(zeroFileName)
    TEXT(adFileName) FLAG(deleteBad) FLAG(commentZips) FLAG(cleanZips) FLAG(testIntegrity) FLAG(addZeroFile)
    FLAG(addAdFile) FLAG(testAnsi) FLAG(deleteInfected) FLAG(testViruses)
#undef TEXT
#undef FLAG
    return false;
    // clang-format on
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: patch_settings FILE field=value ...\n");
        return 2;
    }
    std::FILE* file = std::fopen(argv[1], "rb+");
    SettingsBlock block{};
    if (!file || std::fseek(file, karven::SETTINGS_OFFSET, SEEK_SET) != 0 ||
        std::fread(&block, 1, sizeof block, file) != sizeof block) {
        std::fprintf(stderr, "patch_settings: cannot read the block of %s\n", argv[1]);
        return 1;
    }
    for (int i = 2; i < argc; ++i) {
        const std::string_view assignment = argv[i];
        const auto equals = assignment.find('=');
        if (equals == std::string_view::npos ||
            !setField(block, assignment.substr(0, equals), assignment.substr(equals + 1))) {
            std::fprintf(stderr, "patch_settings: bad assignment %s\n", argv[i]);
            return 2;
        }
    }
    const bool written = std::fseek(file, karven::SETTINGS_OFFSET, SEEK_SET) == 0 &&
                         std::fwrite(&block, 1, sizeof block, file) == sizeof block;
    return std::fclose(file) == 0 && written ? 0 : 1;
}
