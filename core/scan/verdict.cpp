#include "scanner.h"

namespace scan {

Verdict combine(Verdict first, Verdict second) {
    auto weight = [](const Verdict& verdict) {
        switch (verdict.kind) {
        case Verdict::Kind::Found:
            return 2;
        case Verdict::Kind::NotScanned:
            return 1;
        case Verdict::Kind::Clean:
            break;
        }
        return 0;
    };
    return weight(second) > weight(first) ? std::move(second) : std::move(first);
}

}  // namespace scan
