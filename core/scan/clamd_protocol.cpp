#include "clamd_protocol.h"

#include <charconv>

#include "scan_limits.h"

namespace scan {
namespace {

using EndpointResult = karv::Outcome<ClamdEndpoint>;

bool isPort(std::string_view text) noexcept {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size() && value >= 1 && value <= 65535;
}

EndpointResult tcpEndpoint(std::string_view host, std::string_view port, std::string_view text) {
    if (host.empty() || !isPort(port))
        return EndpointResult::failure("not a clamd socket path or host:port: " + std::string(text));
    return EndpointResult::success({ClamdEndpoint::Kind::Tcp, {}, std::string(host), std::string(port)});
}

std::string_view withoutSuffix(std::string_view text, std::string_view suffix) noexcept {
    return text.substr(0, text.size() - suffix.size());
}

}  // namespace

EndpointResult parseClamdEndpoint(std::string_view text) {
    if (text.find('/') != std::string_view::npos)
        return EndpointResult::success({ClamdEndpoint::Kind::UnixSocket, std::string(text), {}, {}});
    if (text.starts_with('[')) {
        const auto close = text.find("]:");
        if (close == std::string_view::npos) return tcpEndpoint({}, {}, text);
        return tcpEndpoint(text.substr(1, close - 1), text.substr(close + 2), text);
    }
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return tcpEndpoint({}, {}, text);
    return tcpEndpoint(text.substr(0, colon), text.substr(colon + 1), text);
}

std::array<unsigned char, 4> instreamChunkHeader(std::uint32_t length) noexcept {
    return {static_cast<unsigned char>(length >> 24), static_cast<unsigned char>(length >> 16),
            static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
}

Verdict interpretInstreamAnswer(std::string_view answer) {
    while (!answer.empty() && (answer.back() == '\0' || answer.back() == '\n')) answer.remove_suffix(1);
    if (answer.empty()) return Verdict::notScanned("clamd closed the connection without an answer");
    std::string_view verdict = answer;
    constexpr std::string_view STREAM = "stream: ";
    constexpr std::string_view DESCRIPTOR = "fd[";
    if (verdict.starts_with(STREAM)) {
        verdict.remove_prefix(STREAM.size());
    } else if (const std::size_t end = verdict.find("]: "); verdict.starts_with(DESCRIPTOR) && end != verdict.npos) {
        verdict.remove_prefix(end + 3);
    }

    constexpr std::string_view FOUND = " FOUND";
    constexpr std::string_view ERROR = " ERROR";
    if (verdict == "OK") return Verdict::clean();
    if (verdict.ends_with(FOUND) && verdict.size() > FOUND.size()) {
        const std::string_view signature = withoutSuffix(verdict, FOUND);
        if (std::optional<std::string> reason = notScannedReason(signature))
            return Verdict::notScanned(std::move(*reason));
        return Verdict::found(std::string(signature));
    }
    if (verdict.ends_with(ERROR)) return Verdict::notScanned("clamd: " + std::string(withoutSuffix(verdict, ERROR)));
    return Verdict::notScanned("unexpected answer from clamd: " + std::string(answer));
}

std::optional<unsigned> maxThreadsInStats(std::string_view answer) {
    constexpr std::string_view THREADS_LINE = "\nTHREADS: ";
    constexpr std::string_view MAX = " max ";
    const std::size_t line = answer.find(THREADS_LINE);
    if (line == std::string_view::npos) return std::nullopt;
    std::string_view threads = answer.substr(line + THREADS_LINE.size());
    threads = threads.substr(0, threads.find('\n'));
    const std::size_t max = threads.find(MAX);
    if (max == std::string_view::npos) return std::nullopt;
    const std::string_view digits = threads.substr(max + MAX.size());
    unsigned count = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
    if (error != std::errc{} || end == digits.data() || count == 0) return std::nullopt;
    return count;
}

}  // namespace scan
