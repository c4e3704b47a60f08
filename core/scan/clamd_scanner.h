#pragma once
// Scanning by streaming each file to a running clamd.
#include <memory>
#include <string_view>

#include "outcome.h"
#include "scanner.h"

namespace scan {

// How files reach clamd. INSTREAM sends the bytes, which clamd writes to a
// file of its own before it scans, and refuses past its StreamMaxLength.
// Over a unix socket, FILDES hands clamd the open file instead: less work
// for it, but StreamMaxLength no longer bounds the file, so only for a
// clamd whose other limits the inspector goes by.
enum class ClamdDelivery { stream, descriptors };

// The address is a unix socket path or host:port. clamd must answer PING
// now; one that cannot be reached is a failure, never a clean scan. Each
// file also goes through the inspector here, for what clamd passes over in
// silence.
karv::Outcome<std::unique_ptr<Scanner>> connectClamd(std::string_view address, std::unique_ptr<Scanner> inspector,
                                                     ClamdDelivery delivery = ClamdDelivery::stream);

// clamd's answer to VERSION: "ClamAV 1.4.6/27500/Tue Dec 24 08:20:47 2026",
// the number after the first "/" being its signature database's version.
karv::Outcome<std::string> clamdVersion(std::string_view address);

// How many files clamd scans at once, from its answer to STATS.
karv::Outcome<unsigned> clamdThreads(std::string_view address);

}  // namespace scan
