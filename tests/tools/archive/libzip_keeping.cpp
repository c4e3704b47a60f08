// What libzip itself makes of a delete or an add when its source keeps the
// archive's bytes up to the first changed member (libzip's memory source
// does, when that wastes less of a fragment than it keeps: so the archive is
// given in small fragments): the reference the rewrite test holds karvzip to.
// Usage:
//     libzip_keeping IN OUT -d PATTERN
//     libzip_keeping IN OUT FILE
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dos_wildcard.h"

namespace {

bool change(zip_t* za, const std::vector<std::string>& call) {
    if (call[0] == "-d") {
        const zip_int64_t count = zip_get_num_entries(za, 0);
        for (zip_int64_t i = 0; i < count; ++i) {
            const char* name = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
            if (name != nullptr && karv::matchesDosWildcard(call[1], name) &&
                zip_delete(za, static_cast<zip_uint64_t>(i)) != 0)
                return false;
        }
        return true;
    }
    const std::string& path = call[0];
    FILE* input = std::fopen(path.c_str(), "rb");
    if (input == nullptr) return false;
    std::fseek(input, 0, SEEK_END);
    const long size = std::ftell(input);
    std::rewind(input);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* member = zip_source_filep_create(input, 0, -1, &error);
    const std::string name = path.substr(path.rfind('/') + 1);
    const zip_int64_t index = member != nullptr ? zip_file_add(za, name.c_str(), member, ZIP_FL_OVERWRITE) : -1;
    return index >= 0 && zip_set_file_compression(za, static_cast<zip_uint64_t>(index),
                                                  size == 0 ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 6) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    zip_error_t error;
    zip_error_init(&error);
    // Fragments libzip owns: it frees those it no longer shares.
    constexpr size_t FRAGMENT = 16;  // below any local header's offset but the first
    std::vector<zip_buffer_fragment_t> fragments;
    for (size_t at = 0; at < bytes.size(); at += FRAGMENT) {
        const size_t size = std::min(FRAGMENT, bytes.size() - at);
        auto* fragment = static_cast<zip_uint8_t*>(std::malloc(size));
        std::memcpy(fragment, bytes.data() + at, size);
        fragments.push_back({fragment, size});
    }
    zip_source_t* source = zip_source_buffer_fragment_create(fragments.data(), fragments.size(), 1, &error);
    zip_source_keep(source);
    zip_t* za = zip_open_from_source(source, 0, &error);
    if (za == nullptr || !change(za, std::vector<std::string>(argv + 3, argv + argc)) || zip_close(za) != 0) return 1;
    zip_stat_t st;
    if (zip_source_stat(source, &st) != 0 || zip_source_open(source) != 0) return 1;
    std::vector<char> out(st.size);
    if (zip_source_read(source, out.data(), out.size()) != static_cast<zip_int64_t>(out.size())) return 1;
    zip_source_close(source);
    zip_source_free(source);
    std::ofstream(argv[2], std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
    return 0;
}
