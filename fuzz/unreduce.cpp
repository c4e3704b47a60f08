// The reduce decoder on untrusted data, the settings byte choosing the factor.
#include "fuzz/old_method_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz::checkDecoder(data, size, [](auto& in, auto& out, std::uint64_t length, std::uint8_t settings) {
        return archive::old_methods::unreduce(in, out, length, (settings & 3) + 1);
    });
}
