#pragma once
// The time as logs and notes give it, so that records of every program and
// every node sort together: 2026-12-24T21:30:00Z.
#include <string>

namespace karv {

std::string utcNow();

}  // namespace karv
