#pragma once
// What every way of scanning answers for one file.
#include <string>

namespace scan {

struct Verdict {
    enum class Kind { Clean, Found, Failed };
    Kind kind;
    std::string detail; // the signature name when Found, the reason when Failed

    static Verdict clean() { return {Kind::Clean, {}}; }
    static Verdict found(std::string signature) { return {Kind::Found, std::move(signature)}; }
    static Verdict failed(std::string reason) { return {Kind::Failed, std::move(reason)}; }
    friend bool operator==(const Verdict&, const Verdict&) = default;
};

class Scanner {
public:
    virtual ~Scanner() = default;
    // The file is open for reading at its start; the name is for reports only.
    // Called from several threads at once.
    virtual Verdict scan(int fd, const std::string& name) = 0;
};

} // namespace scan
