#pragma once
// Scanning by streaming each file to a running clamd.
#include <memory>
#include <string_view>

#include "outcome.h"
#include "scanner.h"

namespace scan {

// The address is a unix socket path or host:port. clamd must answer PING
// now; one that cannot be reached is a failure, never a clean scan. Each
// file also goes through the inspector here, for what clamd passes over in
// silence.
karv::Outcome<std::unique_ptr<Scanner>> connectClamd(std::string_view address, std::unique_ptr<Scanner> inspector);

// clamd's answer to VERSION: "ClamAV 1.4.6/27500/Tue Dec 24 08:20:47 2026",
// the number after the first "/" being its signature database's version.
karv::Outcome<std::string> clamdVersion(std::string_view address);

}  // namespace scan
