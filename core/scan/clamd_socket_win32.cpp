// clamd over Winsock: TCP only, as ClamAV's clamd for Windows listens, and
// so no FILDES; every file is streamed.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "clamd_socket.h"

namespace scan {
namespace {

// A big archive may take a while. Windows' own connect() gives up on a
// host that does not answer after about 21 seconds, well within it.
constexpr DWORD CLAMD_TIMEOUT_MILLISECONDS = 300 * 1000;
constexpr std::intptr_t NO_SOCKET = static_cast<std::intptr_t>(INVALID_SOCKET);

using Connection = karv::Outcome<ClamdSocket>;

// Started once for the program, never stopped: the program ends with it.
bool winsockStarted() noexcept {
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

void setTimeouts(SOCKET socket) noexcept {
    const DWORD timeout = CLAMD_TIMEOUT_MILLISECONDS;
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
}

// One send or recv takes at most an int.
constexpr std::size_t MOST_A_CALL = std::size_t{1} << 30;

}  // namespace

karv::Outcome<ClamdSocket> ClamdSocket::connect(const ClamdEndpoint& endpoint) {
    if (endpoint.kind == ClamdEndpoint::Kind::UnixSocket)
        return Connection::failure("no unix socket on Windows: clamd is named there by host:port");
    if (!winsockStarted()) return Connection::failure("cannot start Winsock: " + lastError());
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(endpoint.host.c_str(), endpoint.port.c_str(), &hints, &found) != 0)
        return Connection::failure(lastError());
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);

    std::string reason = "no address";
    for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
        const SOCKET made = ::WSASocketW(address->ai_family, address->ai_socktype, address->ai_protocol, nullptr, 0,
                                         WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
        if (made == INVALID_SOCKET) {
            reason = lastError();
            continue;
        }
        ClamdSocket socket(static_cast<std::intptr_t>(made));
        setTimeouts(made);
        if (::connect(made, address->ai_addr, static_cast<int>(address->ai_addrlen)) == 0)
            return Connection::success(std::move(socket));
        reason = lastError();
    }
    return Connection::failure(reason);
}

ClamdSocket::ClamdSocket(ClamdSocket&& other) noexcept : handle_(std::exchange(other.handle_, NO_SOCKET)) {}

ClamdSocket::~ClamdSocket() {
    if (handle_ != NO_SOCKET) ::closesocket(static_cast<SOCKET>(handle_));
}

bool ClamdSocket::sendAll(const void* data, std::size_t size) noexcept {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const int sent = ::send(static_cast<SOCKET>(handle_), bytes, static_cast<int>(std::min(size, MOST_A_CALL)), 0);
        if (sent <= 0) return false;
        bytes += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

int ClamdSocket::receiveByte(char& byte) noexcept {
    const int count = ::recv(static_cast<SOCKET>(handle_), &byte, 1, 0);
    return count < 0 ? -1 : count;
}

// Never called: no unix socket is ever connected here.
bool ClamdSocket::sendDescriptor(int) noexcept { return false; }

std::string ClamdSocket::lastError() {
    const int error = ::WSAGetLastError();
    char text[512] = {};
    const DWORD size = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
    std::string reason(text, size);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.'))
        reason.pop_back();
    return reason.empty() ? "Winsock error " + std::to_string(error) : reason;
}

}  // namespace scan
