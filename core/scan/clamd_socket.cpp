#include "clamd_socket.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "unique_fd.h"

namespace scan {
namespace {

// A big archive may take a while.
constexpr int CLAMD_TIMEOUT_SECONDS = 300;

using Connection = karv::Outcome<karv::UniqueFd>;

// On Linux the send timeout also bounds connect().
void setTimeouts(int socket) noexcept {
    const timeval timeout{CLAMD_TIMEOUT_SECONDS, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

Connection connectUnixSocket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return Connection::failure("socket path too long");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    karv::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) return Connection::failure(ClamdSocket::lastError());
    setTimeouts(socket.get());
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return Connection::failure(ClamdSocket::lastError());
    return Connection::success(std::move(socket));
}

Connection connectTcp(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int status = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); status != 0)
        return Connection::failure(::gai_strerror(status));
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);

    std::string reason = "no address";
    for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
        karv::UniqueFd socket(::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol));
        if (socket.get() < 0) {
            reason = ClamdSocket::lastError();
            continue;
        }
        setTimeouts(socket.get());
        if (::connect(socket.get(), address->ai_addr, address->ai_addrlen) == 0)
            return Connection::success(std::move(socket));
        reason = ClamdSocket::lastError();
    }
    return Connection::failure(reason);
}

}  // namespace

karv::Outcome<ClamdSocket> ClamdSocket::connect(const ClamdEndpoint& endpoint) {
    Connection connection = endpoint.kind == ClamdEndpoint::Kind::UnixSocket ? connectUnixSocket(endpoint.path)
                                                                             : connectTcp(endpoint.host, endpoint.port);
    if (!connection) return karv::Outcome<ClamdSocket>::failure(connection.error);
    return karv::Outcome<ClamdSocket>::success(ClamdSocket(connection.value->release()));
}

ClamdSocket::ClamdSocket(ClamdSocket&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

ClamdSocket::~ClamdSocket() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool ClamdSocket::sendAll(const void* data, std::size_t size) noexcept {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t sent = ::send(static_cast<int>(handle_), bytes, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

int ClamdSocket::receiveByte(char& byte) noexcept {
    for (;;) {
        const ssize_t count = ::recv(static_cast<int>(handle_), &byte, 1, 0);
        if (count < 0 && errno == EINTR) continue;
        return count < 0 ? -1 : static_cast<int>(count);
    }
}

// The descriptor rides on one byte.
bool ClamdSocket::sendDescriptor(int file) noexcept {
    if (!sendAll(CLAMD_FILDES)) return false;
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof file)] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* rights = CMSG_FIRSTHDR(&message);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof file);
    std::memcpy(CMSG_DATA(rights), &file, sizeof file);
    ssize_t sent;
    do sent = ::sendmsg(static_cast<int>(handle_), &message, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent == 1;
}

std::string ClamdSocket::lastError() { return std::strerror(errno); }

}  // namespace scan
