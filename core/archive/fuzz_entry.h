#pragma once
// The extractor's reading of untrusted archives, from bytes, for a fuzz
// target:
//   extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n) {
//       return archive::readArchiveBytes(d, n);
//   }
#include <cstddef>
#include <cstdint>

namespace archive {

// Tests the archive held in `data`, then extracts it into a scratch folder
// of its own, which is removed again. Returns 0 whatever the archive holds.
int readArchiveBytes(const uint8_t* data, size_t size);

}  // namespace archive
