// The implode decoder on untrusted data, the settings byte holding the
// member's general-purpose bits 1 (8 KiB dictionary) and 2 (literal tree).
#include "fuzz/old_method_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz::checkDecoder(data, size, [](auto& in, auto& out, std::uint64_t length, std::uint8_t settings) {
        const archive::old_methods::ImplodeSettings chosen{(settings & 2) != 0, (settings & 4) != 0};
        return archive::old_methods::explode(in, out, length, chosen);
    });
}
