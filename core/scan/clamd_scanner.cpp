#include "clamd_scanner.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "clamd_protocol.h"
#include "unique_fd.h"

namespace scan {
namespace {

// A hung clamd must not hang the upload for ever; a big archive may take a while.
constexpr int CLAMD_TIMEOUT_SECONDS = 300;
constexpr std::size_t CHUNK_SIZE = 64 * 1024;
constexpr std::size_t ANSWER_LIMIT = 4096;

using Connection = karv::Outcome<karv::UniqueFd>;

std::string lastSystemError() { return std::strerror(errno); }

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
    if (socket.get() < 0) return Connection::failure(lastSystemError());
    setTimeouts(socket.get());
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return Connection::failure(lastSystemError());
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
            reason = lastSystemError();
            continue;
        }
        setTimeouts(socket.get());
        if (::connect(socket.get(), address->ai_addr, address->ai_addrlen) == 0)
            return Connection::success(std::move(socket));
        reason = lastSystemError();
    }
    return Connection::failure(reason);
}

Connection connectTo(const ClamdEndpoint& endpoint) {
    return endpoint.kind == ClamdEndpoint::Kind::UnixSocket ? connectUnixSocket(endpoint.path)
                                                            : connectTcp(endpoint.host, endpoint.port);
}

bool sendAll(int socket, const void* data, std::size_t size) noexcept {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t sent = ::send(socket, bytes, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

bool sendAll(int socket, std::string_view text) noexcept { return sendAll(socket, text.data(), text.size()); }

ssize_t readSome(int fd, void* buffer, std::size_t size) noexcept {
    ssize_t count;
    do count = ::read(fd, buffer, size);
    while (count < 0 && errno == EINTR);
    return count;
}

// Returns why the file could not be read. A refused send is left to the
// answer: clamd says why it stopped listening (its size limit) before closing.
std::optional<std::string> streamFile(int file, int socket) {
    std::vector<unsigned char> chunk(CHUNK_SIZE);
    for (;;) {
        const ssize_t count = readSome(file, chunk.data(), chunk.size());
        if (count < 0) return "cannot read: " + lastSystemError();
        const auto header = instreamChunkHeader(static_cast<std::uint32_t>(count));
        if (!sendAll(socket, header.data(), header.size())) return std::nullopt;
        if (count == 0) return std::nullopt;
        if (!sendAll(socket, chunk.data(), static_cast<std::size_t>(count))) return std::nullopt;
    }
}

karv::Outcome<std::string> receiveAnswer(int socket) {
    std::string answer;
    char byte = 0;
    while (answer.size() < ANSWER_LIMIT) {
        const ssize_t count = ::recv(socket, &byte, 1, 0);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return karv::Outcome<std::string>::failure("lost the connection to clamd: " + lastSystemError());
        if (count == 0 || byte == '\0') break;
        answer.push_back(byte);
    }
    return karv::Outcome<std::string>::success(std::move(answer));
}

// The command, then the descriptor riding on one byte.
bool sendDescriptor(int socket, int file) noexcept {
    if (!sendAll(socket, CLAMD_FILDES)) return false;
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
    do sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent == 1;
}

class ClamdScanner final : public Scanner {
public:
    ClamdScanner(ClamdEndpoint endpoint, std::string_view address, std::unique_ptr<Scanner> inspector,
                 ClamdDelivery delivery)
        : endpoint_(std::move(endpoint)),
          address_(address),
          inspector_(std::move(inspector)),
          passDescriptors_(delivery == ClamdDelivery::descriptors &&
                           endpoint_.kind == ClamdEndpoint::Kind::UnixSocket) {}

    // The look here runs while clamd scans: it reads with pread, the stream
    // with read, so they share the descriptor without disturbing each other.
    Verdict scan(int fd, std::uint64_t offset, const std::string& name) override {
        auto inspect = [&] { return inspector_->scan(fd, offset, name); };
        std::future<Verdict> inspected;
        try {
            inspected = std::async(std::launch::async, inspect);
        } catch (const std::system_error&) {
            return combine(streamToClamd(fd, offset), inspect());
        }
        Verdict streamed = streamToClamd(fd, offset);
        return combine(std::move(streamed), inspected.get());
    }

    // Empty when clamd answers PING, otherwise why not.
    std::string ping() const {
        karv::Outcome<std::string> answer = ask(CLAMD_PING);
        if (!answer) return answer.error;
        if (*answer.value != CLAMD_PONG) return unreachable("unexpected answer to PING: " + *answer.value);
        return {};
    }

    // The answer to a command that sends nothing else.
    karv::Outcome<std::string> ask(std::string_view command) const {
        Connection connection = connectTo(endpoint_);
        if (!connection) return karv::Outcome<std::string>::failure(unreachable(connection.error));
        const int socket = connection.value->get();
        if (!sendAll(socket, command)) return karv::Outcome<std::string>::failure(unreachable(lastSystemError()));
        karv::Outcome<std::string> answer = receiveAnswer(socket);
        if (!answer) return karv::Outcome<std::string>::failure(unreachable(answer.error));
        return answer;
    }

private:
    // clamd reads a descriptor from its start: a part further in is streamed.
    Verdict streamToClamd(int fd, std::uint64_t offset) const {
        Connection connection = connectTo(endpoint_);
        if (!connection) return Verdict::notScanned(unreachable(connection.error));
        const int socket = connection.value->get();
        if (passDescriptors_ && offset == 0) {
            if (!sendDescriptor(socket, fd)) return Verdict::notScanned(unreachable(lastSystemError()));
        } else {
            if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0)
                return Verdict::notScanned("cannot be read: " + lastSystemError());
            if (!sendAll(socket, CLAMD_INSTREAM)) return Verdict::notScanned(unreachable(lastSystemError()));
            if (std::optional<std::string> readError = streamFile(fd, socket)) return Verdict::notScanned(*readError);
        }
        karv::Outcome<std::string> answer = receiveAnswer(socket);
        if (!answer) return Verdict::notScanned(answer.error);
        return interpretInstreamAnswer(*answer.value);
    }

    std::string unreachable(const std::string& reason) const {
        return "cannot reach clamd at " + address_ + ": " + reason;
    }

    ClamdEndpoint endpoint_;
    std::string address_;
    std::unique_ptr<Scanner> inspector_;
    bool passDescriptors_;
};

}  // namespace

karv::Outcome<std::unique_ptr<Scanner>> connectClamd(std::string_view address, std::unique_ptr<Scanner> inspector,
                                                     ClamdDelivery delivery) {
    using ScannerSetup = karv::Outcome<std::unique_ptr<Scanner>>;
    karv::Outcome<ClamdEndpoint> endpoint = parseClamdEndpoint(address);
    if (!endpoint) return ScannerSetup::failure(endpoint.error);
    auto scanner = std::make_unique<ClamdScanner>(std::move(*endpoint.value), address, std::move(inspector), delivery);
    if (std::string reason = scanner->ping(); !reason.empty()) return ScannerSetup::failure(reason);
    return ScannerSetup::success(std::move(scanner));
}

karv::Outcome<std::string> clamdVersion(std::string_view address) {
    karv::Outcome<ClamdEndpoint> endpoint = parseClamdEndpoint(address);
    if (!endpoint) return karv::Outcome<std::string>::failure(endpoint.error);
    // Asking scans nothing: no inspector.
    return ClamdScanner(std::move(*endpoint.value), address, nullptr, ClamdDelivery::stream).ask(CLAMD_VERSION);
}

karv::Outcome<unsigned> clamdThreads(std::string_view address) {
    karv::Outcome<ClamdEndpoint> endpoint = parseClamdEndpoint(address);
    if (!endpoint) return karv::Outcome<unsigned>::failure(endpoint.error);
    karv::Outcome<std::string> stats =
        ClamdScanner(std::move(*endpoint.value), address, nullptr, ClamdDelivery::stream).ask(CLAMD_STATS);
    if (!stats) return karv::Outcome<unsigned>::failure(stats.error);
    if (std::optional<unsigned> threads = maxThreadsInStats(*stats.value))
        return karv::Outcome<unsigned>::success(*threads);
    return karv::Outcome<unsigned>::failure("clamd at " + std::string(address) + " told no thread count");
}

}  // namespace scan
