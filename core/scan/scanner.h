#pragma once
// What every way of scanning answers for one file.
#include <cstdint>
#include <string>

namespace scan {

struct Verdict {
    enum class Kind { Clean, Found, NotScanned };
    Kind kind;
    std::string detail;  // the signature name when Found, why when NotScanned

    static Verdict clean() { return {Kind::Clean, {}}; }
    static Verdict found(std::string signature) { return {Kind::Found, std::move(signature)}; }
    static Verdict notScanned(std::string reason) { return {Kind::NotScanned, std::move(reason)}; }
    friend bool operator==(const Verdict&, const Verdict&) = default;
};

// Two looks at one file: a finding wins, then anything left unscanned (the
// first reason is kept), then clean.
Verdict combine(Verdict first, Verdict second);

class Scanner {
public:
    virtual ~Scanner() = default;
    // Scans the bytes of the open file from `offset` to its end; the name is
    // for reports only. Called from several threads at once.
    virtual Verdict scan(int fd, std::uint64_t offset, const std::string& name) = 0;
};

}  // namespace scan
