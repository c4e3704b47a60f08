#pragma once
// Several clamds as one scanner: files are spread over them in turn, and a
// daemon that stops answering has its files sent to the others.
#include <memory>
#include <string>
#include <vector>

#include "clamd_conf.h"
#include "outcome.h"
#include "scan_limits.h"
#include "scanner.h"

namespace recheck {

struct ClamdPool {
    std::unique_ptr<scan::Scanner> scanner;
    std::string signatureVersion;          // every daemon's VERSION answer
    std::vector<std::string> unreachable;  // addresses left out, with why
    unsigned threads = 0;                  // files the daemons scan at once, as far as they tell
};

// Fails only when no daemon answers. Each daemon's files also go through an
// inspector of its own, for what clamd passes over in silence; the system's
// clamd, whose limits its clamd.conf tells, is handed each file and the
// inspector goes by those limits.
karv::Outcome<ClamdPool> connectClamdPool(const std::vector<std::string>& addresses, const scan::ScanLimits& limits,
                                          const scan::SystemClamd& system);

}  // namespace recheck
