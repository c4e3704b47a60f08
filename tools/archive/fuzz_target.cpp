// libFuzzer target over the extractor's reading of archives.
#include <cstddef>
#include <cstdint>

#include "fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return archive::readArchiveBytes(data, size); }
