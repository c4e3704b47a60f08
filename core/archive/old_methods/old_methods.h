#pragma once
// Decoders of the compression methods of the first PKZIP versions: shrink
// (method 1), reduce (methods 2 to 5) and implode (method 6). Each reads the
// member's compressed bytes from a ByteInput and writes exactly `size`
// bytes to a ByteOutput, never more; memory stays within the method's
// dictionary whatever the input. Bad or short data is an outcome, never a
// crash or an endless loop.
#include <cstddef>
#include <cstdint>
#include <span>

namespace archive::old_methods {

class ByteInput {
public:
    virtual ~ByteInput() = default;
    // Fills the start of `into`; 0 only at the end of the data.
    virtual size_t read(std::span<uint8_t> into) = 0;
};

class ByteOutput {
public:
    virtual ~ByteOutput() = default;
    // False stops the decoding.
    virtual bool write(std::span<const uint8_t> bytes) = 0;
};

enum class Outcome {
    Complete,       // all `size` bytes written
    CutShort,       // the input ended first
    BadData,        // the input is not of the method
    OutputStopped,  // the output refused bytes
};

// The two choices general-purpose bits 1 and 2 make for an imploded member.
struct ImplodeSettings {
    bool bigDictionary = false;  // 8 KiB instead of 4 KiB
    bool literalTree = false;    // literals coded by a tree; matches of 3 or more
};

Outcome unshrink(ByteInput& in, ByteOutput& out, uint64_t size);
// `factor`: 1 to 4, the method number less one.
Outcome unreduce(ByteInput& in, ByteOutput& out, uint64_t size, int factor);
Outcome explode(ByteInput& in, ByteOutput& out, uint64_t size, ImplodeSettings settings);

}  // namespace archive::old_methods
