// The shrink decoder on untrusted data: it stops at the member's size.
#include "fuzz/old_method_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz::checkDecoder(data, size, [](auto& in, auto& out, std::uint64_t length, std::uint8_t) {
        return archive::old_methods::unshrink(in, out, length);
    });
}
