#pragma once
// The parts of the clamd conversation that need no socket: where to connect,
// how a stream is framed, what an answer means.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "outcome.h"
#include "scanner.h"

namespace scan {

struct ClamdEndpoint {
    enum class Kind { UnixSocket, Tcp };
    Kind kind;
    std::string path;  // UnixSocket
    std::string host;  // Tcp: a name or address, without brackets
    std::string port;  // Tcp: decimal, 1-65535
    friend bool operator==(const ClamdEndpoint&, const ClamdEndpoint&) = default;
};

// A path (it holds a "/"), or "host:port" ("[v6-address]:port" for IPv6).
karv::Outcome<ClamdEndpoint> parseClamdEndpoint(std::string_view text);

// Commands in the "z" form: NUL-terminated, answered NUL-terminated.
inline constexpr std::string_view CLAMD_PING{"zPING", sizeof "zPING"};
inline constexpr std::string_view CLAMD_VERSION{"zVERSION", sizeof "zVERSION"};
inline constexpr std::string_view CLAMD_STATS{"zSTATS", sizeof "zSTATS"};
inline constexpr std::string_view CLAMD_INSTREAM{"zINSTREAM", sizeof "zINSTREAM"};
// Followed by one byte carrying the file's descriptor (SCM_RIGHTS): clamd
// reads the file itself. Unix sockets only.
inline constexpr std::string_view CLAMD_FILDES{"zFILDES", sizeof "zFILDES"};
inline constexpr std::string_view CLAMD_PONG{"PONG"};

// Each INSTREAM chunk is preceded by its length, 4 bytes big-endian; a length
// of 0 ends the stream.
std::array<unsigned char, 4> instreamChunkHeader(std::uint32_t length) noexcept;

// "stream: OK", "stream: NAME FOUND", "... ERROR", "fd[N]: " for FILDES
// (trailing NUL or newline allowed). clamd reports what it could not look
// into as heuristic FOUND names.
Verdict interpretInstreamAnswer(std::string_view answer);

// The "max N" of the "THREADS:" line of a STATS answer: how many files the
// daemon scans at once (its MaxThreads). Nothing when the answer has none.
std::optional<unsigned> maxThreadsInStats(std::string_view answer);

}  // namespace scan
