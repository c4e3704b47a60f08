#pragma once
// Scanning files on several threads while reporting them in their order.
#include <functional>
#include <string>
#include <vector>

#include "scanner.h"

namespace scan {

using VerdictOf = std::function<Verdict(const std::string& name)>;
using VerdictReport = std::function<void(const std::string& name, const Verdict& verdict)>;

// Calls `verdictOf` once for every name, on up to `threads` threads at once,
// and `report` on the calling thread in the order of `names`, each as soon as
// it and every name before it have been scanned.
void scanInOrder(const std::vector<std::string>& names, unsigned threads, const VerdictOf& verdictOf,
                 const VerdictReport& report);

}  // namespace scan
