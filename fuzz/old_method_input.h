#pragma once
// What the old methods' fuzz targets share: an input is two bytes of the
// member's size (little-endian, 14 bits: past both windows, yet quick), a
// byte of settings and the compressed data; the decoder must stop at that
// size, and reach it when it reports success.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/fuzz_require.h"
#include "old_methods.h"

namespace fuzz {

class SpanInput final : public archive::old_methods::ByteInput {
public:
    explicit SpanInput(std::span<const std::uint8_t> data) : data_(data) {}
    std::size_t read(std::span<std::uint8_t> into) override {
        const std::size_t n = into.size() < data_.size() ? into.size() : data_.size();
        for (std::size_t i = 0; i < n; ++i) into[i] = data_[i];
        data_ = data_.subspan(n);
        return n;
    }

private:
    std::span<const std::uint8_t> data_;
};

class CountingOutput final : public archive::old_methods::ByteOutput {
public:
    bool write(std::span<const std::uint8_t> bytes) override {
        FUZZ_REQUIRE(!bytes.empty());
        written += bytes.size();
        return true;
    }
    std::uint64_t written = 0;
};

struct OldMethodInput {
    std::uint64_t size;
    std::uint8_t settings;
    std::span<const std::uint8_t> compressed;
};

inline bool splitInput(const std::uint8_t* data, std::size_t size, OldMethodInput& input) {
    if (size < 3) return false;
    input = {static_cast<std::uint64_t>(data[0] | (data[1] & 0x3F) << 8), data[2], {data + 3, size - 3}};
    return true;
}

// Runs `decode(in, out, size, settings)` and checks what it wrote.
template <typename Decode>
int checkDecoder(const std::uint8_t* data, std::size_t size, Decode decode) {
    OldMethodInput input;
    if (!splitInput(data, size, input)) return 0;
    SpanInput in{input.compressed};
    CountingOutput out;
    const archive::old_methods::Outcome outcome = decode(in, out, input.size, input.settings);
    FUZZ_REQUIRE(out.written <= input.size);
    FUZZ_REQUIRE(outcome != archive::old_methods::Outcome::Complete || out.written == input.size);
    FUZZ_REQUIRE(outcome != archive::old_methods::Outcome::OutputStopped);
    return 0;
}

}  // namespace fuzz
