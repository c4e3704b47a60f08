#pragma once
// A property a fuzz target checks. A failure aborts, so libFuzzer keeps the
// input as a crash and a replay fails.
#include <cstdio>
#include <cstdlib>

#define FUZZ_REQUIRE(condition) \
    ((condition) ? static_cast<void>(0) : ::fuzz::propertyFailed(#condition, __FILE__, __LINE__))

namespace fuzz {

[[noreturn]] inline void propertyFailed(const char* property, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: property failed: %s\n", file, line, property);
    std::abort();
}

}  // namespace fuzz
